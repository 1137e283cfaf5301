#pragma once
// Strict readers shared by the JSON forms of the recovery records: UUIDs,
// whole-second ISO-8601 dates and enumerations by their persisted strings.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Foundation/Uuid.hpp"

namespace lumbra::recordjson {

ivra::Uuid requireUuid(const ivra::json::Value& object, std::string_view key);
/// ISO-8601 in UTC or with an offset, whole seconds only: a fraction or a
/// missing time zone fails.
ivra::Date requireDate(const ivra::json::Value& object, std::string_view key);
std::optional<ivra::Date> optionalDate(const ivra::json::Value& object, std::string_view key);
ivra::json::Value dateValue(ivra::Date date);

/// The case of `Enum` stored as `text`: `names` holds the stored names in the
/// order of the cases.
template <typename Enum, std::size_t N>
std::optional<Enum> caseNamed(const std::string_view (&names)[N], std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<Enum>(i);
    return std::nullopt;
}

/// The same over a table with one row for each case, in the order of the
/// cases, each row's stored name in its member `raw`.
template <typename Enum, typename Row, std::size_t N>
    requires requires(const Row& row) { std::string_view(row.raw); }
std::optional<Enum> caseNamed(const Row (&rows)[N], std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (rows[i].raw == text) return static_cast<Enum>(i);
    return std::nullopt;
}

/// Reads the string at `key` and maps it with `parse`; an unknown string fails.
template <typename Enum, typename Parse>
Enum requireEnum(const ivra::json::Value& object, std::string_view key, Parse parse) {
    const std::string text = ivra::json::requireString(object, key);
    const std::optional<Enum> value = parse(text);
    if (!value) throw ivra::json::JsonError("'" + std::string(key) + "': unknown value \"" + text + "\"");
    return *value;
}

/// An array member (required), element type checked by the caller.
const ivra::json::Value& requireArray(const ivra::json::Value& object, std::string_view key);
/// An array member that may be missing or null.
const ivra::json::Value* optionalArray(const ivra::json::Value& object, std::string_view key);

}  // namespace lumbra::recordjson
