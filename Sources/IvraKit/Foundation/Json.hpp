#pragma once
// The one JSON writer of the code base, and strict reading helpers.
//
// Values are nlohmann::json documents; objects keep their keys sorted (the
// default std::map storage), so every printed or persisted document has sorted
// keys. The writer prints "key" : value, escapes "/" as "\/", keeps integers
// exact and refuses non-finite numbers and text that is not valid UTF-8.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ivra::json {

using Value = nlohmann::json;

/// Thrown by `write` for a value JSON cannot carry (NaN, infinity) and by the
/// strict readers for a missing key, a wrong type or a value out of range.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Style {
    pretty,   ///< two-space indentation, one member per line, "key" : value
    compact,  ///< no white space at all
};

/// Encodes `value`. Throws JsonError for non-finite numbers and for strings
/// (keys included) that are not valid UTF-8.
std::string write(const Value& value, Style style = Style::pretty);

/// Parses text; throws JsonError when the text is not JSON.
Value parse(std::string_view text);

// Strict readers over one object. Each throws JsonError naming the key when the
// key is missing (required readers), holds the wrong JSON type, or does not fit.
// Optional readers return nullopt for a missing key or a null value.
const Value& requireObject(const Value& value, std::string_view context);
const Value& requireMember(const Value& object, std::string_view key);
std::string requireString(const Value& object, std::string_view key);
bool requireBool(const Value& object, std::string_view key);
std::uint64_t requireUInt64(const Value& object, std::string_view key);
std::int64_t requireInt64(const Value& object, std::string_view key);
double requireDouble(const Value& object, std::string_view key);
std::optional<std::string> optionalString(const Value& object, std::string_view key);
std::optional<bool> optionalBool(const Value& object, std::string_view key);
std::optional<std::uint64_t> optionalUInt64(const Value& object, std::string_view key);
std::optional<std::int64_t> optionalInt64(const Value& object, std::string_view key);
std::optional<double> optionalDouble(const Value& object, std::string_view key);

/// Element conversions, for array members. Same rules as the object readers.
std::uint64_t asUInt64(const Value& value, std::string_view context);
std::int64_t asInt64(const Value& value, std::string_view context);
std::string asString(const Value& value, std::string_view context);

}  // namespace ivra::json
