/*
 * Reads bytes by position and searches them for patterns, either in memory or in an open file. For
 * a file, searches and reads of up to 1 MiB go through one cached window that is refilled on
 * demand, while larger reads go straight to the descriptor. The const methods change that window,
 * so one file source must not be used by two threads at once, and a span taken from the window
 * holds only until the next refill.
 */
#include "LumbraCore/Engine/Repair/RepairByteSource.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace lumbra::repair {

std::optional<std::size_t> findSequence(std::span<const std::uint8_t> pattern, std::span<const std::uint8_t> bytes,
                                        std::size_t start) {
    // `start` is known to be below the size before it is subtracted, so the unsigned difference
    // cannot wrap.
    if (pattern.empty() || start >= bytes.size() || bytes.size() - start < pattern.size()) return std::nullopt;
    const void* hit = memmem(bytes.data() + start, bytes.size() - start, pattern.data(), pattern.size());
    if (!hit) return std::nullopt;
    return static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes.data());
}

std::optional<std::size_t> findLastSequence(std::span<const std::uint8_t> pattern, std::span<const std::uint8_t> bytes) {
    if (pattern.empty() || bytes.size() < pattern.size()) return std::nullopt;
    // Counts down without letting the unsigned index wrap: for 10 bytes and a pattern of 3, `i`
    // starts at 8, the first place tested is 7 and the last is 0.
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
    // Cutting the bytes at `end` is what makes the whole pattern lie before `to`.
    return findSequence(pattern, bytes_.first(static_cast<std::size_t>(end)), static_cast<std::size_t>(from));
}

void FileByteSource::readExactly(std::uint64_t offset, std::span<std::uint8_t> into) const {
    std::size_t filled = 0;
    while (filled < into.size()) {
        const ssize_t n = pread(fd_, into.data() + filled, into.size() - filled, static_cast<off_t>(offset + filled));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read " + path_);
        }
        // The size was fixed when the source was made, so an early end means the file changed.
        // Throwing keeps callers from working on bytes that were never filled.
        if (n == 0) throw std::system_error(EIO, std::generic_category(), "cannot read " + path_ + ": the file shrank");
        filled += static_cast<std::size_t>(n);
    }
}

std::span<const std::uint8_t> FileByteSource::view(std::uint64_t offset, std::uint64_t count, std::size_t minimum,
                                                   std::size_t windowLength) const {
    if (offset >= size_) return {};
    // Clipped to what the file still has; otherwise a request close to the end could never be met
    // from the cache and would read again each time.
    const std::uint64_t needed = std::min<std::uint64_t>(minimum, size_ - offset);
    // With a window at 1000 of 500 bytes, offset 1400 has 100 left: a need of 80 is met from the
    // cache, a need of 200 reads a new window.
    const bool cached = offset >= windowStart_ && offset - windowStart_ <= windowLength_ &&
                        windowStart_ + windowLength_ - offset >= needed;
    if (!cached) {
        // Marks the window empty first, so that a read that throws halfway does not leave
        // overwritten bytes passing for cached ones.
        windowLength_ = 0;
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(std::max(windowLength, minimum), size_ - offset));
        // The buffer only grows; `windowLength_`, not its size, says how many bytes are valid.
        if (window_.size() < length) window_.resize(length);
        readExactly(offset, std::span(window_).first(length));
        windowStart_ = offset;
        windowLength_ = length;
    }
    const auto at = static_cast<std::size_t>(offset - windowStart_);
    const auto available = std::min<std::uint64_t>(count, windowLength_ - at);
    return std::span<const std::uint8_t>(window_).subspan(at, static_cast<std::size_t>(available));
}

std::vector<std::uint8_t> FileByteSource::read(std::uint64_t offset, std::size_t count) const {
    if (offset >= size_) return {};
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    if (length <= windowBytes) {
        // Passing `length` as the minimum too makes the view hold the full range, never just the
        // part that happened to be cached.
        const auto bytes = view(offset, length, length, firstWindowBytes);
        return {bytes.begin(), bytes.end()};
    }
    std::vector<std::uint8_t> bytes(length);
    readExactly(offset, bytes);
    return bytes;
}

std::optional<std::uint64_t> FileByteSource::find(std::span<const std::uint8_t> pattern, std::uint64_t from,
                                                  std::uint64_t to) const {
    const std::uint64_t end = std::min(to, size_);
    if (pattern.empty() || from >= end) return std::nullopt;
    // Windows overlap by the pattern's length less one, so a pattern that
    // straddles two windows is still seen.
    for (std::uint64_t at = from, windowLength = firstWindowBytes; at < end; windowLength = windowBytes) {
        const auto window = view(at, end - at, pattern.size(), static_cast<std::size_t>(windowLength));
        if (window.size() < pattern.size()) return std::nullopt;
        if (const auto hit = findSequence(pattern, window)) return at + *hit;
        if (at + window.size() >= end) return std::nullopt;
        // A 65536-byte window and a 4-byte pattern move on by 65533. The window is at least as
        // long as the pattern here, so each step advances by one byte or more and the loop ends.
        at += window.size() - (pattern.size() - 1);
    }
    return std::nullopt;
}

}  // namespace lumbra::repair
