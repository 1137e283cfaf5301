// The carver's listing: the items settled in card order, listed or dropped as
// repeats, with the items whose ends or grades later windows still decide
// (see CarvingWindowScan.hpp).
//
// An item whose bytes reach past the windows read so far is whole only once
// the later windows have read them: until then its grade and its skip are
// provisional (`Unsettled`), and it is reported, with the items found after
// it to keep their order, when that is settled. An item whose end was
// followed past an unreadable block that may have held it ends where the
// next item found past that block begins, listed or dropped as a repeat; one
// whose end is only claimed ends, Partial, where the first item found at a
// sector-aligned offset inside it, past the structure its own walk checked,
// begins: a file inside checked structure is its content (`OpenEnded`). Its
// length is settled once the scan has passed its end.

#include <algorithm>

#include "LumbraCore/Engine/Carving/CarvingWindowScan.hpp"

namespace lumbra::carving {

namespace {

// Files are written from the start of a sector: a file found at a multiple of
// this from the source's start may end an item whose end is only claimed.
constexpr std::uint64_t sectorBytes = 512;

}  // namespace

void WindowScan::listItem(const RecoverableFileItem& item) {
    listed_.list(item);
    // An item of another length repeats none of those listed.
    listedLengths_.insert(item.byteLength);
}

void WindowScan::reportSettled() {
    std::size_t settledTo = unsettled_.empty() ? accepted_.size() : unsettled_.front().index;
    if (!openEnded_.empty()) settledTo = std::min(settledTo, openEnded_.front().index);
    for (; reported_ < settledTo; ++reported_)
        if (request_.onItemFound && *request_.onItemFound) (*request_.onItemFound)(accepted_[reported_]);
}

void WindowScan::reportAll() {
    unsettled_.clear();
    for (const OpenEnded& open : openEnded_) {
        RecoverableFileItem& item = accepted_[open.index];
        if (!item.sha256)
            item.sha256 = resolver::fingerprint(request_.fd, request_.blockSize, open.begin, item.byteLength);
    }
    openEnded_.clear();
    reportSettled();
}

// A file listed at `listedAt`, or dropped there as a repeat, ends the open
// items it lies in.
void WindowScan::endOpenItemsAt(std::uint64_t listedAt) {
    for (auto open = openEnded_.begin(); open != openEnded_.end();) {
        const bool pastUnreadable = open->cutFrom <= listedAt && listedAt < open->end;
        const bool insideClaim =
            open->claimed && open->claimFrom <= listedAt && listedAt < open->end && listedAt % sectorBytes == 0;
        if (pastUnreadable || insideClaim) {
            RecoverableFileItem& item = accepted_[open->index];
            if (insideClaim) item.integrity = RescueIntegrity::partial;
            item.byteLength = static_cast<std::int64_t>(listedAt - open->begin);
            item.sha256 = resolver::fingerprint(request_.fd, request_.blockSize, open->begin, item.byteLength);
            result_.endsWalked.erase(open->index);
            if (request_.deduplicateBySHA256 && open->claimed) listItem(item);
            open = openEnded_.erase(open);
        } else {
            ++open;
        }
    }
}

// Open items that end by `position`: nothing found from there on can cut
// them, so their lengths are final, and later copies repeat them.
void WindowScan::closeOpenItemsBy(std::uint64_t position) {
    std::erase_if(openEnded_, [&](const OpenEnded& open) {
        if (open.end > position) return false;
        RecoverableFileItem& item = accepted_[open.index];
        if (!item.sha256)
            item.sha256 = resolver::fingerprint(request_.fd, request_.blockSize, open.begin, item.byteLength);
        if (request_.deduplicateBySHA256 && open.claimed) listItem(item);
        return true;
    });
}

void WindowScan::list(Found& next) {
    if (next.digest.valid()) next.resolved.item.sha256 = next.digest.take();
    const resolver::ResolvedCandidate& resolved = next.resolved;
    RecoverableFileItem& item = next.resolved.item;
    const std::uint64_t candidateStart = next.candidateStart;
    const bool deduplicate = request_.deduplicateBySHA256;
    closeOpenItemsBy(candidateStart);
    // Dropped only as the very file already listed, whole: a shared
    // fingerprint alone says only that the first bytes match. An item whose
    // digest waits for its final length can only repeat an item of its
    // length: only then is it hashed now.
    if (!item.sha256 && deduplicate && listedLengths_.contains(item.byteLength))
        item.sha256 = resolver::fingerprint(request_.fd, request_.blockSize, candidateStart, item.byteLength);
    const bool duplicate = deduplicate && (item.sha256 || listedLengths_.contains(item.byteLength)) &&
                           listed_.repeatsListed(item, !resolved.endClaimed);
    // A file found there, listed or dropped as a repeat, ends the items
    // whose ends were followed past an unreadable block.
    endOpenItemsAt(candidateStart);
    if (duplicate) return;
    // An item that a later one may still cut short is no file to drop
    // others for: its length and digest are not final yet.
    if (deduplicate && !resolved.cutFrom && !resolved.endClaimed) listItem(item);
    ++itemCounter_;
    item.displayName = resolver::itemName(itemCounter_, item.fileExtension);
    grid_[sectorCellIndex(candidateStart - request_.start, total_, grid_.size())] = SectorCellState::hitFound;
    accepted_.push_back(item);
    // Until a file found past an unreadable block it ran through cuts it.
    if (!resolved.endClaimed) result_.endsWalked.insert(accepted_.size() - 1);
    const std::uint64_t itemEnd = candidateStart + static_cast<std::uint64_t>(item.byteLength);
    if (resolved.cutFrom || resolved.endClaimed)
        openEnded_.push_back({accepted_.size() - 1, candidateStart,
                              resolved.cutFrom ? candidateStart + static_cast<std::uint64_t>(*resolved.cutFrom)
                                               : UINT64_MAX,
                              itemEnd, resolved.endClaimed,
                              candidateStart + 1 + static_cast<std::uint64_t>(resolved.checkedTo.value_or(0))});
    // Inside bytes the scan looks at, an archive's member headers begin no
    // archives of their own.
    if (!resolved.endProven || skippedBytes(resolved) < item.byteLength)
        for (std::int64_t member : resolved.memberHeaders)
            archiveParts_.insert(candidateStart + static_cast<std::uint64_t>(member));
    // Windows read since it was found without an unreadable block among them
    // (one would have had it listed first) settled it as far as they reach.
    if (item.integrity != RescueIntegrity::partial && itemEnd > std::max(next.readTo, windowsSettledTo_))
        unsettled_.push_back({accepted_.size() - 1, candidateStart, itemEnd,
                              resolved.endProven && !resolved.endTiedToStart
                                  ? candidateStart + static_cast<std::uint64_t>(skippedBytes(resolved))
                                  : 0});
    reportSettled();
}

// Items found earlier whose bytes this window reads: an unreadable block
// among them makes the item Partial, and the scan no longer passes over the
// rest of it unless its end is tied to its start.
void WindowScan::settleWindowItems(const Window& window) {
    for (auto pending = unsettled_.begin(); pending != unsettled_.end();) {
        const bool lost = std::any_of(window.unreadable.begin(), window.unreadable.end(),
                                      [&](const RawSourceReader::UnreadableRange& bad) {
                                          return bad.offset < pending->end && pending->begin < bad.offset + bad.length;
                                      });
        if (lost) {
            accepted_[pending->index].integrity = RescueIntegrity::partial;
            if (pending->skippedTo != 0 && skipMark_ == pending->skippedTo) skipMark_ = window.offset;
        }
        pending = lost || pending->end <= window.readTo ? unsettled_.erase(pending) : std::next(pending);
    }
    windowsSettledTo_ = window.readTo;
    reportSettled();
}

}  // namespace lumbra::carving
