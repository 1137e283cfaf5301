/*
 * Expands an NTFS run list into absolute byte extents in file order. Each run is a header byte, a
 * cluster count and a signed cluster offset relative to the previous stored run. Decoding ends at
 * the first run that fails a check and keeps the extents before it, so callers compare
 * coveredBytes with the real size to see whether the file is whole.
 */
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDataRuns.hpp"

#include <algorithm>

namespace lumbra::NTFSDeletedEntryScanner {

namespace {

std::uint64_t readLittleEndian(std::span<const std::uint8_t> bytes, std::size_t at, unsigned size) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
    return value;
}

}  // namespace

DecodedDataRuns decodeDataRuns(std::span<const std::uint8_t> attribute, std::size_t runListOffset,
                               std::uint64_t realSize, const RunListGeometry& geometry) {
    DecodedDataRuns result;
    if (geometry.clusterSizeBytes == 0) return result;
    std::uint64_t remaining = realSize;
    std::int64_t previousCluster = 0;
    std::size_t position = runListOffset;
    while (position < attribute.size() && remaining > 0 && result.extents.size() < maximumDataRuns) {
        const std::uint8_t header = attribute[position];
        const unsigned lengthSize = header & 0x0F;
        const unsigned offsetSize = header >> 4;
        if (header == 0 || header > 0x8F || lengthSize < 1 || lengthSize > 8) break;
        // Header 0x21 means one length byte and two offset bytes, so the run takes 4 bytes; 21 18
        // 34 56 is 0x18 = 24 clusters at offset +0x5634.
        const std::size_t runBytes = 1 + lengthSize + offsetSize;
        if (attribute.size() - position < runBytes) break;

        const std::uint64_t clusterCount = readLittleEndian(attribute, position + 1, lengthSize);
        if (clusterCount == 0) break;
        std::uint64_t runByteCount = 0;
        if (__builtin_mul_overflow(clusterCount, geometry.clusterSizeBytes, &runByteCount)) break;
        // The last cluster is rarely full: with 4096-byte clusters and 5000 bytes remaining, a
        // two-cluster run covers 5000, not 8192.
        const std::uint64_t covered = std::min(runByteCount, remaining);
        // FileByteExtent lengths are signed; a run past 2^63 bytes cannot be real.
        if (covered > static_cast<std::uint64_t>(INT64_MAX)) break;

        // A run without an offset is a hole. It leaves previousCluster alone, so the next stored
        // run still counts from the last stored one.
        if (offsetSize == 0) {
            result.extents.emplace_back(0, static_cast<std::int64_t>(covered), true);
        } else {
            std::uint64_t raw = readLittleEndian(attribute, position + 1 + lengthSize, offsetSize);
            // Extends the sign of a short offset: the single byte 0xF0 becomes -16. Eight-byte
            // offsets are skipped, as a shift by 64 is undefined.
            if (offsetSize < 8 && (raw >> (8 * offsetSize - 1)) & 1) raw |= ~std::uint64_t{0} << (8 * offsetSize);
            std::int64_t cluster = 0;
            if (__builtin_add_overflow(previousCluster, static_cast<std::int64_t>(raw), &cluster)) break;
            if (cluster < 1) break;
            std::uint64_t clusterByteOffset = 0;
            std::uint64_t absoluteOffset = 0;
            std::uint64_t runEnd = 0;
            if (__builtin_mul_overflow(static_cast<std::uint64_t>(cluster), geometry.clusterSizeBytes,
                                       &clusterByteOffset) ||
                __builtin_add_overflow(geometry.partitionOffset, clusterByteOffset, &absoluteOffset) ||
                __builtin_add_overflow(absoluteOffset, covered, &runEnd) || runEnd > geometry.sourceSizeBytes)
                break;
            result.extents.emplace_back(absoluteOffset, static_cast<std::int64_t>(covered), false);
            previousCluster = cluster;
        }
        result.coveredBytes += covered;
        remaining -= covered;
        position += runBytes;
    }
    return result;
}

}  // namespace lumbra::NTFSDeletedEntryScanner
