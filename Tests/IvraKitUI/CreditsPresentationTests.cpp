// The credits views' rules without a display: the sign-in block's controls for
// each combination of store and own flags, the budget bars and their texts,
// the cap editor's reading of its fields, and the pill's and wallet's texts.

#include <gtest/gtest.h>

#include <clocale>
#include <iostream>

#include "IvraKit/UI/Credits/IvraCreditsPresentation.hpp"

namespace ivra::ui::credits {
namespace {

const IvraLanguage en = IvraLanguage::en;
const IvraLanguage tr = IvraLanguage::tr;

// Every expectation except collapsed starts as a copy of idle or of a state built from idle, and
// then switches the flags that differ. A change to idle therefore reaches almost the whole table,
// while collapsed has to be adjusted by hand.
TEST(CreditsAuthBlockTable, StoreFlagsAndOwnFlagsGiveTheVisibleControls) {
    struct Case {
        const char* name;
        // The rows fill these flags by position: signed in, signing in, portal address known,
        // device sign-in pending.
        AuthStoreFlags store;
        // By position again: other options open, code entry open, switching account, and the text
        // typed so far.
        AuthOwnFlags own;
        AuthBlockControls expected;
    };
    AuthBlockControls idle;
    idle.signInControls = true;
    idle.browserButtonEnabled = true;

    AuthBlockControls browserPending = idle;
    browserPending.browserButtonEnabled = false;
    browserPending.browserButtonSpinner = true;
    browserPending.waitingRow = true;

    AuthBlockControls browserWithAddress = browserPending;
    browserWithAddress.openBrowserButton = true;

    // A device sign-in disables the browser button as a browser sign-in does, but gives it no
    // spinner, and it never gets the Open Browser button, even when the store holds an address.
    AuthBlockControls devicePending = idle;
    devicePending.browserButtonEnabled = false;
    devicePending.waitingRow = true;
    devicePending.waitingForDevice = true;
    devicePending.deviceCodeRow = true;

    AuthBlockControls otherOpen = idle;
    otherOpen.otherOptions = true;
    otherOpen.deviceCodeEnabled = true;

    AuthBlockControls entryBlank = otherOpen;
    entryBlank.connectionCodeActive = true;
    entryBlank.manualTokenRow = true;
    // Save depends on what is left after trimming: a space, a line break and a tab leave it
    // disabled, while a code with spaces around it enables it.
    AuthBlockControls entryTyped = entryBlank;
    entryTyped.saveEnabled = true;

    AuthBlockControls deviceWithOptions = devicePending;
    deviceWithOptions.otherOptions = true;  // "Device Code" disabled, "Connection Code" usable
    deviceWithOptions.connectionCodeActive = true;
    deviceWithOptions.manualTokenRow = true;
    deviceWithOptions.saveEnabled = true;

    // Everything but Switch Account stays off here. The row that uses this state has both the
    // options flag and the entry flag set, with text typed, so it also proves that those flags
    // count for nothing while a signed-in account is not being switched.
    AuthBlockControls collapsed;
    collapsed.switchAccount = true;
    AuthBlockControls switching = idle;
    switching.switchAccount = true;

    const Case cases[] = {
        {"signed out, idle", {}, {}, idle},
        {"browser pending before the address", {false, true, false, false}, {}, browserPending},
        {"browser pending with the address", {false, true, true, false}, {}, browserWithAddress},
        {"device pending hides Open Browser even with an address", {false, true, true, true}, {}, devicePending},
        {"other options open", {}, {true, false, false, ""}, otherOpen},
        {"code entry, blank", {}, {true, true, false, " \n\t"}, entryBlank},
        {"code entry, typed", {}, {true, true, false, " vlr_x "}, entryTyped},
        {"code entry flag alone shows nothing", {}, {false, true, false, "vlr_x"}, idle},
        {"device pending with options", {false, true, false, true}, {true, true, false, "vlr_x"}, deviceWithOptions},
        {"signed in, collapsed", {true, false, false, false}, {true, true, false, "x"}, collapsed},
        {"signed in, switching", {true, false, false, false}, {false, false, true, ""}, switching},
        {"device code without a sign-in flag", {false, false, false, true}, {}, [&] {
             // The code row follows the device flag alone, while the waiting row and the disabled
             // browser button need the signing-in flag. With only the device flag set, the result
             // is idle plus the code row.
             AuthBlockControls c = idle;
             c.deviceCodeRow = true;
             return c;
         }()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(authBlockControls(c.store, c.own), c.expected) << c.name;
    }
}

// The complete address is tried first, then the plain one, and nothing is returned if neither can
// be opened. An https address passes, and so does http on the loopback host; http on another host
// is refused, which is why the fourth row ends at 127.0.0.1.
TEST(CreditsAuthBlockTable, DeviceAddressFallsBackAndOnlyWebPagesOpen) {
    struct Case {
        const char* complete;
        const char* plain;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"https://portal.example/device?code=AB", "https://portal.example/device", "https://portal.example/device?code=AB"},
        {"not a url", "https://portal.example/device", "https://portal.example/device"},
        {"file:///etc/passwd", "https://portal.example/device", "https://portal.example/device"},
        {"http://portal.example/device", "http://127.0.0.1:8080/device", "http://127.0.0.1:8080/device"},
        {"", "javascript:alert(1)", std::nullopt},
    };
    for (const Case& c : cases) {
        // The plain address comes before the complete one here, the reverse of the order in Case.
        // Both are strings, so swapping them would still compile and would only show up as wrong
        // results.
        IvraDeviceSignInStart start{"dev", "AB", c.plain, c.complete, 600, 5};
        EXPECT_EQ(deviceVerificationAddress(start), c.expected) << c.complete;
    }
    EXPECT_EQ(connectionCodePlaceholder(en), "Paste account.velloro.app connection code (vlr_…)…");
    EXPECT_EQ(connectionCodePlaceholder(tr), "account.velloro.app bağlantı kodunu yapıştırın (vlr_…)…");
}

// Warning begins at exactly 0.8 and danger at exactly 1.0, and the exceeded flag turns even 0.5 to
// danger. The percentage is the ratio times 100, rounded and limited to 999 at the top: 12.5 would
// be 1250 and reads 999. Negative ratios keep their sign, and one too large for a 64-bit integer,
// such as -1e300, stops at the lowest value of that type instead of overflowing.
TEST(CreditsBudgetSummary, BarColourAndPercentAtTheThresholds) {
    struct Case {
        double ratio;
        bool exceeded;
        IvraColor tint;
        const char* percent;
    };
    const Case cases[] = {
        {0.79, false, IvraGlassTokens::success, "79"},
        {0.8, false, IvraGlassTokens::warning, "80"},
        {1.0, false, IvraGlassTokens::danger, "100"},
        {0.5, true, IvraGlassTokens::danger, "50"},
        {12.5, false, IvraGlassTokens::danger, "999"},
        {0.125, false, IvraGlassTokens::success, "13"},  // halves away from zero
        {-0.5, false, IvraGlassTokens::success, "-50"},
        {-1e300, false, IvraGlassTokens::success, "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(budgetBarTint(c.ratio, c.exceeded), c.tint) << c.ratio;
        EXPECT_EQ(budgetPercentText(c.ratio), c.percent) << c.ratio;
    }
}

TEST(CreditsBudgetSummary, RowsUseTheReportedRatioAndTheNoCapWording) {
    IvraAppBudgetStatus budget;
    budget.app = "Lumbra";
    budget.dailyLimitCredits = 50;
    budget.spentTodayCredits = 40;
    budget.dailyRatio = 0.5;  // reported: wins over 40/50
    // A limit of zero means no cap, the same as a missing one: the row gets the no-cap wording, no
    // bar and a ratio of 0.
    budget.monthlyLimitCredits = 0;
    budget.spentMonthCredits = 3.2;
    auto rows = spendRows(budget, en);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (SpendRow{"Today", "40 / 50 cr (50%)", true, 0.5, false}));
    EXPECT_EQ(rows[1], (SpendRow{"This Month", "3.2 cr · No cap", false, 0, false}));

    // Without a reported ratio the row works it out itself: 625 / 50 is 12.5. The text stops at
    // 999%, but the row's ratio stays 12.5, so the limit belongs to the text only.
    budget.dailyRatio.reset();
    budget.spentTodayCredits = 625;
    // The flag covers the whole budget, yet only the daily row ends up marked as exceeded, because
    // the month has no cap and so no ratio to reach 1.
    budget.exceeded = true;
    rows = spendRows(budget, tr);
    EXPECT_EQ(rows[0], (SpendRow{"Bugün", "625 / 50 kr (999%)", true, 12.5, true}));
    EXPECT_EQ(rows[1].amount, "3,2 kr · Limitsiz");
    EXPECT_FALSE(rows[1].exceeded) << "a period without a ratio of 1 is not exceeded";

    EXPECT_EQ(budgetBadge(std::nullopt, en), std::nullopt);
    // With both flags set the badge reports the cap as reached; the near-limit badge appears only
    // once exceeded is cleared below.
    budget.nearLimit = true;
    EXPECT_EQ(budgetBadge(budget, en), (BudgetBadge{"Cap Reached", IvraGlassTokens::danger}));
    budget.exceeded = false;
    EXPECT_EQ(budgetBadge(budget, tr), (BudgetBadge{"Limite Yakın", IvraGlassTokens::warning}));
}

TEST(CreditsBudgetEditor, FieldsAreReadAsTheSaveSendsThem) {
    struct Case {
        const char* daily;
        const char* monthly;
        CapsInput expected;
    };
    const Case cases[] = {
        {"12,5", "", {true, 12.5, std::nullopt}},
        {"  ", "1 000", {true, std::nullopt, 1000}},
        {"0", "0,0", {true, std::nullopt, std::nullopt}},
        {"-3", "", {}},
        {"", "abc", {}},
        {"1,000.5", "", {}},
        {"inf", "5", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readCapsInput(c.daily, c.monthly), c.expected) << c.daily << " / " << c.monthly;
    }
    IvraAppBudgetStatus budget;
    EXPECT_FALSE(offersClearCaps(std::nullopt));
    EXPECT_FALSE(offersClearCaps(budget));
    // Only a cap above zero counts as something to clear: 0 and -1 offer nothing, while 0.5 in
    // either period's place would be enough, as the monthly one shows.
    budget.dailyLimitCredits = 0;
    budget.monthlyLimitCredits = -1;
    EXPECT_FALSE(offersClearCaps(budget));
    budget.monthlyLimitCredits = 0.5;
    EXPECT_TRUE(offersClearCaps(budget));
}

TEST(CreditsPill, LabelTooltipMarkAndBorder) {
    IvraCreditAccountProfile profile;
    // At 1000 micros to a credit this is 12,345.678 credits, which the label rounds to 12,346. The
    // grouping mark follows the language argument.
    profile.availableMicros = 12'345'678;
    profile.creditUnitMicros = 1000;
    EXPECT_EQ(pillLabel(true, profile, en), "12,346 cr");
    EXPECT_EQ(pillLabel(true, profile, tr), "12.346 kr");
    EXPECT_EQ(pillLabel(false, profile, en), "Credits");
    EXPECT_EQ(pillLabel(true, std::nullopt, tr), "Kredi");
    profile.creditUnitMicros = 0;
    EXPECT_EQ(pillLabel(true, profile, en), "12,345,678 cr") << "a unit below 1 divides by 1";
    // The unit goes back to 1000 because the tooltips below are expected to repeat the 12,346 of
    // the first label.
    profile.creditUnitMicros = 1000;

    EXPECT_EQ(pillTooltip(false, std::nullopt, {}, en), "Connect your account.velloro.app shared credits wallet");
    EXPECT_EQ(pillTooltip(false, std::nullopt, {}, tr), "account.velloro.app ortak kredi cüzdanınızı bağlayın");
    EXPECT_EQ(pillTooltip(true, profile, {}, en), "12,346 cr · account.velloro.app");
    profile.email = "";
    EXPECT_EQ(pillTooltip(true, profile, {}, en), "12,346 cr · ");
    profile.email = "a@b.c";
    // The tooltip quotes the first warning in list order, not the gravest: the second one is
    // critical and is still left out.
    const std::vector<IvraBudgetWarning> warnings{{"cap", "warning", std::nullopt, "first"},
                                                  {"cap", "critical", std::nullopt, "second"}};
    EXPECT_EQ(pillTooltip(true, profile, warnings, en), "12,346 cr · a@b.c — first");

    using H = IvraCreditsHealthStatus;
    // Being signed out comes before everything else: there is no mark even with warnings present
    // and critical health.
    EXPECT_EQ(pillWarningMark(false, profile, warnings, H::critical), std::nullopt);
    EXPECT_EQ(pillWarningMark(true, profile, {}, H::healthy), std::nullopt);
    // The colour comes from the health status, not from the levels in the list. One of these
    // warnings is critical, yet with healthy status the mark stays at the warning colour; danger
    // appears when the status itself is critical.
    EXPECT_EQ(pillWarningMark(true, profile, warnings, H::healthy), IvraGlassTokens::warning);
    EXPECT_EQ(pillWarningMark(true, profile, {}, H::critical), IvraGlassTokens::danger);
    // A low balance is enough for a mark on its own, with an empty warning list and healthy
    // status.
    profile.lowBalance = true;
    EXPECT_EQ(pillWarningMark(true, profile, {}, H::healthy), IvraGlassTokens::warning);
    EXPECT_EQ(pillBorderColor(H::warning), IvraGlassTokens::warning.withOpacity(0.55));
    EXPECT_EQ(pillBorderColor(H::critical), IvraGlassTokens::danger.withOpacity(0.65));
    EXPECT_EQ(pillBorderColor(H::disconnected), IvraGlassTokens::borderSubtle);
    EXPECT_EQ(healthColor(H::disconnected), IvraGlassTokens::textMuted);
    EXPECT_EQ(healthColor(H::healthy), IvraGlassTokens::success);
}

TEST(CreditsWallet, DollarAndHeldTextsKeepThePointInEveryLocale) {
    // Qt sets the process locale from the environment; a comma locale must not leak into "$%.2f".
    const bool commaLocale = std::setlocale(LC_NUMERIC, "tr_TR.UTF-8") != nullptr;
    // The amount is in millionths of a dollar, so 2,500,000 is 2.50.
    EXPECT_EQ(dollarText(2'500'000), "≈ $2.50");
    EXPECT_EQ(dollarText(12'500'000), "≈ $12.50");
    // Plain "%.2f" formatting of -0.000001 would print a minus sign in front of the zeros; the
    // expected text has none.
    EXPECT_EQ(dollarText(-1), "≈ $0.00");
    // The numeric locale belongs to the whole process, so it is set to C again before later tests
    // run. The separators checked below come from the language argument instead.
    std::setlocale(LC_NUMERIC, "C");
    if (!commaLocale) std::cout << "tr_TR.UTF-8 is not installed: checked in the C locale only\n";
    // 12,500,000 micros at 1000 each are 12,500 credits. A unit of 0 is treated as 1, so the next
    // amount comes through undivided.
    EXPECT_EQ(creditAmountText(creditsFromMicros(12'500'000, 1000), tr), "12.500 kr");
    EXPECT_EQ(creditAmountText(creditsFromMicros(2'500'000, 0), en), "2,500,000 cr");
    IvraCreditAccountProfile profile;
    profile.heldMicros = 0;
    EXPECT_EQ(heldText(profile, en), "");
    // 12,500 micros at the profile's default unit of 1000 are 12.5 credits. The fraction is kept,
    // and its mark is a point or a comma depending on the language.
    profile.heldMicros = 12'500;
    EXPECT_EQ(heldText(profile, en), "· Held: 12.5");
    EXPECT_EQ(heldText(profile, tr), "· Bloke: 12,5");
}

}  // namespace
}  // namespace ivra::ui::credits
