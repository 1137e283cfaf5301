#pragma once
// Decides, for a header the carving scan saw, whether a plausible file starts
// there, where it ends and how sure that end is. Internal to the carver; the
// declarations are here so the structure walkers can be tested on their own.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "LumbraCore/Models/RecoverableFileItem.hpp"
#include "LumbraCore/Models/ScanProgress.hpp"

namespace lumbra::CarvedCandidateResolver {

/// The item starting at absolute `startOffset`, or nullopt. `totalBytes` is the
/// absolute end of the scanned range: nothing past it is read or covered.
/// A candidate whose fixed header fields do not hold is no item. `window`, when
/// given, holds the `windowBytes` source bytes from `startOffset` on, so the
/// header test reads nothing the scan already has. Never throws.
std::optional<RecoverableFileItem> resolveCarvedCandidate(int fd, int blockSize, const FileSignatureSpec& spec,
                                                          std::uint64_t startOffset, std::uint64_t totalBytes,
                                                          const std::string& sourcePath, int index,
                                                          const std::set<RescueFileCategory>& enabledCategories,
                                                          const std::uint8_t* window = nullptr,
                                                          std::int64_t windowBytes = 0);

struct JPEGWalk {
    std::int64_t length = 0;  ///< from the start to the byte after the end-of-image marker
    bool reachedTrueEOI = false;
    int skippedEXIFSegments = 0;
    /// The end marker was found by a search after the marker chain broke, not
    /// by walking the segments and the scan data to it.
    bool foundBySearch = false;
};

/// Follows the JPEG markers from SOI to EOI within `maxLength` bytes.
std::optional<JPEGWalk> walkJPEGEndOffset(int fd, int blockSize, std::uint64_t startOffset, std::int64_t maxLength);

struct BoxWalk {
    std::int64_t totalBytes = 0;  ///< bytes covered by whole, known top-level boxes
    bool hasMoovOrMeta = false;
};

/// Walks the top-level ISO base media boxes within `maxLength` bytes.
BoxWalk walkISOBMFFBoxes(int fd, int blockSize, std::uint64_t startOffset, std::int64_t maxLength);

/// Relative position of the first occurrence of `footer` in [0, limit) from
/// `startOffset`, reading a quarter MiB at a time; nullopt when absent.
std::optional<std::int64_t> findFooter(int fd, int blockSize, std::uint64_t startOffset, std::int64_t limit,
                                       const std::vector<std::uint8_t>& footer);

}  // namespace lumbra::CarvedCandidateResolver
