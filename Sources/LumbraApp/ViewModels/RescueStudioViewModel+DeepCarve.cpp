// The deep carve of an image or a device, the lost-partition hunt and the
// demo scan. Found items reach the list in batches while the scan runs; the
// final list replaces them at the end.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraCore/Services/LumbraSuiteLink.hpp"
#include "LumbraApp/ViewModels/StudioText.hpp"
#include "LumbraCore/Engine/Access/RawDeviceAccessError.hpp"

namespace lumbra::app {

namespace {

using namespace std::chrono_literals;

// Runs deep carves and partition hunts on the selected source path and publishes what they find.
// Both go through openForEngineRun, which raises a starting flag, opens the source and hands over
// a duplicated descriptor; the engine then works in the background and changes the model through
// closures posted to the main thread. A directory leaves this path early for runFolderRescueScan.
// While scanStarting_ or isCarving is up, selectCarveDevice refuses a new source, so the end of a
// scan has to lower both. A hunt leaves its first lost partition as the range the next deep scan
// reads.
constexpr auto batchInterval = 200ms;
constexpr std::size_t batchSize = 16;
constexpr std::size_t selectAllLimit = 2000;
// This is 16 × 1024³, so a hunt is given a ceiling of 16 GiB however large the source is.
constexpr std::uint64_t huntScanLimitBytes = 17'179'869'184ULL;

std::string scanAlreadyRunningEN() { return "A scan is already running: wait for it to finish or cancel it."; }
std::string scanAlreadyRunningTR() { return "Bir tarama zaten sürüyor: bitmesini bekleyin veya iptal edin."; }

/// The scan-running rule of every channel that would change the scan source:
/// true, with the toast that says why, while a scan runs.
bool refuseWhileScanning(RescueStudioViewModel& model, bool scanning) {
    if (!scanning) return false;
    model.showToast(model.text(scanAlreadyRunningEN(), scanAlreadyRunningTR()), true);
    return true;
}

}  // namespace

// A descriptor duplicated for one engine run, closed when the run is over.
class RescueStudioViewModel::RunDescriptor {
public:
    explicit RunDescriptor(int fd) : fd_(fd) {}
    ~RunDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // elsewhere in between. Runs share one object through a shared_ptr, and the last holder closes
    // it.
    RunDescriptor(const RunDescriptor&) = delete;
    RunDescriptor& operator=(const RunDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

ScanLiveTile scanLiveTile(const CarveScanProgress& progress) {
    // The suite's own tile rules, so the figures match what siblings show.
    const ivra::IvraLiveActivityTile suiteTile = makeScanLiveTile(progress, ivra::Date{}, 0);
    ScanLiveTile tile;
    tile.titleEN = suiteTile.titleEN;
    tile.titleTR = suiteTile.titleTR;
    tile.primaryMetric = suiteTile.primaryMetric;
    // The suite tile may lack these two values, but the app's tile has plain fields: a missing
    // metric becomes an empty text and a missing progress becomes 0.
    tile.secondaryMetric = suiteTile.secondaryMetric.value_or("");
    tile.progress = suiteTile.progress.value_or(0);
    tile.priority = static_cast<int>(suiteTile.priority);
    return tile;
}

// What one scan shares between its task, the engines' callbacks and the main thread.
struct RescueStudioViewModel::ScanRun {
    RescueStudioViewModel* model = nullptr;
    MainPoster post;
    std::shared_ptr<LiveTileSink> liveTiles;
    std::unique_ptr<StudioItemBatcher> items;

    // The items go first, so files found before this report are queued for the list ahead of the
    // figures that go with them.
    void progressed(const CarveScanProgress& progress) {
        items->flush(true);
        post([model = model, progress] { model->carveProgress = progress; });
        liveTiles->publish(scanLiveTile(progress));
    }
};

// Builds the batcher that both the deep scan and the folder scan feed. The posted closure appends
// to carvedItems, so the caller must have emptied that list before the first item arrives.
std::unique_ptr<StudioItemBatcher> RescueStudioViewModel::carvedItemBatcher(ivra::Clock::Duration interval,
                                                                          std::size_t batchSize) {
    // Batches that arrive while one is still waiting for the main thread join
    // it: however fast a scan finds files, the list is published at most once
    // per turn of the main thread, each time with all that arrived meanwhile.
    struct Inbox {
        std::mutex lock;
        std::vector<RecoverableFileItem> items;
    };
    auto inbox = std::make_shared<Inbox>();
    return std::make_unique<StudioItemBatcher>(
        environment_.clock, interval, batchSize, [post = mainPoster(), model = this, inbox](auto batch) {
            {
                std::lock_guard lock(inbox->lock);
                // Read before the insert: a filled inbox means a closure is already due and will
                // take these items too. If three batches of 16 come before the main thread gets a
                // turn, the first one posts, the other two return below, and the closure appends
                // 48 items at once.
                const bool waiting = !inbox->items.empty();
                inbox->items.insert(inbox->items.end(), std::make_move_iterator(batch.begin()),
                                    std::make_move_iterator(batch.end()));
                if (waiting) return;
            }
            // Posted after the lock is released, because the closure takes the same mutex; a
            // poster that ran it at once would otherwise block on itself.
            post([model, inbox] {
                std::vector<RecoverableFileItem> arrived;
                {
                    std::lock_guard lock(inbox->lock);
                    // The swap empties the inbox, which makes the next batch post a new closure.
                    // The list is changed outside the lock, so an engine thread adding items does
                    // not wait for the publishing.
                    arrived.swap(inbox->items);
                }
                model->carvedItems.mutate([&](auto& items) { items.insert(items.end(), arrived.begin(), arrived.end()); });
            });
        });
}

// Rethrows the stored exception so that the handlers can sort it by type; failure must not be
// null.
void RescueStudioViewModel::reportOpenFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const RawDeviceAccessError& error) {
        // Cancelling is the user's own choice: it gets a plain toast, and lastActionError stays as
        // it was.
        if (error.kind() == RawDeviceAccessError::Kind::userCancelled) {
            showToast(error.what(), false);
            return;
        }
        lastActionError = std::string(error.what());
        lastActionRequiresPrivacySettings = error.requiresPrivacySettings();
        showToast(error.what(), true);
    } catch (const std::exception& error) {
        lastActionError = std::string(error.what());
        lastActionRequiresPrivacySettings = false;
        showToast(error.what(), true);
    }
}

// Ends in one of two ways: ready gets the opened source, or the failure is reported and finish is
// called. On success starting stays true, so the code behind ready must see it lowered and call
// the completion itself. The callback writes to starting later, so the reference must outlive the
// open, as the members scanStarting_ and huntStarting_ do.
void RescueStudioViewModel::openForEngineRun(const std::string& source, const CancelToken& token, bool& starting,
                                             std::function<void(EngineSource)> ready, Done finish) {
    // Matches at position 0 only: /dev/disk4 counts as a device, /Volumes/dev/card.img does not.
    const bool device = source.rfind("/dev/", 0) == 0;
    starting = true;
    ensureOpenedRawSource(
        source, [token] { return token->isCancelled(); },
        [this, source, device, &starting, ready = std::move(ready), finish = std::move(finish)](
            std::shared_ptr<OpenedRawSource> session, std::exception_ptr failure) {
            EngineSource run;
            if (!failure) {
                run.session = session;
                // A session that used elevation or belongs to a device stays open after the run;
                // for a plain image the run closes it.
                run.keepOpen = session->usedElevation || device;
                // The run reads through its own duplicate, so closing the session does not take
                // the descriptor away from the engine.
                run.descriptor = std::make_shared<RunDescriptor>(session->duplicateDescriptor());
                if (run.descriptor->get() < 0)
                    failure = std::make_exception_ptr(FileCarvingError::cannotOpenSource(source, errno));
            }
            if (failure) {
                // Left up, the flag would make the next start be refused as already running.
                starting = false;
                reportOpenFailure(failure);
                if (finish) finish();
                return;
            }
            ready(std::move(run));
        });
}

void RescueStudioViewModel::clearItemsOfOtherSource(const std::string& newSourcePath) {
    // Items of another source must not be mistaken for this one's; the same
    // source, blanks aside, keeps what was found on it.
    if (trimmedPath(newSourcePath) == trimmedPath(selectedCarveSourcePath.get())) return;
    carvedItems.set({});
    selectedCarveIDs.set({});
    inspectedItem = std::nullopt;
    // A partition or a raw match found on one disk is an offset into that disk only.
    discoveredLostPartitions.set({});
    selectedPartitionTarget = std::nullopt;
    rawPatternMatches.set({});
    lastFolderScanReport = std::nullopt;
    // The sector map and its figures tell of the scanned source only.
    carveProgress = std::nullopt;
}

// Checks the request, opens the source, runs the engine in the background and publishes on the
// main thread. The early returns also lead to done, so a caller waiting for the end is not left
// hanging.
void RescueStudioViewModel::startDeepCarveScan(Done done) {
    auto finish = [done] {
        if (done) done();
    };
    const std::string source = trimmedPath(selectedCarveSourcePath.get());
    if (source.empty()) {
        showToast(text("Select a folder, connected drive, disk image, or click Demo Scan first.",
                       "Önce bir klasör, bağlı disk, disk imajı seçin veya Demo Tarama başlatın."),
                  true);
        return finish();
    }
    // scanStarting_ covers the time until the source is open, when isCarving is still false;
    // without it a second start could slip in.
    if (scanStarting_ || isCarving) {
        showToast(text(scanAlreadyRunningEN(), scanAlreadyRunningTR()), true);
        return finish();
    }
    ++carveResultGeneration_;
    // Returns before beginCancellableOperation because runFolderRescueScan begins its own
    // operation and token.
    if (isDirectoryPath(source)) return runFolderRescueScan(source, std::move(done));
    lastActionError = std::nullopt;
    lastActionRequiresPrivacySettings = false;
    const CancelToken token = beginCancellableOperation();
    const bool device = source.rfind("/dev/", 0) == 0;
    sourceIsImageFile = !device;

    openForEngineRun(source, token, scanStarting_, [this, source, token, finish](EngineSource opened) {
        auto session = opened.session;
        auto descriptor = opened.descriptor;
        const bool keepOpen = opened.keepOpen;
        isCarving = true;
        // Cleared only now that the source is open: if the open fails or is cancelled, the earlier
        // results stay listed.
        carvedItems.set({});
        selectedCarveIDs.set({});
        inspectedItem = std::nullopt;
        inspectedMetadata = std::nullopt;
        inspectedPreviewImage = std::nullopt;
        inspectedPreviewText = std::nullopt;
        inspectedHexDump = std::nullopt;
        CarveScanProgress initial;
        initial.totalBytes = session->totalBytes;
        initial.sectorCells.assign(DeepScanPipeline::sectorGridCells, SectorCellState::pending);
        initial.setPhase("Inspecting partition tables & deleted directory entries\u2026",
                         "Bölüm tabloları ve silinen dizin kayıtları taranıyor\u2026");
        carveProgress = initial;

        DeepScanPipeline::Options options;
        options.sourcePath = source;
        // A plain number that owns nothing: it is valid only while descriptor is held, which is
        // why the background closure captures descriptor too.
        options.sourceFD = descriptor->get();
        options.enabledCategories = settings->enabledCategories;
        options.deduplicateBySHA256 = settings->deduplicateBySHA256;
        options.scanFileSystems = includeFAT32FilenameScan;
        options.preservePartialOnCancel = true;
        // A chosen partition narrows the scan. With byteOffset 1048576 and estimatedBytes 0, only
        // the offset is set and maxLength keeps its default, so a zero estimate never becomes a
        // zero length.
        if (const auto& target = selectedPartitionTarget.get()) {
            options.partitionOffset = target->byteOffset;
            if (target->estimatedBytes != 0) options.maxLength = target->estimatedBytes;
        }

        auto run = std::make_shared<ScanRun>();
        run->model = this;
        run->post = mainPoster();
        run->liveTiles = environment_.liveTiles;
        run->items = carvedItemBatcher(batchInterval, batchSize);

        runInBackground(TaskPriority::userInitiated, [this, run, options, descriptor, session, keepOpen, token, finish,
                                                      deepScan = environment_.deepScan]() mutable {
            const auto cancelled = [token] { return token->isCancelled(); };
            try {
                auto scanned = deepScan(
                    options, cancelled, [run](const RecoverableFileItem& item) { run->items->add(item); },
                    [run](const CarveScanProgress& progress) { run->progressed(progress); });
                // Read as soon as the engine returns, so a cancel that comes while the closure
                // waits does not turn a finished scan into a stopped one.
                const bool wasCancelled = token->isCancelled();
                run->post([this, scanned = std::move(scanned), wasCancelled, finish] {
                    // Publishing comes before finish, so whoever waits on done sees the final list
                    // and both flags lowered.
                    publishScanEnd(scanned.items, wasCancelled, scanned.readSummary);
                    finish();
                });
            } catch (const std::exception& error) {
                run->post([this, message = std::string(error.what()), finish] {
                    publishScanFailure(message);
                    finish();
                });
            }
            run->liveTiles->clear();
            descriptor.reset();
            if (!keepOpen) session->close(false);
        });
    }, finish);
}

// Replaces the batched list with the final one and picks a single toast. An early end outranks a
// cancel, and a cancel outranks completion; unreadable bytes are added to whichever text is
// chosen.
void RescueStudioViewModel::publishScanEnd(const std::vector<RecoverableFileItem>& final, bool cancelled,
                                           const SourceReadSummary& read) {
    carvedItems = final;
    // 2000 items are all selected; with 2001 the selection is left as it stands.
    if (final.size() <= selectAllLimit) {
        std::set<Uuid> ids;
        for (const auto& item : final) ids.insert(item.id);
        selectedCarveIDs = std::move(ids);
    }
    isCarving = false;
    // openForEngineRun left this flag up when the open succeeded, so lowering isCarving alone
    // would keep the source locked.
    scanStarting_ = false;
    const std::string count = std::to_string(final.size());
    // Bytes the scan could not read may have held files: never the plain success.
    std::string unreadable;
    if (read.bytesUnreadable > 0) {
        const std::string bytes = std::to_string(read.bytesUnreadable);
        // The formatter is given a signed 64-bit value, so a larger count is capped here; the
        // exact figure beside it is not.
        const std::string shown = ivra::IvraByteFormatter::format(
            static_cast<std::int64_t>(std::min<std::uint64_t>(read.bytesUnreadable, INT64_MAX)));
        unreadable = text(" " + bytes + " bytes (" + shown + ") of the source could not be read.",
                          " Kaynağın " + bytes + " baytı (" + shown + ") okunamadı.");
    }
    // This branch dereferences sourceBytesNow, so it must hold a value whenever sourceEndedEarly()
    // is true.
    if (read.sourceEndedEarly()) {
        // Everything past the new end went unscanned: an error, which the
        // page keeps after the toast is gone; what was found stays listed.
        const std::string now = std::to_string(*read.sourceBytesNow);
        const std::string before = std::to_string(read.sourceBytesAtStart);
        const std::string ended =
            text("The source ended early: the source is now " + now + " bytes; it was " + before + ".",
                 "Kaynak erken bitti: kaynak şimdi " + now + " bayt; önceden " + before + " bayttı.");
        lastActionError = ended;
        showToast(ended + text(" Kept " + count + " discovered file(s).",
                               " Bulunan " + count + " dosya listede korundu.") + unreadable,
                  true);
    } else if (cancelled) {
        showToast(text("Scan stopped: kept " + count + " discovered file(s).",
                       "Tarama durduruldu: bulunan " + count + " dosya listede korundu.") + unreadable,
                  !unreadable.empty());
    } else {
        // With 3 files and 512 unreadable bytes the toast reports 3 files, then names the 512
        // bytes, and its last argument is true, as in the failure toasts.
        showToast(text("Scan complete: " + count + " recoverable files found.",
                       "Tarama tamamlandı: " + count + " kurtarılabilir dosya bulundu.") + unreadable,
                  !unreadable.empty());
    }
}

// Leaves carvedItems alone, so files that arrived in batches before the failure stay listed.
void RescueStudioViewModel::publishScanFailure(const std::string& message) {
    isCarving = false;
    scanStarting_ = false;
    lastActionError = message;
    showToast(message, true);
}

// The one step by which every channel changes the scan source: an opened
// file, a second start, a URL, a suite command, a drop, the drive chips, the
// pickers, the folder shortcuts, the typed path, a loaded session, a finished
// clone and the demo all come here.
void RescueStudioViewModel::selectCarveDevice(const std::string& path) {
    // The running scan reads its source, lists its items and checks recovery
    // destinations against it: none of that may change under it.
    if (refuseWhileScanning(*this, scanStarting_ || isCarving)) {
        // Announcing the kept source puts it back in a field that shows another text.
        selectedCarveSourcePath = std::string(selectedCarveSourcePath.get());
        return;
    }
    ++carveResultGeneration_;
    // Has to run before the assignment below: it compares the new path with the one still
    // selected, and afterwards the two would match and nothing would be cleared.
    clearItemsOfOtherSource(path);
    selectedCarveSourcePath = path;
    sourceIsImageFile = !isDevicePath(path);
    lastActionError = std::nullopt;
    lastActionRequiresPrivacySettings = false;
}

void RescueStudioViewModel::pickSourceImageForCarve() {
    // Nobody is asked to choose a file that could not be taken.
    if (refuseWhileScanning(*this, scanStarting_ || isCarving)) return;
    const auto chosen = environment_.panels->chooseFile(
        text("Choose Disk Image (.img, .raw, .dmg) to Scan", "Taranacak Disk İmajını Seçin (.img, .raw, .dmg)"));
    // Checked again because a scan may have started while the panel was open. selectCarveDevice
    // would refuse by itself, but sourceIsImageFile would still be set for a source that was not
    // taken.
    if (!chosen || refuseWhileScanning(*this, scanStarting_ || isCarving)) return;
    selectCarveDevice(*chosen);
    sourceIsImageFile = true;
}

void RescueStudioViewModel::pickFolderForRescueScan(bool autoStart) {
    if (refuseWhileScanning(*this, scanStarting_ || isCarving)) return;
    const auto chosen = environment_.panels->chooseFolder(
        text("Choose Desktop or Any Folder to Scan", "Taranacak Masaüstü veya Klasörü Seçin"), false);
    if (!chosen) return;
    selectFolderForScan(*chosen);
    if (autoStart) {
        activeTab = RescueStudioTab::deepCarve;
        startDeepCarveScan();
    }
}

void RescueStudioViewModel::selectFolderForScan(const std::string& path) {
    // selectCarveDevice refuses too but does not tell its caller: without this check the compare
    // path would move to the new folder while the source stayed.
    if (refuseWhileScanning(*this, scanStarting_ || isCarving)) return;
    selectCarveDevice(path);
    selectedLiveComparePath = path;
    sourceIsImageFile = true;
}

void RescueStudioViewModel::huntLostPartitions(Done done) {
    auto finish = [done] {
        if (done) done();
    };
    const std::string source = trimmedPath(selectedCarveSourcePath.get());
    if (source.empty() || isDirectoryPath(source)) {
        showToast(text("Select a drive or disk image first to hunt lost partitions.",
                       "Kayıp bölüm taramak için önce bir disk veya disk imajı seçin."),
                  true);
        return finish();
    }
    // One flag is enough here: openForEngineRun raises it and it stays up until the result is
    // handled, so it covers both opening and hunting.
    if (huntStarting_) {
        showToast(text("A partition hunt is already running.", "Bir bölüm taraması zaten sürüyor."), true);
        return finish();
    }
    lastActionError = std::nullopt;
    lastActionRequiresPrivacySettings = false;
    const CancelToken token = beginCancellableOperation();
    openForEngineRun(source, token, huntStarting_, [this, source, token, finish](EngineSource opened) {
        auto session = opened.session;
        auto descriptor = opened.descriptor;
        const bool keepOpen = opened.keepOpen;
        isHuntingPartitions = true;
        runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), source, descriptor, session, keepOpen,
                                                      token, finish]() mutable {
            auto candidates = LostPartitionHunter::hunt(source, descriptor->get(), huntScanLimitBytes,
                                                        [token] { return token->isCancelled(); });
            descriptor.reset();
            if (!keepOpen) session->close(false);
            post([this, source, candidates = std::move(candidates), finish] {
                // Partitions found on a source chosen away meanwhile are not the new source's.
                if (trimmedPath(selectedCarveSourcePath.get()) != source) {
                    // publishHuntEnd is skipped for a changed source, so the flags are lowered
                    // here; otherwise no further hunt could start.
                    isHuntingPartitions = false;
                    huntStarting_ = false;
                } else {
                    publishHuntEnd(candidates);
                }
                finish();
            });
        });
    }, finish);
}

void RescueStudioViewModel::publishHuntEnd(const std::vector<DiscoveredVolumeCandidate>& candidates) {
    isHuntingPartitions = false;
    huntStarting_ = false;
    discoveredLostPartitions = candidates;
    std::optional<DiscoveredVolumeCandidate> target;
    std::size_t lost = 0;
    for (const auto& candidate : candidates) {
        if (candidate.status == VolumeDiscoveryStatus::activePartition) continue;
        ++lost;
        // The first candidate not marked active wins. For the order active, lost, lost the count
        // is 2 and the target is the second entry; if all are active, the target stays empty and
        // the assignment below clears an earlier choice.
        if (!target) target = candidate;
    }
    selectedPartitionTarget = target;
    if (candidates.empty()) {
        showToast(text("No partition headers found; run Deep Raw Carve to scan raw sectors.",
                       "Bölüm başlığı bulunamadı; ham sektörleri taramak için Derin Tarama başlatın."),
                  false);
        return;
    }
    const std::string n = std::to_string(candidates.size());
    const std::string k = std::to_string(lost);
    showToast(text("Found " + n + " partition(s) (" + k + " lost / backup GPT). Click any partition to target recovery.",
                   n + " bölüm bulundu (" + k + " kayıp / yedek GPT). Hedeflemek için bir bölüme tıklayın."),
              false);
}

std::filesystem::path RescueStudioViewModel::demoImagePath() const {
    return environment_.temporaryDirectory() / "Lumbra-Demo-SDCard.img";
}

void RescueStudioViewModel::runSyntheticDemoScan(Done done) {
    // Checked before the image is made: the running scan may be reading this very path, and the
    // refusal in selectCarveDevice would come after the file was written.
    if (scanStarting_ || isCarving) {
        showToast(text(scanAlreadyRunningEN(), scanAlreadyRunningTR()), true);
        if (done) done();
        return;
    }
    activeTab = RescueStudioTab::deepCarve;
    std::filesystem::path image;
    try {
        image = FileCarvingEngine::createSyntheticDemoImage(demoImagePath());
    } catch (const std::exception& error) {
        showToast(error.what(), true);
        if (done) done();
        return;
    }
    // startDeepCarveScan reads the path back from selectedCarveSourcePath, so the selection must
    // come first; from here the demo runs as an ordinary image scan.
    selectCarveDevice(image.string());
    startDeepCarveScan(std::move(done));
}

}  // namespace lumbra::app
