/*
 * Finds deleted regular files on ext2/3/4 volumes and reports them as recoverable items.
 * openVolume reads the superblock and the group descriptors, from which locateInode turns an inode
 * number into a parsed inode. A VolumeScan then runs its phases in a fixed order, because the
 * later ones depend on what the walk leaves behind: paths_ supplies names and tells live inodes
 * from removed ones, and removed_ lists the inodes to look up. reported_ keeps the lookup and the
 * sweep from handling an inode twice. Finds of both phases go through report, which hands them to
 * the callback and collects them.
 */
#include "LumbraCore/Engine/FileSystems/Ext4/Ext4DeletedEntryScanner.hpp"

#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "LumbraCore/Engine/FileSystems/Ext4/Ext4DirectoryBlock.hpp"
#include "LumbraCore/Engine/FileSystems/Ext4/Ext4Inode.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::Ext4DeletedEntryScanner {

namespace {

namespace Frame = DeletedEntryScanFrame;

// Inodes in groups past this cap cannot be located: locateInode returns nothing for them.
constexpr std::uint64_t maxGroupDescriptors = 256;
constexpr std::uint32_t rootDirectoryInode = 2;
constexpr std::uint32_t lastReservedInode = 10;
constexpr std::uint32_t firstSweptInode = 12;
constexpr std::uint32_t lastSweptInodeCap = 256;
// Applies to each extent of a folder, not to the folder as a whole: with 4096-byte blocks, the
// first 16 KiB of every stored extent are read.
constexpr int directoryBlocksPerRun = 4;
constexpr std::size_t inodeBytesRead = 256;

struct Volume {
    Ext4Superblock superblock;
    Ext4VolumeBounds bounds;
    std::vector<std::uint64_t> inodeTableBlocks;  // one per group descriptor read
    int ioBlockSize = 0;                          // the device's, for aligned reads
};

// Gives nothing when the superblock is missing or does not parse, or when the descriptor table
// lies outside the source or cannot be read at all.
std::optional<Volume> openVolume(int fd, std::uint64_t partitionOffset) {
    Volume volume;
    volume.ioBlockSize = RawSourceReader::blockSize(fd);
    const std::uint64_t totalBytes = RawSourceReader::measureByteSize(fd);
    // The superblock occupies bytes 1024 to 2047 of the volume. The first comparison keeps the
    // addition in the second from wrapping.
    if (partitionOffset > UINT64_MAX - 2048 || partitionOffset + 2048 > totalBytes) return std::nullopt;
    const auto superblockBytes = RawSourceReader::readBytes(fd, partitionOffset + 1024, 1024, true, volume.ioBlockSize);
    if (!superblockBytes) return std::nullopt;
    const auto superblock = parseSuperblock(*superblockBytes);
    if (!superblock) return std::nullopt;
    volume.superblock = *superblock;
    volume.bounds = {partitionOffset, totalBytes, superblock->totalBlocks, superblock->blockSize};

    // Counts a last, shorter group too: 100,000 blocks at 32,768 per group make 3 full groups and
    // a remainder, so 4.
    const std::uint64_t groups = superblock->totalBlocks / superblock->blocksPerGroup +
                                 (superblock->totalBlocks % superblock->blocksPerGroup != 0 ? 1 : 0);
    const std::uint64_t descriptors = std::min(groups, maxGroupDescriptors);
    // The table starts in the block after the superblock. With 1024-byte blocks the superblock is
    // block 1 and the table starts at 2048; with larger blocks the superblock lies inside block 0
    // and the table starts at block 1.
    const std::uint64_t tableStart =
        partitionOffset + (superblock->blockSize == 1024 ? 2048 : static_cast<std::uint64_t>(superblock->blockSize));
    const std::uint64_t tableBytes = descriptors * static_cast<std::uint64_t>(superblock->descSize);
    if (tableStart < partitionOffset || tableStart > totalBytes || totalBytes - tableStart < tableBytes)
        return std::nullopt;
    // A bad block in the table costs only the groups whose descriptors it
    // holds: their inode tables stay unknown (0), the other groups are read.
    std::vector<std::uint8_t> table(static_cast<std::size_t>(tableBytes), 0);
    const RawSourceReader::RangeRead read = RawSourceReader::readAroundBadBlocks(
        fd, table.data(), static_cast<std::int64_t>(tableBytes), tableStart, volume.ioBlockSize, totalBytes);
    if (read.bytesPlaced < static_cast<std::int64_t>(tableBytes) || read.bytesUnreadable >= tableBytes)
        return std::nullopt;
    // The upper 32 bits of the table address exist only in the larger descriptors of 64-bit
    // volumes; in a 32-byte descriptor, offset 40 would already belong to the next group.
    const bool hasHighHalf = superblock->is64Bit && superblock->descSize >= 64;
    const auto descriptorBytes = static_cast<std::uint64_t>(superblock->descSize);
    for (std::uint64_t group = 0; group < descriptors; ++group) {
        const std::uint64_t at = group * descriptorBytes;
        if (RawSourceReader::overlapsUnreadable(read, tableStart + at, descriptorBytes)) {
            // The placeholder keeps the vector index equal to the group number, which locateInode
            // relies on.
            volume.inodeTableBlocks.push_back(0);
            continue;
        }
        std::uint64_t block = RawSourceReader::readUInt32LE(table, static_cast<std::size_t>(at) + 8);
        if (hasHighHalf)
            block |= static_cast<std::uint64_t>(RawSourceReader::readUInt32LE(table, static_cast<std::size_t>(at) + 40))
                     << 32;
        volume.inodeTableBlocks.push_back(block);
    }
    return volume;
}

// Maps an inode number to its group and slot and parses the inode there. Gives nothing for a
// number out of range, an unknown inode table or a failed read, so callers may pass numbers taken
// straight from damaged directories.
std::optional<ParsedInode> locateInode(int fd, const Volume& volume, std::uint32_t number) {
    const Ext4Superblock& superblock = volume.superblock;
    if (number == 0 || number > superblock.totalInodes) return std::nullopt;
    // Inode numbers start at 1. With 64 inodes per group, inode 13 is slot 12 of group 0 and inode
    // 65 is slot 0 of group 1.
    const std::uint64_t group = (number - 1) / superblock.inodesPerGroup;
    const std::uint64_t index = (number - 1) % superblock.inodesPerGroup;
    if (group >= volume.inodeTableBlocks.size()) return std::nullopt;
    const std::uint64_t tableBlock = volume.inodeTableBlocks[group];
    if (tableBlock == 0 || tableBlock >= superblock.totalBlocks) return std::nullopt;
    std::uint64_t tableOffset = 0, slotOffset = 0;
    // The block number comes from the disk, so the byte offset is built with overflow checks; a
    // wrapped sum could pass the range test below and read an unrelated place.
    if (__builtin_mul_overflow(tableBlock, static_cast<std::uint64_t>(superblock.blockSize), &tableOffset) ||
        __builtin_mul_overflow(index, static_cast<std::uint64_t>(superblock.inodeSize), &slotOffset) ||
        __builtin_add_overflow(tableOffset, slotOffset, &tableOffset) ||
        __builtin_add_overflow(tableOffset, volume.bounds.partitionOffset, &tableOffset))
        return std::nullopt;
    const std::uint64_t totalBytes = volume.bounds.totalSourceBytes;
    if (tableOffset > totalBytes || totalBytes - tableOffset < 128) return std::nullopt;
    const auto count = static_cast<std::int64_t>(std::min<std::size_t>(superblock.inodeSize, inodeBytesRead));
    const auto bytes = RawSourceReader::readBytes(fd, tableOffset, count, true, volume.ioBlockSize);
    if (!bytes) return std::nullopt;
    return detail::parseInode(*bytes, number, volume.bounds);
}

// A name the walk found in a removed directory entry, kept until lookUpRemovedEntries can examine
// its inode.
struct RemovedEntry {
    std::uint32_t inode;
    std::string name;
    std::string path;
};

// The scan of one volume. It holds references to the source path and both callbacks, so these must
// outlive it. An object serves for one run: the results are moved out, and visited_ still holds
// the folders already walked.
class VolumeScan {
public:
    VolumeScan(int fd, const std::string& sourcePath, Volume volume, const Frame::ShouldCancel& shouldCancel,
               const Frame::OnItemFound& onItemFound)
        : fd_(fd), sourcePath_(sourcePath), volume_(std::move(volume)), shouldCancel_(shouldCancel),
          onItemFound_(onItemFound) {}

    // Cancellation still returns the items found so far. It is asked again before the sweep
    // because a lookup with no removed entries returns true without asking.
    std::vector<RecoverableFileItem> run(int maxDirectoriesToScan) {
        walkDirectories(maxDirectoriesToScan);
        if (!lookUpRemovedEntries()) return std::move(items_);
        if (!shouldCancel_()) sweepInodes();
        return std::move(items_);
    }

private:
    // Walks the folders breadth first from the root. A limit of zero or less visits nothing, which
    // leaves no paths and no removed entries, so that just the sweep can find files.
    void walkDirectories(int maxDirectoriesToScan) {
        const auto limit = static_cast<std::size_t>(std::max(maxDirectoriesToScan, 0));
        std::deque<std::pair<std::uint32_t, std::string>> queue{{rootDirectoryInode, ""}};
        const auto onLiveDir = [&](std::uint32_t inode, const std::string& path) {
            if (!visited_.contains(inode)) queue.emplace_back(inode, path);
        };
        const auto onAnyFile = [&](std::uint32_t inode, const std::string&, const std::string& path) {
            // The first path recorded for an inode stays, so a file with several hard links is
            // known by the one met first.
            paths_.try_emplace(inode, path);
        };
        const auto onDeletedEntry = [&](std::uint32_t inode, const std::string& name, const std::string& path) {
            // A live file, or an earlier removed entry, already holds this inode.
            if (!paths_.try_emplace(inode, path).second) return;
            removed_.push_back({inode, name, path});
        };
        while (!queue.empty()) {
            // The limit counts inode numbers tried, including those that turn out unreadable or
            // not to be folders.
            if (visited_.size() >= limit || shouldCancel_()) return;
            const auto [number, prefix] = std::move(queue.front());
            queue.pop_front();
            // A folder can be queued more than once before its first visit; this test drops the
            // repeats and stops loops in a damaged tree.
            if (!visited_.insert(number).second) continue;
            const auto inode = locateInode(fd_, volume_, number);
            if (!inode || !inode->isDirectory()) continue;
            const auto maxRead = static_cast<std::int64_t>(directoryBlocksPerRun) * volume_.superblock.blockSize;
            const auto blockBytes = static_cast<std::uint64_t>(volume_.superblock.blockSize);
            for (const FileByteExtent& run : inode->runs.extents) {
                if (run.isSparse || run.length <= 0) continue;
                // Records never cross a block, so each block that reads is
                // parsed on its own and an unreadable one loses only its names.
                std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min(maxRead, run.length)), 0);
                const RawSourceReader::RangeRead got =
                    RawSourceReader::readAroundBadBlocks(fd_, bytes.data(), static_cast<std::int64_t>(bytes.size()),
                                                         run.offset, volume_.ioBlockSize,
                                                         volume_.bounds.totalSourceBytes);
                // A negative count becomes 0, so that the parser gets no bytes from a failed read
                // instead of a huge unsigned length.
                const auto placed = static_cast<std::uint64_t>(std::max<std::int64_t>(0, got.bytesPlaced));
                if (got.unreadable.empty()) {
                    if (placed > 0)
                        detail::parseDirectoryBlock(std::span<const std::uint8_t>(bytes.data(), placed), prefix,
                                                    onLiveDir, onDeletedEntry, onAnyFile);
                    continue;
                }
                for (std::uint64_t at = 0; at < placed; at += blockBytes) {
                    const std::uint64_t length = std::min(blockBytes, placed - at);
                    if (RawSourceReader::overlapsUnreadable(got, run.offset + at, length)) continue;
                    detail::parseDirectoryBlock(std::span<const std::uint8_t>(bytes.data() + at, length), prefix,
                                                onLiveDir, onDeletedEntry, onAnyFile);
                }
            }
        }
    }

    /// False when cancelled.
    bool lookUpRemovedEntries() {
        for (const RemovedEntry& entry : removed_) {
            if (shouldCancel_()) return false;
            // The inode is marked before it is examined, so one rejected below is not tried again
            // by the sweep. Nothing is lost by that, as the sweep asks for the same properties and
            // a sign of deletion besides.
            if (entry.inode <= lastReservedInode || !reported_.insert(entry.inode).second) continue;
            const auto inode = locateInode(fd_, volume_, entry.inode);
            // The removed entry itself is the sign of deletion; dates and links are not consulted.
            if (!inode || !inode->isRegularFile() || inode->byteSize < 1 || !inode->runs.hasStoredRun()) continue;
            report(*inode, entry.name, entry.path);
        }
        return true;
    }

    // Looks for deleted files by inode number alone and so reaches those whose directory entry is
    // gone.
    void sweepInodes() {
        // 64 inodes per group sweep 12 to 64, 8192 sweep 12 to 256, and fewer than 12 still check
        // inode 12. Numbers beyond the volume's inode count are turned away by locateInode.
        const std::uint32_t last =
            std::clamp(volume_.superblock.inodesPerGroup, firstSweptInode, lastSweptInodeCap);
        for (std::uint32_t number = firstSweptInode; number <= last; ++number) {
            if (!reported_.contains(number)) {
                const auto inode = locateInode(fd_, volume_, number);
                // With no removed entry as evidence, the inode itself has to show the deletion, by
                // a deletion time or a link count of zero. Without this test live files would be
                // reported.
                if (inode && inode->isRegularFile() && (inode->deletionDate || inode->linksCount == 0) &&
                    inode->byteSize >= 1 && inode->runs.hasStoredRun()) {
                    reported_.insert(number);
                    // Inodes of removed entries are in reported_ by now, so a path found here was
                    // recorded by onAnyFile during the walk.
                    const auto known = paths_.find(number);
                    if (known != paths_.end()) {
                        const auto slash = known->second.rfind('/');
                        report(*inode, slash == std::string::npos ? known->second : known->second.substr(slash + 1),
                               known->second);
                    } else {
                        const std::string name = "ext4_inode_" + std::to_string(number) + ".bin";
                        report(*inode, name, name);
                    }
                }
            }
            if (shouldCancel_()) return;
        }
    }

    // Builds the item for one inode and delivers it. The inode must have a stored run, which both
    // callers check first: the search result is dereferenced without a test.
    void report(const ParsedInode& inode, const std::string& name, const std::string& path) {
        const std::vector<FileByteExtent>& runs = inode.runs.extents;
        const auto firstStored =
            std::find_if(runs.begin(), runs.end(), [](const FileByteExtent& run) { return !run.isSparse; });
        Frame::FoundEntry found;
        found.name = name;
        found.relativePath = path;
        found.byteOffset = firstStored->offset;
        found.byteLength = inode.byteSize;
        // One stored run that holds the whole file needs no run list; anything
        // else keeps its runs so that a recovery never reads past a run into
        // unrelated blocks.
        const bool singleWholeRun = runs.size() == 1 && !runs.front().isSparse && runs.front().length == inode.byteSize;
        if (!singleWholeRun) found.extents = runs;
        // A file of 10,000 bytes whose runs cover 8192 is partial, and so is one whose run list is
        // known to have lost runs.
        found.integrity = (inode.runs.coveredBytes < inode.byteSize || inode.runs.lostRuns) ? RescueIntegrity::partial
                                                                                           : RescueIntegrity::excellent;
        found.modifiedAt = inode.deletionDate ? inode.deletionDate : inode.modifiedDate;
        // The count includes sparse runs, so one stored run next to a hole is also labelled as
        // fragmented.
        const std::string location = runs.size() >= 2
                                         ? "Fragmented " + std::to_string(runs.size()) + " Extents"
                                         : "ext4 Inode #" + std::to_string(inode.inodeNumber);
        found.notes = "Linux ext4 Deleted (" + location + " \u00B7 " + path + ")";
        RecoverableFileItem item = Frame::makeItem(found, sourcePath_, fd_, volume_.ioBlockSize);
        // The callback comes before the push, which moves the item away.
        onItemFound_(item);
        items_.push_back(std::move(item));
    }

    int fd_;
    const std::string& sourcePath_;
    Volume volume_;
    const Frame::ShouldCancel& shouldCancel_;
    const Frame::OnItemFound& onItemFound_;
    std::unordered_set<std::uint32_t> visited_;
    // Inode number to the first path seen for it, from live and removed entries alike.
    std::unordered_map<std::uint32_t, std::string> paths_;
    std::vector<RemovedEntry> removed_;
    // Inodes already dealt with, including those the lookup rejected.
    std::unordered_set<std::uint32_t> reported_;
    std::vector<RecoverableFileItem> items_;
};

std::vector<RecoverableFileItem> scanSinglePartition(int fd, const std::string& sourcePath,
                                                     std::uint64_t partitionOffset, int maxDirectoriesToScan,
                                                     const Frame::ShouldCancel& shouldCancel,
                                                     const Frame::OnItemFound& onItemFound) {
    auto volume = openVolume(fd, partitionOffset);
    // A partition that does not open as an ext volume simply contributes no items.
    if (!volume) return {};
    return VolumeScan(fd, sourcePath, std::move(*volume), shouldCancel, onItemFound).run(maxDirectoriesToScan);
}

}  // namespace

std::vector<RecoverableFileItem> scanDeletedFiles(const std::string& sourcePath, std::optional<int> sourceFD,
                                                  std::optional<std::uint64_t> partitionOffset,
                                                  int maxDirectoriesToScan, const Frame::ShouldCancel& shouldCancel,
                                                  const Frame::OnItemFound& onItemFound) {
    return Frame::scanVolumes(sourcePath, sourceFD, partitionOffset, shouldCancel, onItemFound,
                              [&](int fd, std::uint64_t offset, const Frame::ShouldCancel& cancel,
                                  const Frame::OnItemFound& found) {
                                  return scanSinglePartition(fd, sourcePath, offset, maxDirectoriesToScan, cancel, found);
                              });
}

}  // namespace lumbra::Ext4DeletedEntryScanner
