// The deep carver's tab over the real view model and engines, offscreen.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Carver/DeepCarveView.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "LumbraApp/Views/Shared/RescueConnectedDrivePickerBar.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"
#include "LumbraApp/Views/Carver/SectorHeatmapCanvas.hpp"
#include "StudioViewHarness.hpp"

using namespace lumbra::app;
using namespace lumbra::app::testing;
using lumbra::DiscoveredVolumeCandidate;
using lumbra::VolumeDiscoveryStatus;
using lumbra::FolderScanReport;

namespace {

// Drives the carver tab from both ends, by typing and clicking in the view and by writing the
// model's properties, then checks what the widgets show and what the model holds. CarverFixture
// puts one view over the model held by its harness, and each test builds its own, so no state
// passes from one test to the next. A change reaches the checks through settleAll, which the tests
// call after acting and before reading; a new step should keep that order. Some tests run a scan,
// while others write a finished report, error or partition list straight into the model.
struct CarverFixture {
    StudioHarness harness;
    // Takes a reference to the harness's model, so it has to stay declared after harness: members
    // are built in the order of declaration and destroyed in reverse.
    DeepCarveView view;
    // The adjust function goes to the harness, before the view is built. By default it is an empty
    // std::function, which must be tested before it is called.
    explicit CarverFixture(const std::function<void(StudioEnvironment&)>& adjust = {})
        : harness(adjust), view(*harness.model) {
        view.resize(1100, 760);
        view.show();
        settleAll(harness);
    }
    RescueStudioViewModel& model() { return *harness.model; }
    // Replaces the field's text through real key events. Without selectAll the keys would add to
    // the old text instead of replacing it. An empty text sends no keys at all, so this cannot be
    // used to clear the field.
    void type(const QString& text) {
        view.sourceField()->selectAll();
        QTest::keyClicks(view.sourceField(), text);
        settleAll(harness);
    }
};

TEST(CarverWindow, TheWindowShowsTheCarverOnItsTab) {
    StudioHarness harness;
    MainRescueStudioView window(*harness.model);
    // A failed dynamic_cast gives null, so this one check covers both a missing page and a page of
    // another type.
    EXPECT_NE(dynamic_cast<DeepCarveView*>(window.tabPage(RescueStudioTab::deepCarve)), nullptr);
}

TEST(CarverSourceBar, AnExistingFolderTurnsTheButtonIntoScanFolderAndShowsTheFolderNotice) {
    CarverFixture f;
    EXPECT_EQ(f.view.runButton()->text(), "Start Deep Carve");
    // isHidden reads the widget's own hidden state, not whether its parents can be seen, so these
    // checks hold for the widget itself.
    EXPECT_TRUE(f.view.lostPartitionsButton()->isHidden());
    EXPECT_TRUE(f.view.folderNotice()->isHidden());
    EXPECT_EQ(f.view.resultState(), DeepCarveView::ResultState::idle);

    // The folder has to exist before its path is typed, because the same kind of path with no
    // folder behind it is taken as an image or device further down.
    const std::string folder = f.harness.path("photos");
    std::filesystem::create_directories(folder);
    f.type(QString::fromStdString(folder));
    EXPECT_EQ(f.model().selectedCarveSourcePath.get(), folder);
    EXPECT_EQ(f.view.runButton()->text(), "Scan Folder");
    EXPECT_FALSE(f.view.folderNotice()->isHidden());
    // The notice has a second row for a blocked trash. No folder report has been set here, so that
    // row stays hidden while the notice itself shows.
    EXPECT_TRUE(f.view.folderTrashRow()->isHidden());
    EXPECT_TRUE(f.view.lostPartitionsButton()->isHidden());

    // A misspelt folder counts as an image or device path.
    f.type(QString::fromStdString(folder + "x"));
    EXPECT_EQ(f.view.runButton()->text(), "Start Deep Carve");
    EXPECT_FALSE(f.view.lostPartitionsButton()->isHidden());
    EXPECT_TRUE(f.view.folderNotice()->isHidden());

    // Only spaces: no lost-partitions button, but the field keeps the spaces.
    f.type(QStringLiteral("   "));
    EXPECT_TRUE(f.view.lostPartitionsButton()->isHidden());
    EXPECT_EQ(f.view.sourceField()->text(), "   ");

    // No settle is needed between these two lines, since type() settles after its keys and the
    // caption is read only then.
    f.model().language = ivra::IvraLanguage(ivra::IvraLanguage::tr);
    f.type(QString::fromStdString(folder));
    EXPECT_EQ(f.view.runButton()->text(), "Klasörü Tara");
}

TEST(CarverSourceBar, AFolderChipIsSelectedOnlyByItsExactPath) {
    CarverFixture f;
    // The tests index into this list, so a wrong count has to end the test here instead of reading
    // past the end.
    ASSERT_EQ(f.view.folderChips().size(), 3u);
    QTest::mouseClick(f.view.folderChips()[0], Qt::LeftButton);
    settleAll(f.harness);
    // The path is read back from the model and only its ending is checked, so the test does not
    // depend on where the home folder lies.
    const std::string desktop = f.model().selectedCarveSourcePath.get();
    EXPECT_TRUE(desktop.ends_with("/Desktop"));
    EXPECT_TRUE(f.view.folderChips()[0]->isActive());
    // The added slash still names the same folder, yet the chip goes inactive: the match is on the
    // text of the path, not on the folder it leads to.
    f.type(QString::fromStdString(desktop + "/"));
    EXPECT_FALSE(f.view.folderChips()[0]->isActive());
    f.type(QString::fromStdString(desktop));
    EXPECT_TRUE(f.view.folderChips()[0]->isActive());
}

TEST(CarverNotices, ActionErrorShowsPrivacyButtonsAndTheCommandOnlyForDevices) {
    CarverFixture f;
    // The path ends in a blank, and the command button is still expected below, so a stray blank
    // must not stop the source from counting as a device.
    f.model().selectedCarveSourcePath = std::string("/dev/sdz ");
    f.model().lastActionError = std::string("Permission denied opening /dev/sdz\nsecond line");
    f.model().lastActionRequiresPrivacySettings = true;
    settleAll(f.harness);
    EXPECT_FALSE(f.view.errorNotice()->isHidden());
    // The message has to arrive whole, with its line break and second line.
    EXPECT_EQ(f.view.errorText()->text(), "Permission denied opening /dev/sdz\nsecond line");
    EXPECT_FALSE(f.view.diskAccessButton()->isHidden());
    EXPECT_FALSE(f.view.removableDrivesButton()->isHidden());
    EXPECT_FALSE(f.view.copyCommandButton()->isHidden());
    writeScreenshot(f.view, "carver-error", ivra::IvraLanguage::en);
    {
        // Lives only to the end of this block, around the Turkish picture. The language is set to
        // English again by hand after it.
        const lumbra::app::testing::ShotLanguage turkish(f.model(), ivra::IvraLanguage(ivra::IvraLanguage::tr));
        settleAll(f.harness);
        writeScreenshot(f.view, "carver-error", ivra::IvraLanguage::tr);
    }
    f.model().language = ivra::IvraLanguage(ivra::IvraLanguage::en);
    settleAll(f.harness);

    // The privacy buttons open the in-app help and keep the notice.
    QTest::mouseClick(f.view.diskAccessButton(), Qt::LeftButton);
    settleAll(f.harness);
    EXPECT_FALSE(f.view.errorNotice()->isHidden());

    // Only the source is written here, and that alone must take the command button away: the
    // button depends on the chosen path as well as on the error.
    f.model().selectedCarveSourcePath = std::string("/tmp/disk.img");
    settleAll(f.harness);
    EXPECT_TRUE(f.view.copyCommandButton()->isHidden());

    QTest::mouseClick(f.view.errorCloseButton(), Qt::LeftButton);
    settleAll(f.harness);
    // Closing has to clear the error and the privacy flag together. A flag left behind would still
    // be set when the next error is shown.
    EXPECT_FALSE(f.model().lastActionError->has_value());
    EXPECT_FALSE(f.model().lastActionRequiresPrivacySettings.get());
    EXPECT_TRUE(f.view.errorNotice()->isHidden());
}

TEST(CarverLooks, InlineControlsArePlainAndTheFolderChipsAccentCapsules) {
    CarverFixture f;
    DiscoveredVolumeCandidate lost{"ntfs-0", "NTFS", "DATA", 0, 1'000'000'000, VolumeDiscoveryStatus::lostDeleted, ""};
    f.model().discoveredLostPartitions = std::vector<DiscoveredVolumeCandidate>{lost};
    // Scan Whole Disk is hidden until a partition is targeted, and the close button belongs to the
    // error notice, so both states are set before the looks are read.
    f.model().selectedPartitionTarget = std::optional<DiscoveredVolumeCandidate>(lost);
    f.model().lastActionError = std::string("Permission denied");
    settleAll(f.harness);
    const QColor secondary = ivra::ui::toQColor(ivra::IvraGlassTokens::textSecondary);
    // Holds what differs between the two buttons, text colour and weight; what they share is
    // checked in the loop.
    const struct {
        const char* name;
        ivra::ui::IvraLabelButton* button;
        QColor text;
        QFont::Weight weight;
    } plain[] = {
        {"error close", f.view.errorCloseButton(), secondary, QFont::Bold},
        {"Scan Whole Disk", f.view.scanWholeDiskButton(), RescueVisualStyle::accent(), QFont::DemiBold},
    };
    for (const auto& c : plain) {
        const auto look = c.button->presentation();
        EXPECT_EQ(c.button->kind(), ivra::ui::IvraButtonKind::plain) << c.name;
        // A zero alpha means nothing is painted, whatever the red, green and blue parts hold.
        EXPECT_EQ(look.fill.alpha(), 0) << c.name;
        EXPECT_FALSE(look.border.has_value()) << c.name;
        EXPECT_EQ(look.text, c.text) << c.name;
        EXPECT_EQ(look.font.pixelSize(), ivra::ui::ivraFont(ivra::ui::IvraTextStyle::caption2).pixelSize()) << c.name;
        EXPECT_EQ(look.font.weight(), c.weight) << c.name;
    }

    // The second chip is chosen so that the first stays unselected and can serve as the plain
    // example below.
    QTest::mouseClick(f.view.folderChips()[1], Qt::LeftButton);
    settleAll(f.harness);
    const QColor accent = RescueVisualStyle::accent();
    const auto chosen = f.view.folderChips()[1]->presentation();
    EXPECT_EQ(chosen.fill, ivra::ui::withAlpha(accent, 0.28));
    EXPECT_EQ(chosen.border, accent);
    EXPECT_EQ(chosen.borderWidth, 1.1);
    const auto other = f.view.folderChips()[0]->presentation();
    EXPECT_EQ(other.fill, ivra::ui::toQColor(ivra::IvraGlassTokens::surface2));
    EXPECT_EQ(other.border, ivra::ui::toQColor(ivra::IvraGlassTokens::borderSubtle));
    // A radius of half the height makes the ends full half circles: a chip 24 pixels high needs
    // 12. The height is read from the chip so the check follows its real size.
    EXPECT_EQ(other.cornerRadius, f.view.folderChips()[0]->height() / 2.0) << "a capsule";
}

TEST(CarverNotices, PartitionChipsTargetAndUntarget) {
    CarverFixture f;
    DiscoveredVolumeCandidate lost{"ntfs-0", "NTFS", "DATA", 0, 1'000'000'000, VolumeDiscoveryStatus::lostDeleted, ""};
    f.model().discoveredLostPartitions = std::vector<DiscoveredVolumeCandidate>{lost};
    settleAll(f.harness);
    ASSERT_FALSE(f.view.partitionsPanel()->isHidden());
    EXPECT_TRUE(f.view.partitionsHeader()->text().contains("(1)"));
    EXPECT_TRUE(f.view.scanWholeDiskButton()->isHidden());
    ASSERT_EQ(f.view.partitionChips().size(), 1u);
    // The start is shown in hexadecimal and the size in decimal units: 1'000'000'000 bytes give
    // 1.00 GB, where binary units would give about 0.93.
    EXPECT_EQ(f.view.partitionChips()[0]->look().subtitle, "0x0 · 1.00 GB");
    QTest::mouseClick(f.view.partitionChips()[0], Qt::LeftButton);
    settleAll(f.harness);
    ASSERT_TRUE(f.model().selectedPartitionTarget->has_value());
    EXPECT_FALSE(f.view.scanWholeDiskButton()->isHidden());
    EXPECT_TRUE(f.view.partitionChips()[0]->look().selected);
    // A second click on the selected chip clears the target. The chips are fetched again for each
    // step, so no pointer is kept across a settle that may have rebuilt them.
    QTest::mouseClick(f.view.partitionChips()[0], Qt::LeftButton);
    settleAll(f.harness);
    EXPECT_FALSE(f.model().selectedPartitionTarget->has_value());
}

// The figures and the sector map tell of the source they were read from:
// another source, chosen any way, starts without them.
TEST(CarverProgress, AnotherSourceClearsTheSectorMapAndItsFigures) {
    CarverFixture f;
    // The demo scan fills in the progress and picks its own source, so the test needs no disk.
    f.model().runSyntheticDemoScan();
    settleAll(f.harness);
    ASSERT_FALSE(f.view.progressBlock()->isHidden());
    ASSERT_TRUE(f.view.statisticsLabel()->text().endsWith(" hits"));
    const std::string demo = f.model().selectedCarveSourcePath.get();

    // The same source, blanks aside, keeps them.
    f.model().selectCarveDevice(" " + demo + " ");
    settleAll(f.harness);
    EXPECT_FALSE(f.view.progressBlock()->isHidden());

    const std::string other = f.harness.path("other.img");
    // The stream is a temporary, closed at the end of this statement, so all 4096 bytes are in the
    // file before it is selected.
    std::ofstream(other, std::ios::binary) << std::string(4096, '\0');
    f.model().selectCarveDevice(other);
    settleAll(f.harness);
    EXPECT_FALSE(f.model().carveProgress->has_value());
    EXPECT_TRUE(f.view.progressBlock()->isHidden());
    EXPECT_EQ(f.view.resultState(), DeepCarveView::ResultState::idle);
}

// The phase over the sector map is worded in the language shown now, not in
// the one the scan ran in: a deep carve's and a folder scan's last phase.
TEST(CarverProgress, ThePhaseFollowsALanguageChange) {
    CarverFixture f;
    const std::string folder = f.harness.path("Desktop");
    std::filesystem::create_directories(folder);
    // These two files are what the folder scan counts; adding another would change the "2 files"
    // in the expected phases below.
    std::ofstream(folder + "/notes.txt") << "notes";
    std::ofstream(folder + "/photo.jpg") << "jpeg";
    struct Case {
        const char* name;
        // The functions capture the fixture and the folder by reference, so they may run only
        // while this test's locals are alive.
        std::function<void()> scan;
        QString english;
        QString turkish;
    };
    const Case cases[] = {
        {"deep carve", [&] { f.model().runSyntheticDemoScan(); }, QStringLiteral("Signature carving"),
         QStringLiteral("İmza tabanlı ham tarama")},
        {"folder scan",
         [&] {
             f.model().selectFolderForScan(folder);
             f.model().startDeepCarveScan();
         },
         QStringLiteral("Folder scan complete (2 files inspected)"),
         QStringLiteral("Klasör taraması tamamlandı (2 dosya incelendi)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each scan runs once in either language and is then switched to the other, so the change
        // is checked in both directions.
        for (const auto scanLanguage : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
            // It needs a name to last for the whole pass; an unnamed temporary would be gone
            // before the scan starts.
            const ShotLanguage during(f.model(), ivra::IvraLanguage(scanLanguage));
            c.scan();
            settleAll(f.harness);
            const bool turkish = scanLanguage == ivra::IvraLanguage::tr;
            ASSERT_EQ(f.view.phaseLabel()->text(), turkish ? c.turkish : c.english);
            // No scan runs after this switch, so the new wording can only come from what the last
            // scan left in the model. A phase stored as finished text would fail here.
            f.model().language = ivra::IvraLanguage(turkish ? ivra::IvraLanguage::en : ivra::IvraLanguage::tr);
            settleAll(f.harness);
            EXPECT_EQ(f.view.phaseLabel()->text(), turkish ? c.english : c.turkish);
        }
    }
}

TEST(CarverFolderReport, ABlockedTrashShowsBothNoticeRowsAndTheReportCard) {
    CarverFixture f;
    const std::string folder = f.harness.path("Desktop");
    std::filesystem::create_directories(folder);
    f.model().selectedCarveSourcePath = folder;
    settleAll(f.harness);
    for (auto language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
        const lumbra::app::testing::ShotLanguage shotLanguage(f.model(), ivra::IvraLanguage(language));
        settleAll(f.harness);
        writeScreenshot(f.view, "carver-folder-mode", language);
    }
    f.model().language = ivra::IvraLanguage(ivra::IvraLanguage::en);
    // The report is filled in by hand, which gives a blocked trash without needing a system that
    // really refuses access.
    FolderScanReport report;
    report.folderPath = folder;
    report.filesInspected = 42;
    report.elapsedSeconds = 12.3456;
    report.trashBlockedByFullDiskAccess = true;
    report.hiddenAndTempFound = 3;
    f.model().lastFolderScanReport = report;
    settleAll(f.harness);
    EXPECT_FALSE(f.view.folderNotice()->isHidden());
    EXPECT_FALSE(f.view.folderTrashRow()->isHidden());
    ASSERT_EQ(f.view.resultState(), DeepCarveView::ResultState::folderReport);
    // Seconds are rounded to two decimals, 12.3456 to 12.35. The Turkish title below keeps the
    // point and changes only the unit.
    EXPECT_TRUE(f.view.folderReportTitle()->text().endsWith("inspected (12.35s)"));
    // This button is absent, not hidden, when it does not apply, so the pointer is tested before
    // use. Its 42 is the report's filesInspected.
    ASSERT_NE(f.view.showExistingFilesButton(), nullptr);
    EXPECT_EQ(f.view.showExistingFilesButton()->text(), "Show 42 Existing File(s) in Folder");
    writeScreenshot(f.view, "carver-folder-report", ivra::IvraLanguage::en);
    {
        const lumbra::app::testing::ShotLanguage turkish(f.model(), ivra::IvraLanguage(ivra::IvraLanguage::tr));
        settleAll(f.harness);
        EXPECT_TRUE(f.view.folderReportTitle()->text().endsWith("(12.35 sn)"));
        writeScreenshot(f.view, "carver-folder-report", ivra::IvraLanguage::tr);
    }

    // Once existing files are listed, the button is gone.
    QTest::mouseClick(f.view.includeExistingFiles(), Qt::LeftButton, {}, QPoint(6, f.view.includeExistingFiles()->height() / 2));
    settleAll(f.harness);
    EXPECT_TRUE(f.model().folderScanIncludeRegularFiles.get());
    EXPECT_EQ(f.view.showExistingFilesButton(), nullptr);
}

}  // namespace
