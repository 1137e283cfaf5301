#pragma once
// Fuzz inputs as a source the scanners can open (an anonymous in-memory file),
// and the bounds check every target applies to what the scanners report.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace lumbra::fuzz {

/// A close-on-exec memory file holding all of `data`; -1 when none can be made
/// or not every byte could be written.
inline int descriptorHolding(const char* name, const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        written += static_cast<std::size_t>(n);
    }
    return fd;
}

/// True when `length` bytes from `offset` lie within the first `size` bytes:
/// never by a sum that wraps past 2^64, and never for a negative length.
inline bool insideSource(std::uint64_t offset, std::int64_t length, std::uint64_t size) {
    return length >= 0 && offset <= size && static_cast<std::uint64_t>(length) <= size - offset;
}

}  // namespace lumbra::fuzz

#include <string>
#include <string_view>

namespace lumbra::fuzz {

/// The input as text, for the readers of JSON, URLs and patterns.
inline std::string_view textOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

/// A path that opens the memory file `fd`, for readers that take a file name.
inline std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace lumbra::fuzz
