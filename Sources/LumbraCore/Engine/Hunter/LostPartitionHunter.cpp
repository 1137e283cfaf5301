/*
 * Builds a table of volumes keyed by byte offset in three passes, where an entry from an earlier
 * pass is kept over a later one. The partition table's slices come first, then those scanBackupGPT
 * reads, then fixed offsets and a grid. Each offset goes through probeVolumeHeader, where the
 * first recogniser that answers names the file system. The passes share one open descriptor and
 * its measured size. The other functions turn statuses and candidates into text or JSON and back.
 */
#include "LumbraCore/Engine/Hunter/LostPartitionHunter.hpp"

#include "LumbraCore/Engine/Source/SourceDescriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "IvraKit/Foundation/NumberFormat.hpp"
#include "LumbraCore/Engine/FileSystems/Ext4/Ext4Superblock.hpp"
#include "LumbraCore/Engine/FileSystems/ExFAT/ExFATBootSector.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSBootSector.hpp"
#include "LumbraCore/Engine/Hunter/VolumeHeaders.hpp"
#include "LumbraCore/Engine/Partitions/PartitionTableScanner.hpp"
#include "LumbraCore/Engine/Source/CheckedArithmetic.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra {

namespace {

struct StatusRow {
    std::string_view raw, en, tr;
};
// Indexed by the numeric value of VolumeDiscoveryStatus, so the rows must stay in the enum's
// order. The raw column is also what JSON stores, so changing it makes records already written
// unreadable.
constexpr StatusRow statusRows[] = {
    {"activePartition", "Active", "Aktif"},
    {"backupGPT", "Backup GPT", "Yedek GPT"},
    {"lostDeleted", "Lost / Deleted", "Kayıp / Silinmiş"},
};

// Enough for every recogniser: boot sectors use the first 512 bytes, the HFS+ header starts at
// 1024 and the ext superblock fills bytes 1024 to 2047.
constexpr std::size_t probeBytes = 2048;
constexpr std::uint64_t probeFootprint = 4096;
constexpr std::uint64_t minimumSourceBytes = 4096;
constexpr std::uint64_t gridStart = 0x100000;
// Tried even beyond `maxScanBytes`, as long as the source reaches that far. 0x7E00, 0x5000 and
// 0xC805000 are not multiples of 1 MiB, so the grid would step over them; 0x100000 is also the
// grid's first step and is probed once.
constexpr std::uint64_t fixedOffsets[] = {0, 0x7E00, 0x100000, 0x5000, 0xC805000};

using ivra::numberformat::upperHex;

struct Probe {
    int fd;
    std::uint64_t totalSize;
    int blockSize;
};

// Returns nothing when the read fails or no recogniser answers. The fallback name and length come
// from the table or pass that proposed the offset, and stand where the branch taken here sets no
// label or no usable size.
std::optional<DiscoveredVolumeCandidate> probeVolumeHeader(const Probe& source, std::uint64_t offset,
                                                           VolumeDiscoveryStatus status, const std::string& fallbackName,
                                                           std::uint64_t fallbackLength) {
    // Comparing the offset first keeps the unsigned subtraction from wrapping; an offset past the
    // end would otherwise seem to have a huge remainder.
    if (offset > source.totalSize || source.totalSize - offset < probeBytes) return std::nullopt;
    const auto bytes = RawSourceReader::readBytes(source.fd, offset, probeBytes, true, source.blockSize);
    if (!bytes) return std::nullopt;
    const std::span<const std::uint8_t> all(*bytes);
    const auto boot = all.first(512);

    DiscoveredVolumeCandidate candidate;
    candidate.byteOffset = offset;
    candidate.status = status;
    candidate.label = fallbackName;
    std::optional<std::uint64_t> statedSize;
    std::string prefix;
    if (const auto ntfs = NTFSDeletedEntryScanner::parseVBR(boot)) {
        prefix = "ntfs-";
        candidate.fileSystem = "NTFS";
        // Sector count times sector size: 2048 sectors of 512 bytes state 1048576 bytes.
        statedSize =
            checkedProduct(RawSourceReader::readUInt64LE(boot, 40), static_cast<std::uint64_t>(ntfs->bytesPerSector));
        candidate.notes = "NTFS VBR (Cluster " + std::to_string(ntfs->clusterSizeBytes()) + " B \u00B7 $MFT @ cluster " +
                          std::to_string(ntfs->mftStartCluster) + ")";
    } else if (const auto exfat = ExFATDeletedEntryScanner::parseVBR(boot)) {
        prefix = "exfat-";
        candidate.fileSystem = "ExFAT";
        statedSize =
            checkedProduct(RawSourceReader::readUInt64LE(boot, 72), static_cast<std::uint64_t>(exfat->bytesPerSector));
        candidate.notes = "ExFAT VBR (Cluster " + std::to_string(exfat->clusterSizeBytes()) + " B \u00B7 " +
                          std::to_string(exfat->clusterCount) + " clusters)";
    } else if (const auto fat = VolumeHeaders::parseFAT32Boot(boot)) {
        prefix = "fat32-";
        candidate.fileSystem = "FAT32";
        statedSize = checkedProduct(fat->totalSectors, static_cast<std::uint64_t>(fat->bytesPerSector));
        if (!fat->label.empty() && fat->label != "NO NAME") candidate.label = fat->label;
        candidate.notes = "FAT32 BPB (Cluster " + std::to_string(fat->sectorsPerCluster * fat->bytesPerSector) + " B)";
    } else if (const auto apfs = VolumeHeaders::parseAPFSContainer(boot)) {
        prefix = "apfs-";
        candidate.fileSystem = "APFS";
        statedSize = checkedProduct(apfs->blockCount, apfs->blockSize);
        candidate.notes = "APFS Container Superblock (NXSB \u00B7 " + std::to_string(apfs->blockSize) + " B blocks)";
    } else if (const auto hfs = VolumeHeaders::parseHFSPlusVolume(all)) {
        prefix = "hfs-";
        candidate.fileSystem = "HFS+";
        statedSize = checkedProduct(hfs->totalBlocks, hfs->blockSize);
        candidate.notes = "Mac OS Extended (HFS+ v" + std::to_string(hfs->version) + ")";
    } else if (const auto ext = Ext4DeletedEntryScanner::parseSuperblock(all.subspan(1024, 1024));
               ext && ext->blockGroupNumber == 0) {
        // Copies in later block groups lie on the probe grid of 1 KiB-block
        // volumes; they are the volume's backups, not volume starts.
        prefix = "ext4-";
        candidate.fileSystem = ext->usesExtents ? "ext4" : "ext2/3";
        statedSize = checkedProduct(ext->totalBlocks, ext->blockSize);
        if (!ext->volumeName.empty()) candidate.label = ext->volumeName;
        candidate.notes = "Linux " + candidate.fileSystem + " Superblock (Block " + std::to_string(ext->blockSize) +
                          " B \u00B7 " + std::to_string(ext->totalInodes) + " inodes)";
    } else {
        return std::nullopt;
    }
    candidate.id = prefix + std::to_string(offset);
    // The stated size is cut to what the source still holds: a header stating 1048576 bytes with
    // 524288 left gives 524288. A missing or zero size gives the fallback length, which is used as
    // it came.
    candidate.estimatedBytes =
        statedSize && *statedSize > 0 ? std::min(*statedSize, source.totalSize - offset) : fallbackLength;
    return candidate;
}

}  // namespace

std::string_view rawValue(VolumeDiscoveryStatus status) { return statusRows[static_cast<int>(status)].raw; }

// Matches the raw name exactly: "activePartition" is found, the label "Active" is not.
std::optional<VolumeDiscoveryStatus> volumeDiscoveryStatusFromRawValue(std::string_view text) {
    for (VolumeDiscoveryStatus status : allVolumeDiscoveryStatuses)
        if (rawValue(status) == text) return status;
    return std::nullopt;
}

std::string_view labelEN(VolumeDiscoveryStatus status) { return statusRows[static_cast<int>(status)].en; }
std::string_view labelTR(VolumeDiscoveryStatus status) { return statusRows[static_cast<int>(status)].tr; }

// Writes the keys that discoveredVolumeCandidateFromJson requires, so a key renamed here must
// change there too. The status goes out as its raw name, which does not depend on the enum's
// numbering or the display language.
ivra::json::Value toJson(const DiscoveredVolumeCandidate& candidate) {
    ivra::json::Value value = ivra::json::Value::object();
    value["id"] = candidate.id;
    value["fileSystem"] = candidate.fileSystem;
    value["label"] = candidate.label;
    value["byteOffset"] = candidate.byteOffset;
    value["estimatedBytes"] = candidate.estimatedBytes;
    value["status"] = std::string(rawValue(candidate.status));
    value["notes"] = candidate.notes;
    return value;
}

DiscoveredVolumeCandidate discoveredVolumeCandidateFromJson(const ivra::json::Value& value) {
    namespace json = ivra::json;
    const json::Value& object = json::requireObject(value, "volume candidate");
    DiscoveredVolumeCandidate candidate;
    candidate.id = json::requireString(object, "id");
    candidate.fileSystem = json::requireString(object, "fileSystem");
    candidate.label = json::requireString(object, "label");
    candidate.byteOffset = json::requireUInt64(object, "byteOffset");
    candidate.estimatedBytes = json::requireUInt64(object, "estimatedBytes");
    const std::string status = json::requireString(object, "status");
    // An unknown status is refused, because keeping the struct's default would turn it into a lost
    // volume.
    const auto parsed = volumeDiscoveryStatusFromRawValue(status);
    if (!parsed) throw json::JsonError("volume candidate: unknown \"status\" " + status);
    candidate.status = *parsed;
    candidate.notes = json::requireString(object, "notes");
    return candidate;
}

namespace LostPartitionHunter {

std::vector<DiscoveredPartitionSlice> scanBackupGPT(int fd, std::uint64_t totalSize, int blockSize) {
    // The sector size decides where the last sector starts: in 1048576 bytes it is at 1048064 for
    // 512 and at 1044480 for 4096. The size matching the block size is tried first; the other
    // covers an image whose sectors differ from those of the device it lies on.
    const std::uint64_t sectorSizes[2] = {blockSize == 4096 ? 4096u : 512u, blockSize == 4096 ? 512u : 4096u};
    for (const std::uint64_t sector : sectorSizes) {
        // The backup header is the source's last sector (a wrapped offset is
        // refused with the too-short source).
        const auto entries =
            PartitionTableScanner::readGptEntries(fd, totalSize, blockSize, sector, totalSize - sector);
        // The first size that yields entries wins; the results of both are never mixed.
        if (!entries || entries->empty()) continue;
        std::vector<DiscoveredPartitionSlice> slices;
        for (const PartitionTableScanner::GptEntry& entry : *entries) {
            // Names count from 1 and ids from 0: an unnamed entry 0 becomes "Backup GPT Partition
            // 1" with the id "backup-gpt-0".
            std::string name =
                entry.name.empty() ? "Backup GPT Partition " + std::to_string(entry.index + 1) : entry.name;
            slices.push_back({"backup-gpt-" + std::to_string(entry.index), "Backup GPT", std::move(name),
                              entry.byteOffset, entry.byteLength.value_or(totalSize - entry.byteOffset)});
        }
        return slices;
    }
    return {};
}

std::vector<DiscoveredVolumeCandidate> hunt(const std::string& sourcePath, std::optional<int> sourceFD,
                                            std::uint64_t maxScanBytes, const ShouldCancel& shouldCancel) {
    const SourceDescriptor descriptor(sourcePath, sourceFD);
    if (!descriptor.isOpen()) return {};
    const Probe source{descriptor.get(), RawSourceReader::measureByteSize(descriptor.get()),
                       RawSourceReader::blockSize(descriptor.get())};
    // Also keeps `totalSize - sector` in scanBackupGPT from wrapping, as the largest sector tried
    // is 4096 bytes.
    if (source.totalSize < minimumSourceBytes) return {};
    auto cancelled = [&] { return shouldCancel && shouldCancel(); };

    std::map<std::uint64_t, DiscoveredVolumeCandidate> table;
    for (const DiscoveredPartitionSlice& slice : PartitionTableScanner::discoverPartitionOffsets(source.fd)) {
        if (cancelled()) break;
        if (auto candidate = probeVolumeHeader(source, slice.byteOffset, VolumeDiscoveryStatus::activePartition,
                                               slice.name, slice.byteLength))
            table[slice.byteOffset] = std::move(*candidate);
    }

    for (const DiscoveredPartitionSlice& slice : scanBackupGPT(source.fd, source.totalSize, source.blockSize)) {
        if (cancelled()) break;
        // The first pass stored only slices whose header was recognised, so one that failed there
        // can still be added here from the backup.
        if (table.count(slice.byteOffset)) continue;
        if (auto candidate = probeVolumeHeader(source, slice.byteOffset, VolumeDiscoveryStatus::backupGPT, slice.name,
                                               slice.byteLength)) {
            table[slice.byteOffset] = std::move(*candidate);
        } else {
            // Unlike the other passes, this one keeps an entry whose header is not recognised: the
            // backup table still gives the partition's name, place and length.
            table[slice.byteOffset] = {"bgpt-" + std::to_string(slice.byteOffset),
                                       "GPT",
                                       slice.name,
                                       slice.byteOffset,
                                       slice.byteLength,
                                       VolumeDiscoveryStatus::backupGPT,
                                       "Recovered from Backup GPT at end of disk"};
        }
    }

    const std::uint64_t limit = std::min(maxScanBytes, source.totalSize);
    std::vector<std::uint64_t> offsets(std::begin(fixedOffsets), std::end(fixedOffsets));
    // With a smaller limit the grid has no room for a single probe, and the subtraction in the
    // loop condition could wrap.
    if (limit >= gridStart + probeFootprint) {
        // Wider steps keep the number of probes down on larger scans: 1 MiB up to 512 MiB, 4 MiB
        // up to 4 GiB, 16 MiB beyond. A limit of 512 MiB gives 511 grid probes, one of 4 GiB gives
        // 1024.
        const std::uint64_t stride = limit <= 0x20000000ULL ? 0x100000 : limit <= 0x100000000ULL ? 0x400000 : 0x1000000;
        for (std::uint64_t offset = gridStart; offset <= limit - probeFootprint; offset += stride)
            offsets.push_back(offset);
    }
    std::set<std::uint64_t> probed;
    for (const std::uint64_t offset : offsets) {
        if (cancelled()) break;
        if (offset > source.totalSize || source.totalSize - offset < probeFootprint) continue;
        // Offsets the tables already gave are not probed again, which keeps their status from
        // turning into lostDeleted.
        if (!probed.insert(offset).second || table.count(offset)) continue;
        if (auto candidate = probeVolumeHeader(source, offset, VolumeDiscoveryStatus::lostDeleted,
                                               "Lost Volume @ 0x" + upperHex(offset), source.totalSize - offset))
            table[offset] = std::move(*candidate);
    }

    std::vector<DiscoveredVolumeCandidate> candidates;
    candidates.reserve(table.size());
    for (auto& [offset, candidate] : table) candidates.push_back(std::move(candidate));
    return candidates;
}

}  // namespace LostPartitionHunter

}  // namespace lumbra
