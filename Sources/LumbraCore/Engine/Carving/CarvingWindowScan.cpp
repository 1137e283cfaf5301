// The window loop of the signature carver: read, account, dispatch, take,
// settle and go back (see CarvingWindowScan.hpp).

#include "LumbraCore/Engine/Carving/CarvingWindowScan.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "LumbraCore/Engine/FileCarvingError.hpp"
#include "LumbraCore/Engine/Imaging/DataCachePolicy.hpp"

namespace lumbra::carving {

namespace {

using Clock = std::chrono::steady_clock;

// Slack after the window so the prefilter may load whole words past its end.
constexpr std::int64_t windowPadding = 32;
constexpr std::int64_t windowBytes = FileCarvingEngine::windowBytes;
// Digests and checks waiting hold no more than this between them.
constexpr std::int64_t mostHeldByChecksWaiting = 16 * 1024 * 1024;

// About 64 evenly spaced samples of the first `count` bytes: enough to tell a
// zeroed stretch from data on the sector map without reading every byte.
bool hasNonZeroByte(const std::uint8_t* bytes, std::int64_t count) {
    const std::int64_t stride = count < 64 ? 1 : count / 64;
    for (std::int64_t i = 0; i < count; i += stride)
        if (bytes[i] != 0) return true;
    return false;
}

unsigned checkThreads() {
    // Digests and content checks run beside the scan, one thread per core left.
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores > 1 ? cores - 1 : 1, 1u, 16u);
}

}  // namespace

WindowScan::WindowScan(ScanRequest request)
    : request_(std::move(request)),
      end_(request_.end),
      total_(request_.end - request_.start),
      accepted_(result_.items),
      dispatcher_(*request_.enabledCategories),
      catalog_(FileSignatureCatalog::allSignatures()),
      grid_(static_cast<std::size_t>(std::max(16, request_.sectorGridCount)), SectorCellState::pending),
      metUnreadable_(request_.fd),
      digests_(checkThreads()),
      // The checks waiting are bounded by the threads, and what they hold in
      // all, so their memory stays flat: past either bound the scanning
      // thread waits for the oldest, or runs it itself.
      mostChecksWaiting_(16 * static_cast<std::size_t>(digests_.threads()) + 2),
      // The work candidates may take, and the searches they share (see WorkBudget).
      pool_(total_, catalog_.size()),
      skipMark_(request_.start),
      triedTo_(request_.start),
      unreadableCountedTo_(request_.start),
      cacheKeptFrom_(request_.start),
      directlyKept_(RawSourceReader::directlyKeptBytes(request_.fd)),
      listed_(request_.fd, request_.blockSize, FileCarvingEngine::fingerprintBytes),
      windowsSettledTo_(request_.start) {
    result_.readSummary.sourceBytesAtStart = request_.sourceBytes;
    // No read is longer than the range, so a small source gets a small window.
    const std::uint64_t capacity = std::min<std::uint64_t>(windowBytes, total_);
    for (auto& window : windows_)
        window = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(capacity + windowPadding));
}

FileCarvingEngine::ScanResult WindowScan::run() {
    startedAt_ = Clock::now();
    bool reportedEnd = false;
    std::uint64_t offset = request_.start;
    for (bool scanning = true; scanning;) {
        while (offset < end_) {
            if (request_.shouldCancel && *request_.shouldCancel && (*request_.shouldCancel)()) {
                if (!request_.preservePartialOnCancel) throw FileCarvingError::cancelled();
                // What a verdict changed ends the items kept.
                do placeBack();
                while (!settleTried(true));
                reportAll();
                report(offset, "Scan stopped (results kept)", "Tarama durduruldu (bulgular korundu)");
                return std::move(result_);
            }
            const bool goingBack = back_.has_value();
            const std::int64_t want = static_cast<std::int64_t>(std::min<std::uint64_t>(end_ - offset, windowBytes));
            current_ ^= 1;
            freeWindow(current_);
            std::uint8_t* buffer = windows_[current_].get();
            const RawSourceReader::RangeRead got = read(buffer, want, offset);
            if (goingBack) {
                restore(back_->check->place);
            } else {
                // The previous window's items are hashed while this one is read and
                // matched; they are listed first where they could change what this
                // window's blocks and the items reaching into it do.
                const bool reachOn = std::any_of(found_.begin(), found_.end(), [](const Found& earlier) {
                    const RecoverableFileItem& item = earlier.resolved.item;
                    return earlier.resolved.cutFrom || earlier.resolved.endClaimed ||
                           (item.integrity != RescueIntegrity::partial &&
                            earlier.candidateStart + static_cast<std::uint64_t>(item.byteLength) > earlier.readTo);
                });
                // Unreadable blocks decide what the items reaching into them
                // are: every check before them must have answered.
                if ((reachOn || !got.unreadable.empty()) && !settleTried(!got.unreadable.empty())) {
                    offset = back_->check->place.windowOffset;
                    continue;
                }
                foundBefore_ = foundTaken_ + found_.size();
            }
            if (got.sourceNowEndsAt) {
                // Reads past the new end would only look like bad sectors.
                result_.readSummary.sourceBytesNow = *got.sourceNowEndsAt;
                end_ = std::min(end_, std::max(*got.sourceNowEndsAt, offset));
            }
            if (got.bytesPlaced <= 0) {
                placeBack();
                break;
            }
            const auto placedTo = offset + static_cast<std::uint64_t>(got.bytesPlaced);
            // The page cache would otherwise fill with a whole disk's worth of
            // bytes that are read exactly once; those of items whose checks
            // or digests have not answered are kept until they have.
            dropCacheBefore(placedTo);
            if (placedTo < end_) readNextWindowAhead(placedTo);
            std::memset(buffer + got.bytesPlaced, 0, windowPadding);
            Window window;
            window.bytes = buffer;
            window.offset = offset;
            window.placed = got.bytesPlaced;
            window.positions = placedTo < end_ ? std::min(got.bytesPlaced, FileCarvingEngine::windowStepBytes)
                                               : got.bytesPlaced;
            window.readTo = placedTo;
            window.unreadable = got.unreadable;
            if (!goingBack) account(window);

            std::int64_t i = 0;
            bool wentBack = false;
            if (goingBack) {
                // The item whose check failed, as the verdict has it, taken as
                // the scan would have taken it in line.
                Back from = std::move(*back_);
                back_.reset();
                wentBack = !take(window, i, std::move(from.settled.resolved), from.settled.work, from.check->format,
                                 from.check->candidateStart, from.check->place.position, from.check->allowed, nullptr);
            }
            if (wentBack || !dispatch(window, i) || !settleTo(foundBefore_, false)) {
                offset = back_->check->place.windowOffset;
                continue;
            }
            triedTo_ = offset + static_cast<std::uint64_t>(window.positions);
            if (window.positions >= 4) {
                std::memcpy(previousTail_, buffer + window.positions - 4, 4);
                previousTailValid_ = true;
            } else {
                previousTailValid_ = false;
            }
            offset += static_cast<std::uint64_t>(window.positions);

            const bool atEnd = offset >= end_;
            if (throttle_.due(atEnd)) {
                if (!settleTried(atEnd)) {
                    offset = back_->check->place.windowOffset;
                    continue;
                }
                report(offset, "Signature carving", "İmza tabanlı ham tarama");
                reportedEnd = atEnd;
            }
        }
        // Every check answers before the scan ends; one that changes its
        // item sends the scan back. Every candidate has been met again.
        giveUpAskedBefore(UINT64_MAX);
        digests_.runQueuedHere();
        scanning = !settleTried(true);
        if (scanning) {
            offset = back_->check->place.windowOffset;
            // The source ended before it: the scan ends there.
            if (offset >= end_) placeBack();
        }
    }
    dropCacheBefore(end_);
    // Items whose bytes reach where the source ended, or could no longer be
    // read, were not read whole.
    for (const Unsettled& pending : unsettled_) accepted_[pending.index].integrity = RescueIntegrity::partial;
    reportAll();
    // A range whose tail could not be read still ends with a report for its end.
    if (!reportedEnd) report(end_, "Signature carving", "İmza tabanlı ham tarama");
    return std::move(result_);
}

// The next window is read while this one is scanned, past a failure too, but
// never over a block known to fail: that one is asked of the source once, by
// the read that met it.
void WindowScan::readNextWindowAhead(std::uint64_t from) {
    readWindowAhead(from);
    // A device read directly is read two windows ahead, each its own read:
    // the next one is then read by the time the scan comes to it, whatever
    // the checks asked of the device meanwhile.
    if (directlyKept_ && end_ - from > static_cast<std::uint64_t>(windowBytes)) readWindowAhead(from + windowBytes);
}

void WindowScan::readWindowAhead(std::uint64_t from) {
    // The cache reads whole pages, and large folios: reads ahead keep this far
    // from a failing block, in whole multiples of it.
    constexpr std::uint64_t readAheadMargin = 2 * 1024 * 1024;
    const std::uint64_t to = from + std::min<std::uint64_t>(windowBytes, end_ - from);
    std::uint64_t clearFrom = from;
    for (const RawSourceReader::UnreadableRange& bad : metUnreadable_.within(from, to - from)) {
        const std::uint64_t clearTo = bad.offset / readAheadMargin * readAheadMargin;
        if (clearTo > clearFrom) readAhead(request_.fd, clearFrom, clearTo - clearFrom);
        clearFrom = std::max(clearFrom,
                             (bad.offset + bad.length + readAheadMargin - 1) / readAheadMargin * readAheadMargin);
    }
    if (to > clearFrom) readAhead(request_.fd, clearFrom, to - clearFrom);
}

// A window read goes through the bad-block reader, which the scan's record
// of unreadable blocks (`metUnreadable_`) serves: bytes read again when a
// verdict sends the scan back ask the source for none of the unreadable
// blocks already met there.
RawSourceReader::RangeRead WindowScan::read(std::uint8_t* into, std::int64_t want, std::uint64_t at) {
    return RawSourceReader::readAroundBadBlocks(request_.fd, into, want, at, request_.blockSize, request_.sourceBytes);
}

// What a window read for the first time settles: the sector map, the
// unreadable bytes counted once, and the items found earlier whose bytes
// it reads.
void WindowScan::account(const Window& window) {
    const std::uint64_t start = request_.start;
    auto cellOf = [&](std::uint64_t relative) { return sectorCellIndex(relative, total_, grid_.size()); };
    const std::size_t firstCell = cellOf(window.offset - start);
    const std::size_t lastCell = cellOf(window.offset - start + static_cast<std::uint64_t>(window.positions) - 1);
    const SectorCellState fill =
        hasNonZeroByte(window.bytes, window.positions) ? SectorCellState::scannedData : SectorCellState::empty;
    for (std::size_t cell = firstCell; cell <= lastCell; ++cell)
        if (grid_[cell] == SectorCellState::pending) grid_[cell] = fill;
    // Unreadable blocks stay zeros in the window, which start no candidate;
    // the bytes around them are scanned like any others. The overlap is read
    // again by the next window; its bad blocks count once.
    for (const RawSourceReader::UnreadableRange& bad : window.unreadable) {
        const std::uint64_t badEnd = bad.offset + bad.length;
        if (badEnd > unreadableCountedTo_) {
            result_.readSummary.bytesUnreadable += badEnd - std::max(bad.offset, unreadableCountedTo_);
            unreadableCountedTo_ = badEnd;
        }
        for (std::size_t cell = cellOf(bad.offset - start); cell <= cellOf(badEnd - 1 - start); ++cell)
            grid_[cell] = SectorCellState::badSector;
    }
    settleWindowItems(window);
}

// Each candidate header from `i` on, up to the window's last position.
// False when a verdict sent the scan back.
bool WindowScan::dispatch(const Window& window, std::int64_t& i) {
    const std::int64_t n = window.positions;
    while (i < n) {
        if (const std::uint64_t position = window.offset + static_cast<std::uint64_t>(i); position < skipMark_) {
            i += static_cast<std::int64_t>(std::min<std::uint64_t>(skipMark_ - position, n - i));
            continue;
        }
        i = dispatcher_.nextCandidate(window.bytes, i, n);
        if (i >= n) break;
        const std::uint64_t position = window.offset + static_cast<std::uint64_t>(i);
        const SignatureDispatch::Match match =
            dispatcher_.match(window.bytes, i, window.placed, previousTailValid_ ? previousTail_ : nullptr);
        if (match.signature < 0) {
            ++i;
            continue;
        }
        const FileSignatureSpec& spec = catalog_[static_cast<std::size_t>(match.signature)];
        const std::uint64_t candidateStart = window.offset + static_cast<std::uint64_t>(i + match.startAdjustment);
        if (spec.id == "zip_ooxml" && archiveParts_.contains(candidateStart)) {
            ++i;
            continue;
        }
        // The header test reads the window's bytes; an ISO base media box
        // whose size lies in the previous window is read from the source.
        const std::int64_t windowAt = i + match.startAdjustment;
        const auto format = static_cast<std::size_t>(match.signature);
        resolver::WorkBudget work;
        work.allowed = pool_.allowedFor(format, candidateStart, end_);
        work.poolLeft = pool_.left();
        work.searches = &searches_;
        auto resolved = resolver::resolveCandidate(
            request_.fd, request_.blockSize, spec, candidateStart, end_, *request_.sourcePath, itemCounter_ + 1,
            *request_.enabledCategories, windowAt >= 0 ? window.bytes + windowAt : nullptr,
            windowAt >= 0 ? window.placed - windowAt : 0, window.unreadable, true, &work,
            !request_.checksInLine && (!checksHere_ || askedBefore_.contains(candidateStart)));
        result_.workDone += work.walked + work.checked;
        if (checksHere_ && resolved && !resolved->pending && work.checked > 0 &&
            resolver::verifiedBytes(*resolved) == resolved->item.byteLength)
            checksHere_ = false;
        if (resolved && resolved->pending) {
            // Met again after a going back, its check asked the first time:
            // settled here, as in line, so that the scan goes back over a
            // candidate once for a verdict, not once for each verdict after it.
            if (auto verdict = verdictAskedBefore(candidateStart, format, work.allowed)) {
                result_.workDone += verdict->spent;
                resolver::PendingContent::Settled settled = resolved->pending->settle(*verdict, false);
                if (settled.asAssumed) {
                    resolved->pending.reset();
                } else {
                    checksHere_ = true;
                    resolved = std::move(settled.resolved);
                    settled.work.allowed = work.allowed;
                    work = settled.work;
                }
            }
        }
        std::optional<resolver::WorkPool> poolBefore;
        if (resolved && resolved->pending) poolBefore = pool_;
        if (!take(window, i, std::move(resolved), work, format, candidateStart, position, work.allowed,
                  poolBefore ? &*poolBefore : nullptr))
            return false;
    }
    return true;
}

// Takes the item resolved at `candidateStart` (header met at `position`),
// given the work it took, and moves `i` on. False when a verdict sent the
// scan back.
bool WindowScan::take(const Window& window, std::int64_t& i, std::optional<resolver::ResolvedCandidate> resolved,
                      const resolver::WorkBudget& work, std::size_t format, std::uint64_t candidateStart,
                      std::uint64_t position, std::int64_t allowed, const resolver::WorkPool* poolBefore) {
    // Only the work on bytes the scan passes over is free: a file looked
    // inside (its end a guess, or content no check verified, a check that
    // failed or ran out) may begin the same format again and again, each
    // walk as long, and its work is paid for as a guess's is. What a check
    // drew from the pool as its candidate was met is charged either way.
    pool_.charge(format, candidateStart, allowed, work.spent, resolved ? resolver::verifiedBytes(*resolved) : 0,
                 work.drawn);
    // A part an earlier item's structure places here (a strip, a frame, a
    // cover) is that item's content, whatever its own check says: the scan
    // goes on looking inside it.
    if (resolved && isPlacedPart(candidateStart, *resolved)) resolved.reset();
    if (!resolved) {
        // Going back, the window is scanned again from the header on.
        i = static_cast<std::int64_t>(position - window.offset) + 1;
        return true;
    }
    const FileSignatureSpec& spec = catalog_[format];
    const std::int64_t windowAt = static_cast<std::int64_t>(candidateStart) - static_cast<std::int64_t>(window.offset);
    found_.push_back({std::move(*resolved), candidateStart, window.readTo, {}, -1, {}});
    Found& added = found_.back();
    const resolver::ResolvedCandidate& taken = added.resolved;
    if (taken.digestBytes && windowAt >= 0) {
        added.digest = digests_.digest(window.bytes + windowAt, static_cast<std::size_t>(*taken.digestBytes));
        added.digestWindow = current_;
    } else if (taken.digestAgainBytes) {
        added.digest = digests_.run<std::string>(
            [fd = request_.fd, blockSize = request_.blockSize, candidateStart, length = *taken.digestAgainBytes,
             known = taken.digestAround] {
                return resolver::fingerprintAround(fd, blockSize, candidateStart, length, known);
            });
    }
    if (taken.pending) {
        added.check = std::make_unique<Check>(Check{askCheck(*taken.pending),
                                                    taken.pending, placeHere(window, position, *poolBefore),
                                                    candidateStart, format, allowed});
        ++checksWaiting_;
        heldByChecksWaiting_ += taken.pending->heldBytes;
    }
    const std::int64_t length = taken.item.byteLength;
    const bool endProven = taken.endProven;
    // Known whatever the item's check says: a going back looks inside it again.
    for (const resolver::PlacedPart& part : taken.parts)
        placedParts_.emplace(candidateStart + static_cast<std::uint64_t>(part.at),
                             PartEnd{candidateStart + static_cast<std::uint64_t>(part.at + part.length),
                                     part.scattered});
    const bool archiveLookedInside = (!taken.endProven || skippedBytes(taken) < length) && !taken.memberHeaders.empty();
    // Within a proven end, only the bytes whose content a check verified are
    // passed over: a file written over the rest is found there and listed
    // beside the item, which keeps its length.
    const std::int64_t covered = endProven ? skippedBytes(taken) : taken.headerBytes.value_or(spec.minBytes);
    // Too many checks waiting: the oldest is waited for, or run here. While a
    // thread runs it, the checks queued behind it are run here: the scan is
    // ahead of the threads.
    if (checksWaiting_ > mostChecksWaiting_ || heldByChecksWaiting_ > mostHeldByChecksWaiting) {
        std::uint64_t serial = foundTaken_;
        for (const Found& held : found_) {
            ++serial;
            if (held.check) break;
        }
        if (!settleTo(serial, true)) return false;
    }
    // On a device read directly, what reads the card again is kept within
    // half of what its reader keeps behind the windows read: further back, it
    // would ask the device again for what the windows read.
    if (directlyKept_) {
        const std::uint64_t reach = *directlyKept_ / 2;
        std::uint64_t serial = foundTaken_, through = 0;
        for (const Found& held : found_) {
            if (held.candidateStart >= window.readTo - std::min(window.readTo, reach)) break;
            ++serial;
            if (readsAgain(held)) through = serial;
        }
        if (through > 0 && !settleTo(through, true)) return false;
    }
    // The member headers of an archive whose bytes the scan looks inside
    // decide what the rest of this window starts.
    if (archiveLookedInside) {
        if (!settleTried(true)) return false;
        foundBefore_ = foundTaken_;
    }
    // Only a proven end lets the scan pass over the item's bytes; after a
    // guessed or claimed end, a file starting inside the item must still be
    // found. An end found past an unreadable block counts as proven only
    // where the format ties it to the start: the block may have hidden the
    // file's own end marker.
    skipMark_ = candidateStart + static_cast<std::uint64_t>(covered);
    const std::uint64_t nextPosition = std::max(skipMark_, position + 1);
    i = static_cast<std::int64_t>(std::min<std::uint64_t>(nextPosition - window.offset, window.positions));
    return true;
}

// The place of the header met at `position` in `window`, to go back to:
// the pool as it was before the header's candidate was charged, and the
// rest as the candidate's walk left it.
WindowScan::Place WindowScan::placeHere(const Window& window, std::uint64_t position,
                                        const resolver::WorkPool& poolBefore) const {
    Place place{window.offset, position, poolBefore, searches_, skipMark_, foundBefore_, {}, previousTailValid_};
    std::memcpy(place.tail, previousTail_, 4);
    return place;
}

// The loop as it stood at `place`, its window about to be scanned again.
void WindowScan::restore(const Place& place) {
    pool_ = place.pool;
    searches_ = place.searches;
    skipMark_ = place.skipMark;
    foundBefore_ = place.foundBefore;
    triedTo_ = place.windowOffset;
    std::memcpy(previousTail_, place.tail, 4);
    previousTailValid_ = place.tailValid;
}

// Where the scan may still go back to (a little before a header whose
// check has not answered): nothing before it is settled yet.
std::uint64_t WindowScan::heldFrom() const {
    std::uint64_t from = UINT64_MAX;
    for (const Found& held : found_)
        if (held.check)
            from = std::min(from, held.check->place.position - std::min<std::uint64_t>(held.check->place.position, 4));
    return from;
}

// The items found up to serial `to`, then every start before `triedTo_` has
// been tried: what no listed item cut keeps its length. Without `wait`,
// listing stops at a check that has not answered. False when a verdict sent
// the scan back (`back_`).
bool WindowScan::settleTo(std::uint64_t to, bool wait) {
    while (foundTaken_ < to && !found_.empty()) {
        Found& next = found_.front();
        if (next.check) {
            if (!wait && !next.check->verdict.ready()) break;
            // While a thread runs it, the checks queued behind it are run
            // here: this core would otherwise wait.
            digests_.runQueuedUntil([&] { return next.check->verdict.ready(); });
            const resolver::ContentVerdict verdict = next.check->verdict.take();
            result_.workDone += verdict.spent;
            heldByChecksWaiting_ -= next.check->pending->heldBytes;
            resolver::PendingContent::Settled settled = next.check->pending->settle(verdict, false);
            --checksWaiting_;
            if (!settled.asAssumed) {
                checksHere_ = true;
                back_ = Back{std::move(next.check), std::move(settled)};
                for (Found& dropped : found_) {
                    dropped.digest.drop();
                    if (dropped.check) {
                        askedBefore_[dropped.check->candidateStart] = {
                            dropped.check->format, dropped.check->allowed, std::move(dropped.check->verdict)};
                        --checksWaiting_;
                        heldByChecksWaiting_ -= dropped.check->pending->heldBytes;
                    }
                }
                found_.clear();
                return false;
            }
            next.check.reset();
            next.resolved.pending.reset();
        }
        list(next);
        found_.pop_front();
        ++foundTaken_;
    }
    const std::uint64_t passed = std::min(triedTo_, heldFrom());
    closeOpenItemsBy(passed);
    archiveParts_.erase(archiveParts_.begin(), archiveParts_.lower_bound(passed));
    placedParts_.erase(placedParts_.begin(), placedParts_.lower_bound(passed));
    reportSettled();
    return true;
}

// The scan stops where it would go back to: the item whose check changed it
// is kept as the verdict has it, found after what it kept.
void WindowScan::placeBack() {
    if (!back_) return;
    if (back_->settled.resolved) {
        resolver::ResolvedCandidate& resolved = *back_->settled.resolved;
        const std::uint64_t candidateStart = back_->check->candidateStart;
        if (resolved.digestBytes)
            resolved.item.sha256 =
                resolver::fingerprint(request_.fd, request_.blockSize, candidateStart, resolved.item.byteLength);
        else if (resolved.digestAgainBytes)
            resolved.item.sha256 = resolver::fingerprintAround(request_.fd, request_.blockSize, candidateStart,
                                                               *resolved.digestAgainBytes, resolved.digestAround);
        found_.push_back({std::move(resolved), candidateStart,
                          back_->check->place.windowOffset + static_cast<std::uint64_t>(windowBytes), {}, -1, {}});
    }
    back_.reset();
}

// The checks of items a going back dropped, by where their candidates start:
// the scan meets those candidates again, given the same budget, and takes
// the verdicts asked for the first time instead of asking again, so that
// checking beside the scan costs what checking in line does. It waits for
// them where it meets them: each was asked before the verdict that sent the
// scan back, so a verdict among them that changes its item would otherwise
// send the scan back over the same stretch again, once for each. One the
// scan passes without meeting is given up.
std::optional<resolver::ContentVerdict> WindowScan::verdictAskedBefore(std::uint64_t candidateStart,
                                                                       std::size_t format, std::int64_t allowed) {
    giveUpAskedBefore(candidateStart);
    const auto asked = askedBefore_.find(candidateStart);
    if (asked == askedBefore_.end()) return std::nullopt;
    Asked reused = std::move(asked->second);
    askedBefore_.erase(asked);
    if (reused.format != format || reused.allowed != allowed) {
        reused.verdict.drop();
        return std::nullopt;
    }
    digests_.runQueuedUntil([&] { return reused.verdict.ready(); });
    return reused.verdict.take();
}

DigestWorkers::Promised<resolver::ContentVerdict> WindowScan::askCheck(const resolver::PendingContent& pending) {
    if (!request_.beforeEachCheck) return digests_.run<resolver::ContentVerdict>(pending.check);
    return digests_.run<resolver::ContentVerdict>([check = pending.check, delay = request_.beforeEachCheck] {
        delay();
        return check();
    });
}

void WindowScan::giveUpAskedBefore(std::uint64_t before) {
    for (auto asked = askedBefore_.begin(); asked != askedBefore_.end() && asked->first < before;) {
        asked->second.verdict.drop();
        asked = askedBefore_.erase(asked);
    }
}

// A window buffer about to be read into: the digests still reading it are
// taken first.
void WindowScan::freeWindow(int buffer) {
    for (Found& held : found_)
        if (held.digest.valid() && held.digestWindow == buffer) held.resolved.item.sha256 = held.digest.take();
}

// Items whose checks have not answered, or whose digests a thread has yet
// to read again from the source.
bool WindowScan::readsAgain(const Found& held) {
    return held.check || (held.digest.valid() && held.digestWindow < 0 && !held.digest.ready());
}

void WindowScan::dropCacheBefore(std::uint64_t to) {
    // Items that read the source again keep their bytes there.
    for (const Found& held : found_)
        if (readsAgain(held)) to = std::min(to, held.candidateStart);
    if (to <= cacheKeptFrom_) return;
    dropFromCache(request_.fd, cacheKeptFrom_, to - cacheKeptFrom_);
    cacheKeptFrom_ = to;
}

void WindowScan::report(std::uint64_t offset, std::string_view phaseEN, std::string_view phaseTR) {
    if (!request_.onProgress || !*request_.onProgress) return;
    const Clock::time_point now = Clock::now();
    const double elapsed = std::max(std::chrono::duration<double>(now - startedAt_).count(), 0.001);
    const std::uint64_t scanned = std::min(total_, offset - request_.start);
    CarveScanProgress progress{scanned, total_, static_cast<std::int64_t>(reported_),
                               static_cast<double>(scanned) / elapsed, elapsed, grid_, {}, std::nullopt};
    progress.setPhase(std::string(phaseEN), std::string(phaseTR));
    (*request_.onProgress)(progress);
}

}  // namespace lumbra::carving
