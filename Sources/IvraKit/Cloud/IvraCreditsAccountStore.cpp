#include "IvraKit/Cloud/IvraCreditsAccountStore.hpp"

#include <cmath>

#include "IvraKit/Foundation/Unicode.hpp"

namespace ivra {

namespace {

constexpr double healthWarningRatio = 0.8;

bool reaches(std::optional<double> ratio) { return ratio && *ratio >= healthWarningRatio; }  // NaN never reaches

}  // namespace

std::shared_ptr<IvraCreditsAccountStore> IvraCreditsAccountStore::shared() {
    static const std::shared_ptr<IvraCreditsAccountStore> store = create(IvraCreditsAccountManager::shared());
    return store;
}

std::shared_ptr<IvraCreditsAccountStore> IvraCreditsAccountStore::create(std::shared_ptr<IvraCreditsAccountManager> manager,
                                                                         std::shared_ptr<MainQueue> mainQueue,
                                                                         std::shared_ptr<Clock> clock,
                                                                         cloud::UrlOpener opener) {
    return std::shared_ptr<IvraCreditsAccountStore>(
        new IvraCreditsAccountStore(std::move(manager), std::move(mainQueue), std::move(clock), std::move(opener)));
}

IvraCreditsAccountStore::IvraCreditsAccountStore(std::shared_ptr<IvraCreditsAccountManager> manager,
                                                 std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<Clock> clock,
                                                 cloud::UrlOpener opener)
    : manager_(std::move(manager)),
      mainQueue_(std::move(mainQueue)),
      clock_(std::move(clock)),
      opener_(std::move(opener)),
      wallAnchor_(std::chrono::system_clock::now()),
      clockAnchor_(clock_->now()) {}

IvraCreditsAccountStore::~IvraCreditsAccountStore() = default;

IvraCreditsAccountStore::WallTime IvraCreditsAccountStore::currentTime() const {
    return wallAnchor_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(clock_->now() - clockAnchor_);
}

// MARK: - Derived values

std::string IvraCreditsAccountStore::currentAppName() const {
    const auto& current = profile.get();
    if (current && current->currentAppBudget && !current->currentAppBudget->app.empty())
        return current->currentAppBudget->app;
    return IvraCreditsAccountManager::currentAppName();
}

std::optional<IvraAppBudgetStatus> IvraCreditsAccountStore::currentAppBudget() const {
    const auto& current = profile.get();
    if (!current) return std::nullopt;
    if (current->currentAppBudget) return current->currentAppBudget;
    if (!current->appBudgets) return std::nullopt;
    const std::string wanted = unicode::caseFolded(IvraCreditsAccountManager::currentAppName());
    for (const auto& budget : *current->appBudgets) {
        if (unicode::caseFolded(budget.app) == wanted) return budget;
    }
    return std::nullopt;
}

std::vector<IvraBudgetWarning> IvraCreditsAccountStore::budgetWarnings() const {
    const auto& current = profile.get();
    if (!current || !current->budgetWarnings) return {};
    return *current->budgetWarnings;
}

IvraCreditsHealthStatus IvraCreditsAccountStore::healthStatus() const {
    if (!isSignedIn.get()) return IvraCreditsHealthStatus::disconnected;
    const auto& current = profile.get();
    if (!current) return IvraCreditsHealthStatus::disconnected;
    if (current->availableMicros <= 0) return IvraCreditsHealthStatus::critical;
    const auto budget = currentAppBudget();
    if (budget && budget->exceeded) return IvraCreditsHealthStatus::critical;
    const auto warnings = budgetWarnings();
    for (const auto& warning : warnings) {
        if (warning.isCritical()) return IvraCreditsHealthStatus::critical;
    }
    if (budget && (reaches(budget->effectiveDailyRatio()) || budget->nearLimit || current->lowBalance ||
                   reaches(budget->effectiveMonthlyRatio())))
        return IvraCreditsHealthStatus::warning;
    if (!budget && current->lowBalance) return IvraCreditsHealthStatus::warning;
    if (!warnings.empty()) return IvraCreditsHealthStatus::warning;
    return IvraCreditsHealthStatus::healthy;
}

bool IvraCreditsAccountStore::hasWarningOrAlert() const {
    const auto status = healthStatus();
    return status == IvraCreditsHealthStatus::warning || status == IvraCreditsHealthStatus::critical;
}

// MARK: - Live balance

void IvraCreditsAccountStore::applyLiveBillingBalance(std::optional<double> availableUSD,
                                                      std::optional<double> creditsAvailable) {
    IvraCreditAccountProfile next;
    if (const auto& current = profile.get()) {
        const auto amount = IvraCreditAccountProfile::liveBalanceMicros(
            availableUSD, creditsAvailable, std::max<std::int64_t>(current->creditUnitMicros, 1));
        std::int64_t balance = 0;
        if (!amount || __builtin_add_overflow(*amount, current->heldMicros, &balance)) return;  // beyond 64 bits
        next = current->updatingBalance(availableUSD, creditsAvailable);
    } else {
        // A fresh profile counts in the default unit of 1000 micro-units per credit.
        const auto amount = IvraCreditAccountProfile::liveBalanceMicros(availableUSD, creditsAvailable, 1000);
        if (!amount) return;
        next.balanceMicros = *amount;
        next.availableMicros = *amount;
        next.lowBalance = *amount < 2'000'000;
    }
    profile = std::move(next);
    isSignedIn = true;
    lastSyncedAt = currentTime();
}

}  // namespace ivra
