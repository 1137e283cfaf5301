#pragma once
// Arithmetic on lengths, offsets and counts read from a card, which may be
// anything. A sum or product that does not fit its type, or a negative value
// where the result cannot hold one, is refused (nullopt) instead of wrapping;
// a range is inside a size only when its end is, computed without wrapping.
//
// The operands may be of different integer types: the result is checked in
// full precision, so `add(std::int64_t{-1}, std::uint64_t{1})` is 0 while
// `add(std::int64_t{-2}, std::uint64_t{1})` has no unsigned answer and is
// refused. Give the result type explicitly where the common one is not the
// one wanted: `add<std::int64_t>(offset, length)`.

#include <concepts>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

namespace lumbra::checked {

namespace detail {
template <typename Wanted, typename T, typename U>
using Result = std::conditional_t<std::is_void_v<Wanted>, std::common_type_t<T, U, int>, Wanted>;
}  // namespace detail

/// a + b, or nullopt when the sum does not fit the result type.
template <typename Wanted = void, std::integral T, std::integral U>
[[nodiscard]] constexpr std::optional<detail::Result<Wanted, T, U>> add(T a, U b) {
    detail::Result<Wanted, T, U> sum{};
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

/// a × b, or nullopt when the product does not fit the result type.
template <typename Wanted = void, std::integral T, std::integral U>
[[nodiscard]] constexpr std::optional<detail::Result<Wanted, T, U>> multiply(T a, U b) {
    detail::Result<Wanted, T, U> product{};
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

/// Whether the `count` bytes at `offset` lie inside [0, size): neither is
/// negative and offset + count <= size, without wrapping.
template <std::integral O, std::integral C, std::integral S>
[[nodiscard]] constexpr bool fitsWithin(O offset, C count, S size) {
    if (std::cmp_less(offset, 0) || std::cmp_less(count, 0) || std::cmp_less(size, 0)) return false;
    std::uint64_t end = 0;
    if (__builtin_add_overflow(offset, count, &end)) return false;
    return std::cmp_less_equal(end, size);
}

}  // namespace lumbra::checked
