/*
 * Validates an NTFS boot sector and derives the cluster size, the $MFT position and the record
 * size from it. Parsing gives either a complete geometry or nothing, so a caller never gets a
 * partly filled one.
 */
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSBootSector.hpp"

#include <cstring>

#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra {

std::optional<std::uint64_t> NTFSVBR::mftByteOffset() const {
    const auto clusterBytes = static_cast<std::uint64_t>(clusterSizeBytes());
    // Covers a default-constructed geometry; parseVBR lets no zero cluster size through.
    if (clusterBytes == 0) return 0;
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(mftStartCluster, clusterBytes, &product)) return std::nullopt;
    return product;
}

namespace NTFSDeletedEntryScanner {

std::optional<NTFSVBR> parseVBR(std::span<const std::uint8_t> from) {
    if (from.size() < 512 || from[510] != 0x55 || from[511] != 0xAA) return std::nullopt;
    if (std::memcmp(from.data() + 3, "NTFS    ", 8) != 0) return std::nullopt;

    NTFSVBR vbr;
    vbr.bytesPerSector = RawSourceReader::readUInt16LE(from, 11);
    if (vbr.bytesPerSector != 512 && vbr.bytesPerSector != 1024 && vbr.bytesPerSector != 2048 &&
        vbr.bytesPerSector != 4096)
        return std::nullopt;
    // Values of 0xF4 and up encode huge clusters as a power of two; they are
    // not plain factors, so they fail the power-of-two test with 128 as the cap.
    vbr.sectorsPerCluster = from[13];
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 12 & 11 is 8 and is
    // refused.
    if (vbr.sectorsPerCluster == 0 || vbr.sectorsPerCluster > 128 ||
        (vbr.sectorsPerCluster & (vbr.sectorsPerCluster - 1)) != 0)
        return std::nullopt;
    vbr.mftStartCluster = RawSourceReader::readUInt64LE(from, 48);
    if (vbr.mftStartCluster == 0) return std::nullopt;

    const std::uint8_t recordCode = from[64];
    std::int64_t recordSize = 0;
    if (recordCode == 0) {
        recordSize = 1024;
    } else if (recordCode <= 127) {
        recordSize = static_cast<std::int64_t>(recordCode) * vbr.clusterSizeBytes();
    } else if (recordCode >= 0xF2 && recordCode <= 0xF7) {
        // The byte is a negative exponent in two's complement: 0xF6 is -10, giving 2^10 = 1024
        // bytes.
        recordSize = std::int64_t{1} << (256 - recordCode);
    } else {
        return std::nullopt;
    }
    // Matters for the cluster-count form: one cluster of 32,768 bytes is too large for a record.
    if (recordSize < 512 || recordSize > 16384) return std::nullopt;
    vbr.mftRecordSize = static_cast<int>(recordSize);
    return vbr;
}

}  // namespace NTFSDeletedEntryScanner
}  // namespace lumbra
