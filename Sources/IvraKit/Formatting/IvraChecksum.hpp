#pragma once
// SHA-256 of whole files (streamed, one chunk in memory) and a cheap
// fingerprint from a file's size, head and tail.

#include <cstddef>
#include <filesystem>
#include <string>

namespace ivra {

struct IvraChecksum {
    IvraChecksum() = delete;

    static constexpr std::size_t defaultChunkSize = 1'048'576;

    /// 64 lower-case hex digits. Throws std::system_error for an open or read
    /// failure (the errno of the call, with the path in the message).
    static std::string sha256(const std::filesystem::path& file, std::size_t chunkSize = defaultChunkSize);
    /// The same for the whole of an open file, read with pread from offset 0
    /// (the file position is left alone). Throws std::system_error for a read failure.
    static std::string sha256(int fd, std::size_t chunkSize = defaultChunkSize);

    /// SHA-256 over the size (8 bytes, signed, little-endian), the first
    /// `sampleBytes` bytes and, when the file is longer, its last `sampleBytes`
    /// bytes. Throws std::system_error like `sha256`.
    static std::string partialFingerprint(const std::filesystem::path& file, std::size_t sampleBytes);
};

}  // namespace ivra
