#pragma once
// The FAT32 boot sector fields the deleted-entry scan needs, and the offsets
// derived from them. All offsets are relative to the volume's start.

#include <cstdint>
#include <optional>
#include <span>

namespace lumbra {

struct FAT32BPB {
    int bytesPerSector = 0;     // u16 at 11: 512, 1024, 2048 or 4096
    int sectorsPerCluster = 0;  // u8 at 13: a power of two
    int reservedSectors = 0;    // u16 at 14
    int numFATs = 0;            // u8 at 16: 1...4
    int fatSizeSectors = 0;     // u32 at 36 (the 16-bit size at 22 is 0 on FAT32)
    std::uint32_t rootCluster = 0;  // u32 at 44, at least 2

    std::int64_t clusterSizeBytes() const;
    std::uint64_t fatRegionOffset() const;
    std::uint64_t dataRegionOffset() const;
    /// Clusters 0 and 1 map to the data region's start; absent on overflow.
    std::optional<std::uint64_t> byteOffset(std::uint64_t forCluster) const;
    /// The 4-byte entry of a cluster in FAT copy `fatCopy` (0 is the first
    /// FAT); absent for clusters 0 and 1, for entries that would end beyond
    /// a FAT, and for a copy the volume does not have.
    std::optional<std::uint64_t> fatEntryByteOffset(std::uint64_t forCluster, int fatCopy = 0) const;
    /// One past the highest cluster number the first FAT has an entry for
    /// (its size over 4 bytes); a cluster at or past it is not the volume's.
    std::uint64_t clusterLimit() const;

    friend bool operator==(const FAT32BPB&, const FAT32BPB&) = default;
};

namespace FATDeletedEntryScanner {

/// Parses a boot sector (at least 512 bytes); absent when it is not FAT32 or
/// its geometry would make the offsets meaningless.
std::optional<FAT32BPB> parseBPB(std::span<const std::uint8_t> from);

}  // namespace FATDeletedEntryScanner
}  // namespace lumbra
