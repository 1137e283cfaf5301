/*
 * Opens the inputs of a repair, guards the output path and writes the repaired file from a list of
 * pieces, each either literal bytes or a range of the input or the reference. The writer copies
 * the pieces in order while a second thread hashes the same pieces from the inputs; both give
 * explicit offsets when they read, so they can share the descriptors. Writing does not check the
 * target for itself, so refuseUnsafeOutput has to run first. The outcome, sizes and digest then go
 * into the report.
 */
#include "LumbraCore/Engine/Repair/RepairFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <future>
#include <system_error>

#include "IvraKit/Formatting/IvraChecksum.hpp"
#include "IvraKit/Formatting/Sha256Stream.hpp"
#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Foundation/Uuid.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"

namespace lumbra::repair {

namespace {

constexpr std::size_t copyChunkBytes = 1 << 20;

/// Starts the write-back of each range of the output as soon as it is
/// written, so that the device works beside the copy and the flush before the
/// rename finds little left to do. Nothing waits here: the flush waits for it
/// all and reports any write error.
class WriteBehind {
public:
    static constexpr std::uint64_t rangeBytes = 8 << 20;

    explicit WriteBehind(int fd) : fd_(fd) {}

    // Assumes that the output is written front to back from offset 0. After 20 MiB in one call two
    // ranges are started, 0 to 8 and 8 to 16 MiB, and the last 4 MiB are left to the flush.
    void wrote(std::uint64_t bytes) {
        written_ += bytes;
        while (written_ - started_ >= rangeBytes) {
            (void)sync_file_range(fd_, static_cast<off_t>(started_), rangeBytes, SYNC_FILE_RANGE_WRITE);
            started_ += rangeBytes;
        }
    }

private:
    int fd_;
    std::uint64_t written_ = 0;
    std::uint64_t started_ = 0;
};

// An `error` of 0 becomes EIO, so the exception carries a real error code even when the failing
// call set no errno.
[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error != 0 ? error : EIO, std::generic_category(), what);
}

void writeAll(int fd, const std::uint8_t* data, std::size_t count, const std::string& outputPath,
              WriteBehind& behind) {
    // `count` runs down to zero in the loop, so the full amount is kept for the write-behind.
    const std::size_t total = count;
    while (count > 0) {
        const ssize_t n = write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "cannot write " + outputPath);
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    behind.wrote(total);
}

/// Copies [offset, offset + length) of the input in the kernel where it can
/// (copy_file_range shares extents on file systems that allow it), else
/// through a buffer.
void copyRange(const RepairInput& input, std::uint64_t offset, std::uint64_t length, int outputFd,
               const std::string& outputPath, WriteBehind& behind) {
    // copy_file_range moves `position` on by itself, while the buffered way below adds to it by
    // hand. Either way it names the next byte to copy, so a switch halfway neither skips nor
    // repeats anything.
    auto position = static_cast<off_t>(offset);
    std::uint64_t left = length;
    bool kernelCopy = true;
    std::vector<std::uint8_t> buffer;
    while (left > 0) {
        // Steps of at most one write-behind range let the write-back start while a long copy is
        // still going on.
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, behind.rangeBytes));
        if (kernelCopy) {
            // The null output offset makes the kernel use and advance the descriptor's own
            // position, the same one that write uses, so copied ranges and literal pieces follow
            // each other.
            const ssize_t n = copy_file_range(input.fd(), &position, outputFd, nullptr, step, 0);
            if (n > 0) {
                left -= static_cast<std::uint64_t>(n);
                behind.wrote(static_cast<std::uint64_t>(n));
                continue;
            }
            // Zero means the input ended before `length`; trying again would loop for ever.
            if (n == 0) throwErrno(EIO, "cannot read " + input.path() + ": the file ended early");
            if (errno == EINTR) continue;
            // These errors say that the kernel cannot copy between these two files, so the buffer
            // takes over for the rest of the range. Others, such as a full disk, would hit the
            // buffered way too and are thrown.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
                throwErrno(errno, "cannot copy " + input.path() + " to " + outputPath);
            kernelCopy = false;
        }
        if (buffer.empty()) buffer.resize(copyChunkBytes);
        const std::size_t want = std::min<std::size_t>(buffer.size(), step);
        const ssize_t n = pread(input.fd(), buffer.data(), want, position);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "cannot read " + input.path());
        }
        if (n == 0) throwErrno(EIO, "cannot read " + input.path() + ": the file ended early");
        writeAll(outputFd, buffer.data(), static_cast<std::size_t>(n), outputPath, behind);
        position += n;
        left -= static_cast<std::uint64_t>(n);
    }
}

/// The digest of what the pieces hold, read from the inputs with positioned
/// reads (so it can run beside the copy); nullopt when a read fails.
std::optional<std::string> digestPieces(const std::vector<OutputPiece>& pieces, const RepairInput& input,
                                        const RepairInput* reference) {
    try {
        ivra::Sha256Stream digest;
        std::vector<std::uint8_t> buffer(copyChunkBytes);
        for (const OutputPiece& piece : pieces) {
            if (piece.source == PieceSource::literal) {
                digest.update(piece.bytes.data(), piece.bytes.size());
                continue;
            }
            // Must choose the source by the same rule as writeOutput, or the digest would describe
            // other bytes than those written.
            const RepairInput& from = piece.source == PieceSource::reference && reference ? *reference : input;
            std::uint64_t at = piece.offset;
            for (std::uint64_t left = piece.length; left > 0;) {
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
                const ssize_t n = pread(from.fd(), buffer.data(), want, static_cast<off_t>(at));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return std::nullopt;
                digest.update(buffer.data(), static_cast<std::size_t>(n));
                at += static_cast<std::uint64_t>(n);
                left -= static_cast<std::uint64_t>(n);
            }
        }
        return digest.hexDigest();
    } catch (const std::exception&) {
        // A digest is an extra: losing it must not stop a copy that works, so errors end here as
        // nullopt.
        return std::nullopt;
    }
}

}  // namespace

RepairInput::RepairInput(const std::string& path) : path_(path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file test below then
    // rejects.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throwErrno(errno, "cannot read " + path);
    struct stat info {};
    if (fstat(fd_, &info) != 0) {
        // Saved because close may change errno. The descriptor is closed by hand since the
        // destructor does not run for an object whose constructor throws.
        const int error = errno;
        close(fd_);
        throwErrno(error, "cannot read " + path);
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd_);
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "cannot read " + path + " (not a regular file)");
    }
    size_ = static_cast<std::uint64_t>(info.st_size);
    // Device and inode identify the file whatever path or link leads to it; refuseUnsafeOutput
    // compares them with the output.
    device_ = info.st_dev;
    inode_ = info.st_ino;
}

RepairInput::~RepairInput() {
    if (fd_ >= 0) close(fd_);
}

std::vector<std::uint8_t> RepairInput::readAll() const {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size_));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = pread(fd_, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "cannot read " + path_);
        }
        // A file that shrank after it was opened gives the bytes that are left, and the resize
        // drops the unfilled tail. Bytes added since then are not read.
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

void refuseUnsafeOutput(const std::string& outputPath, const std::vector<const RepairInput*>& inputs) {
    if (outputPath.empty()) throw RecoverySafetyError::invalidPath(outputPath);
    struct stat target {};
    // stat follows links, so an output that reaches an input through a symbolic or hard link is
    // caught. An output that does not exist yet has nothing to compare.
    if (stat(outputPath.c_str(), &target) == 0) {
        for (const RepairInput* input : inputs)
            if (input && target.st_dev == input->device() && target.st_ino == input->inode())
                throw RecoverySafetyError::destinationInsideSourceDirectory(input->path(), outputPath);
    }
    struct stat entry {};
    // lstat looks at the entry itself, so a symbolic link is refused here even when it points to a
    // regular file.
    if (lstat(outputPath.c_str(), &entry) == 0 && !S_ISREG(entry.st_mode))
        throw RecoverySafetyError::destinationNotWritable(outputPath);
}

WrittenOutput writeOutput(const std::string& outputPath, const std::vector<OutputPiece>& pieces,
                          const RepairInput& input, const RepairInput* reference) {
    const std::filesystem::path path(outputPath);
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    ivra::AtomicFileWriter writer(path);
    if (!writer.error().empty()) throwErrno(errno, writer.error());
    // Hashing a large video costs as much as copying it: the two run side by
    // side instead of reading the written file back afterwards.
    auto digest = std::async(std::launch::async, digestPieces, std::cref(pieces), std::cref(input), reference);
    WrittenOutput written;
    WriteBehind behind(writer.fd());
    try {
        for (const OutputPiece& piece : pieces) {
            if (piece.source == PieceSource::literal) {
                writeAll(writer.fd(), piece.bytes.data(), piece.bytes.size(), outputPath, behind);
            } else {
                const RepairInput* from = piece.source == PieceSource::reference && reference ? reference : &input;
                copyRange(*from, piece.offset, piece.length, writer.fd(), outputPath, behind);
            }
            written.bytes += piece.size();
        }
    } catch (...) {
        // The task still reads the pieces and inputs, so it has to end before the exception
        // reaches the caller and they are destroyed.
        digest.wait();
        throw;
    }
    // Cleared so that an old value is not blamed for a failed commit, and copied right after it
    // because waiting for the digest can change errno.
    errno = 0;
    const std::string failure = writer.commit();
    const int commitErrno = errno;
    written.sha256 = digest.get();
    if (!failure.empty()) throwErrno(commitErrno, failure);
    return written;
}

MediaRepairReport makeReport(MediaRepairKind kind, const std::string& inputPath, const std::string& outputPath,
                             std::uint64_t inputBytes, std::uint64_t outputBytes, RepairOutcome outcome,
                             std::optional<std::string> sha256) {
    MediaRepairReport report;
    report.id = ivra::Uuid::random();
    report.inputPath = inputPath;
    report.outputPath = outputPath;
    report.kind = kind;
    report.succeeded = outcome.succeeded;
    report.inputBytes = static_cast<std::int64_t>(inputBytes);
    report.outputBytes = static_cast<std::int64_t>(outputBytes);
    report.sha256 = std::move(sha256);
    // Covers a digest that could not be made during the copy, or a caller that passes none: the
    // finished file is hashed instead, but only for a success that wrote something.
    if (!report.sha256 && outcome.succeeded && outputBytes > 0) {
        try {
            report.sha256 = ivra::IvraChecksum::sha256(outputPath);
        } catch (const std::exception&) {
            // The repair still counts as succeeded when its file cannot be hashed; the report just
            // carries no digest.
            report.sha256.reset();
        }
    }
    report.summaryEN = std::move(outcome.summaryEN);
    report.summaryTR = std::move(outcome.summaryTR);
    report.diagnostics = std::move(outcome.diagnostics);
    return report;
}

}  // namespace lumbra::repair
