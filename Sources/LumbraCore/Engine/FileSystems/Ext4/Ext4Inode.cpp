/*
 * Decodes a raw inode slot into type, size, dates and the byte runs of its content. parseInode
 * reads the fixed fields, then hands the 60-byte block map to the extent-leaf decoder or to the
 * direct-pointer decoder. Both walk the map in file order, turn block numbers into source offsets
 * with storedRunOffset and collect the result in a RunBuilder. The runs join without gaps, so a
 * run's place in the file is the sum of the lengths before it.
 */
#include "LumbraCore/Engine/FileSystems/Ext4/Ext4Inode.hpp"

#include <algorithm>

#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra {

namespace {

constexpr std::uint32_t extentsFlag = 0x80000;
constexpr std::uint32_t inlineDataFlag = 0x10000000;
constexpr std::uint16_t extentHeaderMagic = 0xF30A;
// A length of exactly 32768 is still a written extent; larger values are unwritten ones with this
// base added, so 32769 means one unwritten block.
constexpr std::uint16_t uninitialisedExtentBase = 32768;
constexpr std::size_t directBlockPointers = 12;

/// Appends runs in file order, filling any gap before a run with a sparse run.
class RunBuilder {
public:
    explicit RunBuilder(std::int64_t limit) : limit_(limit) {}

    std::int64_t position() const { return position_; }
    std::int64_t limit() const { return limit_; }

    void holeUpTo(std::int64_t fileOffset) {
        if (fileOffset > position_) appendSparse(fileOffset - position_);
    }
    // Extends a sparse run at the end instead of adding another, so a 4096-byte gap followed by
    // 8192 unwritten bytes becomes one run of 12288.
    void appendSparse(std::int64_t length) {
        auto& extents = runs_.extents;
        if (!extents.empty() && extents.back().isSparse)
            extents.back().length += length;
        else
            extents.emplace_back(0, length, true);
        position_ += length;
    }
    // Places the run at the current position, so callers must first fill the gap with holeUpTo.
    // The limit is not enforced here; callers clip the length to it.
    void appendStored(std::uint64_t offset, std::int64_t length) {
        runs_.extents.emplace_back(offset, length, false);
        position_ += length;
    }
    void markLost() { runs_.lostRuns = true; }

    // Moves the runs out, so the builder is not to be used afterwards. The covered length is set
    // only here and ends at the last run appended.
    Ext4Runs finish() && {
        runs_.coveredBytes = position_;
        return std::move(runs_);
    }

private:
    std::int64_t limit_;
    std::int64_t position_ = 0;
    Ext4Runs runs_;
};

/// Absolute offset of `length` bytes from volume block `block`, when the run
/// lies inside the volume and the source.
std::optional<std::uint64_t> storedRunOffset(std::uint64_t block, std::uint64_t blockCount, std::int64_t length,
                                             const Ext4VolumeBounds& bounds) {
    // Block 0 counts as no block. Testing the start first keeps the subtraction from wrapping, and
    // comparing with the remainder avoids overflow in block + blockCount.
    if (block == 0 || block >= bounds.totalBlocks || blockCount > bounds.totalBlocks - block) return std::nullopt;
    std::uint64_t relative = 0;
    if (__builtin_mul_overflow(block, static_cast<std::uint64_t>(bounds.blockSize), &relative)) return std::nullopt;
    if (relative > UINT64_MAX - bounds.partitionOffset) return std::nullopt;
    const std::uint64_t absolute = bounds.partitionOffset + relative;
    // Only the clipped length must lie in the source, not the whole last block. With the partition
    // at 1048576 and 4096-byte blocks, block 100 gives 1048576 + 409600 = 1458176.
    if (absolute > bounds.totalSourceBytes || bounds.totalSourceBytes - absolute < static_cast<std::uint64_t>(length))
        return std::nullopt;
    return absolute;
}

// A size of zero or less still allows one block, so pointers that outlive a zeroed size can yield
// a run.
std::int64_t runLimit(std::int64_t fileSize, int blockSize) { return fileSize > 0 ? fileSize : blockSize; }

}  // namespace

// False for a file with no runs and for one made only of holes, as neither has bytes to read from
// the source.
bool Ext4Runs::hasStoredRun() const {
    return std::any_of(extents.begin(), extents.end(),
                       [](const FileByteExtent& extent) { return !extent.isSparse && extent.length > 0; });
}

namespace Ext4DeletedEntryScanner::detail {

Ext4Runs decodeExtentTreeLeaf(std::span<const std::uint8_t> blockMap, std::int64_t fileSize,
                              const Ext4VolumeBounds& bounds) {
    using RawSourceReader::readUInt16LE;
    using RawSourceReader::readUInt32LE;
    const std::uint16_t entryCount = readUInt16LE(blockMap, 2);
    // The 60 bytes hold a 12-byte header and at most four 12-byte entries. A non-zero depth means
    // the entries point to further tree nodes rather than to file data.
    if (blockMap.size() < 60 || readUInt16LE(blockMap, 6) != 0 || entryCount < 1 || entryCount > 4) return {};
    const auto blockSize = static_cast<std::uint64_t>(bounds.blockSize);
    RunBuilder builder(runLimit(fileSize, bounds.blockSize));
    for (std::size_t index = 0; index < entryCount && builder.position() < builder.limit(); ++index) {
        const std::size_t at = 12 + 12 * index;
        const std::uint32_t logicalBlock = readUInt32LE(blockMap, at);
        const std::uint16_t rawLength = readUInt16LE(blockMap, at + 4);
        const bool unwritten = rawLength > uninitialisedExtentBase;
        const std::uint64_t blocks = unwritten ? rawLength - uninitialisedExtentBase : rawLength;
        // The start block has 48 bits: the upper 16 at offset 6 of the entry, the lower 32 at
        // offset 8.
        const std::uint64_t startBlock =
            (static_cast<std::uint64_t>(readUInt16LE(blockMap, at + 6)) << 32) | readUInt32LE(blockMap, at + 8);
        if (blocks == 0 || startBlock == 0) continue;
        // At most 2^32 blocks of at most 2^16 bytes: no overflow.
        const auto fileOffset = static_cast<std::int64_t>(logicalBlock * blockSize);
        // An extent that overlaps what is already described is not a leaf the
        // file system wrote; it is passed over.
        if (fileOffset < builder.position()) continue;
        // Leaf entries are in ascending file order, so nothing after this one can start below the
        // limit.
        if (fileOffset >= builder.limit()) break;
        // Cuts the last extent at the file's end: three 4096-byte blocks at offset 0 of a
        // 10000-byte file give 10000 bytes, not 12288.
        const std::int64_t length =
            std::min(static_cast<std::int64_t>(blocks * blockSize), builder.limit() - fileOffset);
        if (unwritten) {
            // Allocated but never written: the file reads zeros there.
            builder.holeUpTo(fileOffset);
            builder.appendSparse(length);
            continue;
        }
        const auto offset = storedRunOffset(startBlock, blocks, length, bounds);
        if (!offset) {
            // The position stays where it is, so the next accepted extent fills the lost range
            // through holeUpTo. If none follows, the covered length ends before the lost range.
            builder.markLost();
            continue;
        }
        builder.holeUpTo(fileOffset);
        builder.appendStored(*offset, length);
    }
    return std::move(builder).finish();
}

Ext4Runs decodeDirectBlocks(std::span<const std::uint8_t> blockMap, std::int64_t fileSize,
                            const Ext4VolumeBounds& bounds) {
    RunBuilder builder(runLimit(fileSize, bounds.blockSize));
    // Twelve pointers reach 49152 bytes with 4096-byte blocks; content beyond that is not
    // described, and coveredBytes shows the shorter length.
    for (std::size_t index = 0; index < directBlockPointers; ++index) {
        const auto fileOffset = static_cast<std::int64_t>(index) * bounds.blockSize;
        if (fileOffset >= builder.limit()) break;
        const std::uint32_t block = RawSourceReader::readUInt32LE(blockMap, 4 * index);
        if (block == 0) continue;  // a hole, or a pointer cleared by deletion
        const std::int64_t length = std::min<std::int64_t>(bounds.blockSize, builder.limit() - fileOffset);
        const auto offset = storedRunOffset(block, 1, length, bounds);
        if (!offset) {
            builder.markLost();
            continue;
        }
        builder.holeUpTo(fileOffset);
        builder.appendStored(*offset, length);
    }
    return std::move(builder).finish();
}

std::optional<ParsedInode> parseInode(std::span<const std::uint8_t> bytes, std::uint32_t inodeNumber,
                                      const Ext4VolumeBounds& bounds) {
    using RawSourceReader::readUInt16LE;
    using RawSourceReader::readUInt32LE;
    if (bytes.size() < 128) return std::nullopt;
    ParsedInode inode;
    inode.inodeNumber = inodeNumber;
    inode.mode = readUInt16LE(bytes, 0);
    std::uint64_t size = readUInt32LE(bytes, 4);
    // The mode must already be set here, because isDirectory tests it. For a directory the word at
    // 108 is not taken as the upper half of the size.
    if (!inode.isDirectory()) {
        const std::uint32_t high = readUInt32LE(bytes, 108);
        // With the top bit set, the 64-bit size would turn negative in the signed byteSize.
        if (high & 0x80000000U) return std::nullopt;
        size |= static_cast<std::uint64_t>(high) << 32;
    }
    inode.byteSize = static_cast<std::int64_t>(size);
    if (const std::uint32_t modified = readUInt32LE(bytes, 16); modified != 0)
        inode.modifiedDate = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(modified));
    if (const std::uint32_t deleted = readUInt32LE(bytes, 20); deleted != 0)
        inode.deletionDate = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(deleted));
    inode.linksCount = readUInt16LE(bytes, 26);
    inode.flags = readUInt32LE(bytes, 32);
    const auto blockMap = bytes.subspan(40, 60);
    // Inline data keeps file bytes, not block numbers, in the block map.
    if (inode.flags & inlineDataFlag) return inode;
    // The header magic is required besides the flag; without it the map is read as direct
    // pointers.
    if ((inode.flags & extentsFlag) && readUInt16LE(blockMap, 0) == extentHeaderMagic)
        inode.runs = decodeExtentTreeLeaf(blockMap, inode.byteSize, bounds);
    else
        inode.runs = decodeDirectBlocks(blockMap, inode.byteSize, bounds);
    return inode;
}

}  // namespace Ext4DeletedEntryScanner::detail
}  // namespace lumbra
