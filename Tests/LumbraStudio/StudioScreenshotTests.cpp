// Screenshots of the studio window for review, in English and Turkish: each
// tab's empty page, the sidebar with counts, a toast, the drop overlay and
// the loading placeholders. Written under <build>/rendered/LumbraStudio.

#include <gtest/gtest.h>

#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>

#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "LumbraApp/Views/Shared/RescueSkeletonViews.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using testing::processEvents;
using testing::settleAll;
using testing::StudioHarness;
using testing::writeScreenshot;

class StudioScreenshots : public ::testing::TestWithParam<ivra::IvraLanguage::Case> {
protected:
    StudioScreenshots() {
        harness.model->language = ivra::IvraLanguage(GetParam());
        window.resize(1280, 820);
        auto* menuBar = new QMenuBar();
        menuBar->setNativeMenuBar(false);
        for (const char* title : {"Lumbra", "File", "Edit", "Window", "Help"}) menuBar->addMenu(QString::fromLatin1(title));
        window.setMenuBar(menuBar);
        view = new MainRescueStudioView(*harness.model);
        window.setContent(view);
        window.show();
        settleAll(harness);
        harness.model->isLoadingDisks = false;
        processEvents();
    }
    ivra::IvraLanguage language() const { return ivra::IvraLanguage(GetParam()); }
    void shoot(const std::string& name) {
        processEvents();
        writeScreenshot(window, name, language());
    }

    StudioHarness harness;
    ivra::ui::IvraStudioWindow window;
    MainRescueStudioView* view = nullptr;
};

TEST_P(StudioScreenshots, EachTabsEmptyPage) {
    for (RescueStudioTab tab : allRescueStudioTabs) {
        harness.model->activeTab = tab;
        shoot(std::string("window-tab-") + std::string(rawValue(tab)));
    }
}

TEST_P(StudioScreenshots, SidebarWithCountsAndHealthChip) {
    harness.model->snapshots = std::vector<APFSSnapshotInfo>(3);
    RecoveryVaultSummary summary;
    summary.totalEntries = 12;
    summary.deletedEntriesCount = 2;
    harness.model->vaultSummary = summary;
    harness.model->carvedItems = std::vector<RecoverableFileItem>(4812);
    tessul::NVMeSmartReport report;
    report.isAvailable = true;
    report.percentageUsed = 3;
    harness.model->primaryNVMeReport = report;
    harness.model->activeTab = RescueStudioTab::deepCarve;
    harness.model->isLoadingDisks = true;
    shoot("window-sidebar-counts");
}

TEST_P(StudioScreenshots, Toasts) {
    harness.model->showToast(language() == ivra::IvraLanguage::tr ? "3 dosya kurtarıldı" : "Recovered 3 files to Desktop", false);
    processEvents();
    QTest::qWait(260);
    shoot("window-toast");
    std::string longText;
    for (int index = 0; index < 30; ++index) longText += "The selected disk image could not be read. ";
    harness.model->showToast(longText, true);
    processEvents();
    QTest::qWait(260);
    shoot("window-toast-error-long");
}

TEST_P(StudioScreenshots, DropOverlay) {
    view->setDropTargeted(true);
    shoot("window-drop-overlay");
}

TEST_P(StudioScreenshots, Placeholders) {
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* chips = new QHBoxLayout();
    chips->setSpacing(10);
    for (int index = 0; index < 3; ++index) chips->addWidget(new RescueDiskChipSkeleton());
    chips->addStretch(1);
    column->addLayout(chips);
    auto* cards = new QHBoxLayout();
    cards->setSpacing(12);
    for (int index = 0; index < 3; ++index) cards->addWidget(new RescueDiskCardSkeleton());
    column->addLayout(cards);
    for (int index = 0; index < 5; ++index) column->addWidget(new RescueListRowSkeleton());
    column->addStretch(1);
    view->setTabPage(RescueStudioTab::snapshots, page);
    harness.model->activeTab = RescueStudioTab::snapshots;
    harness.model->isLoadingDisks = true;
    processEvents();
    // A fixed moment of the sweep, so the band is visible in the picture.
    // The views carry no meta-object of their own: findChildren<Block*> would return every widget.
    for (QWidget* child : page->findChildren<QWidget*>()) {
        if (auto* block = dynamic_cast<RescueSkeletonBlock*>(child)) block->setFixedTime(0.5);
    }
    shoot("window-placeholders");
}

INSTANTIATE_TEST_SUITE_P(Languages, StudioScreenshots, ::testing::Values(ivra::IvraLanguage::en, ivra::IvraLanguage::tr),
                         [](const auto& info) { return info.param == ivra::IvraLanguage::tr ? "tr" : "en"; });

}  // namespace
}  // namespace lumbra::app
