#pragma once
// What the maker's API gateway tells about a credits account, and the error
// of the whole credits account. Money is in micro-units (1,000,000 per US
// dollar) as signed 64-bit integers; credits are micro-units divided by the
// account's credit unit. Decoding follows the gateway's snake-case keys and is
// all-or-nothing: a present key of the wrong type fails the whole record, and
// 64-bit amounts accept integral numbers only.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Foundation/Json.hpp"

namespace ivra {

/// The reply of the device-code request; every key is required.
struct IvraDeviceSignInStart {
    std::string deviceCode;
    std::string userCode;
    std::string verificationURI;
    std::string verificationURIComplete;
    std::int64_t expiresIn = 0;  ///< seconds
    std::int64_t interval = 0;   ///< seconds between polls

    static IvraDeviceSignInStart fromJson(const json::Value& value);
    json::Value toJson() const;
    friend bool operator==(const IvraDeviceSignInStart&, const IvraDeviceSignInStart&) = default;
};

/// The outcome of one device-token poll.
class IvraDevicePollResult {
public:
    enum class Kind { approved, pending, slowDown, denied, expired };

    static IvraDevicePollResult approved(std::string token) { return IvraDevicePollResult(Kind::approved, std::move(token)); }
    static IvraDevicePollResult pending() { return IvraDevicePollResult(Kind::pending, {}); }
    static IvraDevicePollResult slowDown() { return IvraDevicePollResult(Kind::slowDown, {}); }
    static IvraDevicePollResult denied() { return IvraDevicePollResult(Kind::denied, {}); }
    static IvraDevicePollResult expired() { return IvraDevicePollResult(Kind::expired, {}); }

    Kind kind() const { return kind_; }
    /// The issued token (approved only; empty otherwise).
    const std::string& token() const { return token_; }
    friend bool operator==(const IvraDevicePollResult&, const IvraDevicePollResult&) = default;

private:
    IvraDevicePollResult(Kind kind, std::string token) : kind_(kind), token_(std::move(token)) {}
    Kind kind_;
    std::string token_;
};

/// One app's caps and spending, in credits.
struct IvraAppBudgetStatus {
    std::string app;
    std::optional<double> dailyLimitCredits;
    std::optional<double> monthlyLimitCredits;
    double spentTodayCredits = 0;
    double spentMonthCredits = 0;
    std::optional<double> dailyRatio;
    std::optional<double> monthlyRatio;
    bool nearLimit = false;
    bool exceeded = false;
    std::optional<double> lowBalanceThresholdCredits;

    const std::string& id() const { return app; }
    /// `dailyRatio`, else spent today / daily cap for a cap above 0.
    std::optional<double> effectiveDailyRatio() const;
    std::optional<double> effectiveMonthlyRatio() const;
    /// A daily or monthly cap above 0 is set.
    bool hasAnyLimit() const;

    static IvraAppBudgetStatus fromJson(const json::Value& value);
    json::Value toJson() const;
    friend bool operator==(const IvraAppBudgetStatus&, const IvraAppBudgetStatus&) = default;
};

struct IvraBudgetWarning {
    std::string kind;
    std::string severity;
    std::optional<std::string> app;
    std::string message;

    /// kind|severity|app|message (an absent app is the empty text).
    std::string id() const;
    /// The severity is "critical" in any letter case.
    bool isCritical() const;

    static IvraBudgetWarning fromJson(const json::Value& value);
    json::Value toJson() const;
    friend bool operator==(const IvraBudgetWarning&, const IvraBudgetWarning&) = default;
};

/// The signed-in account (GET /v1/me). Every key may be missing.
struct IvraCreditAccountProfile {
    std::optional<std::string> userId;
    std::optional<std::string> email;
    std::optional<std::string> name;
    std::int64_t balanceMicros = 0;
    std::int64_t heldMicros = 0;
    std::int64_t availableMicros = 0;
    std::int64_t creditUnitMicros = 1000;
    bool lowBalance = false;
    std::string portalUrl;  ///< the built-in portal address when the gateway gives none
    std::optional<double> lowBalanceThresholdCredits;
    std::optional<std::vector<IvraAppBudgetStatus>> appBudgets;
    std::optional<IvraAppBudgetStatus> currentAppBudget;
    std::optional<std::vector<IvraBudgetWarning>> budgetWarnings;

    /// Low-balance threshold used when the account names none, in credits.
    static constexpr double defaultLowBalanceThresholdCredits = 2000;

    /// A profile with the built-in portal address and every other field at its default.
    IvraCreditAccountProfile();

    double creditsAvailable() const;
    double creditsHeld() const;
    double availableUSD() const;

    /// A copy with the live balance reported by an AI reply: US dollars win
    /// over credits; a figure that is absent or not finite is skipped. With
    /// neither usable, or an amount that does not fit the 64-bit fields, the
    /// profile comes back unchanged.
    IvraCreditAccountProfile updatingBalance(std::optional<double> availableUSD,
                                             std::optional<double> creditsAvailable) const;
    /// The micro-units of a live balance: US dollars × 1,000,000, else credits ×
    /// `unit`, rounded half away from zero and at least 0; none when neither
    /// figure is finite or the amount does not fit a signed 64-bit integer.
    static std::optional<std::int64_t> liveBalanceMicros(std::optional<double> availableUSD,
                                                         std::optional<double> creditsAvailable, std::int64_t unit);

    /// Throws json::JsonError for a wrong type, a malformed nested record, or
    /// held plus available beyond the 64-bit range when no balance is given.
    static IvraCreditAccountProfile fromJson(const json::Value& value);
    json::Value toJson() const;
    friend bool operator==(const IvraCreditAccountProfile&, const IvraCreditAccountProfile&) = default;
};

struct IvraGatewayAIProvider {
    std::string id;
    std::string name;
    std::string description;
    std::string status;
    double priceMultiplier = 0;
    double holdUSD = 0;
    std::vector<std::string> models;

    static IvraGatewayAIProvider fromJson(const json::Value& value);
    json::Value toJson() const;
    friend bool operator==(const IvraGatewayAIProvider&, const IvraGatewayAIProvider&) = default;
};

/// GET /v1/ai/models; every key is required.
struct IvraGatewayAIModelsResponse {
    std::int64_t creditUnitMicros = 0;
    std::vector<IvraGatewayAIProvider> providers;
    std::vector<std::string> aliases;

    static IvraGatewayAIModelsResponse fromJson(const json::Value& value);
    json::Value toJson() const;
    friend bool operator==(const IvraGatewayAIModelsResponse&, const IvraGatewayAIModelsResponse&) = default;
};

enum class IvraCreditsHealthStatus { disconnected, healthy, warning, critical };

/// The error of the credits account. `what()` is the message in the interface
/// language of the moment the error was made; `errorDescription()` resolves it again.
class IvraCreditsError : public std::runtime_error {
public:
    enum class Case {
        insufficientCredits,
        serverError,
        signInFailed,
        invalidGatewayURL,
        notSignedIn,
        unauthorized,
        signInTimedOut,
        signInCancelled,
    };
    /// Characters of a server message that are kept.
    static constexpr std::size_t maxServerMessageCharacters = 300;

    static IvraCreditsError insufficientCredits(std::optional<std::int64_t> availableMicros = std::nullopt);
    /// The message is cut to `maxServerMessageCharacters` characters.
    static IvraCreditsError serverError(std::int64_t status, std::string_view message);
    /// `message` is already in the user's language.
    static IvraCreditsError signInFailed(std::string message);
    static IvraCreditsError invalidGatewayURL();
    static IvraCreditsError notSignedIn();
    static IvraCreditsError unauthorized();
    static IvraCreditsError signInTimedOut();
    static IvraCreditsError signInCancelled();

    Case errorCase() const { return case_; }
    std::optional<std::int64_t> availableMicros() const { return availableMicros_; }
    std::int64_t status() const { return status_; }
    /// The server's message (serverError) or the sign-in failure text (signInFailed).
    const std::string& message() const { return message_; }

    /// The message in the current interface language.
    std::string errorDescription() const;

    friend bool operator==(const IvraCreditsError& a, const IvraCreditsError& b) {
        return a.case_ == b.case_ && a.availableMicros_ == b.availableMicros_ && a.status_ == b.status_ &&
               a.message_ == b.message_;
    }

private:
    IvraCreditsError(Case errorCase, std::optional<std::int64_t> availableMicros, std::int64_t status, std::string message);

    Case case_;
    std::optional<std::int64_t> availableMicros_;
    std::int64_t status_ = 0;
    std::string message_;
};

}  // namespace ivra
