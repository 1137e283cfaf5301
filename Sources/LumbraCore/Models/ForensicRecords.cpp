/*
 * Turns a clone's bad-block map and the partition slices into JSON and back, and works out how
 * much of a source was rescued. Writers fill an object member by member; readers first insist on
 * an object, then pull members by key and let a JsonError pass up, so the caller gets a whole
 * record or none. The map's pair hands its ranges and source identity to their own pairs, and a
 * key changed in a writer must change in its reader too.
 */
#include "LumbraCore/Models/ForensicRecords.hpp"

#include <algorithm>
#include <cmath>

#include "LumbraCore/Models/RecordJsonSupport.hpp"

namespace lumbra {

double ForensicImageMap::rescuePercentage() const {
    if (totalBytes == 0) return 100;
    // Both counts become doubles first, since a whole-number division would give 0 for 750 of 1000
    // instead of 75. A count above the total, say 1200 of 1000, comes to 120 and is cut to 100
    // below.
    const double percentage = static_cast<double>(rescuedBytes) / static_cast<double>(totalBytes) * 100.0;
    if (std::isnan(percentage)) return 0;
    return std::clamp(percentage, 0.0, 100.0);
}

using ivra::json::Value;
namespace json = ivra::json;

Value toJson(const ForensicBadBlockRange& range) {
    Value object = Value::object();
    object["offset"] = range.offset;
    object["length"] = range.length;
    return object;
}

ForensicBadBlockRange forensicBadBlockRangeFromJson(const Value& value) {
    json::requireObject(value, "bad range");
    // Filled by position, offset first: both members share a type, so swapping them in the struct
    // would still compile and mix the two.
    return {json::requireUInt64(value, "offset"), json::requireUInt64(value, "length")};
}

namespace {

Value toJson(const ForensicSourceIdentity& identity) {
    Value object = Value::object();
    // Only the numbers that belong to the kind are written. The others come back as 0, and since
    // == compares every member, an identity equals itself after a round trip only if its unused
    // numbers were 0.
    if (identity.kind == ForensicSourceIdentity::Kind::blockDevice) {
        object["kind"] = "blockDevice";
        object["deviceNumber"] = identity.deviceNumber;
    } else {
        object["kind"] = "file";
        object["fileSystem"] = identity.fileSystem;
        object["fileSystemId"] = identity.fileSystemId;
        object["inode"] = identity.inode;
    }
    return object;
}

ForensicSourceIdentity sourceIdentityFromJson(const Value& value) {
    json::requireObject(value, "source identity");
    ForensicSourceIdentity identity;
    const auto kind = json::optionalString(value, "kind");
    if (kind == "blockDevice") {
        identity.kind = ForensicSourceIdentity::Kind::blockDevice;
        identity.deviceNumber = json::requireUInt64(value, "deviceNumber");
    } else if (kind == "file") {
        identity.kind = ForensicSourceIdentity::Kind::file;
        identity.fileSystem = json::requireUInt64(value, "fileSystem");
        identity.fileSystemId = json::requireUInt64(value, "fileSystemId");
        identity.inode = json::requireUInt64(value, "inode");
    } else {
        // A missing kind lands here as well, since an empty optional equals neither string.
        throw json::JsonError("'sourceIdentity': expected the kind \"blockDevice\" or \"file\"");
    }
    return identity;
}

}  // namespace

Value toJson(const ForensicImageMap& map) {
    Value object = Value::object();
    object["sourcePath"] = map.sourcePath;
    object["outputImagePath"] = map.outputImagePath;
    object["totalBytes"] = map.totalBytes;
    object["rescuedBytes"] = map.rescuedBytes;
    object["badBytes"] = map.badBytes;
    Value ranges = Value::array();
    for (const auto& range : map.badRanges) ranges.push_back(toJson(range));
    object["badRanges"] = std::move(ranges);
    // Left out when empty, unlike badRanges, which the reader demands even when it has no
    // elements.
    if (!map.pendingRanges.empty()) {
        Value pending = Value::array();
        for (const auto& range : map.pendingRanges) pending.push_back(toJson(range));
        object["pendingRanges"] = std::move(pending);
    }
    // Tested for presence, not for value: an offset of 0 is written and stays distinct from an
    // absent one.
    if (map.retriedBefore) object["retriedBefore"] = *map.retriedBefore;
    if (map.sectorRetriesBefore) object["sectorRetriesBefore"] = *map.sectorRetriesBefore;
    if (map.sha256) object["sha256"] = *map.sha256;
    if (map.sourceIdentity) object["sourceIdentity"] = toJson(*map.sourceIdentity);
    object["startedAt"] = recordjson::dateValue(map.startedAt);
    object["updatedAt"] = recordjson::dateValue(map.updatedAt);
    return object;
}

ForensicImageMap forensicImageMapFromJson(const Value& value) {
    json::requireObject(value, "forensic image map");
    ForensicImageMap map;
    map.sourcePath = json::requireString(value, "sourcePath");
    map.outputImagePath = json::requireString(value, "outputImagePath");
    map.totalBytes = json::requireUInt64(value, "totalBytes");
    map.rescuedBytes = json::requireUInt64(value, "rescuedBytes");
    map.badBytes = json::requireUInt64(value, "badBytes");
    for (const Value& range : recordjson::requireArray(value, "badRanges"))
        map.badRanges.push_back(forensicBadBlockRangeFromJson(range));
    if (const Value* pending = recordjson::optionalArray(value, "pendingRanges"))
        for (const Value& range : *pending) map.pendingRanges.push_back(forensicBadBlockRangeFromJson(range));
    map.retriedBefore = json::optionalUInt64(value, "retriedBefore");
    map.sectorRetriesBefore = json::optionalUInt64(value, "sectorRetriesBefore");
    map.sha256 = json::optionalString(value, "sha256");
    // Missing and null both leave the identity unset, but one that is present must parse in full
    // or the whole map fails.
    if (const auto it = value.find("sourceIdentity"); it != value.end() && !it->is_null())
        map.sourceIdentity = sourceIdentityFromJson(*it);
    map.startedAt = recordjson::requireDate(value, "startedAt");
    map.updatedAt = recordjson::requireDate(value, "updatedAt");
    return map;
}

Value toJson(const DiscoveredPartitionSlice& slice) {
    Value object = Value::object();
    object["id"] = slice.id;
    object["scheme"] = slice.scheme;
    object["name"] = slice.name;
    object["byteOffset"] = slice.byteOffset;
    object["byteLength"] = slice.byteLength;
    return object;
}

DiscoveredPartitionSlice discoveredPartitionSliceFromJson(const Value& value) {
    json::requireObject(value, "partition slice");
    // The three strings go in by position, so their order here must follow the struct's members.
    return {json::requireString(value, "id"), json::requireString(value, "scheme"), json::requireString(value, "name"),
            json::requireUInt64(value, "byteOffset"), json::requireUInt64(value, "byteLength")};
}

}  // namespace lumbra
