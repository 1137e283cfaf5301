#include "LumbraCore/Engine/FileSystems/ExFAT/ExFATDeletedEntryScanner.hpp"

#include <deque>
#include <unordered_set>

#include "LumbraCore/Engine/FileSystems/ExFAT/ExFATDirectoryEntries.hpp"
#include "LumbraCore/Engine/FileSystems/FAT32/FATDirectoryEntries.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::ExFATDeletedEntryScanner {

namespace {

namespace Frame = DeletedEntryScanFrame;

// A contiguous folder queues at most this many of its clusters.
constexpr std::uint64_t maxContiguousFolderClusters = 32;

struct PendingDirectory {
    std::uint32_t cluster;
    std::string prefix;
    bool followFATChain;
};

// FAT entries read a block at a time: a chain of a large file visits
// thousands of neighbouring entries.
class FATReader {
public:
    FATReader(int fd, const ExFATVBR& vbr, std::uint64_t partitionOffset, std::uint64_t totalBytes, int blockSize)
        : fd_(fd), vbr_(vbr), partitionOffset_(partitionOffset), totalBytes_(totalBytes), blockSize_(blockSize) {}

    /// The next cluster of a chain; absent at its end or on an entry outside the heap.
    std::optional<std::uint32_t> next(std::uint32_t cluster) {
        const auto value = entry(cluster);
        if (!value || *value < 2 || *value > 0xFFFFFFF6 || *value >= vbr_.clusterLimit() || *value == cluster)
            return std::nullopt;
        return value;
    }

    /// The FAT entry of a heap cluster as stored (0 for a free cluster);
    /// absent without a FAT or when the entry cannot be read.
    std::optional<std::uint32_t> entry(std::uint32_t cluster) {
        const auto entryOffset = vbr_.fatEntryByteOffset(cluster);
        if (!entryOffset) return std::nullopt;
        const auto absolute = Frame::absoluteRange(partitionOffset_, *entryOffset, 4, totalBytes_);
        if (!absolute) return std::nullopt;
        if (!block_ || *absolute < blockStart_ || *absolute + 4 > blockStart_ + block_->bytes.size()) {
            blockStart_ = *absolute - *absolute % blockBytes;
            // Read around bad sectors: one costs the entries it holds, not the block's.
            block_ = Frame::readStructure(fd_, blockStart_, std::min(blockBytes, totalBytes_ - blockStart_), blockSize_,
                                          totalBytes_);
            if (*absolute + 4 > blockStart_ + block_->bytes.size()) {
                block_.reset();
                return std::nullopt;
            }
        }
        if (!block_->readable(static_cast<std::size_t>(*absolute - blockStart_), 4)) return std::nullopt;
        return RawSourceReader::readUInt32LE(block_->bytes, static_cast<std::size_t>(*absolute - blockStart_));
    }

private:
    static constexpr std::uint64_t blockBytes = 64 * 1024;
    int fd_;
    const ExFATVBR& vbr_;
    std::uint64_t partitionOffset_;
    std::uint64_t totalBytes_;
    int blockSize_;
    std::uint64_t blockStart_ = 0;
    std::optional<Frame::StructureRead> block_;
};

// Adds the first `take` bytes of `cluster` to `runs`, merged into the last run
// when they follow it on disk. False when the cluster lies outside the heap or
// the range leaves the source.
bool appendClusterRun(std::vector<FileByteExtent>& runs, const ExFATVBR& vbr, std::uint64_t partitionOffset,
                      std::uint64_t totalBytes, std::uint32_t cluster, std::uint64_t take) {
    const auto relative = vbr.byteOffset(cluster);
    const auto absolute = relative ? Frame::absoluteRange(partitionOffset, *relative, take, totalBytes) : std::nullopt;
    if (!absolute) return false;
    if (!runs.empty() && runs.back().offset + static_cast<std::uint64_t>(runs.back().length) == *absolute)
        runs.back().length += static_cast<std::int64_t>(take);
    else
        runs.emplace_back(*absolute, static_cast<std::int64_t>(take), false);
    return true;
}

// The byte runs of a file stored through the allocation table: its chain from
// `firstCluster`, neighbouring clusters merged, cut to `dataLength`. Absent
// when the chain ends, loops or leaves the heap before covering the length.
std::optional<std::vector<FileByteExtent>> chainRuns(FATReader& fat, const ExFATVBR& vbr,
                                                     std::uint64_t partitionOffset, std::uint64_t totalBytes,
                                                     std::uint32_t firstCluster, std::uint64_t dataLength) {
    const auto clusterBytes = static_cast<std::uint64_t>(vbr.clusterSizeBytes());
    const std::uint64_t needed = dataLength / clusterBytes + (dataLength % clusterBytes != 0 ? 1 : 0);
    if (needed > vbr.clusterCount) return std::nullopt;
    std::vector<FileByteExtent> runs;
    std::uint64_t remaining = dataLength;
    std::uint32_t cluster = firstCluster;
    std::unordered_set<std::uint32_t> seen;
    for (std::uint64_t k = 0; k < needed; ++k) {
        if (k > 0) {
            const auto next = fat.next(cluster);
            if (!next) return std::nullopt;
            cluster = *next;
        }
        if (!seen.insert(cluster).second) return std::nullopt;
        const std::uint64_t take = std::min(remaining, clusterBytes);
        if (!appendClusterRun(runs, vbr, partitionOffset, totalBytes, cluster, take)) return std::nullopt;
        remaining -= take;
    }
    return runs;
}

// Where the allocation bitmap lies: the root directory's bitmap entry.
struct BitmapEntry {
    std::uint32_t firstCluster = 0;
    std::uint64_t dataLength = 0;
};

constexpr std::uint8_t allocationBitmapEntry = 0x81;
// The root directory clusters searched for the bitmap entry; formatters put
// it among the first entries of the first cluster.
constexpr int maxRootClustersForBitmap = 16;

// The allocation bitmap: bit c - 2 is set while heap cluster c belongs to a
// file or folder. Read 64 KiB at a time, as the lookups ask for it.
class AllocationBitmap {
public:
    AllocationBitmap(int fd, std::vector<FileByteExtent> runs, std::uint64_t byteLength, int blockSize)
        : fd_(fd), runs_(std::move(runs)), byteLength_(byteLength), blockSize_(blockSize) {}

    /// The first cluster from `cluster` on (below `limit`) that the bitmap
    /// marks free; absent when none is, or the bitmap does not cover or
    /// cannot read the clusters in between.
    std::optional<std::uint32_t> firstFreeFrom(std::uint64_t cluster, std::uint64_t limit) {
        for (; cluster < limit; ++cluster) {
            if (cluster < 2 || cluster > UINT32_MAX) return std::nullopt;
            const std::uint64_t bit = cluster - 2;
            const auto byte = byteAt(bit / 8);
            if (!byte) return std::nullopt;
            if (*byte == 0xFF && bit % 8 == 0) {
                cluster += 7;  // a whole byte of clusters in use
                continue;
            }
            if ((*byte & (1u << (bit % 8))) == 0) return static_cast<std::uint32_t>(cluster);
        }
        return std::nullopt;
    }

private:
    static constexpr std::uint64_t blockBytes = 64 * 1024;

    std::optional<std::uint8_t> byteAt(std::uint64_t index) {
        if (index >= byteLength_) return std::nullopt;
        if (!block_ || index < blockStart_ || index >= blockStart_ + block_->size()) {
            block_.reset();
            blockStart_ = index - index % blockBytes;
            const std::uint64_t count = std::min(blockBytes, byteLength_ - blockStart_);
            std::vector<std::uint8_t> bytes;
            bytes.reserve(static_cast<std::size_t>(count));
            // The block may span several of the bitmap's runs.
            std::uint64_t runStart = 0;
            for (const FileByteExtent& run : runs_) {
                const auto runLength = static_cast<std::uint64_t>(run.length);
                const std::uint64_t wanted = blockStart_ + bytes.size();
                if (bytes.size() < count && wanted >= runStart && wanted < runStart + runLength) {
                    const std::uint64_t take = std::min(count - bytes.size(), runStart + runLength - wanted);
                    const auto piece = RawSourceReader::readBytes(fd_, run.offset + (wanted - runStart),
                                                                  static_cast<std::int64_t>(take), true, blockSize_);
                    if (!piece) return std::nullopt;
                    bytes.insert(bytes.end(), piece->begin(), piece->end());
                }
                runStart += runLength;
            }
            if (bytes.size() != count) return std::nullopt;
            block_ = std::move(bytes);
        }
        return (*block_)[static_cast<std::size_t>(index - blockStart_)];
    }

    int fd_;
    std::vector<FileByteExtent> runs_;  // absolute, in bitmap order
    std::uint64_t byteLength_;
    int blockSize_;
    std::uint64_t blockStart_ = 0;
    std::optional<std::vector<std::uint8_t>> block_;
};

// The deleted file's clusters as a driver that cleared its chain left them:
// from the first cluster on, every cluster the bitmap marks free, skipping
// those still in use by live files, until `dataLength` is covered. Absent
// when the bitmap cannot decide: the first cluster is in use again (the data
// was overwritten), or the free clusters run out or leave what the bitmap
// covers before the length is reached.
std::optional<std::vector<FileByteExtent>> freeClusterRuns(AllocationBitmap& bitmap, const ExFATVBR& vbr,
                                                           std::uint64_t partitionOffset, std::uint64_t totalBytes,
                                                           std::uint32_t firstCluster, std::uint64_t dataLength) {
    const auto clusterBytes = static_cast<std::uint64_t>(vbr.clusterSizeBytes());
    if (dataLength / clusterBytes + (dataLength % clusterBytes != 0 ? 1 : 0) > vbr.clusterCount) return std::nullopt;
    if (bitmap.firstFreeFrom(firstCluster, std::uint64_t{firstCluster} + 1) != firstCluster) return std::nullopt;
    std::vector<FileByteExtent> runs;
    std::uint64_t remaining = dataLength;
    std::uint64_t from = firstCluster;
    while (remaining > 0) {
        const auto cluster = bitmap.firstFreeFrom(from, vbr.clusterLimit());
        if (!cluster) return std::nullopt;
        const std::uint64_t take = std::min(remaining, clusterBytes);
        if (!appendClusterRun(runs, vbr, partitionOffset, totalBytes, *cluster, take)) return std::nullopt;
        remaining -= take;
        from = std::uint64_t{*cluster} + 1;
    }
    return runs;
}

// The first allocation bitmap named in the root directory (a volume with two
// FATs has a second one, flagged, for the other FAT), with its clusters
// through the FAT, else taken as contiguous as formatters lay it out.
std::optional<AllocationBitmap> findAllocationBitmap(int fd, FATReader& fat, const ExFATVBR& vbr,
                                                     std::uint64_t partitionOffset, std::uint64_t totalBytes,
                                                     int blockSize) {
    const auto clusterBytes = static_cast<std::uint64_t>(vbr.clusterSizeBytes());
    std::optional<BitmapEntry> found;
    std::uint32_t cluster = vbr.rootDirectoryCluster;
    std::unordered_set<std::uint32_t> seen;
    for (int k = 0; k < maxRootClustersForBitmap && !found && seen.insert(cluster).second; ++k) {
        const auto relative = vbr.byteOffset(cluster);
        const auto absolute =
            relative ? Frame::absoluteRange(partitionOffset, *relative, clusterBytes, totalBytes) : std::nullopt;
        if (!absolute) break;
        const Frame::StructureRead folder = Frame::readStructure(fd, *absolute, clusterBytes, blockSize, totalBytes);
        const std::vector<std::uint8_t>& bytes = folder.bytes;
        bool ended = false;
        for (std::size_t at = 0; at + detail::directoryEntryBytes <= bytes.size(); at += detail::directoryEntryBytes) {
            if (!folder.readable(at, detail::directoryEntryBytes)) continue;
            const std::uint8_t type = bytes[at];
            if (type == 0x00) {
                ended = true;
                break;
            }
            if (type == allocationBitmapEntry && (bytes[at + 1] & 0x01) == 0) {
                found = BitmapEntry{RawSourceReader::readUInt32LE(bytes, at + 20),
                                    RawSourceReader::readUInt64LE(bytes, at + 24)};
                break;
            }
        }
        if (found || ended) break;
        const auto next = fat.next(cluster);
        if (!next) break;
        cluster = *next;
    }
    // The bitmap needs a bit for every heap cluster.
    if (!found || found->firstCluster < 2 || found->firstCluster >= vbr.clusterLimit() ||
        found->dataLength < (std::uint64_t{vbr.clusterCount} + 7) / 8)
        return std::nullopt;
    const std::uint64_t byteLength = (std::uint64_t{vbr.clusterCount} + 7) / 8;
    auto runs = chainRuns(fat, vbr, partitionOffset, totalBytes, found->firstCluster, byteLength);
    if (!runs) {
        const auto relative = vbr.byteOffset(found->firstCluster);
        const auto absolute =
            relative ? Frame::absoluteRange(partitionOffset, *relative, byteLength, totalBytes) : std::nullopt;
        if (!absolute) return std::nullopt;
        runs = std::vector<FileByteExtent>{{*absolute, static_cast<std::int64_t>(byteLength), false}};
    }
    return AllocationBitmap(fd, std::move(*runs), byteLength, blockSize);
}

void queueFolder(std::deque<PendingDirectory>& queue, const ExFATVBR& vbr, const detail::EntrySet& set,
                 const std::string& prefix) {
    const auto clusterBytes = static_cast<std::uint64_t>(vbr.clusterSizeBytes());
    if (set.noFatChain && set.dataLength > clusterBytes) {
        const std::uint64_t needed = set.dataLength / clusterBytes + (set.dataLength % clusterBytes != 0 ? 1 : 0);
        const std::uint64_t count = std::min(needed, maxContiguousFolderClusters);
        for (std::uint64_t k = 0; k < count; ++k) {
            const std::uint64_t cluster = static_cast<std::uint64_t>(set.firstCluster) + k;
            if (cluster >= 2 && cluster < vbr.clusterLimit() && cluster <= UINT32_MAX)
                queue.push_back({static_cast<std::uint32_t>(cluster), prefix, false});
        }
        return;
    }
    queue.push_back({set.firstCluster, prefix, !set.noFatChain});
}

std::vector<RecoverableFileItem> scanSinglePartition(int fd, const std::string& sourcePath,
                                                     std::uint64_t partitionOffset, int maxClustersToScan,
                                                     const Frame::ShouldCancel& shouldCancel,
                                                     const Frame::OnItemFound& onItemFound) {
    const int blockSize = RawSourceReader::blockSize(fd);
    const std::uint64_t totalBytes = RawSourceReader::measureByteSize(fd);
    const auto bootSector = Frame::readBootSector(fd, partitionOffset, blockSize, totalBytes);
    if (!bootSector) return {};
    const auto vbr = parseVBR(*bootSector);
    if (!vbr) return {};
    const auto clusterBytes = static_cast<std::uint64_t>(vbr->clusterSizeBytes());

    std::vector<RecoverableFileItem> items;
    FATReader fat(fd, *vbr, partitionOffset, totalBytes, blockSize);
    // Looked up when the first deleted file without its chain needs it.
    std::optional<std::optional<AllocationBitmap>> bitmap;
    std::deque<PendingDirectory> queue{{vbr->rootDirectoryCluster, "", true}};
    std::unordered_set<std::uint32_t> visited;
    const auto limit = static_cast<std::size_t>(std::max(maxClustersToScan, 0));
    while (!queue.empty() && visited.size() < limit && !shouldCancel()) {
        const PendingDirectory directory = std::move(queue.front());
        queue.pop_front();
        if (!visited.insert(directory.cluster).second) continue;

        const auto relative = vbr->byteOffset(directory.cluster);
        if (!relative) continue;
        const auto absolute = Frame::absoluteRange(partitionOffset, *relative, clusterBytes, totalBytes);
        if (!absolute) continue;
        // The chain is the FAT's, whatever this cluster holds: a cluster that
        // cannot be read, wholly or in part, still leads to the next one.
        if (directory.followFATChain) {
            if (const auto next = fat.next(directory.cluster); next && !visited.contains(*next)) {
                queue.push_back({*next, directory.prefix, true});
            }
        }
        // Read around its bad sectors: the entries of every sector that reads are parsed.
        const Frame::StructureRead cluster = Frame::readStructure(fd, *absolute, clusterBytes, blockSize, totalBytes);

        std::size_t at = 0;
        while (at + detail::directoryEntryBytes <= cluster.bytes.size()) {
            if (shouldCancel()) break;
            if (!cluster.readable(at, detail::directoryEntryBytes)) {
                at += detail::directoryEntryBytes;
                continue;
            }
            if (cluster.bytes[at] == 0x00) break;
            const auto set = detail::readEntrySet(cluster.bytes, at);
            // A set with an entry in an unreadable sector is not read as a
            // set: its name or cluster would be zeros. Its readable entries
            // are passed over one by one, like stray entries.
            if (!set || !cluster.readable(at, set->entryCount * detail::directoryEntryBytes)) {
                at += detail::directoryEntryBytes;
                continue;
            }
            at += set->entryCount * detail::directoryEntryBytes;
            if (set->name.empty()) continue;
            const std::string path = Frame::joinedPath(directory.prefix, set->name);
            if (set->isDirectory) {
                // Deleted folders are walked too: their clusters may still hold their entries.
                if (set->firstCluster >= 2) queueFolder(queue, *vbr, *set, path);
                continue;
            }
            if (!set->isDeleted || set->firstCluster < 2 || set->dataLength == 0 ||
                set->dataLength >= (std::uint64_t{1} << 63))
                continue;
            // A first cluster outside the heap would point at bytes of another volume or none.
            if (set->firstCluster >= vbr->clusterLimit()) continue;
            const auto dataRelative = vbr->byteOffset(set->firstCluster);
            if (!dataRelative) continue;
            const auto dataOffset = Frame::absoluteRange(partitionOffset, *dataRelative, set->dataLength, totalBytes);
            if (!dataOffset) continue;

            Frame::FoundEntry found;
            found.name = set->name;
            found.relativePath = path;
            found.byteOffset = *dataOffset;
            found.byteLength = static_cast<std::int64_t>(set->dataLength);
            found.integrity = RescueIntegrity::excellent;
            if (!set->noFatChain) {
                // Stored through the allocation table: possibly fragmented.
                auto runs = chainRuns(fat, *vbr, partitionOffset, totalBytes, set->firstCluster, set->dataLength);
                if (!runs && fat.entry(set->firstCluster) == 0u) {
                    // The driver freed the chain when it deleted the file. Its
                    // clusters were handed out in order, so they are the free
                    // ones from the first on; the clusters of a file deleted
                    // since would be taken too, so this is a good read, not a
                    // certain one.
                    if (!bitmap) bitmap.emplace(findAllocationBitmap(fd, fat, *vbr, partitionOffset, totalBytes, blockSize));
                    if (*bitmap) {
                        runs = freeClusterRuns(**bitmap, *vbr, partitionOffset, totalBytes, set->firstCluster,
                                               set->dataLength);
                        if (runs) found.integrity = RescueIntegrity::good;
                    }
                }
                // Without either, the first cluster's run is only a guess.
                if (!runs) found.integrity = RescueIntegrity::partial;
                else if (runs->size() > 1) found.extents = std::move(*runs);
            }
            found.modifiedAt = FATDeletedEntryScanner::decodeDOSTimestamp(set->modifiedTime, set->modifiedDate);
            found.notes =
                "ExFAT Deleted Entry (Original Filename \u00B7 Cluster #" + std::to_string(set->firstCluster) + ")";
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

}  // namespace lumbra::ExFATDeletedEntryScanner
