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
        const auto entryOffset = vbr_.fatEntryByteOffset(cluster);
        if (!entryOffset) return std::nullopt;
        const auto absolute = Frame::absoluteRange(partitionOffset_, *entryOffset, 4, totalBytes_);
        if (!absolute) return std::nullopt;
        if (!block_ || *absolute < blockStart_ || *absolute + 4 > blockStart_ + block_->size()) {
            blockStart_ = *absolute - *absolute % blockBytes;
            block_ = RawSourceReader::readBytes(fd_, blockStart_,
                                                static_cast<std::int64_t>(std::min(blockBytes, totalBytes_ - blockStart_)),
                                                false, blockSize_);
            if (!block_ || *absolute + 4 > blockStart_ + block_->size()) {
                block_.reset();
                return std::nullopt;
            }
        }
        const std::uint32_t value = RawSourceReader::readUInt32LE(*block_, static_cast<std::size_t>(*absolute - blockStart_));
        if (value < 2 || value > 0xFFFFFFF6 || value >= vbr_.clusterLimit() || value == cluster) return std::nullopt;
        return value;
    }

private:
    static constexpr std::uint64_t blockBytes = 64 * 1024;
    int fd_;
    const ExFATVBR& vbr_;
    std::uint64_t partitionOffset_;
    std::uint64_t totalBytes_;
    int blockSize_;
    std::uint64_t blockStart_ = 0;
    std::optional<std::vector<std::uint8_t>> block_;
};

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
        const auto relative = vbr.byteOffset(cluster);
        const std::uint64_t take = std::min(remaining, clusterBytes);
        const auto absolute = relative ? Frame::absoluteRange(partitionOffset, *relative, take, totalBytes) : std::nullopt;
        if (!absolute) return std::nullopt;
        if (!runs.empty() && runs.back().offset + static_cast<std::uint64_t>(runs.back().length) == *absolute)
            runs.back().length += static_cast<std::int64_t>(take);
        else
            runs.emplace_back(*absolute, static_cast<std::int64_t>(take), false);
        remaining -= take;
    }
    return runs;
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
        const auto cluster =
            RawSourceReader::readBytes(fd, *absolute, static_cast<std::int64_t>(clusterBytes), true, blockSize);
        if (!cluster) continue;

        if (directory.followFATChain) {
            if (const auto next = fat.next(directory.cluster); next && !visited.contains(*next)) {
                queue.push_back({*next, directory.prefix, true});
            }
        }

        std::size_t at = 0;
        while (at + detail::directoryEntryBytes <= cluster->size()) {
            if (shouldCancel()) break;
            if ((*cluster)[at] == 0x00) break;
            const auto set = detail::readEntrySet(*cluster, at);
            if (!set) {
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
                // Stored through the allocation table: possibly fragmented. Without
                // a chain that covers the length, the first cluster's run is only a guess.
                auto runs = chainRuns(fat, *vbr, partitionOffset, totalBytes, set->firstCluster, set->dataLength);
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
