// The studio window's content: drop routing, tab switching, the header's
// chip, refresh and language controls, the toast and accessible names.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Components/IvraStudioToast.hpp"
#include "IvraKit/UI/Language/IvraLanguageControls.hpp"
#include "IvraKit/UI/Version/IvraFeedbackButton.hpp"
#include "IvraKit/UI/Version/IvraVersionBadgeButton.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "LumbraApp/Views/Shell/RescueSidebarView.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using namespace std::chrono_literals;
using testing::processEvents;
using testing::settleAll;
using testing::StudioHarness;

// Builds the whole studio view over the harness's view model, so a test can drive either side and
// check the other. The harness is declared before the view because the view holds on to its model:
// it is built first and destroyed last. The view is not shown here, so tests ask
// isVisibleTo(&view), which tells whether a child would appear if the view did; plain isVisible()
// would be false throughout.
struct StudioViewFixture : ::testing::Test {
    StudioHarness harness;
    MainRescueStudioView view{*harness.model};
    StudioViewFixture() {
        view.resize(1280, 768);
        // Runs the work queued while the model and view were built, so that each test starts from
        // a quiet state and later changes come from its own steps.
        settleAll(harness);
    }
    RescueStudioViewModel& model() { return *harness.model; }
    // Creates a one-byte file in the harness's folder and returns its full path. The temporary
    // stream closes at the end of its statement, so the file is complete before the path is handed
    // out. The stream does not create missing folders, so a name with a subfolder needs that
    // folder made first.
    std::string touch(const std::string& name) {
        const std::string path = harness.path(name);
        std::ofstream(path) << "x";
        return path;
    }
};

// MARK: drop routing

TEST_F(StudioViewFixture, DropRoutingSendsFoldersAndImagesToTheCarverAndEverythingElseToRepair) {
    const std::string folder = harness.path("Desktop");
    std::filesystem::create_directories(folder);
    // A folder whose name ends like a disk image: being a folder must win over the extension, so
    // it is expected to be scanned as a folder and not opened as an image.
    const std::string dmgFolder = harness.path("Backup.dmg");
    std::filesystem::create_directories(dmgFolder);
    struct Case {
        std::string path;
        RescueDropAction action;
        RescueStudioTab tab;
    };
    // The touch() calls run while this table is built, so those files exist before the first route
    // is asked for. The mixed-case names check that the extension is compared without regard to
    // case.
    const Case cases[] = {
        {folder, RescueDropAction::selectFolderForScan, RescueStudioTab::deepCarve},
        {dmgFolder, RescueDropAction::selectFolderForScan, RescueStudioTab::deepCarve},
        {touch("CARD.IMG"), RescueDropAction::selectCarveDevice, RescueStudioTab::deepCarve},
        {touch("photo.RaW"), RescueDropAction::selectCarveDevice, RescueStudioTab::deepCarve},
        {touch("disk.dd"), RescueDropAction::selectCarveDevice, RescueStudioTab::deepCarve},
        {touch("clip.mp4"), RescueDropAction::setRepairInput, RescueStudioTab::mediaRepair},
        {touch("notes.txt"), RescueDropAction::setRepairInput, RescueStudioTab::mediaRepair},
        {touch("README"), RescueDropAction::setRepairInput, RescueStudioTab::mediaRepair},
        // Missing paths are routed by their extension like files.
        {harness.path("gone.iso"), RescueDropAction::selectCarveDevice, RescueStudioTab::deepCarve},
        {harness.path("gone.mov"), RescueDropAction::setRepairInput, RescueStudioTab::mediaRepair},
    };
    for (const Case& each : cases) {
        // The route is only computed here and no view or model is involved; the path has to come
        // back unchanged, because it is what gets selected afterwards.
        const RescueDropRoute route = rescueDropRoute(each.path);
        EXPECT_EQ(route.action, each.action) << each.path;
        EXPECT_EQ(route.tab, each.tab) << each.path;
        EXPECT_EQ(route.path, each.path);
    }
}

TEST(StudioDropPaths, OnlyTheFirstItemCountsAndItMustBeALocalFile) {
    EXPECT_EQ(rescueFirstDroppedPath({}), std::nullopt);
    EXPECT_EQ(rescueFirstDroppedPath({QUrl::fromLocalFile("/a/one.img"), QUrl::fromLocalFile("/a/two"),
                                      QUrl::fromLocalFile("/a/three.mp4")}),
              "/a/one.img");
    // A web link in first place ends the search: the local file behind it is not used as a
    // substitute.
    EXPECT_EQ(rescueFirstDroppedPath({QUrl("https://example.org/x.img"), QUrl::fromLocalFile("/a/b.img")}), std::nullopt);
    // A default-constructed QUrl is empty and has no file scheme, so it counts as no file.
    EXPECT_EQ(rescueFirstDroppedPath({QUrl()}), std::nullopt);
}

TEST_F(StudioViewFixture, DroppingSelectsTheSourceAndSwitchesTabWithoutStartingAScan) {
    const std::string folder = harness.path("Pictures");
    std::filesystem::create_directories(folder);
    EXPECT_FALSE(view.handleDrop({}));
    // Both refused drops return false, and the tab is checked only after settling, so a change
    // that was merely queued would show up as well.
    EXPECT_FALSE(view.handleDrop({QUrl("https://example.org/x.img")})) << "a web link is not taken";
    settleAll(harness);
    EXPECT_EQ(model().activeTab.get(), RescueStudioTab::snapshots) << "a drop without a usable file changes nothing";

    // Two items are dropped, but only the folder counts. Had the .mp4 been used, the tab would be
    // mediaRepair and not deepCarve.
    EXPECT_TRUE(view.handleDrop({QUrl::fromLocalFile(QString::fromStdString(folder)), QUrl::fromLocalFile("/x/y.mp4")}));
    settleAll(harness);
    EXPECT_EQ(model().activeTab.get(), RescueStudioTab::deepCarve);
    EXPECT_EQ(model().selectedCarveSourcePath.get(), folder);
    // Checked after settleAll, so a scan queued by the drop would have had its chance to start;
    // selecting a source must leave starting it to the user.
    EXPECT_FALSE(model().isCarving.get());
    EXPECT_EQ(view.currentPage(), view.tabPage(RescueStudioTab::deepCarve));

    const std::string clip = touch("clip.mp4");
    EXPECT_TRUE(view.handleDrop({QUrl::fromLocalFile(QString::fromStdString(clip))}));
    settleAll(harness);
    EXPECT_EQ(model().activeTab.get(), RescueStudioTab::mediaRepair);
    EXPECT_EQ(model().repairInputPath.get(), clip);
}

TEST_F(StudioViewFixture, TheDropOverlayFollowsTheHover) {
    EXPECT_FALSE(view.dropOverlay()->isVisibleTo(&view));
    view.setDropTargeted(true);
    EXPECT_TRUE(view.dropOverlay()->isVisibleTo(&view));
    // The overlay covers the whole view, so it has to let mouse events through to the widgets
    // beneath it.
    EXPECT_TRUE(view.dropOverlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(view.dropOverlay()->geometry(), view.rect());
    view.setDropTargeted(false);
    EXPECT_FALSE(view.dropOverlay()->isVisibleTo(&view));
}

TEST_F(StudioViewFixture, TheDropOverlayLightsOnlyForAFile) {
    struct Case {
        const char* name;
        QList<QUrl> urls;
        bool lights;
    };
    const std::vector<Case> cases{
        {"web link", {QUrl("https://example.org/card.img")}, false},
        {"web link first", {QUrl("https://example.org/a"), QUrl::fromLocalFile("/a/card.img")}, false},
        {"file", {QUrl::fromLocalFile("/a/card.img")}, true},
        {"file with a name that is not UTF-8", {QUrl::fromEncoded("file:///a/card%FF.img")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        data.setUrls(c.urls);
        // The event keeps only a pointer to the mime data, so data must outlive it. sendEvent
        // delivers at once, which is why the results can be read without running the event loop.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &enter);
        EXPECT_EQ(enter.isAccepted(), c.lights);
        EXPECT_EQ(view.dropOverlay()->isVisibleTo(&view), c.lights);
        // Puts the overlay out by hand, since no leave event follows; otherwise a lit case would
        // carry over into the next one.
        view.setDropTargeted(false);
    }
    // The percent-encoded byte must arrive as the raw byte 0xFF. A detour through Unicode text
    // would replace it, and the path would no longer name the file on disk.
    EXPECT_EQ(rescueFirstDroppedPath({QUrl::fromEncoded("file:///a/card%FF.img")}), "/a/card\xff.img");
}

// MARK: tabs

TEST_F(StudioViewFixture, EachTabShowsItsOwnPageAndAPageCanBeReplaced) {
    // Collects the page seen for each tab. A set drops duplicates, so two tabs sharing one page
    // would make it smaller than the list of tabs.
    std::set<QWidget*> pages;
    for (RescueStudioTab tab : allRescueStudioTabs) {
        model().activeTab = tab;
        processEvents();
        ASSERT_NE(view.tabPage(tab), nullptr);
        EXPECT_EQ(view.currentPage(), view.tabPage(tab)) << rawValue(tab);
        EXPECT_TRUE(view.sidebar()->tabButton(tab)->isSelected());
        pages.insert(view.currentPage());
    }
    EXPECT_EQ(pages.size(), allRescueStudioTabs.size());

    auto* vault = new QWidget();
    view.setTabPage(RescueStudioTab::recoveryVault, vault);
    EXPECT_EQ(view.tabPage(RescueStudioTab::recoveryVault), vault);
    // Replacing the page of a tab that is not active must not switch to it. The loop above left
    // its last tab active, so this line relies on settings being last in allRescueStudioTabs.
    EXPECT_EQ(view.currentPage(), view.tabPage(RescueStudioTab::settings));
    // Goes the full way round: the click changes the model's activeTab, and the view then shows
    // the page that was put in place of the old one.
    view.sidebar()->tabButton(RescueStudioTab::recoveryVault)->click();
    processEvents();
    EXPECT_EQ(model().activeTab.get(), RescueStudioTab::recoveryVault);
    EXPECT_EQ(view.currentPage(), vault);
    EXPECT_FALSE(view.sidebar()->tabButton(RescueStudioTab::settings)->isSelected());
}

// MARK: header

TEST(StudioHealthChip, ReadsTheScoreAndTurnsWarningBelowEighty) {
    // No score means no chip at all, which differs from a score of 0, shown below as a warning.
    EXPECT_EQ(rescueHealthChip(std::nullopt), std::nullopt);
    struct Case {
        int score;
        const char* text;
        QColor dot;
    };
    // 80 and 79 pin the boundary: 80 still gets the success colour, and 79 is the first score to
    // get the warning colour.
    const Case cases[] = {{97, "SSD 97%", RescueVisualStyle::success()},
                          {80, "SSD 80%", RescueVisualStyle::success()},
                          {79, "SSD 79%", RescueVisualStyle::warning()},
                          {0, "SSD 0%", RescueVisualStyle::warning()}};
    for (const Case& each : cases) {
        const auto chip = rescueHealthChip(each.score);
        ASSERT_TRUE(chip);
        EXPECT_EQ(chip->text, QString::fromLatin1(each.text));
        EXPECT_EQ(chip->dot, each.dot) << each.score;
    }
}

TEST_F(StudioViewFixture, TheChipAndTheRefreshSpinnerFollowTheViewModel) {
    EXPECT_FALSE(view.healthChip()->isVisibleTo(&view));
    tessul::NVMeSmartReport report;
    report.isAvailable = true;
    // The chip shows what is left, not what is used: 3 percent used gives 100 - 3 = 97.
    report.percentageUsed = 3;
    model().primaryNVMeReport = report;
    model().isLoadingDisks = true;
    processEvents();
    EXPECT_TRUE(view.healthChip()->isVisibleTo(&view));
    EXPECT_EQ(view.healthChip()->accessibleName(), QStringLiteral("SSD 97%"));
    EXPECT_TRUE(view.refreshButton()->isBusy());
    // A spinner, not a disabled button: it keeps the keyboard focus (its press is ignored while loading).
    EXPECT_TRUE(view.refreshButton()->isEnabled());
    model().isLoadingDisks = false;
    processEvents();
    EXPECT_FALSE(view.refreshButton()->isBusy());
    EXPECT_TRUE(view.refreshButton()->isEnabled());
}

TEST_F(StudioViewFixture, HeaderControlsFollowALanguageSwitchInPlace) {
    EXPECT_EQ(view.languageButton()->language(), ivra::IvraLanguage::en);
    // Read before the switch, so that the later comparison proves the tooltip changed and was not
    // simply set once.
    const QString englishBadge = view.versionBadge()->capsule()->toolTip();
    // Only the model's language is assigned, not the process-wide one, so the header and sidebar
    // have to take their texts from the model.
    model().language = ivra::IvraLanguage(ivra::IvraLanguage::tr);
    processEvents();
    EXPECT_EQ(view.languageButton()->language(), ivra::IvraLanguage::tr);
    EXPECT_EQ(view.languageButton()->toolTip(), QStringLiteral("Dil"));
    EXPECT_EQ(view.demoButton()->text(), QStringLiteral("Demo Tarama"));
    EXPECT_EQ(view.refreshButton()->toolTip(), QStringLiteral("Diskleri ve Snapshot'ları Yenile"));
    EXPECT_NE(view.versionBadge()->capsule()->toolTip(), englishBadge);
    EXPECT_TRUE(view.versionBadge()->capsule()->toolTip().startsWith(QStringLiteral("Sürüm")));
    EXPECT_EQ(view.versionBadge()->feedbackButton()->button()->toolTip(),
              QString::fromStdString(ivra::ui::ivraFeedbackTooltip(ivra::IvraLanguage::tr)));
    EXPECT_EQ(view.sidebar()->sectionTitle()->text(), QStringLiteral("KURTARMA MODÜLLERİ"));
}

// MARK: toast

TEST_F(StudioViewFixture, TheToastShowsTheMessageAndItsCloseLeavesANewerToastAlone) {
    model().showToast("Recovered 3 files", false);
    processEvents();
    ASSERT_TRUE(view.toast()->isVisibleTo(&view));
    EXPECT_EQ(view.toast()->message(), QStringLiteral("Recovered 3 files"));
    EXPECT_FALSE(view.toast()->isError());

    harness.clock->advance(2s);
    // Other timers may be pending as well, so the test compares the count before and after the
    // close and does not expect a fixed number.
    const std::size_t timersBeforeClose = harness.clock->pendingTimerCount();
    view.toast()->closeButton()->click();
    // Read straight after the click, with no event loop in between: closing clears the model's
    // message at once.
    EXPECT_EQ(model().toastMessage.get(), std::nullopt);
    EXPECT_EQ(harness.clock->pendingTimerCount(), timersBeforeClose - 1) << "the close cancels the toast's timer";
    EXPECT_FALSE(model().toastIsError.get());

    // A newer toast shown after the close is not cleared by the closed one's time running out.
    model().showToast("Disk image ready", true);
    processEvents();
    // The fake clock now stands 5 s after the first toast but only 3 s after the second, so a
    // timer left over from the first would have time to clear the newer message.
    harness.clock->advance(3s);
    settleAll(harness);
    EXPECT_EQ(model().toastMessage.get(), std::optional<std::string>("Disk image ready"));
    EXPECT_TRUE(view.toast()->isError());
    // 3 + 4 = 7 s after the second toast its own timer must have run out, with nobody closing it.
    harness.clock->advance(4s);
    settleAll(harness);
    EXPECT_EQ(model().toastMessage.get(), std::nullopt);
    // Real time, not the fake clock: the message is already gone from the model, but the widget
    // may take a moment longer to hide.
    QTest::qWait(300);
    EXPECT_FALSE(view.toast()->isVisibleTo(&view));
}

TEST_F(StudioViewFixture, ALongToastWrapsToThreeLinesAndStaysWithin620) {
    // 80 words of 10 characters make 800 characters, far more than three lines of the card can
    // hold.
    std::string message;
    for (int word = 0; word < 80; ++word) message += "recovered ";
    model().showToast(message, false);
    processEvents();
    QTest::qWait(300);
    const QRectF card = view.toast()->cardRect();
    EXPECT_LE(card.width(), 620.5);
    // The line count covers the whole wrapped text, not just what is drawn. More than three here
    // shows that the height limit below really cuts something off.
    EXPECT_GT(view.toast()->lineCount(), 3);
    // Measured from the toast's own font, so the height limit follows the font in use and is not
    // tied to one machine.
    const qreal lineHeight = QFontMetricsF(ivra::ui::ivraStudioToastPresentation(false).font).lineSpacing();
    EXPECT_LE(card.height(), 3 * lineHeight + 20 + 2) << "only three lines are drawn";
}

TEST_F(StudioViewFixture, ARecoveryWithPartialAndFailedItemsShowsAnErrorToastThatNamesThem) {
    // One item whole, one running past the image's end, one wholly beyond it.
    const std::string image = harness.path("card.img");
    std::ofstream(image, std::ios::binary) << std::string(8192, 'c');
    std::vector<RecoverableFileItem> items;
    // The image is 8192 bytes and each item 2092. From 4096 the item ends at 6188, inside the
    // image; from 8000 it would end at 10092, so only 192 bytes exist; 20000 lies past the end.
    for (const std::uint64_t offset : {4096u, 8000u, 20000u}) {
        RecoverableFileItem item;
        item.id = Uuid::random();
        item.displayName = "IMG_" + std::to_string(offset) + ".jpg";
        item.category = RescueFileCategory::photo;
        item.sourcePath = image;
        item.byteOffset = offset;
        item.byteLength = 2092;
        items.push_back(item);
    }
    for (const ivra::IvraLanguage language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
        // Lives for one round of the loop: the process language is put back at its end, before the
        // next round sets its own.
        const testing::ShotLanguage shotLanguage(model(), language);
        // The list is set afresh each round, so both languages recover the same three items. It
        // has to come before selectAllFiltered(), which can only select what is listed.
        model().carvedItems.set(items);
        model().selectAllFiltered();
        // The answer given when the model asks for a destination must be in place before the
        // recovery starts. Each language gets its own folder, so the second round does not meet
        // the files of the first.
        harness.panels->answers = {harness.path(std::string("recovered-") + std::string(language.rawValue()))};
        model().recoverSelectedCarvedItems();
        settleAll(harness);
        QTest::qWait(300);
        ASSERT_TRUE(view.toast()->isVisibleTo(&view));
        EXPECT_TRUE(view.toast()->isError());
        // The partly readable item must be named in the message, so the user knows which file to
        // check.
        EXPECT_NE(view.toast()->message().toStdString().find("IMG_8000.jpg"), std::string::npos);
        testing::writeScreenshot(view, "recovery-toast-partial", language);
        // Clears this round's toast, so that the next round's checks cannot pass on an old
        // message.
        model().dismissToast();
        processEvents();
    }
}

// MARK: accessibility

TEST_F(StudioViewFixture, EveryControlHasAnAccessibleName) {
    model().isLoadingDisks = false;
    processEvents();
    for (QAbstractButton* button : view.findChildren<QAbstractButton*>()) {
        // Visible text is enough, since Qt falls back to it for a button's accessible name; only a
        // button with neither fails. EXPECT keeps the loop going, so one run lists every unnamed
        // button by class and object name.
        EXPECT_FALSE(button->accessibleName().isEmpty() && button->text().isEmpty())
            << button->metaObject()->className() << " " << button->objectName().toStdString();
    }
    for (QAbstractButton* button : view.headerRow()->findChildren<QAbstractButton*>()) {
        EXPECT_FALSE(button->accessibleName().isEmpty() && button->text().isEmpty())
            << button->metaObject()->className() << " " << button->objectName().toStdString();
    }
}

}  // namespace
}  // namespace lumbra::app
