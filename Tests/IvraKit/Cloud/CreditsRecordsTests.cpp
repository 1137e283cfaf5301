// The gateway's account records: defaults, strictness, derived figures, the
// live-balance update and the account error's texts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "IvraKit/Cloud/IvraCloudHosts.hpp"
#include "IvraKit/Cloud/IvraCreditsRecords.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

// Feeds short JSON texts to the account, budget, device sign-in and model-list records and
// compares the decoded fields with fixed values. The account texts pass through this helper, which
// lets a decoding error escape as an exception, so the same call serves both accepted and refused
// input. Several records are also encoded and decoded again to show that nothing is lost on the
// way. The later tests build records directly, without JSON, to check budget ratios, warning ids
// and the balance update, and end with the account error's wording and length.
IvraCreditAccountProfile profileFrom(const char* text) { return IvraCreditAccountProfile::fromJson(json::parse(text)); }

TEST(CreditsRecords, EmptyProfileTakesEveryDefault) {
    const auto profile = profileFrom("{}");
    EXPECT_FALSE(profile.userId || profile.email || profile.name);
    EXPECT_EQ(profile.balanceMicros, 0);
    EXPECT_EQ(profile.heldMicros, 0);
    EXPECT_EQ(profile.availableMicros, 0);
    // One credit is 1000 micros unless the reply says otherwise, so the credit figures below
    // divide by this number.
    EXPECT_EQ(profile.creditUnitMicros, 1000);
    EXPECT_FALSE(profile.lowBalance);
    EXPECT_EQ(profile.portalUrl, cloud::portalBaseURL);
    EXPECT_FALSE(profile.lowBalanceThresholdCredits || profile.appBudgets || profile.currentAppBudget ||
                 profile.budgetWarnings);
    // Null counts as missing.
    EXPECT_EQ(profileFrom(R"({"email":null,"credit_unit_micros":null})"), profile);
}

TEST(CreditsRecords, ProfileAmountsAndUnit) {
    // A missing balance is the sum of the two parts, 250 + 750 = 1000. A balance that is sent wins
    // even when it disagrees with them, hence the 5 on the next line.
    EXPECT_EQ(profileFrom(R"({"held_micros":250,"available_micros":750})").balanceMicros, 1000);
    EXPECT_EQ(profileFrom(R"({"held_micros":250,"available_micros":750,"balance_micros":5})").balanceMicros, 5);
    // A unit of zero or less becomes 1, which keeps the division in creditsAvailable() defined: 42
    // micros / 1 = 42 credits.
    for (const char* text : {R"({"credit_unit_micros":0,"available_micros":42})",
                             R"({"credit_unit_micros":-7,"available_micros":42})"}) {
        const auto profile = profileFrom(text);
        EXPECT_EQ(profile.creditUnitMicros, 1);
        EXPECT_EQ(profile.creditsAvailable(), 42.0);
    }
    // Credits divide by the unit, 2,500,000 / 1000 = 2500 and 500,000 / 1000 = 500, while dollars
    // divide by a million micros, giving 2.5.
    const auto profile = profileFrom(R"({"available_micros":2500000,"held_micros":500000,"credit_unit_micros":1000})");
    EXPECT_DOUBLE_EQ(profile.creditsAvailable(), 2500);
    EXPECT_DOUBLE_EQ(profile.creditsHeld(), 500);
    EXPECT_DOUBLE_EQ(profile.availableUSD(), 2.5);
}

TEST(CreditsRecords, ProfileDecodingIsStrict) {
    // Wrong types are not converted, fractions are not rounded, and 9223372036854775808 is one
    // more than a signed 64-bit integer holds. The nested entries fail for a warning without its
    // message, an object where a list belongs, and a budget without its app.
    const char* refused[] = {
        R"({"low_balance":"yes"})",
        R"({"available_micros":1.5})",
        R"({"available_micros":"7"})",
        R"({"available_micros":9223372036854775808})",
        R"({"email":3})",
        R"({"budget_warnings":[{"kind":"low","severity":"info"}]})",
        R"({"app_budgets":{"app":"x"}})",
        R"({"current_app_budget":{"daily_limit_credits":3}})",
        // Held plus available beyond 64 bits when no balance is given.
        R"({"held_micros":9223372036854775807,"available_micros":1})",
        "[]",
    };
    for (const char* text : refused) EXPECT_THROW(profileFrom(text), json::JsonError) << text;
    // The same two amounts are accepted once a balance is sent, because the sum that would
    // overflow is then not needed.
    EXPECT_NO_THROW(profileFrom(R"({"held_micros":9223372036854775807,"available_micros":1,"balance_micros":0})"));
}

TEST(CreditsRecords, ProfileNestedRecordsDecode) {
    const auto profile = profileFrom(R"({
        "user_id":"u1","email":"a@b.c","portal_url":"https://portal.example",
        "low_balance_threshold_credits":50,
        "app_budgets":[{"app":"Lumbra","daily_limit_credits":100,"spent_today_credits":80}],
        "current_app_budget":{"app":"Lumbra","near_limit":true},
        "budget_warnings":[{"kind":"cap","severity":"warning","message":"Near the cap"}]})");
    EXPECT_EQ(profile.userId, "u1");
    EXPECT_EQ(profile.portalUrl, "https://portal.example");
    EXPECT_EQ(profile.lowBalanceThresholdCredits, 50.0);
    // Stops the test here when the list is absent or has the wrong length, since the next line
    // dereferences it.
    ASSERT_TRUE(profile.appBudgets && profile.appBudgets->size() == 1);
    // No ratio was sent, so it is computed from the day's figures: 80 / 100 = 0.8.
    EXPECT_EQ((*profile.appBudgets)[0].effectiveDailyRatio(), 0.8);
    ASSERT_TRUE(profile.currentAppBudget);
    // This budget has no limit and no spending in the text, so the flag comes from the reply and
    // is not worked out from amounts.
    EXPECT_TRUE(profile.currentAppBudget->nearLimit);
    ASSERT_TRUE(profile.budgetWarnings);
    EXPECT_EQ((*profile.budgetWarnings)[0].message, "Near the cap");
    // What is encoded decodes to the same record.
    EXPECT_EQ(IvraCreditAccountProfile::fromJson(profile.toJson()), profile);
}

TEST(CreditsRecords, BudgetDefaultsAndRatios) {
    // The app name alone makes a valid budget. Without it decoding throws, as the first refusal
    // below shows, and the second shows that the number 1 is not taken for true.
    const auto bare = IvraAppBudgetStatus::fromJson(json::parse(R"({"app":"Lumbra"})"));
    EXPECT_EQ(bare.spentTodayCredits, 0);
    EXPECT_EQ(bare.spentMonthCredits, 0);
    EXPECT_FALSE(bare.nearLimit || bare.exceeded || bare.hasAnyLimit());
    EXPECT_FALSE(bare.effectiveDailyRatio() || bare.effectiveMonthlyRatio());
    EXPECT_THROW(IvraAppBudgetStatus::fromJson(json::parse(R"({"daily_limit_credits":1})")), json::JsonError);
    EXPECT_THROW(IvraAppBudgetStatus::fromJson(json::parse(R"({"app":"x","exceeded":1})")), json::JsonError);

    // Each row is run twice, once in the daily fields and once in the monthly ones, so both ratios
    // are held to the same rules.
    struct Case {
        std::optional<double> ratio, limit;
        double spent;
        std::optional<double> expected;
        bool hasLimit;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Where no ratio is given, spent / limit is used: 150 / 200 = 0.75. A limit that is zero,
    // negative, NaN or absent counts as no limit, so there is no ratio and hasAnyLimit() is false.
    const Case cases[] = {
        {0.5, 200, 150, 0.5, true},             // a given ratio wins
        {std::nullopt, 200, 150, 0.75, true},   // computed
        {std::nullopt, 0, 150, std::nullopt, false},
        {std::nullopt, -5, 150, std::nullopt, false},
        {std::nullopt, nan, 150, std::nullopt, false},
        {std::nullopt, std::nullopt, 150, std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The values are matched by position: the limit goes second and the spending fourth for
        // the day, third and fifth for the month. A reordering of the record's fields would have
        // to be repeated here.
        IvraAppBudgetStatus daily{"a", c.limit, std::nullopt, c.spent, 0, c.ratio, std::nullopt, false, false, std::nullopt};
        EXPECT_EQ(daily.effectiveDailyRatio(), c.expected);
        EXPECT_EQ(daily.hasAnyLimit(), c.hasLimit);
        IvraAppBudgetStatus monthly{"a", std::nullopt, c.limit, 0, c.spent, std::nullopt, c.ratio, false, false, std::nullopt};
        EXPECT_EQ(monthly.effectiveMonthlyRatio(), c.expected);
        EXPECT_EQ(monthly.hasAnyLimit(), c.hasLimit);
    }
}

TEST(CreditsRecords, WarningIdentityAndCriticality) {
    // Without an app the id keeps an empty place between its separators, so the other parts stay
    // in position. The upper-case severity counts as critical, whereas "critically" does not, so a
    // mere prefix is not enough.
    const IvraBudgetWarning noApp{"low", "CRITICAL", std::nullopt, "Top up"};
    EXPECT_EQ(noApp.id(), "low|CRITICAL||Top up");
    EXPECT_TRUE(noApp.isCritical());
    EXPECT_FALSE((IvraBudgetWarning{"low", "critically", "Lumbra", "x"}).isCritical());
    EXPECT_EQ((IvraBudgetWarning{"cap", "warning", "Lumbra", "m"}).id(), "cap|warning|Lumbra|m");
}

TEST(CreditsRecords, DeviceAndModelRepliesNeedEveryKey) {
    const auto start = IvraDeviceSignInStart::fromJson(json::parse(
        R"({"device_code":"d","user_code":"U-1","verification_uri":"https://a/v","verification_uri_complete":"https://a/v?c=U-1","expires_in":600,"interval":5})"));
    EXPECT_EQ(start.userCode, "U-1");
    EXPECT_EQ(start.interval, 5);
    EXPECT_EQ(IvraDeviceSignInStart::fromJson(start.toJson()), start);
    // Lacks verification_uri_complete. The next two texts lack the interval and give it as 2.5,
    // which is refused because whole seconds are required.
    EXPECT_THROW(IvraDeviceSignInStart::fromJson(json::parse(
                     R"({"device_code":"d","user_code":"U","verification_uri":"v","expires_in":600,"interval":5})")),
                 json::JsonError);
    EXPECT_THROW(IvraDeviceSignInStart::fromJson(json::parse(
                     R"({"device_code":"d","user_code":"U","verification_uri":"v","verification_uri_complete":"v","expires_in":600})")),
                 json::JsonError);
    EXPECT_THROW(IvraDeviceSignInStart::fromJson(json::parse(
                     R"({"device_code":"d","user_code":"U","verification_uri":"v","verification_uri_complete":"v","expires_in":600,"interval":2.5})")),
                 json::JsonError);

    const char* models = R"({"credit_unit_micros":1000,"aliases":["fast"],"providers":[
        {"id":"p","name":"P","description":"d","status":"ok","price_multiplier":1,"hold_usd":0.05,"models":["m1","m2"]}]})";
    const auto response = IvraGatewayAIModelsResponse::fromJson(json::parse(models));
    ASSERT_EQ(response.providers.size(), 1U);
    EXPECT_EQ(response.providers[0].models, (std::vector<std::string>{"m1", "m2"}));
    EXPECT_DOUBLE_EQ(response.providers[0].holdUSD, 0.05);
    EXPECT_EQ(IvraGatewayAIModelsResponse::fromJson(response.toJson()), response);
    // An otherwise short but well-formed reply is refused because the aliases key is absent;
    // unlike the account profile, this record fills in no default for it.
    EXPECT_THROW(IvraGatewayAIModelsResponse::fromJson(json::parse(R"({"credit_unit_micros":1000,"providers":[]})")),
                 json::JsonError);
}

TEST(CreditsRecords, UpdatingBalance) {
    IvraCreditAccountProfile base;
    base.heldMicros = 100;
    base.availableMicros = 5;
    base.balanceMicros = 105;
    base.lowBalanceThresholdCredits = std::nullopt;

    // When dollars and credits are both given, dollars win and the 999 is ignored. 0.25 dollars
    // are 250,000 micros; the held 100 stays and is added again for the balance, 250,100.
    const auto dollars = base.updatingBalance(0.25, 999.0);
    EXPECT_EQ(dollars.availableMicros, 250'000);
    EXPECT_EQ(dollars.balanceMicros, 250'100);
    EXPECT_EQ(dollars.heldMicros, 100);
    EXPECT_TRUE(dollars.lowBalance);  // 250 credits is below the default 2000

    // A negative report is raised to zero, not stored as a debt.
    const auto negative = base.updatingBalance(-3.0, std::nullopt);
    EXPECT_EQ(negative.availableMicros, 0);
    EXPECT_TRUE(negative.lowBalance);

    IvraCreditAccountProfile twoMicroUnit = base;
    twoMicroUnit.creditUnitMicros = 2;
    // Credits are multiplied by the profile's own unit, 1.25 * 2 = 2.5 micros, and then rounded to
    // a whole number.
    EXPECT_EQ(twoMicroUnit.updatingBalance(std::nullopt, 1.25).availableMicros, 3);  // 2.5 rounds away from zero

    IvraCreditAccountProfile flagged = base;
    flagged.lowBalance = true;
    const double inf = std::numeric_limits<double>::infinity();
    // With no figure, or only figures that are not finite, the profile comes back as it was, its
    // flag included.
    EXPECT_EQ(flagged.updatingBalance(std::nullopt, std::nullopt), flagged);
    EXPECT_EQ(flagged.updatingBalance(inf, std::nan("")), flagged);
    // Beyond 64 bits, alone or with the held amount, the report is ignored.
    EXPECT_EQ(flagged.updatingBalance(1e13, std::nullopt), flagged);
    IvraCreditAccountProfile heavy = base;
    // One dollar fits by itself, but 1,000,000 micros on top of a held amount only 10 below the
    // maximum would overflow the balance.
    heavy.heldMicros = std::numeric_limits<std::int64_t>::max() - 10;
    EXPECT_EQ(heavy.updatingBalance(1.0, std::nullopt), heavy);

    // Low means strictly below the threshold: 1999 credits are low, exactly 2000 are not. The
    // profile's own threshold of 10 replaces the default and follows the same rule.
    EXPECT_TRUE(base.updatingBalance(std::nullopt, 1999.0).lowBalance);
    EXPECT_FALSE(base.updatingBalance(std::nullopt, 2000.0).lowBalance);
    IvraCreditAccountProfile ownThreshold = base;
    ownThreshold.lowBalanceThresholdCredits = 10;
    EXPECT_FALSE(ownThreshold.updatingBalance(std::nullopt, 10.0).lowBalance);
    EXPECT_TRUE(ownThreshold.updatingBalance(std::nullopt, 9.0).lowBalance);
}

TEST(CreditsRecords, ErrorTextsInBothLanguages) {
    // Must stand before the first error is built, because the texts compared below depend on the
    // interface language.
    testing::ScopedEnglishInterface english;
    const std::string host(cloud::portalHost);
    EXPECT_EQ(IvraCreditsError::notSignedIn().errorDescription(),
              "Connect your " + host + " account first to use Velloro Credits.");
    EXPECT_EQ(IvraCreditsError::unauthorized().errorDescription(),
              "Your Velloro session expired. Please reconnect your " + host + " account.");
    // The amount passed in does not appear in the text.
    EXPECT_EQ(IvraCreditsError::insufficientCredits(42).errorDescription(),
              "Insufficient Velloro Credits. Top up at " + host + " or switch to your own API key / local Ollama.");
    EXPECT_EQ(IvraCreditsError::serverError(502, "bad gateway").errorDescription(), "HTTP 502: bad gateway");
    EXPECT_STREQ(IvraCreditsError::signInCancelled().what(), "Sign-in was cancelled.");
    EXPECT_EQ(IvraCreditsError::signInFailed("as given").errorDescription(), "as given");

    // Switches the texts to Turkish for the rest of the test; the "HTTP 500: x" form stays the
    // same in both languages.
    IvraLanguage::setCurrent(IvraLanguage::tr);
    EXPECT_EQ(IvraCreditsError::signInTimedOut().errorDescription(),
              "Tarayıcı bağlantısı zaman aşımına uğradı. Lütfen yeniden bağlanmayı deneyin.");
    EXPECT_EQ(IvraCreditsError::invalidGatewayURL().errorDescription(), "Geçersiz Velloro API geçit adresi.");
    EXPECT_EQ(IvraCreditsError::serverError(500, "x").errorDescription(), "HTTP 500: x");
}

TEST(CreditsRecords, ServerMessageIsCutWithoutSplittingCharacters) {
    std::string longText;
    for (int i = 0; i < 400; ++i) longText += "ğ";  // two bytes each
    // 400 letters of two bytes make 800 bytes, of which 600 are kept, that is 300 whole letters. A
    // short message passes through unchanged.
    const auto error = IvraCreditsError::serverError(500, longText);
    EXPECT_EQ(error.message().size(), 600U);
    EXPECT_EQ(error.message().substr(0, 2), "ğ");
    EXPECT_EQ(IvraCreditsError::serverError(500, "short").message(), "short");
}

}  // namespace
}  // namespace ivra
