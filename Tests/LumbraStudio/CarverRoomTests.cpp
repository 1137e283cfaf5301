// The deep carver's page with everything open at once: a finished scan, the
// lost-partition targets, the progress block and the raw search panel with a
// match, in the studio window at its smallest size and at the usual sizes.
// Every control keeps at least the room it needs and lies within its parent;
// screenshots go under <build>/rendered/LumbraStudio.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <sstream>

#include "LumbraApp/Controllers/RescueStudioWindowController.hpp"
#include "LumbraApp/Views/Carver/DeepCarveView.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using testing::processEvents;
using testing::settleAll;
using testing::StudioHarness;
using testing::StudioShot;

// The least room the widget's own layout would give it along each axis: its
// minimum size where one is set, else its size hint where its policy does not
// shrink, else its minimum size hint.
QSize neededSize(const QWidget& widget) {
    const QSizePolicy policy = widget.sizePolicy();
    const auto along = [](QSizePolicy::Policy axis, int explicitMinimum, int hint, int minimumHint) {
        if (explicitMinimum > 0) return explicitMinimum;
        if (axis == QSizePolicy::Ignored) return 0;
        return (axis & QSizePolicy::ShrinkFlag) ? std::max(minimumHint, 0) : std::max(hint, 0);
    };
    return {along(policy.horizontalPolicy(), widget.minimumWidth(), widget.sizeHint().width(),
                  widget.minimumSizeHint().width()),
            along(policy.verticalPolicy(), widget.minimumHeight(), widget.sizeHint().height(),
                  widget.minimumSizeHint().height())};
}

bool isScrollViewport(const QWidget* widget) {
    const auto* area = widget ? dynamic_cast<const QAbstractScrollArea*>(widget->parentWidget()) : nullptr;
    return area != nullptr && area->viewport() == widget;
}

// A short name of the widget for a failure message.
std::string describe(const QWidget& widget) {
    std::ostringstream text;
    text << widget.metaObject()->className();
    if (!widget.objectName().isEmpty()) text << " '" << widget.objectName().toStdString() << "'";
    if (!widget.accessibleName().isEmpty()) text << " \"" << widget.accessibleName().toStdString() << "\"";
    else if (const QVariant shown = widget.property("text"); shown.isValid() && !shown.toString().isEmpty())
        text << " \"" << shown.toString().toStdString() << "\"";
    return text.str();
}

// Every shown widget of `page` that has less room than it needs, or that
// pokes out of its parent (what a scroll area holds may be larger than its view).
std::vector<std::string> crushedWidgets(QWidget& page) {
    std::vector<std::string> crushed;
    for (QWidget* widget : page.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&page) || widget->isWindow()) continue;
        QWidget* parent = widget->parentWidget();
        // A scroll area's own parts (bars, corner) come and go with its contents.
        if (dynamic_cast<QScrollBar*>(widget) != nullptr) continue;
        QSize needed = neededSize(*widget);
        // Wrapping rows need the height their width gives them, not their one-item-per-row minimum.
        if (widget->hasHeightForWidth()) needed.setHeight(widget->heightForWidth(widget->width()));
        const QSize size = widget->size();
        if (size.width() < needed.width() || size.height() < needed.height()) {
            std::ostringstream line;
            line << describe(*widget) << ": " << size.width() << "x" << size.height() << " < " << needed.width() << "x"
                 << needed.height();
            crushed.push_back(line.str());
        }
        if (parent != nullptr && !isScrollViewport(parent) &&
            !parent->rect().contains(widget->geometry())) {
            std::ostringstream line;
            line << describe(*widget) << ": lies outside its parent (" << widget->geometry().y() << "+"
                 << widget->height() << " in " << parent->height() << ")";
            crushed.push_back(line.str());
        }
    }
    return crushed;
}

struct WindowSize {
    const char* name;
    int width;
    int height;
};

const WindowSize windowSizes[] = {
    {"smallest", RescueStudioWindowController::minimumWidth, RescueStudioWindowController::minimumHeight},
    {"1280x820", 1280, 820},
    {"1440x900", 1440, 900},
};

class CarverRoom : public ::testing::TestWithParam<ivra::IvraLanguage::Case> {
protected:
    ivra::IvraLanguage language() const { return ivra::IvraLanguage(GetParam()); }

    // The demo scan's items, its progress, two partition targets and the raw
    // panel with its one match of "SQLite".
    void openEverything() {
        harness = std::make_unique<StudioHarness>();
        settleAll(*harness);
        harness->model->isLoadingDisks = false;
        shot = std::make_unique<StudioShot>(*harness, GetParam());
        auto& model = *harness->model;
        model.runSyntheticDemoScan();
        settleAll(*harness);
        model.activeTab = RescueStudioTab::deepCarve;
        model.discoveredLostPartitions = std::vector<DiscoveredVolumeCandidate>{
            {"ntfs-0", "NTFS", "DATA", 1'048'576, 21'474'836'480, VolumeDiscoveryStatus::activePartition, ""},
            {"exfat-1", "ExFAT", "CAMERA", 21'475'885'056, 31'914'983'424, VolumeDiscoveryStatus::lostDeleted, ""}};
        model.selectedPartitionTarget = model.discoveredLostPartitions->back();
        model.showRawPatternSearch = true;
        model.rawPatternQuery = std::string("SQLite");
        model.selectedPartitionTarget = std::nullopt;
        model.runRawPatternSearch();
        settleAll(*harness);
        model.selectedPartitionTarget = model.discoveredLostPartitions->back();
        if (!model.carvedItems->empty()) model.inspectCarvedItem(model.carvedItems->front());
        settleAll(*harness);
        ASSERT_EQ(model.rawPatternMatches->size(), 1u) << harness->toast();
    }

    DeepCarveView& carver() const {
        return *dynamic_cast<DeepCarveView*>(shot->view().tabPage(RescueStudioTab::deepCarve));
    }

    void resizeWindow(const WindowSize& size) {
        shot->window().resize(size.width, size.height);
        settleAll(*harness);
        QTest::qWait(30);
        processEvents();
    }

    std::unique_ptr<StudioHarness> harness;
    std::unique_ptr<StudioShot> shot;
};

TEST_P(CarverRoom, EveryControlKeepsItsRoomWithTheRawPanelAndPartitionsOpen) {
    openEverything();
    if (HasFatalFailure()) return;
    for (const WindowSize& size : windowSizes) {
        resizeWindow(size);
        ASSERT_EQ(shot->window().size(), QSize(size.width, size.height)) << size.name;
        const std::vector<std::string> crushed = crushedWidgets(carver());
        std::string list;
        for (const auto& line : crushed) list += "\n  " + line;
        EXPECT_TRUE(crushed.empty()) << size.name << ":" << list;
        if (size.width != RescueStudioWindowController::minimumWidth)
            shot->shoot(std::string("carver-raw-search-") + size.name);
    }
    // Closing the panel gives the list its room back.
    resizeWindow(windowSizes[1]);
    const int withPanel = carver().resultListSlot()->height();
    harness->model->showRawPatternSearch = false;
    settleAll(*harness);
    processEvents();
    EXPECT_GT(carver().resultListSlot()->height(), withPanel);
    EXPECT_TRUE(crushedWidgets(carver()).empty());
}

// Whether the page shows `control` whole across its width: inside the viewport
// of every scroll area around it that scrolls up and down (the page, the
// inspector), where nothing can scroll it sideways into view, and never under
// their scroll bars, which lie outside the viewports. A strip that scrolls
// sideways (the drives, the pills, the partitions) is checked as one control.
std::vector<std::string> cutControls(QWidget& page) {
    std::vector<std::string> cut;
    const auto isSidewaysStrip = [](const QWidget* widget) {
        const auto* area = dynamic_cast<const QAbstractScrollArea*>(widget);
        return area != nullptr && area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff;
    };
    for (QWidget* control : page.findChildren<QWidget*>()) {
        if (!control->isVisibleTo(&page) || control->isWindow()) continue;
        const bool isControl = dynamic_cast<QAbstractButton*>(control) != nullptr ||
                               dynamic_cast<QLineEdit*>(control) != nullptr ||
                               dynamic_cast<QComboBox*>(control) != nullptr ||
                               (dynamic_cast<QLabel*>(control) != nullptr && !static_cast<QLabel*>(control)->text().isEmpty()) ||
                               isSidewaysStrip(control);
        if (!isControl) continue;
        bool insideStrip = false;
        for (QWidget* at = control->parentWidget(); at != nullptr && at != &page; at = at->parentWidget())
            insideStrip = insideStrip || isSidewaysStrip(at);
        if (insideStrip) continue;
        for (QWidget* at = control->parentWidget(); at != nullptr && at != &page; at = at->parentWidget()) {
            if (!isScrollViewport(at)) continue;
            const QRect place(control->mapTo(at, QPoint(0, 0)), control->size());
            if (place.left() >= 0 && place.right() <= at->rect().right()) continue;
            std::ostringstream line;
            line << describe(*control) << ": x " << place.left() << ".." << place.right() << " in a view 0.."
                 << at->rect().right() << " of " << describe(*at->parentWidget());
            cut.push_back(line.str());
        }
    }
    return cut;
}

// At the window's smallest size, in either language, with an image source (the
// longest start button): the demo's results with the raw panel and the
// partitions open, the results alone, the idle state and a folder report. In
// each every control is whole across its width.
TEST_P(CarverRoom, EveryControlIsWholeAcrossTheSmallestWindow) {
    openEverything();
    if (HasFatalFailure()) return;
    auto& model = *harness->model;
    resizeWindow(windowSizes[0]);
    const auto expectWhole = [&](const std::string& state) {
        SCOPED_TRACE(state);
        const std::vector<std::string> cut = cutControls(carver());
        std::string list;
        for (const auto& line : cut) list += "\n  " + line;
        EXPECT_TRUE(cut.empty()) << list;
        shot->shoot("carver-smallest-" + state);
    };
    ASSERT_TRUE(carver().lostPartitionsButton()->isVisible()) << "the demo's source is an image";
    expectWhole("everything-open");
    model.showRawPatternSearch = false;
    model.discoveredLostPartitions = std::vector<DiscoveredVolumeCandidate>{};
    model.selectedPartitionTarget = std::nullopt;
    model.inspectedItem = std::nullopt;
    settleAll(*harness);
    processEvents();
    expectWhole("results-no-inspection");
    // A search that matches nothing: the idle state in the list's place.
    model.carveSearchQuery = std::string("no-such-file-anywhere");
    settleAll(*harness);
    processEvents();
    ASSERT_EQ(carver().resultState(), DeepCarveView::ResultState::idle);
    expectWhole("idle");
    // A folder scan's report, with its buttons.
    model.carvedItems.set({});
    FolderScanReport report;
    report.folderPath = harness->path("Desktop");
    report.filesInspected = 12;
    report.trashBlockedByFullDiskAccess = true;
    model.lastFolderScanReport = report;
    settleAll(*harness);
    processEvents();
    ASSERT_EQ(carver().resultState(), DeepCarveView::ResultState::folderReport);
    expectWhole("folder-report");
}

INSTANTIATE_TEST_SUITE_P(Languages, CarverRoom,
                         ::testing::Values(ivra::IvraLanguage::en, ivra::IvraLanguage::tr),
                         [](const auto& info) { return info.param == ivra::IvraLanguage::tr ? "tr" : "en"; });

}  // namespace
}  // namespace lumbra::app
