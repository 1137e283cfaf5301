/*
 * Reads the FAT32 boot sector and computes where the FATs, their entries and the data clusters
 * lie. parseBPB checks the geometry first, and the offset methods rely on those bounds. Their
 * results count from the volume's start, so a caller must add the partition's offset to reach the
 * source.
 */
#include "LumbraCore/Engine/FileSystems/FAT32/FAT32BootSector.hpp"

#include "LumbraCore/Engine/Source/CheckedArithmetic.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra {

std::int64_t FAT32BPB::clusterSizeBytes() const {
    return static_cast<std::int64_t>(bytesPerSector) * sectorsPerCluster;
}

// The parser bounds every factor (sectors of at most 4096 bytes, 16-bit
// reserved count, at most 4 FATs, 32-bit FAT size), so these products fit.
std::uint64_t FAT32BPB::fatRegionOffset() const {
    return static_cast<std::uint64_t>(reservedSectors) * static_cast<std::uint64_t>(bytesPerSector);
}

// The data follow the reserved sectors and all FAT copies: 32 reserved sectors and two FATs of 8
// sectors make 48, or 24576 bytes at 512 per sector.
std::uint64_t FAT32BPB::dataRegionOffset() const {
    const std::uint64_t sectors = static_cast<std::uint64_t>(reservedSectors) +
                                  static_cast<std::uint64_t>(numFATs) * static_cast<std::uint64_t>(fatSizeSectors);
    return sectors * static_cast<std::uint64_t>(bytesPerSector);
}

std::optional<std::uint64_t> FAT32BPB::byteOffset(std::uint64_t forCluster) const {
    const std::uint64_t base = dataRegionOffset();
    if (forCluster < 2) return base;
    // Data clusters are numbered from 2. With data at 24576 and 4096-byte clusters, cluster 3
    // starts at 28672.
    const auto relative = checkedProduct(forCluster - 2, static_cast<std::uint64_t>(clusterSizeBytes()));
    if (!relative || *relative > UINT64_MAX - base) return std::nullopt;
    return base + *relative;
}

std::optional<std::uint64_t> FAT32BPB::fatEntryByteOffset(std::uint64_t forCluster, int fatCopy) const {
    // The cluster limit keeps the entry inside its own FAT copy; a larger number would land in the
    // next copy or in the data.
    if (forCluster < 2 || forCluster >= clusterLimit() || fatCopy < 0 || fatCopy >= numFATs) return std::nullopt;
    const std::uint64_t copyOffset = static_cast<std::uint64_t>(fatCopy) * static_cast<std::uint64_t>(fatSizeSectors) *
                                     static_cast<std::uint64_t>(bytesPerSector);
    return fatRegionOffset() + copyOffset + 4 * forCluster;
}

// A FAT of 8 sectors of 512 bytes has 1024 entries. An unfilled structure gives 0, so
// fatEntryByteOffset then refuses every cluster.
std::uint64_t FAT32BPB::clusterLimit() const {
    if (fatSizeSectors <= 0 || bytesPerSector <= 0) return 0;
    return static_cast<std::uint64_t>(fatSizeSectors) * static_cast<std::uint64_t>(bytesPerSector) / 4;
}

namespace FATDeletedEntryScanner {

std::optional<FAT32BPB> parseBPB(std::span<const std::uint8_t> from) {
    if (from.size() < 512 || from[510] != 0x55 || from[511] != 0xAA) return std::nullopt;
    const int bytesPerSector = RawSourceReader::readUInt16LE(from, 11);
    if (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 && bytesPerSector != 4096)
        return std::nullopt;
    const int sectorsPerCluster = from[13];
    // A power of two shares no bit with the number below it: 8 & 7 is 0, but 6 & 5 is 4. Zero
    // needs its own test because it would pass this one.
    if (sectorsPerCluster == 0 || (sectorsPerCluster & (sectorsPerCluster - 1)) != 0) return std::nullopt;
    const int numFATs = from[16];
    if (numFATs < 1 || numFATs > 4) return std::nullopt;
    // A non-zero 16-bit FAT size marks FAT12 or FAT16.
    if (from[22] != 0 || from[23] != 0) return std::nullopt;
    const std::uint32_t fatSize = RawSourceReader::readUInt32LE(from, 36);
    // Kept within int so that the derived offsets stay small; no real FAT is that large.
    if (fatSize == 0 || fatSize > 0x7FFFFFFFU) return std::nullopt;
    const std::uint32_t rootCluster = RawSourceReader::readUInt32LE(from, 44);
    if (rootCluster < 2) return std::nullopt;
    FAT32BPB bpb;
    bpb.bytesPerSector = bytesPerSector;
    bpb.sectorsPerCluster = sectorsPerCluster;
    bpb.reservedSectors = RawSourceReader::readUInt16LE(from, 14);
    bpb.numFATs = numFATs;
    bpb.fatSizeSectors = static_cast<int>(fatSize);
    bpb.rootCluster = rootCluster;
    return bpb;
}

}  // namespace FATDeletedEntryScanner
}  // namespace lumbra
