/*
 * Turns numbers into text and back with std::to_chars and std::from_chars, which ignore the
 * process locale. The double formatters hand infinities and NaN to one helper before converting,
 * and the 64-bit integer functions share templates so that signed and unsigned follow the same
 * rules. The parsers accept a text only when it is consumed to its last character.
 */
#include "IvraKit/Foundation/NumberFormat.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <type_traits>

namespace ivra::numberformat {

namespace {

std::string nonFinite(double value) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    return value < 0 ? "-inf" : "inf";
}

template <typename Integer>
std::string integerText(Integer value) {
    // The longest results, "-9223372036854775808" and "18446744073709551615", have 20 characters,
    // so the conversion cannot run out of room.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

template <typename Integer>
std::optional<Integer> parseIntegerText(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Without this check "+-5" would lose its plus sign and then parse as -5 for a signed type.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    if (negative) {
        // Parse with the sign so that the most negative value fits.
        std::string signedText = "-" + std::string(text);
        Integer value{};
        const auto result = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
        if (result.ec != std::errc() || result.ptr != signedText.data() + signedText.size()) {
            // "-0" for an unsigned type is still zero.
            if constexpr (std::is_unsigned_v<Integer>) {
                // from_chars takes no minus sign for an unsigned type, so such texts land here:
                // "-000" gives 0 and "-5" gives nullopt.
                if (text.find_first_not_of('0') == std::string_view::npos) return Integer{0};
            }
            return std::nullopt;
        }
        return value;
    }
    Integer value{};
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string fixed(double value, int fractionDigits) {
    if (!std::isfinite(value)) return nonFinite(value);
    // Bounds the text for the buffer below: at most 1 + 309 + 1 + 17 = 328 characters.
    fractionDigits = std::clamp(fractionDigits, 0, 17);
    // 309 integer digits for the largest double, a sign, a point and the fraction.
    char buffer[340];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, fractionDigits);
    return std::string(buffer, result.ptr);
}

std::string shortest(double value) {
    if (!std::isfinite(value)) return nonFinite(value);
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string integer(std::int64_t value) { return integerText(value); }
std::string integer(std::uint64_t value) { return integerText(value); }

std::string upperHex(std::uint64_t value) {
    // A 64-bit value has at most 16 hexadecimal digits, and to_chars writes no terminator.
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    std::transform(buffer, result.ptr, buffer, [](char c) { return c >= 'a' && c <= 'f' ? char(c - 'a' + 'A') : c; });
    return std::string(buffer, result.ptr);
}

std::optional<std::int64_t> parseInt64(std::string_view text) { return parseIntegerText<std::int64_t>(text); }
std::optional<std::uint64_t> parseUInt64(std::string_view text) { return parseIntegerText<std::uint64_t>(text); }

std::optional<double> parseDouble(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    // Exponents, "inf" and "nan" are read too, so the result can be non-finite; a number out of
    // range gives nullopt.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace ivra::numberformat
