#pragma once
// Byte counts and CSV fields as the recovery records show them. Kept here until
// the kit's byte formatter is available to the core.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumbra::ReportFormatting {

/// Decimal units, independent of the process locale: "999 B", "1.5 KB",
/// "2.0 MB", "1.25 GB", "3.00 TB". Negative counts show as 0.
std::string formatByteCount(std::int64_t bytes);

/// A CSV field that a spreadsheet will not run as a formula: an apostrophe
/// before a leading "=", "+", "-", "@", tab, CR or LF; double quotes doubled;
/// the whole value in double quotes.
std::string csvSafeField(std::string_view value);

}  // namespace lumbra::ReportFormatting
