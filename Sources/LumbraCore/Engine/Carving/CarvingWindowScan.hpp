#pragma once
// The window loop of the signature carver. It reads the source a window at a
// time, dispatches the headers the window holds to the end rules, takes the
// items they resolve, settles them in card order as their digests and
// content checks answer, and lists them. Internal to the carver.
//
// Content checks run beside the scan; the scan goes on as if each passes. A
// verdict that changes its item sends the scan back to the window where the
// item's header was met, with the place it had there (`Place`, taken by
// `placeHere` and put back by `restore`): everything a later candidate's
// budget and charge depend on (the pool of work and the shared searches as
// the item's walk left them), where the loop stood (the skip mark, the
// serial of the window's first item, the bytes before the window). A field
// of the loop that decides what a later candidate is given or charged joins
// the place there. Nothing else needs restoring, because nothing found
// after an item whose check has not answered is listed, reported or let go
// of before it: the items found, the open items and the skip mark past them
// are dropped or made again as the scan meets them again.
//
//   run        the windows, one after another, and the end of the source
//   read       a window, around the unreadable blocks already met
//   account    what a window's blocks settle (the sector map, unreadable
//              bytes, the items reaching into it)
//   dispatch   each candidate header the window holds, resolved
//   take       a resolved item into the found items, its digest and check asked
//   settle     the found items, in card order, as their answers come
//   goBack     the place a verdict sends the scan back to
//   list       an item settled: listed or dropped as a repeat
// (the last two with the open and unsettled items in CarvingWindowListing.cpp).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "LumbraCore/Engine/Carving/CarvedCandidateResolver.hpp"
#include "LumbraCore/Engine/Carving/DigestWorkers.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Carving/RepeatedItems.hpp"
#include "LumbraCore/Engine/Carving/SignatureDispatch.hpp"
#include "LumbraCore/Engine/ProgressThrottle.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::carving {

namespace resolver = CarvedCandidateResolver;

/// What a scan is asked to do.
struct ScanRequest {
    int fd = -1;
    int blockSize = 512;
    std::uint64_t sourceBytes = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    const std::string* sourcePath = nullptr;
    const std::set<RescueFileCategory>* enabledCategories = nullptr;
    bool deduplicateBySHA256 = true;
    int sectorGridCount = 64;
    bool preservePartialOnCancel = false;
    bool checksInLine = false;
    std::function<void()> beforeEachCheck;
    const FileCarvingEngine::ShouldCancel* shouldCancel = nullptr;
    const FileCarvingEngine::OnItemFound* onItemFound = nullptr;
    const FileCarvingEngine::OnProgress* onProgress = nullptr;
};

class WindowScan {
public:
    explicit WindowScan(ScanRequest request);
    WindowScan(const WindowScan&) = delete;
    WindowScan& operator=(const WindowScan&) = delete;

    /// Scans the range; throws FileCarvingError::cancelled when cancelled
    /// without keeping what was found.
    FileCarvingEngine::ScanResult run();

private:
    /// Where the scan stood when it met a header, and what a going back to it
    /// restores.
    struct Place {
        std::uint64_t windowOffset = 0;  ///< the window that held the header
        std::uint64_t position = 0;      ///< where the header was met
        resolver::WorkPool pool;         ///< the pool before the candidate was charged
        resolver::SharedSearches searches;  ///< the shared searches as the candidate's walk left them
        std::uint64_t skipMark = 0;      ///< the skip mark when the header was met
        std::uint64_t foundBefore = 0;   ///< the serial of the window's first item
        std::uint8_t tail[4] = {};       ///< the 4 bytes before the window
        bool tailValid = false;
    };
    /// A content check asked for, and the candidate it belongs to.
    struct Check {
        DigestWorkers::Promised<resolver::ContentVerdict> verdict;
        std::shared_ptr<resolver::PendingContent> pending;
        Place place;
        std::uint64_t candidateStart = 0;
        std::size_t format = 0;
        std::int64_t allowed = 0;
    };
    /// An item found, waiting to be listed in card order.
    struct Found {
        resolver::ResolvedCandidate resolved;
        std::uint64_t candidateStart = 0;
        std::uint64_t readTo = 0;  ///< the end of the window that found it
        DigestWorkers::Pending digest;
        int digestWindow = -1;  ///< the window buffer the digest reads
        std::unique_ptr<Check> check;
    };
    /// The checks of items a going back dropped (see `askCheck`).
    struct Asked {
        std::size_t format = 0;
        std::int64_t allowed = 0;
        DigestWorkers::Promised<resolver::ContentVerdict> verdict;
    };
    /// Where a verdict sends the scan, with the item as the verdict has it.
    struct Back {
        std::unique_ptr<Check> check;
        resolver::PendingContent::Settled settled;
    };
    /// An item listed whose bytes reach past the windows read so far: whole
    /// only once the later windows have read them.
    struct Unsettled {
        std::size_t index = 0;
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        /// Where the skip mark was set past its content-checked bytes, or 0.
        std::uint64_t skippedTo = 0;
    };
    /// An item listed whose end the next item found may still move (see
    /// `list`).
    struct OpenEnded {
        std::size_t index = 0;
        std::uint64_t begin = 0;
        std::uint64_t cutFrom = 0;
        std::uint64_t end = 0;
        bool claimed = false;
        std::uint64_t claimFrom = 0;  ///< the first offset past what its walk checked
    };
    /// A window as read.
    struct Window {
        const std::uint8_t* bytes = nullptr;
        std::uint64_t offset = 0;
        std::int64_t placed = 0;  ///< bytes read into it
        std::int64_t positions = 0;  ///< where candidates may start: all but the overlap, at the last
        std::uint64_t readTo = 0;
        std::vector<RawSourceReader::UnreadableRange> unreadable;
    };

    /// How far the scan passes over an item whose end is proven: the bytes
    /// its checks verified, as its candidate's charge counts them.
    static std::int64_t skippedBytes(const resolver::ResolvedCandidate& resolved) {
        return std::max<std::int64_t>(resolver::verifiedBytes(resolved), 1);
    }

    /// Whether the file resolved at `start` is a part an item's structure
    /// placed there: it ends where the part does (give or take the padding a
    /// writer leaves after a picture), its own walk proved no end (a damaged
    /// part running into other bytes), or the part lies in pieces. Nothing
    /// of it depends on a check of its content.
    bool isPlacedPart(std::uint64_t start, const resolver::ResolvedCandidate& resolved) const {
        constexpr std::uint64_t padding = 16;
        const auto part = placedParts_.find(start);
        if (part == placedParts_.end() || resolved.item.byteLength <= 0) return false;
        const std::uint64_t end = start + static_cast<std::uint64_t>(resolved.item.byteLength);
        return part->second.scattered || !resolved.walkProvedEnd ||
               (end <= part->second.end && end + padding >= part->second.end);
    }

    // The window loop (CarvingWindowScan.cpp).
    RawSourceReader::RangeRead read(std::uint8_t* into, std::int64_t want, std::uint64_t at);
    void readNextWindowAhead(std::uint64_t from);
    void readWindowAhead(std::uint64_t from);
    void account(const Window& window);
    bool dispatch(const Window& window, std::int64_t& i);
    bool take(const Window& window, std::int64_t& i, std::optional<resolver::ResolvedCandidate> resolved,
              const resolver::WorkBudget& work, std::size_t format, std::uint64_t candidateStart,
              std::uint64_t position, std::int64_t allowed, const resolver::WorkPool* poolBefore);
    Place placeHere(const Window& window, std::uint64_t position, const resolver::WorkPool& poolBefore) const;
    void restore(const Place& place);
    bool settleTo(std::uint64_t to, bool wait);
    bool settleTried(bool wait) { return settleTo(UINT64_MAX, wait); }
    void placeBack();
    DigestWorkers::Promised<resolver::ContentVerdict> askCheck(const resolver::PendingContent& pending);
    std::optional<resolver::ContentVerdict> verdictAskedBefore(std::uint64_t candidateStart, std::size_t format,
                                                               std::int64_t allowed);
    void giveUpAskedBefore(std::uint64_t before);
    void freeWindow(int buffer);
    static bool readsAgain(const Found& held);
    void dropCacheBefore(std::uint64_t to);
    std::uint64_t heldFrom() const;
    void report(std::uint64_t offset, std::string_view phaseEN, std::string_view phaseTR);

    // Listing (CarvingWindowListing.cpp).
    void list(Found& next);
    void listItem(const RecoverableFileItem& item);
    void endOpenItemsAt(std::uint64_t listedAt);
    void closeOpenItemsBy(std::uint64_t position);
    void reportSettled();
    void reportAll();
    void settleWindowItems(const Window& window);

    ScanRequest request_;
    std::uint64_t end_;
    std::uint64_t total_;
    FileCarvingEngine::ScanResult result_;
    std::vector<RecoverableFileItem>& accepted_;
    const SignatureDispatch::Dispatcher dispatcher_;
    const std::vector<FileSignatureSpec>& catalog_;

    // The two window buffers: the items found in one are hashed while the
    // next is read.
    std::unique_ptr<std::uint8_t[]> windows_[2];
    int current_ = 1;
    std::vector<SectorCellState> grid_;

    // Every reader of the source during the scan (walks, checks and digests
    // on the workers, the windows) asks a failing block of it once. Kept
    // until the workers are gone.
    const RawSourceReader::KnownUnreadable metUnreadable_;
    // The workers beside the scan, and what waits on them.
    DigestWorkers digests_;
    std::size_t mostChecksWaiting_;
    std::size_t checksWaiting_ = 0;
    std::int64_t heldByChecksWaiting_ = 0;
    std::map<std::uint64_t, Asked> askedBefore_;

    // What is spent and shared.
    resolver::WorkPool pool_;
    resolver::SharedSearches searches_;

    // Where the scan is.
    std::uint64_t skipMark_;
    std::uint64_t triedTo_;
    std::uint64_t foundBefore_ = 0;
    std::uint8_t previousTail_[4] = {};
    bool previousTailValid_ = false;
    std::optional<Back> back_;
    // A verdict changed its item since a check last verified a whole file:
    // checks run where they are met, as the list is the same either way,
    // instead of beside a scan that may go back over the candidates they
    // are asked for and ask them again with other budgets.
    bool checksHere_ = false;

    // What the source gave.
    std::uint64_t unreadableCountedTo_;
    std::uint64_t cacheKeptFrom_;
    // What the reader of a device read directly keeps of it, behind the
    // windows read (RawSourceReader::directlyKeptBytes).
    std::optional<std::uint64_t> directlyKept_;

    // Items found, and items listed.
    std::deque<Found> found_;
    std::uint64_t foundTaken_ = 0;
    RepeatedItems listed_;
    std::unordered_set<std::int64_t> listedLengths_;
    int itemCounter_ = 0;
    std::size_t reported_ = 0;
    std::deque<Unsettled> unsettled_;
    std::deque<OpenEnded> openEnded_;
    std::uint64_t windowsSettledTo_;
    std::set<std::uint64_t> archiveParts_;
    /// Where the parts that items' structures place inside bytes the scan
    /// looks at begin, and where they end: a file found there, ending there,
    /// is the item's content.
    struct PartEnd {
        std::uint64_t end = 0;
        bool scattered = false;
    };
    std::map<std::uint64_t, PartEnd> placedParts_;

    // Progress.
    std::chrono::steady_clock::time_point startedAt_;
    ProgressThrottle throttle_;
};

}  // namespace lumbra::carving
