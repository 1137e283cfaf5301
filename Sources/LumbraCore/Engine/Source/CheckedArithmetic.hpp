#pragma once
// Offsets and lengths computed from numbers read off a disk, which may be
// anything: a product that does not fit is absent instead of wrapping.

#include <cstdint>
#include <optional>

namespace lumbra {

/// a × b when it fits in 64 bits.
inline std::optional<std::uint64_t> checkedProduct(std::uint64_t a, std::uint64_t b) {
    std::uint64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) return std::nullopt;
    return result;
}

}  // namespace lumbra
