#pragma once
// Offsets and lengths computed from numbers read off a disk, which may be
// anything: a product that does not fit is absent instead of wrapping. The
// volume readers' name for the carver's checked arithmetic (one set of
// helpers for both).

#include <cstdint>
#include <optional>

#include "LumbraCore/Engine/CheckedArithmetic.hpp"

namespace lumbra {

/// a × b when it fits in 64 bits.
inline std::optional<std::uint64_t> checkedProduct(std::uint64_t a, std::uint64_t b) {
    return checked::multiply(a, b);
}

}  // namespace lumbra
