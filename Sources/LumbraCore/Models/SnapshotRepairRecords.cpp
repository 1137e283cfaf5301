/*
 * Converts the snapshot and repair records to and from JSON, names their enumerations for storage
 * and hashes two of the records. The stored names come from tables indexed by the enumerator's
 * value, so table order and enum order must agree. Each toJson has a reader that asks for the keys
 * it writes; optional keys are left out when unset and read back as unset, so a renamed key has to
 * change on both sides. The hash functions mix the fields in a fixed order from a zero seed, which
 * gives equal records equal hashes.
 */
#include "LumbraCore/Models/SnapshotRepairRecords.hpp"

#include <algorithm>
#include <utility>

#include "LumbraCore/Models/RecordJsonSupport.hpp"

namespace lumbra {

namespace {

// Indexed by the enumerator's value: modifiedInLive is 1 and finds the second name. Reordering the
// enum or this list alone would write wrong names without any error.
constexpr std::string_view diffStatusNames[] = {"deletedFromLive", "modifiedInLive"};

// Same rule as above, for MediaRepairKind: pdfStructureHeal is 5 and finds the sixth name. These
// strings are the persisted form, so renaming one makes records already written unreadable.
constexpr std::string_view repairKindNames[] = {"jpegHeaderHeal",     "pngChunkHeal",     "rawEmbeddedPreviewExtract",
                                                "mp4MoovReconstruct", "ffmpegRemux",      "pdfStructureHeal",
                                                "zipArchiveReconstruct"};

}  // namespace

// Inside the initializers the right-hand names are the parameters, which hide the members of the
// same name. A size of -5 is stored as 0. The explicit std::int64_t on std::max is needed because
// the literal 0 is an int and the two argument types would not match.
SnapshotDiffEntry::SnapshotDiffEntry(Uuid id, std::string snapshotID, std::string relativePath,
                                     std::string snapshotFilePath, std::string liveFilePath, std::int64_t fileSize,
                                     std::optional<Date> modifiedAt, DiffStatus status, RescueFileCategory category)
    : id(id),
      snapshotID(std::move(snapshotID)),
      relativePath(std::move(relativePath)),
      snapshotFilePath(std::move(snapshotFilePath)),
      liveFilePath(std::move(liveFilePath)),
      fileSize(std::max<std::int64_t>(0, fileSize)),
      modifiedAt(modifiedAt),
      status(status),
      category(category) {}

// The cast is used as an index without a range check, so the value must be one of the declared
// cases. The view points into a static table and stays valid for the life of the process.
std::string_view rawValue(SnapshotDiffEntry::DiffStatus status) { return diffStatusNames[static_cast<int>(status)]; }

// Inverse of rawValue over the same table, so a name written by one is found by the other.
std::optional<SnapshotDiffEntry::DiffStatus> diffStatusFromRawValue(std::string_view text) {
    return recordjson::caseNamed<SnapshotDiffEntry::DiffStatus>(diffStatusNames, text);
}

// Unchecked index again: a kind added to the enum needs its name added at the same position here.
std::string_view rawValue(MediaRepairKind kind) { return repairKindNames[static_cast<int>(kind)]; }

std::optional<MediaRepairKind> mediaRepairKindFromRawValue(std::string_view text) {
    return recordjson::caseNamed<MediaRepairKind>(repairKindNames, text);
}

using ivra::json::Value;
namespace json = ivra::json;

// Leaves createdAt out when it is unset instead of writing null.
Value toJson(const APFSSnapshotInfo& info) {
    Value object = Value::object();
    object["id"] = info.id;
    object["volumeMountPoint"] = info.volumeMountPoint;
    object["timestampLabel"] = info.timestampLabel;
    if (info.createdAt) object["createdAt"] = recordjson::dateValue(*info.createdAt);
    object["kindLabel"] = info.kindLabel;
    return object;
}

// Checks for an object first, so that a wrong value is reported as a bad "snapshot" and not as a
// missing key.
APFSSnapshotInfo apfsSnapshotInfoFromJson(const Value& value) {
    json::requireObject(value, "snapshot");
    APFSSnapshotInfo info;
    info.id = json::requireString(value, "id");
    info.volumeMountPoint = json::requireString(value, "volumeMountPoint");
    info.timestampLabel = json::requireString(value, "timestampLabel");
    info.createdAt = recordjson::optionalDate(value, "createdAt");
    info.kindLabel = json::requireString(value, "kindLabel");
    return info;
}

Value toJson(const SnapshotDiffEntry& entry) {
    Value object = Value::object();
    object["id"] = entry.id.string();
    object["snapshotID"] = entry.snapshotID;
    object["relativePath"] = entry.relativePath;
    object["snapshotFilePath"] = entry.snapshotFilePath;
    object["liveFilePath"] = entry.liveFilePath;
    object["fileSize"] = entry.fileSize;
    if (entry.modifiedAt) object["modifiedAt"] = recordjson::dateValue(*entry.modifiedAt);
    // The names are string views, so they are turned into strings before they go into the object.
    object["status"] = std::string(rawValue(entry.status));
    object["category"] = std::string(rawValue(entry.category));
    return object;
}

// Fills a default-constructed entry field by field, because the id, the dates and the enumerations
// each need their own conversion.
SnapshotDiffEntry snapshotDiffEntryFromJson(const Value& value) {
    json::requireObject(value, "snapshot diff entry");
    SnapshotDiffEntry entry;
    entry.id = recordjson::requireUuid(value, "id");
    entry.snapshotID = json::requireString(value, "snapshotID");
    entry.relativePath = json::requireString(value, "relativePath");
    entry.snapshotFilePath = json::requireString(value, "snapshotFilePath");
    entry.liveFilePath = json::requireString(value, "liveFilePath");
    entry.fileSize = json::requireInt64(value, "fileSize");
    entry.modifiedAt = recordjson::optionalDate(value, "modifiedAt");
    // The parser is passed in, so the accepted strings are exactly those that rawValue writes.
    entry.status = recordjson::requireEnum<SnapshotDiffEntry::DiffStatus>(value, "status", diffStatusFromRawValue);
    entry.category = recordjson::requireEnum<RescueFileCategory>(value, "category", rescueFileCategoryFromRawValue);
    return entry;
}

Value toJson(const MediaRepairReport& report) {
    Value object = Value::object();
    object["id"] = report.id.string();
    object["inputPath"] = report.inputPath;
    object["outputPath"] = report.outputPath;
    object["kind"] = std::string(rawValue(report.kind));
    object["succeeded"] = report.succeeded;
    object["inputBytes"] = report.inputBytes;
    object["outputBytes"] = report.outputBytes;
    if (report.sha256) object["sha256"] = *report.sha256;
    object["summaryEN"] = report.summaryEN;
    object["summaryTR"] = report.summaryTR;
    object["diagnostics"] = report.diagnostics;
    return object;
}

MediaRepairReport mediaRepairReportFromJson(const Value& value) {
    json::requireObject(value, "repair report");
    MediaRepairReport report;
    report.id = recordjson::requireUuid(value, "id");
    report.inputPath = json::requireString(value, "inputPath");
    report.outputPath = json::requireString(value, "outputPath");
    report.kind = recordjson::requireEnum<MediaRepairKind>(value, "kind", mediaRepairKindFromRawValue);
    report.succeeded = json::requireBool(value, "succeeded");
    report.inputBytes = json::requireInt64(value, "inputBytes");
    report.outputBytes = json::requireInt64(value, "outputBytes");
    // The digest may be missing: toJson writes this key only when the report has one.
    report.sha256 = json::optionalString(value, "sha256");
    report.summaryEN = json::requireString(value, "summaryEN");
    report.summaryTR = json::requireString(value, "summaryTR");
    // The key itself is required, but the array may be empty. Each element must be a string, and
    // the label passed along names the array in the error.
    for (const Value& line : recordjson::requireArray(value, "diagnostics"))
        report.diagnostics.push_back(json::asString(line, "'diagnostics' element"));
    return report;
}

}  // namespace lumbra

// Must keep agreeing with operator==: a field may be left out of the hash, but one that equality
// ignores must not be mixed in.
std::size_t std::hash<lumbra::APFSSnapshotInfo>::operator()(const lumbra::APFSSnapshotInfo& info) const noexcept {
    using lumbra::hashCombine;
    std::size_t seed = 0;
    hashCombine(seed, info.id);
    hashCombine(seed, info.volumeMountPoint);
    hashCombine(seed, info.timestampLabel);
    // Mixes in whether a date exists before the date itself, so that no date and a date at the
    // epoch (count 0) feed different input.
    hashCombine(seed, info.createdAt.has_value());
    if (info.createdAt) hashCombine(seed, info.createdAt->time_since_epoch().count());
    hashCombine(seed, info.kindLabel);
    return seed;
}

// Same scheme as the hash above. The order of the calls is part of the result, which matters only
// within one process as long as the hash is not stored.
std::size_t std::hash<lumbra::SnapshotDiffEntry>::operator()(const lumbra::SnapshotDiffEntry& entry) const noexcept {
    using lumbra::hashCombine;
    std::size_t seed = 0;
    hashCombine(seed, entry.id);
    hashCombine(seed, entry.snapshotID);
    hashCombine(seed, entry.relativePath);
    hashCombine(seed, entry.snapshotFilePath);
    hashCombine(seed, entry.liveFilePath);
    hashCombine(seed, entry.fileSize);
    hashCombine(seed, entry.modifiedAt.has_value());
    if (entry.modifiedAt) hashCombine(seed, entry.modifiedAt->time_since_epoch().count());
    hashCombine(seed, entry.status);
    hashCombine(seed, entry.category);
    return seed;
}
