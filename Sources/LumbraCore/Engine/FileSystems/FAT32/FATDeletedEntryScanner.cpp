#include "LumbraCore/Engine/FileSystems/FAT32/FATDeletedEntryScanner.hpp"

#include <deque>
#include <unordered_set>

#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::FATDeletedEntryScanner {

namespace {

namespace Frame = DeletedEntryScanFrame;

// A long name has at most 255 units, so 20 fragments of 13; a longer run of
// long-name entries is debris, of which the fragments nearest the short entry
// are kept.
constexpr std::size_t maxLongNameFragments = 20;
// The sequence byte of a run's first entry (the name's last part) has this bit set.
constexpr std::uint8_t lastLongNamePartFlag = 0x40;

struct PendingDirectory {
    std::uint32_t cluster;
    std::string prefixPath;
};

// The stored value of a cluster's FAT entry, from the first FAT copy whose
// entry reads. The copies are kept alike, and the first one, the most
// written region of a card, is the first to wear out: an entry lost to a bad
// sector there is read from the next copy. Absent when no copy's entry reads.
std::optional<std::uint32_t> readFATEntry(int fd, const FAT32BPB& bpb, std::uint32_t cluster,
                                          std::uint64_t partitionOffset, std::uint64_t totalBytes, int blockSize) {
    for (int copy = 0; copy < bpb.numFATs; ++copy) {
        const auto entryOffset = bpb.fatEntryByteOffset(cluster, copy);
        if (!entryOffset) return std::nullopt;
        const auto absolute = Frame::absoluteRange(partitionOffset, *entryOffset, 4, totalBytes);
        if (!absolute) continue;
        // Read around bad blocks: on a device, a bad sector beside the entry
        // does not cost it.
        const Frame::StructureRead read = Frame::readStructure(fd, *absolute, 4, blockSize, totalBytes);
        if (read.bytes.size() == 4 && read.readable(0, 4)) return RawSourceReader::readUInt32LE(read.bytes, 0);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> nextClusterInChain(int fd, const FAT32BPB& bpb, std::uint32_t cluster,
                                                std::uint64_t partitionOffset, std::uint64_t totalBytes,
                                                int blockSize) {
    const auto entry = readFATEntry(fd, bpb, cluster, partitionOffset, totalBytes, blockSize);
    if (!entry) return std::nullopt;
    // Free (0), bad-cluster and end-of-chain marks all end the chain.
    const std::uint32_t next = *entry & 0x0FFFFFFF;
    if (next < 2 || next > 0x0FFFFFF6 || next == cluster) return std::nullopt;
    return next;
}

std::vector<RecoverableFileItem> scanSinglePartition(int fd, const std::string& sourcePath,
                                                     std::uint64_t partitionOffset, int maxClustersToScan,
                                                     const Frame::ShouldCancel& shouldCancel,
                                                     const Frame::OnItemFound& onItemFound) {
    const int blockSize = RawSourceReader::blockSize(fd);
    const std::uint64_t totalBytes = RawSourceReader::measureByteSize(fd);
    const auto bootSector = Frame::readBootSector(fd, partitionOffset, blockSize, totalBytes);
    if (!bootSector) return {};
    const auto bpb = parseBPB(*bootSector);
    if (!bpb) return {};
    const auto clusterBytes = static_cast<std::uint64_t>(bpb->clusterSizeBytes());

    std::vector<RecoverableFileItem> items;
    std::deque<PendingDirectory> queue{{bpb->rootCluster, ""}};
    std::unordered_set<std::uint32_t> visited;
    while (!queue.empty()) {
        if (visited.size() >= static_cast<std::size_t>(std::max(maxClustersToScan, 0)) || shouldCancel()) break;
        const PendingDirectory directory = std::move(queue.front());
        queue.pop_front();
        // A cluster the FAT has no entry for lies outside the volume: its bytes
        // belong to another volume or to none.
        if (directory.cluster >= bpb->clusterLimit()) continue;
        if (!visited.insert(directory.cluster).second) continue;

        const auto relative = bpb->byteOffset(directory.cluster);
        if (!relative) continue;
        const auto absolute = Frame::absoluteRange(partitionOffset, *relative, clusterBytes, totalBytes);
        if (!absolute) continue;
        // The chain is the FAT's, whatever this cluster holds: a cluster that
        // cannot be read, wholly or in part, still leads to the next one.
        if (const auto next = nextClusterInChain(fd, *bpb, directory.cluster, partitionOffset, totalBytes, blockSize);
            next && !visited.contains(*next)) {
            queue.push_back({*next, directory.prefixPath});
        }
        // Read around its bad sectors: the entries of every sector that reads are parsed.
        const Frame::StructureRead cluster = Frame::readStructure(fd, *absolute, clusterBytes, blockSize, totalBytes);

        // Fragments are stored back to front: the last one read begins the name.
        std::deque<std::vector<std::uint16_t>> pendingLongName;
        // After an unreadable sector, until a short entry or the first entry
        // of a new run: long-name entries read then may be the rest of a run
        // that began in the sector, and would give a cut name.
        bool runCut = false;
        for (std::size_t at = 0; at + directoryEntryBytes <= cluster.bytes.size(); at += directoryEntryBytes) {
            if (shouldCancel()) break;
            if (!cluster.readable(at, directoryEntryBytes)) {
                pendingLongName.clear();
                runCut = true;
                continue;
            }
            const std::span<const std::uint8_t> entry(cluster.bytes.data() + at, directoryEntryBytes);
            if (entry[0] == 0x00) break;
            const std::uint8_t attributes = entry[11];
            if (attributes == longNameAttributes) {
                auto fragment = detail::decodeLFNFragment(entry);
                if (runCut) {
                    // A run's first entry is flagged as its last part while it
                    // is live, and holds the name's end (a terminator or
                    // padding, so fewer than 13 units) in most names.
                    const bool startsRun = (entry[0] != deletedEntryMark && (entry[0] & lastLongNamePartFlag) != 0) ||
                                           fragment.size() < detail::unitsPerLongNameEntry;
                    if (!startsRun) continue;
                    runCut = false;
                }
                pendingLongName.push_back(std::move(fragment));
                if (pendingLongName.size() > maxLongNameFragments) pendingLongName.pop_front();
                continue;
            }
            runCut = false;
            if (attributes & volumeLabelAttribute) {
                pendingLongName.clear();
                continue;
            }
            const bool isDeleted = entry[0] == deletedEntryMark;
            const std::uint32_t firstCluster = (static_cast<std::uint32_t>(RawSourceReader::readUInt16LE(entry, 20)) << 16) |
                                               RawSourceReader::readUInt16LE(entry, 26);
            const std::uint32_t size = RawSourceReader::readUInt32LE(entry, 28);
            std::vector<std::uint16_t> longName;
            for (auto fragment = pendingLongName.rbegin(); fragment != pendingLongName.rend(); ++fragment)
                longName.insert(longName.end(), fragment->begin(), fragment->end());
            std::string name = detail::longNameText(longName);
            if (name.empty()) name = detail::decodeShortName(entry, isDeleted);
            pendingLongName.clear();
            if (name == "." || name == "..") continue;

            if (attributes & directoryAttribute) {
                // Deleted folders are walked too: their first cluster may still hold their entries.
                if (firstCluster >= 2) queue.push_back({firstCluster, Frame::joinedPath(directory.prefixPath, name)});
                continue;
            }
            if (!isDeleted || firstCluster < 2 || firstCluster >= bpb->clusterLimit() || size == 0) continue;
            const auto dataRelative = bpb->byteOffset(firstCluster);
            if (!dataRelative) continue;
            const auto dataOffset = Frame::absoluteRange(partitionOffset, *dataRelative, size, totalBytes);
            if (!dataOffset) continue;

            Frame::FoundEntry found;
            found.name = name;
            found.relativePath = Frame::joinedPath(directory.prefixPath, name);
            found.byteOffset = *dataOffset;
            found.byteLength = size;
            found.integrity = RescueIntegrity::excellent;
            found.modifiedAt =
                decodeDOSTimestamp(RawSourceReader::readUInt16LE(entry, 22), RawSourceReader::readUInt16LE(entry, 24));
            found.notes = "FAT32 Deleted Entry (Original Filename \u00B7 Cluster #" + std::to_string(firstCluster) + ")";
            RecoverableFileItem item = Frame::makeItem(found, sourcePath, fd, blockSize);
            onItemFound(item);
            items.push_back(std::move(item));
        }
    }
    return items;
}

}  // namespace

std::vector<RecoverableFileItem> scanDeletedFiles(const std::string& sourcePath, std::optional<int> sourceFD,
                                                  std::optional<std::uint64_t> partitionOffset, int maxClustersToScan,
                                                  const Frame::ShouldCancel& shouldCancel,
                                                  const Frame::OnItemFound& onItemFound) {
    return Frame::scanVolumes(sourcePath, sourceFD, partitionOffset, shouldCancel, onItemFound,
                              [&](int fd, std::uint64_t offset, const Frame::ShouldCancel& cancel,
                                  const Frame::OnItemFound& found) {
                                  return scanSinglePartition(fd, sourcePath, offset, maxClustersToScan, cancel, found);
                              });
}

}  // namespace lumbra::FATDeletedEntryScanner
