#pragma once
// The credits account as the credits and AI settings views see it: signed in
// or not, the profile with balance, budgets and warnings, the gateway's AI
// back-ends, running operations and the last error text, plus this app's
// budget and a four-level health derived from them.
//
// Every field is read and written on the main thread only. Operations start
// there and return at once; the manager's requests run on worker threads,
// whose results come back through the main queue, and a completion, when
// given, runs on the main thread once the operation has finished.

#include <atomic>
#include <chrono>
#include <exception>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "IvraKit/Cloud/IvraBrowserOpener.hpp"
#include "IvraKit/Cloud/IvraCreditsAccountManager.hpp"
#include "IvraKit/Cloud/IvraCreditsRecords.hpp"
#include "IvraKit/Foundation/Clock.hpp"
#include "IvraKit/Foundation/MainQueue.hpp"
#include "IvraKit/Foundation/Published.hpp"

namespace ivra {

class IvraCreditsAccountStore : public std::enable_shared_from_this<IvraCreditsAccountStore> {
public:
    using WallTime = std::chrono::system_clock::time_point;

    /// The process's store over `IvraCreditsAccountManager::shared()`, the
    /// installed main queue and the steady clock; created on first use.
    static std::shared_ptr<IvraCreditsAccountStore> shared();

    /// A store over `manager`. Makes no request. `opener` opens portal and
    /// verification pages (xdg-open when empty).
    static std::shared_ptr<IvraCreditsAccountStore> create(std::shared_ptr<IvraCreditsAccountManager> manager,
                                                           std::shared_ptr<MainQueue> mainQueue = MainQueue::shared(),
                                                           std::shared_ptr<Clock> clock = Clock::steady(),
                                                           cloud::UrlOpener opener = {});
    ~IvraCreditsAccountStore();
    IvraCreditsAccountStore(const IvraCreditsAccountStore&) = delete;
    IvraCreditsAccountStore& operator=(const IvraCreditsAccountStore&) = delete;

    /// Fires before any published field below changes.
    ChangeSignal objectWillChange;

    Published<bool> isSignedIn{objectWillChange, false};
    Published<std::optional<IvraCreditAccountProfile>> profile{objectWillChange, std::nullopt};
    Published<std::vector<IvraGatewayAIProvider>> activeAIProviders{objectWillChange, {}};
    Published<bool> isRefreshing{objectWillChange, false};
    Published<bool> isSigningIn{objectWillChange, false};
    Published<bool> isSavingBudget{objectWillChange, false};
    Published<std::optional<std::string>> pendingConnectURL{objectWillChange, std::nullopt};
    Published<std::optional<IvraDeviceSignInStart>> pendingDeviceSignIn{objectWillChange, std::nullopt};
    Published<std::optional<WallTime>> lastSyncedAt{objectWillChange, std::nullopt};
    Published<std::optional<std::string>> lastError{objectWillChange, std::nullopt};

    const std::shared_ptr<IvraCreditsAccountManager>& manager() const { return manager_; }
    /// The queue whose thread owns this store's fields.
    const std::shared_ptr<MainQueue>& mainQueue() const { return mainQueue_; }

    /// The name of this app's budget at the gateway: the profile's current app budget's app, else the app's name.
    std::string currentAppName() const;
    /// The profile's current app budget, else its entry for this app (letter case ignored).
    std::optional<IvraAppBudgetStatus> currentAppBudget() const;
    std::vector<IvraBudgetWarning> budgetWarnings() const;
    IvraCreditsHealthStatus healthStatus() const;
    bool hasWarningOrAlert() const;

    /// Folds a balance reported with an AI reply into the profile (building
    /// one when there is none) and marks the account signed in. Values that
    /// are not finite count as absent; with neither present nothing changes.
    void applyLiveBillingBalance(std::optional<double> availableUSD, std::optional<double> creditsAvailable);

    /// Brings sign-in state, profile and AI back-ends up to date. Single-flight:
    /// while a refresh runs another returns at once (its completion right away).
    /// A stop requested on `cancellation` drops the request in flight and ends
    /// the refresh leaving the account as it was (no error, no sign-out).
    void refresh(std::function<void()> completion = {}, std::stop_token cancellation = {});
    /// Refreshes when nothing was loaded yet, the state is `maxAgeSeconds` old
    /// or older, or whether a token is saved no longer matches `isSignedIn`.
    void refreshIfStale(double maxAgeSeconds, std::function<void()> completion = {}, std::stop_token cancellation = {});

    /// Starts the browser sign-in (cancelling a running sign-in) and returns.
    void startOneClickSignIn();
    /// Starts the device-code sign-in (cancelling a running sign-in) and returns.
    void startDeviceSignIn();
    /// Cancels the running sign-in, if any, and clears its fields; `lastError` stays.
    void cancelPendingSignIn();
    /// A sign-in task is running.
    bool hasActiveSignInTask() const { return activeSignInTask_.has_value(); }
    /// Saves a pasted token and refreshes; the completion gets `isSignedIn` afterwards.
    void saveManualToken(const std::string& text, std::function<void(bool signedIn)> completion = {});
    /// Writes this app's caps (or those of `app` when it is not blank) and
    /// refreshes; the completion gets whether they were written.
    void saveAppBudget(const std::optional<std::string>& app, std::optional<double> dailyLimitCredits,
                       std::optional<double> monthlyLimitCredits, std::optional<double> lowBalanceThresholdCredits,
                       std::function<void(bool saved)> completion = {});
    void deleteAppBudget(const std::optional<std::string>& app, std::function<void(bool removed)> completion = {});
    /// Opens the portal's usage and budget page, or its top-up page, in the browser.
    void openBudgetsPage(IvraLanguage language);
    void openTopUpPage(IvraLanguage language);
    /// Cancels a running sign-in, signs out at the gateway and forgets the account.
    void signOut(std::function<void()> completion = {});

    /// Longest wait of the browser sign-in, in seconds.
    static constexpr double browserSignInTimeoutSeconds = 180;

private:
    struct Worker {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    struct SignInTask {
        std::uint64_t id = 0;
        std::stop_source stop;
    };
    enum class SignInKind { browser, device };

    IvraCreditsAccountStore(std::shared_ptr<IvraCreditsAccountManager> manager, std::shared_ptr<MainQueue> mainQueue,
                            std::shared_ptr<Clock> clock, cloud::UrlOpener opener);

    /// Wall-clock time that moves with `clock_`, so a fake clock ages `lastSyncedAt` too.
    WallTime currentTime() const;

    /// Runs `body` on a worker thread of its own; returns its stop source.
    std::stop_source spawn(std::function<void(std::stop_token)> body);
    std::uint64_t beginSignIn();
    void finishSignIn(std::uint64_t id, SignInKind kind);
    bool isActiveSignIn(std::uint64_t id) const { return activeSignInTask_ && activeSignInTask_->id == id; }
    void runDeviceSignIn(std::uint64_t id, std::stop_token stop);
    using BudgetWrite = std::function<void(IvraCreditsAccountManager&, const std::string& app, std::stop_token)>;
    /// One budget write or removal at a time, for `app` or this app, then a refresh.
    void changeBudget(const std::optional<std::string>& app, BudgetWrite write, std::function<void(bool)> completion);
    void finishBudgetChange(std::exception_ptr failure, const std::function<void(bool)>& completion);
    /// The profile's portal, else the built-in one.
    std::string portalBase() const;

    std::shared_ptr<IvraCreditsAccountManager> manager_;
    std::shared_ptr<MainQueue> mainQueue_;
    std::shared_ptr<Clock> clock_;
    cloud::UrlOpener opener_;
    WallTime wallAnchor_;
    Clock::TimePoint clockAnchor_;
    std::list<Worker> workers_;
    std::optional<SignInTask> activeSignInTask_;
    std::uint64_t nextSignInId_ = 0;
};

}  // namespace ivra
