/*
 * Turns sign-in, balance and budget values into the texts, colours and visibility flags that the
 * credits views show. The functions work only from their arguments and constants and keep no state
 * between calls, so the same values give the same display in each view. Amounts arrive in micros,
 * become credits in creditsFromMicros() and then text. Small shared helpers hold the common rules:
 * hasCap() decides what counts as a limit, and showsBalance() guards access to the profile for the
 * pill's label and tooltip.
 */
#include "IvraKit/UI/Credits/IvraCreditsPresentation.hpp"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <limits>

#include "IvraKit/Cloud/IvraBrowserOpener.hpp"
#include "IvraKit/Cloud/IvraCloudHosts.hpp"
#include "IvraKit/Cloud/IvraCreditsUIFormatter.hpp"
#include "IvraKit/Formatting/TrimmedText.hpp"
#include "IvraKit/Localization/IvraText.hpp"

namespace ivra::ui::credits {

std::string text(IvraLanguage language, std::string_view en, std::string_view tr) {
    return ivraText(en, tr, std::nullopt, language);
}

// Signed out, the sign-in controls are shown; signed in, they appear only while
// showReconnectOptions is set. During a browser sign-in the button spins and the waiting row may
// offer to open the page again; once a device sign-in is pending, the spinner and that offer give
// way to the device code row.
AuthBlockControls authBlockControls(const AuthStoreFlags& store, const AuthOwnFlags& own) {
    AuthBlockControls controls;
    controls.switchAccount = store.isSignedIn;
    controls.signInControls = !store.isSignedIn || own.showReconnectOptions;
    // With the controls hidden, the remaining flags keep their initial values, whatever the store
    // or the disclosures say.
    if (!controls.signInControls) return controls;
    controls.browserButtonEnabled = !store.isSigningIn;
    controls.browserButtonSpinner = store.isSigningIn && !store.hasPendingDeviceSignIn;
    controls.waitingRow = store.isSigningIn;
    controls.waitingForDevice = store.isSigningIn && store.hasPendingDeviceSignIn;
    controls.openBrowserButton = store.isSigningIn && !store.hasPendingDeviceSignIn && store.hasPendingConnectURL;
    controls.deviceCodeRow = store.hasPendingDeviceSignIn;
    controls.otherOptions = own.showOtherOptions;
    controls.deviceCodeEnabled = own.showOtherOptions && !store.isSigningIn;
    // Both disclosures must be open. Closing the outer one hides the token row but leaves
    // showManualToken as it was, so the row returns on reopening.
    controls.connectionCodeActive = own.showOtherOptions && own.showManualToken;
    controls.manualTokenRow = own.showOtherOptions && own.showManualToken;
    // Tied to the row as well as the text, so a code left in a hidden field cannot enable saving.
    controls.saveEnabled = controls.manualTokenRow && !isBlankText(own.manualTokenInput);
    return controls;
}

// Tries the complete address first and falls back to the plain one. An address that may not be
// opened is skipped, and the result is empty when neither passes.
std::optional<std::string> deviceVerificationAddress(const IvraDeviceSignInStart& start) {
    for (const std::string* address : {&start.verificationURIComplete, &start.verificationURI}) {
        if (cloud::isOpenableWebAddress(*address)) return *address;
    }
    return std::nullopt;
}

std::string connectionCodePlaceholder(IvraLanguage language) {
    const std::string host(cloud::portalHost);
    const std::string prefix(connectionCodePrefix);
    return text(language, "Paste " + host + " connection code (" + prefix + "…)…",
                host + " bağlantı kodunu yapıştırın (" + prefix + "…)…");
}

// A unit of zero or less counts as 1, which avoids dividing by zero. With a unit of 10,000,
// 2,500,000 micros give 250 credits.
double creditsFromMicros(std::int64_t micros, std::int64_t creditUnitMicros) {
    return static_cast<double>(micros) / static_cast<double>(std::max<std::int64_t>(creditUnitMicros, 1));
}

std::string creditAmountText(double credits, IvraLanguage language) {
    return IvraCreditsUIFormatter::formatCredits(credits, language) + " " +
           ivraText("cr", "kr", std::nullopt, language);
}

std::string dollarText(std::int64_t availableMicros) {
    double dollars = static_cast<double>(availableMicros) / 1'000'000.0;
    // A negative balance is shown as zero: -500,000 micros give "≈ $0.00", while 12,345,678 give
    // "≈ $12.35".
    if (!std::isfinite(dollars) || dollars < 0) dollars = 0;
    // to_chars, not printf: Qt sets the process locale from the environment, and
    // a Turkish one would turn the point into a comma.
    char buffer[64];
    // The buffer is ample: the largest 64-bit amount has 13 digits before the point here. to_chars
    // writes no terminator, so the string is built from the end pointer.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, dollars, std::chars_format::fixed, 2);
    return "≈ $" + std::string(buffer, written.ptr);
}

// Without a default case the compiler can warn when a new status is not handled. Disconnected, and
// a value outside the enum, end in the muted colour.
IvraColor healthColor(IvraCreditsHealthStatus status) {
    switch (status) {
        case IvraCreditsHealthStatus::healthy: return IvraGlassTokens::success;
        case IvraCreditsHealthStatus::warning: return IvraGlassTokens::warning;
        case IvraCreditsHealthStatus::critical: return IvraGlassTokens::danger;
        case IvraCreditsHealthStatus::disconnected: break;
    }
    return IvraGlassTokens::textMuted;
}

// The exceeded flag wins over a low ratio. Otherwise 0.79 is success, 0.8 is warning and 1 is
// danger; NaN fails both comparisons and ends as success.
IvraColor budgetBarTint(double ratio, bool exceeded) {
    if (ratio >= 1 || exceeded) return IvraGlassTokens::danger;
    if (ratio >= 0.8) return IvraGlassTokens::warning;
    return IvraGlassTokens::success;
}

// 0.125 gives "13" and 10.5 gives "999".
std::string budgetPercentText(double ratio) {
    double percent = std::round(ratio * 100);  // halves away from zero
    // Must come before the limits below: std::min and std::max would let NaN through here, and
    // converting it to an integer is undefined.
    if (std::isnan(percent)) percent = 0;
    percent = std::min(percent, 999.0);
    // An absurd negative ratio must still print: keep it inside the 64-bit range.
    constexpr double lowest = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    percent = std::max(percent, lowest);
    return std::to_string(static_cast<std::int64_t>(percent));
}

namespace {

// A missing, zero or negative limit means no cap.
bool hasCap(const std::optional<double>& limit) { return limit && *limit > 0; }

SpendRow spendRow(std::string label, double spent, const std::optional<double>& limit,
                  const std::optional<double>& effectiveRatio, bool budgetExceeded, IvraLanguage language) {
    SpendRow row;
    row.label = std::move(label);
    row.hasCap = hasCap(limit);
    row.ratio = effectiveRatio.value_or(0);
    // The exceeded flag belongs to the whole budget and is passed to both rows, so the row's own
    // ratio decides which is marked. With 1.2 today and 0.4 this month, only today's row is
    // exceeded.
    row.exceeded = budgetExceeded && row.ratio >= 1;
    const std::string spentText = IvraCreditsUIFormatter::formatCredits(spent, language);
    const std::string unit = text(language, "cr", "kr");
    if (row.hasCap) {
        // The percentage comes from the ratio handed in, not from dividing the two amounts shown
        // before it.
        row.amount = spentText + " / " + IvraCreditsUIFormatter::formatCredits(*limit, language) + " " + unit + " (" +
                     budgetPercentText(row.ratio) + "%)";
    } else {
        row.amount = spentText + " " + unit + " · " + text(language, "No cap", "Limitsiz");
    }
    return row;
}

}  // namespace

std::vector<SpendRow> spendRows(const IvraAppBudgetStatus& budget, IvraLanguage language) {
    return {spendRow(text(language, "Today", "Bugün"), budget.spentTodayCredits, budget.dailyLimitCredits,
                     budget.effectiveDailyRatio(), budget.exceeded, language),
            spendRow(text(language, "This Month", "Bu Ay"), budget.spentMonthCredits, budget.monthlyLimitCredits,
                     budget.effectiveMonthlyRatio(), budget.exceeded, language)};
}

std::optional<BudgetBadge> budgetBadge(const std::optional<IvraAppBudgetStatus>& budget, IvraLanguage language) {
    if (!budget) return std::nullopt;
    // Checked before nearLimit, so a budget with both flags set shows the stronger badge.
    if (budget->exceeded) return BudgetBadge{text(language, "Cap Reached", "Limit Doldu"), IvraGlassTokens::danger};
    if (budget->nearLimit) return BudgetBadge{text(language, "Near Cap", "Limite Yakın"), IvraGlassTokens::warning};
    return std::nullopt;
}

CapsInput readCapsInput(const std::string& dailyText, const std::string& monthlyText) {
    const auto daily = IvraCreditsUIFormatter::parseLimitInput(dailyText);
    const auto monthly = IvraCreditsUIFormatter::parseLimitInput(monthlyText);
    // One invalid field rejects both, so a good daily limit is not passed on beside an unreadable
    // monthly one.
    if (!daily.valid || !monthly.valid) return {};
    return {true, daily.value, monthly.value};
}

bool offersClearCaps(const std::optional<IvraAppBudgetStatus>& budget) {
    return budget && (hasCap(budget->dailyLimitCredits) || hasCap(budget->monthlyLimitCredits));
}

namespace {
// Either part can be missing without the other. Callers read the profile only after this holds.
bool showsBalance(bool isSignedIn, const std::optional<IvraCreditAccountProfile>& profile) {
    return isSignedIn && profile.has_value();
}
}  // namespace

std::string pillLabel(bool isSignedIn, const std::optional<IvraCreditAccountProfile>& profile, IvraLanguage language) {
    if (!showsBalance(isSignedIn, profile)) return text(language, "Credits", "Kredi");
    return creditAmountText(creditsFromMicros(profile->availableMicros, profile->creditUnitMicros), language);
}

std::string pillTooltip(bool isSignedIn, const std::optional<IvraCreditAccountProfile>& profile,
                        const std::vector<IvraBudgetWarning>& warnings, IvraLanguage language) {
    const std::string host(cloud::portalHost);
    if (!showsBalance(isSignedIn, profile)) {
        return text(language, "Connect your " + host + " shared credits wallet",
                    host + " ortak kredi cüzdanınızı bağlayın");
    }
    // The host stands in when the profile has no email. Only the first warning is added, which
    // keeps the tooltip to one line of facts.
    std::string tooltip = pillLabel(isSignedIn, profile, language) + " · " + profile->email.value_or(host);
    if (!warnings.empty()) tooltip += " — " + warnings.front().message;
    return tooltip;
}

// Signed out there is no mark, even at critical health. A low balance or a budget warning is
// enough to show one, but the danger colour needs critical health: a low balance with healthy
// status gives the warning colour.
std::optional<IvraColor> pillWarningMark(bool isSignedIn, const std::optional<IvraCreditAccountProfile>& profile,
                                         const std::vector<IvraBudgetWarning>& warnings, IvraCreditsHealthStatus health) {
    if (!isSignedIn) return std::nullopt;
    const bool attention = (profile && profile->lowBalance) || !warnings.empty() ||
                           health == IvraCreditsHealthStatus::warning || health == IvraCreditsHealthStatus::critical;
    if (!attention) return std::nullopt;
    return health == IvraCreditsHealthStatus::critical ? IvraGlassTokens::danger : IvraGlassTokens::warning;
}

// Follows health alone, so a low balance can show a mark while the border stays subtle.
IvraColor pillBorderColor(IvraCreditsHealthStatus health) {
    if (health == IvraCreditsHealthStatus::warning) return IvraGlassTokens::warning.withOpacity(0.55);
    if (health == IvraCreditsHealthStatus::critical) return IvraGlassTokens::danger.withOpacity(0.65);
    return IvraGlassTokens::borderSubtle;
}

std::string heldText(const IvraCreditAccountProfile& profile, IvraLanguage language) {
    // Nothing held gives an empty string, separator dot included, so no stray dot is left behind.
    if (profile.heldMicros < 1) return {};
    return "· " + text(language, "Held", "Bloke") + ": " +
           IvraCreditsUIFormatter::formatCredits(creditsFromMicros(profile.heldMicros, profile.creditUnitMicros), language);
}

}  // namespace ivra::ui::credits
