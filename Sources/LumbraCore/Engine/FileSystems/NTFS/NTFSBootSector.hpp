#pragma once
// The NTFS boot sector (volume boot record): the geometry every other read of
// the volume is computed from.

#include <cstdint>
#include <optional>
#include <span>

namespace lumbra {

struct NTFSVBR {
    int bytesPerSector = 0;          // u16 at 11
    int sectorsPerCluster = 0;       // u8 at 13
    std::uint64_t mftStartCluster = 0;  // u64 at 48
    int mftRecordSize = 0;           // from the signed byte at 64

    int clusterSizeBytes() const { return bytesPerSector * sectorsPerCluster; }
    /// The $MFT's offset from the volume start; absent when it overflows.
    std::optional<std::uint64_t> mftByteOffset() const;

    friend bool operator==(const NTFSVBR&, const NTFSVBR&) = default;
};

namespace NTFSDeletedEntryScanner {

/// Parses a boot sector (at least 512 bytes). Absent unless the end-of-sector
/// signature, the "NTFS    " OEM identifier, a listed sector size, a plain
/// power-of-two cluster factor, a non-zero $MFT cluster and a record size of
/// 512...16384 bytes are all present. Also used to recognise lost NTFS volumes.
std::optional<NTFSVBR> parseVBR(std::span<const std::uint8_t> from);

}  // namespace NTFSDeletedEntryScanner
}  // namespace lumbra
