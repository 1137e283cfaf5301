// The credits store's derived state (this app's budget, warnings, health) and
// the live balance an AI reply reports.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "IvraKit/Cloud/IvraCreditsAccountStore.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

using Health = IvraCreditsHealthStatus;

// Drives a real credits store through its observable fields and checks what it derives from them.
// Each test gets a fresh store built on a scratch folder, a manual queue and a fake clock. The
// derived-state tests shape a profile from a funded baseline, put it straight into the store and
// read back health, warnings, budget and app name, so no gateway reply takes part. The
// live-balance tests go the other way: they hand the store an amount and read which fields it
// wrote and in what order it announced them.
class CreditsStoreState : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so the folder, queue and clock have to stay
    // above the store, whose initialiser uses all three.
    testing::ScratchFolder folder;
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<IvraCreditsAccountStore> store = IvraCreditsAccountStore::create(
        std::make_shared<IvraCreditsAccountManager>(folder.path(), std::nullopt, std::string("https://gw.example")),
        queue, clock);

    // Replaces the whole profile, so nothing from an earlier one survives. Signing in is part of
    // it because a signed-out store reports disconnected whatever its profile says.
    void show(const IvraCreditAccountProfile& profile) {
        store->profile = profile;
        store->isSignedIn = true;
    }
};

// Sets neither a ratio nor a flag, so a daily ratio can only come from the two amounts: 80 spent
// of 100 is 0.8. Passing nullopt and 0 gives a neutral budget on which a case can set one field by
// hand.
IvraAppBudgetStatus budget(std::optional<double> dailyLimit, double spentToday) {
    IvraAppBudgetStatus status;
    status.app = "Lumbra";
    status.dailyLimitCredits = dailyLimit;
    status.spentTodayCredits = spentToday;
    return status;
}

// The healthy baseline: the balance equals what is available, so nothing is held, and any other
// status comes from what a case changed.
IvraCreditAccountProfile funded() {
    IvraCreditAccountProfile profile;
    profile.availableMicros = 5'000'000;
    profile.balanceMicros = 5'000'000;
    return profile;
}

// Without a profile the app name still has a value, while the budget and sync time are empty.
TEST_F(CreditsStoreState, NewStoreIsDisconnected) {
    EXPECT_EQ(store->healthStatus(), Health::disconnected);
    EXPECT_FALSE(store->hasWarningOrAlert());
    EXPECT_TRUE(store->budgetWarnings().empty());
    EXPECT_EQ(store->currentAppBudget(), std::nullopt);
    EXPECT_EQ(store->currentAppName(), "Lumbra");
    EXPECT_EQ(store->lastSyncedAt.get(), std::nullopt);
}

TEST_F(CreditsStoreState, HealthTable) {
    struct Case {
        const char* name;
        std::function<void(IvraCreditAccountProfile&)> shape;
        Health expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The daily cases sit on both sides of the threshold: 80 of 100 is 0.8 and warns, 79.9 of 100
    // is 0.799 and stays healthy. A cap of 0 cannot be divided by, so even 500 spent gives no
    // ratio and no warning.
    const Case cases[] = {
        {"funded, nothing else", [](auto&) {}, Health::healthy},
        {"nothing available", [](auto& p) { p.availableMicros = 0; }, Health::critical},
        {"overdrawn", [](auto& p) { p.availableMicros = -5; }, Health::critical},
        {"budget exceeded",
         [](auto& p) {
             // The optional must hold a budget before the next line can write through it. With no
             // cap and nothing spent, the flag alone accounts for the critical status.
             p.currentAppBudget = budget(std::nullopt, 0);
             p.currentAppBudget->exceeded = true;
         },
         Health::critical},
        {"critical warning in capitals",
         [](auto& p) { p.budgetWarnings = std::vector<IvraBudgetWarning>{{"low", "CRITICAL", std::nullopt, "m"}}; },
         Health::critical},
        {"one ordinary warning",
         [](auto& p) { p.budgetWarnings = std::vector<IvraBudgetWarning>{{"low", "info", std::nullopt, "m"}}; },
         Health::warning},
        {"daily ratio exactly 0.8", [](auto& p) { p.currentAppBudget = budget(100, 80); }, Health::warning},
        {"daily ratio just below", [](auto& p) { p.currentAppBudget = budget(100, 79.9); }, Health::healthy},
        {"zero daily cap has no ratio", [](auto& p) { p.currentAppBudget = budget(0, 500); }, Health::healthy},
        {"monthly ratio 0.79",
         [](auto& p) {
             p.currentAppBudget = budget(std::nullopt, 0);
             p.currentAppBudget->monthlyRatio = 0.79;
         },
         Health::healthy},
        {"monthly ratio 0.8",
         [](auto& p) {
             p.currentAppBudget = budget(std::nullopt, 0);
             p.currentAppBudget->monthlyRatio = 0.8;
         },
         Health::warning},
        {"NaN ratio never reaches",
         [=](auto& p) {
             // NaN compares false with every number, so it cannot reach 0.8 and must not count as
             // a warning.
             p.currentAppBudget = budget(std::nullopt, 0);
             p.currentAppBudget->dailyRatio = nan;
         },
         Health::healthy},
        {"near limit",
         [](auto& p) {
             p.currentAppBudget = budget(std::nullopt, 0);
             p.currentAppBudget->nearLimit = true;
         },
         Health::warning},
        {"low balance with a budget",
         [](auto& p) {
             // The budget is present but unremarkable, which shows that having one does not hide
             // the low balance.
             p.currentAppBudget = budget(std::nullopt, 0);
             p.lowBalance = true;
         },
         Health::warning},
        {"low balance without a budget", [](auto& p) { p.lowBalance = true; }, Health::warning},
    };
    for (const auto& c : cases) {
        // Each case starts from a new baseline, because the store is shared by the whole loop and
        // a leftover flag would change the next result.
        auto profile = funded();
        c.shape(profile);
        show(profile);
        EXPECT_EQ(store->healthStatus(), c.expected) << c.name;
        // The flag is expected from the same status, so the two cannot drift apart: true for
        // warning and critical, false for healthy.
        EXPECT_EQ(store->hasWarningOrAlert(), c.expected == Health::warning || c.expected == Health::critical) << c.name;
    }
    // The last case's profile, which just gave a warning, is still in the store, so this shows
    // that being signed out takes precedence over it.
    store->isSignedIn = false;
    EXPECT_EQ(store->healthStatus(), Health::disconnected);
}

TEST_F(CreditsStoreState, CurrentAppBudgetFallsBackToListIgnoringCase) {
    auto profile = funded();
    auto other = budget(10, 1);
    other.app = "SomethingElse";
    // At 90 of 100 this entry warns, while the other one is at 1 of 10. The health check below
    // would therefore be healthy if the wrong entry were picked.
    auto mine = budget(100, 90);
    mine.app = "lumbra";
    profile.appBudgets = std::vector<IvraAppBudgetStatus>{other, mine};
    show(profile);
    EXPECT_EQ(store->currentAppBudget(), mine);
    EXPECT_EQ(store->healthStatus(), Health::warning);
    EXPECT_EQ(store->currentAppName(), "Lumbra");  // only a current app budget renames the app

    // The list still holds the matching entry, so this also proves that a budget given directly
    // wins over the list.
    auto given = budget(std::nullopt, 0);
    given.app = "Lumbra Pro";
    profile.currentAppBudget = given;
    show(profile);
    EXPECT_EQ(store->currentAppBudget(), given);
    EXPECT_EQ(store->currentAppName(), "Lumbra Pro");
}

// Dollars count 1'000'000 micros and credits 1'000, so 1.5 dollars is 1'500'000 and 2500 credits
// is 2'500'000. A negative amount is stored as 0, and NaN dollars give way to the credits. The low
// mark falls below 2'000'000: exactly 2 dollars is not low.
TEST_F(CreditsStoreState, LiveBalanceWithoutProfile) {
    struct Case {
        std::optional<double> usd, credits;
        std::int64_t micros;
        bool low;
    };
    for (const Case& c : {Case{1.5, std::nullopt, 1'500'000, true}, Case{2.0, std::nullopt, 2'000'000, false},
                          Case{std::nullopt, 2500.0, 2'500'000, false}, Case{-3.0, std::nullopt, 0, true},
                          Case{std::nan(""), 2500.0, 2'500'000, false}}) {
        // Both fields are reset so that each case builds its profile from nothing instead of
        // updating the previous one.
        store->profile = std::nullopt;
        store->isSignedIn = false;
        store->applyLiveBillingBalance(c.usd, c.credits);
        // Stops the test here when no profile was made, since the next line dereferences it.
        ASSERT_TRUE(store->profile.get());
        const auto& profile = *store->profile.get();
        EXPECT_EQ(profile.availableMicros, c.micros);
        EXPECT_EQ(profile.balanceMicros, c.micros);
        EXPECT_EQ(profile.heldMicros, 0);
        EXPECT_EQ(profile.creditUnitMicros, 1000);
        EXPECT_EQ(profile.lowBalance, c.low);
        EXPECT_EQ(profile.portalUrl, IvraCreditsAccountManager::defaultPortalURL);
        EXPECT_TRUE(store->isSignedIn.get());
    }
}

TEST_F(CreditsStoreState, LiveBalanceUpdatesProfileAndAnnouncesInOrder) {
    auto profile = funded();
    profile.heldMicros = 10;
    profile.email = "a@b.c";
    store->profile = profile;
    clock->advance(std::chrono::seconds(90));

    std::vector<std::string> announced;
    auto s1 = store->profile.subscribe([&](const auto&) { announced.push_back("profile"); });
    auto s2 = store->isSignedIn.subscribe([&](const auto&) { announced.push_back("isSignedIn"); });
    auto s3 = store->lastSyncedAt.subscribe([&](const auto&) { announced.push_back("lastSyncedAt"); });
    store->applyLiveBillingBalance(0.5, std::nullopt);
    // The list holds exactly three entries, so subscribing calls nobody back, and the
    // announcements arrive during the call without the queue being drained.
    EXPECT_EQ(announced, (std::vector<std::string>{"profile", "isSignedIn", "lastSyncedAt"}));
    EXPECT_EQ(store->profile.get()->availableMicros, 500'000);
    // The held amount is kept and added on top: 500'000 available plus 10 held.
    EXPECT_EQ(store->profile.get()->balanceMicros, 500'010);
    EXPECT_EQ(store->profile.get()->email, "a@b.c");
    ASSERT_TRUE(store->lastSyncedAt.get());

    // Nothing usable, or an amount beyond 64 bits: nothing changes, nothing is announced.
    announced.clear();
    const double inf = std::numeric_limits<double>::infinity();
    store->applyLiveBillingBalance(std::nullopt, std::nullopt);
    store->applyLiveBillingBalance(inf, std::nan(""));
    // 1e15 dollars would be 1e21 micros, while a signed 64-bit integer ends near 9.2e18.
    store->applyLiveBillingBalance(1e15, std::nullopt);
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(store->profile.get()->availableMicros, 500'000);
    store->profile = std::nullopt;
    // Cleared after the reset, so that an announcement caused by the assignment itself is not
    // blamed on the next call.
    announced.clear();
    // 1e17 credits would be 1e20 micros. With no profile present, the refused amount must not
    // create one either.
    store->applyLiveBillingBalance(std::nullopt, 1e17);
    EXPECT_TRUE(announced.empty());
    EXPECT_EQ(store->profile.get(), std::nullopt);
}

}  // namespace
}  // namespace ivra
