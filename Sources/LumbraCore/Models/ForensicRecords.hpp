#pragma once
// The bad-block map of a forensic image, the outcome of a recovery run and a
// partition found in a partition table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/Foundation/Json.hpp"

namespace lumbra {

using ivra::Date;

struct ForensicBadBlockRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    friend bool operator==(const ForensicBadBlockRange&, const ForensicBadBlockRange&) = default;
};

/// Which device or file a clone read, as the descriptor it read through
/// showed it: a resume reads on only from that same one. A device is told by
/// its device number; a file by its inode on its file system, which is known
/// by its device number and, where the file system gives one, by its id
/// (statfs), which stays the same across mounts where the number may not.
struct ForensicSourceIdentity {
    enum class Kind { blockDevice, file };
    Kind kind = Kind::file;
    std::uint64_t deviceNumber = 0;  ///< st_rdev of a block device
    std::uint64_t fileSystem = 0;    ///< st_dev of a file
    std::uint64_t fileSystemId = 0;  ///< f_fsid of a file's file system; 0 when it gives none
    std::uint64_t inode = 0;         ///< st_ino of a file
    friend bool operator==(const ForensicSourceIdentity&, const ForensicSourceIdentity&) = default;
};

struct ForensicImageMap {
    std::string sourcePath;
    std::string outputImagePath;
    std::uint64_t totalBytes = 0;
    std::uint64_t rescuedBytes = 0;
    std::uint64_t badBytes = 0;
    std::vector<ForensicBadBlockRange> badRanges;
    std::optional<std::string> sha256;
    Date startedAt{};
    Date updatedAt{};
    /// What a stopped clone or resume had not read yet: never rescued, never
    /// bad; empty once a run has finished.
    std::vector<ForensicBadBlockRange> pendingRanges{};
    /// The source the clone read; absent in maps of earlier versions.
    std::optional<ForensicSourceIdentity> sourceIdentity{};
    /// A run stopped in its retry pass (or while it hashed the image) had
    /// retried the bad ranges before this offset: a resume goes on from here.
    /// Absent when the bad ranges are to be retried from the start.
    std::optional<std::uint64_t> retriedBefore{};
    /// With `retriedBefore`: the end of the retry block whose whole read had
    /// failed when the run stopped among its sector reads; a resume reads the
    /// rest of that block sector by sector.
    std::optional<std::uint64_t> sectorRetriesBefore{};

    /// 100 when totalBytes is 0, else rescued / total * 100 clamped to 0...100.
    double rescuePercentage() const;

    friend bool operator==(const ForensicImageMap&, const ForensicImageMap&) = default;
};

/// The account of one recovery run. Every item lands in exactly one of the
/// four counts: recovered (copied whole), partial (copied with bytes missing,
/// listed "Partial"), skipped (a file-based item whose file is gone) or failed
/// (nothing usable written; no file of it is left under its own name).
struct RecoveryBatchResult {
    std::string destinationDirectory;
    std::int64_t recoveredCount = 0;
    std::int64_t skippedCount = 0;
    std::int64_t failedCount = 0;
    std::int64_t totalRecoveredBytes = 0;  ///< bytes written for recovered and partial items
    /// The manifest this run wrote to (made, or added its rows to); absent when
    /// it wrote nothing there (an earlier run's manifest with nothing to add,
    /// or one that could not be written: see unwrittenManifest).
    std::optional<std::string> manifestPath;
    /// The report this run wrote its section to; absent when it could not be written.
    std::optional<std::string> htmlReportPath;
    /// One text per failed or partial item, in item order: the display name, ": " and what went wrong.
    std::vector<std::string> errors;
    std::int64_t partialCount = 0;
    /// The display names of the partial and of the failed items, in item order.
    std::vector<std::string> partialNames;
    std::vector<std::string> failedNames;
    /// What the run has to say about its records: a manifest or report written
    /// under another name beside an unreadable one, or one that could not be
    /// written; and about the destination's folders: one that another file
    /// system is mounted on, or one that did not answer.
    std::vector<std::string> recordNotices;
    /// The manifest's text when it could not be written anywhere, so the
    /// caller can still show which files were written.
    std::optional<std::string> unwrittenManifest;
    /// Items left uncopied because the run was stopped before them.
    std::int64_t uncopiedCount = 0;

    bool isComplete() const { return failedCount == 0 && partialCount == 0 && uncopiedCount == 0; }
    friend bool operator==(const RecoveryBatchResult&, const RecoveryBatchResult&) = default;
};

struct DiscoveredPartitionSlice {
    std::string id;
    std::string scheme;
    std::string name;
    std::uint64_t byteOffset = 0;
    std::uint64_t byteLength = 0;
    friend bool operator==(const DiscoveredPartitionSlice&, const DiscoveredPartitionSlice&) = default;
};

// JSON forms; keys are the field names. The map leaves `sha256` out when it is
// absent, `pendingRanges` when it is empty and `sourceIdentity` when it is
// absent (an object: "kind" "blockDevice" with "deviceNumber", or "file" with
// "fileSystem", "fileSystemId" and "inode"); every other key is required,
// counters are unsigned integers and dates whole-second ISO-8601. Readers
// throw ivra::json::JsonError.
ivra::json::Value toJson(const ForensicBadBlockRange& range);
ForensicBadBlockRange forensicBadBlockRangeFromJson(const ivra::json::Value& value);
ivra::json::Value toJson(const ForensicImageMap& map);
ForensicImageMap forensicImageMapFromJson(const ivra::json::Value& value);
ivra::json::Value toJson(const DiscoveredPartitionSlice& slice);
DiscoveredPartitionSlice discoveredPartitionSliceFromJson(const ivra::json::Value& value);

}  // namespace lumbra

template <>
struct std::hash<lumbra::ForensicBadBlockRange> {
    std::size_t operator()(const lumbra::ForensicBadBlockRange& range) const noexcept {
        return std::hash<std::uint64_t>{}(range.offset) * 31 + std::hash<std::uint64_t>{}(range.length);
    }
};
