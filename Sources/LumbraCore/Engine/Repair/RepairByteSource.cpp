#include "LumbraCore/Engine/Repair/RepairByteSource.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace lumbra::repair {

std::optional<std::size_t> findSequence(std::span<const std::uint8_t> pattern, std::span<const std::uint8_t> bytes,
                                        std::size_t start) {
    if (pattern.empty() || start >= bytes.size() || bytes.size() - start < pattern.size()) return std::nullopt;
    const void* hit = memmem(bytes.data() + start, bytes.size() - start, pattern.data(), pattern.size());
    if (!hit) return std::nullopt;
    return static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes.data());
}

std::optional<std::size_t> findLastSequence(std::span<const std::uint8_t> pattern, std::span<const std::uint8_t> bytes) {
    if (pattern.empty() || bytes.size() < pattern.size()) return std::nullopt;
    for (std::size_t i = bytes.size() - pattern.size() + 1; i-- > 0;)
        if (bytes[i] == pattern[0] && std::equal(pattern.begin(), pattern.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i)))
            return i;
    return std::nullopt;
}

std::vector<std::uint8_t> MemoryByteSource::read(std::uint64_t offset, std::size_t count) const {
    if (offset >= bytes_.size()) return {};
    const auto available = std::min<std::uint64_t>(count, bytes_.size() - offset);
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
    return {begin, begin + static_cast<std::ptrdiff_t>(available)};
}

std::optional<std::uint64_t> MemoryByteSource::find(std::span<const std::uint8_t> pattern, std::uint64_t from,
                                                    std::uint64_t to) const {
    const std::uint64_t end = std::min<std::uint64_t>(to, bytes_.size());
    if (from >= end) return std::nullopt;
    return findSequence(pattern, bytes_.first(static_cast<std::size_t>(end)), static_cast<std::size_t>(from));
}

std::vector<std::uint8_t> FileByteSource::read(std::uint64_t offset, std::size_t count) const {
    if (offset >= size_) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset)));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = pread(fd_, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(offset + filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read " + path_);
        }
        if (n == 0) break;  // the file shrank under us: what is there is all there is
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    return bytes;
}

std::optional<std::uint64_t> FileByteSource::find(std::span<const std::uint8_t> pattern, std::uint64_t from,
                                                  std::uint64_t to) const {
    const std::uint64_t end = std::min(to, size_);
    if (pattern.empty() || from >= end) return std::nullopt;
    // Windows overlap by the pattern's length less one, so a pattern that
    // straddles two windows is still seen.
    for (std::uint64_t at = from; at < end;) {
        const auto window = read(at, static_cast<std::size_t>(std::min<std::uint64_t>(windowBytes, end - at)));
        if (window.size() < pattern.size()) return std::nullopt;
        if (const auto hit = findSequence(pattern, window)) return at + *hit;
        if (at + window.size() >= end) return std::nullopt;
        at += window.size() - (pattern.size() - 1);
    }
    return std::nullopt;
}

}  // namespace lumbra::repair
