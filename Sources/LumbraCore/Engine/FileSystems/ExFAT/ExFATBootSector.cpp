/*
 * Turns an exFAT boot sector into volume geometry, then maps cluster numbers to byte positions in
 * the heap and in the FAT. parseVBR admits only sectors of 512 to 4096 bytes and clusters of at
 * most 32 MiB, and the offset arithmetic relies on those limits. Positions count from the volume's
 * start, so a caller adds the partition offset before reading.
 */
#include "LumbraCore/Engine/FileSystems/ExFAT/ExFATBootSector.hpp"

#include <cstring>

#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra {

std::int64_t ExFATVBR::clusterSizeBytes() const {
    return static_cast<std::int64_t>(bytesPerSector) * sectorsPerCluster;
}

std::optional<std::uint64_t> ExFATVBR::byteOffset(std::uint64_t forCluster) const {
    // A 32-bit sector count times a sector of at most 4096 bytes fits easily.
    const std::uint64_t heapStart = static_cast<std::uint64_t>(clusterHeapOffsetSectors) * static_cast<std::uint64_t>(bytesPerSector);
    if (forCluster < 2) return heapStart;
    std::uint64_t relative = 0;
    // Heap numbering starts at 2: with 4096-byte clusters, cluster 5 lies 3 * 4096 = 12288 bytes
    // past the heap's start.
    if (__builtin_mul_overflow(forCluster - 2, static_cast<std::uint64_t>(clusterSizeBytes()), &relative))
        return std::nullopt;
    if (relative > UINT64_MAX - heapStart) return std::nullopt;
    return heapStart + relative;
}

std::optional<std::uint64_t> ExFATVBR::fatEntryByteOffset(std::uint64_t forCluster) const {
    if (fatOffsetSectors == 0 || fatLengthSectors == 0) return std::nullopt;
    if (forCluster < 2 || forCluster >= clusterLimit()) return std::nullopt;
    // Entry c fills bytes 4c to 4c + 3, so a FAT of one 512-byte sector ends with entry 127. The
    // table's length is checked apart from the cluster count because the two are separate boot
    // sector fields and may disagree.
    const std::uint64_t fatBytes = static_cast<std::uint64_t>(fatLengthSectors) * static_cast<std::uint64_t>(bytesPerSector);
    // forCluster < 2^32 + 2 here, so 4c + 4 cannot wrap.
    if (fatBytes < 4 * forCluster + 4) return std::nullopt;
    return static_cast<std::uint64_t>(fatOffsetSectors) * static_cast<std::uint64_t>(bytesPerSector) + 4 * forCluster;
}

namespace ExFATDeletedEntryScanner {

std::optional<ExFATVBR> parseVBR(std::span<const std::uint8_t> from) {
    if (from.size() < 512 || from[510] != 0x55 || from[511] != 0xAA) return std::nullopt;
    if (std::memcmp(from.data() + 3, "EXFAT   ", 8) != 0) return std::nullopt;
    const int sectorShift = from[108];
    const int clusterShift = from[109];
    // Checked before the shifts below use them: 9 and 3 give 512-byte sectors, 8 to a cluster,
    // 4096 bytes in all.
    if (sectorShift < 9 || sectorShift > 12 || clusterShift > 20 || sectorShift + clusterShift > 25) return std::nullopt;
    const std::uint32_t clusterCount = RawSourceReader::readUInt32LE(from, 92);
    const std::uint32_t rootCluster = RawSourceReader::readUInt32LE(from, 96);
    if (clusterCount == 0 || rootCluster < 2) return std::nullopt;
    ExFATVBR vbr;
    vbr.bytesPerSector = 1 << sectorShift;
    vbr.sectorsPerCluster = 1 << clusterShift;
    vbr.fatOffsetSectors = RawSourceReader::readUInt32LE(from, 80);
    vbr.fatLengthSectors = RawSourceReader::readUInt32LE(from, 84);
    vbr.clusterHeapOffsetSectors = RawSourceReader::readUInt32LE(from, 88);
    vbr.clusterCount = clusterCount;
    vbr.rootDirectoryCluster = rootCluster;
    return vbr;
}

}  // namespace ExFATDeletedEntryScanner
}  // namespace lumbra
