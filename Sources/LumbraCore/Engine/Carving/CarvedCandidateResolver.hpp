#pragma once
// Decides, for a header the carving scan saw, whether a plausible file starts
// there, where it ends and how sure that end is. Internal to the carver; the
// declarations are here so the structure walkers can be tested on their own.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"
#include "LumbraCore/Models/ScanProgress.hpp"

namespace lumbra::CarvedCandidateResolver {

// How much work a candidate may cost. Every length and count a walk reads
// comes from the card, so the resolver, not each rule, bounds the work: work
// is counted in bytes read from the source, and a walk prices its other work
// (bytes decoded, entries visited) in bytes too.
//
// - candidateWorkLimit (1 GiB): what one candidate may take. The largest file
//   the catalog lists is 512 MiB, and the costliest real ends take about one
//   pass over the file (a 7-Zip CRC over 200 MiB, a 100 MiB gzip decoded, the
//   directories and arrays of an 80 MiB TIFF), so every real file's end is
//   found with room to spare.
// - unprovenScanWork(range) (4 x the range + 64 MiB): what all candidates
//   whose end is not proven may take together in one scan. Proven files are
//   passed over, so their work follows the card's size; unproven ones are
//   looked inside, and a crafted card of false headers that each lead a walk
//   to the card's end would otherwise cost the square of its size.
// - lateCandidateWork (16 KiB): what each candidate may take once that is
//   spent. A file of the card still gets its header read and its first
//   stretch walked, and is listed Partial where its end lay further; a card
//   of false headers every 4 KiB then costs about four times its size more.
inline constexpr std::int64_t candidateWorkLimit = std::int64_t{1} << 30;
inline constexpr std::int64_t lateCandidateWork = 16 * 1024;
inline constexpr std::int64_t unprovenScanWork(std::uint64_t rangeBytes) {
    constexpr std::int64_t slack = 64 * 1024 * 1024;
    constexpr std::uint64_t most = (static_cast<std::uint64_t>(INT64_MAX) - slack) / 4;
    return static_cast<std::int64_t>(std::min(rangeBytes, most)) * 4 + slack;
}

/// The work one candidate may take (in), and took (out).
struct WorkBudget {
    std::int64_t allowed = candidateWorkLimit;
    std::int64_t spent = 0;
    /// The budget ran out before the rule ended: the item, if any, is Partial.
    bool ranOut = false;
};

/// The item starting at absolute `startOffset`, or nullopt. `totalBytes` is the
/// absolute end of the scanned range: nothing past it is read or covered.
/// A candidate whose fixed header fields do not hold is no item. `window`, when
/// given, holds the `windowBytes` source bytes from `startOffset` on, so the
/// header test reads nothing the scan already has. Every read goes around bad
/// blocks and reads on after a short read: a walk or a footer search goes on
/// past an unreadable block, a length field in one gives the default length,
/// and an item whose listed bytes include unreadable ones is Partial, while
/// unreadable blocks past its end change nothing. Never throws.
std::optional<RecoverableFileItem> resolveCarvedCandidate(int fd, int blockSize, const FileSignatureSpec& spec,
                                                          std::uint64_t startOffset, std::uint64_t totalBytes,
                                                          const std::string& sourcePath, int index,
                                                          const std::set<RescueFileCategory>& enabledCategories,
                                                          const std::uint8_t* window = nullptr,
                                                          std::int64_t windowBytes = 0);

/// An item and what the scan needs to know about its end.
struct ResolvedCandidate {
    RecoverableFileItem item;
    /// The format's own structure proves where the item ends, also where
    /// unreadable blocks lie inside it: the scan may pass over its bytes.
    bool endProven = false;
    /// The format ties the end to this very start (a ZIP's directory says
    /// where the archive begins): it stays proven across unreadable blocks
    /// found inside the item later.
    bool endTiedToStart = false;
    /// The item's own leading header when it is shorter than the format's
    /// minimum size: after an end that is not proven, a file may start right
    /// behind it (a ZIP member stored whole is one).
    std::optional<std::int64_t> headerBytes;
    /// Relative to the item's start: the end was followed past an unreadable
    /// block that may have held it, so an item the scan lists from here on,
    /// before this one's end, ends it there.
    std::optional<std::int64_t> cutFrom;
    /// The end is only claimed (a length field, a footer found by search, a
    /// walk that could not go on): the scan looks inside the item, and the
    /// first item it lists beginning at a sector-aligned offset inside it
    /// ends it there, Partial.
    bool endClaimed = false;
    /// Relative to the item's start: local headers of members an archive walk
    /// stepped over, parts of this archive and no archives of their own.
    std::vector<std::int64_t> memberHeaders;
    /// The digest was left to the caller (`item.sha256` is empty): it hashes
    /// the first `digestBytes` bytes of the window, where the item starts.
    std::optional<std::int64_t> digestBytes;
    /// The digest was left to the caller until the item's length is final
    /// (`item.sha256` is empty): a claimed end may still be cut.
    bool digestDeferred = false;
};

/// The name of the `index`-th item listed, with its extension.
std::string itemName(int index, const std::string& extension);

/// The item's digest: SHA-256 of its first 4 MiB as a copy gets them (zeros
/// for unreadable blocks), read through the bad-block reader.
std::string fingerprint(int fd, int blockSize, std::uint64_t startOffset, std::int64_t length);

/// resolveCarvedCandidate for the scan, which also tells whether the end is
/// proven; `windowUnreadable` lists the unreadable blocks of `window`
/// (absolute offsets): one inside the item makes it Partial. Bytes of the
/// item past the window and past what the resolver read are not known to be
/// readable here: the scan settles them as its later windows read them.
/// With `digestLater`, an item whose digested bytes all lie in the window
/// leaves the digest to the caller (`digestBytes`), who may hash it on
/// another thread while it goes on scanning.
std::optional<ResolvedCandidate> resolveCandidate(
    int fd, int blockSize, const FileSignatureSpec& spec, std::uint64_t startOffset, std::uint64_t totalBytes,
    const std::string& sourcePath, int index, const std::set<RescueFileCategory>& enabledCategories,
    const std::uint8_t* window, std::int64_t windowBytes,
    const std::vector<RawSourceReader::UnreadableRange>& windowUnreadable, bool digestLater = false,
    WorkBudget* work = nullptr);

/// What decoding a JPEG's scans showed about the end marker the walk reached.
enum class JPEGScanVerdict {
    whole,       ///< the scans' codes decode to exactly the frame's blocks
    broken,      ///< a scan's codes do not decode, or decode to more or fewer blocks: it did not end there
    unprovable,  ///< a coding this check does not decode (arithmetic, lossless, hierarchical, DNL)
    unreadable,  ///< scan data or a table lay in an unreadable block
};

struct JPEGWalk {
    std::int64_t length = 0;  ///< from the start to the byte after the end-of-image marker
    bool reachedTrueEOI = false;
    int skippedEXIFSegments = 0;
    /// The end marker was found by a search after the marker chain broke, not
    /// by walking the segments and the scan data to it.
    bool foundBySearch = false;
    JPEGScanVerdict scans = JPEGScanVerdict::whole;
};

/// Follows the JPEG markers from SOI to EOI within `maxLength` bytes. A marker
/// or segment length in an unreadable block sends it to the search for the
/// end marker; the entropy-coded data is decoded where the coding allows
/// (JPEGScanDecode.hpp) and searched on through unreadable blocks.
std::optional<JPEGWalk> walkJPEGEndOffset(int fd, int blockSize, std::uint64_t startOffset, std::int64_t maxLength);

struct BoxWalk {
    std::int64_t totalBytes = 0;  ///< bytes covered by whole top-level boxes
    bool hasMoovOrMeta = false;
    /// The walk stopped at a box header it could not read.
    bool stoppedAtUnreadableBytes = false;
    /// The walk ended where the file does: the bytes after the last box are
    /// no box header (or begin another file's "ftyp"), or fewer than a box
    /// header's 8 bytes are left. A walk stopped by a box that does not fit,
    /// by one it could not vouch for or by a box running to the end is not.
    bool endProven = false;
    /// The box at `totalBytes` has size 0: it runs to the end of the file,
    /// which nothing in it gives.
    bool lastBoxRunsToEnd = false;
};

/// Walks the top-level ISO base media boxes within `maxLength` bytes, any box
/// whose type is four printable characters, by its size.
BoxWalk walkISOBMFFBoxes(int fd, int blockSize, std::uint64_t startOffset, std::int64_t maxLength);

/// Relative position of the first occurrence of `footer` in [0, limit) from
/// `startOffset`, reading a quarter MiB at a time around bad blocks; the
/// search goes on past unreadable blocks and only the source's end stops it
/// early. nullopt when absent.
std::optional<std::int64_t> findFooter(int fd, int blockSize, std::uint64_t startOffset, std::int64_t limit,
                                       const std::vector<std::uint8_t>& footer);

}  // namespace lumbra::CarvedCandidateResolver
