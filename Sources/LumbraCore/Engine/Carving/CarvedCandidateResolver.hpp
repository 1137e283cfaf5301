#pragma once
// Decides, for a header the carving scan saw, whether a plausible file starts
// there, where it ends and how sure that end is. Internal to the carver; the
// declarations are here so the structure walkers can be tested on their own.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <utility>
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
// - candidateWorkLimit (1 GiB): what one candidate may take. The catalog's
//   largest maximum is 512 MiB, and the costliest real ends take about one
//   pass over the file (a 7-Zip CRC over 200 MiB, a 100 MiB gzip decoded, the
//   directories and arrays of an 80 MiB TIFF, each array read once), so every
//   real file's end is found with room to spare. A longer video is followed
//   by its boxes, chunks or elements, whose headers alone are read.
// - Searches across bytes that prove nothing (a footer, a ZIP's end record,
//   a streamed ZIP member's descriptor) are shared by the candidates of a
//   scan (SharedSearches): per pattern the scan keeps how far the source has
//   been searched and where the pattern lies, so a later candidate searches
//   only what no earlier one did. Forty cut archives that each look 32 MiB
//   ahead for an end record cost one pass, and a pattern's search costs
//   about one read of the card however many candidates ask.
// - unprovenScanWork(range) (4 x the range + 64 MiB): the scan's pool. It
//   pays for all the work of a candidate that the scan does not pass over
//   (an end not proven, content no check verified), and for the rest beyond
//   provenWorkAllowance of the bytes it passes over (4 x them + 64 KiB):
//   one rule, `verifiedBytes`, says both how far the scan passes over an
//   item and what of its work is free. Bytes passed over are never walked
//   again, so free work follows the card's size; bytes looked inside may
//   begin the same format again every few KiB, and a crafted card of such
//   headers would otherwise cost the square of its size. A check's work on
//   content it could not verify (a stream that decodes past its allowance,
//   an archive of other coders) is its candidate's, paid for by the pool
//   like its walk. With the searches shared, a card of real files, cut and
//   damaged ones included, stays far inside the pool.
// - Once the pool is spent, a candidate still gets its whole budget (up to
//   4 x what is left of the range + 64 KiB) unless two stretches of earlier
//   costly work of its own format cover its start: a stretch begins at a
//   candidate that had its whole budget after the pool was spent and cost
//   the pool something, and is as long as that cost. A file whose walk
//   proves its end after a cut file of its format is therefore walked whole,
//   and a crafted card whose false headers (say a JPEG start every 4 KiB
//   inside one long chain of segments) each walk far and end unproven pays
//   each stretch of it at most twice per format. A candidate inside two such
//   stretches gets lateCandidateWork (16 KiB): its header is read and its
//   first stretch walked, and it is listed Partial where its end lay further.
inline constexpr std::int64_t candidateWorkLimit = std::int64_t{1} << 30;
inline constexpr std::int64_t lateCandidateWork = 16 * 1024;
inline constexpr std::int64_t unprovenScanWork(std::uint64_t rangeBytes) {
    constexpr std::int64_t slack = 64 * 1024 * 1024;
    constexpr std::uint64_t most = (static_cast<std::uint64_t>(INT64_MAX) - slack) / 4;
    return static_cast<std::int64_t>(std::min(rangeBytes, most)) * 4 + slack;
}
/// The work a candidate whose end is proven takes for free: beyond it, a
/// proven walk draws on the pool like an unproven one.
inline constexpr std::int64_t provenWorkAllowance(std::int64_t length) {
    constexpr std::int64_t slack = 64 * 1024;
    return std::min<std::int64_t>(std::max<std::int64_t>(length, 0), (INT64_MAX - slack) / 4) * 4 + slack;
}

/// What the content check of a file whose walk proves its end may take of
/// its own, never of the pool nor of its candidate's budget, where the work
/// follows its bytes (a CRC, a stream inflated, a clip's frames read, each
/// picture's decoding apart): 16 x its length + 64 KiB.
inline constexpr std::int64_t provenCheckAllowance(std::int64_t length) {
    return provenWorkAllowance(length > INT64_MAX / 4 ? INT64_MAX : std::max<std::int64_t>(length, 0) * 4);
}

/// The most a check priced by its file's structure may take. Decoding a
/// photo's scans visits every block of each scan, however few bytes code
/// them (a band of zeros is one end-of-band run): a black progressive photo
/// of 4000 x 3000 takes over a million visits for 70 KB. The frame and scan
/// headers give that number before a scan is decoded; a crafted photo may
/// claim far more than any picture holds (the decoder follows refinements
/// for 2 Mi blocks at most, and a real encoder's scans are a dozen or so),
/// so the number is bounded here, not the bytes that claim it.
inline constexpr std::int64_t mostStructuredCheckWork = std::int64_t{1} << 28;
/// The allowance of a check whose structure says it takes `work`, for a
/// file of `length` bytes: that work, its bytes and a little more, at most
/// mostStructuredCheckWork.
inline constexpr std::int64_t structuredCheckAllowance(std::int64_t work, std::int64_t length) {
    constexpr std::int64_t slack = 64 * 1024;
    return std::min(mostStructuredCheckWork, std::clamp<std::int64_t>(work, 0, mostStructuredCheckWork) +
                                                 std::clamp<std::int64_t>(length, 0, mostStructuredCheckWork) +
                                                 slack);
}

/// The allowance of a check that decodes a file whose structure says what
/// it unpacks to (`declared` bytes: an xz index, a 7-Zip header), for a
/// file of `length` bytes; nullopt where that fits the allowance its length
/// gives (provenCheckAllowance), as for every real file that compresses
/// sixteenfold or less. A file that says it unpacks to more, a bomb or a
/// log of one line repeated, is priced at declaredOutputPrice for each byte
/// it unpacks to, so the part beyond what its bytes are worth comes from the
/// scan's pool as its candidate is met (see resolveCandidate): a card of
/// thousandfold streams costs what the pool pays, not sixteen times the
/// card. One that could not be decoded whole within mostStructuredCheckWork
/// is never decoded: it gets an allowance no pool pays, and is left
/// unchecked, never graded for it.
inline constexpr std::int64_t declaredOutputPrice = 4;
inline constexpr std::optional<std::int64_t> declaredOutputAllowance(std::int64_t length, std::uint64_t declared) {
    constexpr std::int64_t slack = 64 * 1024;
    length = std::max<std::int64_t>(length, 0);
    const std::int64_t usual = provenCheckAllowance(length);
    // The decoders charge a byte of work for each byte read or produced.
    if (declared <= static_cast<std::uint64_t>(usual - std::min(usual, length))) return std::nullopt;
    if (declared > static_cast<std::uint64_t>(mostStructuredCheckWork / declaredOutputPrice) ||
        length > mostStructuredCheckWork)
        return INT64_MAX;
    const std::int64_t priced = static_cast<std::int64_t>(declared) * declaredOutputPrice + length + slack;
    return priced > mostStructuredCheckWork ? INT64_MAX : std::max(priced, usual);
}

/// Searches for fixed byte patterns shared by the candidates of one scan:
/// per pattern, a stretch of the source already searched and where the
/// pattern lies in it, with the unreadable blocks met there.
class SharedSearches {
public:
    struct Memo {
        std::vector<std::uint8_t> pattern;
        /// Every readable occurrence starting in [from, searchedTo) is in `hits`.
        std::uint64_t from = 0;
        std::uint64_t searchedTo = 0;
        std::vector<std::uint64_t> hits;
        /// The unreadable blocks met while searching, by offset.
        std::vector<RawSourceReader::UnreadableRange> unreadable;
    };
    SharedSearches() = default;
    // A copy holds the same memos, shared until one of the two searches on
    // with one: the scan keeps a copy with every place it may go back to,
    // which costs a pointer per pattern. Where the last one asked was is
    // each copy's own.
    SharedSearches(const SharedSearches& other) : memos_(other.memos_) {}
    SharedSearches& operator=(const SharedSearches& other) {
        memos_ = other.memos_;
        last_ = nullptr;
        return *this;
    }
    /// The memo of `pattern`, this copy's own: valid until this copy is
    /// copied or assigned.
    Memo& memoFor(const std::vector<std::uint8_t>& pattern) {
        if (last_ && (*last_)->pattern == pattern) return own(*last_);
        for (std::shared_ptr<Memo>& memo : memos_)
            if (memo->pattern == pattern) return own(*(last_ = &memo));
        memos_.push_back(std::make_shared<Memo>(Memo{pattern, 0, 0, {}, {}}));
        return *(last_ = &memos_.back())->get();
    }

private:
    static Memo& own(std::shared_ptr<Memo>& memo) {
        if (memo.use_count() > 1) memo = std::make_shared<Memo>(*memo);
        return *memo;
    }
    std::list<std::shared_ptr<Memo>> memos_;
    std::shared_ptr<Memo>* last_ = nullptr;
};

/// The scan's pool of work for unproven candidates, and the budget each
/// candidate gets from it (see the budgets above).
class WorkPool {
public:
    WorkPool(std::uint64_t rangeBytes, std::size_t formats)
        : left_(unprovenScanWork(rangeBytes)), costly_(formats) {}

    /// The budget of a candidate of `format` starting at `start`, in a range
    /// that ends at `end`.
    std::int64_t allowedFor(std::size_t format, std::uint64_t start, std::uint64_t end) {
        if (left_ > 0) return candidateWorkLimit;
        std::vector<std::uint64_t>& ends = costly_[format];
        std::erase_if(ends, [&](std::uint64_t stretchEnd) { return stretchEnd <= start; });
        if (ends.size() >= 2) return lateCandidateWork;
        const std::uint64_t rest = end > start ? end - start : 0;
        return std::min<std::int64_t>(
            candidateWorkLimit,
            static_cast<std::int64_t>(std::min<std::uint64_t>(rest, candidateWorkLimit)) * 4 + 64 * 1024);
    }

    /// Charges what a candidate of `format` at `start` took, given `allowed`;
    /// `verified`: the bytes of its item the scan passes over (see
    /// `verifiedBytes`), 0 when none; `drawn`: what of `spent` its check
    /// drew from the pool beyond what its bytes are worth, charged whatever
    /// the verdict.
    void charge(std::size_t format, std::uint64_t start, std::int64_t allowed, std::int64_t spent,
                std::int64_t verified, std::int64_t drawn = 0) {
        drawn = std::clamp<std::int64_t>(drawn, 0, spent);
        const std::int64_t own = spent - drawn;
        const std::int64_t cost =
            drawn + (verified > 0 ? std::max<std::int64_t>(0, own - provenWorkAllowance(verified)) : own);
        if (cost <= 0) return;
        if (left_ <= 0 && allowed > lateCandidateWork)
            costly_[format].push_back(start + static_cast<std::uint64_t>(cost));
        left_ -= cost;
    }

    bool spent() const { return left_ <= 0; }
    /// What is left of the pool (at most 0 once spent).
    std::int64_t left() const { return left_; }

private:
    std::int64_t left_;
    /// Per format: where the stretches of costly work begun after the pool
    /// was spent end.
    std::vector<std::vector<std::uint64_t>> costly_;
};

/// The work one candidate may take (in), and took (out).
struct WorkBudget {
    std::int64_t allowed = candidateWorkLimit;
    /// What is left of the scan's pool (in): what the check of a proven file
    /// needs beyond what its bytes are worth is drawn from it, and counts in
    /// `spent`. Without a pool, a check gets all its structure asks.
    std::int64_t poolLeft = INT64_MAX;
    std::int64_t spent = 0;
    /// The budget ran out before the rule ended: the item, if any, is Partial.
    bool ranOut = false;
    /// The scan's shared searches; without them a candidate searches alone.
    SharedSearches* searches = nullptr;
    /// Out, for the scan's count of the work it did: what the walk read or
    /// priced, and what a content check run in line took, charged or not.
    std::int64_t walked = 0;
    std::int64_t checked = 0;
    /// Out: what of `spent` was drawn from the pool for a check beyond what
    /// its file's bytes are worth (see `poolLeft`).
    std::int64_t drawn = 0;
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

struct PendingContent;

/// A part of a file that the file's structure places (a strip, a preview, a
/// frame, a cover): relative to the file's start.
struct PlacedPart {
    std::int64_t at = 0;
    std::int64_t length = 0;
    /// Its bytes lie in pieces (a database's picture that runs on in
    /// overflow pages): `length` reaches the end of the file, and a file
    /// found at its start is the part wherever its walk, broken where the
    /// first piece ends, ends.
    bool scattered = false;
    bool operator==(const PlacedPart&) const = default;
};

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
    /// Relative to the item's start, for a claimed end: how far the format's
    /// own walk checked the file's structure. A file found up to it (a
    /// picture in a checked chunk, a thumbnail among the resources, a body
    /// beginning where its checked header says) is the item's content; only
    /// one found at a sector-aligned offset past it ends the item.
    std::optional<std::int64_t> checkedTo;
    /// Relative to the item's start, for a proven end: the bytes whose content
    /// a check verified. The scan passes over [0, contentCheckedTo) only; a
    /// file found past it, inside the item, is listed as well and cuts
    /// nothing (the structure proves the item's length, not what lies in it).
    std::optional<std::int64_t> contentCheckedTo;
    /// Relative to the item's start: local headers of members an archive walk
    /// stepped over, parts of this archive and no archives of their own.
    std::vector<std::int64_t> memberHeaders;
    /// The rule's walk proved the end before any check of the content: what
    /// no verdict changes.
    bool walkProvedEnd = false;
    /// Relative to the item's start: what its structure places inside it
    /// (strips, a preview, frames, a cover, pictures in a database), sorted.
    /// A file the scan finds at a part's start, ending where the part ends
    /// or with no end its own walk proved, is the item's content and not
    /// listed.
    std::vector<PlacedPart> parts;
    /// The digest was left to the caller (`item.sha256` is empty): it hashes
    /// the first `digestBytes` bytes of the window, where the item starts.
    std::optional<std::int64_t> digestBytes;
    /// The digest was left to the caller (`item.sha256` is empty): it hashes
    /// the first `digestAgainBytes` bytes of the item, which the walk read
    /// with no gap, read again around the unreadable blocks it met,
    /// `digestAround` (see `fingerprintAround`).
    std::optional<std::int64_t> digestAgainBytes;
    std::vector<RawSourceReader::UnreadableRange> digestAround;
    /// The digest was left to the caller until the item's length is final
    /// (`item.sha256` is empty): a claimed end may still be cut.
    bool digestDeferred = false;
    /// A check of the item's content not run yet: this is the item as it is
    /// when the check passes.
    std::shared_ptr<PendingContent> pending;
};

/// The bytes of an item, from its start, that the scan passes over: those
/// whose content a check verified, within an end its structure proves; 0
/// for any other item. The one rule for both what the scan looks inside and
/// what of a candidate's work is free (see WorkPool::charge).
inline std::int64_t verifiedBytes(const ResolvedCandidate& resolved) {
    if (!resolved.endProven) return 0;
    const std::int64_t length = std::max<std::int64_t>(resolved.item.byteLength, 0);
    return std::clamp<std::int64_t>(resolved.contentCheckedTo.value_or(length), 0, length);
}

/// What a content check found: a verdict of its rule's own (0: it passes),
/// and the work it took.
struct ContentVerdict {
    int code = 0;
    std::int64_t spent = 0;
    bool ranOut = false;
    /// Relative to the item's start: where the check found the content
    /// damaged, when it says.
    std::optional<std::int64_t> at;
};

/// A content check left to the caller, who may run it on another thread
/// while it goes on scanning.
struct PendingContent {
    /// Runs the check: self-contained, safe on any thread.
    std::function<ContentVerdict()> check;
    /// The memory the check holds until it runs.
    std::int64_t heldBytes = 0;
    struct Settled {
        /// The item is the one assumed. A check never charges the pool
        /// itself: one of a file whose walk proved its end that verifies the
        /// whole file runs within the file's own allowance, and any other is
        /// charged with its candidate, in card order, when the item it makes
        /// is taken.
        bool asAssumed = true;
        /// Otherwise the item as the verdict has it (nullopt: no item), and
        /// `work` what its candidate took.
        std::optional<ResolvedCandidate> resolved;
        WorkBudget work;
    };
    /// What the verdict makes of the item; on the caller's thread, while the
    /// scan's searches and sourcePath are still there. With `resolve`, the
    /// item is resolved anew even when it is the one assumed.
    std::function<Settled(const ContentVerdict&, bool resolve)> settle;
};

/// The name of the `index`-th item listed, with its extension.
std::string itemName(int index, const std::string& extension);

/// The item's digest: SHA-256 of its first 4 MiB as a copy gets them (zeros
/// for unreadable blocks), read through the bad-block reader.
std::string fingerprint(int fd, int blockSize, std::uint64_t startOffset, std::int64_t length);
/// `fingerprint` of bytes read before, read again: the unreadable blocks
/// `known` are zeros, not asked of the source again. Safe on any thread.
std::string fingerprintAround(int fd, int blockSize, std::uint64_t startOffset, std::int64_t length,
                              std::vector<RawSourceReader::UnreadableRange> known);

/// resolveCarvedCandidate for the scan, which also tells whether the end is
/// proven; `windowUnreadable` lists the unreadable blocks of `window`
/// (absolute offsets): one inside the item makes it Partial. Bytes of the
/// item past the window and past what the resolver read are not known to be
/// readable here: the scan settles them as its later windows read them.
/// With `digestLater`, an item whose digested bytes all lie in the window
/// (`digestBytes`) or were all read by its walk (`digestAgainBytes`) leaves
/// the digest to the caller, who may hash it on another thread while it goes
/// on scanning.
std::optional<ResolvedCandidate> resolveCandidate(
    int fd, int blockSize, const FileSignatureSpec& spec, std::uint64_t startOffset, std::uint64_t totalBytes,
    const std::string& sourcePath, int index, const std::set<RescueFileCategory>& enabledCategories,
    const std::uint8_t* window, std::int64_t windowBytes,
    const std::vector<RawSourceReader::UnreadableRange>& windowUnreadable, bool digestLater = false,
    WorkBudget* work = nullptr, bool checksLater = false);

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
    /// Where the first start-of-scan marker lies: every segment before it
    /// was walked by its length. 0 when the walk met no scan.
    std::int64_t firstScanAt = 0;
    /// The pictures after the first that a multi-picture index (MPF) lists:
    /// each one's start from this one's and its size.
    std::vector<std::pair<std::int64_t, std::int64_t>> otherPictures;
};

/// Follows the JPEG markers from SOI to EOI within `maxLength` bytes. A marker
/// or segment length in an unreadable block sends it to the search for the
/// end marker; the entropy-coded data is decoded where the coding allows
/// (JPEGScanDecode.hpp) and searched on through unreadable blocks.
std::optional<JPEGWalk> walkJPEGEndOffset(int fd, int blockSize, std::uint64_t startOffset, std::int64_t maxLength);

struct BoxWalk {
    std::int64_t totalBytes = 0;  ///< bytes covered by whole top-level boxes
    bool hasMoovOrMeta = false;
    /// Where the last box walked begins, and its header's size: its size is
    /// checked only by what follows it.
    std::int64_t lastBoxAt = 0;
    std::int64_t lastBoxHeaderBytes = 0;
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
