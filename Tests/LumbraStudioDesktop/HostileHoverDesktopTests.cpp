// On a private X server, with a FIFO in place: the pointer rests on a raw
// search chip and on a result's folder line whose texts are image tags naming
// the FIFO. Had Qt taken either for markup it would open the FIFO on the UI
// thread and wait for ever; the window must instead go on at once, and the
// folder line's tooltip show the path as written.
//
// The window runs in a child process (this program again, on the private
// display) so that a hang ends as a failure after a bounded wait.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QToolTip>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"
#include "IvraKitUI/HostileText.hpp"
#include "LumbraApp/StudioHarness.hpp"
#include "LumbraApp/Views/Carver/CarvedItemDelegate.hpp"
#include "LumbraApp/Views/Carver/CarverResultListView.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "LumbraApp/Views/Carver/RawSearchPanel.hpp"
#include "StudioDesktopSession.hpp"

namespace lumbra::app::testing {
namespace {

constexpr const char* childFifoVariable = "LUMBRA_HOVER_TEST_FIFO";

void settle(StudioHarness& harness) {
    for (int round = 0; round < 4; ++round) {
        harness.settle();
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

/// The raw search chips under `root` (the chip has no meta-object of its own, so findChildren cannot tell it).
std::vector<RawMatchChip*> rawMatchChips(QWidget& root) {
    std::vector<RawMatchChip*> chips;
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>())
        if (auto* chip = dynamic_cast<RawMatchChip*>(button)) chips.push_back(chip);
    return chips;
}

/// Moves the real pointer, as a person would, and lets the window take the motion.
void pointAt(const QPoint& global) {
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
    QTest::qWait(50);
}

TEST(StudioDesktopHover, ChipAndFolderLineWithImageTagsOnAFifoShowAtOnce) {
    StudioDesktopSession session;
    if (!session.start()) GTEST_SKIP() << session.skipReason();
    ivra::ui::testing::HostileFifo fifo(false);  // no guard: a reader blocks, as on a real FIFO
    ASSERT_TRUE(fifo.ready());
    setenv(childFifoVariable, fifo.path().c_str(), 1);
    std::string output;
    // The child takes about half a minute on a machine whose every core is busy; only a hang outlasts three minutes.
    const auto limit = std::chrono::minutes(3);
    const int status = session.run({"/proc/self/exe", "--gtest_filter=StudioDesktopHoverWindow.*"}, limit, &output);
    unsetenv(childFifoVariable);
    ASSERT_NE(status, -1) << "the window did not go on within " << limit.count()
                          << " minutes: it waits on the FIFO\n" << output;
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

/// The child's half: skipped unless the test above started it.
TEST(StudioDesktopHoverWindow, HoverTheChipThenTheFolderLine) {
    const char* fifoPath = std::getenv(childFifoVariable);
    if (fifoPath == nullptr) GTEST_SKIP() << "runs only inside StudioDesktopHover";
    const std::string hostile = std::string("<img src=\"") + fifoPath + "\">";
    int argc = 1;
    char name[] = "LumbraStudioDesktopTests";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    const auto queue = ivra::QtMainQueue::installForApplication();

    StudioHarness harness;
    MainRescueStudioView view(*harness.model);
    view.resize(1280, 860);
    view.move(0, 0);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.activateWindow();
    if (!QTest::qWaitForWindowActive(&view, 3000)) view.setAttribute(Qt::WA_AlwaysShowToolTips);
    auto& model = *harness.model;
    model.isLoadingDisks = false;
    model.activeTab = RescueStudioTab::deepCarve;
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = "IMG_0412.jpg";
    item.fileExtension = "jpg";
    item.category = RescueFileCategory::photo;
    item.sourceKind = RescueSourceKind::rawCarve;
    item.sourcePath = "/dev/sdb";
    item.relativeOriginalPath = hostile + "/IMG_0412.jpg";
    item.byteLength = 3'482'113;
    item.integrity = RescueIntegrity::excellent;
    model.carvedItems = std::vector<RecoverableFileItem>{item};
    RawPatternMatch match;
    match.id = Uuid::random();
    match.matchOffset = 0x1A2B;
    match.snippetPreview = hostile;
    match.matchedQuery = "img";
    model.showRawPatternSearch = true;
    model.rawPatternQuery = "img";
    model.rawPatternMatches = std::vector<RawPatternMatch>{match};
    settle(harness);

    const auto chips = rawMatchChips(view);
    ASSERT_EQ(chips.size(), 1u);
    ASSERT_TRUE(chips.front()->isVisible());
    pointAt(chips.front()->mapToGlobal(chips.front()->rect().center()));
    // Longer than the tooltip's wake-up delay: the window keeps turning and shows no tooltip.
    QTest::qWait(1500);
    EXPECT_FALSE(QToolTip::isVisible()) << QToolTip::text().toStdString();

    // The result list on its own, over the same view model, beside the window.
    CarverResultListView results(model);
    results.resize(640, 400);
    results.move(0, 0);
    results.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&results));
    results.activateWindow();
    if (!QTest::qWaitForWindowActive(&results, 3000)) results.setAttribute(Qt::WA_AlwaysShowToolTips);
    settle(harness);
    CarverResultListView* list = &results;
    ASSERT_GT(list->model()->rowCount(), 0);
    const QRect line = list->rowDelegate()->folderLineRect(list->visualRect(list->model()->index(0, 0)), false);
    pointAt(list->viewport()->mapToGlobal(line.center() + QPoint(-line.width() / 4, 0)));
    pointAt(list->viewport()->mapToGlobal(line.center()));
    ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, static_cast<int>(reactionLimit.count())))
        << "no tooltip on the folder line";
    const QString tip = QToolTip::text();
    EXPECT_FALSE(Qt::mightBeRichText(tip)) << tip.toStdString();
    EXPECT_EQ(ivra::ui::testing::toolTipAsRead(tip), QLatin1Char('/') + QString::fromStdString(hostile));
}

}  // namespace
}  // namespace lumbra::app::testing
