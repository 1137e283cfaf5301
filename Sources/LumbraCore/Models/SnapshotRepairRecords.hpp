#pragma once
// What the snapshot engine and the media repair engine hand back: one local
// snapshot of a volume, one file that differs between a snapshot and the live
// folder, and the outcome of one media repair.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Foundation/Uuid.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra {

struct APFSSnapshotInfo {
    std::string id;                ///< the snapshot's name as the lister prints it
    std::string volumeMountPoint;  ///< the volume whose listing produced it
    std::string timestampLabel;    ///< the date token of the name, else the whole name
    std::optional<Date> createdAt;
    std::string kindLabel;
    /// The Btrfs subvolume the snapshot is (0 when the lister gave none): the
    /// snapshot helper names the snapshot's mount folder after it.
    std::uint64_t subvolumeID = 0;

    friend bool operator==(const APFSSnapshotInfo&, const APFSSnapshotInfo&) = default;
};

struct SnapshotDiffEntry {
    /// Why a file is listed: missing from the live folder, or different there.
    enum class DiffStatus { deletedFromLive, modifiedInLive };

    Uuid id;
    std::string snapshotID;
    std::string relativePath;
    std::string snapshotFilePath;
    std::string liveFilePath;
    std::int64_t fileSize = 0;
    std::optional<Date> modifiedAt;
    DiffStatus status = DiffStatus::deletedFromLive;
    RescueFileCategory category = RescueFileCategory::other;

    SnapshotDiffEntry() = default;
    /// Stores max(0, fileSize); everything else unchanged.
    SnapshotDiffEntry(Uuid id, std::string snapshotID, std::string relativePath, std::string snapshotFilePath,
                      std::string liveFilePath, std::int64_t fileSize, std::optional<Date> modifiedAt,
                      DiffStatus status, RescueFileCategory category);

    friend bool operator==(const SnapshotDiffEntry&, const SnapshotDiffEntry&) = default;
};

std::string_view rawValue(SnapshotDiffEntry::DiffStatus status);  ///< the case name
std::optional<SnapshotDiffEntry::DiffStatus> diffStatusFromRawValue(std::string_view text);  ///< exact

/// The seven repair methods; the persisted form is the case name.
enum class MediaRepairKind {
    jpegHeaderHeal,
    pngChunkHeal,
    rawEmbeddedPreviewExtract,
    mp4MoovReconstruct,
    ffmpegRemux,
    pdfStructureHeal,
    zipArchiveReconstruct
};

inline constexpr std::array<MediaRepairKind, 7> allMediaRepairKinds = {
    MediaRepairKind::jpegHeaderHeal,     MediaRepairKind::pngChunkHeal, MediaRepairKind::rawEmbeddedPreviewExtract,
    MediaRepairKind::mp4MoovReconstruct, MediaRepairKind::ffmpegRemux,  MediaRepairKind::pdfStructureHeal,
    MediaRepairKind::zipArchiveReconstruct};

std::string_view rawValue(MediaRepairKind kind);
std::optional<MediaRepairKind> mediaRepairKindFromRawValue(std::string_view text);  ///< exact, case-sensitive

struct MediaRepairReport {
    Uuid id;
    std::string inputPath;
    std::string outputPath;
    MediaRepairKind kind = MediaRepairKind::jpegHeaderHeal;
    bool succeeded = false;
    std::int64_t inputBytes = 0;
    std::int64_t outputBytes = 0;
    std::optional<std::string> sha256;
    std::string summaryEN;
    std::string summaryTR;
    std::vector<std::string> diagnostics;

    friend bool operator==(const MediaRepairReport&, const MediaRepairReport&) = default;
};

// JSON forms, with the rules of the item's form: keys are the field names,
// absent optionals left out (and read as absent when missing or null), every
// other key required, enumerations by their persisted strings, whole-second
// ISO-8601 dates. Readers throw ivra::json::JsonError.
ivra::json::Value toJson(const APFSSnapshotInfo& info);
APFSSnapshotInfo apfsSnapshotInfoFromJson(const ivra::json::Value& value);
ivra::json::Value toJson(const SnapshotDiffEntry& entry);
SnapshotDiffEntry snapshotDiffEntryFromJson(const ivra::json::Value& value);
ivra::json::Value toJson(const MediaRepairReport& report);
MediaRepairReport mediaRepairReportFromJson(const ivra::json::Value& value);

}  // namespace lumbra

template <>
struct std::hash<lumbra::APFSSnapshotInfo> {
    std::size_t operator()(const lumbra::APFSSnapshotInfo& info) const noexcept;
};

template <>
struct std::hash<lumbra::SnapshotDiffEntry> {
    std::size_t operator()(const lumbra::SnapshotDiffEntry& entry) const noexcept;
};
