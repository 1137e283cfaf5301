/*
 * Restores the stride ends of a record in memory and, for data stored inside it, works out which
 * source bytes yield the same restored content. The second step relies on the list of stride ends
 * the first one returns, because the source itself still holds the sequence number at those
 * places.
 */
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSUpdateSequence.hpp"

#include <algorithm>

#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::NTFSDeletedEntryScanner {

UpdateSequenceFixup applyUSAFixup(std::span<std::uint8_t> record, int bytesPerSector) {
    UpdateSequenceFixup fixup;
    if (bytesPerSector < 2) return fixup;
    const std::size_t arrayOffset = RawSourceReader::readUInt16LE(record, 4);
    const std::size_t count = RawSourceReader::readUInt16LE(record, 6);
    // Entry 0 is the sequence number itself, so a count below 2 leaves nothing to put back.
    if (arrayOffset < 42 || count < 2 || record.size() < arrayOffset + 2 * count) return fixup;
    const std::uint8_t number0 = record[arrayOffset];
    const std::uint8_t number1 = record[arrayOffset + 1];
    const auto stride = static_cast<std::size_t>(bytesPerSector);
    for (std::size_t k = 1; k < count; ++k) {
        const std::size_t sectorEnd = k * stride;
        if (sectorEnd > record.size()) break;
        // With the array at 48, stride 1 ends at 512 and its bytes are kept at 50; stride 2 ends
        // at 1,024 with its bytes at 52.
        UpdateSequenceFixup::SectorEnd end{sectorEnd, arrayOffset + 2 * k, false};
        if (record[sectorEnd - 2] == number0 && record[sectorEnd - 1] == number1) {
            record[sectorEnd - 2] = record[end.replacementOffset];
            record[sectorEnd - 1] = record[end.replacementOffset + 1];
            end.replaced = true;
        }
        fixup.sectorEnds.push_back(end);
    }
    return fixup;
}

// For a value at [400, 600) with the array at 48, the runs are 110 bytes from 400, 2 from 50 and
// 88 from 512, 200 in all.
std::vector<FileByteExtent> residentValueExtents(std::uint64_t recordAbsoluteOffset, std::size_t valueStart,
                                                 std::size_t valueLength, const UpdateSequenceFixup& fixup,
                                                 bool& tornBytes) {
    std::vector<FileByteExtent> extents;
    auto append = [&](std::size_t inRecord, std::size_t length) {
        if (length == 0) return;
        const std::uint64_t offset = recordAbsoluteOffset + inRecord;
        // Pieces that touch in the source are joined, so an unbroken value stays one extent.
        if (!extents.empty() && !extents.back().isSparse &&
            extents.back().offset + static_cast<std::uint64_t>(extents.back().length) == offset) {
            extents.back().length += static_cast<std::int64_t>(length);
            return;
        }
        extents.emplace_back(offset, static_cast<std::int64_t>(length), false);
    };
    const std::size_t valueEnd = valueStart + valueLength;
    std::size_t cursor = valueStart;
    for (const auto& end : fixup.sectorEnds) {
        const std::size_t protectedStart = end.sectorEnd - 2;
        if (end.sectorEnd <= valueStart || protectedStart >= valueEnd) continue;
        // The cursor stays put, so the torn bytes are included as stored in the next piece.
        if (!end.replaced) {
            tornBytes = true;
            continue;
        }
        const std::size_t pieceStart = std::max(valueStart, protectedStart);
        const std::size_t pieceEnd = std::min(valueEnd, end.sectorEnd);
        append(cursor, pieceStart - cursor);
        // A value starting at 511 covers only the second protected byte, so the offset into the
        // entry is 1.
        append(end.replacementOffset + (pieceStart - protectedStart), pieceEnd - pieceStart);
        cursor = pieceEnd;
    }
    append(cursor, valueEnd - cursor);
    return extents;
}

}  // namespace lumbra::NTFSDeletedEntryScanner
