#pragma once
// Fuzz inputs as a source the scanners can open: an anonymous in-memory file.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace lumbra::fuzz {

/// A close-on-exec memory file holding `data`; -1 when none can be made.
inline int descriptorHolding(const char* name, const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) return -1;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    return fd;
}

}  // namespace lumbra::fuzz
