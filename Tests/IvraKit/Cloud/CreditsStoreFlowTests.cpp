// The credits store's operations over a scripted manager, a manual main queue
// and a fake clock: refresh and staleness, device and browser sign-in, pasted
// tokens, budget changes, portal pages and sign-out.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "IvraKit/Cloud/IvraCreditsAccountStore.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

using namespace std::chrono_literals;
using Poll = IvraDevicePollResult;

/// A clock that remembers how long each sleep was asked to be.
class RecordingClock final : public Clock {
public:
    TimePoint now() const override { return fake.now(); }
    Timer schedule(Duration delay, std::function<void()> work) override { return fake.schedule(delay, std::move(work)); }
    Timer scheduleRepeating(Duration interval, std::function<void()> work) override {
        return fake.scheduleRepeating(interval, std::move(work));
    }
    // Notes the requested length first and only then enters the fake clock's sleep. The lock is
    // released before that sleep, since holding it would block the test thread in
    // requestedSleeps() while it tries to find out how far to advance.
    bool sleepFor(Duration duration, std::stop_token stop) override {
        {
            std::lock_guard guard(mutex);
            // The cast drops fractions of a second, so the recorded lengths suit delays of whole
            // seconds, as the store's polling uses.
            sleeps.push_back(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
        }
        requested.notify_all();
        return fake.sleepFor(duration, stop);
    }
    // Hands out a copy, so the caller can index it while another thread adds a new sleep.
    std::vector<long> requestedSleeps() {
        std::lock_guard guard(mutex);
        return sleeps;
    }
    /// Waits (real time) until at least `count` sleeps were asked for.
    bool waitForSleepRequests(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        // The condition is checked before waiting, so a sleep asked for earlier still counts and a
        // notification sent before this call is not missed.
        return requested.wait_for(lock, timeout, [&] { return sleeps.size() >= count; });
    }

    // Open to the tests, which advance the time directly when no sleep needs to be followed.
    FakeClock fake;

private:
    std::mutex mutex;
    std::condition_variable requested;
    // Guarded by the mutex and only appended to. The fixture relies on that: it keeps an index
    // into this list across calls.
    std::vector<long> sleeps;
};

/// A manager whose answers the test scripts; the token lives in memory.
class ScriptedManager final : public IvraCreditsAccountManager {
public:
    // The clock is the same one the store gets, so the poll times recorded here and the store's
    // sleeps lie on one time line.
    explicit ScriptedManager(const std::filesystem::path& folder, std::shared_ptr<Clock> clock)
        : IvraCreditsAccountManager(folder, std::nullopt, std::string("https://gw.example")), clock_(std::move(clock)) {}

    // Token file.
    std::optional<std::string> savedToken() override {
        std::lock_guard guard(mutex_);
        return token_;
    }
    // The failure is thrown before the token is replaced, so a failed write leaves the earlier
    // token in place.
    void saveToken(std::string_view token) override {
        std::lock_guard guard(mutex_);
        if (failTokenWrites) throw IvraCreditsError::signInFailed("Could not save the Velloro account token.");
        token_ = std::string(token);
    }
    void clearLocalToken() override {
        std::lock_guard guard(mutex_);
        token_.reset();
    }

    // Gateway.
    IvraCreditAccountProfile fetchProfile(const std::optional<std::string>&, std::stop_token) override {
        // Counted before a scripted failure is thrown, so failed attempts are included in the
        // number the tests compare.
        ++profileFetches;
        if (profileFailure) std::rethrow_exception(profileFailure);
        IvraCreditAccountProfile profile;
        // 3,000,000 micros are 3000 credits at the default unit of 1000.
        profile.availableMicros = 3'000'000;
        profile.email = "a@b.c";
        return profile;
    }
    IvraGatewayAIModelsResponse fetchAvailableAIProviders(const std::optional<std::string>&, std::stop_token) override {
        if (providersFail) throw IvraCreditsError::serverError(500, "down");
        IvraGatewayAIModelsResponse response;
        response.providers.push_back({"p", "P", "d", "ok", 1, 0.1, {"m"}});
        return response;
    }
    IvraDeviceSignInStart startDeviceSignIn(std::string_view clientName, std::stop_token) override {
        lastClientName = std::string(clientName);
        return deviceStart;
    }
    // Takes the next scripted answer, or reports pending once the script is empty, so a test
    // without a script polls until the store gives up. An approved answer also saves its token, as
    // a side effect the store's following refresh depends on. With blockPollsUntilStopped set, the
    // call stays open until it is stopped.
    Poll pollDeviceSignIn(std::string_view, std::stop_token stop) override {
        Poll result = Poll::pending();
        {
            std::lock_guard guard(mutex_);
            // Recorded under the lock together with taking the answer, and before the notification
            // below, so a waiter that wakes sees this poll counted.
            pollTimes.push_back(clock_->now());
            if (!pollScript.empty()) {
                result = pollScript.front();
                pollScript.erase(pollScript.begin());
            }
        }
        polled_.notify_all();
        if (blockPollsUntilStopped) {
            std::mutex waitMutex;
            std::unique_lock lock(waitMutex);
            // The condition is constantly false, so only the stop request can end this wait. The
            // mutex is local because no data is shared through it.
            std::condition_variable_any().wait(lock, stop, [] { return false; });
            throw platform::HttpTransportError(platform::HttpTransportError::Kind::cancelled, "The request was cancelled.");
        }
        // Runs after the block above has released mutex_; saveToken() locks the same mutex, which
        // cannot be locked twice by one thread.
        if (result.kind() == Poll::Kind::approved) saveToken(result.token());
        return result;
    }
    // Reports a connect address carrying the attempt number, so a test can tell which of two
    // sign-ins a value came from. It then either returns the scripted token at once or waits until
    // it is stopped and ends as cancelled.
    std::string startOneClickSignIn(std::string_view portalBase, double timeoutSeconds, bool openBrowser,
                                    bool syncSharedStore, const std::function<void(const std::string&)>& onConnectURLReady,
                                    std::stop_token stop) override {
        const int attempt = ++browserAttempts;
        lastPortalBase = std::string(portalBase);
        // These three checks pin the arguments the store passes: a limit of 180 seconds, the
        // browser opened, and no syncing of the shared store.
        EXPECT_EQ(timeoutSeconds, 180);
        EXPECT_TRUE(openBrowser);
        EXPECT_FALSE(syncSharedStore);
        onConnectURLReady("https://portal.example/baglan?attempt=" + std::to_string(attempt));
        if (browserToken) {
            saveToken(*browserToken);
            return *browserToken;
        }
        std::mutex waitMutex;
        std::unique_lock lock(waitMutex);
        std::condition_variable_any().wait(lock, stop, [] { return false; });
        throw IvraCreditsError::signInCancelled();
    }
    // Notes the app name before any scripted failure, so the tests can see which name the store
    // settled on even when the change fails. The three limits are not recorded.
    std::optional<IvraAppBudgetStatus> saveAppBudget(std::string_view app, std::optional<double>, std::optional<double>,
                                                     std::optional<double>, const std::optional<std::string>&,
                                                     std::stop_token) override {
        std::lock_guard guard(mutex_);
        budgetApps.emplace_back(app);
        if (budgetFailure) std::rethrow_exception(budgetFailure);
        return std::nullopt;
    }
    void deleteAppBudget(std::string_view app, const std::optional<std::string>&, std::stop_token) override {
        std::lock_guard guard(mutex_);
        budgetApps.emplace_back(app);
        if (budgetFailure) std::rethrow_exception(budgetFailure);
    }
    // Only counts the call and drops the token, so it cannot fail here; the store's own fields are
    // left to the store.
    void signOut(std::stop_token) noexcept override {
        ++signOuts;
        clearLocalToken();
    }

    std::size_t pollCount() {
        std::lock_guard guard(mutex_);
        return pollTimes.size();
    }
    /// Waits (real time) until more than `count` polls happened.
    bool waitForPolls(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Ends when the total exceeds the given number, not when that many new polls have come,
        // and gives up after 5 seconds.
        return polled_.wait_for(lock, 5s, [&] { return pollTimes.size() > count; });
    }

    // Empty means success. Holding an exception pointer lets a test choose any error, and setting
    // it back to null makes the requests succeed again.
    std::exception_ptr profileFailure;
    bool providersFail = false;
    bool failTokenWrites = false;
    bool blockPollsUntilStopped = false;
    std::optional<std::string> browserToken;
    std::exception_ptr budgetFailure;
    // The defaults are a code that lasts 600 seconds and a poll every 5. Tests change single
    // fields before they start a sign-in.
    IvraDeviceSignInStart deviceStart{"dev", "ABCD", "https://portal.example/device",
                                      "https://portal.example/device?code=ABCD", 600, 5};
    // Used up from the front, one answer for each poll; when it is empty, polls answer pending.
    std::vector<Poll> pollScript;
    std::vector<Clock::TimePoint> pollTimes;
    std::vector<std::string> budgetApps;
    std::string lastClientName;
    std::string lastPortalBase;
    // Atomic because the counters are raised inside the store's requests and read by the test
    // thread without taking mutex_.
    std::atomic<int> profileFetches{0};
    std::atomic<int> browserAttempts{0};
    std::atomic<int> signOuts{0};

private:
    std::shared_ptr<Clock> clock_;
    std::mutex mutex_;
    std::condition_variable polled_;
    std::optional<std::string> token_;
};

class CreditsStoreFlow : public ::testing::Test {
protected:
    testing::ScopedEnglishInterface english;
    testing::ScratchFolder folder;
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    // Uses the folder and the clock above, so it has to be declared after them.
    std::shared_ptr<ScriptedManager> manager = std::make_shared<ScriptedManager>(folder.path(), clock);
    std::vector<std::string> opened;
    std::mutex openedMutex;
    // Declared after the queue, the clock, the manager and the list of opened addresses. Members
    // are destroyed in reverse order, so the store goes first and its callback does not outlive
    // the list and mutex it captures through this.
    std::shared_ptr<IvraCreditsAccountStore> store = IvraCreditsAccountStore::create(
        manager, queue, clock, [this](const std::string& url) {
            std::lock_guard guard(openedMutex);
            opened.push_back(url);
        });

    // Runs one refresh to its end. The callback writes to a local variable, which is why this
    // waits for it before returning.
    void refreshNow() {
        bool done = false;
        store->refresh([&] { done = true; });
        ASSERT_TRUE(queue->runUntil([&] { return done; }));
    }
    bool runUntil(const std::function<bool()>& done) { return queue->runUntil(done, 10s); }
    // Returns a copy taken under the lock, so that comparing it does not depend on when the
    // callback adds another address.
    std::vector<std::string> openedAddresses() {
        std::lock_guard guard(openedMutex);
        return opened;
    }
    /// Lets each sleep the store asks for pass, exactly, until `done` holds.
    /// (Advancing blindly could outrun a sleeper that has woken but not yet
    /// left its sleep, and move the time past deadlines.)
    void driveSleeps(const std::function<bool()>& done) {
        // Measured in real time, because the fake clock moves only when it is advanced and could
        // not reveal a store that has stopped asking for sleeps.
        const auto started = std::chrono::steady_clock::now();
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now() - started, 20s) << "the store stopped sleeping";
            // Waits at most 20 ms for the next sleep and then runs the queue in any case, since
            // the end of an operation may arrive there without a further sleep.
            if (clock->waitForSleepRequests(handledSleeps + 1, 20ms)) {
                // Moves the index forward, so each recorded sleep is passed once. Advancing twice
                // for the same sleep would shift the later poll times.
                const long duration = clock->requestedSleeps()[handledSleeps++];
                // The sleep is recorded shortly before the sleeper enters the fake clock.
                // Advancing inside that gap would move the time too early and leave the sleeper
                // waiting.
                ASSERT_TRUE(clock->fake.waitForSleepers(1));
                clock->fake.advance(std::chrono::seconds(duration));
            }
            queue->drain();
        }
    }
    // The number is the total since the manager was made. A test that has polled before adds the
    // current pollCount() to it.
    void pollEvery(std::size_t polls) {
        driveSleeps([&] { return manager->pollCount() >= polls; });
    }
    void driveUntilSignInEnds() {
        driveSleeps([&] { return !store->isSigningIn.get(); });
    }
    /// Sleeps of cancelled tasks are not to be let pass.
    void forgetPendingSleeps() { handledSleeps = clock->requestedSleeps().size(); }

    // Index of the first recorded sleep that has not been passed or skipped yet.
    std::size_t handledSleeps = 0;
};

TEST_F(CreditsStoreFlow, RefreshStates) {
    // Without a token the refresh still completes and sets the sync time, but no profile is
    // requested and no error is shown.
    refreshNow();  // no token
    EXPECT_FALSE(store->isSignedIn.get());
    EXPECT_TRUE(store->lastSyncedAt.get().has_value());
    EXPECT_EQ(store->lastError.get(), std::nullopt);
    EXPECT_EQ(manager->profileFetches, 0);

    manager->saveToken("t");
    std::vector<std::string> announced;
    // Subscribing does not itself announce the current value, so the list below holds only what
    // the next refresh changes.
    auto s1 = store->profile.subscribe([&](const auto&) { announced.push_back("profile"); });
    auto s2 = store->isSignedIn.subscribe([&](const auto&) { announced.push_back("isSignedIn"); });
    auto s3 = store->activeAIProviders.subscribe([&](const auto&) { announced.push_back("activeAIProviders"); });
    auto s4 = store->isRefreshing.subscribe([&](const auto&) { announced.push_back("isRefreshing"); });
    refreshNow();
    // The profile is published before the signed-in flag, so a listener on the flag finds the
    // account in place. isRefreshing appears twice, when it turns on and when it turns off at the
    // very end.
    EXPECT_EQ(announced, (std::vector<std::string>{"isRefreshing", "profile", "isSignedIn", "activeAIProviders",
                                                    "isRefreshing"}));
    EXPECT_TRUE(store->isSignedIn.get());
    EXPECT_EQ(store->profile.get()->email, "a@b.c");
    EXPECT_EQ(store->activeAIProviders.get().size(), 1U);
    EXPECT_EQ(store->healthStatus(), IvraCreditsHealthStatus::healthy);

    // Another error keeps what was known; unauthorized forgets the account but not the providers.
    manager->profileFailure = std::make_exception_ptr(IvraCreditsError::serverError(503, "busy"));
    refreshNow();
    EXPECT_TRUE(store->isSignedIn.get());
    EXPECT_EQ(store->lastError.get(), "HTTP 503: busy");
    // Unlike the 503 above, this clears the profile and the flag, while the provider list from the
    // earlier refresh stays.
    manager->profileFailure = std::make_exception_ptr(IvraCreditsError::unauthorized());
    refreshNow();
    EXPECT_FALSE(store->isSignedIn.get());
    EXPECT_EQ(store->profile.get(), std::nullopt);
    EXPECT_EQ(store->lastError.get(), IvraCreditsError::unauthorized().errorDescription());
    EXPECT_EQ(store->activeAIProviders.get().size(), 1U);

    // A failed provider list after a good profile is silent.
    manager->profileFailure = nullptr;
    manager->providersFail = true;
    // The profile alone decides whether the refresh succeeded. The good profile also clears the
    // error left by the unauthorized answer.
    refreshNow();
    EXPECT_TRUE(store->isSignedIn.get());
    EXPECT_EQ(store->lastError.get(), std::nullopt);
}

TEST_F(CreditsStoreFlow, RefreshIsSingleFlight) {
    manager->saveToken("t");
    bool first = false, second = false;
    store->refresh([&] { first = true; });
    store->refresh([&] { second = true; });
    // The second call finds a refresh running and calls back without starting another, so its
    // callback says nothing about fresh data. The first completes only once the queue is run.
    EXPECT_TRUE(second);  // returned at once
    EXPECT_FALSE(first);
    ASSERT_TRUE(runUntil([&] { return first; }));
    EXPECT_EQ(manager->profileFetches, 1);
}

TEST_F(CreditsStoreFlow, RefreshIfStale) {
    manager->saveToken("t");
    // Waits for each check to finish before the next one starts, so the fetch counts compared
    // below are settled.
    const auto staleCheck = [&](double maxAge) {
        bool done = false;
        store->refreshIfStale(maxAge, [&] { done = true; });
        EXPECT_TRUE(runUntil([&] { return done; }));
    };
    staleCheck(300);  // nothing loaded yet
    EXPECT_EQ(manager->profileFetches, 1);
    clock->fake.advance(10s);
    staleCheck(300);  // fresh and the token still there: no request
    EXPECT_EQ(manager->profileFetches, 1);
    // The profile is still only 10 seconds old, but the missing token signs the account out. No
    // profile is fetched for that, as the count of 2 after the next check shows.
    manager->clearLocalToken();
    staleCheck(300);  // the token went away meanwhile
    EXPECT_FALSE(store->isSignedIn.get());
    manager->saveToken("t");
    clock->fake.advance(10s);
    staleCheck(300);  // a token appeared while signed out
    EXPECT_EQ(manager->profileFetches, 2);
    // The last refresh was exactly 300 seconds ago by the fake clock, so an age equal to the limit
    // already counts as stale.
    clock->fake.advance(300s);
    staleCheck(300);  // old enough: refreshed
    EXPECT_EQ(manager->profileFetches, 3);
    // A NaN limit compares false with any age. The outcome here is a refresh, even though the
    // profile was loaded a moment ago.
    staleCheck(std::nan(""));
    EXPECT_EQ(manager->profileFetches, 4);
}

TEST_F(CreditsStoreFlow, DeviceSlowDownWidensTheIntervalUpTo20Seconds) {
    // Leaves plenty of room for the 95 seconds of sleep expected below, so the denial ends the
    // sign-in and not the expiry.
    manager->deviceStart.expiresIn = 3600;
    manager->pollScript = {Poll::slowDown(), Poll::slowDown(), Poll::slowDown(), Poll::slowDown(),
                           Poll::slowDown(), Poll::slowDown(), Poll::denied()};
    store->startDeviceSignIn();
    // Set before startDeviceSignIn() returns, without the queue being run; the code itself arrives
    // later through the queue.
    EXPECT_TRUE(store->isSigningIn.get());
    ASSERT_TRUE(runUntil([&] { return store->pendingDeviceSignIn.get().has_value(); }));
    EXPECT_EQ(store->pendingDeviceSignIn.get()->userCode, "ABCD");
    EXPECT_EQ(manager->lastClientName, IvraCreditsAccountManager::currentAppName());
    ASSERT_TRUE(runUntil([&] { return !openedAddresses().empty(); }));
    EXPECT_EQ(openedAddresses(), std::vector<std::string>{"https://portal.example/device?code=ABCD"});
    driveUntilSignInEnds();
    // Each slow-down adds 3 seconds, from 5 up to 20, and the sixth adds nothing more. Seven
    // answers go with seven sleeps, because the store sleeps before each poll, the first included.
    EXPECT_EQ(clock->requestedSleeps(), (std::vector<long>{5, 8, 11, 14, 17, 20, 20}));
    EXPECT_EQ(store->lastError.get(), "Device connection was denied.");
    EXPECT_EQ(store->pendingDeviceSignIn.get(), std::nullopt);
    EXPECT_FALSE(store->hasActiveSignInTask());
}

TEST_F(CreditsStoreFlow, DeviceIntervalBounds) {
    struct Case {
        std::int64_t interval;
        std::vector<long> sleeps;
    };
    // The first interval is held between 3 and 60 seconds: 30 stays, the huge one becomes 60 and
    // -5 becomes 3. After a slow-down the limit is 20, which can even shorten the wait: 30 + 3 and
    // 60 + 3 both become 20, while 3 + 3 gives 6.
    for (const Case& c : {Case{30, {30, 20}}, Case{1'000'000'000'000, {60, 20}}, Case{-5, {3, 6}}}) {
        manager->deviceStart.interval = c.interval;
        // The largest 64-bit lifetime must not overflow into a deadline in the past, or the
        // sign-in would end before the second sleep.
        manager->deviceStart.expiresIn = std::numeric_limits<std::int64_t>::max();
        manager->pollScript = {Poll::slowDown(), Poll::expired()};
        // The clock keeps the sleeps of the earlier rounds, so only those after this position
        // belong to the present case.
        const auto before = clock->requestedSleeps().size();
        store->startDeviceSignIn();
        driveUntilSignInEnds();
        const auto all = clock->requestedSleeps();
        EXPECT_EQ(std::vector<long>(all.begin() + static_cast<long>(before), all.end()), c.sleeps) << c.interval;
        EXPECT_EQ(store->lastError.get(), "Device approval code expired.");
    }
}

TEST_F(CreditsStoreFlow, DeviceCodePolledEvery3SecondsUntil60) {
    // A lifetime of 30 seconds is raised to 60 and an interval of 1 second to 3, which makes 60 /
    // 3 = 20 polls. The script is empty, so each of them answers pending.
    manager->deviceStart.expiresIn = 30;
    manager->deviceStart.interval = 1;
    store->startDeviceSignIn();
    pollEvery(20);
    ASSERT_TRUE(runUntil([&] { return !store->isSigningIn.get(); }));
    ASSERT_EQ(manager->pollTimes.size(), 20U);
    // Measured from the fake clock's start at zero: the first poll comes at 3 seconds and the
    // twentieth at 60, so a poll right at the deadline still takes place.
    for (std::size_t i = 0; i < manager->pollTimes.size(); ++i)
        EXPECT_EQ(manager->pollTimes[i] - Clock::TimePoint{}, std::chrono::seconds(3 * (i + 1)));
    EXPECT_EQ(store->lastError.get(), "Device approval code expired.");
    EXPECT_EQ(store->pendingDeviceSignIn.get(), std::nullopt);
}

TEST_F(CreditsStoreFlow, DeviceApprovalClearsTheCodeBeforeTheRefresh) {
    manager->pollScript = {Poll::approved("tok-device")};
    std::vector<std::string> order;
    // Only the clearing is noted; the announcement that brings the code in has a value and is
    // passed over.
    auto s1 = store->pendingDeviceSignIn.subscribe([&](const auto& value) {
        if (!value) order.push_back("code cleared");
    });
    auto s2 = store->isSignedIn.subscribe([&](bool value) {
        // Looks at isSigningIn at the moment the account appears, which shows whether the refresh
        // ran inside the sign-in or after it.
        if (value) order.push_back(store->isSigningIn.get() ? "signed in while signing in" : "signed in after");
    });
    store->startDeviceSignIn();
    driveUntilSignInEnds();
    // The code disappears first, then the refresh signs the account in, and only then does
    // isSigningIn turn off. A view can thus show progress without a gap and without a code that
    // has been used.
    EXPECT_EQ(order, (std::vector<std::string>{"code cleared", "signed in while signing in"}));
    EXPECT_EQ(manager->savedToken(), "tok-device");
    EXPECT_EQ(store->lastError.get(), std::nullopt);
}

TEST_F(CreditsStoreFlow, DeviceVerificationAddressMustBeHttps) {
    struct Case {
        const char* complete;
        const char* plain;
        std::vector<std::string> opened;
    };
    // The complete address is preferred and the plain one is the fallback. Each has to be https to
    // be opened; when neither is, as in the last row, nothing opens.
    const Case cases[] = {
        {"not an address", "https://portal.example/device", {"https://portal.example/device"}},
        {"http://evil.example/device", "https://portal.example/device", {"https://portal.example/device"}},
        {"javascript:alert(1)", "file:///etc/passwd", {}},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard guard(openedMutex);
            opened.clear();
        }
        manager->deviceStart.verificationURIComplete = c.complete;
        manager->deviceStart.verificationURI = c.plain;
        // Polls add up over the three rounds, so the wait below is for one more than there are
        // now.
        const auto polls = manager->pollCount();
        manager->pollScript = {Poll::denied()};
        store->startDeviceSignIn();
        pollEvery(polls + 1);  // polling runs whatever was opened
        ASSERT_TRUE(runUntil([&] { return !store->isSigningIn.get(); }));
        EXPECT_EQ(openedAddresses(), c.opened) << c.complete;
    }
}

TEST_F(CreditsStoreFlow, SignOutWhilePollingLeavesNoError) {
    // The first round signs out between two polls, the second while a poll is still open and ends
    // with a cancelled transport error. Neither may leave a message behind.
    for (const bool inFlight : {false, true}) {
        manager->saveToken("t");
        manager->blockPollsUntilStopped = inFlight;
        store->startDeviceSignIn();
        pollEvery(manager->pollCount() + 1);
        bool signedOut = false;
        store->signOut([&] { signedOut = true; });
        // The cancelled task may have asked for a sleep that nobody is in any more. Without
        // skipping it, the next round would wait for a sleeper that does not come.
        forgetPendingSleeps();
        // The sign-in fields are reset at once, before the queue runs; only the sign-out's own
        // completion has to be waited for.
        EXPECT_FALSE(store->isSigningIn.get());
        EXPECT_FALSE(store->hasActiveSignInTask());
        ASSERT_TRUE(runUntil([&] { return signedOut; }));
        clock->fake.advance(60s);  // nothing more comes from the cancelled task
        // The condition is constantly false, so this simply runs the queue for 200 ms and gives
        // late results the chance to arrive.
        queue->runUntil([] { return false; }, 200ms);
        EXPECT_EQ(store->lastError.get(), std::nullopt) << inFlight;
        EXPECT_FALSE(store->isSignedIn.get());
        EXPECT_EQ(store->pendingDeviceSignIn.get(), std::nullopt);
        EXPECT_EQ(manager->savedToken(), std::nullopt);
    }
    EXPECT_EQ(manager->signOuts, 2);
}

TEST_F(CreditsStoreFlow, SecondBrowserSignInKeepsItsFields) {
    store->startOneClickSignIn();
    ASSERT_TRUE(runUntil([&] { return store->pendingConnectURL.get().has_value(); }));
    // With no profile loaded there is no account portal to use, so the default address is passed.
    EXPECT_EQ(manager->lastPortalBase, IvraCreditsAccountManager::defaultPortalURL);
    // Starting again stops the first attempt, whose call then ends as cancelled. That late end
    // must not clear the fields, which by now belong to the second attempt.
    store->startOneClickSignIn();
    ASSERT_TRUE(runUntil([&] { return manager->browserAttempts == 2 && store->pendingConnectURL.get() ==
                                          std::optional<std::string>("https://portal.example/baglan?attempt=2"); }));
    queue->runUntil([] { return false; }, 300ms);  // the first task's end arrives meanwhile
    EXPECT_TRUE(store->isSigningIn.get());
    EXPECT_TRUE(store->hasActiveSignInTask());
    EXPECT_EQ(store->pendingConnectURL.get(), "https://portal.example/baglan?attempt=2");
    EXPECT_EQ(store->lastError.get(), std::nullopt);

    // Cancelling resets the fields immediately, and the cancelled call's error, arriving later
    // through the queue, is not shown to the user.
    store->cancelPendingSignIn();
    EXPECT_FALSE(store->isSigningIn.get());
    EXPECT_EQ(store->pendingConnectURL.get(), std::nullopt);
    queue->runUntil([] { return false; }, 200ms);
    EXPECT_EQ(store->lastError.get(), std::nullopt);
}

TEST_F(CreditsStoreFlow, BrowserSignInRefreshesThenEnds) {
    IvraCreditAccountProfile known;
    known.portalUrl = "https://own-portal.example";
    // The portal address of a known profile takes the place of the default one for the browser
    // sign-in.
    store->profile = known;
    manager->browserToken = "tok-browser";
    store->startOneClickSignIn();
    // The refresh belongs to the sign-in, so once this flag turns off the account is loaded and
    // the checks below need no further wait.
    ASSERT_TRUE(runUntil([&] { return !store->isSigningIn.get(); }));
    EXPECT_EQ(manager->lastPortalBase, "https://own-portal.example");
    EXPECT_TRUE(store->isSignedIn.get());
    EXPECT_EQ(manager->profileFetches, 1);
    EXPECT_EQ(store->pendingConnectURL.get(), std::nullopt);
}

TEST_F(CreditsStoreFlow, PastedToken) {
    // Blank: the message, and a running sign-in goes on.
    store->startOneClickSignIn();
    // Starts as true so that the false below proves the callback was called, and called before
    // saveManualToken() returned.
    bool result = true;
    store->saveManualToken(" \n\t", [&](bool signedIn) { result = signedIn; });
    EXPECT_FALSE(result);
    EXPECT_EQ(store->lastError.get(), "Please paste a valid Velloro token.");
    EXPECT_TRUE(store->hasActiveSignInTask());

    bool done = false;
    // A token with content is trimmed, and it stops the running browser sign-in at once, as the
    // next check shows, before the token has been confirmed by a refresh.
    store->saveManualToken("  tok-pasted  ", [&](bool signedIn) {
        result = signedIn;
        done = true;
    });
    EXPECT_FALSE(store->hasActiveSignInTask());
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_TRUE(result);
    EXPECT_EQ(manager->savedToken(), "tok-pasted");
    EXPECT_EQ(store->lastError.get(), std::nullopt);

    // A token that cannot be written is reported, not taken as saved.
    manager->failTokenWrites = true;
    done = false;
    store->saveManualToken("tok-other", [&](bool signedIn) {
        result = signedIn;
        done = true;
    });
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_FALSE(result);
    EXPECT_EQ(store->lastError.get(), "Could not save the Velloro account token.");
}

TEST_F(CreditsStoreFlow, BudgetChanges) {
    manager->saveToken("t");
    // second starts as true, so the false after the refused call shows that its callback really
    // ran.
    bool first = false, second = true, firstDone = false;
    // A blank name stands for the current app, which the recorded name confirms further down.
    store->saveAppBudget(std::string("   "), 10.0, std::nullopt, std::nullopt, [&](bool saved) {
        first = saved;
        firstDone = true;
    });
    // Refused at once because the first change is still running. It is not queued for later: only
    // one app name has reached the manager when the first change is done.
    store->saveAppBudget(std::string("Other"), 1.0, 1.0, 1.0, [&](bool saved) { second = saved; });
    EXPECT_FALSE(second);  // one write at a time
    EXPECT_TRUE(store->isSavingBudget.get());
    ASSERT_TRUE(runUntil([&] { return firstDone; }));
    EXPECT_TRUE(first);
    EXPECT_FALSE(store->isSavingBudget.get());
    EXPECT_EQ(manager->profileFetches, 1);  // refreshed
    EXPECT_EQ(manager->budgetApps, std::vector<std::string>{IvraCreditsAccountManager::currentAppName()});

    manager->budgetFailure = std::make_exception_ptr(IvraCreditsError::serverError(500, "no"));
    bool removed = true, removeDone = false;
    // The name is trimmed before it is sent, so the manager sees "Lumbra".
    store->deleteAppBudget(std::string(" Lumbra "), [&](bool ok) {
        removed = ok;
        removeDone = true;
    });
    ASSERT_TRUE(runUntil([&] { return removeDone; }));
    EXPECT_FALSE(removed);
    EXPECT_FALSE(store->isSavingBudget.get());
    EXPECT_EQ(store->lastError.get(), "HTTP 500: no");
    EXPECT_EQ(manager->budgetApps.back(), "Lumbra");
    EXPECT_EQ(manager->profileFetches, 1);  // no refresh after a failure

    manager->budgetFailure = nullptr;
    removeDone = false;
    // A change that succeeds also clears the error left by the failed one.
    store->deleteAppBudget(std::nullopt, [&](bool ok) {
        removed = ok;
        removeDone = true;
    });
    ASSERT_TRUE(runUntil([&] { return removeDone; }));
    EXPECT_TRUE(removed);
    EXPECT_EQ(store->lastError.get(), std::nullopt);
}

TEST_F(CreditsStoreFlow, PortalPagesOpenOnlyOverHttps) {
    // No profile is loaded, so the default portal is used. English pages have an /en prefix and
    // Turkish ones do not.
    store->openTopUpPage(IvraLanguage::en);
    store->openBudgetsPage(IvraLanguage::tr);
    IvraCreditAccountProfile profile;
    profile.portalUrl = "http://evil.example/";
    // Once the profile names a portal that is not https, the page is not opened at all. The list
    // below has no third entry, so there is no falling back to the default address either.
    store->profile = profile;
    store->openTopUpPage(IvraLanguage::en);
    const std::string portal(IvraCreditsAccountManager::defaultPortalURL);
    EXPECT_EQ(openedAddresses(), (std::vector<std::string>{portal + "/en/credits", portal + "/kullanim"}));
}

TEST_F(CreditsStoreFlow, DestroyingTheStoreStopsItsWork) {
    // Each poll now stays open until it is stopped, so the destruction below can finish only if
    // the store asks its request to stop.
    manager->blockPollsUntilStopped = true;
    store->startDeviceSignIn();
    pollEvery(1);
    store.reset();  // joins the worker, which stops inside its request
    // Runs whatever the store had already put on the queue. That work comes after the store is
    // gone and must not touch it.
    queue->drain();
    SUCCEED();
}

}  // namespace
}  // namespace ivra
