#pragma once
// The exFAT boot sector fields the deleted-entry scan needs. Offsets derived
// here are relative to the volume's start.

#include <cstdint>
#include <optional>
#include <span>

namespace lumbra {

struct ExFATVBR {
    int bytesPerSector = 0;                     // 2^BytesPerSectorShift (u8 at 108: 9...12)
    int sectorsPerCluster = 0;                  // 2^SectorsPerClusterShift (u8 at 109)
    std::uint32_t fatOffsetSectors = 0;         // u32 at 80
    std::uint32_t fatLengthSectors = 0;         // u32 at 84
    std::uint32_t clusterHeapOffsetSectors = 0; // u32 at 88
    std::uint32_t clusterCount = 0;             // u32 at 92
    std::uint32_t rootDirectoryCluster = 0;     // u32 at 96

    std::int64_t clusterSizeBytes() const;
    /// Clusters 0 and 1 map to the heap's start; absent on overflow.
    std::optional<std::uint64_t> byteOffset(std::uint64_t forCluster) const;
    /// The 4-byte FAT entry of a heap cluster; absent without a FAT or outside it.
    std::optional<std::uint64_t> fatEntryByteOffset(std::uint64_t forCluster) const;
    /// One past the highest cluster number of the heap (clusterCount + 2, without wrapping).
    std::uint64_t clusterLimit() const { return static_cast<std::uint64_t>(clusterCount) + 2; }

    friend bool operator==(const ExFATVBR&, const ExFATVBR&) = default;
};

namespace ExFATDeletedEntryScanner {

/// Parses a 512-byte boot sector; absent when it is not exFAT or its geometry
/// is out of range. The lost-partition hunter uses it to recognise volumes.
std::optional<ExFATVBR> parseVBR(std::span<const std::uint8_t> from);

}  // namespace ExFATDeletedEntryScanner
}  // namespace lumbra
