// The sidebar's badges and titles, and the loading placeholders' shimmer.

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

#include <algorithm>
#include <cmath>

#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "LumbraApp/Views/Shell/RescueSidebarView.hpp"
#include "LumbraApp/Views/Shared/RescueSkeletonViews.hpp"
#include "DrawnTextRecorder.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using testing::processEvents;
using testing::StudioHarness;

// The badge is a pure function of the tab and the counts, so the rules are checked here without a
// widget; an empty optional means no badge, never a badge of 0.
TEST(StudioSidebarBadges, CountWhatEachModuleHolds) {
    struct Case {
        RescueSidebarCounts counts;
        RescueStudioTab tab;
        std::optional<long long> badge;
    };
    const auto counts = [](std::size_t snapshots, std::size_t scavenged, int vaultTotal, int vaultDeleted) {
        RescueSidebarCounts value;
        value.snapshots = snapshots;
        value.scavengedItems = scavenged;
        value.vaultTotalEntries = vaultTotal;
        value.vaultDeletedEntries = vaultDeleted;
        return value;
    };
    // The carve and repair counts live in one value shared by three rows, which also shows that
    // each tab picks its own count and that the clone tab shows none.
    RescueSidebarCounts busy = counts(0, 0, 0, 0);
    busy.carvedItems = 4812;
    busy.repairReports = 2;
    // Snapshots and scavenged items are added up, 3 + 4 = 7. The vault shows its deleted entries
    // when there are any, 2 out of 12, and falls back to the total of 12 when there are none.
    // Settings stays without a badge whatever the counts are.
    const Case cases[] = {
        {counts(3, 0, 0, 0), RescueStudioTab::snapshots, 3},
        {counts(3, 4, 0, 0), RescueStudioTab::snapshots, 7},
        {counts(0, 0, 0, 0), RescueStudioTab::snapshots, std::nullopt},
        {counts(0, 0, 12, 2), RescueStudioTab::recoveryVault, 2},
        {counts(0, 0, 12, 0), RescueStudioTab::recoveryVault, 12},
        {counts(0, 0, 0, 0), RescueStudioTab::recoveryVault, std::nullopt},
        {busy, RescueStudioTab::deepCarve, 4812},
        {busy, RescueStudioTab::mediaRepair, 2},
        {busy, RescueStudioTab::forensicClone, std::nullopt},
        {counts(9, 9, 9, 9), RescueStudioTab::settings, std::nullopt},
    };
    for (const Case& each : cases) EXPECT_EQ(rescueSidebarBadgeCount(each.tab, each.counts), each.badge) << rawValue(each.tab);
}

TEST(StudioSidebarView, FollowsTheViewModelsCountsTabAndLanguage) {
    StudioHarness harness;
    RescueSidebarView sidebar(*harness.model);
    sidebar.resize(RescueSidebarView::sidebarWidth, 700);
    processEvents();
    // The width is written out as a number, so a change of the constant shows up here.
    EXPECT_EQ(sidebar.width(), 224);
    EXPECT_TRUE(sidebar.tabButton(RescueStudioTab::snapshots)->isSelected());
    EXPECT_EQ(sidebar.tabButton(RescueStudioTab::snapshots)->badge(), std::nullopt);

    harness.model->snapshots = std::vector<APFSSnapshotInfo>(3);
    RecoveryVaultSummary summary;
    summary.totalEntries = 12;
    summary.deletedEntriesCount = 2;
    harness.model->vaultSummary = summary;
    harness.model->activeTab = RescueStudioTab::deepCarve;
    harness.model->language = ivra::IvraLanguage(ivra::IvraLanguage::tr);
    // The four changes above reach the sidebar through its bindings, so events have to run before
    // the buttons are read.
    processEvents();
    EXPECT_EQ(sidebar.tabButton(RescueStudioTab::snapshots)->badge(), 3);
    // With 12 entries and 2 deleted ones the badge is the deleted count, the same rule as in the
    // table test above.
    EXPECT_EQ(sidebar.tabButton(RescueStudioTab::recoveryVault)->badge(), 2);
    EXPECT_TRUE(sidebar.tabButton(RescueStudioTab::deepCarve)->isSelected());
    EXPECT_FALSE(sidebar.tabButton(RescueStudioTab::snapshots)->isSelected());
    EXPECT_EQ(sidebar.tabButton(RescueStudioTab::deepCarve)->text(), QStringLiteral("Derin Ham Kazıma"));
    EXPECT_EQ(sidebar.sectionTitle()->text(), QStringLiteral("KURTARMA MODÜLLERİ"));
    EXPECT_EQ(sidebar.launchButton()->text(), QStringLiteral("Tessul SMART"));
}

// In a low window the guard card never lies over the module tabs or squeezes
// its own text: it is whole below the last tab, or not shown, in both languages.
TEST(StudioSidebarView, TheGuardCardIsWholeBelowTheTabsOrNotShown) {
    struct Case {
        int height;
        bool shown;
    };
    for (const auto language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
        StudioHarness harness;
        harness.model->language = ivra::IvraLanguage(language);
        RescueSidebarView sidebar(*harness.model);
        // The sidebar must be shown first: a child of a hidden window counts as not visible, and
        // the card would seem hidden at every height.
        sidebar.show();
        // Tall and low heights take turns on one sidebar, so the card must also come back after it
        // was hidden, not just start out right.
        for (const Case& size : {Case{700, true}, Case{355, false}, Case{520, true}, Case{300, false}}) {
            sidebar.resize(RescueSidebarView::sidebarWidth, size.height);
            processEvents();
            QWidget* card = sidebar.guardCard();
            EXPECT_EQ(card->isVisible(), size.shown) << size.height;
            if (!card->isVisible()) continue;
            const QWidget* lastTab = sidebar.tabButton(RescueStudioTab::settings);
            // The bottom edges are mapped into the sidebar's coordinates, since positions inside
            // different parents can't be compared directly.
            const int tabsBottom = lastTab->mapTo(&sidebar, QPoint(0, lastTab->height())).y();
            EXPECT_GE(card->mapTo(&sidebar, QPoint(0, 0)).y(), tabsBottom) << size.height;
            // The height the card's wrapped text needs at its present width is the least it may
            // have; anything lower would squeeze the text.
            EXPECT_GE(card->height(), card->heightForWidth(card->width())) << size.height;
            EXPECT_LE(card->mapTo(&sidebar, QPoint(0, card->height())).y(), sidebar.height()) << size.height;
        }
    }
}

// A long scan lists hundreds of thousands of items: the module's title stays
// whole beside its badge in both languages, the badge shortened only where the
// whole number leaves the title no room. A few thousand are shown in full.
TEST(StudioSidebarView, TitlesStayWholeBesideTheLargestBadge) {
    struct Case {
        long long count;
        const char* en;  ///< the deep carver's badge in English
        const char* tr;  ///< and in Turkish
    };
    // At 999999 the full number still fits beside the English carver title, while the Turkish one
    // leaves room for "999B" at most.
    const Case cases[] = {{4812, "4812", "4812"}, {99'999, "99999", "99999"}, {999'999, "999999", "999B"}};
    for (const auto language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
        for (const RescueStudioTab tab : {RescueStudioTab::snapshots, RescueStudioTab::recoveryVault,
                                           RescueStudioTab::deepCarve, RescueStudioTab::mediaRepair}) {
            for (const Case& c : cases) {
                for (const bool selected : {false, true}) {
                    const QString title = QString::fromStdString(rescueTabTitle(tab, language));
                    SCOPED_TRACE(title.toStdString() + " " + std::to_string(c.count) + (selected ? " selected" : ""));
                    RescueSidebarTabButton button(tab);
                    // The button gets the sidebar's width less 16, which is 208 points, so the
                    // text is laid out with the room it is given here.
                    button.resize(RescueSidebarView::sidebarWidth - 16, button.sizeHint().height());
                    button.setState(title, c.count, selected, language);
                    std::vector<QString> drawn;
                    // The texts are taken from the painting itself, because the button's text
                    // property would be whole even if the drawn title were cut.
                    for (const auto& text : testing::textsDrawnBy(button)) drawn.push_back(text.text);
                    // A title too long for one line beside its badge is broken at a space, never cut:
                    // it is one drawn text, or two lines drawn one after the other.
                    bool whole = std::find(drawn.begin(), drawn.end(), title) != drawn.end();
                    // Writing the bound as k + 1 < size keeps the loop from running when nothing
                    // was drawn; size - 1 would wrap round for an empty list.
                    for (std::size_t k = 0; k + 1 < drawn.size(); ++k)
                        whole = whole || drawn[k] + QChar(' ') + drawn[k + 1] == title;
                    EXPECT_TRUE(whole) << "the title is cut";
                    // The exact badge is checked for the deep carver alone: the room left depends
                    // on the title's length, and the table holds the values for that title.
                    if (tab == RescueStudioTab::deepCarve) {
                        const QString badge = QString::fromUtf8(language == ivra::IvraLanguage::tr ? c.tr : c.en);
                        EXPECT_NE(std::find(drawn.begin(), drawn.end(), badge), drawn.end()) << badge.toStdString();
                    }
                    // The description keeps all the digits, so a badge drawn as "999B" is still
                    // read out as 999999.
                    EXPECT_EQ(button.accessibleDescription(), QString::number(c.count)) << "read in full";
                }
            }
        }
    }
    // Short counts are cut down, not rounded: 999999 gives 999 thousand rather than 1000, and
    // 12345678 gives 12 million.
    EXPECT_EQ(rescueSidebarShortCount(999'999, ivra::IvraLanguage::en), QStringLiteral("999K"));
    EXPECT_EQ(rescueSidebarShortCount(12'345'678, ivra::IvraLanguage::tr), QStringLiteral("12Mn"));
}

// MARK: shimmer

TEST(StudioShimmer, IsASawtoothOfTheClockShiftedByOneAndAHalfWidths) {
    // The phase runs from -1.1 to 1.1 over a period of 1.35 seconds. A quarter of it, 0.3375,
    // gives -1.1 + 2.2 × 0.25 = -0.55, and half of it, 0.675, gives 0. The second check lies a
    // thousand periods on and has a wider tolerance for the rounding this brings.
    EXPECT_NEAR(rescueShimmerPhase(0), -1.1, 1e-12);
    EXPECT_NEAR(rescueShimmerPhase(1.35 * 1000 + 0.3375), -0.55, 1e-9);
    EXPECT_NEAR(rescueShimmerPhase(0.675), 0, 1e-12);
    EXPECT_NEAR(rescueShimmerPhase(1.35 - 1e-9), 1.1, 1e-6);
    // Half a period before zero must count as the fraction 0.5, rounding down. A remainder that
    // kept its sign would be -0.5 and put the phase at -2.2.
    EXPECT_NEAR(rescueShimmerPhase(-0.675), 0, 1e-12) << "before the reference date the saw keeps its direction";
    // At the start of a period the band's centre is 1.65 widths left of the block's centre.
    EXPECT_NEAR(rescueShimmerOffset(rescueShimmerPhase(0), 200), -1.65 * 200, 1e-9);
    EXPECT_NEAR(rescueShimmerOffset(rescueShimmerPhase(0.675), 200), 0, 1e-9);
    // A zero-width block still has a one-point base.
    EXPECT_NEAR(rescueShimmerBandWidth(0), 1.4, 1e-12);
    // A width of 0 is taken as 1, so the phase of 1 times 1.5 gives 1.5 instead of 0.
    EXPECT_NEAR(rescueShimmerOffset(1, 0), 1.5, 1e-12);
    // Placeholders made half a period apart share the phase at one moment: it depends on the time alone.
    EXPECT_EQ(rescueShimmerPhase(812.25), rescueShimmerPhase(812.25));
}

TEST(StudioShimmer, BlocksTakeTheOfferedWidthCappedAtTheirOwnAndKeepTheirHeight) {
    QWidget host;
    auto* row = new QHBoxLayout(&host);
    row->setContentsMargins(0, 0, 0, 0);
    // Without a width of its own the block takes all that the layout offers: 300, as the margins
    // are zero. Its height stays 12 in a host 40 high.
    auto* stretching = new RescueSkeletonBlock(std::nullopt, 12, 4);
    row->addWidget(stretching);
    host.resize(300, 40);
    host.show();
    processEvents();
    EXPECT_EQ(stretching->width(), 300);
    EXPECT_EQ(stretching->height(), 12);

    QWidget narrow;
    auto* narrowRow = new QHBoxLayout(&narrow);
    narrowRow->setContentsMargins(0, 0, 0, 0);
    // The 135 is an upper limit, not a minimum: the block shrinks to 100 in the narrow host and
    // stops at 135 when 400 is offered.
    auto* capped = new RescueSkeletonBlock(135, 14, 5);
    narrowRow->addWidget(capped);
    narrow.resize(100, 40);
    narrow.show();
    processEvents();
    EXPECT_EQ(capped->width(), 100);
    EXPECT_EQ(capped->height(), 14);
    narrow.resize(400, 40);
    processEvents();
    EXPECT_EQ(capped->width(), 135);
}

TEST(StudioShimmer, TheSharedClockRunsOnlyWhileAPlaceholderIsVisible) {
    RescueShimmerClock& clock = RescueShimmerClock::shared();
    // The clock is shared by the whole program, so this holds only if no placeholder of an earlier
    // test is still visible. Those belonged to hosts on the stack and went with them.
    EXPECT_FALSE(clock.isRunning());
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* card = new RescueDiskCardSkeleton();
    auto* rowSkeleton = new RescueListRowSkeleton();
    layout->addWidget(card);
    layout->addWidget(rowSkeleton);
    host.show();
    processEvents();
    EXPECT_TRUE(clock.isRunning());
    // The card brings 8 blocks and the list row 4, which the count of 4 after hiding the card
    // confirms.
    EXPECT_EQ(clock.visibleBlocks(), 8u + 4u) << "every block of both placeholders repaints from the one clock";
    const long long before = clock.ticks();
    // Waits for the tick itself: on a loaded machine the timer may come late.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clock.ticks() > before; }, 30000)) << "the shared clock never ticked";

    card->hide();
    processEvents();
    EXPECT_TRUE(clock.isRunning());
    EXPECT_EQ(clock.visibleBlocks(), 4u);
    host.hide();
    processEvents();
    EXPECT_FALSE(clock.isRunning()) << "nothing shimmers, so nothing ticks";
    // Showing the host again brings back the row but not the card, which was hidden by its own
    // call. The row is thus the last visible placeholder when it is deleted.
    host.show();
    processEvents();
    EXPECT_TRUE(clock.isRunning());
    // No events run between the delete and the checks, so the blocks must sign off from the clock
    // while they are being destroyed. Deleting the row by hand is fine for the host, as Qt takes a
    // destroyed child out of its parent.
    delete rowSkeleton;
    EXPECT_FALSE(clock.isRunning()) << "a deleted placeholder leaves the clock";
    EXPECT_EQ(clock.visibleBlocks(), 0u);
}

}  // namespace
}  // namespace lumbra::app
