#pragma once
// What the file-level finders learn about an entry, always without following a
// symbolic link: a link is reported as a link, never as what it points to.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

enum class FileType { regular, directory, symbolicLink, other };

struct FileStatus {
    FileType type = FileType::other;
    std::int64_t size = 0;
    /// Content modification time; absent when the system gave none.
    std::optional<std::chrono::system_clock::time_point> modifiedAt;
    uid_t owner = 0;
    mode_t mode = 0;  ///< permission bits with set-id and sticky bits

    bool isRegular() const { return type == FileType::regular; }
    bool isDirectory() const { return type == FileType::directory; }
    bool hasStickyBit() const { return (mode & S_ISVTX) != 0; }
};

/// lstat of `path`; absent when it cannot be examined.
std::optional<FileStatus> linkStatus(const std::string& path);

/// lstat of `name` inside the open folder `directoryFD`.
std::optional<FileStatus> linkStatusAt(int directoryFD, const char* name);

/// The whole contents of a regular file of at most `maximumBytes` bytes, read
/// without following a link at `name` and without blocking on a FIFO swapped
/// in for it. `directoryFD` may be AT_FDCWD. Absent when the entry is not a
/// regular file, is larger, or cannot be read.
std::optional<std::string> readRegularFileAt(int directoryFD, const std::string& name, std::size_t maximumBytes);

/// Opens a regular file read-only (O_CLOEXEC, O_NOFOLLOW, O_NONBLOCK, then
/// checked with fstat): a link (errno ELOOP), a FIFO or a device (EINVAL) gives
/// -1. The caller closes it.
int openRegularFileForReading(const std::string& path);

}  // namespace platform
