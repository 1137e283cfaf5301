/*
 * Turns byte counts and CSV values into text for the recovery records, without using the process
 * locale.
 */
#include "LumbraCore/Services/AuditReport/ReportFormatting.hpp"

#include <charconv>

namespace lumbra::ReportFormatting {

namespace {

// std::to_chars ignores the locale, so the separator is a point. It writes no terminator;
// result.ptr marks the end.
std::string fixed(double value, int decimals) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, result.ptr);
}

}  // namespace

// Picks the unit from the exact integer, before any rounding: 1,500,000 is below 10^9 and gives
// "1.5 MB".
std::string formatByteCount(std::int64_t bytes) {
    const std::int64_t n = bytes < 0 ? 0 : bytes;
    const auto value = static_cast<double>(n);
    if (n < 1000) return std::to_string(n) + " B";
    if (n < 1'000'000) return fixed(value / 1e3, 1) + " KB";
    if (n < 1'000'000'000) return fixed(value / 1e6, 1) + " MB";
    if (n < 1'000'000'000'000) return fixed(value / 1e9, 2) + " GB";
    return fixed(value / 1e12, 2) + " TB";
}

// The value =a"b becomes "'=a""b", and an empty value becomes "".
std::string csvSafeField(std::string_view value) {
    std::string field = "\"";
    if (!value.empty()) {
        const char first = value.front();
        if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r' ||
            first == '\n')
            field.push_back('\'');
    }
    for (char c : value) {
        if (c == '"') field.push_back('"');
        field.push_back(c);
    }
    field.push_back('"');
    return field;
}

}  // namespace lumbra::ReportFormatting
