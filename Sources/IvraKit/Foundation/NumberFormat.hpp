#pragma once
// Number texts that never depend on the process locale: a Turkish or German
// locale must not turn "1.5 KB" into "1,5 KB" or group digits. Every decimal
// the system prints goes through here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ivra::numberformat {

/// Like printf("%.<fractionDigits>f") in the C locale: correctly rounded,
/// "." as the decimal point, no grouping; "inf", "-inf" and "nan" for the
/// non-finite values. `fractionDigits` is clamped to 0...17.
std::string fixed(double value, int fractionDigits);

/// The shortest text that reads back as the same double ("0.1", "1e+300").
std::string shortest(double value);

/// Decimal integers, no grouping.
std::string integer(std::int64_t value);
std::string integer(std::uint64_t value);
inline std::string integer(int value) { return integer(static_cast<std::int64_t>(value)); }
inline std::string integer(unsigned value) { return integer(static_cast<std::uint64_t>(value)); }

/// Hexadecimal digits in upper case, no prefix and no padding: "0", "7E00",
/// "FFFFFFFFFFFFFFFF" (printf "%llX").
std::string upperHex(std::uint64_t value);

/// Whole decimal integers: an optional sign ("+" or "-") followed by at least
/// one ASCII digit, nothing else, within the type's range.
std::optional<std::int64_t> parseInt64(std::string_view text);
std::optional<std::uint64_t> parseUInt64(std::string_view text);

/// A decimal number with "." as the decimal point, whatever the locale.
std::optional<double> parseDouble(std::string_view text);

}  // namespace ivra::numberformat
