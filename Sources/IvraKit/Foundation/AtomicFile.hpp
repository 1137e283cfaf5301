#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace ivra {

/// The name of the temporary file an atomic write of `target` goes through,
/// up to its six random characters: "." + the target's name + ".tmp-". A
/// name too long to take that (past the folder's longest name less twelve
/// bytes) is cut at a character boundary, so any name the folder accepts can
/// be written. A process killed mid-write leaves a file named by this prefix
/// and six characters of [A-Za-z0-9]; sweepers match exactly that.
std::string atomicTemporaryPrefix(const std::filesystem::path& target);

/// A file written in pieces that appears at `path` whole or not at all: the
/// bytes go into a temporary file in the same folder (named as
/// atomicTemporaryPrefix() says), and commit() flushes it and renames it over
/// the target. Without a commit the temporary file is removed when the writer
/// goes away.
class AtomicFileWriter {
public:
    /// Check `error()` (empty on success) before writing to `fd()`.
    explicit AtomicFileWriter(const std::filesystem::path& path, unsigned mode = 0644);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    int fd() const { return fd_; }
    const std::string& error() const { return error_; }
    /// The errno behind `error()` or behind the last failed commit (0 when none).
    int errorNumber() const { return errorNumber_; }
    /// Flushes, closes and renames the file over the target, then flushes the
    /// folder. Returns an empty string on success, otherwise what failed (the
    /// target is then untouched).
    std::string commit();

private:
    std::filesystem::path path_;
    std::string temporaryName_;
    int fd_ = -1;
    std::string error_;
    int errorNumber_ = 0;
};

/// Writes `contents` to `path` atomically: a temporary file in the same folder,
/// fsync, rename over the target, fsync of the folder. `mode` applies to a new
/// file; a folder that keeps no modes (FAT, and drivers that refuse a mode
/// change) takes the file with its own. Returns an empty string on success,
/// otherwise what failed with its cause (the target is then untouched); the
/// cause's errno goes to `errorNumber` when given.
std::string writeFileAtomically(const std::filesystem::path& path, std::string_view contents, unsigned mode = 0644,
                                int* errorNumber = nullptr);

/// Writes `bytes` to `path` atomically after creating its folder. Throws
/// std::filesystem::filesystem_error naming the path when either fails; a
/// failed write leaves no partial file. Returns `path`.
std::filesystem::path writeBytesAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

/// Reads a whole regular file of at most `byteLimit` bytes into `contents`;
/// false on failure, with the reason naming the file in `error` (missing,
/// unreadable, not a regular file, or larger than the limit). Each caller
/// passes the most its kind of file can sensibly hold: the size on disk
/// decides nothing about what is allocated beyond that.
bool readWholeFile(const std::filesystem::path& path, std::uint64_t byteLimit, std::string& contents,
                   std::string* error = nullptr);

enum class BoundedReadResult { read, failed, notRegularFile, tooLarge };

/// Reads a whole regular file of at most `byteLimit` bytes into `contents`.
/// What the path leads to is looked at before it is opened for reading (a
/// path-only open, which no driver sees), and only a regular file is then
/// opened, through that same descriptor: a FIFO or a device at the path is
/// refused (`notRegularFile`) without its open ever running, so nothing hangs
/// and no device acts. A larger file is refused from its size before any of
/// it is read, and one that grows past the limit while it is read is refused
/// too (`tooLarge`, `contents` then empty). `error` gets the reason of a
/// `failed` read.
BoundedReadResult readRegularFileUpTo(const std::filesystem::path& path, std::uint64_t byteLimit,
                                      std::string& contents, std::string* error = nullptr);

}  // namespace ivra
