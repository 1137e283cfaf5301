#pragma once
// The rules of the credits views as plain functions of store values, own flags
// and language: which sign-in controls show, the budget bars' colours and
// texts, what the cap editor accepts, and the texts of the header pill and the
// wallet. The widgets only paint what these return and forward input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Cloud/IvraCreditsRecords.hpp"
#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"

namespace ivra::ui::credits {

/// The pair's text in `language` (the views' lookup with no catalog key).
std::string text(IvraLanguage language, std::string_view en, std::string_view tr);

/// The first characters of every connection code the portal issues.
inline constexpr std::string_view connectionCodePrefix = "vlr_";

// ---- Sign-in block ---------------------------------------------------------

/// What the sign-in block reads of the account store.
struct AuthStoreFlags {
    bool isSignedIn = false;
    bool isSigningIn = false;
    bool hasPendingConnectURL = false;
    bool hasPendingDeviceSignIn = false;
};

/// The block's own disclosure and input state.
struct AuthOwnFlags {
    bool showOtherOptions = false;
    bool showManualToken = false;
    bool showReconnectOptions = false;
    std::string manualTokenInput;
};

struct AuthBlockControls {
    bool switchAccount = false;         ///< the "Switch Account" disclosure (signed in only)
    bool signInControls = false;        ///< browser button and the other-options disclosure
    bool browserButtonEnabled = false;
    bool browserButtonSpinner = false;  ///< a spinner instead of the browser symbol
    bool waitingRow = false;
    bool waitingForDevice = false;      ///< the waiting text names the device approval
    bool openBrowserButton = false;
    bool deviceCodeRow = false;
    bool otherOptions = false;          ///< "Device Code" and "Connection Code"
    bool deviceCodeEnabled = false;
    bool connectionCodeActive = false;  ///< drawn selected while its entry row is open
    bool manualTokenRow = false;
    bool saveEnabled = false;
    friend bool operator==(const AuthBlockControls&, const AuthBlockControls&) = default;
};

AuthBlockControls authBlockControls(const AuthStoreFlags& store, const AuthOwnFlags& own);

/// The page the device-code row opens: the complete verification address,
/// else the plain one; only addresses the kit's opener accepts (https, or http
/// on loopback). None hides the open button.
std::optional<std::string> deviceVerificationAddress(const IvraDeviceSignInStart& start);

/// "Paste <portal host> connection code (vlr_…)…" and its Turkish form.
std::string connectionCodePlaceholder(IvraLanguage language);

// ---- Amounts ---------------------------------------------------------------

/// Micro-dollars in credits: divided by the credit unit, or by 1 for a unit below 1.
double creditsFromMicros(std::int64_t micros, std::int64_t creditUnitMicros);
/// The formatted amount, a space and the unit ("12,346 cr", "12.346 kr").
std::string creditAmountText(double credits, IvraLanguage language);
/// "≈ $2.50": two decimals with a point in every language; negative or not finite shows 0.00.
std::string dollarText(std::int64_t availableMicros);

IvraColor healthColor(IvraCreditsHealthStatus status);

// ---- Budget summary --------------------------------------------------------

/// `danger` from 1 (or when the period is exceeded), `warning` from 0.8, else `success`.
IvraColor budgetBarTint(double ratio, bool exceeded);
/// The ratio in whole percent, halves away from zero, at most 999; NaN as 0.
std::string budgetPercentText(double ratio);

struct SpendRow {
    std::string label;
    std::string amount;  ///< "12.5 / 50 cr (25%)" or "3.2 cr · No cap"
    bool hasCap = false;
    double ratio = 0;
    bool exceeded = false;
    friend bool operator==(const SpendRow&, const SpendRow&) = default;
};

/// Today's row, then this month's.
std::vector<SpendRow> spendRows(const IvraAppBudgetStatus& budget, IvraLanguage language);

struct BudgetBadge {
    std::string text;
    IvraColor color;
    friend bool operator==(const BudgetBadge&, const BudgetBadge&) = default;
};
/// "Cap Reached" over "Near Cap"; none without a budget or either flag.
std::optional<BudgetBadge> budgetBadge(const std::optional<IvraAppBudgetStatus>& budget, IvraLanguage language);

// ---- Cap editor ------------------------------------------------------------

struct CapsInput {
    bool valid = false;
    std::optional<double> daily;
    std::optional<double> monthly;
    friend bool operator==(const CapsInput&, const CapsInput&) = default;
};
/// Both fields read as the editor saves them; invalid when either is unacceptable.
CapsInput readCapsInput(const std::string& dailyText, const std::string& monthlyText);
/// Clear is offered while this app's budget has a daily or monthly cap above 0.
bool offersClearCaps(const std::optional<IvraAppBudgetStatus>& budget);

// ---- Header pill -----------------------------------------------------------

/// The balance ("1,250 cr") while signed in with a profile, else "Credits".
std::string pillLabel(bool isSignedIn, const std::optional<IvraCreditAccountProfile>& profile, IvraLanguage language);
std::string pillTooltip(bool isSignedIn, const std::optional<IvraCreditAccountProfile>& profile,
                        const std::vector<IvraBudgetWarning>& warnings, IvraLanguage language);
/// The warning mark's colour, or none when no mark is shown.
std::optional<IvraColor> pillWarningMark(bool isSignedIn, const std::optional<IvraCreditAccountProfile>& profile,
                                         const std::vector<IvraBudgetWarning>& warnings, IvraCreditsHealthStatus health);
IvraColor pillBorderColor(IvraCreditsHealthStatus health);

// ---- Wallet popover --------------------------------------------------------

/// "· Held: 12.5" when `heldMicros` is at least 1, else empty.
std::string heldText(const IvraCreditAccountProfile& profile, IvraLanguage language);

}  // namespace ivra::ui::credits
