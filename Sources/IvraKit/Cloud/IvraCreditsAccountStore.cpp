/*
 * Keeps the credits account's state on the main thread while the manager's blocking requests run
 * on worker threads. An operation changes its flags, spawns a worker with a weak handle to the
 * store, and the worker posts closures back that write the result. Sign-ins, token saves and
 * budget writes all end in a refresh, the step that loads the profile. Each sign-in carries an id,
 * so late results of a cancelled one leave the newer one's fields alone. App budget, warnings and
 * health are computed from the profile on each call and not stored.
 */
#include "IvraKit/Cloud/IvraCreditsAccountStore.hpp"

#include <algorithm>
#include <cmath>

#include "IvraKit/Formatting/TrimmedText.hpp"
#include "IvraKit/Foundation/UrlQuery.hpp"
#include "IvraKit/Foundation/Unicode.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "Platform/Devices/DeviceNames.hpp"

namespace ivra {

namespace {

constexpr double healthWarningRatio = 0.8;

// An absent ratio counts as not reached, and the bound is inclusive: 0.8 reaches, 0.79 does not.
bool reaches(std::optional<double> ratio) { return ratio && *ratio >= healthWarningRatio; }  // NaN never reaches

/// The text the user sees for a failure: the account errors in the current
/// language, other errors with their own description.
std::string describe(const std::exception_ptr& failure) {
    // Rethrowing is how the type inside an exception_ptr is recovered. Handlers are tried in
    // order, so the account error has to stand before the general one.
    try {
        std::rethrow_exception(failure);
    } catch (const IvraCreditsError& error) {
        return error.errorDescription();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return ivraText("Unknown error.", "Bilinmeyen hata.");
    }
}

// True only for the account error that says the sign-in was cancelled; any other exception is a
// real failure to the caller.
bool isCancellation(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const IvraCreditsError& error) {
        return error.errorCase() == IvraCreditsError::Case::signInCancelled;
    } catch (...) {
        return false;
    }
}

/// What a worker keeps of the store: a weak reference and the main queue. The
/// store is only ever locked on the main thread, so its last owner never goes
/// away on a worker (whose destructor would then have to join itself).
struct StoreHandle {
    std::weak_ptr<IvraCreditsAccountStore> store;
    // Held strongly, so a worker can still post after the store has gone; the posted closure then
    // finds nothing to lock.
    std::shared_ptr<MainQueue> queue;

    void post(std::function<void(IvraCreditsAccountStore&)> work) const {
        // The lock is taken when the queue runs the closure, not when it is posted. If the store
        // has gone by then, the work is dropped, along with any completion it carries.
        queue->post([store = store, work = std::move(work)] {
            if (auto strong = store.lock()) work(*strong);
        });
    }
};

std::string deviceDeniedText() { return ivraText("Device connection was denied.", "Cihaz bağlantısı reddedildi."); }
std::string deviceExpiredText() { return ivraText("Device approval code expired.", "Onay kodunun süresi doldu."); }

/// The gateway's poll timing, bounded: the first interval to 3–60 seconds, the whole wait to an hour.
constexpr std::int64_t minPollSeconds = 3, maxFirstPollSeconds = 60, maxSlowDownPollSeconds = 20;
// Bounds for the whole device wait: a reported lifetime of 10 seconds becomes 60, and 7200 becomes
// 3600.
constexpr std::int64_t minDeviceWaitSeconds = 60, maxDeviceWaitSeconds = 3600;

}  // namespace

std::shared_ptr<IvraCreditsAccountStore> IvraCreditsAccountStore::shared() {
    // A function-local static is initialised once even when several threads make the first call.
    static const std::shared_ptr<IvraCreditsAccountStore> store = create(IvraCreditsAccountManager::shared());
    return store;
}

std::shared_ptr<IvraCreditsAccountStore> IvraCreditsAccountStore::create(std::shared_ptr<IvraCreditsAccountManager> manager,
                                                                         std::shared_ptr<MainQueue> mainQueue,
                                                                         std::shared_ptr<Clock> clock,
                                                                         cloud::UrlOpener opener) {
    // The constructor is private, so std::make_shared could not reach it. Ownership by shared_ptr
    // is required, because the workers' handles come from weak_from_this().
    return std::shared_ptr<IvraCreditsAccountStore>(
        new IvraCreditsAccountStore(std::move(manager), std::move(mainQueue), std::move(clock), std::move(opener)));
}

// The two anchors pair one wall-clock moment with one reading of the clock for currentTime().
// Members are initialised in declaration order, so clock_ must stay declared before clockAnchor_,
// whose initialiser reads it.
IvraCreditsAccountStore::IvraCreditsAccountStore(std::shared_ptr<IvraCreditsAccountManager> manager,
                                                 std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<Clock> clock,
                                                 cloud::UrlOpener opener)
    : manager_(std::move(manager)),
      mainQueue_(std::move(mainQueue)),
      clock_(std::move(clock)),
      opener_(std::move(opener)),
      wallAnchor_(std::chrono::system_clock::now()),
      clockAnchor_(clock_->now()) {}

// Asking every worker to stop before the first join lets them wind down side by side, instead of
// each one being asked only after the previous one has ended.
IvraCreditsAccountStore::~IvraCreditsAccountStore() {
    // Workers hold no reference to the store; each one stops at its next
    // cancellation point and is joined as the list goes away.
    for (auto& worker : workers_) worker.thread.request_stop();
}

// Main thread only, since workers_ has no lock. An exception that leaves the body would end the
// process through std::terminate, so a body has to handle its own failures.
std::stop_source IvraCreditsAccountStore::spawn(std::function<void(std::stop_token)> body) {
    // Erasing a worker joins its thread. Only those whose body has returned are erased, so the
    // main thread hardly waits here.
    workers_.remove_if([](const Worker& worker) { return worker.finished->load(); });
    // Shared by the thread and the list entry, so the flag stays valid whichever of them lets go
    // first.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([body = std::move(body), finished](std::stop_token stop) {
        body(stop);
        finished->store(true);
    });
    // Must be taken before the thread is moved into the list, because a moved-from jthread no
    // longer has its stop state.
    std::stop_source source = thread.get_stop_source();
    workers_.push_back(Worker{std::move(thread), std::move(finished)});
    return source;
}

IvraCreditsAccountStore::WallTime IvraCreditsAccountStore::currentTime() const {
    // Adds the clock's progress to the starting wall time: created at 12:00:00 with the clock at
    // 500 s, a reading of 530 s gives 12:00:30. Later changes to the system time have no effect.
    return wallAnchor_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(clock_->now() - clockAnchor_);
}

// MARK: - Derived values

std::string IvraCreditsAccountStore::currentAppName() const {
    const auto& current = profile.get();
    // An empty name in the profile is treated like a missing one, so budget writes do not pick it
    // as their target.
    if (current && current->currentAppBudget && !current->currentAppBudget->app.empty())
        return current->currentAppBudget->app;
    return IvraCreditsAccountManager::currentAppName();
}

std::optional<IvraAppBudgetStatus> IvraCreditsAccountStore::currentAppBudget() const {
    const auto& current = profile.get();
    if (!current) return std::nullopt;
    if (current->currentAppBudget) return current->currentAppBudget;
    if (!current->appBudgets) return std::nullopt;
    // Folded once before the loop, as the wanted name is the same for each entry.
    const std::string wanted = unicode::caseFolded(IvraCreditsAccountManager::currentAppName());
    for (const auto& budget : *current->appBudgets) {
        // With duplicate entries for this app, the first in the list wins.
        if (unicode::caseFolded(budget.app) == wanted) return budget;
    }
    return std::nullopt;
}

std::vector<IvraBudgetWarning> IvraCreditsAccountStore::budgetWarnings() const {
    const auto& current = profile.get();
    if (!current || !current->budgetWarnings) return {};
    return *current->budgetWarnings;
}

// Checks run from worst to mildest and the first match decides, so a critical state is never
// reported as a mere warning. For example, a zero balance is critical even when the budget has
// hardly been used.
IvraCreditsHealthStatus IvraCreditsAccountStore::healthStatus() const {
    if (!isSignedIn.get()) return IvraCreditsHealthStatus::disconnected;
    const auto& current = profile.get();
    if (!current) return IvraCreditsHealthStatus::disconnected;
    // Tests the available amount, so an account can be critical while its balance field is still
    // positive.
    if (current->availableMicros <= 0) return IvraCreditsHealthStatus::critical;
    const auto budget = currentAppBudget();
    if (budget && budget->exceeded) return IvraCreditsHealthStatus::critical;
    const auto warnings = budgetWarnings();
    for (const auto& warning : warnings) {
        if (warning.isCritical()) return IvraCreditsHealthStatus::critical;
    }
    // Low balance is tested here and again below, so it warns with or without an app budget.
    if (budget && (reaches(budget->effectiveDailyRatio()) || budget->nearLimit || current->lowBalance ||
                   reaches(budget->effectiveMonthlyRatio())))
        return IvraCreditsHealthStatus::warning;
    if (!budget && current->lowBalance) return IvraCreditsHealthStatus::warning;
    // Critical entries have already returned above, so whatever is left in the list rates as a
    // warning.
    if (!warnings.empty()) return IvraCreditsHealthStatus::warning;
    return IvraCreditsHealthStatus::healthy;
}

bool IvraCreditsAccountStore::hasWarningOrAlert() const {
    const auto status = healthStatus();
    // A disconnected account does not count as an alert.
    return status == IvraCreditsHealthStatus::warning || status == IvraCreditsHealthStatus::critical;
}

// MARK: - Live balance

void IvraCreditsAccountStore::applyLiveBillingBalance(std::optional<double> availableUSD,
                                                      std::optional<double> creditsAvailable) {
    IvraCreditAccountProfile next;
    if (const auto& current = profile.get()) {
        // The unit is raised to at least 1, so a zero or negative value in the profile never
        // reaches the conversion.
        const auto amount = IvraCreditAccountProfile::liveBalanceMicros(
            availableUSD, creditsAvailable, std::max<std::int64_t>(current->creditUnitMicros, 1));
        std::int64_t balance = 0;
        // The sum itself is not used; it only tests that balance plus held amount fits in 64 bits.
        // Returning here leaves the profile, the sign-in state and the sync time untouched.
        if (!amount || __builtin_add_overflow(*amount, current->heldMicros, &balance)) return;  // beyond 64 bits
        next = current->updatingBalance(availableUSD, creditsAvailable);
    } else {
        // A fresh profile counts in the default unit of 1000 micro-units per credit.
        const auto amount = IvraCreditAccountProfile::liveBalanceMicros(availableUSD, creditsAvailable, 1000);
        if (!amount) return;
        next.balanceMicros = *amount;
        next.availableMicros = *amount;
        // At 1000 micro-units per credit the limit is 2000 credits; exactly 2,000,000 is not low,
        // 1,999,999 is.
        next.lowBalance = *amount < 2'000'000;
    }
    profile = std::move(next);
    isSignedIn = true;
    // Counts as a sync, so refreshIfStale measures its age from this moment although no profile
    // was fetched.
    lastSyncedAt = currentTime();
}

// MARK: - Refresh

void IvraCreditsAccountStore::refresh(std::function<void()> completion, std::stop_token cancellation) {
    if (isRefreshing.get()) {
        if (completion) completion();
        return;
    }
    // Set before the worker starts, so a second call made right afterwards on the main thread
    // already sees a refresh running.
    isRefreshing = true;
    spawn([home = StoreHandle{weak_from_this(), mainQueue_}, manager = manager_, completion = std::move(completion),
           cancellation](std::stop_token stop) {
        // The requests stop when the store goes away or the caller cancels.
        std::stop_source requests;
        // The two callbacks merge both stop tokens into one source that the requests listen to. A
        // token already stopped fires its callback during construction, so an early cancellation
        // is not lost. The source is declared first because it must outlive the callbacks that
        // refer to it.
        std::stop_callback onStoreEnd(stop, [&requests] { requests.request_stop(); });
        std::stop_callback onCancel(cancellation, [&requests] { requests.request_stop(); });
        std::optional<std::string> token;
        try {
            // A read that throws leaves the token empty, and the refresh goes on as if none were
            // saved.
            token = manager->savedToken();
        } catch (...) {
        }
        const auto post = [&home](std::function<void(IvraCreditsAccountStore&)> work) { home.post(std::move(work)); };
        const auto finish = [completion](IvraCreditsAccountStore& s) {
            // Cleared before the completion runs, so a completion may start another refresh
            // without being turned away. Each path through the worker posts this closure once, or
            // the flag would stay set.
            s.isRefreshing = false;
            if (completion) completion();
        };
        // A cancelled refresh ends leaving the account as it was: no error, no sign-out.
        if (cancellation.stop_requested()) return post(finish);
        if (!token) {
            post([finish](IvraCreditsAccountStore& s) {
                s.isSignedIn = false;
                s.profile = std::nullopt;
                s.activeAIProviders = std::vector<IvraGatewayAIProvider>{};
                // Being signed out is also a loaded state; with the time recorded, refreshIfStale
                // does not start a full refresh on each call.
                s.lastSyncedAt = s.currentTime();
                s.lastError = std::nullopt;
                finish(s);
            });
            return;
        }
        std::optional<IvraCreditAccountProfile> fetched;
        try {
            fetched = manager->fetchProfile(std::nullopt, requests.get_token());
        } catch (...) {
            // A request dropped by the caller also arrives here as an exception, so cancellation
            // is checked before anything is recorded as an error.
            if (cancellation.stop_requested()) return post(finish);
            const auto failure = std::current_exception();
            post([failure, finish](IvraCreditsAccountStore& s) {
                try {
                    std::rethrow_exception(failure);
                } catch (const IvraCreditsError& error) {
                    // Only a rejected token signs the account out. After other failures the last
                    // profile and sync time stay, so the views keep their data and the next
                    // staleness check sees the true age.
                    if (error.errorCase() == IvraCreditsError::Case::unauthorized) {
                        s.isSignedIn = false;
                        s.profile = std::nullopt;
                    }
                } catch (...) {
                }
                s.lastError = describe(failure);
                finish(s);
            });
            return;
        }
        // Posted before the provider request, so the balance shows without waiting for it;
        // isRefreshing stays true until the closing post.
        post([profile = *fetched](IvraCreditsAccountStore& s) {
            s.profile = profile;
            s.isSignedIn = true;
            s.lastSyncedAt = s.currentTime();
            s.lastError = std::nullopt;
        });
        try {
            auto providers = manager->fetchAvailableAIProviders(std::nullopt, requests.get_token()).providers;
            post([providers = std::move(providers)](IvraCreditsAccountStore& s) { s.activeAIProviders = providers; });
        } catch (...) {
            // The profile is what counts; the provider list keeps its last value.
        }
        post(finish);
    });
}

void IvraCreditsAccountStore::refreshIfStale(double maxAgeSeconds, std::function<void()> completion,
                                             std::stop_token cancellation) {
    if (isRefreshing.get()) {
        if (completion) completion();
        return;
    }
    // Nothing has been loaded yet, so there is no age to compare.
    if (!lastSyncedAt.get()) return refresh(std::move(completion), cancellation);
    const double age = std::chrono::duration<double>(currentTime() - *lastSyncedAt.get()).count();
    // Written as a negation so that a NaN limit refreshes too. An age equal to the limit counts as
    // stale: 60 seconds old with a limit of 60 refreshes.
    if (!(age < maxAgeSeconds)) return refresh(std::move(completion), cancellation);
    // The data is young enough, so only the saved token is compared. It is read on a worker to
    // keep that read off the main thread.
    spawn([home = StoreHandle{weak_from_this(), mainQueue_}, manager = manager_, completion = std::move(completion),
           cancellation](std::stop_token) {
        bool hasToken = false;
        try {
            hasToken = manager->savedToken().has_value();
        } catch (...) {
        }
        home.post([hasToken, completion, cancellation](IvraCreditsAccountStore& s) {
            // Covers a token saved or removed elsewhere since the last sync: signed out here but a
            // token exists, or the reverse. The comparison waits for the main thread because
            // isSignedIn may only be read there.
            if (hasToken != s.isSignedIn.get() && !cancellation.stop_requested()) return s.refresh(completion, cancellation);
            if (completion) completion();
        });
    });
}

// MARK: - Sign-in

std::uint64_t IvraCreditsAccountStore::beginSignIn() {
    // Has to come first: it stops the previous worker and clears its fields, and would wipe the
    // new task if it ran later.
    cancelPendingSignIn();
    isSigningIn = true;
    lastError = std::nullopt;
    // Ids start at 1 and are not reused, which lets a late result be told from a current one. The
    // stop source is a placeholder until the caller stores the one returned by spawn.
    activeSignInTask_ = SignInTask{++nextSignInId_, {}};
    return nextSignInId_;
}

void IvraCreditsAccountStore::finishSignIn(std::uint64_t id, SignInKind kind) {
    // A task cancelled while a newer one started must not clear the newer one's fields.
    if (!isActiveSignIn(id)) return;
    isSigningIn = false;
    if (kind == SignInKind::browser) {
        if (pendingConnectURL.get()) pendingConnectURL = std::nullopt;
    } else {
        if (pendingDeviceSignIn.get()) pendingDeviceSignIn = std::nullopt;
    }
    // Resetting the task makes any later post with this id a no-op in finishSignIn.
    activeSignInTask_.reset();
}

void IvraCreditsAccountStore::cancelPendingSignIn() {
    // This only asks the worker to stop; it may run on until its next cancellation point.
    // Forgetting the task right after makes its id stale, so an address or code it still posts is
    // ignored.
    if (activeSignInTask_) activeSignInTask_->stop.request_stop();
    activeSignInTask_.reset();
    isSigningIn = false;
    if (pendingConnectURL.get()) pendingConnectURL = std::nullopt;
    if (pendingDeviceSignIn.get()) pendingDeviceSignIn = std::nullopt;
}

void IvraCreditsAccountStore::startOneClickSignIn() {
    const std::uint64_t id = beginSignIn();
    // The portal address is copied in the capture, on the main thread, because the worker may not
    // read the profile.
    activeSignInTask_->stop = spawn([home = StoreHandle{weak_from_this(), mainQueue_}, manager = manager_, id,
                                     base = portalBase()](std::stop_token stop) {
        const auto post = [&home](std::function<void(IvraCreditsAccountStore&)> work) { home.post(std::move(work)); };
        try {
            manager->startOneClickSignIn(
                base, browserSignInTimeoutSeconds, true, false,
                [&post, id](const std::string& url) {
                    // The address is published only while this sign-in is still the active one.
                    post([id, url](IvraCreditsAccountStore& s) {
                        if (s.isActiveSignIn(id)) s.pendingConnectURL = url;
                    });
                },
                stop);
            post([id](IvraCreditsAccountStore& s) {
                // The sign-in finishes in the refresh's completion, so isSigningIn normally stays
                // true until the profile has been fetched. If a refresh is already running, the
                // completion comes at once. The weak pointer keeps the closure from prolonging the
                // store's life.
                s.refresh([weak = s.weak_from_this(), id] {
                    if (auto store = weak.lock()) store->finishSignIn(id, SignInKind::browser);
                });
            });
        } catch (...) {
            const auto failure = std::current_exception();
            // Cancellation shows up in two ways, as a stop request from the store or as the
            // manager's own cancelled error; neither replaces lastError.
            const bool cancelled = stop.stop_requested() || isCancellation(failure);
            post([id, failure, cancelled](IvraCreditsAccountStore& s) {
                if (!cancelled) s.lastError = describe(failure);
                s.finishSignIn(id, SignInKind::browser);
            });
        }
    });
}

void IvraCreditsAccountStore::startDeviceSignIn() {
    const std::uint64_t id = beginSignIn();
    activeSignInTask_->stop = spawn([home = StoreHandle{weak_from_this(), mainQueue_}, manager = manager_,
                                     clock = clock_, opener = opener_, id](std::stop_token stop) {
        const auto post = [&home](std::function<void(IvraCreditsAccountStore&)> work) { home.post(std::move(work)); };
        // Shared ending for the paths without approval: the outcome sets the error text, if there
        // is one, then the sign-in is finished. An empty outcome means a silent end.
        const auto end = [&](std::function<void(IvraCreditsAccountStore&)> outcome) {
            post([id, outcome = std::move(outcome)](IvraCreditsAccountStore& s) {
                if (outcome) outcome(s);
                s.finishSignIn(id, SignInKind::device);
            });
        };
        try {
            const auto start = manager->startDeviceSignIn(IvraCreditsAccountManager::currentAppName(), stop);
            post([id, start](IvraCreditsAccountStore& s) {
                if (s.isActiveSignIn(id)) s.pendingDeviceSignIn = start;
            });
            // Gateway-given addresses: only a web page over https is opened.
            for (const std::string* candidate : {&start.verificationURIComplete, &start.verificationURI}) {
                if (cloud::isOpenableWebAddress(*candidate)) {
                    // The complete address is tried first and the plain one is the fallback. If
                    // neither qualifies nothing opens, yet polling goes on, since the published
                    // sign-in data can still be used by hand.
                    cloud::openWebAddress(opener, *candidate);
                    break;
                }
            }
            const auto wait = std::clamp<std::int64_t>(start.expiresIn, minDeviceWaitSeconds, maxDeviceWaitSeconds);
            // Measured on the injected clock, as are the sleeps, so a fake clock can run the whole
            // wait.
            const auto deadline = clock->now() + std::chrono::seconds(wait);
            // A reported interval of 1 second becomes 3, and 120 becomes 60.
            std::int64_t interval = std::clamp<std::int64_t>(start.interval, minPollSeconds, maxFirstPollSeconds);
            while (clock->now() < deadline) {
                // Sleeping comes before polling, so the first poll waits one full interval. The
                // stop token is checked again after the sleep to avoid sending a poll for a
                // cancelled sign-in.
                if (stop.stop_requested() || !clock->sleepFor(std::chrono::seconds(interval), stop) ||
                    stop.stop_requested())
                    return end({});
                const auto result = manager->pollDeviceSignIn(start.deviceCode, stop);
                switch (result.kind()) {
                    case IvraDevicePollResult::Kind::approved:
                        post([id](IvraCreditsAccountStore& s) {
                            // The code has done its job, so it is cleared at once instead of
                            // staying visible during the refresh.
                            if (s.isActiveSignIn(id)) s.pendingDeviceSignIn = std::nullopt;
                            s.refresh([weak = s.weak_from_this(), id] {
                                if (auto strong = weak.lock()) strong->finishSignIn(id, SignInKind::device);
                            });
                        });
                        return;
                    // Leaves only the switch; the loop then waits another interval.
                    case IvraDevicePollResult::Kind::pending: break;
                    case IvraDevicePollResult::Kind::slowDown:
                        interval = std::min(interval + 3, maxSlowDownPollSeconds);
                        break;
                    case IvraDevicePollResult::Kind::denied:
                        return end([](IvraCreditsAccountStore& s) { s.lastError = deviceDeniedText(); });
                    case IvraDevicePollResult::Kind::expired:
                        return end([](IvraCreditsAccountStore& s) { s.lastError = deviceExpiredText(); });
                }
            }
            // Reached when the local deadline passes without a final answer; the user sees the
            // same text as for an expiry reported by the gateway.
            end([](IvraCreditsAccountStore& s) { s.lastError = deviceExpiredText(); });
        } catch (...) {
            const auto failure = std::current_exception();
            const bool cancelled = stop.stop_requested();
            end([failure, cancelled](IvraCreditsAccountStore& s) {
                if (!cancelled) s.lastError = describe(failure);
            });
        }
    });
}

// MARK: - Token, budgets, pages, sign-out

void IvraCreditsAccountStore::saveManualToken(const std::string& text, std::function<void(bool)> completion) {
    const std::string token = trimmedText(text);
    // Tested before anything is cancelled, so pasting blank text leaves a running sign-in alone.
    if (token.empty()) {
        lastError = ivraText("Please paste a valid Velloro token.", "Lütfen geçerli bir Velloro jetonu yapıştırın.");
        if (completion) completion(false);
        return;
    }
    cancelPendingSignIn();
    spawn([home = StoreHandle{weak_from_this(), mainQueue_}, manager = manager_, token,
           completion = std::move(completion)](std::stop_token) {
        std::exception_ptr failure;
        try {
            manager->saveToken(token);
        } catch (...) {
            failure = std::current_exception();
        }
        // After a failed save no refresh runs, and sign-in state and profile stay as they were.
        home.post([failure, completion](IvraCreditsAccountStore& s) {
            if (failure) {
                s.lastError = describe(failure);
                if (completion) completion(false);
                return;
            }
            s.refresh([weak = s.weak_from_this(), completion] {
                auto strong = weak.lock();
                // Reports the state after the refresh, not the success of the save: a token that
                // was stored but then rejected as unauthorized gives false.
                if (completion) completion(strong && strong->isSignedIn.get());
            });
        });
    });
}

void IvraCreditsAccountStore::finishBudgetChange(std::exception_ptr failure, const std::function<void(bool)>& completion) {
    if (failure) {
        lastError = describe(failure);
        // Released before the completion runs, so the completion can start another budget change.
        isSavingBudget = false;
        if (completion) completion(false);
        return;
    }
    lastError = std::nullopt;
    // The flag stays set until the refresh ends, which blocks a second change while old figures
    // are still shown. The completion gets true even if that refresh fails, because the write
    // itself succeeded.
    refresh([weak = weak_from_this(), completion] {
        if (auto store = weak.lock()) store->isSavingBudget = false;
        if (completion) completion(true);
    });
}

void IvraCreditsAccountStore::changeBudget(const std::optional<std::string>& app, BudgetWrite write,
                                           std::function<void(bool)> completion) {
    // A save and a removal share this flag, so either one is refused while the other runs. The
    // refusal leaves lastError unchanged.
    if (isSavingBudget.get()) {
        if (completion) completion(false);
        return;
    }
    isSavingBudget = true;
    std::string target = app ? trimmedText(*app) : std::string();
    // A missing name and a blank one such as two spaces both end up as this app. It is resolved
    // here because currentAppName() reads the profile, which belongs to the main thread.
    if (target.empty()) target = currentAppName();
    spawn([home = StoreHandle{weak_from_this(), mainQueue_}, manager = manager_, target, write = std::move(write),
           completion = std::move(completion)](std::stop_token stop) {
        std::exception_ptr failure;
        try {
            // The captured shared pointer keeps the manager alive for the length of the write,
            // even if the store goes away meanwhile.
            write(*manager, target, stop);
        } catch (...) {
            failure = std::current_exception();
        }
        home.post([failure, completion](IvraCreditsAccountStore& s) { s.finishBudgetChange(failure, completion); });
    });
}

void IvraCreditsAccountStore::saveAppBudget(const std::optional<std::string>& app, std::optional<double> dailyLimitCredits,
                                            std::optional<double> monthlyLimitCredits,
                                            std::optional<double> lowBalanceThresholdCredits,
                                            std::function<void(bool)> completion) {
    // The caps are captured by value, as the write runs on a worker after this call has returned.
    changeBudget(
        app,
        [=](IvraCreditsAccountManager& manager, const std::string& target, std::stop_token stop) {
            manager.saveAppBudget(target, dailyLimitCredits, monthlyLimitCredits, lowBalanceThresholdCredits,
                                  std::nullopt, stop);
        },
        std::move(completion));
}

void IvraCreditsAccountStore::deleteAppBudget(const std::optional<std::string>& app, std::function<void(bool)> completion) {
    changeBudget(
        app,
        [](IvraCreditsAccountManager& manager, const std::string& target, std::stop_token stop) {
            manager.deleteAppBudget(target, std::nullopt, stop);
        },
        std::move(completion));
}

std::string IvraCreditsAccountStore::portalBase() const {
    // Reads the profile, so it must be called on the main thread.
    return profile.get() ? profile.get()->portalUrl : std::string(IvraCreditsAccountManager::defaultPortalURL);
}

void IvraCreditsAccountStore::openBudgetsPage(IvraLanguage language) {
    // When no address can be built from the portal base, nothing opens and no error is set.
    if (const auto address = IvraCreditsAccountManager::budgetsURL(portalBase(), language))
        cloud::openWebAddress(opener_, *address);
}

void IvraCreditsAccountStore::openTopUpPage(IvraLanguage language) {
    if (const auto address = IvraCreditsAccountManager::topUpURL(portalBase(), language))
        cloud::openWebAddress(opener_, *address);
}

void IvraCreditsAccountStore::signOut(std::function<void()> completion) {
    // Done first, so a sign-in still under way is asked to stop before the account is signed out.
    cancelPendingSignIn();
    spawn([home = StoreHandle{weak_from_this(), mainQueue_}, manager = manager_,
           completion = std::move(completion)](std::stop_token stop) {
        manager->signOut(stop);
        // The local state is cleared only after the manager's call has returned, so the views show
        // the account until then. The fields end up as in a refresh that finds no token.
        home.post([completion](IvraCreditsAccountStore& s) {
            s.isSignedIn = false;
            s.profile = std::nullopt;
            s.activeAIProviders = std::vector<IvraGatewayAIProvider>{};
            s.lastSyncedAt = s.currentTime();
            s.lastError = std::nullopt;
            if (completion) completion();
        });
    });
}

}  // namespace ivra
