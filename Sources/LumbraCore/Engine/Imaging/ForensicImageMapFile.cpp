// The map file beside a forensic image: its path and its JSON form.

#include <string>

#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/Foundation/Json.hpp"
#include "LumbraCore/Engine/Imaging/ForensicImageEngine.hpp"

namespace lumbra {

namespace {

ivra::Date requireDate(const ivra::json::Value& object, std::string_view key) {
    const std::string text = ivra::json::requireString(object, key);
    const auto date = ivra::parseIsoDate(text);
    if (!date) throw ivra::json::JsonError("forensic map: \"" + std::string(key) + "\" is not a UTC date: " + text);
    return *date;
}

}  // namespace

std::string forensicMapPath(const std::string& imagePath) { return imagePath + std::string(forensicMapSuffix); }

std::string encodeForensicImageMap(const ForensicImageMap& map) {
    ivra::json::Value ranges = ivra::json::Value::array();
    for (const ForensicBadBlockRange& range : map.badRanges)
        ranges.push_back(ivra::json::Value{{"length", range.length}, {"offset", range.offset}});
    ivra::json::Value object = ivra::json::Value::object();
    object["badBytes"] = map.badBytes;
    object["badRanges"] = std::move(ranges);
    object["outputImagePath"] = map.outputImagePath;
    object["rescuedBytes"] = map.rescuedBytes;
    if (map.sha256) object["sha256"] = *map.sha256;
    object["sourcePath"] = map.sourcePath;
    object["startedAt"] = ivra::formatIsoDate(map.startedAt);
    object["totalBytes"] = map.totalBytes;
    object["updatedAt"] = ivra::formatIsoDate(map.updatedAt);
    return ivra::json::write(object);
}

ForensicImageMap decodeForensicImageMap(std::string_view text) {
    namespace json = ivra::json;
    const json::Value document = json::parse(text);
    const json::Value& object = json::requireObject(document, "forensic map");
    ForensicImageMap map;
    map.sourcePath = json::requireString(object, "sourcePath");
    map.outputImagePath = json::requireString(object, "outputImagePath");
    map.totalBytes = json::requireUInt64(object, "totalBytes");
    map.rescuedBytes = json::requireUInt64(object, "rescuedBytes");
    map.badBytes = json::requireUInt64(object, "badBytes");
    const json::Value& ranges = json::requireMember(object, "badRanges");
    if (!ranges.is_array()) throw json::JsonError("forensic map: \"badRanges\" is not an array");
    for (const json::Value& element : ranges) {
        const json::Value& range = json::requireObject(element, "forensic map bad range");
        map.badRanges.push_back({json::requireUInt64(range, "offset"), json::requireUInt64(range, "length")});
    }
    map.sha256 = json::optionalString(object, "sha256");
    map.startedAt = requireDate(object, "startedAt");
    map.updatedAt = requireDate(object, "updatedAt");
    return map;
}

}  // namespace lumbra
