/*
 * Turns the JSON of the credits gateway into records and back, and works out ratios, credit
 * figures and live balances from them. Each decoder checks for an object first and then fills a
 * local record, so an exception leaves the caller with no half-filled one. The account profile
 * decodes its nested budgets and warnings through their own decoders, and the encoders write the
 * same keys, leaving out absent optionals. A live balance is applied to a copy of the profile,
 * never in place. The error type at the end builds its text from a case and the data stored with
 * it.
 */
#include "IvraKit/Cloud/IvraCreditsRecords.hpp"

#include <cmath>
#include <limits>

#include "IvraKit/Cloud/IvraCloudHosts.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Foundation/Unicode.hpp"
#include "IvraKit/Localization/IvraText.hpp"

namespace ivra {

namespace {

using json::Value;

// A given ratio wins even where it disagrees with the two amounts. Otherwise 150 spent of 200
// gives 0.75 and 250 of 200 gives 1.25, as nothing caps the result at 1. A limit of 0 or less
// gives no ratio, which also rules out a division by zero.
std::optional<double> ratio(std::optional<double> given, double spent, std::optional<double> limit) {
    if (given) return given;
    if (limit && *limit > 0) return spent / *limit;  // a NaN limit fails the comparison
    return std::nullopt;
}

// An absent value leaves its key out instead of writing null, so the decoders here find it absent
// again.
template <typename T>
void putOptional(Value& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

/// Elements of an optional array member, each decoded by `decode`; absent when the key is missing or null.
template <typename Record, typename Decode>
std::optional<std::vector<Record>> optionalArray(const Value& object, const char* key, Decode decode) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_array()) throw json::JsonError(std::string("'") + key + "': expected an array");
    std::vector<Record> records;
    // An empty array gives a present but empty vector, which stays distinct from an absent one.
    // The first element that fails to decode throws and drops those already collected.
    for (const Value& element : *it) records.push_back(decode(element));
    return records;
}

// Unlike `optionalArray`, a missing key is an error here, and so is null, because null is not an
// array. An empty array is accepted and gives an empty vector.
std::vector<std::string> requireStrings(const Value& object, const char* key) {
    const Value& member = json::requireMember(object, key);
    if (!member.is_array()) throw json::JsonError(std::string("'") + key + "': expected an array");
    std::vector<std::string> strings;
    for (const Value& element : member) strings.push_back(json::asString(element, key));
    return strings;
}

/// `value` rounded half away from zero, at least 0; absent when it does not fit a signed 64-bit integer.
std::optional<std::int64_t> roundedMicros(double value) {
    // A negative amount becomes 0, so -7 gives 0, while 2.5 gives 3. Infinity passes through here
    // and is turned away by the range check below. The callers filter their figures through
    // `finite` first, so no NaN arrives.
    const double rounded = std::max(0.0, std::round(value));
    // 2^63 is exactly representable; every double below it converts safely.
    if (!(rounded < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
}

// Makes NaN and the infinities look absent, so that a caller needs one test before it moves on to
// its next figure.
std::optional<double> finite(std::optional<double> value) {
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}

}  // namespace

// MARK: - Device sign-in

IvraDeviceSignInStart IvraDeviceSignInStart::fromJson(const Value& value) {
    json::requireObject(value, "device sign-in");
    IvraDeviceSignInStart start;
    start.deviceCode = json::requireString(value, "device_code");
    start.userCode = json::requireString(value, "user_code");
    start.verificationURI = json::requireString(value, "verification_uri");
    start.verificationURIComplete = json::requireString(value, "verification_uri_complete");
    start.expiresIn = json::requireInt64(value, "expires_in");
    start.interval = json::requireInt64(value, "interval");
    return start;
}

Value IvraDeviceSignInStart::toJson() const {
    // The keys mirror `fromJson` one for one; a key renamed on one side alone would make a written
    // record fail to decode.
    return Value{{"device_code", deviceCode},
                 {"user_code", userCode},
                 {"verification_uri", verificationURI},
                 {"verification_uri_complete", verificationURIComplete},
                 {"expires_in", expiresIn},
                 {"interval", interval}};
}

// MARK: - App budget

std::optional<double> IvraAppBudgetStatus::effectiveDailyRatio() const {
    return ratio(dailyRatio, spentTodayCredits, dailyLimitCredits);
}

// Follows the daily rule with the month's figures. The two are independent: a budget with just a
// monthly cap can have a ratio here and none for the day.
std::optional<double> IvraAppBudgetStatus::effectiveMonthlyRatio() const {
    return ratio(monthlyRatio, spentMonthCredits, monthlyLimitCredits);
}

bool IvraAppBudgetStatus::hasAnyLimit() const {
    // A cap of 0 counts as no cap, in line with `ratio`. Ratios sent by the gateway are not looked
    // at, so this can be false while an effective ratio exists.
    return (dailyLimitCredits && *dailyLimitCredits > 0) || (monthlyLimitCredits && *monthlyLimitCredits > 0);
}

IvraAppBudgetStatus IvraAppBudgetStatus::fromJson(const Value& value) {
    json::requireObject(value, "app budget");
    IvraAppBudgetStatus budget;
    budget.app = json::requireString(value, "app");
    budget.dailyLimitCredits = json::optionalDouble(value, "daily_limit_credits");
    budget.monthlyLimitCredits = json::optionalDouble(value, "monthly_limit_credits");
    // Missing spending reads as 0, so a budget with a cap of 500 and no spending key has a ratio
    // of 0 rather than none. Caps and ratios stay optional so that `toJson` can leave them out
    // again.
    budget.spentTodayCredits = json::optionalDouble(value, "spent_today_credits").value_or(0);
    budget.spentMonthCredits = json::optionalDouble(value, "spent_month_credits").value_or(0);
    budget.dailyRatio = json::optionalDouble(value, "daily_ratio");
    budget.monthlyRatio = json::optionalDouble(value, "monthly_ratio");
    // Both flags come from the gateway and are not derived from the ratios. A missing flag is
    // false even when spending is above the cap.
    budget.nearLimit = json::optionalBool(value, "near_limit").value_or(false);
    budget.exceeded = json::optionalBool(value, "exceeded").value_or(false);
    budget.lowBalanceThresholdCredits = json::optionalDouble(value, "low_balance_threshold_credits");
    return budget;
}

Value IvraAppBudgetStatus::toJson() const {
    Value object = Value::object();
    object["app"] = app;
    putOptional(object, "daily_limit_credits", dailyLimitCredits);
    putOptional(object, "monthly_limit_credits", monthlyLimitCredits);
    // Spending and the two flags are written even if the decoded JSON lacked them. Such a record
    // gains keys holding 0 or false, which decode to the same values.
    object["spent_today_credits"] = spentTodayCredits;
    object["spent_month_credits"] = spentMonthCredits;
    putOptional(object, "daily_ratio", dailyRatio);
    putOptional(object, "monthly_ratio", monthlyRatio);
    object["near_limit"] = nearLimit;
    object["exceeded"] = exceeded;
    putOptional(object, "low_balance_threshold_credits", lowBalanceThresholdCredits);
    return object;
}

// MARK: - Budget warning

std::string IvraBudgetWarning::id() const { return kind + "|" + severity + "|" + app.value_or("") + "|" + message; }

// Lower-casing serves the comparison alone and the stored severity keeps its letters. "Critical"
// and "critical" therefore both count as critical but give different ids.
bool IvraBudgetWarning::isCritical() const { return unicode::lowercased(severity) == "critical"; }

IvraBudgetWarning IvraBudgetWarning::fromJson(const Value& value) {
    json::requireObject(value, "budget warning");
    IvraBudgetWarning warning;
    warning.kind = json::requireString(value, "kind");
    warning.severity = json::requireString(value, "severity");
    // The one member that may be absent. Without it the id has two bars in a row, as in
    // "kind|severity||message".
    warning.app = json::optionalString(value, "app");
    warning.message = json::requireString(value, "message");
    return warning;
}

Value IvraBudgetWarning::toJson() const {
    Value object{{"kind", kind}, {"severity", severity}, {"message", message}};
    // Added after the required members, because an absent app must leave no key behind.
    putOptional(object, "app", app);
    return object;
}

// MARK: - Profile

IvraCreditAccountProfile::IvraCreditAccountProfile() : portalUrl(cloud::portalBaseURL) {}

namespace {
// The unit is a public field and can be set to 0 or less after decoding, so the divisor is raised
// to at least 1 at each use.
double unitOf(const IvraCreditAccountProfile& profile) {
    return static_cast<double>(std::max<std::int64_t>(profile.creditUnitMicros, 1));
}
}  // namespace

// With a unit of 1000, 2,500,000 micro-units are 2500 credits and 1,500 are 1.5, as fractions are
// kept. Converting to double is exact up to 2^53 micro-units; beyond that the lowest digits may be
// rounded.
double IvraCreditAccountProfile::creditsAvailable() const { return static_cast<double>(availableMicros) / unitOf(*this); }

double IvraCreditAccountProfile::creditsHeld() const { return static_cast<double>(heldMicros) / unitOf(*this); }

// Dollars use the fixed 1,000,000 and not the credit unit: 2,500,000 micro-units are 2.50 dollars
// whatever the unit is.
double IvraCreditAccountProfile::availableUSD() const { return static_cast<double>(availableMicros) / 1'000'000.0; }

std::optional<std::int64_t> IvraCreditAccountProfile::liveBalanceMicros(std::optional<double> usd,
                                                                        std::optional<double> credits,
                                                                        std::int64_t unit) {
    // A finite dollar figure decides alone: 1.25 gives 1,250,000. If its amount does not fit, the
    // result is none and the credits are not tried.
    if (const auto dollars = finite(usd)) return roundedMicros(*dollars * 1'000'000.0);
    // Reached when the dollars are absent or not finite: 12.5 credits at a unit of 1000 give
    // 12,500. The unit is used as passed, so raising it to at least 1 is left to the caller.
    if (const auto creditFigure = finite(credits)) return roundedMicros(*creditFigure * static_cast<double>(unit));
    return std::nullopt;
}

IvraCreditAccountProfile IvraCreditAccountProfile::updatingBalance(std::optional<double> usd,
                                                                   std::optional<double> credits) const {
    // The same floor as in `unitOf`. One value serves the conversion, the stored unit and the
    // threshold test, so the three cannot disagree.
    const std::int64_t unit = std::max<std::int64_t>(creditUnitMicros, 1);
    const auto amount = liveBalanceMicros(usd, credits, unit);
    // A live balance that cannot be represented is ignored rather than clamped.
    std::int64_t balance = 0;
    // The live figure covers the available part alone, so the total is rebuilt by adding the held
    // amount already known. The order matters: `amount` is tested before it is dereferenced. The
    // builtin reports overflow instead of running into undefined signed arithmetic.
    if (!amount || __builtin_add_overflow(*amount, heldMicros, &balance)) return *this;

    IvraCreditAccountProfile updated = *this;
    // For example, 1.5 dollars with 200,000 held gives 1,500,000 available and a balance of
    // 1,700,000. At a unit of 1000 that is 1500 credits, below the default threshold of 2000, so
    // the balance is marked low.
    updated.availableMicros = *amount;
    updated.balanceMicros = balance;
    updated.creditUnitMicros = unit;
    const double threshold = lowBalanceThresholdCredits.value_or(defaultLowBalanceThresholdCredits);
    // An amount of 0 is low even when the threshold is 0 or less. The comparison is strict, so
    // exactly 2000 credits against a threshold of 2000 is not low.
    updated.lowBalance = *amount == 0 || static_cast<double>(*amount) / static_cast<double>(unit) < threshold;
    return updated;
}

IvraCreditAccountProfile IvraCreditAccountProfile::fromJson(const Value& value) {
    json::requireObject(value, "account profile");
    IvraCreditAccountProfile profile;
    profile.userId = json::optionalString(value, "user_id");
    profile.email = json::optionalString(value, "email");
    profile.name = json::optionalString(value, "name");
    profile.availableMicros = json::optionalInt64(value, "available_micros").value_or(0);
    profile.heldMicros = json::optionalInt64(value, "held_micros").value_or(0);
    // The condition tests presence, not the amount, so a balance of 0 is kept. A given balance is
    // stored as sent and not compared with held plus available; the sum is used just when the key
    // is absent.
    if (const auto balance = json::optionalInt64(value, "balance_micros")) {
        profile.balanceMicros = *balance;
    } else if (__builtin_add_overflow(profile.heldMicros, profile.availableMicros, &profile.balanceMicros)) {
        throw json::JsonError("'held_micros' plus 'available_micros' exceed a signed 64-bit amount");
    }
    // A missing unit becomes 1000, and 0 or a negative one becomes 1. `toJson` then writes the
    // corrected unit, not the one received.
    profile.creditUnitMicros = std::max<std::int64_t>(json::optionalInt64(value, "credit_unit_micros").value_or(1000), 1);
    // Decoding takes the gateway's flag as it is, without applying the threshold.
    // `updatingBalance` is what computes the flag anew.
    profile.lowBalance = json::optionalBool(value, "low_balance").value_or(false);
    // A missing key leaves the address that the constructor has put there.
    if (auto portal = json::optionalString(value, "portal_url")) profile.portalUrl = std::move(*portal);
    profile.lowBalanceThresholdCredits = json::optionalDouble(value, "low_balance_threshold_credits");
    profile.appBudgets = optionalArray<IvraAppBudgetStatus>(value, "app_budgets", IvraAppBudgetStatus::fromJson);
    // Null counts as absent, as in `optionalArray`. Anything else goes to the budget decoder,
    // which insists on an object.
    if (const auto it = value.find("current_app_budget"); it != value.end() && !it->is_null())
        profile.currentAppBudget = IvraAppBudgetStatus::fromJson(*it);
    profile.budgetWarnings = optionalArray<IvraBudgetWarning>(value, "budget_warnings", IvraBudgetWarning::fromJson);
    return profile;
}

Value IvraCreditAccountProfile::toJson() const {
    Value object = Value::object();
    putOptional(object, "user_id", userId);
    putOptional(object, "email", email);
    putOptional(object, "name", name);
    // Written in every case, so a profile that is decoded again takes this balance and does not
    // recompute it from the two parts.
    object["balance_micros"] = balanceMicros;
    object["held_micros"] = heldMicros;
    object["available_micros"] = availableMicros;
    object["credit_unit_micros"] = creditUnitMicros;
    object["low_balance"] = lowBalance;
    // The address is written even if it is the built-in one, so a stored profile brings its own
    // address back when decoded.
    object["portal_url"] = portalUrl;
    putOptional(object, "low_balance_threshold_credits", lowBalanceThresholdCredits);
    // The array is created before the loop so that an empty list is written as [] and stays
    // distinct from an absent one.
    if (appBudgets) {
        object["app_budgets"] = Value::array();
        for (const auto& budget : *appBudgets) object["app_budgets"].push_back(budget.toJson());
    }
    if (currentAppBudget) object["current_app_budget"] = currentAppBudget->toJson();
    if (budgetWarnings) {
        object["budget_warnings"] = Value::array();
        for (const auto& warning : *budgetWarnings) object["budget_warnings"].push_back(warning.toJson());
    }
    return object;
}

// MARK: - Gateway AI providers

IvraGatewayAIProvider IvraGatewayAIProvider::fromJson(const Value& value) {
    json::requireObject(value, "AI provider");
    IvraGatewayAIProvider provider;
    provider.id = json::requireString(value, "id");
    provider.name = json::requireString(value, "name");
    provider.description = json::requireString(value, "description");
    provider.status = json::requireString(value, "status");
    // Price and hold are required, so the zeros the struct starts with do not survive a successful
    // decode and cannot pass for real prices.
    provider.priceMultiplier = json::requireDouble(value, "price_multiplier");
    provider.holdUSD = json::requireDouble(value, "hold_usd");
    provider.models = requireStrings(value, "models");
    return provider;
}

Value IvraGatewayAIProvider::toJson() const {
    return Value{{"id", id},
                 {"name", name},
                 {"description", description},
                 {"status", status},
                 {"price_multiplier", priceMultiplier},
                 {"hold_usd", holdUSD},
                 {"models", models}};
}

IvraGatewayAIModelsResponse IvraGatewayAIModelsResponse::fromJson(const Value& value) {
    json::requireObject(value, "AI model list");
    IvraGatewayAIModelsResponse response;
    // Taken as sent, without the floor of 1 that the account profile applies.
    response.creditUnitMicros = json::requireInt64(value, "credit_unit_micros");
    const Value& providers = json::requireMember(value, "providers");
    if (!providers.is_array()) throw json::JsonError("'providers': expected an array");
    // The gateway's order is kept, and one malformed provider fails the whole list.
    for (const Value& element : providers) response.providers.push_back(IvraGatewayAIProvider::fromJson(element));
    response.aliases = requireStrings(value, "aliases");
    return response;
}

Value IvraGatewayAIModelsResponse::toJson() const {
    Value providerList = Value::array();
    for (const auto& provider : providers) providerList.push_back(provider.toJson());
    return Value{{"credit_unit_micros", creditUnitMicros}, {"providers", providerList}, {"aliases", aliases}};
}

// MARK: - Error

IvraCreditsError::IvraCreditsError(Case errorCase, std::optional<std::int64_t> availableMicros, std::int64_t status,
                                   std::string message)
    : std::runtime_error(""), case_(errorCase), availableMicros_(availableMicros), status_(status),
      message_(std::move(message)) {
    // The base is constructed before the members, but its text depends on them. It therefore
    // starts empty and is replaced here, once case, status and message are set. The assignment
    // touches the base part alone.
    static_cast<std::runtime_error&>(*this) = std::runtime_error(errorDescription());
}

// The amount travels with the error as data; the text from `errorDescription` does not mention it.
IvraCreditsError IvraCreditsError::insufficientCredits(std::optional<std::int64_t> availableMicros) {
    return IvraCreditsError(Case::insufficientCredits, availableMicros, 0, {});
}

IvraCreditsError IvraCreditsError::serverError(std::int64_t status, std::string_view message) {
    // A gateway can answer with a whole HTML page; only its start is worth showing.
    const std::string text = isValidUtf8(message) ? std::string(message) : sanitizeUtf8(message);
    // The text is made valid UTF-8 before it is cut. The limit counts graphemes, not bytes, so an
    // accented letter or a joined emoji is not split, and the kept text can be longer than 300
    // bytes.
    return IvraCreditsError(Case::serverError, std::nullopt, status, unicode::graphemePrefix(text, maxServerMessageCharacters));
}

// Kept at full length, unlike a server message. The text is returned as it stands, so a later
// change of language does not translate it.
IvraCreditsError IvraCreditsError::signInFailed(std::string message) {
    return IvraCreditsError(Case::signInFailed, std::nullopt, 0, std::move(message));
}

// This case and the four below carry no data, so their text follows from the case alone. The
// status of 0 stands for no HTTP status.
IvraCreditsError IvraCreditsError::invalidGatewayURL() { return IvraCreditsError(Case::invalidGatewayURL, std::nullopt, 0, {}); }
IvraCreditsError IvraCreditsError::notSignedIn() { return IvraCreditsError(Case::notSignedIn, std::nullopt, 0, {}); }
IvraCreditsError IvraCreditsError::unauthorized() { return IvraCreditsError(Case::unauthorized, std::nullopt, 0, {}); }
IvraCreditsError IvraCreditsError::signInTimedOut() { return IvraCreditsError(Case::signInTimedOut, std::nullopt, 0, {}); }
IvraCreditsError IvraCreditsError::signInCancelled() {
    return IvraCreditsError(Case::signInCancelled, std::nullopt, 0, {});
}

// The constructor calls this too, so it may rely on nothing but the members set before the
// constructor's body.
std::string IvraCreditsError::errorDescription() const {
    const std::string host(cloud::portalHost);
    switch (case_) {
        case Case::insufficientCredits:
            return ivraText("Insufficient Velloro Credits. Top up at " + host +
                                " or switch to your own API key / local Ollama.",
                            "Velloro Krediniz yetersiz. " + host +
                                " üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel Ollama'ya geçebilirsiniz.");
        // Not translated: status 502 with the message "Bad Gateway" reads "HTTP 502: Bad Gateway".
        case Case::serverError: return "HTTP " + std::to_string(status_) + ": " + message_;
        case Case::signInFailed: return message_;
        case Case::invalidGatewayURL:
            return ivraText("Invalid Velloro API gateway URL.", "Geçersiz Velloro API geçit adresi.");
        case Case::notSignedIn:
            return ivraText("Connect your " + host + " account first to use Velloro Credits.",
                            "Velloro Kredisi kullanmak için önce " + host + " hesabınızı bağlayın.");
        case Case::unauthorized:
            return ivraText("Your Velloro session expired. Please reconnect your " + host + " account.",
                            "Velloro oturumunuzun süresi doldu. Lütfen " + host + " hesabınızı yeniden bağlayın.");
        case Case::signInTimedOut:
            return ivraText("Browser sign-in timed out. Please try connecting again.",
                            "Tarayıcı bağlantısı zaman aşımına uğradı. Lütfen yeniden bağlanmayı deneyin.");
        case Case::signInCancelled: return ivraText("Sign-in was cancelled.", "Hesap bağlantısı iptal edildi.");
    }
    // Every case above returns, so this is reached just for a value outside the enum. A new case
    // needs its own branch, or its text would be empty.
    return {};
}

}  // namespace ivra
