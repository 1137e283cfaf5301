#pragma once
// The repairs as pure functions: bytes in, pieces and report lines out. Texts
// and diagnostics are final; the file layer adds paths, sizes and the digest.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "LumbraCore/Engine/Repair/RepairByteSource.hpp"
#include "LumbraCore/Engine/Repair/RepairOutcome.hpp"

namespace lumbra::repair {

RepairOutcome planJPEGHeal(std::span<const std::uint8_t> input);
RepairOutcome planPNGHeal(std::span<const std::uint8_t> input);
RepairOutcome planRAWPreviewExtraction(std::span<const std::uint8_t> input);
RepairOutcome planPDFHeal(std::span<const std::uint8_t> input);
/// `reference` must hold a `moov` box; the caller checks that first.
RepairOutcome planTruncatedMP4(const RepairByteSource& damaged, const RepairByteSource& reference);
/// What trimming a grafted index to the media data did, over the tracks
/// whose sample tables could be followed.
struct IndexTrim {
    std::uint64_t totalSamples = 0;
    std::uint64_t keptSamples = 0;
    bool trimmed = false;
};

/// Cuts every track of `moov` (one whole moov box, offsets already in output
/// positions) after its last sample that lies wholly in [mediaBegin,
/// mediaEnd), with its chunk, timing, sync and duration entries to match.
/// Tracks without readable sample tables stay as they are.
IndexTrim trimIndexToMediaData(std::vector<std::uint8_t>& moov, std::uint64_t mediaBegin, std::uint64_t mediaEnd);

RepairOutcome planZIPSalvage(const RepairByteSource& input);

/// Offset of the first start-of-scan marker of the JPEG that starts at 0,
/// found by walking the segment lengths from the start-of-image marker;
/// nullopt when the walk breaks or ends before a scan.
std::optional<std::size_t> firstStartOfScan(std::span<const std::uint8_t> jpeg);

/// The smallest output that needs ZIP64 fields: no 32-bit size or offset may
/// reach it, and the entry counts stay at most 65,535.
inline constexpr std::uint64_t zip32Limit = 0xFFFFFFFFull;
inline constexpr std::size_t zipEntryLimit = 0xFFFF;

}  // namespace lumbra::repair
