#include "LumbraCore/Models/RecoverableFileItem.hpp"

#include <algorithm>
#include <utility>

namespace lumbra {

namespace {

struct CategoryRow {
    RescueFileCategory category;
    std::string_view raw, tr, symbol;
};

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

constexpr IntegrityRow integrityRows[] = {
    {RescueIntegrity::excellent, "Excellent", "Mükemmel"},
    {RescueIntegrity::good, "Good", "İyi"},
    {RescueIntegrity::partial, "Partial", "Kısmi"},
};

constexpr std::string_view sourceKindNames[] = {"apfsSnapshot", "rawCarve", "trashScavenge", "documentRevisions",
                                                "autoSaveCache"};

}  // namespace

std::string_view rawValue(RescueFileCategory category) { return rowFor(category).raw; }
std::string_view labelTR(RescueFileCategory category) { return rowFor(category).tr; }
std::string_view symbolName(RescueFileCategory category) { return rowFor(category).symbol; }

std::optional<RescueFileCategory> rescueFileCategoryFromRawValue(std::string_view text) {
    for (const auto& row : categoryRows)
        if (row.raw == text) return row.category;
    return std::nullopt;
}

std::string_view rawValue(RescueIntegrity integrity) { return integrityRows[static_cast<int>(integrity)].raw; }
std::string_view labelTR(RescueIntegrity integrity) { return integrityRows[static_cast<int>(integrity)].tr; }

std::optional<RescueIntegrity> rescueIntegrityFromRawValue(std::string_view text) {
    for (const auto& row : integrityRows)
        if (row.raw == text) return row.integrity;
    return std::nullopt;
}

std::string_view rawValue(RescueSourceKind kind) { return sourceKindNames[static_cast<int>(kind)]; }

std::optional<RescueSourceKind> rescueSourceKindFromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < std::size(sourceKindNames); ++i)
        if (sourceKindNames[i] == text) return static_cast<RescueSourceKind>(i);
    return std::nullopt;
}

FileByteExtent::FileByteExtent(std::uint64_t offset, std::int64_t length, bool isSparse)
    : offset(offset), length(std::max<std::int64_t>(0, length)), isSparse(isSparse) {}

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

}  // namespace lumbra
