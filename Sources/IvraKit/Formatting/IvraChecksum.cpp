#include "IvraKit/Formatting/IvraChecksum.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

#include <openssl/evp.h>

namespace ivra {

namespace {

[[noreturn]] void throwErrno(const std::string& what, const std::filesystem::path& file) {
    throw std::system_error(errno, std::generic_category(), what + " " + file.string());
}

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

class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is unavailable in the crypto library");
    }
    void update(const void* data, std::size_t size) {
        if (size > 0 && EVP_DigestUpdate(context_.get(), data, size) != 1)
            throw std::runtime_error("SHA-256 update failed");
    }
    std::string hexDigest() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) throw std::runtime_error("SHA-256 final failed");
        static const char* hex = "0123456789abcdef";
        std::string text;
        text.reserve(length * 2);
        for (unsigned int i = 0; i < length; ++i) {
            text.push_back(hex[digest[i] >> 4]);
            text.push_back(hex[digest[i] & 0xF]);
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
};

// Reads up to `count` bytes at `offset` (or at the current position when
// offset is negative), retrying short reads; fewer bytes only at end of file.
std::size_t readFully(int fd, unsigned char* buffer, std::size_t count, off_t offset, const std::filesystem::path& file) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = offset < 0 ? read(fd, buffer + done, count - done)
                                       : pread(fd, buffer + done, count - done, offset + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throwErrno("cannot read", file);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace

std::string IvraChecksum::sha256(const std::filesystem::path& file, std::size_t chunkSize) {
    chunkSize = std::max<std::size_t>(chunkSize, 1);
    Descriptor descriptor(file);
    posix_fadvise(descriptor.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 hash;
    std::vector<unsigned char> chunk(chunkSize);
    for (;;) {
        const ssize_t got = read(descriptor.get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throwErrno("cannot read", file);
        }
        if (got == 0) break;
        hash.update(chunk.data(), static_cast<std::size_t>(got));
    }
    return hash.hexDigest();
}

std::string IvraChecksum::partialFingerprint(const std::filesystem::path& file, std::size_t sampleBytes) {
    sampleBytes = std::max<std::size_t>(sampleBytes, 1);
    Descriptor descriptor(file);
    struct stat info {};
    if (fstat(descriptor.get(), &info) != 0) throwErrno("cannot read the attributes of", file);
    const std::int64_t size = static_cast<std::int64_t>(info.st_size);

    Sha256 hash;
    unsigned char sizeBytes[8];
    for (int i = 0; i < 8; ++i) sizeBytes[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(size) >> (8 * i));
    hash.update(sizeBytes, sizeof sizeBytes);

    std::vector<unsigned char> sample(sampleBytes);
    hash.update(sample.data(), readFully(descriptor.get(), sample.data(), sampleBytes, -1, file));
    if (static_cast<std::uint64_t>(sampleBytes) < static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0))) {
        const off_t tailOffset = static_cast<off_t>(std::max<std::int64_t>(size - static_cast<std::int64_t>(sampleBytes), 0));
        hash.update(sample.data(), readFully(descriptor.get(), sample.data(), sampleBytes, tailOffset, file));
    }
    return hash.hexDigest();
}

}  // namespace ivra
