#pragma once
// The update-sequence ("multi-sector transfer") protection of NTFS records:
// the last two bytes of every 512-byte stride are stored in the record's
// update-sequence array and replaced on disk by the sequence number, so a torn
// write can be detected. Reading a record means putting them back.

#include <cstdint>
#include <span>
#include <vector>

#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::NTFSDeletedEntryScanner {

/// NTFS protects records in strides of 512 bytes whatever the volume's sector
/// size: a 4096-byte record on a 4096-byte-sector volume carries 9 entries.
inline constexpr int updateSequenceStrideBytes = 512;

struct UpdateSequenceFixup {
    struct SectorEnd {
        std::size_t sectorEnd = 0;         ///< offset in the record just past the stride
        std::size_t replacementOffset = 0; ///< where the stride's real last two bytes are kept
        bool replaced = false;             ///< false: the stored number did not match (torn write)
    };
    std::vector<SectorEnd> sectorEnds;  ///< every stride end that was checked, in order
};

/// Puts back the last two bytes of each protected stride of `record`, in place.
/// Nothing is done when the array's offset is below 42, its count below 2, or
/// it does not fit in the record. A stride whose stored bytes do not match the
/// sequence number is left as it is (and reported as not replaced).
UpdateSequenceFixup applyUSAFixup(std::span<std::uint8_t> record, int bytesPerSector);

/// The source byte runs that give back the fixed-up bytes of a resident value
/// lying at [valueStart, valueStart + valueLength) of the record at
/// `recordAbsoluteOffset`: the value's own bytes, with each replaced stride end
/// it covers taken from the update-sequence array instead. `tornBytes` is set
/// when the value covers a stride end whose sequence number did not match.
std::vector<FileByteExtent> residentValueExtents(std::uint64_t recordAbsoluteOffset, std::size_t valueStart,
                                                 std::size_t valueLength, const UpdateSequenceFixup& fixup,
                                                 bool& tornBytes);

}  // namespace lumbra::NTFSDeletedEntryScanner
