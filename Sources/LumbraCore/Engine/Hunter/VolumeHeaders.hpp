#pragma once
// Recognisers for the volume headers that only the lost-partition hunter
// looks for (NTFS, exFAT and ext come from their scanners). Each takes the bytes read at a candidate offset (at least the sizes named)
// and answers only for a header whose geometry validates; every field is read
// through bounds-checked little- or big-endian readers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lumbra::VolumeHeaders {

struct FAT32Boot {
    int bytesPerSector = 0;
    int sectorsPerCluster = 0;
    std::uint32_t totalSectors = 0;  ///< 0: not stated
    std::string label;               ///< trimmed; may be empty or "NO NAME"
};
/// The first 512 bytes of a FAT32 volume.
std::optional<FAT32Boot> parseFAT32Boot(std::span<const std::uint8_t> sector);

struct APFSContainer {
    std::uint32_t blockSize = 0;
    std::uint64_t blockCount = 0;
};
/// The first 512 bytes of an APFS container (its superblock).
std::optional<APFSContainer> parseAPFSContainer(std::span<const std::uint8_t> block);

struct HFSPlusVolume {
    int version = 0;
    std::uint32_t blockSize = 0;
    std::uint32_t totalBlocks = 0;  ///< 0: not stated
};
/// The first 2048 bytes of an HFS+ or HFSX volume (header at 1024).
std::optional<HFSPlusVolume> parseHFSPlusVolume(std::span<const std::uint8_t> bytes);

}  // namespace lumbra::VolumeHeaders
