// The window loop of the signature carver.

#include <fcntl.h>

#include "LumbraCore/Engine/Source/SourceDescriptor.hpp"
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <set>
#include <thread>
#include <unordered_set>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraCore/Engine/Carving/CarvedCandidateResolver.hpp"
#include "LumbraCore/Engine/Carving/DigestWorkers.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "LumbraCore/Engine/Carving/RepeatedItems.hpp"
#include "LumbraCore/Engine/Carving/SignatureDispatch.hpp"
#include "LumbraCore/Engine/Imaging/DataCachePolicy.hpp"
#include "LumbraCore/Engine/ProgressThrottle.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra {

namespace {

using Clock = std::chrono::steady_clock;

// Slack after the window so the prefilter may load whole words past its end.
constexpr std::int64_t windowPadding = 32;
// Files are written from the start of a sector: a file found at a multiple of
// this from the source's start may end an item whose end is only claimed.
constexpr std::uint64_t sectorBytes = 512;

// About 64 evenly spaced samples of the first `count` bytes: enough to tell a
// zeroed stretch from data on the sector map without reading every byte.
bool hasNonZeroByte(const std::uint8_t* bytes, std::int64_t count) {
    const std::int64_t stride = count < 64 ? 1 : count / 64;
    for (std::int64_t i = 0; i < count; i += stride)
        if (bytes[i] != 0) return true;
    return false;
}

// How far the scan passes over an item whose end is proven.
std::int64_t skippedBytes(const CarvedCandidateResolver::ResolvedCandidate& resolved) {
    return std::max<std::int64_t>(resolved.contentCheckedTo.value_or(resolved.item.byteLength), 1);
}

}  // namespace

std::string FileCarvingEngine::sourceEndedMessage(std::uint64_t bytesNow, std::uint64_t bytesBefore) {
    const std::string now = std::to_string(bytesNow);
    const std::string before = std::to_string(bytesBefore);
    return ivra::ivraText("The source ended early: the source is now " + now + " bytes; it was " + before + ".",
                          "Kaynak erken bitti: kaynak şimdi " + now + " bayt; önceden " + before + " bayttı.");
}

std::string FileCarvingEngine::unreadableBytesMessage(std::uint64_t bytesUnreadable) {
    const std::string count = std::to_string(bytesUnreadable);
    const std::string shown = ivra::IvraByteFormatter::format(
        static_cast<std::int64_t>(std::min<std::uint64_t>(bytesUnreadable, INT64_MAX)));
    return ivra::ivraText(count + " bytes (" + shown + ") of the source could not be read.",
                          "Kaynağın " + count + " baytı (" + shown + ") okunamadı.");
}

std::vector<RecoverableFileItem> FileCarvingEngine::scan(const std::string& sourcePath, std::optional<int> sourceFD,
                                                         std::uint64_t startOffset,
                                                         std::optional<std::uint64_t> maxLength,
                                                         const std::set<RescueFileCategory>& enabledCategories,
                                                         bool deduplicateBySHA256, int sectorGridCount,
                                                         bool preservePartialOnCancel,
                                                         const ShouldCancel& shouldCancel,
                                                         const OnItemFound& onItemFound,
                                                         const OnProgress& onProgress) const {
    return scanReportingReads(sourcePath, sourceFD, startOffset, maxLength, enabledCategories, deduplicateBySHA256,
                              sectorGridCount, preservePartialOnCancel, shouldCancel, onItemFound, onProgress)
        .items;
}

FileCarvingEngine::ScanResult FileCarvingEngine::scanReportingReads(
    const std::string& sourcePath, std::optional<int> sourceFD, std::uint64_t startOffset,
    std::optional<std::uint64_t> maxLength, const std::set<RescueFileCategory>& enabledCategories,
    bool deduplicateBySHA256, int sectorGridCount, bool preservePartialOnCancel, const ShouldCancel& shouldCancel,
    const OnItemFound& onItemFound, const OnProgress& onProgress) const {
    const SourceDescriptor source(sourcePath, sourceFD);
    if (!source.isOpen()) throw FileCarvingError::cannotOpenSource(sourcePath, source.openErrno());
    const int fd = source.get();

    const int blockSize = RawSourceReader::blockSize(fd);
    const std::uint64_t size = RawSourceReader::measureByteSize(fd);
    if (size == 0 || startOffset >= size) throw FileCarvingError::emptySource(sourcePath);
    const std::uint64_t start = startOffset;
    std::uint64_t end = size;
    if (maxLength && *maxLength > 0 && *maxLength <= UINT64_MAX - start && start + *maxLength < size)
        end = start + *maxLength;
    const std::uint64_t total = end - start;
    ScanResult result;
    result.readSummary.sourceBytesAtStart = size;
    // The overlap is read again by the next window; its bad blocks count once.
    std::uint64_t unreadableCountedTo = start;

    const SignatureDispatch::Dispatcher dispatcher(enabledCategories);
    const auto& catalog = FileSignatureCatalog::allSignatures();

    // No read is longer than the range, so a small source gets a small window.
    // Two of them: the items found in one are hashed while the next is read.
    const std::uint64_t windowCapacity = std::min<std::uint64_t>(windowBytes, total);
    std::unique_ptr<std::uint8_t[]> windows[2] = {
        std::unique_ptr<std::uint8_t[]>(new std::uint8_t[windowCapacity + windowPadding]()),
        std::unique_ptr<std::uint8_t[]>(new std::uint8_t[windowCapacity + windowPadding]())};
    int current = 1;
    const unsigned cores = std::thread::hardware_concurrency();
    // Digests and content checks run beside the scan, one thread per core
    // left. The checks waiting are bounded by the threads, and what they hold
    // in all, so their memory stays flat: past either bound the scanning
    // thread waits for the oldest, or runs it itself. Once it has read the
    // source to its end, it runs the checks still queued itself.
    DigestWorkers digests(std::clamp(cores > 1 ? cores - 1 : 1, 1u, 16u));
    const bool checksLater = !contentChecksInLine;
    const std::size_t mostChecksWaiting = 16 * static_cast<std::size_t>(digests.threads()) + 2;
    constexpr std::int64_t mostHeldByChecksWaiting = 16 * 1024 * 1024;
    std::vector<SectorCellState> grid(static_cast<std::size_t>(std::max(16, sectorGridCount)),
                                      SectorCellState::pending);
    auto cellOf = [&](std::uint64_t relative) { return sectorCellIndex(relative, total, grid.size()); };

    RepeatedItems listed(fd, blockSize, FileCarvingEngine::fingerprintBytes);
    // The lengths of the items listed for repeats: an item of another length
    // repeats none of them.
    std::unordered_set<std::int64_t> listedLengths;
    auto listItem = [&](const RecoverableFileItem& item) {
        listed.list(item);
        listedLengths.insert(item.byteLength);
    };
    // The work candidates may take, and the searches they share (see WorkBudget).
    CarvedCandidateResolver::WorkPool pool(total, catalog.size());
    CarvedCandidateResolver::SharedSearches searches;
    std::uint64_t skipMark = start;
    int itemCounter = 0;
    std::vector<RecoverableFileItem>& accepted = result.items;

    // An item whose bytes reach past the windows read so far is whole only
    // once the later windows have read them: until then its grade and its
    // skip are provisional, and it is reported (with the items found after
    // it, to keep their order) when that is settled.
    struct Unsettled {
        std::size_t index = 0;
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        /// Where the skip mark was set past its content-checked bytes, or 0.
        std::uint64_t skippedTo = 0;
    };
    std::deque<Unsettled> unsettled;
    // An item whose end was followed past an unreadable block that may have
    // held it ends where the next item found past that block begins, listed
    // or dropped as a repeat; one whose end is only claimed ends, Partial,
    // where the first item found at a sector-aligned offset inside it, past
    // the structure its own walk checked, begins: a file inside checked
    // structure is its content. Its length is settled once the scan has
    // passed its end.
    struct OpenEnded {
        std::size_t index = 0;
        std::uint64_t begin = 0;
        std::uint64_t cutFrom = 0;
        std::uint64_t end = 0;
        bool claimed = false;
        std::uint64_t claimFrom = 0;  ///< the first offset past what its walk checked
    };
    std::deque<OpenEnded> openEnded;
    // The end of the last window whose blocks settled the items reaching into it.
    std::uint64_t windowsSettledTo = start;
    // Member headers of archives taken whose end is not proven: parts of
    // those archives, not archives of their own.
    std::set<std::uint64_t> archiveParts;
    std::size_t reported = 0;
    auto reportSettled = [&] {
        std::size_t settledTo = unsettled.empty() ? accepted.size() : unsettled.front().index;
        if (!openEnded.empty()) settledTo = std::min(settledTo, openEnded.front().index);
        for (; reported < settledTo; ++reported)
            if (onItemFound) onItemFound(accepted[reported]);
    };
    auto reportAll = [&] {
        unsettled.clear();
        for (const OpenEnded& open : openEnded) {
            RecoverableFileItem& item = accepted[open.index];
            if (!item.sha256)
                item.sha256 = CarvedCandidateResolver::fingerprint(fd, blockSize, open.begin, item.byteLength);
        }
        openEnded.clear();
        reportSettled();
    };
    // Items found whose digests are being computed: they are listed, or
    // dropped as repeats, in the order they were found once those are known.
    // An item whose content check has not answered yet is listed as the
    // check passes, once it has: until then it and the items found after it
    // are held. A check that changes the item sends the scan back to where
    // it met the item's header, with the item as the verdict has it.
    struct Check {
        DigestWorkers::Promised<CarvedCandidateResolver::ContentVerdict> verdict;
        std::shared_ptr<CarvedCandidateResolver::PendingContent> pending;
        std::uint64_t windowOffset = 0;
        std::uint64_t position = 0;  ///< where the scan met the header
        std::uint64_t candidateStart = 0;
        std::size_t format = 0;
        std::int64_t allowed = 0;
        CarvedCandidateResolver::WorkPool poolBefore;
        std::int64_t chargedLaterBefore = 0;
        std::uint64_t foundBefore = 0;  ///< the serial of the window's first item
        std::uint8_t tail[4] = {};
        bool tailValid = false;
    };
    struct Found {
        CarvedCandidateResolver::ResolvedCandidate resolved;
        std::uint64_t candidateStart = 0;
        std::uint64_t readTo = 0;  ///< the end of the window that found it
        DigestWorkers::Pending digest;
        int digestWindow = -1;  ///< the window buffer the digest reads
        std::unique_ptr<Check> check;
    };
    std::deque<Found> found;
    // Items taken off the front of `found`: the serial of its first item.
    std::uint64_t foundTaken = 0;
    std::size_t checksWaiting = 0;
    std::int64_t heldByChecksWaiting = 0;
    // What checks that passed took beyond their walks, charged when they answered.
    std::int64_t chargedLater = 0;
    // Where the scan goes back to, with the item as its check's verdict has it.
    struct Back {
        std::unique_ptr<Check> check;
        CarvedCandidateResolver::PendingContent::Settled settled;
    };
    std::optional<Back> back;
    auto endOpenItemsAt = [&](std::uint64_t listedAt) {
        for (auto open = openEnded.begin(); open != openEnded.end();) {
            const bool pastUnreadable = open->cutFrom <= listedAt && listedAt < open->end;
            const bool insideClaim =
                open->claimed && open->claimFrom <= listedAt && listedAt < open->end && listedAt % sectorBytes == 0;
            if (pastUnreadable || insideClaim) {
                RecoverableFileItem& item = accepted[open->index];
                if (insideClaim) item.integrity = RescueIntegrity::partial;
                item.byteLength = static_cast<std::int64_t>(listedAt - open->begin);
                item.sha256 = CarvedCandidateResolver::fingerprint(fd, blockSize, open->begin, item.byteLength);
                if (deduplicateBySHA256 && open->claimed) listItem(item);
                open = openEnded.erase(open);
            } else {
                ++open;
            }
        }
    };

    // Open items that end by `position`: nothing found from there on can cut
    // them, so their lengths are final, and later copies repeat them.
    auto closeOpenItemsBy = [&](std::uint64_t position) {
        std::erase_if(openEnded, [&](const OpenEnded& open) {
            if (open.end > position) return false;
            RecoverableFileItem& item = accepted[open.index];
            if (!item.sha256)
                item.sha256 = CarvedCandidateResolver::fingerprint(fd, blockSize, open.begin, item.byteLength);
            if (deduplicateBySHA256 && open.claimed) listItem(item);
            return true;
        });
    };

    auto list = [&](Found& next) {
        if (next.digest.valid()) next.resolved.item.sha256 = next.digest.take();
        const CarvedCandidateResolver::ResolvedCandidate* resolved = &next.resolved;
        RecoverableFileItem* item = &next.resolved.item;
        const std::uint64_t candidateStart = next.candidateStart;
        closeOpenItemsBy(candidateStart);
        // Dropped only as the very file already listed, whole: a shared
        // fingerprint alone says only that the first bytes match.
        // An item whose digest waits for its final length can only repeat an
        // item of its length: only then is it hashed now.
        if (!item->sha256 && deduplicateBySHA256 && listedLengths.contains(item->byteLength))
            item->sha256 = CarvedCandidateResolver::fingerprint(fd, blockSize, candidateStart, item->byteLength);
        const bool duplicate = deduplicateBySHA256 && (item->sha256 || listedLengths.contains(item->byteLength)) &&
                               listed.repeatsListed(*item);
        // A file found there, listed or dropped as a repeat, ends the items
        // whose ends were followed past an unreadable block.
        endOpenItemsAt(candidateStart);
        if (!duplicate) {
            // An item that a later one may still cut short is no file to
            // drop others for: its length and digest are not final yet.
            if (deduplicateBySHA256 && !resolved->cutFrom && !resolved->endClaimed) listItem(*item);
            ++itemCounter;
            item->displayName = CarvedCandidateResolver::itemName(itemCounter, item->fileExtension);
            grid[cellOf(candidateStart - start)] = SectorCellState::hitFound;
            accepted.push_back(*item);
            const std::uint64_t itemEnd = candidateStart + static_cast<std::uint64_t>(item->byteLength);
            if (resolved->cutFrom || resolved->endClaimed)
                openEnded.push_back({accepted.size() - 1, candidateStart,
                                     resolved->cutFrom ? candidateStart + static_cast<std::uint64_t>(*resolved->cutFrom)
                                                       : UINT64_MAX,
                                     itemEnd, resolved->endClaimed,
                                     candidateStart + 1 +
                                         static_cast<std::uint64_t>(resolved->checkedTo.value_or(0))});
            // Inside bytes the scan looks at, an archive's member headers
            // begin no archives of their own.
            if (!resolved->endProven || skippedBytes(*resolved) < item->byteLength)
                for (std::int64_t member : resolved->memberHeaders)
                    archiveParts.insert(candidateStart + static_cast<std::uint64_t>(member));
            // Windows read since it was found without an unreadable block
            // among them (one would have had it listed first) settled it as
            // far as they reach.
            if (item->integrity != RescueIntegrity::partial && itemEnd > std::max(next.readTo, windowsSettledTo))
                unsettled.push_back({accepted.size() - 1, candidateStart, itemEnd,
                                     resolved->endProven && !resolved->endTiedToStart
                                         ? candidateStart + static_cast<std::uint64_t>(skippedBytes(*resolved))
                                         : 0});
            reportSettled();
        }
    };
    // The items found up to serial `to`, then every start before `triedTo`
    // has been tried: what no listed item cut keeps its length. Where the
    // scan may still go back to (a little before a header whose check has
    // not answered), nothing is settled yet. Without `wait`, listing stops
    // at a check that has not answered. False when a verdict sent the scan
    // back (`back`).
    std::uint64_t triedTo = start;
    auto heldFrom = [&] {
        std::uint64_t from = UINT64_MAX;
        for (const Found& held : found)
            if (held.check) from = std::min(from, held.check->position - std::min<std::uint64_t>(held.check->position, 4));
        return from;
    };
    auto settleTo = [&](std::uint64_t to, bool wait) {
        while (foundTaken < to && !found.empty()) {
            Found& next = found.front();
            if (next.check) {
                if (!wait && !next.check->verdict.ready()) break;
                // While a thread runs it, the checks queued behind it are
                // run here: this core would otherwise wait.
                digests.runQueuedUntil([&] { return next.check->verdict.ready(); });
                const CarvedCandidateResolver::ContentVerdict verdict = next.check->verdict.take();
                heldByChecksWaiting -= next.check->pending->heldBytes;
                CarvedCandidateResolver::PendingContent::Settled settled =
                    next.check->pending->settle(verdict, false);
                // What the check took beyond the walk's work is charged now,
                // where that changes no budget given since.
                if (settled.asAssumed && !pool.chargeLater(settled.extraWork))
                    settled = next.check->pending->settle(verdict, true);
                else if (settled.asAssumed)
                    chargedLater += settled.extraWork;
                --checksWaiting;
                if (!settled.asAssumed) {
                    back = Back{std::move(next.check), std::move(settled)};
                    for (Found& dropped : found) {
                        dropped.digest.drop();
                        if (dropped.check) {
                            dropped.check->verdict.drop();
                            --checksWaiting;
                            heldByChecksWaiting -= dropped.check->pending->heldBytes;
                        }
                    }
                    found.clear();
                    return false;
                }
                next.check.reset();
                next.resolved.pending.reset();
            }
            list(next);
            found.pop_front();
            ++foundTaken;
        }
        const std::uint64_t passed = std::min(triedTo, heldFrom());
        closeOpenItemsBy(passed);
        archiveParts.erase(archiveParts.begin(), archiveParts.lower_bound(passed));
        reportSettled();
        return true;
    };
    auto settleTried = [&](bool wait) { return settleTo(UINT64_MAX, wait); };

    const Clock::time_point startedAt = Clock::now();
    ProgressThrottle throttle;
    bool reportedEnd = false;
    auto report = [&](std::uint64_t offset, std::string_view phaseEN, std::string_view phaseTR) {
        if (!onProgress) return;
        const Clock::time_point now = Clock::now();
        const double elapsed = std::max(std::chrono::duration<double>(now - startedAt).count(), 0.001);
        const std::uint64_t scanned = std::min(total, offset - start);
        CarveScanProgress progress{scanned, total, static_cast<std::int64_t>(reported),
                                   static_cast<double>(scanned) / elapsed, elapsed, grid, {}, std::nullopt};
        progress.setPhase(std::string(phaseEN), std::string(phaseTR));
        onProgress(progress);
    };

    // The 4 bytes before the current window, kept from the previous one, so an
    // ISO base media box whose "ftyp" tag lands just after a window boundary
    // still finds its size field.
    std::uint8_t previousTail[4] = {};
    bool previousTailValid = false;

    // Bytes read once are read again only when a verdict sends the scan back
    // over them, and then around the unreadable blocks already met there,
    // which are not asked of the source again.
    std::uint64_t readFurthest = start;
    std::vector<RawSourceReader::UnreadableRange> knownUnreadable;
    // Every reader of the source during the scan (walks, checks, digests on
    // the workers, the windows) asks a failing block of it once.
    const RawSourceReader::KnownUnreadable metUnreadable(fd);
    auto readWindow = [&](std::uint8_t* into, std::int64_t want, std::uint64_t at) {
        RawSourceReader::RangeRead got;
        auto take = [&](const RawSourceReader::RangeRead& piece) {
            got.bytesPlaced += piece.bytesPlaced;
            got.bytesUnreadable += piece.bytesUnreadable;
            for (const RawSourceReader::UnreadableRange& bad : piece.unreadable)
                RawSourceReader::appendUnreadable(got.unreadable, bad);
            if (piece.sourceNowEndsAt) got.sourceNowEndsAt = piece.sourceNowEndsAt;
        };
        std::int64_t done = 0;
        while (done < want) {
            const std::uint64_t from = at + static_cast<std::uint64_t>(done);
            if (from >= readFurthest) {
                const RawSourceReader::RangeRead piece =
                    RawSourceReader::readAroundBadBlocks(fd, into + done, want - done, from, blockSize, size);
                take(piece);
                for (const RawSourceReader::UnreadableRange& bad : piece.unreadable)
                    RawSourceReader::appendUnreadable(knownUnreadable, bad);
                readFurthest = std::max(readFurthest, from + static_cast<std::uint64_t>(piece.bytesPlaced));
                break;
            }
            std::uint64_t readableTo = readFurthest;
            const RawSourceReader::UnreadableRange* lost = nullptr;
            for (const RawSourceReader::UnreadableRange& bad : knownUnreadable) {
                if (bad.offset <= from && from - bad.offset < bad.length) lost = &bad;
                else if (bad.offset > from) readableTo = std::min(readableTo, bad.offset);
            }
            const std::uint64_t pieceEnd =
                std::min(at + static_cast<std::uint64_t>(want), lost ? lost->offset + lost->length : readableTo);
            const auto count = static_cast<std::int64_t>(pieceEnd - from);
            if (lost) {
                std::memset(into + done, 0, static_cast<std::size_t>(count));
                RawSourceReader::RangeRead zeros;
                zeros.bytesPlaced = count;
                zeros.bytesUnreadable = static_cast<std::uint64_t>(count);
                zeros.unreadable.push_back({from, static_cast<std::uint64_t>(count)});
                take(zeros);
                done += count;
                continue;
            }
            const RawSourceReader::RangeRead piece =
                RawSourceReader::readAroundBadBlocks(fd, into + done, count, from, blockSize, size);
            take(piece);
            done += piece.bytesPlaced;
            if (piece.bytesPlaced < count) break;
        }
        return got;
    };
    // A window buffer about to be read into: the digests still reading it
    // are taken first.
    auto freeWindow = [&](int buffer) {
        for (Found& held : found)
            if (held.digest.valid() && held.digestWindow == buffer) held.resolved.item.sha256 = held.digest.take();
    };

    std::uint64_t cacheKeptFrom = start;
    auto dropCacheBefore = [&](std::uint64_t to) {
        // Items whose checks have not answered, or whose digests a thread
        // has yet to read again from the source, keep their bytes there.
        for (const Found& held : found)
            if (held.check || (held.digest.valid() && held.digestWindow < 0 && !held.digest.ready()))
                to = std::min(to, held.candidateStart);
        if (to <= cacheKeptFrom) return;
        dropFromCache(fd, cacheKeptFrom, to - cacheKeptFrom);
        cacheKeptFrom = to;
    };

    // The scan stops where it would go back to: the item whose check
    // changed it is kept as the verdict has it, found after what it kept.
    auto placeBack = [&] {
        if (!back) return;
        if (back->settled.resolved) {
            CarvedCandidateResolver::ResolvedCandidate& resolved = *back->settled.resolved;
            if (resolved.digestBytes)
                resolved.item.sha256 = CarvedCandidateResolver::fingerprint(fd, blockSize, back->check->candidateStart,
                                                                            resolved.item.byteLength);
            else if (resolved.digestAgainBytes)
                resolved.item.sha256 = CarvedCandidateResolver::fingerprintAround(
                    fd, blockSize, back->check->candidateStart, *resolved.digestAgainBytes, resolved.digestAround);
            found.push_back({std::move(resolved), back->check->candidateStart,
                             back->check->windowOffset + static_cast<std::uint64_t>(windowBytes), {}, -1, {}});
        }
        back.reset();
    };

    std::uint64_t offset = start;
    for (bool scanning = true; scanning;) {
        while (offset < end) {
            if (shouldCancel && shouldCancel()) {
                if (!preservePartialOnCancel) throw FileCarvingError::cancelled();
                // What a verdict changed ends the items kept.
                do placeBack();
                while (!settleTried(true));
                reportAll();
                report(offset, "Scan stopped (results kept)", "Tarama durduruldu (bulgular korundu)");
                return result;
            }
            const bool goingBack = back.has_value();
            const std::int64_t want = static_cast<std::int64_t>(std::min<std::uint64_t>(end - offset, windowBytes));
            current ^= 1;
            freeWindow(current);
            const std::unique_ptr<std::uint8_t[]>& window = windows[current];
            const RawSourceReader::RangeRead got = readWindow(window.get(), want, offset);
            std::uint64_t foundBefore = foundTaken + found.size();
            if (goingBack) {
                foundBefore = back->check->foundBefore;
                triedTo = offset;
                std::memcpy(previousTail, back->check->tail, 4);
                previousTailValid = back->check->tailValid;
            } else {
                // The previous window's items are hashed while this one is read and
                // matched; they are listed first where they could change what this
                // window's blocks and the items reaching into it do.
                const bool reachOn = std::any_of(found.begin(), found.end(), [](const Found& earlier) {
                    const RecoverableFileItem& item = earlier.resolved.item;
                    return earlier.resolved.cutFrom || earlier.resolved.endClaimed ||
                           (item.integrity != RescueIntegrity::partial &&
                            earlier.candidateStart + static_cast<std::uint64_t>(item.byteLength) > earlier.readTo);
                });
                // Unreadable blocks decide what the items reaching into them
                // are: every check before them must have answered.
                if ((reachOn || !got.unreadable.empty()) && !settleTried(!got.unreadable.empty())) {
                    offset = back->check->windowOffset;
                    continue;
                }
                foundBefore = foundTaken + found.size();
            }
            if (got.sourceNowEndsAt) {
                // Reads past the new end would only look like bad sectors.
                result.readSummary.sourceBytesNow = *got.sourceNowEndsAt;
                end = std::min(end, std::max(*got.sourceNowEndsAt, offset));
            }
            if (got.bytesPlaced <= 0) {
                placeBack();
                break;
            }
            // The page cache would otherwise fill with a whole disk's worth of
            // bytes that are read exactly once; those of items whose checks
            // or digests have not answered are kept until they have.
            dropCacheBefore(offset + static_cast<std::uint64_t>(got.bytesPlaced));
            // The next window is read while this one is scanned, past a
            // failure too, but never over a block known to fail: that one
            // is asked of the source once, by the read that met it.
            if (offset + static_cast<std::uint64_t>(got.bytesPlaced) < end) {
                // The cache reads whole pages, and large folios: reads ahead
                // keep this far from a failing block, in whole multiples of it.
                constexpr std::uint64_t readAheadMargin = 2 * 1024 * 1024;
                const std::uint64_t aheadFrom = offset + static_cast<std::uint64_t>(got.bytesPlaced);
                const std::uint64_t aheadTo = aheadFrom + std::min<std::uint64_t>(windowBytes, end - aheadFrom);
                std::uint64_t clearFrom = aheadFrom;
                for (const RawSourceReader::UnreadableRange& bad :
                     metUnreadable.within(aheadFrom, aheadTo - aheadFrom)) {
                    const std::uint64_t clearTo = bad.offset / readAheadMargin * readAheadMargin;
                    if (clearTo > clearFrom) readAhead(fd, clearFrom, clearTo - clearFrom);
                    clearFrom = std::max(clearFrom, (bad.offset + bad.length + readAheadMargin - 1) / readAheadMargin *
                                                        readAheadMargin);
                }
                if (aheadTo > clearFrom) readAhead(fd, clearFrom, aheadTo - clearFrom);
            }
            std::memset(window.get() + got.bytesPlaced, 0, windowPadding);
            const std::int64_t W = got.bytesPlaced;
            const std::int64_t n = offset + static_cast<std::uint64_t>(W) < end ? std::min(W, windowStepBytes) : W;
            const std::uint64_t readTo = offset + static_cast<std::uint64_t>(W);
            const std::uint8_t* bytes = window.get();

            if (!goingBack) {
                const std::size_t firstCell = cellOf(offset - start);
                const std::size_t lastCell = cellOf(offset - start + static_cast<std::uint64_t>(n) - 1);
                const SectorCellState fill =
                    hasNonZeroByte(window.get(), n) ? SectorCellState::scannedData : SectorCellState::empty;
                for (std::size_t cell = firstCell; cell <= lastCell; ++cell)
                    if (grid[cell] == SectorCellState::pending) grid[cell] = fill;
                // Unreadable blocks stay zeros in the window, which start no candidate;
                // the bytes around them are scanned like any others.
                for (const RawSourceReader::UnreadableRange& bad : got.unreadable) {
                    const std::uint64_t badEnd = bad.offset + bad.length;
                    if (badEnd > unreadableCountedTo) {
                        result.readSummary.bytesUnreadable += badEnd - std::max(bad.offset, unreadableCountedTo);
                        unreadableCountedTo = badEnd;
                    }
                    for (std::size_t cell = cellOf(bad.offset - start); cell <= cellOf(badEnd - 1 - start); ++cell)
                        grid[cell] = SectorCellState::badSector;
                }
                // Items found earlier whose bytes this window reads: an unreadable
                // block among them makes the item Partial, and the scan no longer
                // passes over the rest of it unless its end is tied to its start.
                for (auto pending = unsettled.begin(); pending != unsettled.end();) {
                    const bool lost = std::any_of(got.unreadable.begin(), got.unreadable.end(),
                                                  [&](const RawSourceReader::UnreadableRange& bad) {
                                                      return bad.offset < pending->end &&
                                                             pending->begin < bad.offset + bad.length;
                                                  });
                    if (lost) {
                        accepted[pending->index].integrity = RescueIntegrity::partial;
                        if (pending->skippedTo != 0 && skipMark == pending->skippedTo) skipMark = offset;
                    }
                    pending = lost || pending->end <= readTo ? unsettled.erase(pending) : std::next(pending);
                }
                windowsSettledTo = readTo;
                reportSettled();
            }

            // Takes the item resolved at `candidateStart` (header met at
            // `position`), given the work it took, and moves `i` on. False
            // when a verdict sent the scan back.
            std::int64_t i = 0;
            auto take = [&](std::optional<CarvedCandidateResolver::ResolvedCandidate> resolved,
                            const CarvedCandidateResolver::WorkBudget& work, std::size_t format,
                            std::uint64_t candidateStart, std::uint64_t position, std::int64_t allowed,
                            const CarvedCandidateResolver::WorkPool* poolBefore) {
                pool.charge(format, candidateStart, allowed, work.spent, resolved && resolved->endProven,
                            resolved ? resolved->item.byteLength : 0);
                if (!resolved) {
                    ++i;
                    return true;
                }
                const FileSignatureSpec& spec = catalog[format];
                const std::int64_t windowAt = static_cast<std::int64_t>(candidateStart) - static_cast<std::int64_t>(offset);
                found.push_back({std::move(*resolved), candidateStart, readTo, {}, -1, {}});
                Found& added = found.back();
                const CarvedCandidateResolver::ResolvedCandidate& taken = added.resolved;
                if (taken.digestBytes && windowAt >= 0) {
                    added.digest = digests.digest(bytes + windowAt, static_cast<std::size_t>(*taken.digestBytes));
                    added.digestWindow = current;
                } else if (taken.digestAgainBytes) {
                    added.digest = digests.run<std::string>(
                        [fd, blockSize, candidateStart, length = *taken.digestAgainBytes, known = taken.digestAround] {
                            return CarvedCandidateResolver::fingerprintAround(fd, blockSize, candidateStart, length,
                                                                              known);
                        });
                }
                if (taken.pending) {
                    added.check = std::make_unique<Check>(Check{
                        digests.run<CarvedCandidateResolver::ContentVerdict>(taken.pending->check), taken.pending,
                        offset, position, candidateStart, format, allowed, *poolBefore, chargedLater, foundBefore,
                        {}, false});
                    std::memcpy(added.check->tail, previousTail, 4);
                    added.check->tailValid = previousTailValid;
                    ++checksWaiting;
                    heldByChecksWaiting += taken.pending->heldBytes;
                }
                const std::int64_t length = taken.item.byteLength;
                const bool endProven = taken.endProven;
                const bool archiveLookedInside =
                    (!taken.endProven || skippedBytes(taken) < length) && !taken.memberHeaders.empty();
                // Within a proven end, only the bytes whose content a check
                // verified are passed over: a file written over the rest is
                // found there and listed beside the item, which keeps its length.
                const std::int64_t covered =
                    endProven ? skippedBytes(taken) : taken.headerBytes.value_or(spec.minBytes);
                // Too many checks waiting: the oldest is waited for, or run
                // here. While a thread runs it, the checks queued behind it
                // are run here: the scan is ahead of the threads.
                if (checksWaiting > mostChecksWaiting || heldByChecksWaiting > mostHeldByChecksWaiting) {
                    std::uint64_t serial = foundTaken;
                    for (const Found& held : found) {
                        ++serial;
                        if (held.check) break;
                    }
                    if (!settleTo(serial, true)) return false;
                }
                // The member headers of an archive whose bytes the scan looks
                // inside decide what the rest of this window starts.
                if (archiveLookedInside) {
                    if (!settleTried(true)) return false;
                    foundBefore = foundTaken;
                }
                // Only a proven end lets the scan pass over the item's bytes; after
                // a guessed or claimed end, a file starting inside the item must
                // still be found. An end found past an unreadable block counts as
                // proven only where the format ties it to the start: the block
                // may have hidden the file's own end marker.
                skipMark = candidateStart + static_cast<std::uint64_t>(covered);
                const std::uint64_t nextPosition = std::max(skipMark, position + 1);
                i = static_cast<std::int64_t>(std::min<std::uint64_t>(nextPosition - offset, n));
                return true;
            };

            bool wentBack = false;
            if (goingBack) {
                // The item whose check failed, as the verdict has it, taken as
                // the scan would have taken it in line.
                Back from = std::move(*back);
                back.reset();
                pool.restore(from.check->poolBefore, chargedLater - from.check->chargedLaterBefore);
                wentBack = !take(std::move(from.settled.resolved), from.settled.work, from.check->format,
                                 from.check->candidateStart, from.check->position, from.check->allowed, nullptr);
            }
            while (!wentBack && i < n) {
                if (const std::uint64_t position = offset + static_cast<std::uint64_t>(i); position < skipMark) {
                    i += static_cast<std::int64_t>(std::min<std::uint64_t>(skipMark - position, n - i));
                    continue;
                }
                i = dispatcher.nextCandidate(bytes, i, n);
                if (i >= n) break;
                const std::uint64_t position = offset + static_cast<std::uint64_t>(i);
                const SignatureDispatch::Match match =
                    dispatcher.match(bytes, i, W, previousTailValid ? previousTail : nullptr);
                if (match.signature < 0) {
                    ++i;
                    continue;
                }
                const FileSignatureSpec& spec = catalog[static_cast<std::size_t>(match.signature)];
                const std::uint64_t candidateStart =
                    offset + static_cast<std::uint64_t>(i + match.startAdjustment);
                if (spec.id == "zip_ooxml" && archiveParts.contains(candidateStart)) {
                    ++i;
                    continue;
                }
                // The header test reads the window's bytes; an ISO base media box
                // whose size lies in the previous window is read from the source.
                const std::int64_t windowAt = i + match.startAdjustment;
                const auto format = static_cast<std::size_t>(match.signature);
                CarvedCandidateResolver::WorkBudget work;
                work.allowed = pool.allowedFor(format, candidateStart, end);
                work.searches = &searches;
                auto resolved = CarvedCandidateResolver::resolveCandidate(
                    fd, blockSize, spec, candidateStart, end, sourcePath, itemCounter + 1, enabledCategories,
                    windowAt >= 0 ? bytes + windowAt : nullptr, windowAt >= 0 ? W - windowAt : 0, got.unreadable,
                    true, &work, checksLater);
                std::optional<CarvedCandidateResolver::WorkPool> poolBefore;
                if (resolved && resolved->pending) poolBefore = pool;
                wentBack = !take(std::move(resolved), work, format, candidateStart, position, work.allowed,
                                 poolBefore ? &*poolBefore : nullptr);
            }
            if (wentBack || !settleTo(foundBefore, false)) {
                offset = back->check->windowOffset;
                continue;
            }
            triedTo = offset + static_cast<std::uint64_t>(n);

            if (n >= 4) {
                std::memcpy(previousTail, bytes + n - 4, 4);
                previousTailValid = true;
            } else {
                previousTailValid = false;
            }
            offset += static_cast<std::uint64_t>(n);

            const bool atEnd = offset >= end;
            if (throttle.due(atEnd)) {
                if (!settleTried(atEnd)) {
                    offset = back->check->windowOffset;
                    continue;
                }
                report(offset, "Signature carving", "İmza tabanlı ham tarama");
                reportedEnd = atEnd;
            }
        }
        // Every check answers before the scan ends; one that changes its
        // item sends the scan back.
        digests.runQueuedHere();
        scanning = !settleTried(true);
        if (scanning) {
            offset = back->check->windowOffset;
            // The source ended before it: the scan ends there.
            if (offset >= end) placeBack();
        }
    }
    dropCacheBefore(end);
    // Items whose bytes reach where the source ended, or could no longer be
    // read, were not read whole.
    for (const Unsettled& pending : unsettled) accepted[pending.index].integrity = RescueIntegrity::partial;
    reportAll();
    // A range whose tail could not be read still ends with a report for its end.
    if (!reportedEnd) report(end, "Signature carving", "İmza tabanlı ham tarama");
    return result;
}

}  // namespace lumbra
