// The account manager against a fake portal and gateway on loopback (the
// browser sign-in end to end with curl as the browser, the request table as
// the gateway sees it) and its reply mapping against scripted replies.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <future>
#include <mutex>
#include <regex>

#include "CloudTestSupport.hpp"
#include "FakeGateway.hpp"
#include "IvraKit/Cloud/IvraCreditsAccountManager.hpp"
#include "IvraKit/Cloud/IvraCreditsAccountStore.hpp"
#include "IvraKit/Cloud/IvraBrowserOpener.hpp"
#include "Platform/Http/HttpUrl.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

using cloudtest::commandOutput;
using platform::FakeHttpSession;
using platform::HttpTransportError;

/// The browser: curl following the portal's redirect; keeps what it showed.
class CurlBrowser {
public:
    // The returned function keeps a pointer to this object, so it may be called only while the
    // browser exists.
    cloud::UrlOpener opener() {
        return [this](const std::string& url) {
            std::lock_guard guard(mutex_);
            opened_.push_back(url);
            // curl must run on another thread: the sign-in calls the opener and then has to go on
            // to answer the redirect that curl follows. A call that waited for curl here would
            // hold up the very answer curl needs.
            shown_ = std::async(std::launch::async, [url] { return commandOutput("curl -s -L -m 20 '" + url + "'"); });
        };
    }
    // Waits for curl to finish and then empties the future, so a second call returns an empty
    // text. Call it after the sign-in has returned or thrown, when the page has been sent.
    std::string shownPage() {
        std::lock_guard guard(mutex_);
        return shown_.valid() ? shown_.get() : std::string();
    }
    std::vector<std::string> opened() {
        std::lock_guard guard(mutex_);
        return opened_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> opened_;
    // Replacing a future made by std::async waits for its task, so a second opening would first
    // wait for the earlier curl to end.
    std::future<std::string> shown_;
};

class CreditsManagerLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (!cloudtest::hasTool("curl")) GTEST_SKIP() << "curl is not installed";
    }
    testing::ScopedEnglishInterface english;
    testing::ScratchFolder folder;
    cloudtest::FakeGateway gateway{folder.path()};
    // Members are made in the order they are declared: the folder and the gateway must come before
    // the manager, which takes the folder's path and the gateway's address.
    IvraCreditsAccountManager manager{folder.path() / "account", std::nullopt, gateway.base()};
    CurlBrowser browser;

    // Sets the code that the fake portal puts into its redirect, so it must be called before the
    // sign-in starts. The code is placed in the query as it is and must need no escaping.
    void setPortalCode(const std::string& code) {
        platform::HttpRequest request;
        request.url = gateway.base() + "/__portal_code?code=" + code;
        platform::HttpSession::shared()->send(request);
    }
};

TEST_F(CreditsManagerLive, BrowserSignInEndToEnd) {
    manager.setBrowserOpener(browser.opener());
    std::string announced;
    // The portal address ends in "/" on purpose, to check that joining adds no second one. The
    // final false leaves the shared account store alone; the tests after this one pass true.
    const std::string token =
        manager.startOneClickSignIn(gateway.base() + "/", 30, true, false, [&](const std::string& url) { announced = url; });
    EXPECT_EQ(token, "tok-browser");
    EXPECT_EQ(manager.savedToken(), "tok-browser");
    // The page is written after the exchange, so this title shows that curl was kept waiting until
    // the token had been obtained.
    EXPECT_NE(browser.shownPage().find("<h2 style=\"color:#3ee6a8;margin:0 0 12px 0\">✓ Velloro Account Connected</h2>"),
              std::string::npos);
    // One opening, with exactly the address that the callback announced.
    ASSERT_EQ(browser.opened(), std::vector<std::string>{announced});

    // The portal address: one "/" before "baglan", the items in order, a blank as %20.
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2U);
    const std::string portalPath = requests[0]["path"];
    ASSERT_EQ(announced, gateway.base() + portalPath);
    // rfind with position 0 tests for a prefix. The colon and slashes of the redirect address stay
    // unescaped in the query.
    EXPECT_EQ(portalPath.rfind("/baglan?redirect_uri=http://127.0.0.1:", 0), 0U) << portalPath;
    // The client item is the app header's text with its blank escaped. If the header had no blank,
    // replace would throw out_of_range and the test would fail here.
    std::string client = IvraCreditsAccountManager::currentAppHeader();
    client.replace(client.find(' '), 1, "%20");
    // The challenge has 43 characters because a SHA-256 digest has 32 bytes; the state has 22, the
    // length of 16 random bytes. The dots in the client text are escaped so that they match only
    // dots.
    const std::regex expected("/baglan\\?redirect_uri=http://127\\.0\\.0\\.1:[0-9]+&code_challenge=[A-Za-z0-9_-]{43}"
                              "&code_challenge_method=S256&state=[A-Za-z0-9_-]{22}&client=" +
                              std::regex_replace(client, std::regex("[.]"), "\\."));
    EXPECT_TRUE(std::regex_match(portalPath, expected)) << portalPath;

    // The exchange carries the code and the verifier the fake checked against the challenge.
    EXPECT_EQ(requests[1]["method"], "POST");
    EXPECT_EQ(requests[1]["path"], "/v1/connect/token");
    EXPECT_EQ(requests[1]["headers"]["content-type"], "application/json");
    // There is no token yet at this point, so the exchange goes out without a bearer and without
    // the app header.
    EXPECT_FALSE(requests[1]["headers"].contains("authorization"));
    EXPECT_FALSE(requests[1]["headers"].contains("x-vellor-app"));
    // The fake records a body as text, so it has to be parsed separately from the record around
    // it.
    const auto body = json::parse(requests[1]["body"].get<std::string>());
    EXPECT_EQ(body["code"], "good-code");
    EXPECT_EQ(body["code_verifier"].get<std::string>().size(), 43U);
}

TEST_F(CreditsManagerLive, BrowserSignInCanRefreshTheSharedStore) {
    // The shared manager reads the same token file and talks to the same fake.
    testing::ScopedEnvironment accountDir("VELLORO_ACCOUNT_DIR", (folder.path() / "account").string());
    // Both variables must be in place before the first use of shared() below, as the shared
    // manager takes its folder and address from them when it is made.
    testing::ScopedEnvironment api("VELLORO_API_URL", gateway.base());
    // The shared store and manager are made once per process: this test needs them made here.
    const auto shared = IvraCreditsAccountStore::shared();
    // A store made earlier would read another token file, and the sign-in below would then tell
    // nothing about it.
    if (shared->manager()->primaryAccountFile().parent_path() != folder.path() / "account")
        GTEST_SKIP() << "an earlier test in this process made the shared account store";
    // The test runs the queued work by hand, which only a ManualMainQueue allows; the cast gives
    // null for another kind.
    auto queue = std::dynamic_pointer_cast<ManualMainQueue>(shared->mainQueue());
    if (!queue) GTEST_SKIP() << "the shared store runs on a main queue of the process's own";
    queue->adoptCurrentThread();
    manager.setBrowserOpener(browser.opener());
    // The sign-in runs on another thread because it waits for the refresh, whose work is queued to
    // this one. runUntil below carries out that work until the sign-in is done.
    auto signIn = std::async(std::launch::async, [&] { return manager.startOneClickSignIn(gateway.base(), 30, true, true); });
    ASSERT_TRUE(queue->runUntil([&] { return signIn.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                std::chrono::seconds(30)));
    // get() would also rethrow an error from the sign-in thread.
    EXPECT_EQ(signIn.get(), "tok-browser");
    // The refresh had finished when the sign-in returned.
    const auto store = IvraCreditsAccountStore::shared();
    // The queue is not run again before these checks, so a refresh left half done would show up
    // here.
    EXPECT_FALSE(store->isRefreshing.get());
    EXPECT_TRUE(store->isSignedIn.get());
    ASSERT_TRUE(store->profile.get());
    EXPECT_EQ(store->profile.get()->email, "a@b.c");
    // The signing-in manager and the shared one are separate objects. The new bearer on the last
    // request shows that the shared one read the token just written to the file.
    EXPECT_EQ(gateway.requests().back()["headers"]["authorization"], "Bearer tok-browser");
}

TEST_F(CreditsManagerLive, ASignInOnTheStoresOwnThreadLeavesTheRefreshQueuedInsteadOfWaitingForIt) {
    testing::ScopedEnvironment accountDir("VELLORO_ACCOUNT_DIR", (folder.path() / "account").string());
    testing::ScopedEnvironment api("VELLORO_API_URL", gateway.base());
    const auto shared = IvraCreditsAccountStore::shared();
    if (shared->manager()->primaryAccountFile().parent_path() != folder.path() / "account")
        GTEST_SKIP() << "an earlier test in this process made the shared account store";
    auto queue = std::dynamic_pointer_cast<ManualMainQueue>(shared->mainQueue());
    if (!queue) GTEST_SKIP() << "the shared store runs on a main queue of the process's own";
    // Makes this thread the one the store works on, and the sign-in below is then called directly
    // from it.
    queue->adoptCurrentThread();
    manager.setBrowserOpener(browser.opener());
    // Waiting here for work queued to this very thread would never end.
    EXPECT_EQ(manager.startOneClickSignIn(gateway.base(), 30, true, true), "tok-browser");
    // The refresh is still queued when the sign-in returns, so it is run here. Both conditions are
    // tested because "not refreshing" could also be true before the queued work has begun.
    EXPECT_TRUE(queue->runUntil([&] { return shared->isSignedIn.get() && !shared->isRefreshing.get(); },
                                std::chrono::seconds(30)));
}

TEST_F(CreditsManagerLive, FailedExchangeShowsTheFailurePageAndThrows) {
    // The gateway refuses this code with status 400, so the redirect succeeds and the exchange
    // after it fails.
    setPortalCode("bad-code");
    manager.setBrowserOpener(browser.opener());
    try {
        manager.startOneClickSignIn(gateway.base(), 30, true, false);
        FAIL() << "a refused exchange went unreported";
    } catch (const IvraCreditsError& error) {
        EXPECT_EQ(error.errorCase(), IvraCreditsError::Case::serverError);
        EXPECT_EQ(error.status(), 400);
    }
    // The call has already thrown, yet the browser must have been given a page and not a dropped
    // connection.
    const std::string page = browser.shownPage();
    EXPECT_NE(page.find("<title>Connection code expired or invalid</title>"), std::string::npos) << page;
    EXPECT_NE(page.find("#ff647c"), std::string::npos);
    // A refused exchange leaves no token behind.
    EXPECT_EQ(manager.savedToken(), std::nullopt);
}

TEST_F(CreditsManagerLive, FailedTokenWriteShowsTheFailurePage) {
    testing::ScratchFolder blocked;
    // A plain file takes the place of the account folder, so writing the token below it cannot
    // work. Unlike withdrawn permissions, this also holds for a test run as root.
    ASSERT_EQ(writeFileAtomically(blocked.path() / "account", "not a folder"), "");
    IvraCreditsAccountManager unwritable(blocked.path() / "account", std::nullopt, gateway.base());
    unwritable.setBrowserOpener(browser.opener());
    // The exchange itself is accepted here. The failure comes afterwards, while saving, so success
    // must not be shown before the token is stored.
    EXPECT_THROW(unwritable.startOneClickSignIn(gateway.base(), 30, true, false), IvraCreditsError);
    EXPECT_NE(browser.shownPage().find("Connection code expired or invalid"), std::string::npos);
}

TEST_F(CreditsManagerLive, PortalMustBeAWebPageOverHttps) {
    std::vector<std::string> opened;
    manager.setBrowserOpener([&](const std::string& url) { opened.push_back(url); });
    // Three different reasons for refusal: plain HTTP to another host, a scheme that is not a web
    // page, and a text that is no address. The same error case covers them.
    for (const char* portal : {"http://portal.example", "file:///etc", "not a portal"}) {
        try {
            manager.startOneClickSignIn(portal, 30, true, false);
            FAIL() << portal;
        } catch (const IvraCreditsError& error) {
            EXPECT_EQ(error.errorCase(), IvraCreditsError::Case::invalidGatewayURL) << portal;
        }
    }
    // The address is checked before the opener is called, so not one of the three reached it.
    EXPECT_TRUE(opened.empty());
}

TEST_F(CreditsManagerLive, RequestTableAsTheGatewaySeesIt) {
    // The saved token serves the calls that are given none. fetchProfile gets its own, which must
    // win for that one request.
    manager.saveToken("tok-saved");
    EXPECT_EQ(manager.fetchProfile(std::string("tok-given")).email, "a@b.c");
    // The name is trimmed. A limit of 0 is sent as null, just like a missing one, while a missing
    // threshold is left out of the body altogether.
    EXPECT_EQ(manager.saveAppBudget(" Lumbra ", 0.0, std::nullopt, std::nullopt)->app, "Lumbra");
    // A negative monthly limit becomes null, and so does a threshold of 0: unlike a missing
    // threshold, it is sent, as an explicit null.
    manager.saveAppBudget("Lumbra", 12.5, -1.0, 0.0);
    manager.saveAppBudget("Lumbra", std::nullopt, 40.0, 7.0);
    // The name is trimmed and then escaped as one path segment: "/", the blank, ";", "?" and "#"
    // are escaped, while "+", "&", "=", "@" and "~" stay. An unescaped "/" or "?" would change
    // which address is called.
    manager.deleteAppBudget("  a/b c;d?e#f+g&h=i@j~k  ");
    manager.fetchAvailableAIProviders();
    // The client name goes out with " macOS" added, as the table's "Lumbra macOS" shows.
    EXPECT_EQ(manager.startDeviceSignIn("Lumbra").userCode, "ABCD-EFGH");
    EXPECT_EQ(manager.pollDeviceSignIn("dev-1"), IvraDevicePollResult::pending());
    EXPECT_EQ(manager.pollDeviceSignIn("dev-1"), IvraDevicePollResult::slowDown());
    // The fake answers the three polls differently in turn. The approved one also replaces the
    // saved token, so the logout below carries tok-device and no longer tok-saved.
    EXPECT_EQ(manager.pollDeviceSignIn("dev-1"), IvraDevicePollResult::approved("tok-device"));
    EXPECT_EQ(manager.savedToken(), "tok-device");
    manager.signOut();
    EXPECT_EQ(manager.savedToken(), std::nullopt);

    const std::string app = IvraCreditsAccountManager::currentAppHeader();
    struct Expected {
        const char* method;
        const char* path;
        const char* bearer;  // nullptr: no Authorization and no app header
        const char* body;    // compact JSON compared as values; nullptr: empty
    };
    // One row for each request, in the order of the calls above; a call added there needs its row
    // at the same place.
    const Expected table[] = {
        {"GET", "/v1/me", "tok-given", nullptr},
        {"PUT", "/v1/app-budgets", "tok-saved", R"({"app":"Lumbra","daily_limit_credits":null,"monthly_limit_credits":null})"},
        {"PUT", "/v1/app-budgets", "tok-saved",
         R"({"app":"Lumbra","daily_limit_credits":12.5,"monthly_limit_credits":null,"low_balance_threshold_credits":null})"},
        {"PUT", "/v1/app-budgets", "tok-saved",
         R"({"app":"Lumbra","daily_limit_credits":null,"monthly_limit_credits":40,"low_balance_threshold_credits":7})"},
        {"DELETE", "/v1/app-budgets/a%2Fb%20c%3Bd%3Fe%23f+g&h=i@j~k", "tok-saved", nullptr},
        {"GET", "/v1/ai/models", "tok-saved", nullptr},
        {"POST", "/v1/device/code", nullptr, R"({"client":"Lumbra macOS"})"},
        {"POST", "/v1/device/token", nullptr, R"({"device_code":"dev-1"})"},
        {"POST", "/v1/device/token", nullptr, R"({"device_code":"dev-1"})"},
        {"POST", "/v1/device/token", nullptr, R"({"device_code":"dev-1"})"},
        {"POST", "/v1/logout", "tok-device", nullptr},
    };
    const auto requests = gateway.requests();
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(requests.size(), std::size(table));
    for (std::size_t i = 0; i < std::size(table); ++i) {
        const auto& seen = requests[i];
        const auto& want = table[i];
        // Adds the path to failure messages, which would otherwise not say which row was wrong.
        SCOPED_TRACE(want.path);
        EXPECT_EQ(seen["method"], want.method);
        EXPECT_EQ(seen["path"], want.path);
        const auto& headers = seen["headers"];
        EXPECT_FALSE(headers.contains("accept") && headers["accept"] != "*/*");
        if (want.bearer) {
            EXPECT_EQ(headers["authorization"], std::string("Bearer ") + want.bearer);
            EXPECT_EQ(headers["x-vellor-app"], app);
        } else {
            EXPECT_FALSE(headers.contains("authorization"));
            EXPECT_FALSE(headers.contains("x-vellor-app"));
        }
        if (want.body) {
            EXPECT_EQ(headers["content-type"], "application/json");
            EXPECT_EQ(json::parse(seen["body"].get<std::string>()), json::parse(want.body));
        } else {
            // A request without a body must not announce a content type either.
            EXPECT_EQ(seen["body"], "");
            EXPECT_FALSE(headers.contains("content-type"));
        }
    }
}

TEST_F(CreditsManagerLive, RefusalsBeforeAndAfterSending) {
    using Case = IvraCreditsError::Case;
    // Turns a call into the error case it threw, so that each refusal fits on one line. An
    // exception of another type passes through and fails the test.
    const auto caseOf = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const IvraCreditsError& error) {
            return error.errorCase();
        }
        return Case::insufficientCredits;  // stands for "nothing thrown"
    };
    EXPECT_EQ(caseOf([&] { manager.fetchProfile(); }), Case::notSignedIn);
    // The name is blank as well, but the missing token is reported, so the token is checked before
    // the name.
    EXPECT_EQ(caseOf([&] { manager.saveAppBudget("  ", 1.0, 1.0, 1.0); }), Case::notSignedIn);
    // With a token given, the blank name is refused as serverError, though no server was asked.
    EXPECT_EQ(caseOf([&] { manager.saveAppBudget("  ", 1.0, 1.0, 1.0, std::string("t")); }), Case::serverError);
    EXPECT_EQ(caseOf([&] { manager.deleteAppBudget("\t", std::string("t")); }), Case::serverError);
    // Signing out without a token does nothing: it neither throws nor sends a logout.
    EXPECT_EQ(caseOf([&] { manager.signOut(); }), Case::insufficientCredits);
    // Shows that the refusals above were decided before anything was sent.
    EXPECT_TRUE(gateway.requests().empty());

    // The fake refuses the token "expired". The three calls must report that as unauthorized and
    // not as a general server error.
    EXPECT_EQ(caseOf([&] { manager.fetchProfile(std::string("expired")); }), Case::unauthorized);
    EXPECT_EQ(caseOf([&] { manager.fetchAvailableAIProviders(std::string("expired")); }), Case::unauthorized);
    EXPECT_EQ(caseOf([&] { manager.deleteAppBudget("x", std::string("expired")); }), Case::unauthorized);

    // The unusable address is found when a request is made, not when the manager is constructed,
    // and it stops requests with and without a bearer alike.
    IvraCreditsAccountManager nowhere(folder.path() / "other", std::nullopt, std::string("not a gateway"));
    EXPECT_EQ(caseOf([&] { nowhere.fetchProfile(std::string("t")); }), Case::invalidGatewayURL);
    EXPECT_EQ(caseOf([&] { nowhere.startDeviceSignIn("x"); }), Case::invalidGatewayURL);
}

/// A listener on 127.0.0.2 that only counts the connections it is offered.
class ConnectionCounter {
public:
    ConnectionCounter() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(0x7F000002);
        // On failure the port stays 0, which the test takes as a sign to skip, and no thread is
        // started. The destructor still closes a socket that was opened.
        if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 8) != 0)
            return;
        socklen_t length = sizeof address;
        // Reads back the port that the system chose.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        counter_ = std::thread([this] {
            while (!stop_) {
                pollfd ready{fd_, POLLIN, 0};
                // The limit of 50 ms lets the thread look at stop_ regularly; a plain blocking
                // accept could keep the destructor's join waiting for good.
                if (poll(&ready, 1, 50) <= 0) continue;
                const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) continue;
                // Counted before closing, so a client that sees its connection end has already
                // been counted.
                ++connections_;
                close(client);  // no reply: a client that sent anything fails at once
            }
        });
    }
    // The thread must have ended before the descriptor it polls is closed.
    ~ConnectionCounter() {
        stop_ = true;
        if (counter_.joinable()) counter_.join();
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    // Atomic because the counting thread writes it while the test reads it.
    std::atomic<int> connections_{0};
    std::thread counter_;
};

TEST(CreditsManagerGateway, TokensNeverGoOverPlainHttpBeyondThisMachine) {
    using Case = IvraCreditsError::Case;
    testing::ScratchFolder folder;
    // Gives the error case, or nothing when the call succeeded or failed in another way, such as
    // in transport. The empty result lets a test tell "refused by the address rule" from "tried
    // and failed".
    const auto caseOf = [](const std::function<void()>& call) -> std::optional<Case> {
        try {
            call();
        } catch (const IvraCreditsError& error) {
            return error.errorCase();
        } catch (const std::exception&) {
        }
        return std::nullopt;
    };
    // Makes seven requests in a fixed order. The last three carry no bearer token but are held to
    // the same rule, since a device code or a connection code can be turned into a token.
    const auto everyRequest = [&](IvraCreditsAccountManager& manager) {
        const std::string token = "secret-token";
        return std::vector<std::optional<Case>>{
            caseOf([&] { manager.fetchProfile(token); }),
            caseOf([&] { manager.saveAppBudget("Lumbra", 1.0, 1.0, 1.0, token); }),
            caseOf([&] { manager.deleteAppBudget("Lumbra", token); }),
            caseOf([&] { manager.fetchAvailableAIProviders(token); }),
            caseOf([&] { manager.startDeviceSignIn("Lumbra"); }),
            caseOf([&] { manager.pollDeviceSignIn("dev-1"); }),
            caseOf([&] { manager.redeemConnectCode("code", "verifier"); }),
        };
    };
    // The 7 must match the number of calls in the list above, or the comparison fails whatever the
    // results are.
    const std::vector<std::optional<Case>> refusedEverywhere(7, Case::invalidGatewayURL);

    // Addresses the transfer would carry in the clear across a network; nothing reaches the session.
    for (const char* gateway : {"http://gateway.example", "http://10.1.2.3:8080", "HTTP://Gateway.Example/",
                                "http://localhost.", "http://localhost.example.com", "http://127.0.0.1@gateway.example"}) {
        auto session = std::make_shared<FakeHttpSession>();
        IvraCreditsAccountManager manager(folder.path() / "fake", std::nullopt, std::string(gateway), session);
        EXPECT_EQ(everyRequest(manager), refusedEverywhere) << gateway;
        // A token is saved first so that the sign-out would have something to send. It must drop
        // the logout quietly, because signOut has no refusal to report here.
        manager.saveToken("saved-token");
        manager.signOut();
        EXPECT_TRUE(session->requests().empty()) << gateway;
    }

    // A real listener on 127.0.0.2, addressed through its IPv4-mapped IPv6 form: not a
    // loopback address by the rule, so no connection is made at all.
    ConnectionCounter listener;
    if (listener.port() == 0) GTEST_SKIP() << "cannot listen on 127.0.0.2";
    // No session is passed in, unlike above, so a request let through would open a real connection
    // that the listener could count.
    IvraCreditsAccountManager mapped(folder.path() / "mapped", std::nullopt,
                                     "http://[::ffff:127.0.0.2]:" + std::to_string(listener.port()));
    EXPECT_EQ(everyRequest(mapped), refusedEverywhere);
    mapped.saveToken("saved-token");
    mapped.signOut();
    // Gives the counting thread time to accept a connection that might still be pending before the
    // zero is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(listener.connections(), 0);

    // The same listener by its loopback address may be asked (it answers nothing, so the request fails in transport).
    IvraCreditsAccountManager loopback(folder.path() / "loopback", std::nullopt,
                                       "http://127.0.0.2:" + std::to_string(listener.port()));
    // The call is expected to fail in transport, for which caseOf gives an empty result; that is
    // unequal to invalidGatewayURL and passes.
    EXPECT_NE(caseOf([&] { loopback.fetchProfile(std::string("t")); }), Case::invalidGatewayURL);
    // Waits up to one second, 50 times 20 ms, because the connection is counted on another thread.
    for (int i = 0; i < 50 && listener.connections() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Exactly one also shows that the failed request was not tried a second time.
    EXPECT_EQ(listener.connections(), 1);
}

TEST(CreditsBrowserOpener, OpensOnlyWhatTheKitsLoopbackRuleAllows) {
    const struct {
        const char* address;
        bool opened;
    } cases[] = {
        {"https://account.example/baglan?x=1", true},
        {"HTTP://LOCALHOST:8/", true},
        {"http://127.0.0.2:9/x", true},
        {"http://127.1/", true},
        {"http://[::1]:7/", true},
        {"http://user@127.0.0.1/", true},
        {"http://127.0.0.1@evil.example/", false},
        {"http://localhost./", false},
        {"http://localhost.example.com/", false},
        {"http://[::ffff:127.0.0.1]/", false},
        {"http://evil.example/", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> opened;
        // The return value and the calls to the opener are checked separately, since a refusal
        // that still opened the page would be the worse mistake.
        EXPECT_EQ(cloud::openWebAddress([&](const std::string& url) { opened.push_back(url); }, c.address), c.opened)
            << c.address;
        EXPECT_EQ(opened.size(), c.opened ? 1U : 0U) << c.address;
        // The opener and the HTTP layer must judge an address alike; a change to one rule alone
        // fails here.
        EXPECT_EQ(cloud::isOpenableWebAddress(c.address), platform::isSecureOrLoopbackURL(c.address)) << c.address;
    }
}

// MARK: - Reply mapping against scripted replies

class CreditsManagerReplies : public ::testing::Test {
protected:
    testing::ScratchFolder folder;
    std::shared_ptr<FakeHttpSession> session = std::make_shared<FakeHttpSession>();
    // The scripted session answers in place of the network, so the address only has to pass the
    // HTTPS rule.
    IvraCreditsAccountManager manager{folder.path(), std::nullopt, std::string("https://gw.example"), session};

    // Queues one reply for the next request. Queue it before the call that is to receive it.
    void reply(long status, std::string body) { session->enqueue({status, {}, {std::move(body)}}); }
};

TEST_F(CreditsManagerReplies, DevicePollOutcomes) {
    struct Case {
        long status;
        const char* body;
        std::optional<IvraDevicePollResult> result;  // none: serverError with the status
    };
    // The error text decides before the status does: "slow_down" counts even with 200. The match
    // is exact, so "authorization_pendingX" is unknown, and an empty access token is no approval.
    // Unknown replies become a serverError.
    const Case cases[] = {
        {400, R"({"error":"authorization_pending"})", IvraDevicePollResult::pending()},
        {200, R"({"error":"slow_down"})", IvraDevicePollResult::slowDown()},
        {403, R"({"error":"access_denied"})", IvraDevicePollResult::denied()},
        {400, R"({"error":"expired_token"})", IvraDevicePollResult::expired()},
        {400, R"({"error":"invalid_grant"})", IvraDevicePollResult::expired()},
        {200, R"({"access_token":"","error":"authorization_pendingX"})", std::nullopt},
        {200, R"({"access_token":""})", std::nullopt},
        {500, "<html>oops</html>", std::nullopt},
        {418, R"({"error":"teapot"})", std::nullopt},
        {201, R"({"access_token":"tok-new"})", IvraDevicePollResult::approved("tok-new")},
    };
    for (const auto& c : cases) {
        reply(c.status, c.body);
        try {
            EXPECT_EQ(manager.pollDeviceSignIn("d"), *c.result) << c.body;
        } catch (const IvraCreditsError& error) {
            // A throw is right only for the rows without a result. The error must then carry the
            // reply's status and its raw body.
            EXPECT_FALSE(c.result) << c.body;
            EXPECT_EQ(error.status(), c.status);
            EXPECT_EQ(error.message(), c.body);
        }
    }
    // The approving row comes last, and its poll saved the token without a separate call.
    EXPECT_EQ(manager.savedToken(), "tok-new");
}

TEST_F(CreditsManagerReplies, BudgetReplyShapes) {
    manager.saveToken("t");
    // The budget may stand at the top level of the reply or, as in the next one, under
    // "app_budget".
    reply(200, R"({"app":"A","exceeded":true})");
    EXPECT_TRUE(manager.saveAppBudget("A", 1.0, 1.0, std::nullopt)->exceeded);
    reply(200, R"({"app_budget":{"app":"B"}})");
    EXPECT_EQ(manager.saveAppBudget("B", 1.0, 1.0, std::nullopt)->app, "B");
    // A successful reply without a recognisable budget gives no value and does not throw: an empty
    // body, a list, a budget without an app under another name, and an unrelated object.
    for (const char* empty : {"", "[]", R"({"budget":{"daily_limit_credits":1}})", R"({"ok":true})"}) {
        reply(200, empty);
        EXPECT_EQ(manager.saveAppBudget("C", 1.0, 1.0, std::nullopt), std::nullopt) << empty;
    }
    // Deleting needs no content in the reply, so an empty 204 is a success.
    reply(204, "");
    EXPECT_NO_THROW(manager.deleteAppBudget("C"));
}

TEST_F(CreditsManagerReplies, FailuresKeepTheirKind) {
    manager.saveToken("t");
    // A transport failure is the session's own error, unchanged.
    session->setHandler([](const platform::HttpRequest&) -> FakeHttpSession::Reply {
        throw HttpTransportError(HttpTransportError::Kind::timedOut, "timed out");
    });
    try {
        manager.fetchProfile();
        FAIL();
    } catch (const HttpTransportError& error) {
        EXPECT_EQ(error.kind(), HttpTransportError::Kind::timedOut);
    }
    // Takes the handler away again, so the replies queued below are used.
    session->setHandler({});
    // A long error body is cut at 300 characters; an undecodable success is a decoding error.
    reply(502, std::string(5000, 'x'));
    try {
        manager.fetchProfile();
        FAIL();
    } catch (const IvraCreditsError& error) {
        // The body had 5000 characters and the message keeps the first 300.
        EXPECT_EQ(error.message(), std::string(300, 'x'));
    }
    // The amount is a text where a number is expected. The decoder's own error comes out and is
    // not turned into an IvraCreditsError.
    reply(200, R"({"available_micros":"lots"})");
    EXPECT_THROW(manager.fetchProfile(), json::JsonError);
    reply(402, "pay");
    try {
        manager.fetchProfile();
        FAIL();
    } catch (const IvraCreditsError& error) {
        EXPECT_EQ(error.errorCase(), IvraCreditsError::Case::serverError);  // 402 is not special
    }
    // The connection-code exchange: only a usable token counts; 401 is an ordinary failure there.
    reply(401, R"({"error":"nope"})");
    EXPECT_THROW(manager.redeemConnectCode("c", "v"), IvraCreditsError);
    reply(200, "not json");
    // Unlike fetchProfile, the exchange reports an unreadable success as an IvraCreditsError, so
    // its callers have one type of failure to handle for a bad reply.
    EXPECT_THROW(manager.redeemConnectCode("c", "v"), IvraCreditsError);
    // The failed exchanges must leave the token saved earlier untouched.
    EXPECT_EQ(manager.savedToken(), "t");
    // Every request has its own idle time-out.
    const auto requests = session->requests();
    // The first request recorded is a profile fetch, which waits 12 seconds; the logout in the
    // next test has a shorter limit of 8.
    EXPECT_EQ(requests.front().idleTimeout, std::chrono::seconds(12));
}

TEST_F(CreditsManagerReplies, FailedLogoutStillForgetsTheTokenEverywhere) {
    // This manager knows two folders, and signing out has to clear both.
    IvraCreditsAccountManager withLegacy(folder.path() / "primary", folder.path() / "legacy",
                                         std::string("https://gw.example"), session);
    withLegacy.saveToken("t");
    session->setHandler([](const platform::HttpRequest&) -> FakeHttpSession::Reply {
        throw HttpTransportError(HttpTransportError::Kind::timedOut, "timed out");
    });
    // The logout request times out, but the call does not throw: forgetting the token here does
    // not depend on the gateway's answer.
    withLegacy.signOut();
    EXPECT_EQ(withLegacy.savedToken(), std::nullopt);
    // Opens the legacy folder as a primary one, so a token left behind there would be found. The
    // first manager's own answer could not show in which folder it looked.
    IvraCreditsAccountManager legacyOnly(folder.path() / "legacy", std::nullopt, std::string("https://gw.example"));
    EXPECT_EQ(legacyOnly.savedToken(), std::nullopt);
    // One attempt and no repeat, so an unreachable gateway holds up the sign-out for a single
    // time-out.
    ASSERT_EQ(session->requests().size(), 1U);
    EXPECT_EQ(session->requests()[0].idleTimeout, std::chrono::seconds(8));
}

}  // namespace
}  // namespace ivra
