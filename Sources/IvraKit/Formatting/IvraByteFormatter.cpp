/*
 * Turns numbers into short display texts and quotes text for CSV. The size and rate functions pick
 * a unit by testing thresholds in order, then divide and leave the digits to `numberformat`.
 * Durations are rounded to whole seconds before being split into fields. No function keeps state,
 * and out-of-range numbers are mapped to a printable value instead of being reported as errors.
 */
#include "IvraKit/Formatting/IvraByteFormatter.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "IvraKit/Foundation/NumberFormat.hpp"

namespace ivra {

std::string IvraByteFormatter::format(std::int64_t byteCount) {
    const double bytes = static_cast<double>(byteCount);
    // The largest unit is tested first; in the opposite order, every count from 1000 up would
    // print as KB.
    if (byteCount >= 1'000'000'000'000) return numberformat::fixed(bytes / 1e12, 2) + " TB";
    if (byteCount >= 1'000'000'000) return numberformat::fixed(bytes / 1e9, 2) + " GB";
    if (byteCount >= 1'000'000) return numberformat::fixed(bytes / 1e6, 1) + " MB";
    if (byteCount >= 1000) return numberformat::fixed(bytes / 1000, 1) + " KB";
    // Negative counts fail all the thresholds above and end up here.
    return numberformat::integer(byteCount < 0 ? std::int64_t{0} : byteCount) + " B";
}

std::string IvraByteFormatter::formatRate(double bytesPerSecond) {
    // NaN needs its own test: it compares false with everything and would otherwise fall through
    // to the GB/s line.
    const double x = std::isnan(bytesPerSecond) || bytesPerSecond < 0 ? 0.0 : bytesPerSecond;
    if (x < 1000) return numberformat::integer(static_cast<std::int64_t>(std::round(x))) + " B/s";
    if (x < 1e6) return numberformat::fixed(x / 1000, 1) + " KB/s";
    if (x < 1e9) return numberformat::fixed(x / 1e6, 1) + " MB/s";
    return numberformat::fixed(x / 1e9, 2) + " GB/s";
}

std::string IvraByteFormatter::formatDuration(double seconds) {
    // No caller passes NaN, infinities or values beyond 64 bits; clamp them
    // rather than convert out of range.
    const double rounded = std::isnan(seconds) ? 0.0 : std::round(seconds);
    // Just below 2^63 (about 9.223e18), so the casts below stay in range.
    constexpr double limit = 9.2e18;
    const std::int64_t t = rounded >= limit ? static_cast<std::int64_t>(limit)
                           : rounded <= -limit ? -static_cast<std::int64_t>(limit)
                                               : static_cast<std::int64_t>(rounded);
    const std::int64_t s = t < 0 ? 0 : t;
    // 3725 seconds give 1 hour, (3725 - 3600) / 60 = 2 minutes and 3725 % 60 = 5 seconds:
    // "1:02:05". As rounding came first, 3599.5 already shows as "1:00:00".
    const std::int64_t hours = s / 3600;
    const std::int64_t minutes = (s - hours * 3600) / 60;
    const std::int64_t secs = s % 60;
    char buffer[48];
    if (t < 3600) {
        std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(secs));
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(secs));
    }
    return buffer;
}

double IvraByteFormatter::savingsPercent(std::int64_t original, std::int64_t optimized) {
    if (original <= 0) return 0;
    // From 200 to 50 gives 75; from 100 to 150 gives -50.
    return (static_cast<double>(original) - static_cast<double>(optimized)) / static_cast<double>(original) * 100;
}

std::string IvraByteFormatter::csvSafeField(std::string_view text) {
    std::string field = "\"";
    // Judged by the first Unicode scalar, not the first user-perceived
    // character: "=" followed by a combining mark, or a CR LF pair, would
    // otherwise slip past as a character that is not in the list.
    if (!text.empty()) {
        switch (text.front()) {
            case '=': case '+': case '-': case '@': case '\t': case '\r': case '\n':
                // Goes inside the opening quote, so it is part of the field's content: =A1 becomes
                // "'=A1".
                field.push_back('\'');
                break;
            default: break;
        }
    }
    for (char c : text) {
        // A quote within the field is written twice, since a single one would end the field.
        if (c == '"') field.push_back('"');
        field.push_back(c);
    }
    field.push_back('"');
    return field;
}

}  // namespace ivra
