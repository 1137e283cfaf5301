#pragma once
// Finding the volumes on a disk image or device: those its partition table
// names, those only the backup GPT at the end of the disk still names, and
// those found by probing fixed offsets and a grid for a volume header that no
// table names. Never writes to the source and never throws.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Foundation/Json.hpp"
#include "LumbraCore/Models/ForensicRecords.hpp"

namespace lumbra {

enum class VolumeDiscoveryStatus { activePartition, backupGPT, lostDeleted };

inline constexpr std::array<VolumeDiscoveryStatus, 3> allVolumeDiscoveryStatuses = {
    VolumeDiscoveryStatus::activePartition, VolumeDiscoveryStatus::backupGPT, VolumeDiscoveryStatus::lostDeleted};

std::string_view rawValue(VolumeDiscoveryStatus status);  ///< the case name
std::optional<VolumeDiscoveryStatus> volumeDiscoveryStatusFromRawValue(std::string_view text);
std::string_view labelEN(VolumeDiscoveryStatus status);  ///< "Active", "Backup GPT", "Lost / Deleted"
std::string_view labelTR(VolumeDiscoveryStatus status);

struct DiscoveredVolumeCandidate {
    std::string id;          ///< file-system prefix + decimal offset, e.g. "ntfs-1048576"
    std::string fileSystem;  ///< "NTFS", "ExFAT", "FAT32", "APFS", "HFS+", "ext4", "ext2/3" or "GPT"
    std::string label;
    std::uint64_t byteOffset = 0;
    std::uint64_t estimatedBytes = 0;
    VolumeDiscoveryStatus status = VolumeDiscoveryStatus::lostDeleted;
    std::string notes;

    friend bool operator==(const DiscoveredVolumeCandidate&, const DiscoveredVolumeCandidate&) = default;
};

ivra::json::Value toJson(const DiscoveredVolumeCandidate& candidate);
/// Strict: every key required, the status one of its raw values. Throws ivra::json::JsonError.
DiscoveredVolumeCandidate discoveredVolumeCandidateFromJson(const ivra::json::Value& value);

namespace LostPartitionHunter {

using ShouldCancel = std::function<bool()>;

/// The candidates of `sourceFD` (when present and not negative; never closed)
/// or of `sourcePath` opened read-only, sorted by offset. The grid of probes
/// covers at most `maxScanBytes`. `shouldCancel` is asked before every probe;
/// a cancel returns what was found so far.
std::vector<DiscoveredVolumeCandidate> hunt(const std::string& sourcePath, std::optional<int> sourceFD,
                                            std::uint64_t maxScanBytes, const ShouldCancel& shouldCancel = {});

/// The partitions that the backup GPT header in the source's last sector
/// names (tried with 512- and 4096-byte sectors); empty when there is none.
std::vector<DiscoveredPartitionSlice> scanBackupGPT(int fd, std::uint64_t totalSize, int blockSize);

/// Writes an image holding the NTFS demo volume at `lostOffsetBytes` with no
/// partition table naming it, creating missing folders; returns `at`. Throws
/// std::filesystem::filesystem_error (or std::runtime_error) when it cannot.
std::filesystem::path createSyntheticLostNTFSPartitionImage(const std::filesystem::path& at,
                                                            std::uint64_t lostOffsetBytes);

}  // namespace LostPartitionHunter

}  // namespace lumbra
