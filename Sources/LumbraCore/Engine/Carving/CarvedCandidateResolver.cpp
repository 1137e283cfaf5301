#include "LumbraCore/Engine/Carving/CarvedCandidateResolver.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>
#include <vector>

#include "IvraKit/Formatting/Sha256Stream.hpp"
#include "LumbraCore/Engine/Carving/CarvingHeaderChecks.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"

namespace lumbra::CarvedCandidateResolver {

namespace ends {

namespace {

// A pattern's hits kept per shared search; past that, those before the
// current search are dropped, so a card full of one pattern holds no more.
constexpr std::size_t sharedHitsKept = std::size_t{1} << 16;

using Memo = SharedSearches::Memo;

// Searches the next stretch of up to a search chunk after what `memo` has
// searched, for occurrences starting before `upTo`: their offsets, and the
// unreadable blocks met, join the memo. An occurrence that touches an
// unreadable block is not the file's. Stops early only when the candidate's
// budget runs out.
void searchOn(SourceReads& in, Memo& memo, std::uint64_t upTo) {
    const auto patternBytes = static_cast<std::int64_t>(memo.pattern.size());
    const std::uint64_t position = memo.searchedTo;
    if (position >= upTo) return;
    const std::uint64_t startsTo =
        std::min<std::uint64_t>(upTo, position + static_cast<std::uint64_t>(in.bufferFor(searchChunkBytes)));
    const auto want = static_cast<std::int64_t>(startsTo - position) + patternBytes - 1;
    Bytes buffer(static_cast<std::size_t>(want));
    const std::int64_t got = std::max<std::int64_t>(0, in.read(buffer.data(), want, position));
    std::uint64_t searchedTo = upTo;  // short of `want` only where the source ends
    if (got == want)
        searchedTo = startsTo;
    else if (in.ranOut())
        searchedTo = position + static_cast<std::uint64_t>(std::max<std::int64_t>(0, got - patternBytes + 1));
    for (const RawSourceReader::UnreadableRange& bad : in.unreadableMet()) {
        if (bad.offset >= position + static_cast<std::uint64_t>(got) || bad.offset + bad.length <= position) continue;
        if (std::find(memo.unreadable.begin(), memo.unreadable.end(), bad) != memo.unreadable.end()) continue;
        const auto after = std::upper_bound(
            memo.unreadable.begin(), memo.unreadable.end(), bad.offset,
            [](std::uint64_t offset, const RawSourceReader::UnreadableRange& kept) { return offset < kept.offset; });
        memo.unreadable.insert(after, bad);
    }
    for (std::int64_t from = 0; from + patternBytes <= got;) {
        const void* hit = memmem(buffer.data() + from, static_cast<std::size_t>(got - from), memo.pattern.data(),
                                 memo.pattern.size());
        if (!hit) break;
        const std::int64_t at = static_cast<const std::uint8_t*>(hit) - buffer.data();
        const std::uint64_t absolute = position + static_cast<std::uint64_t>(at);
        if (absolute >= searchedTo) break;
        if (!in.touchesUnreadable(absolute, memo.pattern.size())) memo.hits.push_back(absolute);
        from = at + 1;
    }
    memo.searchedTo = searchedTo;
}

// The unreadable blocks the memo met in [from, to), told to `in`.
void noteUnreadable(SourceReads& in, const Memo& memo, std::uint64_t from, std::uint64_t to) {
    for (const RawSourceReader::UnreadableRange& bad : memo.unreadable)
        if (bad.offset < to && from < bad.offset + bad.length) in.noteUnreadable(bad);
}

// The first occurrence in [from, lastStart] by `memo`, which has searched
// from `from` or before, searching on as far as needed.
std::optional<std::uint64_t> firstFrom(SourceReads& in, Memo& memo, std::uint64_t from, std::uint64_t lastStart) {
    const std::uint64_t patternBytes = memo.pattern.size();
    while (true) {
        const auto next = std::lower_bound(memo.hits.begin(), memo.hits.end(), from);
        const bool ranOut = in.ranOut();
        if (next != memo.hits.end() || memo.searchedTo > lastStart || ranOut) {
            std::optional<std::uint64_t> hit;
            if (next != memo.hits.end() && *next <= lastStart) hit = *next;
            noteUnreadable(in, memo, from, hit ? *hit + patternBytes : lastStart + patternBytes);
            return hit;
        }
        if (memo.hits.size() > sharedHitsKept) {
            memo.hits.clear();
            std::erase_if(memo.unreadable,
                          [&](const RawSourceReader::UnreadableRange& bad) { return bad.offset + bad.length <= from; });
            memo.from = from;
        }
        const std::uint64_t searchedBefore = memo.searchedTo;
        searchOn(in, memo, lastStart + 1);
        if (memo.searchedTo == searchedBefore && !in.ranOut()) return std::nullopt;
    }
}

}  // namespace

std::optional<std::uint64_t> nextOccurrence(SourceReads& in, const Bytes& pattern, std::uint64_t from,
                                            std::uint64_t to) {
    if (pattern.empty() || to < from || to - from < pattern.size()) return std::nullopt;
    const std::uint64_t lastStart = to - pattern.size();
    Memo& memo = in.searches().memoFor(pattern);
    if (memo.searchedTo <= memo.from || from > memo.searchedTo) {
        // Nothing searched yet, or only before this search: it starts afresh.
        memo.from = memo.searchedTo = from;
        memo.hits.clear();
        memo.unreadable.clear();
    } else if (from < memo.from) {
        // The stretch before what was searched: searched now, and joined to
        // it when the search gets there.
        Memo before{pattern, from, from, {}, {}};
        while (before.searchedTo < std::min(memo.from, lastStart + 1) && !in.ranOut())
            searchOn(in, before, std::min(memo.from, lastStart + 1));
        if (before.searchedTo < memo.from) return firstFrom(in, before, from, lastStart);
        before.hits.insert(before.hits.end(), memo.hits.begin(), memo.hits.end());
        for (const RawSourceReader::UnreadableRange& bad : memo.unreadable)
            if (std::find(before.unreadable.begin(), before.unreadable.end(), bad) == before.unreadable.end())
                before.unreadable.push_back(bad);
        before.searchedTo = memo.searchedTo;
        memo = std::move(before);
    }
    return firstFrom(in, memo, from, lastStart);
}

void forEachOccurrence(SourceReads& in, const Bytes& pattern, std::uint64_t from, std::uint64_t to,
                       const std::function<bool(std::uint64_t)>& visit) {
    for (std::uint64_t next = from; next < to;) {
        const auto first = nextOccurrence(in, pattern, next, to);
        if (!first) return;
        // The occurrences after it that the searches already hold, at once.
        const Memo& memo = in.searches().memoFor(pattern);
        const std::uint64_t lastStart = to - pattern.size();
        auto after = std::upper_bound(memo.hits.begin(), memo.hits.end(), *first);
        auto last = after;
        while (last != memo.hits.end() && *last <= lastStart) ++last;
        const std::vector<std::uint64_t> batch(after, last);
        if (!batch.empty()) noteUnreadable(in, memo, *first, batch.back() + pattern.size());
        if (!visit(*first)) return;
        for (const std::uint64_t hit : batch)
            if (!visit(hit)) return;
        next = (batch.empty() ? *first : batch.back()) + 1;
    }
}

std::optional<std::int64_t> findFooterIn(SourceReads& in, std::uint64_t startOffset, std::int64_t limit,
                                         const Bytes& footer) {
    if (footer.empty() || limit <= 0) return std::nullopt;
    const auto at = nextOccurrence(in, footer, startOffset, startOffset + static_cast<std::uint64_t>(limit));
    if (!at) return std::nullopt;
    return static_cast<std::int64_t>(*at - startOffset);
}

// The end of the unreadable stretch that holds the first unreadable byte met
// in [start, start + before), relative to `start`; nullopt when none was met.
std::optional<std::int64_t> firstUnreadableStretchEnd(const SourceReads& in, std::uint64_t start,
                                                      std::int64_t before) {
    const auto bad = in.firstUnreadable(start, start + static_cast<std::uint64_t>(std::max<std::int64_t>(0, before)));
    if (!bad) return std::nullopt;
    return static_cast<std::int64_t>(in.unreadableEnd(*bad) - start);
}

// For a file whose end is its footer, searched within `searchReach`: the end
// of the unreadable stretch that must hold that end, or nullopt when the
// search result stands. An unreadable block met before any footer may have
// held it. A footer read past the block still ends the file (the block was
// inside it), unless the next file of the same format begins before it: then
// that footer is the next file's, and this one's lay in the block. Without
// any footer the end lay in the block too. A file of the same format that
// begins before the block leaves the search result as it was.
std::optional<std::int64_t> endInUnreadableStretch(SourceReads& in, std::uint64_t start, std::int64_t searchReach,
                                                   std::optional<std::int64_t> footerAt, const Bytes& ownHeader) {
    const std::int64_t searched = footerAt.value_or(searchReach);
    const auto bad = in.firstUnreadable(start, start + static_cast<std::uint64_t>(searched));
    if (!bad) return std::nullopt;
    const auto badAt = static_cast<std::int64_t>(*bad - start);
    std::optional<std::int64_t> nextHeader;
    if (!ownHeader.empty() && searched > 1) {
        if (auto at = findFooterIn(in, start + 1, searched - 1, ownHeader)) nextHeader = *at + 1;
    }
    if (nextHeader && *nextHeader < badAt) return std::nullopt;
    if (footerAt && !nextHeader) return std::nullopt;
    return static_cast<std::int64_t>(in.unreadableEnd(*bad) - start);
}

Outcome resolveGeneric(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach) {
    const std::int64_t searchReach = std::min(reach, footerSearchReach);
    if (!spec.footerBytes) return unproven(reach);
    const Bytes& footer = *spec.footerBytes;
    if (footer.empty() || static_cast<std::int64_t>(footer.size()) >= searchReach) return unproven(reach);
    const auto at = findFooterIn(in, start, searchReach, footer);
    const Bytes ownHeader = spec.headerOffset == 0 ? spec.headerBytes : Bytes{};
    if (auto end = endInUnreadableStretch(in, start, searchReach, at, ownHeader))
        return found(std::min(reach, *end), RescueIntegrity::partial);
    if (!at) return unproven(reach);
    Outcome outcome = found(*at + static_cast<std::int64_t>(footer.size()), RescueIntegrity::excellent);
    outcome.endClaimed = true;
    // A footer read past an unreadable block may be a later file's of
    // another format: the next item the scan lists past the block ends this one.
    outcome.cutFrom = firstUnreadableStretchEnd(in, start, *at);
    return outcome;
}

}  // namespace ends

namespace {

using namespace ends;

constexpr std::int64_t fingerprintBytes = FileCarvingEngine::fingerprintBytes;
constexpr std::int64_t hashChunkBytes = 128 * KiB;

Outcome resolveByRule(SourceReads& in, const FileSignatureSpec& spec, std::uint64_t start, std::int64_t reach,
                      Working& working) {
    for (auto family : {imageEnd, mediaEnd, archiveEnd, documentEnd})
        if (auto outcome = family(in, spec, start, reach, working)) return *outcome;
    return resolveGeneric(in, spec, start, reach);
}

// The digest covers the listed bytes as a copy gets them: an unreadable
// block inside the item counts as the zeros the copy writes there.
std::string fingerprintOf(SourceReads& in, std::uint64_t startOffset, std::int64_t length) {
    ivra::Sha256Stream hash;
    Bytes chunk(static_cast<std::size_t>(hashChunkBytes));
    for (std::int64_t hashed = 0, budget = std::min(length, fingerprintBytes); hashed < budget;) {
        const std::int64_t want = std::min(hashChunkBytes, budget - hashed);
        const std::int64_t got = in.read(chunk.data(), want, startOffset + static_cast<std::uint64_t>(hashed));
        if (got < 1) break;
        hash.update(chunk.data(), static_cast<std::size_t>(got));
        hashed += got;
        if (got < want) break;
    }
    return hash.hexDigest();
}


}  // namespace

std::string itemName(int index, const std::string& extension) {
    char number[32];
    std::snprintf(number, sizeof number, "Carved_%04d.", index);
    return number + extension;
}

std::string fingerprint(int fd, int blockSize, std::uint64_t startOffset, std::int64_t length) {
    SourceReads in(fd, blockSize);
    return fingerprintOf(in, startOffset, length);
}

std::string fingerprintAround(int fd, int blockSize, std::uint64_t startOffset, std::int64_t length,
                              std::vector<RawSourceReader::UnreadableRange> known) {
    SourceReads in(fd, blockSize);
    in.rereadAround(std::move(known));
    return fingerprintOf(in, startOffset, length);
}

std::optional<std::int64_t> findFooter(int fd, int blockSize, std::uint64_t startOffset, std::int64_t limit,
                                       const Bytes& footer) {
    SourceReads in(fd, blockSize);
    return findFooterIn(in, startOffset, limit, footer);
}

std::optional<JPEGWalk> walkJPEGEndOffset(int fd, int blockSize, std::uint64_t startOffset, std::int64_t maxLength) {
    SourceReads in(fd, blockSize);
    return walkJPEG(in, startOffset, maxLength);
}

BoxWalk walkISOBMFFBoxes(int fd, int blockSize, std::uint64_t startOffset, std::int64_t maxLength) {
    SourceReads in(fd, blockSize);
    return walkBoxes(in, startOffset, maxLength);
}

namespace {

// What finishing a candidate needs once its rule has answered.
struct Finishing {
    int fd = -1;
    int blockSize = 0;
    const FileSignatureSpec* spec = nullptr;
    std::uint64_t startOffset = 0;
    std::int64_t reach = 0;
    const std::string* sourcePath = nullptr;
    int index = 0;
    const std::set<RescueFileCategory>* enabledCategories = nullptr;
    bool windowGiven = false;
    std::int64_t windowBytes = 0;
    std::vector<RawSourceReader::UnreadableRange> windowUnreadable;
    bool digestLater = false;
    bool headerHolds = false;
    Working working;
};

// A content check's verdict on the walk's reads. The check of a file whose
// walk proved its end runs within an allowance of its own, and the work it
// spent verifying the whole file is not the walk's; any other check's work
// is its candidate's: one of a file whose end is a guess, and one that
// verified less than the whole file (a check that failed, ran out or met
// what it does not decode), whose bytes the scan looks inside. Either way a
// check that ran out is charged what it spent, and its verdict leaves the
// item unchecked: the walk's end stands. What the check `drawn` from the pool
// as its candidate was met is charged already, whatever the verdict.
void chargeVerdict(SourceReads& in, const ContentVerdict& verdict, bool walkProved, std::int64_t drawn) {
    const bool verifiedWhole = verdict.code == 0 && !verdict.at && !verdict.ranOut;
    if (!walkProved || !verifiedWhole)
        in.spend(std::min(std::max<std::int64_t>(0, verdict.spent - drawn), in.workLeft()));
}

std::optional<ResolvedCandidate> finishCandidate(const Finishing& at, SourceReads& in, Outcome outcome,
                                                 WorkBudget* work) {
    const FileSignatureSpec& spec = *at.spec;
    const std::uint64_t startOffset = at.startOffset;
    const std::int64_t reach = at.reach;
    Working working = at.working;
    if (work) {
        work->spent = in.workDone();
        work->ranOut = in.ranOut();
    }
    // A length past the catalog's maximum stands where the file's own
    // structure proves it; one that is not proven is a guess, which the
    // maximum bounds: the item is listed up to the maximum, or as far as its
    // walk checked the structure where that is further, Partial, and says so.
    const bool pastMaximum = !outcome.rejected && !in.ranOut() && outcome.length > reach &&
                             outcome.length <= working.provableReach;
    if (pastMaximum && outcome.integrity != RescueIntegrity::excellent) {
        outcome.length = std::max(reach, std::min(outcome.length, outcome.checkedTo.value_or(0)));
        outcome.integrity = RescueIntegrity::partial;
        working.label += " \xE2\x80\x94 end not found within " + std::to_string(reach / MiB) + " MiB";
    }
    // What holds for every rule: the walk spent its budget before it ended,
    // so the end is not known; an end past the reach lies where nothing can
    // be read. Either way the item lists what was walked, at least the
    // default length, and the next file found at a sector boundary inside it
    // ends it.
    if (!outcome.rejected && !pastMaximum && (in.ranOut() || outcome.length > reach)) {
        outcome.length = outcome.length > reach ? std::min(reach, unprovenLength)
                                                : std::max(outcome.length, std::min(reach, unprovenLength));
        outcome.integrity = RescueIntegrity::partial;
    }
    in.liftBudget();
    // An end a walk did not reach is only a guess, like one a length field
    // claims.
    if (outcome.integrity == RescueIntegrity::partial) outcome.endClaimed = true;
    if (outcome.rejected) {
        if (spec.minBytes > 0) return std::nullopt;
        outcome = found(0, RescueIntegrity::partial);
    }
    // Other formats' minimums keep short chance matches out.
    const bool provenShort = ends::provenEndMayBeShort(spec) && outcome.integrity == RescueIntegrity::excellent &&
                             !outcome.endClaimed && outcome.length > 0 && at.headerHolds;
    if (outcome.length < spec.minBytes && !provenShort) return std::nullopt;
    if (spec.id == "zip_ooxml" && !at.enabledCategories->contains(working.category)) return std::nullopt;

    const std::int64_t length = std::max<std::int64_t>(0, outcome.length);
    // Bytes the window holds are the bytes a read would give, and their
    // unreadable blocks are known from the window: hashing them later finds
    // nothing that decides the item.
    const std::int64_t digested = std::min(length, fingerprintBytes);
    const bool digestDeferred = at.digestLater && outcome.endClaimed;
    const bool digestInWindow = at.digestLater && !digestDeferred && at.windowGiven && digested <= at.windowBytes;
    // Bytes the walk read are read again as it read them, around the
    // unreadable blocks it met, which were all it could meet there.
    const bool digestAgain =
        at.digestLater && !digestDeferred && !digestInWindow && in.readWhole(startOffset, digested);
    const std::optional<std::string> digest = digestInWindow || digestDeferred || digestAgain
                                                  ? std::nullopt
                                                  : std::optional(fingerprintOf(in, startOffset, length));
    // Unreadable blocks met anywhere inside the listed bytes (by the header
    // test, the walk, the search, the digest or the scan's window) make the
    // item incomplete; those met past its end change nothing.
    const auto itemBytes = static_cast<std::uint64_t>(length);
    const bool windowLost = std::any_of(
        at.windowUnreadable.begin(), at.windowUnreadable.end(), [&](const RawSourceReader::UnreadableRange& bad) {
            return bad.offset < startOffset + itemBytes && startOffset < bad.offset + bad.length;
        });
    const bool complete = at.headerHolds && !windowLost && !in.touchesUnreadable(startOffset, itemBytes);
    ResolvedCandidate resolved;
    const RescueIntegrity integrity = complete && !outcome.contentFailed ? outcome.integrity : RescueIntegrity::partial;
    resolved.endTiedToStart = outcome.integrity == RescueIntegrity::excellent && outcome.endTiedToStart;
    if (outcome.headerBytes && *outcome.headerBytes < spec.minBytes) resolved.headerBytes = outcome.headerBytes;
    resolved.endClaimed = outcome.endClaimed;
    resolved.endProven = outcome.integrity == RescueIntegrity::excellent && (complete || outcome.endTiedToStart) &&
                         !outcome.endClaimed;
    resolved.item = RecoverableFileItem(Uuid::random(), itemName(at.index, working.extension), working.extension,
                                        working.category, RescueSourceKind::rawCarve, *at.sourcePath, std::nullopt,
                                        startOffset, length, std::nullopt, integrity, digest, std::nullopt,
                                        working.label);
    if (outcome.cutFrom && *outcome.cutFrom < length) resolved.cutFrom = *outcome.cutFrom;
    if (outcome.endClaimed && outcome.checkedTo && *outcome.checkedTo > 0)
        resolved.checkedTo = std::min(*outcome.checkedTo, length);
    // A rule that says nothing of content vouches for all of a proven end,
    // as every rule did before content checks were told from place checks.
    if (resolved.endProven)
        resolved.contentCheckedTo = std::clamp<std::int64_t>(outcome.contentCheckedTo.value_or(length), 0, length);
    resolved.memberHeaders = outcome.memberHeaders;
    for (const PlacedPart& part : outcome.parts)
        if (checked::fitsWithin(part.at, part.length, length)) resolved.parts.push_back(part);
    std::sort(resolved.parts.begin(), resolved.parts.end(),
              [](const PlacedPart& a, const PlacedPart& b) { return a.at < b.at; });
    if (digestInWindow) resolved.digestBytes = digested;
    if (digestAgain) {
        resolved.digestAgainBytes = digested;
        resolved.digestAround = in.unreadableKnown();
    }
    resolved.digestDeferred = digestDeferred;
    return resolved;
}

}  // namespace

std::optional<ResolvedCandidate> resolveCandidate(
    int fd, int blockSize, const FileSignatureSpec& spec, std::uint64_t startOffset, std::uint64_t totalBytes,
    const std::string& sourcePath, int index, const std::set<RescueFileCategory>& enabledCategories,
    const std::uint8_t* window, std::int64_t windowBytes,
    const std::vector<RawSourceReader::UnreadableRange>& windowUnreadable, bool digestLater, WorkBudget* work,
    bool checksLater) {
    if (work) {
        work->spent = 0;
        work->ranOut = false;
        work->walked = 0;
        work->checked = 0;
        work->drawn = 0;
    }
    if (startOffset >= totalBytes) return std::nullopt;
    const std::uint64_t available = totalBytes - startOffset;
    const std::int64_t reach = static_cast<std::int64_t>(
        std::min<std::uint64_t>(available, static_cast<std::uint64_t>(std::max<std::int64_t>(spec.maxBytes, 0))));
    if (reach < spec.minBytes) return std::nullopt;
    CarvingHeaderChecks::CandidateBytes header(fd, blockSize, startOffset, reach, window, windowBytes,
                                               windowUnreadable);
    // A header test that failed only for want of bytes in an unreadable block
    // proves nothing against the candidate; it is resolved, and graded Partial.
    const bool headerHolds = CarvingHeaderChecks::headerHolds(spec.id, header);
    if (!headerHolds && !header.metUnreadableBytes()) return std::nullopt;

    SourceReads in(fd, blockSize, work ? work->allowed : candidateWorkLimit);
    in.useWindow(startOffset, window, windowBytes, windowUnreadable);
    if (work) in.shareSearches(work->searches);
    const auto provableReach = static_cast<std::int64_t>(
        std::min<std::uint64_t>(available, static_cast<std::uint64_t>(INT64_MAX)));
    Finishing finishing{fd,     blockSize,   &spec,          startOffset,
                        reach,  &sourcePath, index,          &enabledCategories,
                        window != nullptr && windowBytes > 0, windowBytes, windowUnreadable, digestLater,
                        headerHolds, Working{spec.fileExtension, spec.category, spec.displayName,
                                             std::max(reach, provableReach)}};
    Outcome outcome = resolveByRule(in, spec, startOffset, reach, finishing.working);
    std::shared_ptr<const ContentCheck> content = std::move(outcome.content);
    // A file whose own walk proves its end is checked within an allowance of
    // its own, known from its structure before the check runs (a photo's
    // blocks and scans, or its length where the work follows its bytes),
    // whatever the pool holds and whatever its walk spent: its check never
    // spends the work that bounds guesses, and what it may spend never
    // depends on what other candidates spent or when their checks answered.
    // The pool is charged for the walk alone, whatever the verdict. Any
    // other check is part of a guess: it takes what the candidate's budget
    // leaves, and the pool pays for it.
    const bool walkProved = outcome.integrity == RescueIntegrity::excellent && !outcome.endClaimed;
    const auto withWalk = [walkProved](std::optional<ResolvedCandidate> resolved) {
        if (resolved) resolved->walkProvedEnd = walkProved;
        return resolved;
    };
    std::int64_t provenAllowance =
        content && content->allowance ? *content->allowance : provenCheckAllowance(outcome.length);
    // A check priced by its structure (a photo's blocks and scans) gets what
    // its bytes are worth of its own (as a proven walk: four times its length
    // and 64 KiB); what it needs beyond that is drawn from the scan's pool as
    // its candidate is met, in card order, and charged with its walk,
    // whatever the check then spends (a check that verifies the whole photo
    // is free beyond the draw; any other is charged what it spent past it).
    // So a photo of many scans is decoded whole on a card of other files, and
    // a card of such photos costs a small multiple of its size: once the pool
    // cannot pay what a check needs, the check is not run (it would run out
    // whatever it met first), and its photo is left unchecked, never cut, as
    // where the scan meets it.
    bool shortOfAllowance = false;
    std::int64_t drawn = 0;
    if (walkProved && content && content->allowance) {
        const std::int64_t worth = provenWorkAllowance(outcome.length);
        const std::int64_t beyond = std::max<std::int64_t>(0, *content->allowance - worth);
        drawn = std::min({beyond, std::max<std::int64_t>(0, work ? work->poolLeft : beyond), in.workLeft()});
        shortOfAllowance = drawn < beyond;
        if (shortOfAllowance) {
            drawn = 0;
        } else {
            in.spend(drawn);
        }
        provenAllowance = shortOfAllowance ? 0 : *content->allowance;
    }
    if (work) work->drawn = drawn;
    // A candidate that the spent pool leaves only a late candidate's budget
    // gives its check no more: its work pays for nothing the scan passes
    // over unless the check verifies the whole file within it.
    const bool late = work && work->allowed <= lateCandidateWork;
    const auto checkBudget = [walkProved, late, provenAllowance](const SourceReads& reads) {
        if (!walkProved) return reads.workLeft();
        return late ? std::min(provenAllowance, lateCandidateWork) : provenAllowance;
    };
    if (work) work->walked = in.workDone() - drawn;
    // Only a check that can leave the scan passing over the item is worth
    // running apart: otherwise the scan looks inside the item either way.
    const bool apart = content && checksLater && digestLater && outcome.integrity == RescueIntegrity::excellent &&
                       !outcome.endClaimed && content->heldBytes <= mostHeldByAWaitingCheck && !shortOfAllowance;
    if (content && !apart) {
        const ContentVerdict verdict = content->run(checkBudget(in));
        if (work) work->checked = verdict.spent;
        chargeVerdict(in, verdict, walkProved, drawn);
        return withWalk(finishCandidate(finishing, in, content->outcomeFor(verdict), work));
    }
    if (!content) return withWalk(finishCandidate(finishing, in, std::move(outcome), work));

    // The item as it is when the check passes; what the verdict makes of it
    // is settled with a copy of the walk's reads, without the window, which
    // may be gone by then.
    SourceReads walked = in;
    walked.forgetWindow();
    auto resolved = withWalk(finishCandidate(finishing, in, outcome, work));
    if (!resolved) return std::nullopt;
    if (!resolved->endProven) {
        // An unreadable block inside it: the scan looks inside it anyway.
        const ContentVerdict verdict = content->run(checkBudget(walked));
        if (work) work->checked = verdict.spent;
        chargeVerdict(walked, verdict, walkProved, drawn);
        return withWalk(finishCandidate(finishing, walked, content->outcomeFor(verdict), work));
    }
    // The check is given what it is given where it runs in line: the reads
    // the item's digest took lift the budget.
    const std::int64_t budget = checkBudget(walked);
    auto pending = std::make_shared<PendingContent>();
    pending->check = [content, budget] { return content->run(budget); };
    pending->heldBytes = content->heldBytes;
    // The verdict is settled after this call has returned: the path and the
    // categories it names are kept with it, not the caller's.
    auto kept = std::make_shared<const std::pair<std::string, std::set<RescueFileCategory>>>(sourcePath,
                                                                                            enabledCategories);
    Finishing settling = finishing;
    settling.sourcePath = &kept->first;
    settling.enabledCategories = &kept->second;
    pending->settle = [content, kept, finishing = std::move(settling), walked, assumed = outcome, walkProved,
                       drawn, withWalk](const ContentVerdict& verdict, bool resolve) mutable {
        PendingContent::Settled settled;
        const Outcome actual = content->outcomeFor(verdict);
        if (!resolve && sameOutcome(actual, assumed)) return settled;
        settled.asAssumed = false;
        SourceReads in = walked;
        chargeVerdict(in, verdict, walkProved, drawn);
        settled.resolved = withWalk(finishCandidate(finishing, in, actual, &settled.work));
        settled.work.drawn = drawn;
        return settled;
    };
    resolved->pending = std::move(pending);
    return resolved;
}

std::optional<RecoverableFileItem> resolveCarvedCandidate(int fd, int blockSize, const FileSignatureSpec& spec,
                                                          std::uint64_t startOffset, std::uint64_t totalBytes,
                                                          const std::string& sourcePath, int index,
                                                          const std::set<RescueFileCategory>& enabledCategories,
                                                          const std::uint8_t* window, std::int64_t windowBytes) {
    auto resolved = resolveCandidate(fd, blockSize, spec, startOffset, totalBytes, sourcePath, index,
                                     enabledCategories, window, windowBytes, {});
    if (!resolved) return std::nullopt;
    return std::move(resolved->item);
}

}  // namespace lumbra::CarvedCandidateResolver

