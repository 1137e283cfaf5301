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
    DigestWorkers digests(std::clamp(cores > 1 ? cores - 1 : 1, 1u, 4u));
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
    struct Found {
        CarvedCandidateResolver::ResolvedCandidate resolved;
        std::uint64_t candidateStart = 0;
        std::uint64_t readTo = 0;  ///< the end of the window that found it
        DigestWorkers::Pending digest;
    };
    std::deque<Found> found;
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
            if (item->integrity != RescueIntegrity::partial && itemEnd > next.readTo)
                unsettled.push_back({accepted.size() - 1, candidateStart, itemEnd,
                                     resolved->endProven && !resolved->endTiedToStart
                                         ? candidateStart + static_cast<std::uint64_t>(skippedBytes(*resolved))
                                         : 0});
            reportSettled();
        }
    };
    // The first `count` items found, then every start before `triedTo` has
    // been tried: what no listed item cut keeps its length.
    std::uint64_t triedTo = start;
    auto settle = [&](std::size_t count) {
        for (count = std::min(count, found.size()); count > 0; --count) {
            list(found.front());
            found.pop_front();
        }
        closeOpenItemsBy(triedTo);
        archiveParts.erase(archiveParts.begin(), archiveParts.lower_bound(triedTo));
        reportSettled();
    };
    auto settleTried = [&] { settle(found.size()); };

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

    std::uint64_t offset = start;
    while (offset < end) {
        if (shouldCancel && shouldCancel()) {
            if (!preservePartialOnCancel) throw FileCarvingError::cancelled();
            settleTried();
            reportAll();
            report(offset, "Scan stopped (results kept)", "Tarama durduruldu (bulgular korundu)");
            return result;
        }
        const std::int64_t want = static_cast<std::int64_t>(std::min<std::uint64_t>(end - offset, windowBytes));
        current ^= 1;
        const std::unique_ptr<std::uint8_t[]>& window = windows[current];
        const RawSourceReader::RangeRead got =
            RawSourceReader::readAroundBadBlocks(fd, window.get(), want, offset, blockSize, size);
        // The previous window's items are hashed while this one is read and
        // matched; they are listed first where they could change what this
        // window's blocks and the items reaching into it do.
        const bool reachOn = std::any_of(found.begin(), found.end(), [](const Found& earlier) {
            const RecoverableFileItem& item = earlier.resolved.item;
            return earlier.resolved.cutFrom || earlier.resolved.endClaimed ||
                   (item.integrity != RescueIntegrity::partial &&
                    earlier.candidateStart + static_cast<std::uint64_t>(item.byteLength) > earlier.readTo);
        });
        if (reachOn || !got.unreadable.empty()) settleTried();
        std::size_t foundBefore = found.size();
        if (got.sourceNowEndsAt) {
            // Reads past the new end would only look like bad sectors.
            result.readSummary.sourceBytesNow = *got.sourceNowEndsAt;
            end = std::min(end, std::max(*got.sourceNowEndsAt, offset));
        }
        if (got.bytesPlaced <= 0) break;
        // The page cache would otherwise fill with a whole disk's worth of
        // bytes that are read exactly once.
        dropFromCache(fd, offset, static_cast<std::uint64_t>(got.bytesPlaced));
        std::memset(window.get() + got.bytesPlaced, 0, windowPadding);
        const std::int64_t W = got.bytesPlaced;
        const std::int64_t n = offset + static_cast<std::uint64_t>(W) < end ? std::min(W, windowStepBytes) : W;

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
        const std::uint64_t readTo = offset + static_cast<std::uint64_t>(W);
        for (auto pending = unsettled.begin(); pending != unsettled.end();) {
            const bool lost = std::any_of(got.unreadable.begin(), got.unreadable.end(),
                                          [&](const RawSourceReader::UnreadableRange& bad) {
                                              return bad.offset < pending->end && pending->begin < bad.offset + bad.length;
                                          });
            if (lost) {
                accepted[pending->index].integrity = RescueIntegrity::partial;
                if (pending->skippedTo != 0 && skipMark == pending->skippedTo) skipMark = offset;
            }
            pending = lost || pending->end <= readTo ? unsettled.erase(pending) : std::next(pending);
        }
        reportSettled();

        const std::uint8_t* bytes = window.get();
        std::int64_t i = 0;
        while (i < n) {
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
            const auto resolved = CarvedCandidateResolver::resolveCandidate(
                fd, blockSize, spec, candidateStart, end, sourcePath, itemCounter + 1, enabledCategories,
                windowAt >= 0 ? bytes + windowAt : nullptr, windowAt >= 0 ? W - windowAt : 0, got.unreadable,
                true, &work);
            pool.charge(format, candidateStart, work.allowed, work.spent, resolved && resolved->endProven,
                        resolved ? resolved->item.byteLength : 0);
            if (!resolved) {
                ++i;
                continue;
            }
            const RecoverableFileItem* item = &resolved->item;
            found.push_back({*resolved, candidateStart, readTo, {}});
            if (resolved->digestBytes)
                found.back().digest =
                    digests.digest(bytes + windowAt, static_cast<std::size_t>(*resolved->digestBytes));
            // The member headers of an archive whose bytes the scan looks
            // inside decide what the rest of this window starts.
            if ((!resolved->endProven || skippedBytes(*resolved) < item->byteLength) &&
                !resolved->memberHeaders.empty()) {
                settleTried();
                foundBefore = 0;
            }
            // Only a proven end lets the scan pass over the item's bytes; after
            // a guessed or claimed end, a file starting inside the item must
            // still be found. An end found past an unreadable block counts as
            // proven only where the format ties it to the start: the block
            // may have hidden the file's own end marker.
            // Within a proven end, only the bytes whose content a check
            // verified are passed over: a file written over the rest is found
            // there and listed beside the item, which keeps its length.
            const std::int64_t covered = resolved->endProven ? skippedBytes(*resolved)
                                                             : resolved->headerBytes.value_or(spec.minBytes);
            skipMark = candidateStart + static_cast<std::uint64_t>(covered);
            const std::uint64_t nextPosition = std::max(skipMark, position + 1);
            i = static_cast<std::int64_t>(std::min<std::uint64_t>(nextPosition - offset, n));
        }

        settle(foundBefore);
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
            settleTried();
            report(offset, "Signature carving", "İmza tabanlı ham tarama");
            reportedEnd = atEnd;
        }
    }
    settleTried();
    // Items whose bytes reach where the source ended, or could no longer be
    // read, were not read whole.
    for (const Unsettled& pending : unsettled) accepted[pending.index].integrity = RescueIntegrity::partial;
    reportAll();
    // A range whose tail could not be read still ends with a report for its end.
    if (!reportedEnd) report(end, "Signature carving", "İmza tabanlı ham tarama");
    return result;
}

}  // namespace lumbra
