#pragma once
// ISO-8601 internet date-time text in UTC, the one date form of every JSON
// document and log line of the system.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ivra {

using Date = std::chrono::system_clock::time_point;

/// "2026-12-13T08:13:26Z": whole seconds (any fraction is dropped, rounding down).
std::string formatIsoDate(Date date);
/// "2026-12-13T08:13:26.123Z": milliseconds, for log lines.
std::string formatIsoDateMilliseconds(Date date);

/// Parses "YYYY-MM-DDTHH:MM:SSZ" (or a "+HH:MM"/"-HH:MM" offset). A fractional
/// second is accepted only with `allowFraction`; the strict readers of
/// persisted records refuse it.
std::optional<Date> parseIsoDate(std::string_view text, bool allowFraction = false);

/// The date truncated to whole seconds (what a round trip through the writer keeps).
Date wholeSeconds(Date date);

}  // namespace ivra
