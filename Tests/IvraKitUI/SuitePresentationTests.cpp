// The suite status widgets' rules, checked without a display: the offload
// banner, the quick-actions strip, the virtual-memory pill and gauge card.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "IvraKit/UI/Suite/IvraSuitePresentation.hpp"

namespace ivra::ui::suite {
namespace {

using Tokens = IvraGlassTokens;
using App = IvraSuiteApp;
using Kind = IvraSuiteCommandKind;
const IvraLanguage en = IvraLanguage::en;
const IvraLanguage tr = IvraLanguage::tr;

// A record of a run in progress, from which the banner tests change only the fields they are
// about. The English and Turkish detail texts differ, so a banner that picks the wrong language
// fails. The default pressure "normal" selects no warning colour.
PellixOffloadLiveProgress running(std::int64_t step, double fraction, std::string pressure = "normal") {
    PellixOffloadLiveProgress p;
    p.isRunning = true;
    p.stepIndex = step;
    p.totalSteps = 4;
    p.fractionCompleted = fraction;
    p.phaseTitleEN = "Freezing idle apps";
    p.phaseTitleTR = "Pasif uygulamalar donduruluyor";
    p.detailEN = "Safari, Mail";
    p.detailTR = "Safari, Posta";
    p.allocatedBytes = 1'500'000'000;
    p.targetBytes = 4'000'000'000;
    p.livePressure = std::move(pressure);
    return p;
}

// ---------------------------------------------------------------- banner

TEST(SuiteOffloadBanner, BadgeAccentBytesAndTrailingButtonFollowTheRecord) {
    // The three flags after the language are the compact layout, leave to show a cancel button
    // while running, and leave to show a close button once finished. This record is complete and
    // critical at once, to settle which of the two decides the accent.
    auto done = running(4, 1.0, "critical");
    done.isRunning = false;
    done.isCompletedSummary = true;
    const auto finished = ivraOffloadBannerPresentation(done, tr, false, true, true);
    EXPECT_EQ(finished.stepBadge, "TAMAMLANDI");
    EXPECT_EQ(ivraOffloadBannerPresentation(done, en, false, true, false).stepBadge, "DONE");
    EXPECT_EQ(finished.accent, Tokens::success);  // completion outranks critical pressure
    EXPECT_FALSE(finished.showsSpinner);
    // The record still carries both byte figures; a finished banner leaves them out all the same.
    EXPECT_FALSE(finished.byteCounts);
    EXPECT_EQ(finished.trailing, IvraBannerTrailing::close);
    EXPECT_EQ(ivraOffloadBannerPresentation(done, en, false, true, false).trailing, IvraBannerTrailing::none);

    // Six steps instead of four: the badge follows totalSteps, while the row of pills keeps its
    // fixed length.
    auto six = running(2, 0.125, "critical");
    six.totalSteps = 6;
    const auto critical = ivraOffloadBannerPresentation(six, en, false, true, true);
    EXPECT_EQ(critical.stepBadge, "STEP 2/6");
    EXPECT_EQ(ivraOffloadBannerPresentation(six, tr, false, true, true).stepBadge, "ADIM 2/6");
    EXPECT_EQ(critical.accent, Tokens::danger);
    // 12.5 rounds up to 13.
    EXPECT_EQ(critical.percentText, "13%");
    // Units are decimal: 1'500'000'000 bytes read as 1.50 GB.
    EXPECT_EQ(critical.byteCounts, "1.50 GB / 4.00 GB");
    EXPECT_EQ(critical.trailing, IvraBannerTrailing::cancel);
    EXPECT_EQ(critical.stepPills.size(), 4U);  // four pills whatever the step count
    // Step 2 is the running one, so its pill takes the banner's accent, here the critical colour.
    EXPECT_EQ(critical.stepPills[1].color, Tokens::danger);
    EXPECT_EQ(ivraOffloadBannerPresentation(running(1, 0.5, "warning"), en, false, false, true).accent, Tokens::warning);
    // Pressure names are matched by exact case. "Critical" is not "critical" and falls back to the
    // default accent.
    EXPECT_EQ(ivraOffloadBannerPresentation(running(1, 0.5, "Critical"), en, false, false, true).accent,
              Tokens::accentViolet);
    EXPECT_EQ(ivraOffloadBannerPresentation(running(1, 0.5), en, false, false, true).trailing, IvraBannerTrailing::none);

    auto noTarget = running(1, 0.5);
    // Without a target there is nothing to measure against, so the whole byte text goes, although
    // allocatedBytes is still set.
    noTarget.targetBytes = 0;
    EXPECT_FALSE(ivraOffloadBannerPresentation(noTarget, en, false, true, true).byteCounts);

    // The compact layout drops the pills and gives the detail text a second line in return.
    const auto compact = ivraOffloadBannerPresentation(running(1, 0.5), tr, true, true, true);
    EXPECT_TRUE(compact.stepPills.empty());
    EXPECT_EQ(compact.metrics.detailLineLimit, 2);
    EXPECT_EQ(compact.detail, "Safari, Posta");
    EXPECT_EQ(compact.cancelTitle, "İptal");
    EXPECT_EQ(critical.metrics.detailLineLimit, 1);
    auto noDetail = running(1, 0.5);
    // Both languages are cleared, so no text could be borrowed from the other one; the banner then
    // gives an empty string.
    noDetail.detailEN.clear();
    noDetail.detailTR.clear();
    EXPECT_EQ(ivraOffloadBannerPresentation(noDetail, tr, false, true, true).detail, "");
}

// A pill's state comes from its number and the step index: lower numbers are done, the equal one
// is active, higher ones are pending. Two things override this. A record that is not running has
// no active pill, and a completed one has all four done whatever its step.
TEST(SuiteOffloadBanner, StepPillsAcrossTheStepIndex) {
    using S = IvraStepPillState;
    struct Case {
        bool runningNow, completed;
        std::int64_t step;
        std::array<S, 4> states;
        int alsoActive;  // pill number that is done and active, or 0
    };
    // Step 0 lies before the first pill and step 5 past the last, so they give all pending and all
    // done. The last row is running and completed at once: pill 3 is done, yet also marked as
    // active.
    const Case cases[] = {
        {true, false, 0, {S::pending, S::pending, S::pending, S::pending}, 0},
        {true, false, 2, {S::done, S::active, S::pending, S::pending}, 0},
        {true, false, 5, {S::done, S::done, S::done, S::done}, 0},
        {false, false, 2, {S::done, S::pending, S::pending, S::pending}, 0},
        {false, true, 0, {S::done, S::done, S::done, S::done}, 0},
        {true, true, 3, {S::done, S::done, S::done, S::done}, 3},
    };
    for (const Case& c : cases) {
        // Warning pressure gives the active pill a colour of its own, so it cannot be mistaken for
        // the success colour of a done pill.
        auto p = running(c.step, 0.5, "warning");
        p.isRunning = c.runningNow;
        p.isCompletedSummary = c.completed;
        const auto pills = ivraOffloadBannerPresentation(p, en, false, false, false).stepPills;
        // The loop below indexes four pills, so a wrong size must stop the test here.
        ASSERT_EQ(pills.size(), 4U);
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(testing::Message() << "step " << c.step << " pill " << i + 1);
            EXPECT_EQ(pills[i].state, c.states[i]);
            // Pills are numbered from 1 and the index from 0. An alsoActive of 0 therefore matches
            // no pill.
            EXPECT_EQ(pills[i].alsoActive, c.alsoActive == static_cast<int>(i) + 1);
            switch (pills[i].state) {
                case S::done:
                    EXPECT_EQ(pills[i].symbol, "checkmark.circle.fill");
                    EXPECT_EQ(pills[i].color, Tokens::success);
                    // A done pill that is also the current step keeps its check mark and colour;
                    // only the stronger fill, the same 0.22 as an active pill, sets it apart.
                    EXPECT_DOUBLE_EQ(pills[i].fillOpacity, pills[i].alsoActive ? 0.22 : 0.14);
                    break;
                case S::active:
                    EXPECT_EQ(pills[i].symbol, "bolt.circle.fill");
                    EXPECT_EQ(pills[i].color, c.completed ? Tokens::success : Tokens::warning);
                    EXPECT_DOUBLE_EQ(pills[i].fillOpacity, 0.22);
                    break;
                case S::pending:
                    EXPECT_EQ(pills[i].symbol, "circle");
                    EXPECT_EQ(pills[i].color, Tokens::textMuted);
                    EXPECT_FALSE(pills[i].semibold);
                    break;
            }
        }
    }
    // The number is part of the title in both languages, so the view has no need to add it.
    const auto trPills = ivraOffloadBannerPresentation(running(1, 0), tr, false, false, false).stepPills;
    EXPECT_EQ(trPills[0].title, "1. Bellek Ölçümü");
    EXPECT_EQ(trPills[3].title, "4. İade & Sonuç");
    EXPECT_EQ(ivraOffloadBannerPresentation(running(1, 0), en, false, false, false).stepPills[2].title, "3. Swap Wave");
}

// A fraction from another app's file may be out of range: the bar stays in
// its track while the text still shows what was reported.
TEST(SuiteOffloadBanner, FillIsHeldInsideTheTrackAndTheTextShowsTheValue) {
    // The fraction takes two paths: the text prints it as a percentage, the bar turns it into a
    // width on a track of 300. fillOn300 is that width after both limits, the track and the
    // minimum fill.
    struct Case {
        double fraction;
        std::string percent;
        double fillOn300;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The minimum applies only above zero: 0.001 would be 0.3 wide and is raised to 6, while 0
    // stays empty. NaN counts as 0 in both text and bar. Infinity and 1e300 fill the track, and
    // their text stops at a fixed largest figure.
    const Case cases[] = {
        {0, "0%", 0},
        {0.001, "0%", 6},  // the minimum fill
        {0.125, "13%", 37.5},
        {1, "100%", 300},
        {1.5, "150%", 300},
        {-0.2, "-20%", 0},
        {nan, "0%", 0},
        {inf, "1000000000000000%", 300},
        {1e300, "1000000000000000%", 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        const auto banner = ivraOffloadBannerPresentation(running(1, c.fraction), en, false, false, false);
        EXPECT_EQ(banner.percentText, c.percent);
        // Uses the banner's own barFraction and barMinimumFill, so the check covers the values
        // handed to the view as well as the width function.
        EXPECT_DOUBLE_EQ(ivraBarFillWidth(banner.barFraction, 300, banner.barMinimumFill), c.fillOn300);
    }
    // A track narrower than the minimum still holds the fill.
    EXPECT_DOUBLE_EQ(ivraBarFillWidth(0.001, 3, 6), 3);
    EXPECT_DOUBLE_EQ(ivraBarFillWidth(0.001, 300, 4), 4);  // the gauge's minimum
    EXPECT_DOUBLE_EQ(ivraBarFillWidth(2, 300, 4), 300);
}

// ---------------------------------------------------------------- strip

std::vector<int> chipNumbers(const IvraQuickActionsPresentation& strip) {
    // Numbers name the action and not the position: when a chip is left out, the ones after it
    // keep their numbers and the list shows a gap.
    std::vector<int> numbers;
    for (const auto& chip : strip.chips) numbers.push_back(chip.number);
    return numbers;
}

// A chip appears only if it passes four tests: its app is not the host, that app is available, the
// compact layout keeps it, and, for chip 2, there are frozen apps to thaw.
TEST(SuiteQuickActions, ChipsShownPerHostLayoutAndInstalledSiblings) {
    IvraVirtualMemorySummary threeFrozen;
    threeFrozen.frozenAppCount = 3;
    const auto all = [](App) { return true; };
    // The inner lambda keeps its own copy of the set, since the parameter is gone by the time the
    // strip asks.
    const auto only = [](std::set<App> apps) { return [apps](App app) { return apps.count(app) > 0; }; };
    struct Case {
        App host;
        bool compact;
        std::function<bool(App)> available;
        bool withFrozen;
        std::vector<int> chips;
    };
    // Chips 1 to 3 belong to Pellix, 4 to 7 to Zantro, 8 and 9 to Dravin; compact drops 3, 7 and
    // 9. For Zantro as a compact host without frozen apps that leaves 1 and 8. Pellix as the host
    // with only itself available has nothing to offer, so its strip is empty.
    const Case cases[] = {
        {App::lumbra, false, all, true, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {App::lumbra, false, all, false, {1, 3, 4, 5, 6, 7, 8, 9}},
        {App::lumbra, true, all, true, {1, 2, 4, 5, 6, 8}},
        {App::pellix, false, all, true, {4, 5, 6, 7, 8, 9}},
        {App::zantro, true, all, false, {1, 8}},
        {App::lumbra, false, only({App::dravin}), true, {8, 9}},
        {App::pellix, false, only({App::pellix}), true, {}},
        {App::lumbra, false, only({}), true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << suiteapp::rawValue(c.host) << (c.compact ? " compact" : " full"));
        const auto strip = ivraQuickActionsPresentation(
            c.host, c.withFrozen ? std::optional(threeFrozen) : std::nullopt, std::nullopt, en, c.compact, c.available);
        EXPECT_EQ(chipNumbers(strip), c.chips);
        // An empty strip is hidden altogether, so a host with no siblings shows no lone label.
        EXPECT_EQ(strip.visible, !c.chips.empty());
        EXPECT_EQ(strip.showsLabel, !c.compact);
    }
    // Availability is asked again for every build.
    int probes = 0;
    // Counts the call and then answers yes. Two builds make six probes, one for each of the three
    // sibling apps per build, so an app installed or removed between builds is noticed.
    const auto counting = [&](App) { return ++probes, true; };
    ivraQuickActionsPresentation(App::lumbra, std::nullopt, std::nullopt, en, false, counting);
    ivraQuickActionsPresentation(App::lumbra, std::nullopt, std::nullopt, en, false, counting);
    EXPECT_EQ(probes, 6);
}

// The chips are indexed by position here. With frozen apps and every sibling available all nine
// are present, so chips[3] is number 4.
TEST(SuiteQuickActions, TitlesEmphasisAndLook) {
    IvraVirtualMemorySummary frozen;
    frozen.frozenAppCount = 3;
    ZantroLiveStatus two;
    two.problematicCount = 2;
    const auto all = [](App) { return true; };
    const auto trStrip = ivraQuickActionsPresentation(App::lumbra, frozen, two, tr, false, all);
    EXPECT_EQ(trStrip.label, "Suite Hızlı İşlemler");
    EXPECT_EQ(trStrip.chips[1].title, "Donukları Uyandır (3)");
    EXPECT_EQ(trStrip.chips[3].title, "Donmuşları Öldür (2)");
    EXPECT_EQ(trStrip.chips[7].title, "Dravin HUD");
    EXPECT_EQ(trStrip.chips[8].tooltip, "Dravin canlı sıcaklık sensörleri, fan RPM ve güç ekranını aç");

    const auto strip = ivraQuickActionsPresentation(App::lumbra, frozen, two, en, false, all);
    EXPECT_EQ(strip.chips[1].title, "Thaw Apps (3)");
    const auto& kill = strip.chips[3];
    EXPECT_EQ(kill.title, "Kill Frozen (2)");
    EXPECT_TRUE(kill.emphasized);
    EXPECT_EQ(kill.fill, Tokens::danger.withOpacity(0.3));
    EXPECT_EQ(kill.border, Tokens::danger.withOpacity(0.65));
    EXPECT_EQ(kill.content, (IvraColor{1, 1, 1, 1}));
    // Two problem processes emphasise the chip that deals with them and no other.
    for (const auto& chip : strip.chips) EXPECT_EQ(chip.emphasized, chip.number == 4);

    // A status with a count of zero, as opposed to no status at all. The title loses its number,
    // the fill drops from 0.3 to 0.14, and the text turns from white to the danger colour.
    ZantroLiveStatus none;
    const auto calm = ivraQuickActionsPresentation(App::lumbra, std::nullopt, none, en, false, all);
    // There are no frozen apps here, so chip 2 is missing and every later chip moves one place
    // forward: chips[2] is number 4 and chips[3] number 5.
    EXPECT_EQ(calm.chips[2].title, "Kill Frozen");
    EXPECT_EQ(calm.chips[2].fill, Tokens::danger.withOpacity(0.14));
    EXPECT_EQ(calm.chips[2].content, Tokens::danger);
    EXPECT_EQ(calm.chips[3].tint, tint::rose);

    // Paths: the three headless kinds execute; the others are handed off, three brought to the front.
    for (const auto& chip : strip.chips) {
        SCOPED_TRACE(chip.number);
        EXPECT_EQ(chip.headless, chip.number == 1 || chip.number == 2 || chip.number == 4);
        // Chips 5, 6 and 8 are handed off as well, but without being brought to the front.
        EXPECT_EQ(chip.bringToFront, chip.number == 3 || chip.number == 7 || chip.number == 9);
    }
}

// Covers the two ways a chip can act: the toast for a command that was executed, which rests on
// its result, and the toast for a chip handed to its app, which rests only on whether that worked.
TEST(SuiteQuickActions, ToastForEachCommandResult) {
    const auto strip = ivraQuickActionsPresentation(App::lumbra, std::nullopt, std::nullopt, en, false,
                                                    [](App) { return true; });
    const auto& offload = strip.chips[0];
    const auto& kill = strip.chips[2];
    const auto& crosshair = strip.chips[3];
    // Without frozen apps the positions skip number 2, so the kinds are confirmed first. If the
    // strip's order changes, the test stops here instead of comparing texts of the wrong chip.
    ASSERT_EQ(offload.kind, Kind::pellixSmartOffload);
    ASSERT_EQ(kill.kind, Kind::zantroAllFrozen);
    ASSERT_EQ(crosshair.kind, Kind::zantroOpenCrosshair);
    const auto result = [](bool ok, std::string summary) {
        IvraSuiteCommandResult r;
        r.succeeded = ok;
        r.summary = std::move(summary);
        return r;
    };
    struct Case {
        const IvraQuickActionChip* chip;
        IvraSuiteCommandResult result;
        IvraLanguage language;
        std::optional<std::string> toast;
    };
    // A summary that is not empty is shown as it came, even an English one under Turkish. Only an
    // empty one is replaced, on success by the chip's own text and on failure by a message that
    // the app's command line tool is missing.
    const Case cases[] = {
        {&offload, result(true, ""), en, "Sent Smart RAM Offload to Pellix"},
        {&offload, result(true, ""), tr, "Pellix Akıllı RAM Açma tetiklendi"},
        {&offload, result(true, "Offloaded 2.1 GB"), tr, "Offloaded 2.1 GB"},
        {&kill, result(true, ""), tr, "Zantro'e donmuş uygulamaları öldürme komutu gönderildi"},
        {&kill, result(false, ""), en, "Zantro CLI is unavailable"},
        {&kill, result(false, ""), tr, "Zantro CLI bulunamadı"},
        {&offload, result(false, "Pellix CLI not found and app is not running in background."), en,
         "Pellix CLI not found and app is not running in background."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ivraQuickActionExecuteToast(c.result, *c.chip, c.language, true), c.toast);
        // With the last argument false there is no toast at all, whether the command succeeded or
        // failed. That is different from a toast with empty text.
        EXPECT_EQ(ivraQuickActionExecuteToast(c.result, *c.chip, c.language, false), std::nullopt);
    }
    EXPECT_EQ(ivraQuickActionHandOffToast(true, crosshair, en), "Zantro window targeter activated");
    EXPECT_EQ(ivraQuickActionHandOffToast(true, crosshair, tr), "Zantro pencere hedefleme nişangahı açıldı");
    // A failed hand-off names the app behind the chip and not the action, so the three apps are
    // each tried once. chips[1] is number 3 here, a Pellix chip.
    EXPECT_EQ(ivraQuickActionHandOffToast(false, crosshair, en), "Zantro is not installed");
    EXPECT_EQ(ivraQuickActionHandOffToast(false, strip.chips[1], tr), "Pellix kurulu değil");
    EXPECT_EQ(ivraQuickActionHandOffToast(false, strip.chips.back(), tr), "Dravin kurulu değil");
}

// ---------------------------------------------------------------- pill

TEST(SuiteVirtualMemoryPill, ColourTitleAndIconTable) {
    // The pill's colour is the first match of: critical pressure, any pool, sparse disk or RAM
    // disk, warning pressure, and otherwise cyan.
    const IvraColor violet = tint::violet;
    const IvraColor cyan = tint::cyan;
    struct Case {
        std::string pressure;
        std::int64_t pools, sparse, ramDisks, swapUsed, swapTotal, poolBytes;
        IvraColor colour;
        std::string_view symbol;
        std::string title;
    };
    // The symbol ignores pressure: any disk gives the drive, none the memory chip, so the first
    // row is red but keeps the drive. Swap in use shows only the used figure, "Swap 1.50 GB"; swap
    // that is set up but unused shows both, "Swap 0 B / 2.15 GB". Several parts are joined by " +
    // ", and with none the title is "VM ON".
    const Case cases[] = {
        {"critical", 2, 0, 0, 0, 0, 8'000'000'000, Tokens::danger, "externaldrive.badge.timemachine", "VM: Pool 8.00 GB"},
        {"warning", 0, 1, 0, 0, 0, 0, violet, "externaldrive.badge.timemachine", "VM: vDisk 0 B"},
        {"warning", 0, 0, 0, 0, 0, 0, Tokens::warning, "memorychip", "VM ON"},
        {"Critical", 0, 0, 0, 0, 0, 0, cyan, "memorychip", "VM ON"},
        {"WARNING", 0, 0, 0, 0, 0, 0, cyan, "memorychip", "VM ON"},
        {"normal", 0, 0, 0, 1'500'000'000, 2'000'000'000, 0, cyan, "memorychip", "VM: Swap 1.50 GB"},
        {"normal", 1, 0, 0, 1'500'000'000, 2'000'000'000, 8'000'000'000, violet, "externaldrive.badge.timemachine",
         "VM: Pool 8.00 GB + Swap 1.50 GB"},
        {"normal", 0, 0, 0, 0, 2'147'483'648, 0, cyan, "memorychip", "VM: Swap 0 B / 2.15 GB"},
        {"normal", 0, 0, 1, 0, 0, 0, violet, "externaldrive.badge.timemachine", "VM: RAMDisk 0 B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        IvraVirtualMemorySummary s;
        // Pressure is compared by exact case, as in the banner: "WARNING" gives the plain cyan of
        // a normal level.
        s.pressureLevel = c.pressure;
        s.activeDiskPoolCount = c.pools;
        s.diskPoolVirtualBytes = c.poolBytes;
        s.mountedSparseDiskCount = c.sparse;
        s.mountedRAMDiskCount = c.ramDisks;
        s.swapUsedBytes = c.swapUsed;
        s.swapTotalBytes = c.swapTotal;
        const auto pill = ivraVirtualMemoryPillPresentation(s, en);
        EXPECT_EQ(pill.color, c.colour);
        EXPECT_EQ(pill.symbol, c.symbol);
        EXPECT_EQ(pill.title, c.title);
        EXPECT_EQ(pill.tooltip, "Virtual Memory active — click to open Pellix");
        const auto turkish = ivraVirtualMemoryPillPresentation(s, tr);
        // Only the leading "VM" is translated. Cutting its two letters turns "VM ON" into "Sanal
        // Bellek ON", so the rest of the title must stay the same in both languages.
        EXPECT_EQ(turkish.title, "Sanal Bellek" + c.title.substr(2));
        EXPECT_EQ(turkish.tooltip, "Sanal Bellek aktif — Pellix ile yönetmek için tıklayın");
    }
}

// ---------------------------------------------------------------- card

IvraVirtualMemorySummary exampleSummary() {
    // One pool and a partly used swap, with figures that round differently, so that each text on
    // the card can be traced to its fields. There are no sparse disks, RAM disks or frozen apps,
    // which leaves the last two tiles in their resting state.
    IvraVirtualMemorySummary s;
    s.physicalTotalBytes = 17'179'869'184;
    s.physicalUsedBytes = 12'345'678'901;
    s.swapTotalBytes = 2'147'483'648;
    s.swapUsedBytes = 1'500'000'000;
    s.swapFileCount = 3;
    s.activeDiskPoolCount = 1;
    s.diskPoolVirtualBytes = 8'000'000'000;
    s.diskPoolActualDiskBytes = 3'000'000'000;
    s.diskPoolNames = {"pool-a"};
    s.pressureLevel = "normal";
    s.isPellixRunning = true;
    return s;
}

TEST(SuiteVirtualMemoryCard, TextsOfTheExampleInBothLanguages) {
    const auto s = exampleSummary();
    // The two flags after the tint tell whether the command line tool and the installed app were
    // found; they decide which buttons the card offers.
    const auto card = ivraGaugeCardPresentation(s, en, tint::mint, true, true);
    EXPECT_EQ(card.title, "Virtual Memory & Pellix Pools");
    EXPECT_EQ(card.statusBadge, "ACTIVE");
    EXPECT_TRUE(card.showsLive);
    // Physical, swap and pool capacity added together: 17.18 + 2.15 + 8.00, which is 27.33 GB.
    EXPECT_EQ(card.effectiveBadge, "Effective: 27.33 GB");
    ASSERT_EQ(card.gauges.size(), 2U);
    EXPECT_EQ(card.gauges[0].title, "Physical RAM");
    EXPECT_EQ(card.gauges[0].value, "12.35 GB / 17.18 GB (72%)");
    // The RAM gauge takes the tint passed in by the host app; the second gauge takes the card's
    // status colour.
    EXPECT_EQ(card.gauges[0].tint, tint::mint);
    // Used is swap plus the pool's real disk use, 1.50 + 3.00. The total is swap plus the pool's
    // virtual size, 2.147 + 8.00, shown as 10.15. The sum is made in bytes and rounded once at the
    // end.
    EXPECT_EQ(card.gauges[1].value, "4.50 GB / 10.15 GB (44%)");
    EXPECT_EQ(card.gauges[1].tint, tint::violet);
    ASSERT_EQ(card.tiles.size(), 4U);
    EXPECT_EQ(card.tiles[0].label, "Linux Swap (3)");
    EXPECT_EQ(card.tiles[0].value, "1.50 GB / 2.15 GB");
    // 1.5 of 2.147 is 69.8 percent, rounded to 70. The second half tells whether swap is
    // encrypted.
    EXPECT_EQ(card.tiles[0].detail, "70% • Plain");
    EXPECT_EQ(card.tiles[1].value, "3.00 GB / 8.00 GB");
    EXPECT_EQ(card.tiles[1].detail, "pool-a");
    EXPECT_EQ(card.tiles[2].label, "Virtual Sparse Disk");
    EXPECT_EQ(card.tiles[2].value, "Off");
    EXPECT_EQ(card.tiles[3].value, "0 frozen");
    EXPECT_EQ(card.tiles[3].tint, Tokens::textMuted);

    const auto turkish = ivraGaugeCardPresentation(s, tr, tint::mint, true, true);
    EXPECT_EQ(turkish.title, "Sanal Bellek & Pellix Havuzları");
    EXPECT_EQ(turkish.statusBadge, "AÇIK");
    EXPECT_EQ(turkish.effectiveBadge, "Efektif: 27.33 GB");
    EXPECT_EQ(turkish.gauges[0].title, "Fiziksel RAM");
    EXPECT_EQ(turkish.gauges[0].value, "12.35 GB / 17.18 GB (72%)");
    EXPECT_EQ(turkish.gauges[1].title, "Sanal RAM Alanı (Swap + Pellix)");
    EXPECT_EQ(turkish.tiles[0].label, "Linux Swap (3)");
    EXPECT_EQ(turkish.tiles[1].label, "Disk Bellek Havuzu");
    EXPECT_EQ(turkish.tiles[2].label, "Sanal Seyrek Disk");
    EXPECT_EQ(turkish.tiles[2].value, "Kapalı");
    EXPECT_EQ(turkish.tiles[3].value, "0 donuk");
}

// Walks through the card's sparse states: nothing set up, swap set up but unused, frozen apps, and
// a RAM disk. The two flags vary along the way to show which buttons each one brings.
TEST(SuiteVirtualMemoryCard, IdleSwapFrozenAppsAndRamDisk) {
    IvraVirtualMemorySummary idle;
    const auto nothing = ivraGaugeCardPresentation(idle, tr, tint::mint, false, false);
    EXPECT_EQ(nothing.statusBadge, "HAZIR");
    EXPECT_EQ(nothing.statusColor, Tokens::success);
    // With no virtual capacity there is no total to divide by, so the text gives a resting word
    // instead of a percentage and the fraction is a plain 0.
    EXPECT_EQ(nothing.gauges[1].value, "0 B (Boşta)");
    EXPECT_DOUBLE_EQ(nothing.gauges[1].fraction, 0);
    EXPECT_FALSE(nothing.effectiveBadge);
    EXPECT_TRUE(nothing.buttons.empty());
    EXPECT_EQ(nothing.tiles[0].value, "0 B / 0 B");
    // Without swap there is no percentage and no encryption state to report.
    EXPECT_EQ(nothing.tiles[0].detail, "");
    EXPECT_EQ(ivraGaugeCardPresentation(idle, en, tint::mint, false, false).gauges[1].value, "0 B (Standby)");

    // Capacity without use: the badge reads as standby and no longer as ready, the gauge shows a
    // real 0 percent of 2.15 GB, and the effective badge appears because there is now something to
    // add to the physical memory.
    IvraVirtualMemorySummary swapIdle;
    swapIdle.swapTotalBytes = 2'147'483'648;
    swapIdle.swapEncrypted = true;
    const auto configured = ivraGaugeCardPresentation(swapIdle, en, tint::mint, false, false);
    EXPECT_EQ(configured.statusBadge, "STANDBY");
    EXPECT_EQ(configured.gauges[1].value, "0 B / 2.15 GB (0%)");
    EXPECT_TRUE(configured.effectiveBadge);
    EXPECT_EQ(configured.tiles[0].tint, Tokens::textSecondary);
    EXPECT_EQ(configured.tiles[0].detail, "0% • AES-XTS");

    // A RAM disk name is given but the mounted count stays 0. The last tile must go by the count
    // and keep showing the frozen apps.
    IvraVirtualMemorySummary frozen;
    frozen.frozenAppCount = 3;
    frozen.reclaimedFromFrozenBytes = 2'500'000'000;
    frozen.ramDiskNames = {"scratch"};
    const auto thaw = ivraGaugeCardPresentation(frozen, tr, tint::mint, true, false);
    ASSERT_EQ(thaw.buttons.size(), 2U);  // tool but no installed app: no Disk Lab
    EXPECT_EQ(thaw.buttons[0].title, "Akıllı RAM Aç");
    EXPECT_TRUE(thaw.buttons[0].isActive);
    EXPECT_EQ(thaw.buttons[1].title, "Uyandır (3)");
    EXPECT_EQ(ivraGaugeCardPresentation(frozen, en, tint::mint, true, false).buttons[1].title, "Thaw (3)");
    EXPECT_EQ(thaw.tiles[3].value, "3 donuk");
    // The memory won back from the frozen apps, 2'500'000'000 bytes in decimal units.
    EXPECT_EQ(thaw.tiles[3].detail, "↓ 2.50 GB");
    EXPECT_EQ(thaw.tiles[3].tint, Tokens::warning);

    // The reverse case: one mounted RAM disk and no frozen apps, so the last tile changes to the
    // disk's size and lists the names joined by commas.
    IvraVirtualMemorySummary ramDisk;
    ramDisk.mountedRAMDiskCount = 1;
    ramDisk.ramDiskTotalBytes = 4'000'000'000;
    ramDisk.ramDiskNames = {"RAMDisk", "Cache"};
    const auto withDisk = ivraGaugeCardPresentation(ramDisk, en, tint::mint, false, true);
    EXPECT_EQ(withDisk.tiles[3].value, "4.00 GB");
    EXPECT_EQ(withDisk.tiles[3].detail, "RAMDisk, Cache");
    // An installed app without the tool still gives two buttons. The second is Disk Lab, as there
    // are no frozen apps to thaw.
    ASSERT_EQ(withDisk.buttons.size(), 2U);
    EXPECT_EQ(withDisk.buttons[1].title, "Disk Lab");
}

// The card and the pill rank pressure differently: "warning" colours only the pill.
TEST(SuiteVirtualMemoryCard, StatusColourPrecedenceDiffersFromThePill) {
    struct Case {
        std::string pressure;
        std::int64_t pools, swapUsed;
        IvraColor card, pill;
    };
    // The card checks critical, pools, swap in use, then falls back to success, and never looks at
    // "warning". The pill puts warning after the disks and has no step for swap. With warning and
    // 1'000 bytes of swap in use the card is therefore cyan and the pill amber.
    const Case cases[] = {
        {"critical", 2, 0, Tokens::danger, Tokens::danger},
        {"warning", 0, 0, Tokens::success, Tokens::warning},
        {"warning", 1, 0, tint::violet, tint::violet},
        {"warning", 0, 1'000, tint::cyan, Tokens::warning},
        {"normal", 0, 1'000, tint::cyan, tint::cyan},
        {"normal", 0, 0, Tokens::success, tint::cyan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pressure + " pools " + std::to_string(c.pools) + " swap " + std::to_string(c.swapUsed));
        IvraVirtualMemorySummary s;
        s.pressureLevel = c.pressure;
        s.activeDiskPoolCount = c.pools;
        s.swapUsedBytes = c.swapUsed;
        // Swap is set up in every row, so only its use varies between them.
        s.swapTotalBytes = 2'000;
        const auto card = ivraGaugeCardPresentation(s, en, tint::mint, false, false);
        EXPECT_EQ(card.statusColor, c.card);
        // The virtual memory gauge repeats the status colour, so the two have to change together.
        EXPECT_EQ(card.gauges[1].tint, c.card);
        EXPECT_EQ(ivraVirtualMemoryPillPresentation(s, en).color, c.pill);
        if (c.pools > 0) {
            EXPECT_EQ(card.tiles[1].tint, tint::violet);  // the pools tile keeps its own colour
        }
    }
}

// Figures from the memory app's status file can be anything; the card's sums hold at the limit.
TEST(SuiteVirtualMemoryCard, HugeFiguresSaturateInsteadOfWrapping) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // Every figure that is added up sits at the 64-bit limit, so any plain addition of two of them
    // would overflow. Signed overflow is undefined in C++, hence the sums must stop at the limit
    // before they pass it.
    IvraVirtualMemorySummary s;
    s.physicalTotalBytes = max;
    s.physicalUsedBytes = max;
    s.swapTotalBytes = max;
    s.swapUsedBytes = max;
    s.activeDiskPoolCount = 1;
    s.diskPoolVirtualBytes = max;
    s.diskPoolActualDiskBytes = max;
    s.mountedRAMDiskCount = max;
    s.ramDiskTotalBytes = max;
    const auto card = ivraGaugeCardPresentation(s, en, tint::mint, false, false);
    // Made with the same formatter as the card, so the test depends on the sum and not on how such
    // a large number is written.
    const std::string limit = IvraByteFormatter::format(max);
    EXPECT_EQ(card.effectiveBadge, "Effective: " + limit);
    // Used and total both end at the limit, so their ratio is exactly 100 percent.
    EXPECT_EQ(card.gauges[1].value, limit + " / " + limit + " (100%)");
    EXPECT_EQ(card.gauges[0].value, limit + " / " + limit + " (100%)");
    // A wrapped sum could turn negative and push the fraction out of the gauge's range; these
    // bounds catch that even if the text looked right.
    EXPECT_GE(card.gauges[1].fraction, 0);
    EXPECT_LE(card.gauges[1].fraction, 1);
}

// The action and the language matter only for a success with an empty summary, where the card
// supplies its own sentence. A summary that came with the result is returned untouched.
TEST(SuiteVirtualMemoryCard, FeedbackForSmartOffloadAndThaw) {
    IvraSuiteCommandResult ok;
    ok.succeeded = true;
    EXPECT_EQ(ivraGaugeCardFeedback(ok, IvraGaugeCardAction::smartOffload, en), "Completed Pellix Smart RAM Offload");
    EXPECT_EQ(ivraGaugeCardFeedback(ok, IvraGaugeCardAction::smartOffload, tr), "Pellix Akıllı RAM Açma tamamlandı");
    EXPECT_EQ(ivraGaugeCardFeedback(ok, IvraGaugeCardAction::thaw, en), "Thawed all frozen apps via Pellix CLI");
    EXPECT_EQ(ivraGaugeCardFeedback(ok, IvraGaugeCardAction::thaw, tr), "Pellix CLI ile donuk uygulamalar uyandırıldı");
    // The same successful result, now with a summary. It wins over the Turkish sentence expected
    // just above.
    ok.summary = "thawed 3";
    EXPECT_EQ(ivraGaugeCardFeedback(ok, IvraGaugeCardAction::thaw, tr), "thawed 3");
    // Left at its defaults, which here stand for a failed command without a summary. No fallback
    // text is made up for it, unlike the quick-action toast.
    IvraSuiteCommandResult failed;
    EXPECT_EQ(ivraGaugeCardFeedback(failed, IvraGaugeCardAction::thaw, en), "");  // unchanged, even empty
    failed.summary = "Pellix CLI not found and app is not running in background.";
    EXPECT_EQ(ivraGaugeCardFeedback(failed, IvraGaugeCardAction::smartOffload, en), failed.summary);
}

}  // namespace
}  // namespace ivra::ui::suite
