#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace ivra {

/// A file written in pieces that appears at `path` whole or not at all: the
/// bytes go into a temporary file in the same folder, and commit() flushes it
/// and renames it over the target. Without a commit the temporary file is
/// removed when the writer goes away.
class AtomicFileWriter {
public:
    /// Check `error()` (empty on success) before writing to `fd()`.
    explicit AtomicFileWriter(const std::filesystem::path& path, unsigned mode = 0644);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    int fd() const { return fd_; }
    const std::string& error() const { return error_; }
    /// Flushes, closes and renames the file over the target, then flushes the
    /// folder. Returns an empty string on success, otherwise what failed (the
    /// target is then untouched).
    std::string commit();

private:
    std::filesystem::path path_;
    std::string temporaryName_;
    int fd_ = -1;
    std::string error_;
};

/// Writes `contents` to `path` atomically: a temporary file in the same folder,
/// fsync, rename over the target, fsync of the folder. `mode` applies to a new
/// file. Returns an empty string on success, otherwise what failed (the target
/// is then untouched).
std::string writeFileAtomically(const std::filesystem::path& path, std::string_view contents, unsigned mode = 0644);

/// Writes `bytes` to `path` atomically after creating its folder. Throws
/// std::filesystem::filesystem_error naming the path when either fails; a
/// failed write leaves no partial file. Returns `path`.
std::filesystem::path writeBytesAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

/// Reads a whole regular file into `contents`; false (with the reason in `error`) on failure.
bool readWholeFile(const std::filesystem::path& path, std::string& contents, std::string* error = nullptr);

enum class BoundedReadResult { read, failed, notRegularFile, tooLarge };

/// Reads a whole regular file of at most `byteLimit` bytes into `contents`.
/// The file is opened without blocking, so a FIFO or a device at the path is
/// refused (`notRegularFile`) instead of hanging the caller; a larger file is
/// refused from its size before any of it is read, and one that grows past the
/// limit while it is read is refused too (`tooLarge`, `contents` then empty).
/// `error` gets the reason of a `failed` read.
BoundedReadResult readRegularFileUpTo(const std::filesystem::path& path, std::uint64_t byteLimit,
                                      std::string& contents, std::string* error = nullptr);

}  // namespace ivra
