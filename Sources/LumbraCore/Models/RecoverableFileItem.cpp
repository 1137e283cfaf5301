/*
 * Turns recoverable-file records and their enumerations into JSON and back, and gives both record
 * types a hash that agrees with their equality. Fixed tables in enumerator order hold the
 * persisted texts and serve both writing and reading, so the two directions cannot drift apart. An
 * item is written with its extents nested inside it and read back key by key in the same shape.
 * The constructors clamp negative lengths, whereas the readers fill default-built records field by
 * field.
 */
#include "LumbraCore/Models/RecoverableFileItem.hpp"

#include <algorithm>
#include <utility>

#include "LumbraCore/Models/RecordJsonSupport.hpp"

namespace lumbra {

namespace {

struct CategoryRow {
    RescueFileCategory category;
    std::string_view raw, tr, symbol;
};

// Rows must stay in enumerator order, because rowFor uses the enumerator's value as the index
// without a bounds check: database is 6 and so finds the seventh row. The raw texts are what
// toJson stores, so changing one makes records saved with the old text unreadable.
constexpr CategoryRow categoryRows[] = {
    {RescueFileCategory::photo, "Photos", "Fotoğraflar", "photo.fill"},
    {RescueFileCategory::rawPhoto, "RAW", "RAW Kamera", "camera.aperture"},
    {RescueFileCategory::video, "Videos", "Videolar", "film.fill"},
    {RescueFileCategory::audio, "Audio", "Sesler", "waveform"},
    {RescueFileCategory::document, "Documents", "Belgeler", "doc.text.fill"},
    {RescueFileCategory::archive, "Archives", "Arşivler", "archivebox.fill"},
    {RescueFileCategory::database, "Databases", "Veritabanları", "cylinder.split.1x2.fill"},
    {RescueFileCategory::other, "Other", "Diğer", "doc.fill"},
};

const CategoryRow& rowFor(RescueFileCategory category) { return categoryRows[static_cast<int>(category)]; }

struct IntegrityRow {
    RescueIntegrity integrity;
    std::string_view raw, tr;
};

// Indexed by enumerator value like categoryRows, but without a helper: partial is 2, so labelTR
// gives "Kısmi".
constexpr IntegrityRow integrityRows[] = {
    {RescueIntegrity::excellent, "Excellent", "Mükemmel"},
    {RescueIntegrity::good, "Good", "İyi"},
    {RescueIntegrity::partial, "Partial", "Kısmi"},
};

// Holds only the texts, so in rawValue position alone ties a name to its kind: rawCarve is 1 and
// reads the second entry. Reordering the enumeration without this list would write items with the
// wrong source.
constexpr std::string_view sourceKindNames[] = {"apfsSnapshot", "rawCarve", "trashScavenge", "documentRevisions",
                                                "autoSaveCache"};

}  // namespace

std::string_view rawValue(RescueFileCategory category) { return rowFor(category).raw; }
std::string_view labelTR(RescueFileCategory category) { return rowFor(category).tr; }
std::string_view symbolName(RescueFileCategory category) { return rowFor(category).symbol; }

std::optional<RescueFileCategory> rescueFileCategoryFromRawValue(std::string_view text) {
    return recordjson::caseNamed<RescueFileCategory>(categoryRows, text);
}

std::string_view rawValue(RescueIntegrity integrity) { return integrityRows[static_cast<int>(integrity)].raw; }
std::string_view labelTR(RescueIntegrity integrity) { return integrityRows[static_cast<int>(integrity)].tr; }

std::optional<RescueIntegrity> rescueIntegrityFromRawValue(std::string_view text) {
    return recordjson::caseNamed<RescueIntegrity>(integrityRows, text);
}

std::string_view rawValue(RescueSourceKind kind) { return sourceKindNames[static_cast<int>(kind)]; }

std::optional<RescueSourceKind> rescueSourceKindFromRawValue(std::string_view text) {
    return recordjson::caseNamed<RescueSourceKind>(sourceKindNames, text);
}

// Inside the parentheses length is the parameter, so a length of -5 is stored as 0. The explicit
// template argument is needed because the literal 0 is an int and std::max wants both arguments of
// one type.
FileByteExtent::FileByteExtent(std::uint64_t offset, std::int64_t length, bool isSparse)
    : offset(offset), length(std::max<std::int64_t>(0, length)), isSparse(isSparse) {}

// The strings and extents are taken by value and moved into the members, so code added to the body
// must reach the members through this->; the plain names there mean the moved-from parameters.
// byteLength is not compared with the sum of the extents.
RecoverableFileItem::RecoverableFileItem(Uuid id, std::string displayName, std::string fileExtension,
                                         RescueFileCategory category, RescueSourceKind sourceKind,
                                         std::string sourcePath, std::optional<std::string> relativeOriginalPath,
                                         std::uint64_t byteOffset, std::int64_t byteLength,
                                         std::optional<std::vector<FileByteExtent>> extents,
                                         RescueIntegrity integrity, std::optional<std::string> sha256,
                                         std::optional<Date> modifiedAt, std::string notes)
    : id(id),
      displayName(std::move(displayName)),
      fileExtension(std::move(fileExtension)),
      category(category),
      sourceKind(sourceKind),
      sourcePath(std::move(sourcePath)),
      relativeOriginalPath(std::move(relativeOriginalPath)),
      byteOffset(byteOffset),
      byteLength(std::max<std::int64_t>(0, byteLength)),
      extents(std::move(extents)),
      integrity(integrity),
      sha256(std::move(sha256)),
      modifiedAt(modifiedAt),
      notes(std::move(notes)) {}

using ivra::json::Value;

Value toJson(const FileByteExtent& extent) {
    Value object = Value::object();
    object["offset"] = extent.offset;
    object["length"] = extent.length;
    object["isSparse"] = extent.isSparse;
    return object;
}

// Assigns the members of a default extent instead of calling the three-argument constructor, whose
// clamp would turn a stored -5 into 0.
FileByteExtent fileByteExtentFromJson(const Value& value) {
    ivra::json::requireObject(value, "extent");
    FileByteExtent extent;
    extent.offset = ivra::json::requireUInt64(value, "offset");
    extent.length = ivra::json::requireInt64(value, "length");
    extent.isSparse = ivra::json::requireBool(value, "isSparse");
    return extent;
}

Value toJson(const RecoverableFileItem& item) {
    Value object = Value::object();
    object["id"] = item.id.string();
    object["displayName"] = item.displayName;
    object["fileExtension"] = item.fileExtension;
    object["category"] = std::string(rawValue(item.category));
    object["sourceKind"] = std::string(rawValue(item.sourceKind));
    object["sourcePath"] = item.sourcePath;
    if (item.relativeOriginalPath) object["relativeOriginalPath"] = *item.relativeOriginalPath;
    object["byteOffset"] = item.byteOffset;
    object["byteLength"] = item.byteLength;
    // Presence is tested, not size: an empty list is written as [] and an absent one leaves no
    // key, so the two stay different after reading, as operator== demands.
    if (item.extents) {
        Value runs = Value::array();
        for (const auto& extent : *item.extents) runs.push_back(toJson(extent));
        object["extents"] = std::move(runs);
    }
    object["integrity"] = std::string(rawValue(item.integrity));
    if (item.sha256) object["sha256"] = *item.sha256;
    if (item.modifiedAt) object["modifiedAt"] = recordjson::dateValue(*item.modifiedAt);
    object["notes"] = item.notes;
    return object;
}

// A helper that throws abandons the local item, so a caller gets a full record or none.
RecoverableFileItem recoverableFileItemFromJson(const Value& value) {
    namespace json = ivra::json;
    json::requireObject(value, "item");
    RecoverableFileItem item;
    item.id = recordjson::requireUuid(value, "id");
    item.displayName = json::requireString(value, "displayName");
    item.fileExtension = json::requireString(value, "fileExtension");
    item.category = recordjson::requireEnum<RescueFileCategory>(value, "category", rescueFileCategoryFromRawValue);
    item.sourceKind = recordjson::requireEnum<RescueSourceKind>(value, "sourceKind", rescueSourceKindFromRawValue);
    item.sourcePath = json::requireString(value, "sourcePath");
    item.relativeOriginalPath = json::optionalString(value, "relativeOriginalPath");
    item.byteOffset = json::requireUInt64(value, "byteOffset");
    item.byteLength = json::requireInt64(value, "byteLength");
    // A null pointer leaves extents absent; an array without elements still stores an empty
    // vector. One bad run makes the whole item fail.
    if (const Value* runs = recordjson::optionalArray(value, "extents")) {
        std::vector<FileByteExtent> extents;
        extents.reserve(runs->size());
        for (const Value& run : *runs) extents.push_back(fileByteExtentFromJson(run));
        item.extents = std::move(extents);
    }
    item.integrity = recordjson::requireEnum<RescueIntegrity>(value, "integrity", rescueIntegrityFromRawValue);
    item.sha256 = json::optionalString(value, "sha256");
    item.modifiedAt = recordjson::optionalDate(value, "modifiedAt");
    item.notes = json::requireString(value, "notes");
    return item;
}

}  // namespace lumbra

std::size_t std::hash<lumbra::FileByteExtent>::operator()(const lumbra::FileByteExtent& extent) const noexcept {
    std::size_t seed = 0;
    lumbra::hashCombine(seed, extent.offset);
    lumbra::hashCombine(seed, extent.length);
    lumbra::hashCombine(seed, extent.isSparse);
    return seed;
}

// A field may be left out here at the cost of more collisions, but nothing that operator== ignores
// may be added, or equal items could hash differently.
std::size_t std::hash<lumbra::RecoverableFileItem>::operator()(const lumbra::RecoverableFileItem& item) const noexcept {
    using lumbra::hashCombine;
    std::size_t seed = 0;
    hashCombine(seed, item.id);
    hashCombine(seed, item.displayName);
    hashCombine(seed, item.fileExtension);
    hashCombine(seed, item.category);
    hashCombine(seed, item.sourceKind);
    hashCombine(seed, item.sourcePath);
    hashCombine(seed, item.relativeOriginalPath);
    hashCombine(seed, item.byteOffset);
    hashCombine(seed, item.byteLength);
    // The flag separates an absent list from an empty one, which are unequal yet both add no
    // extents to the seed.
    hashCombine(seed, item.extents.has_value());
    if (item.extents)
        for (const auto& extent : *item.extents) hashCombine(seed, extent);
    hashCombine(seed, item.integrity);
    hashCombine(seed, item.sha256);
    hashCombine(seed, item.modifiedAt.has_value());
    if (item.modifiedAt) hashCombine(seed, item.modifiedAt->time_since_epoch().count());
    hashCombine(seed, item.notes);
    return seed;
}
