/*
 * Examines and opens files without following a link in the last path component. The status
 * functions turn an lstat-style result into a FileStatus through fromStat. The opening functions
 * work the other way round: they open first and then check the type on the descriptor, so the
 * object checked is the very one that is read.
 */
#include "Platform/Files/FileStatus.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

FileStatus fromStat(const struct stat& info) {
    FileStatus status;
    // Sockets, FIFOs and devices match no branch and keep the default type `other`.
    if (S_ISREG(info.st_mode)) status.type = FileType::regular;
    else if (S_ISDIR(info.st_mode)) status.type = FileType::directory;
    else if (S_ISLNK(info.st_mode)) status.type = FileType::symbolicLink;
    status.size = static_cast<std::int64_t>(info.st_size);
    status.owner = info.st_uid;
    // Drops the file type bits: 0100644 becomes 0644.
    status.mode = info.st_mode & 07777;
    const auto since = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    status.modifiedAt =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
    return status;
}

}  // namespace

std::optional<FileStatus> linkStatus(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return fromStat(info);
}

std::optional<FileStatus> linkStatusAt(int directoryFD, const char* name) {
    struct stat info {};
    if (::fstatat(directoryFD, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return fromStat(info);
}

int openRegularFileForReading(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before fstat could
    // reject it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        // Set after close, which may itself change errno.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

std::optional<std::string> readRegularFileAt(int directoryFD, const std::string& name, std::size_t maximumBytes) {
    const int fd = ::openat(directoryFD, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> contents;
    struct stat info {};
    // The size check refuses a large file before any read; the loop counts again because the size
    // can change afterwards.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= maximumBytes) {
        std::string bytes;
        char buffer[65536];
        bool failed = false;
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) failed = true;
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
            if (bytes.size() > maximumBytes) {
                failed = true;  // grew while being read
                break;
            }
        }
        // After a read error or an overrun the partial bytes are dropped, so a caller gets the
        // whole contents or nothing.
        if (!failed) contents = std::move(bytes);
    }
    ::close(fd);
    return contents;
}

}  // namespace platform
