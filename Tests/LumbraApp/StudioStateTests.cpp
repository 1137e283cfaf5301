// The view model's own state: initial values, settings, the toast's timing,
// the busy test, the cancel action, the tab set and the path helpers.

#include "LumbraApp/StudioHarness.hpp"
#include "IvraKit/Foundation/AppPaths.hpp"
#include "IvraKit/System/SuiteTestSupport.hpp"
#include "IvraKit/TestSupport.hpp"

namespace lumbra::app {
namespace {

using namespace std::chrono_literals;
using testing::StudioHarness;

// The harness builds the view model in its own constructor and nothing is settled or drained
// before these checks, so the values are what construction alone leaves behind.
TEST(StudioState, AFreshViewModelStartsWithTheInitialValues) {
    StudioHarness studio;
    const auto& model = *studio.model;
    EXPECT_EQ(model.activeTab.get(), RescueStudioTab::snapshots);
    EXPECT_EQ(model.settings.get(), RescueSettingsStore::fallbackSettings());
    // The three loading flags start raised although no load has been queued yet, as the zero
    // counts below show. A raised flag here therefore does not prove that work is under way.
    EXPECT_TRUE(model.isLoadingDisks.get());
    EXPECT_TRUE(model.isLoadingSnapshots.get());
    EXPECT_TRUE(model.isLoadingScavenger.get());
    EXPECT_TRUE(model.hasFullDiskAccess.get());
    EXPECT_TRUE(model.sourceIsImageFile.get());
    EXPECT_TRUE(model.includeFAT32FilenameScan.get());
    EXPECT_TRUE(model.preserveFolderStructureOnRecover.get());
    EXPECT_EQ(model.rawPatternMode.get(), RawSearchMode::utf8CaseInsensitive);
    EXPECT_EQ(model.carveMinSizeFilter.get(), CarveMinSizeFilter::all);
    EXPECT_EQ(model.carveSortOrder.get(), CarveSortOrder::defaultOrder);
    EXPECT_EQ(model.selectedLiveComparePath.get(), (ivra::paths::homeDirectory() / "Desktop").string());
    EXPECT_EQ(model.vaultConfig.get(), RecoveryVaultConfig{});
    EXPECT_TRUE(model.vaultEntries->empty());
    EXPECT_EQ(model.vaultSummary.get(), RecoveryVaultSummary{});
    EXPECT_FALSE(model.toastMessage->has_value());
    EXPECT_FALSE(model.hasActiveLongRunningWork());
    // Construction starts nothing.
    EXPECT_EQ(studio.executor->pendingCount(), 0u);
    // Together with the executor and the clock, this covers each place where the harness would
    // hold deferred work, so a load or timer started in the constructor would show up here.
    EXPECT_EQ(studio.queue->pendingCount(), 0u);
    EXPECT_EQ(studio.clock->pendingTimerCount(), 0u);
}

TEST(StudioState, EveryFieldChangeIsAnnouncedBeforeItIsStored) {
    StudioHarness studio;
    auto& model = *studio.model;
    std::vector<std::string> seen;
    // The callback reads the field itself, so it records the value still stored at the moment of
    // the announcement. The first assignment yields the empty string, the second yields
    // "/dev/sdb", and "/dev/sdc" is not seen because no later change follows it.
    auto sub = model.objectWillChange.subscribe([&] { seen.push_back(model.selectedCarveSourcePath.get()); });
    model.selectedCarveSourcePath = "/dev/sdb";
    model.selectedCarveSourcePath = "/dev/sdc";
    EXPECT_EQ(seen, (std::vector<std::string>{"", "/dev/sdb"}));
}

TEST(StudioState, SettingsAreSavedAndTheDockCallbackTold) {
    StudioHarness studio;
    auto& model = *studio.model;
    std::vector<bool> told;
    model.onHideDockIconChanged = [&](bool hide) { told.push_back(hide); };
    // Both fields change in a single mutate. The dock callback must have been told exactly once
    // after the change and the save together, hence the one-element list expected below.
    model.settings.mutate([](LumbraSettings& settings) {
        settings.hideDockIcon = true;
        settings.enabledCategories = {RescueFileCategory::photo};
    });
    model.saveSettings();
    EXPECT_EQ(told, std::vector<bool>{true});
    // A separate store over the same directory does the reading, so the comparison covers what was
    // written to disk and not the model's own memory.
    EXPECT_EQ(RescueSettingsStore(studio.path("settings")).load(), model.settings.get());

    // A new view model reads them back.
    StudioHarness again([&](StudioEnvironment& environment) { environment.settingsDirectory = studio.path("settings"); });
    // The second harness has its own scratch folder. Its callback runs after the default
    // directories are set and before the view model is built, so the redirected settings directory
    // is the one the model loads from.
    EXPECT_EQ(again.model->settings.get(), model.settings.get());
}

// The steps bracket two durations: an ordinary toast is still up after 3 s and gone by 3.8 s,
// while an error is still up after 6 s and gone by 6.5 s. Changing either duration means changing
// the advances here.
TEST(StudioToast, EachToastStaysItsFullTimeAndAnEarlierTimerClearsNothingLater) {
    StudioHarness studio;
    auto& model = *studio.model;
    model.showToast("first", false);
    studio.clock->advance(3s);
    model.showToast("second", false);
    studio.clock->advance(3s);  // the first toast's time has passed
    // Advancing the clock does not run the main queue. Without this drain a stale clear could
    // still be waiting there, and the check would pass without having tested it.
    studio.drainMain();
    EXPECT_EQ(studio.toast(), "second");
    studio.clock->advance(800ms);
    studio.drainMain();
    EXPECT_FALSE(model.toastMessage->has_value());

    model.showToast("failed", true);
    studio.clock->advance(6s);
    studio.drainMain();
    EXPECT_EQ(studio.toast(), "failed");
    studio.clock->advance(500ms);
    studio.drainMain();
    EXPECT_FALSE(model.toastMessage->has_value());
    EXPECT_TRUE(model.toastIsError.get());  // kept until the next toast

    // The same text twice: the second keeps its own full time.
    model.showToast("same", false);
    // The first "same" is 4 s old at the check, past its time, while the second is only 1 s old. A
    // timer that compared nothing but the text would clear the second too early.
    studio.clock->advance(3s);
    model.showToast("same", false);
    studio.clock->advance(1s);
    studio.drainMain();
    EXPECT_EQ(studio.toast(), "same");

    // Closed by a view, then replaced: the old timer does not clear the new text.
    model.toastMessage = std::nullopt;
    // The last "same" had been up for 1 s, so its timer would fall due 2.8 s into the next 3 s
    // wait, while this toast still has time left.
    model.showToast("after", false);
    studio.clock->advance(3s);
    studio.drainMain();
    EXPECT_EQ(studio.toast(), "after");
}

TEST(StudioState, OnlyTheSevenLongOperationsCountAsBusy) {
    StudioHarness studio;
    auto& model = *studio.model;
    // These four flags stay raised for the rest of the test. They must not count as busy, even
    // though they too describe work in progress.
    model.isLoadingDisks = true;
    model.isUnlockingRawDevice = true;
    model.isLoadingPreview = true;
    model.isVerifyingForensicDigest = true;
    EXPECT_FALSE(model.hasActiveLongRunningWork());
    for (ivra::Published<bool>* flag : {&model.isCarving, &model.isCloning, &model.isRecovering, &model.isRepairing,
                                        &model.isHuntingPartitions, &model.isSearchingRawPattern,
                                        &model.isSnapshottingVault}) {
        *flag = true;
        // Each flag is lowered again before the next is raised, so every one of the seven must be
        // enough by itself.
        EXPECT_TRUE(model.hasActiveLongRunningWork());
        *flag = false;
    }
}

TEST(StudioState, CancellingWithNothingRunningLeavesEveryFlagAlone) {
    StudioHarness studio;
    auto& model = *studio.model;
    // The flag is raised by hand with no clone behind it. Cancelling must neither lower it nor
    // queue background work, unlike the unlocking flag, which a cancel lowers at once.
    model.isCloning = true;  // a clone clears its own flag once its engine has stopped
    model.cancelActiveWork();
    EXPECT_TRUE(model.isCloning.get());
    EXPECT_EQ(studio.executor->pendingCount(), 0u);
}

TEST(StudioLiveTile, PercentageAndProgressStayWithinTheirBounds) {
    struct Case {
        std::uint64_t scanned;
        std::uint64_t total;
        const char* percent;
        double progress;
    };
    // A total of zero must give 0% and not a division by zero, and 7 of 5 is held to 100%. The
    // percentage is rounded, so 2 of 3 reads 67% and not 66%, while the progress value keeps the
    // unrounded fraction.
    const Case cases[] = {{0, 0, "0%", 0}, {5, 0, "0%", 0}, {1, 3, "33%", 1.0 / 3}, {2, 3, "67%", 2.0 / 3},
                          {7, 5, "100%", 1}};
    for (const Case& c : cases) {
        CarveScanProgress progress;
        progress.bytesScanned = c.scanned;
        progress.totalBytes = c.total;
        progress.hitsFound = 4;
        const ScanLiveTile tile = scanLiveTile(progress);
        EXPECT_EQ(tile.primaryMetric, c.percent) << c.scanned << "/" << c.total;
        EXPECT_DOUBLE_EQ(tile.progress, c.progress);
        EXPECT_EQ(tile.secondaryMetric, "4 hits");
        EXPECT_EQ(tile.priority, 70);
    }
}

TEST(StudioLiveTile, TheSuiteSinkPublishesTheScanTileWhereSiblingsReadItAndClearsIt) {
    ivra::testing::ScratchFolder scratch;
    ivra::testing::ScopedFakeSessionBus bus;
    const ivra::IvraSuiteTelemetryBus telemetry(scratch.path());
    SuiteLiveTileSink sink(telemetry);
    CarveScanProgress progress;
    progress.bytesScanned = 1;
    progress.totalBytes = 4;
    progress.hitsFound = 9;
    sink.publish(scanLiveTile(progress));
    const auto tiles = telemetry.readLiveTiles(std::chrono::system_clock::now(), 30);
    ASSERT_EQ(tiles.size(), 1U);
    EXPECT_EQ(tiles[0].app, ivra::IvraSuiteApp::lumbra);
    EXPECT_EQ(tiles[0].titleEN, "Lumbra Scanning");
    EXPECT_EQ(tiles[0].primaryMetric, "25%");
    EXPECT_EQ(tiles[0].secondaryMetric, "9 hits");
    EXPECT_EQ(tiles[0].progress, 0.25);
    EXPECT_EQ(tiles[0].senderPID, getpid());
    // The count is taken before the clear, so it shows that one publish makes exactly one post on
    // the bus.
    EXPECT_EQ(bus->posts().size(), 1U);
    sink.clear();
    // The check goes through the telemetry reader and not the sink, so it shows that the tile is
    // gone from where other apps would look.
    EXPECT_TRUE(telemetry.readLiveTiles(std::chrono::system_clock::now(), 30).empty());
}

TEST(StudioTabs, RawValuesSymbolsAndOrder) {
    std::vector<std::string> raw;
    for (auto tab : allRescueStudioTabs) {
        // The names are collected in the order of the tab list, so the comparison below fixes both
        // spelling and order. Renaming, adding or moving a tab breaks it.
        raw.emplace_back(rawValue(tab));
        EXPECT_EQ(rescueStudioTabFromRawValue(rawValue(tab)), tab);
    }
    EXPECT_EQ(raw, (std::vector<std::string>{"snapshots", "recoveryVault", "deepCarve", "mediaRepair", "forensicClone",
                                             "settings"}));
    EXPECT_EQ(symbolName(RescueStudioTab::forensicClone), "externaldrive.fill.badge.plus");
    // Parsing is case-sensitive: "deepCarve" is a tab, "DeepCarve" is not.
    EXPECT_FALSE(rescueStudioTabFromRawValue("DeepCarve"));
    for (auto order : allCarveSortOrders) EXPECT_EQ(carveSortOrderFromRawValue(rawValue(order)), order);
    for (auto filter : allCarveMinSizeFilters) EXPECT_EQ(carveMinSizeFilterFromRawValue(rawValue(filter)), filter);
    EXPECT_EQ(label(CarveSortOrder::nameAscending, ivra::IvraLanguage::tr), "Ada Göre (A\u2013Z)");
    EXPECT_EQ(label(CarveSortOrder::integrityFirst, ivra::IvraLanguage::en), "Best Integrity");
}

TEST(StudioHelpers, PathsAreTestedAbbreviatedAndLabelled) {
    StudioHarness studio;
    auto& model = *studio.model;
    // The padding checks that surrounding blanks and newlines are trimmed before the path is
    // tested. The folder exists because the harness constructor creates it.
    EXPECT_TRUE(RescueStudioViewModel::isDirectoryPath("  " + studio.path("tmp") + "\n"));
    EXPECT_FALSE(RescueStudioViewModel::isDirectoryPath("/dev/sda"));
    EXPECT_FALSE(RescueStudioViewModel::isDirectoryPath("   "));
    lumbra::testing::writeFile(studio.path("file.txt"), "x");
    EXPECT_FALSE(RescueStudioViewModel::isDirectoryPath(studio.path("file.txt")));

    const std::string home = ivra::paths::homeDirectory().string();
    EXPECT_EQ(RescueStudioViewModel::abbreviatePath(home), "~");
    EXPECT_EQ(RescueStudioViewModel::abbreviatePath(home + "/Pictures/a.jpg"), "~/Pictures/a.jpg");
    // This path begins with the same characters as the home folder but names a sibling of it, so
    // the abbreviation has to stop at a path separator and not at a bare prefix.
    EXPECT_EQ(RescueStudioViewModel::abbreviatePath(home + "2/a"), home + "2/a");

    RecoverableFileItem carved;
    carved.sourceKind = RescueSourceKind::rawCarve;
    carved.sourcePath = "/dev/sdb";
    // Without an original path, a carved item falls back to the device it came from. Once
    // "a/b/c.jpg" is known, the parent folder is shown with a leading slash, as "/a/b".
    EXPECT_EQ(model.displayFolderPath(carved), "/dev/sdb");
    carved.relativeOriginalPath = "a/b/c.jpg";
    EXPECT_EQ(model.displayFolderPath(carved), "/a/b");
    for (const char* rootLevel : {"c.jpg", "/c.jpg"}) {
        carved.relativeOriginalPath = rootLevel;
        EXPECT_EQ(model.displayFolderPath(carved), "/ (Root Folder)") << rootLevel;
    }

    RecoverableFileItem found;
    found.sourceKind = RescueSourceKind::trashScavenge;
    found.sourcePath = studio.path("tmp/sub/x.doc");
    found.relativeOriginalPath = "sub/x.doc";
    model.selectedCarveSourcePath = studio.path("tmp");
    EXPECT_EQ(model.displayFolderPath(found), studio.path("tmp") + "/sub");
    // The relative path still says "sub/x.doc", but the file now lies outside the selected source
    // folder. The answer must be the folder that really holds it, not the selected folder joined
    // with "sub".
    found.sourcePath = studio.path(".Trash/x.doc");
    EXPECT_EQ(model.displayFolderPath(found), studio.path(".Trash"));

    model.copyToClipboard("abc", "the digest");
    // Only the first argument reaches the clipboard; the second just names the content in the
    // toast.
    EXPECT_EQ(studio.clipboard->text, std::optional<std::string>("abc"));
    EXPECT_EQ(studio.toast(), "Copied the digest to clipboard.");
    model.openFullDiskAccessSettings();
    model.openRemovableVolumesSettings();
    EXPECT_EQ(studio.workspace->helpTopics,
              (std::vector<AccessHelpTopic>{AccessHelpTopic::fullDiskAccess, AccessHelpTopic::removableVolumes}));
}

TEST(StudioMediaRepair, OnlyFileBasedItemsGoToTheRepairLab) {
    StudioHarness studio;
    auto& model = *studio.model;
    RecoverableFileItem carved;
    carved.sourceKind = RescueSourceKind::rawCarve;
    carved.sourcePath = "/dev/sdb";
    // A carved item's source path is the device, not a file that could be repaired, so the call
    // must leave the initial tab in place.
    model.sendItemToMediaRepair(carved);
    EXPECT_EQ(model.activeTab.get(), RescueStudioTab::snapshots);
    RecoverableFileItem file;
    file.sourceKind = RescueSourceKind::trashScavenge;
    file.sourcePath = "/home/u/.local/share/Trash/files/clip.mp4";
    file.displayName = "clip.mp4";
    model.sendItemToMediaRepair(file);
    // The lab receives the full source path, while the toast uses the display name.
    EXPECT_EQ(model.repairInputPath.get(), file.sourcePath);
    EXPECT_EQ(model.activeTab.get(), RescueStudioTab::mediaRepair);
    EXPECT_EQ(studio.toast(), "Loaded clip.mp4 in Media Repair Lab.");
}

}  // namespace
}  // namespace lumbra::app
