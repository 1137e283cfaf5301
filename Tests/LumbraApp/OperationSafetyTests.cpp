// What keeps overlapping operations apart: their own cancellation, their own
// descriptors, items that remember their source, refusals while a scan runs,
// counted recoveries and the guarded recovery folder.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "LumbraApp/StudioHarness.hpp"
#include "LumbraApp/ViewModels/RecoveryDestinationCheck.hpp"
#include "LumbraCore/Engine/Access/PrivilegedRawDeviceAccess.hpp"
#include "LumbraCore/Services/RescueSessionStore.hpp"

namespace lumbra::app {
namespace {

using testing::StudioHarness;

// The range 4096 to 6188 fits inside the 8192-byte image that the partial-recovery test writes, so
// an unchanged item recovers whole there. Tests that need a short or unreadable item move
// byteOffset only. The index ends up in the display name, which is how the toast checks tell items
// apart.
RecoverableFileItem fakeItem(int index, const std::string& source) {
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = "Item_" + std::to_string(index) + ".jpg";
    item.fileExtension = "jpg";
    item.category = RescueFileCategory::photo;
    item.sourcePath = source;
    item.byteOffset = 4096;
    item.byteLength = 2092;
    return item;
}

// A deep-scan stand-in: emits `count` items, a progress report every
// `progressEvery`, asks `onEach` after each item, stops when cancelled.
StudioEnvironment::DeepScanRunner emittingScan(int count, int progressEvery, std::function<void(int)> onEach = {}) {
    // The capture is by copy because the runner is stored in the environment and called long after
    // emittingScan has returned; a reference to count or onEach would dangle.
    return [=](const DeepScanPipeline::Options& options, const DeepScanPipeline::ShouldCancel& cancelled,
               const DeepScanPipeline::OnItemFound& found, const DeepScanPipeline::OnProgress& progress) {
        std::vector<RecoverableFileItem> items;
        // Cancellation is polled before each item, not after it. A cancel issued from onEach at
        // index 3 therefore lets item 3 stand and stops before item 4, leaving 4 items.
        for (int index = 0; index < count && !cancelled(); ++index) {
            items.push_back(fakeItem(index, options.sourcePath));
            found(items.back());
            if (progressEvery > 0 && (index + 1) % progressEvery == 0) {
                // Progress counts items as if they were bytes: with 1000 items and a report every
                // 100, the last report comes at index 999 and carries 1000 of 1000. A
                // progressEvery of 0 sends no reports and also keeps the modulo from dividing by
                // zero.
                CarveScanProgress report;
                report.bytesScanned = static_cast<std::uint64_t>(index + 1);
                report.totalBytes = static_cast<std::uint64_t>(count);
                report.hitsFound = index + 1;
                progress(report);
            }
            if (onEach) onEach(index);
        }
        // Every item emitted reaches the model twice, once through found() while the scan runs and
        // once in this result. That is why the batch tests expect a final list on top of the
        // batches, also after a cancel.
        return DeepScanPipeline::Result{std::move(items), {}};
    };
}

// Opens every "/dev/sdz<n>" as the demo image, as an unlocked device of the whole disk "sdz".
StudioEnvironment::RawSourceOpener fakeDeviceOpener(std::string image, std::shared_ptr<std::atomic<int>> opens) {
    // The opener holds its own copy of the image path and shares the counter, so a test can read
    // the count while the environment keeps the opener. The requested path is passed on unchanged:
    // items report "/dev/sdz1" although the bytes come from the image.
    return [image, opens](const std::string& path, const std::set<std::string>&, bool, const std::function<bool()>&) {
        // Counted before the open is tried, so the number is one of attempts. Scans that reuse a
        // stored session do not come through here and leave it as it is.
        ++*opens;
        const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open the fake device");
        return std::make_shared<OpenedRawSource>(fd, path, std::string("sdz"), false, false);
    };
}

// A studio whose "/dev/sdz<n>" devices read the demo image.
struct DeviceStudio {
    // Declaration order matters: members are initialised from top to bottom, and the lambda given
    // to studio uses image and opens through this. Moving studio above them would let it read
    // members that do not exist yet. Since the lambda captures this, the struct should stay where
    // it was built.
    lumbra::testing::ScratchFolder folder;
    std::string image = folder.file("device.img");
    std::shared_ptr<std::atomic<int>> opens = std::make_shared<std::atomic<int>>(0);
    StudioHarness studio{[this](StudioEnvironment& environment) {
        FileCarvingEngine::createSyntheticDemoImage(image);
        environment.openRawSource = fakeDeviceOpener(image, opens);
    }};
};

// The scan emits 1000 items and 10 progress reports. The subscription counts how often the list is
// published, and that must follow the number of batches rather than the number of items.
TEST(StudioBatches, ManyItemsReachTheMainThreadInFewBatches) {
    StudioHarness studio([](StudioEnvironment& environment) { environment.deepScan = emittingScan(1000, 100); });
    auto& model = *studio.model;
    const std::string image = studio.path("tmp/source.img");
    FileCarvingEngine::createSyntheticDemoImage(image);
    model.selectCarveDevice(image);
    int batches = 0;
    bool scanning = false;
    auto counter = model.carvedItems.subscribe([&](const auto& items) {
        // The flag leaves out whatever is published while the source is being chosen, and the
        // empty check leaves out a list that is merely being cleared.
        if (scanning && !items.empty()) ++batches;
    });
    scanning = true;
    model.startDeepCarveScan();
    studio.settle();
    scanning = false;
    EXPECT_EQ(model.carvedItems->size(), 1000u);
    // One batch per 16 items or per progress report, plus the final list: far fewer than the items.
    EXPECT_GT(batches, 1);
    // 62 full groups of 16, 10 progress reports and the final list come to about 73, so 80 leaves
    // a little room. One publish per item would give 1000 and fail clearly.
    EXPECT_LE(batches, 80);
    EXPECT_EQ(model.carveProgress->value().hitsFound, 1000);
    EXPECT_EQ(studio.toast(), "Scan complete: 1000 recoverable files found.");
}

TEST(StudioBatches, BatchesThatArriveWhileOneWaitsForTheMainThreadJoinIt) {
    // A fast scan hands over a hundred batches before the main thread next turns:
    // they reach it as one publish, not a hundred turns that each publish the list.
    StudioHarness studio([](StudioEnvironment& environment) { environment.deepScan = emittingScan(1600, 0); });
    // Here the test steps the executor and the main queue by hand instead of calling settle(),
    // because it must see what is waiting between the end of the scan task and the next
    // main-thread turn.
    auto& model = *studio.model;
    const std::string image = studio.path("tmp/source.img");
    FileCarvingEngine::createSyntheticDemoImage(image);
    model.selectCarveDevice(image);
    std::vector<std::size_t> published;
    auto counter = model.carvedItems.subscribe([&](const auto& items) { published.push_back(items.size()); });
    model.startDeepCarveScan();
    ASSERT_TRUE(studio.executor->runNext());  // the open
    studio.drainMain();
    // Publishes made while the scan was being set up are dropped, so that the sizes counted below
    // belong to this scan alone.
    published.clear();
    ASSERT_TRUE(studio.executor->runNext());  // the whole scan
    // 1600 items make 100 groups of 16, yet only one batch turn may be queued: later groups are
    // added to the one still waiting. The second entry is the end of the scan.
    EXPECT_EQ(studio.queue->pendingCount(), 2u) << "the waiting batch and the scan's end";
    studio.drainMain();
    // All that was handed over, in one publish (the batcher still held a part batch), then the final list.
    ASSERT_EQ(published.size(), 2u);
    // The batcher may still hold fewer than 16 items when the scan ends, so the joined publish can
    // fall short by that much: at least 1584 of 1600. The final list then supplies the rest.
    EXPECT_GE(published[0], 1600u - 16);
    EXPECT_EQ(published[1], 1600u);
    std::vector<std::string> names;
    for (const auto& found : model.carvedItems.get()) names.push_back(found.displayName);
    ASSERT_EQ(names.size(), 1600u);
    EXPECT_EQ(names.front(), "Item_0.jpg");
    // The first and last names show that joining batches kept the order of discovery, which the
    // size alone would not tell.
    EXPECT_EQ(names.back(), "Item_1599.jpg");

    // Once the waiting batch was taken, the next one is handed over on its own.
    model.startDeepCarveScan();
    ASSERT_TRUE(studio.executor->runNext());
    studio.drainMain();
    published.clear();
    ASSERT_TRUE(studio.executor->runNext());
    studio.drainMain();
    // If the mark for a waiting batch stayed set after the first scan, these batches would join
    // one that no turn delivers, and only the final list would be published: one entry instead of
    // two.
    ASSERT_EQ(published.size(), 2u);
    EXPECT_GE(published[0], 1600u - 16);
    EXPECT_EQ(published[1], 1600u);
}

TEST(StudioCancel, CancellingKeepsThePartialListAndTheBusyFlagUntilTheEngineStops) {
    // The runner is set up before the model exists, so it reaches the model through this pointer,
    // captured by reference and filled in once the harness is built. It must be set before the
    // scan starts.
    RescueStudioViewModel* modelSeen = nullptr;
    std::vector<bool> carvingAfterCancel;
    StudioHarness studio([&](StudioEnvironment& environment) {
        environment.deepScan = emittingScan(100, 0, [&](int index) {
            if (index != 3) return;
            modelSeen->cancelActiveWork();
            // Read inside the runner, right after the cancel and before the engine has returned.
            // The flag must still be true here, since the engine is still running and may hold its
            // source.
            carvingAfterCancel.push_back(modelSeen->isCarving.get());
        });
    });
    modelSeen = studio.model.get();
    auto& model = *studio.model;
    const std::string image = studio.path("tmp/source.img");
    FileCarvingEngine::createSyntheticDemoImage(image);
    model.selectCarveDevice(image);
    model.startDeepCarveScan();
    studio.settle();
    // Exactly one entry: the hook passed index 3 once, and the busy flag was still up at that
    // moment.
    EXPECT_EQ(carvingAfterCancel, std::vector<bool>{true});
    EXPECT_FALSE(model.isCarving.get());
    EXPECT_EQ(model.carvedItems->size(), 4u);
    EXPECT_EQ(studio.toast(), "Scan stopped: kept 4 discovered file(s).");
    EXPECT_FALSE(model.toastIsError.get());

    // A scan after the cancel runs normally: it has a token of its own.
    model.startDeepCarveScan();
    studio.settle();
    // The count of 4 is the proof. A scan that inherited the cancelled token would stop at its
    // first poll, before item 0, and could not keep 4 files.
    EXPECT_EQ(studio.toast(), "Scan stopped: kept 4 discovered file(s).");  // the stand-in cancels at item 3 again
}

TEST(StudioCancel, StartingAnotherOperationNeverUncancelsARunningOne) {
    std::vector<bool> cancelSeen;
    StudioHarness studio([&](StudioEnvironment& environment) {
        // This runner does nothing but record what its first poll returns, which makes the result
        // depend only on the state of the token when the scan finally runs.
        environment.deepScan = [&](const DeepScanPipeline::Options&, const DeepScanPipeline::ShouldCancel& cancelled,
                                   const DeepScanPipeline::OnItemFound&, const DeepScanPipeline::OnProgress&) {
            cancelSeen.push_back(cancelled());
            return DeepScanPipeline::Result{};
        };
    });
    auto& model = *studio.model;
    const std::string image = studio.path("tmp/source.img");
    FileCarvingEngine::createSyntheticDemoImage(image);
    model.selectCarveDevice(image);
    model.startDeepCarveScan();
    ASSERT_TRUE(studio.executor->runNext());  // the open
    studio.drainMain();                       // the scan task is queued and has not polled yet
    ASSERT_TRUE(model.isCarving.get());
    // The cancel falls between queueing and the first poll. The hunt started next would undo it if
    // both operations shared one flag that each start resets; the recorded poll would then be
    // false.
    model.cancelActiveWork();

    bool huntEnded = false;
    model.huntLostPartitions([&] { huntEnded = true; });
    ASSERT_TRUE(studio.executor->runNext());  // the scan polls only now
    studio.settle();
    EXPECT_TRUE(huntEnded);
    EXPECT_EQ(cancelSeen, std::vector<bool>{true});
    // rfind with position 0 tests for a prefix. Either outcome of the hunt is accepted, because
    // only its having finished normally after the scan's cancel matters, not what it found in the
    // demo image.
    EXPECT_EQ(studio.toast().rfind("Found", 0) == 0 || studio.toast().rfind("No partition", 0) == 0, true);
    EXPECT_FALSE(model.isCarving.get());
}

TEST(StudioRefusals, NoSecondScanDemoOrSessionLoadWhileAScanRuns) {
    StudioHarness studio([](StudioEnvironment& environment) { environment.deepScan = emittingScan(3, 0); });
    auto& model = *studio.model;
    const std::string image = studio.path("tmp/source.img");
    FileCarvingEngine::createSyntheticDemoImage(image);
    model.selectCarveDevice(image);
    // No executor step has run, so the source is not open and isCarving cannot be what the refusal
    // relies on. A second start in this gap would otherwise queue a second scan.
    model.startDeepCarveScan();  // still opening: not yet carving, but already running
    const std::string refusal = "A scan is already running: wait for it to finish or cancel it.";
    model.startDeepCarveScan();
    EXPECT_EQ(studio.toast(), refusal);
    EXPECT_TRUE(model.toastIsError.get());
    model.runSyntheticDemoScan();
    EXPECT_EQ(studio.toast(), refusal);
    // The demo scan would work on a source of its own, so a refusal has to come before the
    // selected path is touched.
    EXPECT_EQ(model.selectedCarveSourcePath.get(), image);
    studio.panels->answers.push_back(studio.path("any.json"));
    model.loadSavedScanSession();
    EXPECT_EQ(studio.toast(), "Wait for the running scan to finish before loading a session.");
    // An answer was ready, yet no title was asked: the refusal comes before the file panel opens,
    // so the user does not pick a file for nothing.
    EXPECT_TRUE(studio.panels->askedTitles.empty());
    model.huntLostPartitions();
    // A hunt may run beside a scan, so the first call is accepted. The second is refused because
    // of the first hunt, not because of the scan, as the different toast shows.
    model.huntLostPartitions();
    EXPECT_EQ(studio.toast(), "A partition hunt is already running.");

    studio.settle();
    // The three items are those of the one accepted scan; none of the refused calls changed its
    // list.
    EXPECT_EQ(model.carvedItems->size(), 3u);
    EXPECT_EQ(studio.executor->pendingCount(), 0u);
}

TEST(StudioRefusals, ASessionFileStillBeingReadWhenAScanStartsLeavesTheScanItsList) {
    StudioHarness studio([](StudioEnvironment& environment) { environment.deepScan = emittingScan(3, 0); });
    auto& model = *studio.model;
    RescueScanSession session;
    session.id = Uuid::random();
    session.sourcePath = studio.path("tmp/other.img");
    // Five items against the scan's three, and a different source path: if the loaded session
    // replaced the scan's results, both checks at the end would show it.
    for (int index = 0; index < 5; ++index) session.items.push_back(fakeItem(index, session.sourcePath));
    RescueSessionStore::save(session, studio.path("saved.lumbra-session.json"));
    studio.panels->answers.push_back(studio.path("saved.lumbra-session.json"));
    model.loadSavedScanSession();  // the file is read in the background

    const std::string image = studio.path("tmp/source.img");
    FileCarvingEngine::createSyntheticDemoImage(image);
    model.selectCarveDevice(image);
    // All toasts are collected because the refusal is not the last one: the scan's own closing
    // message replaces it, and reading only the final toast would miss it.
    std::vector<std::string> toasts;
    auto watch = model.toastMessage.subscribe([&](const auto& message) {
        if (message) toasts.push_back(*message);
    });
    // The load was accepted when nothing was running, so a check at its start is not enough. It
    // has to check again once the file has been read, because a scan may have begun meanwhile.
    model.startDeepCarveScan();
    studio.settle();
    EXPECT_NE(std::find(toasts.begin(), toasts.end(), "Wait for the running scan to finish before loading a session."),
              toasts.end());
    EXPECT_EQ(model.selectedCarveSourcePath.get(), image);
    EXPECT_EQ(model.carvedItems->size(), 3u);
}

// The opener's count tells a reused session from a new open, and the six items of the demo image
// tell whether a scan could read to its end after its session was closed.
TEST(StudioSessions, ADeviceSessionIsKeptAndReleasingItNeverPullsAnEnginesDescriptor) {
    DeviceStudio rig;
    auto& device = rig.studio;
    auto& model = *device.model;
    model.selectCarveDevice("/dev/sdz1");
    EXPECT_FALSE(model.sourceIsImageFile.get());
    model.startDeepCarveScan();
    EXPECT_TRUE(model.isUnlockingRawDevice.get());
    ASSERT_TRUE(device.executor->runNext());  // the open
    device.drainMain();
    EXPECT_FALSE(model.isUnlockingRawDevice.get());
    EXPECT_EQ(model.unlockedDevicePaths(), std::set<std::string>{"/dev/sdz1"});

    // The drive is released (as at quit) while the scan has not read a byte yet.
    model.releaseAllRawSessionsSync(false);
    EXPECT_TRUE(model.activeRawSessions->empty());
    device.settle();
    EXPECT_EQ(model.carvedItems->size(), 6u) << device.toast();
    EXPECT_EQ(device.toast(), "Scan complete: 6 recoverable files found.");

    // A second scan opens again; a third reuses the stored session without asking.
    model.startDeepCarveScan();
    device.settle();
    model.startDeepCarveScan();
    device.settle();
    // The first open and the one after the release make 2. The third scan adds none, as the second
    // one left its session stored.
    EXPECT_EQ(rig.opens->load(), 2);

    // Another partition of the same disk is opened (by a hunt) while a scan of
    // the first waits to read: the first session closes, the scan reads on.
    model.startDeepCarveScan();
    // One pending task and no open step before it: the scan goes straight onto the stored session.
    // This has to hold for the hunt below to meet a scan that is waiting to read.
    ASSERT_EQ(device.executor->pendingCount(), 1u);  // the scan task, on the stored session
    // The path is set directly rather than through selectCarveDevice, which also empties the list
    // when the source changes.
    model.selectedCarveSourcePath = "/dev/sdz2";
    model.huntLostPartitions();
    // Both partitions belong to the whole disk "sdz", and the first session is gone as soon as the
    // hunt is started, before any further background step has run.
    EXPECT_EQ(model.activeRawSessions->count("/dev/sdz1"), 0u);
    device.settle();
    EXPECT_EQ(rig.opens->load(), 3);
    EXPECT_EQ(model.unlockedDevicePaths(), std::set<std::string>{"/dev/sdz2"});
    EXPECT_EQ(model.carvedItems->size(), 6u);
    // The scan that was waiting finished on the device it was started for, although the selected
    // path and the only open session are now those of "/dev/sdz2".
    EXPECT_EQ(model.carvedItems->front().sourcePath, "/dev/sdz1");
}

TEST(StudioSessions, ItemsAreRecoveredFromTheSourceTheyWereFoundOn) {
    DeviceStudio rig;
    auto& device = rig.studio;
    auto& model = *device.model;
    model.selectCarveDevice("/dev/sdz1");
    model.startDeepCarveScan();
    ASSERT_TRUE(device.executor->runNext());
    device.drainMain();
    // Another source is chosen while the scan runs: its items keep their own source.
    const std::string other = device.path("tmp/other.img");
    FileCarvingEngine::createSyntheticDemoImage(other);
    // The change comes after the open and before the scan has read anything. Items labelled from
    // the current selection instead of the scan's own options would all get the wrong source here.
    model.selectCarveDevice(other);
    device.settle();
    ASSERT_EQ(model.carvedItems->size(), 6u);
    for (const auto& item : model.carvedItems.get()) EXPECT_EQ(item.sourcePath, "/dev/sdz1");

    device.panels->answers.push_back(device.path("out"));
    // No item is ticked by the test, and recovery refuses an empty selection, so this also relies
    // on a finished scan leaving its items selected.
    model.recoverSelectedCarvedItems();
    device.settle();
    ASSERT_TRUE(model.lastBatchResult->has_value());
    // "/dev/sdz1" exists only as the session: reading it by path would fail every item.
    EXPECT_EQ((*model.lastBatchResult)->recoveredCount, 6) << device.toast();
    EXPECT_EQ((*model.lastBatchResult)->failedCount, 0);
}

TEST(StudioSessions, ChoosingANewSourceClearsTheOldItems) {
    StudioHarness studio;
    auto& model = *studio.model;
    model.runSyntheticDemoScan();
    studio.settle();
    ASSERT_EQ(model.carvedItems->size(), 6u);
    // Surrounding spaces do not make a new source: the path is compared after trimming, so the
    // results of a long scan survive typing the same path again.
    model.selectCarveDevice(" " + model.selectedCarveSourcePath.get() + " ");  // the same source, typed again
    EXPECT_EQ(model.carvedItems->size(), 6u);
    model.selectCarveDevice(studio.path("another.img"));
    EXPECT_TRUE(model.carvedItems->empty());
    EXPECT_TRUE(model.selectedCarveIDs->empty());
}

TEST(StudioRecovery, PartialAndFailedItemsMakeAnErrorToastThatNamesThem) {
    // One item whole, one running past the image's end, one wholly beyond it.
    for (const ivra::IvraLanguage language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
        StudioHarness studio([language](StudioEnvironment& environment) { environment.language = language; });
        auto& model = *studio.model;
        const std::string image = studio.path("card.img");
        {
            // The inner block closes the stream, and so flushes the 8192 bytes, before any
            // recovery opens the file.
            std::ofstream out(image, std::ios::binary);
            out << std::string(8192, 'c');
        }
        auto partial = fakeItem(2, image);
        // From 8000 to the end at 8192 there are 192 of the 2092 bytes asked for, so the item is
        // recovered in part. The next one starts at 20000, where there is nothing to read.
        partial.byteOffset = 8000;
        auto beyond = fakeItem(3, image);
        beyond.byteOffset = 20000;
        model.carvedItems.set({fakeItem(1, image), partial, beyond});
        model.selectAllFiltered();
        studio.panels->answers = {studio.path("recovered")};
        model.recoverSelectedCarvedItems();
        studio.settle();
        ASSERT_TRUE(model.lastBatchResult->has_value());
        const RecoveryBatchResult& result = **model.lastBatchResult;
        // The partial item is listed among the errors as well as the lost one, so nothing
        // incomplete goes unmentioned; the whole item adds no entry.
        ASSERT_EQ(result.errors.size(), 2u);
        EXPECT_EQ(result.errors[0].rfind("Item_2.jpg: ", 0), 0u);
        // The size counts the bytes written, including the partial item's: 2092 + 192 = 2284. The
        // number of recovered files in the same sentence counts the whole one only.
        const std::string bytes = ivra::IvraByteFormatter::format(2092 + 192);
        const std::string expected =
            language == ivra::IvraLanguage::en
                ? "Recovered 1 files (" + bytes +
                      ") + SHA-256 CSV & HTML Audit Report. 1 partial: Item_2.jpg. 1 could not be recovered: "
                      "Item_3.jpg; see the report."
                : "1 dosya (" + bytes +
                      ") + SHA-256 CSV ve HTML Adli Rapor kurtarıldı. 1 kısmi: Item_2.jpg. 1 kurtarılamadı: Item_3.jpg; "
                      "rapora bakın.";
        EXPECT_EQ(studio.toast(), expected);
        EXPECT_TRUE(model.toastIsError.get());
    }
}

TEST(StudioRecovery, RunningRecoveriesAreCountedAndFailuresAreReported) {
    StudioHarness studio;
    auto& model = *studio.model;
    const std::string missing = studio.path("gone.img");
    model.carvedItems.set({fakeItem(1, missing), fakeItem(2, missing)});
    model.selectAllFiltered();
    studio.panels->answers = {studio.path("first"), studio.path("second")};
    model.recoverSelectedCarvedItems();
    model.recoverSelectedCarvedItems();
    // Unlike a second scan, a second recovery is not refused: each has its own destination, and
    // both are queued.
    EXPECT_EQ(studio.executor->pendingCount(), 2u);
    ASSERT_TRUE(studio.executor->runNext());
    studio.drainMain();
    // With a plain flag the first copy to end would clear it while the other still had files to
    // write, and the app could quit without asking. A count goes from 2 to 1 here and reaches 0
    // only after settle().
    EXPECT_TRUE(model.isRecovering.get());  // the second copy still runs
    EXPECT_TRUE(model.hasActiveLongRunningWork());
    studio.settle();
    EXPECT_FALSE(model.isRecovering.get());
    ASSERT_TRUE(model.lastBatchResult->has_value());
    // The result is that of the last batch, 2 failures, and not the 4 of both batches together.
    EXPECT_EQ((*model.lastBatchResult)->failedCount, 2);
    EXPECT_EQ(studio.toast(),
              "No file was recovered. 2 could not be recovered: Item_1.jpg, Item_2.jpg; see the report.");
    EXPECT_TRUE(model.toastIsError.get());

    // Nothing selected.
    model.selectedCarveIDs.set({});
    model.recoverSelectedCarvedItems();
    EXPECT_EQ(studio.toast(), "Select at least one file to recover.");
}

TEST(StudioRecovery, ADestinationInsideTheScannedFolderIsRefusedAlsoThroughALink) {
    StudioHarness studio;
    auto& model = *studio.model;
    const std::string scanned = studio.path("Photos");
    std::filesystem::create_directories(scanned + "/inner");
    lumbra::testing::writeFile(scanned + "/a.jpg", "jpeg bytes");
    std::filesystem::create_directory_symlink(scanned, studio.path("link"));
    RecoverableFileItem item = fakeItem(1, scanned + "/a.jpg");
    // a.jpg holds 10 bytes, so the item's offset of 4096 lies past its end. Items of this kind
    // have to be copied as whole files for the last step to recover one.
    item.sourceKind = RescueSourceKind::trashScavenge;
    model.selectedCarveSourcePath = scanned;
    model.carvedItems.set({item});
    model.selectAllFiltered();
    const std::string refusal =
        "Choose a recovery folder outside the scanned folder so original files are not overwritten.";
    // The cases cover the folder itself, an existing subfolder, one not created yet, a symbolic
    // link to the folder, a path through that link, and a path with "..". Comparing the text as
    // typed would miss the link cases, and resolving only existing paths would miss the new
    // folder.
    for (const std::string& destination :
         {scanned, scanned + "/inner", scanned + "/new/deeper", studio.path("link"), studio.path("link") + "/inner",
          studio.path("Photos/../Photos/x")}) {
        // Cleared on each round so that the refusal found below comes from this destination and is
        // not left over from the one before.
        studio.toastMessageReset();
        studio.panels->answers.push_back(destination);
        model.recoverSelectedCarvedItems();
        EXPECT_EQ(studio.toast(), refusal) << destination;
        // The refusal happens before anything is queued, so not even a folder is created by a
        // background step.
        EXPECT_EQ(studio.executor->pendingCount(), 0u) << destination;
    }
    // A sibling whose name merely begins with the scanned folder's name is fine.
    studio.panels->answers.push_back(studio.path("Photos2"));
    model.recoverSelectedCarvedItems();
    studio.settle();
    EXPECT_EQ((*model.lastBatchResult)->recoveredCount, 1) << studio.toast();
}

TEST(StudioRecovery, TheScannedFolderTestIgnoresCaseOnlyWhereTheFileSystemDoes) {
    struct Case {
        const char* scanned;
        const char* destination;
        bool ignoreCase;
        bool inside;
    };
    // Case folding is an argument, so both behaviours can be tested without a mounted volume.
    // "DCIM2" must not count as inside "DCIM", which calls for a comparison at a separator, and
    // "/" contains everything although it already ends in one.
    const Case cases[] = {
        {"/media/card/DCIM", "/media/card/DCIM", false, true},
        {"/media/card/DCIM", "/media/card/DCIM/out", false, true},
        {"/media/card/DCIM", "/media/card/DCIM2", false, false},
        {"/media/card/DCIM", "/media/card/dcim/out", false, false},
        {"/media/card/DCIM", "/media/card/dcim/out", true, true},
        {"/media/card/DCIM", "/MEDIA/CARD/Dcim", true, true},
        {"/media/card/DCIM", "/media/card/dcim2", true, false},
        {"/", "/anything", false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isInsideScannedFolder(c.scanned, c.destination, c.ignoreCase), c.inside)
            << c.scanned << " " << c.destination << " " << c.ignoreCase;
    for (const char* type : {"vfat", "exfat", "ntfs3", "fuseblk"}) EXPECT_TRUE(isCaseInsensitiveFileSystemType(type));
    for (const char* type : {"ext4", "btrfs", "tmpfs", "xfs"}) EXPECT_FALSE(isCaseInsensitiveFileSystemType(type));
}

// On a mounted vfat volume "photos" and "Photos" are one folder: a destination
// spelled in other letters is still inside the scanned folder.
TEST(StudioRecovery, OnAVfatMountAnotherLetterCaseIsTheSameFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a loop device needs root";
    if (!lumbra::testing::haveProgram("mkfs.fat") || !lumbra::testing::haveProgram("mount"))
        GTEST_SKIP() << "dosfstools or mount missing";
    StudioHarness studio;
    const std::string image = studio.path("card.img");
    const std::string mountPoint = studio.path("card");
    std::filesystem::create_directories(mountPoint);
    // With -C, mkfs.fat creates the image file itself and takes the size in blocks of 1024 bytes,
    // so 8192 makes an 8 MiB volume.
    ASSERT_EQ(lumbra::testing::runProgram({"mkfs.fat", "-C", image, "8192"}).exitCode, 0);
    if (lumbra::testing::runProgram({"mount", "-o", "loop", image, mountPoint}).exitCode != 0)
        GTEST_SKIP() << "a vfat loop mount is not possible here (no loop device or no vfat in the kernel)";
    // Unmounts on every way out, including the early return of a failed ASSERT. Declared after
    // studio, it is destroyed first, so the volume is gone before the harness that owns the folder
    // is torn down. It is created only once the mount has succeeded.
    struct Unmount {
        std::string point;
        ~Unmount() { lumbra::testing::runProgram({"umount", point}); }
    } unmount{mountPoint};
    std::filesystem::create_directories(mountPoint + "/Photos");
    lumbra::testing::writeFile(mountPoint + "/Photos/a.jpg", "jpeg bytes");

    auto& model = *studio.model;
    RecoverableFileItem item = fakeItem(1, mountPoint + "/Photos/a.jpg");
    item.sourceKind = RescueSourceKind::trashScavenge;
    model.selectedCarveSourcePath = mountPoint + "/Photos";
    model.carvedItems.set({item});
    model.selectAllFiltered();
    // "PHOTOS/out" does not exist under any spelling, but its parent is the scanned folder on this
    // file system. The check has to learn that from the mount, as the strings differ.
    studio.panels->answers.push_back(mountPoint + "/PHOTOS/out");
    model.recoverSelectedCarvedItems();
    EXPECT_EQ(studio.toast(),
              "Choose a recovery folder outside the scanned folder so original files are not overwritten.");
    EXPECT_EQ(studio.executor->pendingCount(), 0u);
}

TEST(StudioHelpers, TheTerminalCommandTakesOnlyDevicePathsSingleQuoted) {
    StudioHarness studio;
    auto& model = *studio.model;
    model.copyTerminalScanCommand("/dev/sdb1");
    // Whether the tool is installed depends on the machine running the test, so both outcomes are
    // checked instead of skipping one.
    if (const auto cli = PrivilegedRawDeviceAccess::locateHelperCLI()) {
        ASSERT_TRUE(studio.clipboard->text);
        // The quotes are part of the searched text: the path must appear as one single-quoted
        // shell word, and so must the tool's own path.
        EXPECT_NE(studio.clipboard->text->find("'/dev/sdb1'"), std::string::npos) << *studio.clipboard->text;
        EXPECT_NE(studio.clipboard->text->find("'" + *cli + "'"), std::string::npos) << *studio.clipboard->text;
        EXPECT_EQ(studio.toast(), "Terminal scan command copied to clipboard.");
    } else {
        // No installed tool: the toast says so, and nothing names a user's file.
        EXPECT_FALSE(studio.clipboard->text);
        EXPECT_EQ(studio.toast(),
                  "The command-line tool lumbra-cli is not installed on this system, so there is no Terminal command "
                  "to copy.");
        EXPECT_TRUE(model.toastIsError.get());
    }
    // The list holds a device path followed by a second shell command, an ordinary file, a path
    // that starts with "/dev/" but leaves it through "..", and an empty string. A test for the
    // prefix alone would let the first and third through.
    for (const std::string bad : {"/dev/sdb1; rm -rf ~", "/home/user/card.img", "/dev/../etc/passwd", ""}) {
        // Without the reset, text copied for the valid device above would still be there and hide
        // whether this call copied anything.
        studio.clipboard->text.reset();
        model.copyTerminalScanCommand(bad);
        EXPECT_FALSE(studio.clipboard->text) << bad;
        EXPECT_TRUE(model.toastIsError.get()) << bad;
    }
}

}  // namespace
}  // namespace lumbra::app
