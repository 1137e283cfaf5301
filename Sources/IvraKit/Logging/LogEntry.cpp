/*
 * Turns log entries into their stored JSON line, reads such lines back, and formats entries as
 * plain text. encodeLogLine and decodeLogLine must agree on the keys and on the level spellings,
 * which both take from rawValue. label serves the plain-text form alone.
 */
#include "IvraKit/Logging/LogEntry.hpp"

#include "IvraKit/Foundation/Json.hpp"

namespace ivra {

std::string_view rawValue(IvraLogLevel level) {
    switch (level) {
        case IvraLogLevel::debug: return "debug";
        case IvraLogLevel::info: return "info";
        case IvraLogLevel::warn: return "warn";
        case IvraLogLevel::error: return "error";
    }
    // Reached only by a value outside the enumeration, such as one made by a cast.
    return "info";
}

std::optional<IvraLogLevel> ivraLogLevelFromRawValue(std::string_view text) {
    // Compares with the spellings that rawValue writes, so case matters: "warn" is found, "WARN"
    // is not.
    for (IvraLogLevel level : allIvraLogLevels) {
        if (rawValue(level) == text) return level;
    }
    return std::nullopt;
}

std::string_view label(IvraLogLevel level) {
    switch (level) {
        case IvraLogLevel::debug: return "DEBUG";
        case IvraLogLevel::info: return "INFO";
        case IvraLogLevel::warn: return "WARN";
        case IvraLogLevel::error: return "ERROR";
    }
    return "INFO";
}

std::string encodeLogLine(const IvraLogEntry& entry) {
    json::Value object = json::Value::object();
    object["build"] = entry.build;
    object["category"] = entry.category;
    object["id"] = entry.id;
    object["level"] = std::string(rawValue(entry.level));
    object["message"] = entry.message;
    object["timestamp"] = entry.timestamp;
    object["version"] = entry.version;
    return json::write(object, json::Style::compact);
}

std::optional<IvraLogEntry> decodeLogLine(std::string_view line) {
    try {
        const json::Value object = json::parse(line);
        json::requireObject(object, "log line");
        const auto level = ivraLogLevelFromRawValue(json::requireString(object, "level"));
        // An unknown level drops the entry instead of passing it off as info.
        if (!level) return std::nullopt;
        // The values follow the field order of IvraLogEntry. Six of them are strings, so two
        // swapped by mistake would still compile.
        return IvraLogEntry{json::requireString(object, "id"),       json::requireString(object, "timestamp"),
                            *level,
                            json::requireString(object, "category"), json::requireString(object, "message"),
                            json::requireString(object, "version"),  json::requireString(object, "build")};
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

// Version "1.2" with build "7" appears as "[v1.2#7]".
std::string plainTextLine(const IvraLogEntry& entry) {
    return "[" + entry.timestamp + "] [" + std::string(label(entry.level)) + "] [v" + entry.version + "#" +
           entry.build + "] [" + entry.category + "] " + entry.message;
}

}  // namespace ivra
