#pragma once
// One line of an app log: the log format shared by every app of the suite.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ivra {

/// Ordered from least to most severe.
enum class IvraLogLevel { debug, info, warn, error };

inline constexpr std::array<IvraLogLevel, 4> allIvraLogLevels = {IvraLogLevel::debug, IvraLogLevel::info,
                                                                 IvraLogLevel::warn, IvraLogLevel::error};

std::string_view rawValue(IvraLogLevel level);  ///< "debug", "info", "warn", "error"
std::optional<IvraLogLevel> ivraLogLevelFromRawValue(std::string_view text);
std::string_view label(IvraLogLevel level);  ///< "DEBUG", "INFO", "WARN", "ERROR"

struct IvraLogEntry {
    std::string id;         ///< upper-case UUID
    std::string timestamp;  ///< UTC with milliseconds, "2026-12-13T08:13:26.123Z"
    IvraLogLevel level = IvraLogLevel::info;
    std::string category;
    std::string message;  ///< already masked
    std::string version;
    std::string build;

    friend bool operator==(const IvraLogEntry&, const IvraLogEntry&) = default;
};

/// The entry as one compact JSON object with sorted keys, without the line feed.
std::string encodeLogLine(const IvraLogEntry& entry);

/// The entry of one line; none when the line is not JSON, lacks one of the
/// seven keys, holds a non-string among them, or names an unknown level.
std::optional<IvraLogEntry> decodeLogLine(std::string_view line);

/// "[timestamp] [LABEL] [vversion#build] [category] message".
std::string plainTextLine(const IvraLogEntry& entry);

}  // namespace ivra
