/*
 * Computes SHA-256 digests of files through POSIX descriptors, either over the full content or
 * over a small sample. The path variants open the file through an owning `Descriptor`, which
 * closes it on every exit, including exceptions. Both full-content variants share one read loop
 * that feeds `Sha256Stream` and asks for the hex text at the end. Failed system calls surface as
 * exceptions carrying errno.
 */
#include "IvraKit/Formatting/IvraChecksum.hpp"

#include "IvraKit/Formatting/Sha256Stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>


namespace ivra {

namespace {

// Call it straight after the failing system call, before anything else can change errno.
[[noreturn]] void throwErrno(const std::string& what, const std::filesystem::path& file) {
    throw std::system_error(errno, std::generic_category(), what + " " + file.string());
}

// Owns one open descriptor. Copying is disabled because two owners would close the same number
// twice.
class Descriptor {
public:
    explicit Descriptor(const std::filesystem::path& file) : fd_(open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) throwErrno("cannot open", file);
    }
    ~Descriptor() { close(fd_); }  // a failure to close a read-only file changes nothing
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads up to `count` bytes at `offset` (or at the current position when
// offset is negative), retrying short reads; fewer bytes only at end of file.
std::size_t readFully(int fd, unsigned char* buffer, std::size_t count, off_t offset, const std::filesystem::path& file) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = offset < 0 ? read(fd, buffer + done, count - done)
                                       : pread(fd, buffer + done, count - done, offset + static_cast<off_t>(done));
        if (got < 0) {
            // A signal interrupted the call before any byte arrived, so the same request is
            // repeated.
            if (errno == EINTR) continue;
            throwErrno("cannot read", file);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// SHA-256 of everything from offset 0 to the end of file; `file` names it in errors.
std::string hashWhole(int fd, std::size_t chunkSize, const std::filesystem::path& file) {
    ivra::Sha256Stream hash;
    // At least one byte: a zero-length read returns 0, which the loop would take for the end of
    // the file.
    std::vector<unsigned char> chunk(std::max<std::size_t>(chunkSize, 1));
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(fd, chunk.data(), chunk.size(), offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            throwErrno("cannot read", file);
        }
        if (got == 0) break;
        // Short reads need no refilling here, because the digest depends on the byte sequence and
        // not on how it is cut up.
        hash.update(chunk.data(), static_cast<std::size_t>(got));
        offset += static_cast<off_t>(got);
    }
    return hash.hexDigest();
}

}  // namespace

std::string IvraChecksum::sha256(const std::filesystem::path& file, std::size_t chunkSize) {
    Descriptor descriptor(file);
    // Only a read-ahead hint; the digest does not depend on it, so its result is ignored.
    posix_fadvise(descriptor.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return hashWhole(descriptor.get(), chunkSize, file);
}

std::string IvraChecksum::sha256(int fd, std::size_t chunkSize) {
    // The text only labels error messages. The descriptor stays open and remains the caller's.
    return hashWhole(fd, chunkSize, "descriptor " + std::to_string(fd));
}

// Bytes between head and tail are never read, so equal fingerprints do not prove equal files.
// Compare only values made with the same `sampleBytes`.
std::string IvraChecksum::partialFingerprint(const std::filesystem::path& file, std::size_t sampleBytes) {
    sampleBytes = std::max<std::size_t>(sampleBytes, 1);
    Descriptor descriptor(file);
    struct stat info {};
    if (fstat(descriptor.get(), &info) != 0) throwErrno("cannot read the attributes of", file);
    const std::int64_t size = static_cast<std::int64_t>(info.st_size);

    ivra::Sha256Stream hash;
    unsigned char sizeBytes[8];
    // Shifting fixes the byte order on any machine: size 258 gives 2, 1 and six zeros.
    for (int i = 0; i < 8; ++i) sizeBytes[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(size) >> (8 * i));
    hash.update(sizeBytes, sizeof sizeBytes);

    std::vector<unsigned char> sample(sampleBytes);
    // The offset -1 selects plain `read`, which starts at byte 0 because the descriptor was just
    // opened.
    hash.update(sample.data(), readFully(descriptor.get(), sample.data(), sampleBytes, -1, file));
    // With 4 sample bytes, a 10-byte file adds bytes 6 to 9. A 6-byte file adds 2 to 5,
    // overlapping the head, and a 4-byte file adds nothing.
    if (static_cast<std::uint64_t>(sampleBytes) < static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0))) {
        const off_t tailOffset = static_cast<off_t>(std::max<std::int64_t>(size - static_cast<std::int64_t>(sampleBytes), 0));
        hash.update(sample.data(), readFully(descriptor.get(), sample.data(), sampleBytes, tailOffset, file));
    }
    return hash.hexDigest();
}

}  // namespace ivra
