#pragma once
// The record every finder of the system produces for a file it can give back,
// and the small vocabulary it is built from.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/Foundation/HashCombine.hpp"
#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Foundation/Uuid.hpp"

namespace lumbra {

using ivra::Date;
using ivra::Uuid;

/// The eight file categories; the raw value is also the English label and the
/// name of the recovery sub-folder.
enum class RescueFileCategory { photo, rawPhoto, video, audio, document, archive, database, other };

inline constexpr std::array<RescueFileCategory, 8> allRescueFileCategories = {
    RescueFileCategory::photo,    RescueFileCategory::rawPhoto, RescueFileCategory::video,
    RescueFileCategory::audio,    RescueFileCategory::document, RescueFileCategory::archive,
    RescueFileCategory::database, RescueFileCategory::other};

std::string_view rawValue(RescueFileCategory category);  ///< "Photos", "RAW", ...
std::optional<RescueFileCategory> rescueFileCategoryFromRawValue(std::string_view text);  ///< exact, case-sensitive
std::string_view labelTR(RescueFileCategory category);
std::string_view symbolName(RescueFileCategory category);

/// Quality grade of a found file.
enum class RescueIntegrity { excellent, good, partial };

inline constexpr std::array<RescueIntegrity, 3> allRescueIntegrities = {
    RescueIntegrity::excellent, RescueIntegrity::good, RescueIntegrity::partial};

std::string_view rawValue(RescueIntegrity integrity);  ///< "Excellent", "Good", "Partial"
std::optional<RescueIntegrity> rescueIntegrityFromRawValue(std::string_view text);
std::string_view labelTR(RescueIntegrity integrity);

/// Where an item came from. Only `rawCarve` is a byte range of a raw source;
/// every other kind is an existing file at `sourcePath`.
enum class RescueSourceKind { apfsSnapshot, rawCarve, trashScavenge, documentRevisions, autoSaveCache };

std::string_view rawValue(RescueSourceKind kind);  ///< the case name itself
std::optional<RescueSourceKind> rescueSourceKindFromRawValue(std::string_view text);

/// One byte run of a fragmented file. A sparse run has no stored bytes and reads as zeros.
struct FileByteExtent {
    std::uint64_t offset = 0;  ///< absolute position in the raw source (partition offset included)
    std::int64_t length = 0;   ///< bytes in the run
    bool isSparse = false;

    FileByteExtent() = default;
    /// Stores max(0, length).
    FileByteExtent(std::uint64_t offset, std::int64_t length, bool isSparse);

    friend bool operator==(const FileByteExtent&, const FileByteExtent&) = default;
};

/// One recoverable file.
struct RecoverableFileItem {
    Uuid id;
    std::string displayName;
    std::string fileExtension;
    RescueFileCategory category = RescueFileCategory::other;
    RescueSourceKind sourceKind = RescueSourceKind::rawCarve;
    std::string sourcePath;
    std::optional<std::string> relativeOriginalPath;
    std::uint64_t byteOffset = 0;
    std::int64_t byteLength = 0;
    std::optional<std::vector<FileByteExtent>> extents;
    RescueIntegrity integrity = RescueIntegrity::excellent;
    std::optional<std::string> sha256;
    std::optional<Date> modifiedAt;
    std::string notes;

    RecoverableFileItem() = default;
    /// Every field in declaration order; stores max(0, byteLength).
    RecoverableFileItem(Uuid id, std::string displayName, std::string fileExtension, RescueFileCategory category,
                        RescueSourceKind sourceKind, std::string sourcePath,
                        std::optional<std::string> relativeOriginalPath, std::uint64_t byteOffset,
                        std::int64_t byteLength, std::optional<std::vector<FileByteExtent>> extents,
                        RescueIntegrity integrity, std::optional<std::string> sha256, std::optional<Date> modifiedAt,
                        std::string notes);

    friend bool operator==(const RecoverableFileItem&, const RecoverableFileItem&) = default;
};

// JSON forms. Keys are the field names; absent optionals are left out and read
// as absent when missing or null; every other key is required. Enumerations are
// their persisted strings, matched exactly; `id` is upper-case UUID text; dates
// are ISO-8601 in UTC with whole seconds (a fraction fails reading). Reading
// stores values as written: a negative length stays negative. Readers throw
// ivra::json::JsonError.
ivra::json::Value toJson(const FileByteExtent& extent);
FileByteExtent fileByteExtentFromJson(const ivra::json::Value& value);
ivra::json::Value toJson(const RecoverableFileItem& item);
RecoverableFileItem recoverableFileItemFromJson(const ivra::json::Value& value);

using ivra::hashCombine;

}  // namespace lumbra

template <>
struct std::hash<lumbra::FileByteExtent> {
    std::size_t operator()(const lumbra::FileByteExtent& extent) const noexcept;
};

template <>
struct std::hash<lumbra::RecoverableFileItem> {
    std::size_t operator()(const lumbra::RecoverableFileItem& item) const noexcept;
};
