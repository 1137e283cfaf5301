#pragma once
// Decoding of a non-resident attribute's data-run list into absolute byte runs.

#include <cstdint>
#include <span>
#include <vector>

#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::NTFSDeletedEntryScanner {

/// Runs a file's list may hold before the rest is ignored.
inline constexpr std::size_t maximumDataRuns = 512;

/// Where the runs of one volume may lie.
struct RunListGeometry {
    std::uint64_t partitionOffset = 0;
    std::uint64_t clusterSizeBytes = 0;
    std::uint64_t sourceSizeBytes = 0;
};

struct DecodedDataRuns {
    std::vector<FileByteExtent> extents;  ///< in file order; sparse runs have offset 0
    std::uint64_t coveredBytes = 0;       ///< sum of the extents' lengths
};

/// Decodes the run list that starts at `runListOffset` inside `attribute`,
/// until `realSize` bytes are covered, the list ends, or 512 runs are taken.
/// A run that is malformed, overflows, starts at cluster 0 or below, or ends
/// past the source ends the list; the runs before it are kept, so the result
/// may cover less than `realSize`.
DecodedDataRuns decodeDataRuns(std::span<const std::uint8_t> attribute, std::size_t runListOffset,
                               std::uint64_t realSize, const RunListGeometry& geometry);

}  // namespace lumbra::NTFSDeletedEntryScanner
