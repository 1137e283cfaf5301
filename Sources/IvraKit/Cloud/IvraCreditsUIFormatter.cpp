/*
 * Turns credit amounts, byte counts and spending caps into text, and reads a typed cap back into a
 * number. Credit amounts go through ICU in the locale of the language passed in, with a plain
 * fixed-point text as fallback. The functions keep no state; unusable input gives a zero, an empty
 * text or an invalid result.
 */
#include "IvraKit/Cloud/IvraCreditsUIFormatter.hpp"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <cmath>

#include "IvraKit/Formatting/TrimmedText.hpp"
#include "IvraKit/Foundation/NumberFormat.hpp"

namespace ivra::IvraCreditsUIFormatter {

namespace {

// The limit is half a unit of the second decimal: 2.996 counts as 3, while 2.99 does not.
bool isNearWhole(double value) { return std::fabs(value - std::round(value)) < 0.005; }

// An empty result stands for an ICU failure at any of the three checks; formatCredits tests for
// it.
std::string icuDecimal(double value, const std::string& localeTag, int minFraction, int maxFraction) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(localeTag, status);
    if (U_FAILURE(status)) return {};
    const auto formatter = icu::number::NumberFormatter::withLocale(locale)
                               .precision(icu::number::Precision::minMaxFraction(minFraction, maxFraction))
                               .roundingMode(UNUM_ROUND_HALFEVEN);
    const icu::number::FormattedNumber formatted = formatter.formatDouble(value, status);
    if (U_FAILURE(status)) return {};
    const icu::UnicodeString text = formatted.toString(status);
    if (U_FAILURE(status)) return {};
    std::string utf8;
    text.toUTF8String(utf8);
    return utf8;
}

}  // namespace

std::string formatCredits(double value, IvraLanguage language) {
    // Negative zero too: it would be written "-0".
    const double sanitized = (!std::isfinite(value) || value <= 0) ? 0.0 : value;
    int minFraction = 1;
    int maxFraction = 2;
    // The size decides the digits: in English 250.4 shows as 250, 12.346 as 12.35 and 12.5 as
    // 12.5.
    if (sanitized >= 100) {
        minFraction = 0;
        maxFraction = 0;
    } else if (isNearWhole(sanitized)) {
        minFraction = 0;
        maxFraction = 1;
    }
    std::string text = icuDecimal(sanitized, language.locale(), minFraction, maxFraction);
    if (text.empty()) text = numberformat::fixed(sanitized, 1);
    return text;
}

std::string formatBytes(std::int64_t bytes) {
    if (bytes < 1) return {};
    const double gigabytes = static_cast<double>(bytes) / 1073741824.0;
    if (gigabytes >= 1) return numberformat::fixed(gigabytes, 1) + " GB";
    return numberformat::fixed(static_cast<double>(bytes) / 1048576.0, 0) + " MB";
}

LimitInput parseLimitInput(const std::string& text) {
    const std::string trimmed = trimmedText(text);
    if (trimmed.empty()) return {true, std::nullopt};
    std::string normalized;
    normalized.reserve(trimmed.size());
    // "1 234,5" becomes 1234.5, and "1,234" is read as 1.234, not as a thousand.
    for (char c : trimmed) {
        if (c == ' ') continue;
        normalized.push_back(c == ',' ? '.' : c);
    }
    const std::optional<double> number = numberformat::parseDouble(normalized);
    if (!number || std::isnan(*number) || std::isinf(*number) || *number < 0) return {false, std::nullopt};
    // Zero joins the blank field here, negative zero included, so a value that is returned is
    // greater than 0.
    if (*number == 0) return {true, std::nullopt};
    return {true, *number};
}

std::string editableNumberText(std::optional<double> value) {
    if (!value || !std::isfinite(*value) || *value <= 0) return {};
    if (isNearWhole(*value)) {
        const double whole = std::round(*value);
        // Beyond 2^63 a cast would overflow; "%.0f" writes such a whole double exactly.
        if (whole >= 9223372036854775808.0) return numberformat::fixed(whole, 0);
        // 12.004 gives "12", while 12.5 falls through to "12.50".
        return numberformat::integer(static_cast<std::int64_t>(whole));
    }
    return numberformat::fixed(*value, 2);
}

}  // namespace ivra::IvraCreditsUIFormatter
