/*
 * Reads typed members out of a JSON object for the record readers, turning a value of the wrong
 * form into a JsonError that names its key. The required readers throw when the member is missing
 * too; the optional ones report that as an empty result.
 */
#include "LumbraCore/Models/RecordJsonSupport.hpp"

namespace lumbra::recordjson {

using ivra::json::JsonError;
using ivra::json::Value;

ivra::Uuid requireUuid(const Value& object, std::string_view key) {
    const std::string text = ivra::json::requireString(object, key);
    const auto uuid = ivra::Uuid::parse(text);
    if (!uuid) throw JsonError("'" + std::string(key) + "': not a UUID: \"" + text + "\"");
    return *uuid;
}

ivra::Date requireDate(const Value& object, std::string_view key) {
    const std::string text = ivra::json::requireString(object, key);
    const auto date = ivra::parseIsoDate(text);
    if (!date) throw JsonError("'" + std::string(key) + "': not an ISO-8601 date with whole seconds: \"" + text + "\"");
    return *date;
}

std::optional<ivra::Date> optionalDate(const Value& object, std::string_view key) {
    // Serves only to test for presence; a date that is there but malformed still throws in
    // requireDate.
    if (!ivra::json::optionalString(object, key)) return std::nullopt;
    return requireDate(object, key);
}

Value dateValue(ivra::Date date) { return ivra::formatIsoDate(date); }

const Value& requireArray(const Value& object, std::string_view key) {
    const Value& member = ivra::json::requireMember(object, key);
    if (!member.is_array()) throw JsonError("'" + std::string(key) + "': expected an array");
    return member;
}

const Value* optionalArray(const Value& object, std::string_view key) {
    ivra::json::requireObject(object, key);
    const auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) return nullptr;
    if (!it->is_array()) throw JsonError("'" + std::string(key) + "': expected an array");
    // Points into `object`, so it holds only while that value lives unchanged; an empty array
    // gives a pointer too, not null.
    return &*it;
}

}  // namespace lumbra::recordjson
