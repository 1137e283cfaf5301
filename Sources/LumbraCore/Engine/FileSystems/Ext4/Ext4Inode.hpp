#pragma once
// One inode as the deleted-entry scan reads it: type, size, dates and the byte
// runs of its block map (an extent-tree leaf kept in the inode, or the twelve
// direct block pointers of the older map).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "IvraKit/Foundation/IsoDate.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra {

/// Where a volume lies and what bounds every run decoded from it.
struct Ext4VolumeBounds {
    std::uint64_t partitionOffset = 0;  // absolute offset of the volume in the source
    std::uint64_t totalSourceBytes = 0;
    std::uint64_t totalBlocks = 0;      // blocks of the volume
    int blockSize = 0;
};

/// The byte runs of a file in file order. Holes (logical blocks without a
/// stored block, and unwritten extents, which read as zeros) are sparse runs,
/// so every stored byte keeps its position. `coveredBytes` is the file length
/// the runs describe; `lostRuns` says that a run pointed outside the volume or
/// the source and was replaced by a hole.
struct Ext4Runs {
    std::vector<FileByteExtent> extents;
    std::int64_t coveredBytes = 0;
    bool lostRuns = false;

    bool hasStoredRun() const;
};

struct ParsedInode {
    std::uint32_t inodeNumber = 0;
    std::uint16_t mode = 0;
    std::int64_t byteSize = 0;
    std::optional<ivra::Date> deletionDate;
    std::optional<ivra::Date> modifiedDate;
    std::uint16_t linksCount = 0;
    std::uint32_t flags = 0;
    Ext4Runs runs;

    bool isDirectory() const { return (mode & 0xF000) == 0x4000; }
    bool isRegularFile() const { return (mode & 0xF000) == 0x8000; }
};

namespace Ext4DeletedEntryScanner::detail {

/// Parses the first bytes of an inode slot (at least 128); absent when the
/// size is out of range.
std::optional<ParsedInode> parseInode(std::span<const std::uint8_t> bytes, std::uint32_t inodeNumber,
                                      const Ext4VolumeBounds& bounds);

/// Runs of a depth-0 extent tree kept in the 60-byte block map; empty for a
/// deeper tree or a bad entry count.
Ext4Runs decodeExtentTreeLeaf(std::span<const std::uint8_t> blockMap, std::int64_t fileSize,
                              const Ext4VolumeBounds& bounds);

/// Runs of the twelve direct block pointers, one run per block.
Ext4Runs decodeDirectBlocks(std::span<const std::uint8_t> blockMap, std::int64_t fileSize,
                            const Ext4VolumeBounds& bounds);

}  // namespace Ext4DeletedEntryScanner::detail
}  // namespace lumbra
