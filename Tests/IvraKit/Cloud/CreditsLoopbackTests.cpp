// PKCE texts against RFC 7636 and openssl, and the loopback listener driven
// by curl and nc: where it listens, what each request gets, stalls, state
// checks and cancellation.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <chrono>
#include <future>
#include <thread>

#include "CloudTestSupport.hpp"
#include "IvraKit/Cloud/IvraLoopbackSignIn.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

using cloudtest::commandOutput;
using cloudtest::hasTool;

// Passes when no character falls outside the Base64URL alphabet, so padding with "=" fails as well
// as "+" and "/". An empty text passes too, which is why the caller checks the sizes separately.
bool isUrlSafe(const std::string& text) {
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
}

// The hash covers the characters of the verifier text, not the octets that text encodes; the
// encoder is then checked alone on those octets. 32 octets give 43 characters: ten groups of three
// make 40, and the two octets left over make 3 more, with no padding.
TEST(CreditsPKCE, Rfc7636AppendixB) {
    EXPECT_EQ(IvraPKCECrypto::sha256Base64URL("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // The RFC's verifier is the Base64URL of these 32 octets.
    const std::vector<std::uint8_t> octets = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                              125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                              191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
    EXPECT_EQ(IvraPKCECrypto::base64URL(octets), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(IvraPKCECrypto::base64URL({}), "");
    // The bits 11111011 11111111 split into 62, 63 and, after two zero bits are added, 60. Those
    // are "-", "_" and "8" in the URL alphabet.
    const std::vector<std::uint8_t> signBytes = {0xFB, 0xFF};  // "+/" in standard Base64
    EXPECT_EQ(IvraPKCECrypto::base64URL(signBytes), "-_8");
}

TEST(CreditsPKCE, RandomVerifiersAgreeWithOpenssl) {
    for (int i = 0; i < 20; ++i) {
        const std::string verifier = IvraPKCECrypto::randomBase64URL(32);
        // 16 bytes give 22 characters: five groups of three make 20, and the single byte left over
        // makes 2 more.
        const std::string state = IvraPKCECrypto::randomBase64URL(16);
        EXPECT_EQ(verifier.size(), 43U);
        EXPECT_EQ(state.size(), 22U);
        EXPECT_TRUE(isUrlSafe(verifier) && isUrlSafe(state)) << verifier << " " << state;
        // The outside comparison runs for the first three rounds at most, as it starts several
        // processes. Without the tools it is left out and the size and alphabet checks still
        // count.
        if (i < 3 && hasTool("openssl") && hasTool("basenc")) {
            const std::string reference = commandOutput("printf '%s' '" + verifier +
                                                        "' | openssl dgst -sha256 -binary | basenc --base64url | tr -d '=\\n'");
            EXPECT_EQ(IvraPKCECrypto::sha256Base64URL(verifier), reference);
        }
    }
    // Two equal draws of 256 bits would mean in practice that the generator repeats itself.
    EXPECT_NE(IvraPKCECrypto::randomBase64URL(32), IvraPKCECrypto::randomBase64URL(32));
}

TEST(CreditsLoopbackPage, EscapingAndByteLength) {
    // The second text already holds "&amp;" and must come out as "&amp;amp;": the page takes its
    // texts as plain text, not as ready markup. The colour goes into the style unchanged.
    const std::string response = IvraLoopbackHTTP::htmlResponse(400, "Bad Request", "a<b & \"c\"", "x &amp; y>", "#abc");
    EXPECT_NE(response.find("<title>a&lt;b &amp; &quot;c&quot;</title>"), std::string::npos);
    EXPECT_NE(response.find("<p style=\"color:rgba(255,255,255,0.78);margin:0\">x &amp;amp; y&gt;</p>"),
              std::string::npos);
    EXPECT_NE(response.find("<h2 style=\"color:#abc;margin:0 0 12px 0\">"), std::string::npos);
    // The first blank line ends the headers, so the body starts four characters after this
    // position.
    const auto split = response.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    const std::string body = response.substr(split + 4);
    EXPECT_EQ(body.substr(0, 16), "<!doctype html>\n");
    EXPECT_EQ(body.substr(body.size() - 7), "</html>");
    // The length must cover the body alone. Too small a number would cut the page short, and too
    // large a one would keep a client waiting for more bytes.
    EXPECT_NE(response.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(response.substr(0, 25), "HTTP/1.1 400 Bad Request\r");
}

/// One listener with its wait running on another thread.
class ListenerRun {
public:
    // The listener is bound before the thread starts, so port() and url() can be used at once and
    // a client may connect before the loop first accepts. The thread works on this object's own
    // members, so the object has to stay where it was made.
    explicit ListenerRun(double timeoutSeconds = 20, std::string state = "expected-state-0123456789")
        : listener_(IvraLoopbackHTTP::bindEphemeralLoopback()), signal_(std::make_shared<IvraLoopbackCancelSignal>()) {
        // The explicit policy forces a real thread. A deferred call would start in get(), and the
        // requests sent before that would find nobody to answer them.
        result_ = std::async(std::launch::async, [this, timeoutSeconds, state] {
            return IvraLoopbackHTTP::blockingAcceptLoop(listener_.fd, state, timeoutSeconds, signal_);
        });
    }
    // The order matters: cancel so that the loop can end, wait because its thread still uses the
    // members, and close the descriptor last so that its number cannot be reused under a running
    // loop. The future is no longer valid once result() has taken the outcome.
    ~ListenerRun() {
        signal_->cancel();
        if (result_.valid()) result_.wait();
        close(listener_.fd);
    }

    std::string url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(listener_.port) + target;
    }
    int port() const { return listener_.port; }
    IvraLoopbackCancelSignal& signal() { return *signal_; }
    // With the default of zero this is a plain poll. Call it before result(), which empties the
    // future; waiting on an empty future is undefined.
    bool finished(std::chrono::milliseconds within = std::chrono::milliseconds(0)) {
        return result_.wait_for(within) == std::future_status::ready;
    }
    /// The loop's outcome; a hit's connection is the caller's to close.
    IvraLoopbackHTTP::LoopResult result() { return result_.get(); }

private:
    IvraLoopbackHTTP::Listener listener_;
    std::shared_ptr<IvraLoopbackCancelSignal> signal_;
    // Holds either a callback hit or an error once the loop returns, and can be taken out once.
    std::future<IvraLoopbackHTTP::LoopResult> result_;
};

/// The raw answer to a request line sent with nc.
std::string rawAnswer(int port, const std::string& requestLine) {
    // The shell's printf turns the doubled escapes into real CR LF pairs. The request line becomes
    // part of its format in single quotes, so it must hold no percent sign, backslash or single
    // quote. With -N nc closes its sending side after the request, and -w 5 limits the wait for a
    // silent listener.
    return commandOutput("printf '" + requestLine + "\\r\\nHost: x\\r\\n\\r\\n' | nc -N -w 5 127.0.0.1 " +
                         std::to_string(port));
}

/// A browser's request for `target` through curl on its own thread, giving up after `seconds`.
std::future<std::string> browse(const ListenerRun& run, const std::string& target, int seconds) {
    // The address is built before the thread starts and moves into the lambda, so the thread does
    // not touch the run. A separate thread is needed because a hit is handed over unanswered: curl
    // waits until the test itself writes the page.
    return std::async(std::launch::async, [url = run.url(target), seconds] {
        return commandOutput("curl -s -m " + std::to_string(seconds) + " '" + url + "'");
    });
}

/// Expects the wait to have ended on a callback carrying `code`, then answers
/// it with a page titled "Done" and closes the connection.
void expectCallbackHit(ListenerRun& run, const std::string& code) {
    // From here the connection belongs to this function, because the loop returned without
    // answering it. The fatal assertion below leaves this helper but not the test, so callers wrap
    // the call in ASSERT_NO_FATAL_FAILURE.
    const auto result = run.result();
    const auto* hit = std::get_if<IvraLoopbackCallbackHit>(&result);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->code, code);
    IvraLoopbackHTTP::writeRawResponse(hit->clientFD, IvraLoopbackHTTP::htmlResponse(200, "OK", "Done", "ok", "#3ee6a8"));
    close(hit->clientFD);
}

class CreditsLoopbackListener : public ::testing::Test {
protected:
    // A skip raised in SetUp also keeps the test body from running.
    void SetUp() override {
        for (const char* tool : {"curl", "nc"})
            if (!hasTool(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    // The tests compare page titles in English, so the language is set for as long as the fixture
    // lives.
    testing::ScopedEnglishInterface english;
};

TEST_F(CreditsLoopbackListener, ListensOnLoopbackOnly) {
    if (!hasTool("ss")) GTEST_SKIP() << "ss is not installed";
    // ss prints one line per listening socket, without a header and with numeric addresses.
    // Comparing the whole output therefore also catches a second socket on another address, which
    // would add a line.
    ListenerRun run;
    // The local address column of every socket listening on the port.
    const std::string local =
        commandOutput("ss -Hltn 'sport = :" + std::to_string(run.port()) + "' | awk '{print $4}'");
    EXPECT_EQ(local, "127.0.0.1:" + std::to_string(run.port()) + "\n");
}

TEST_F(CreditsLoopbackListener, IconsAndBadRequestsDoNotEndTheWait) {
    ListenerRun run;
    // The whole answer is compared: a 204 has no body, so nothing may follow the blank line. The
    // next request shows that this is not special to the icon.
    EXPECT_EQ(rawAnswer(run.port(), "GET /favicon.ico HTTP/1.1"), "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(rawAnswer(run.port(), "GET /robots.txt HTTP/1.1"), "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(rawAnswer(run.port(), "GARBAGE"), "");  // one word: closed without an answer
    // Only "/" is the callback: a code elsewhere is refused and the wait goes on.
    const std::string elsewhere = commandOutput("curl -s '" + run.url("/callback?code=c&state=expected-state-0123456789") + "'");
    EXPECT_NE(elsewhere.find("<title>Invalid request</title>"), std::string::npos) << elsewhere;
    // The state is right here, so the code decides: "%20" decodes to a blank, which counts as no
    // code. This refusal has its own colour, unlike the "#ff647c" of a failed state check.
    const std::string noCode = commandOutput("curl -s -i '" + run.url("/?code=%20&state=expected-state-0123456789") + "'");
    EXPECT_NE(noCode.find("HTTP/1.1 400 Bad Request"), std::string::npos);
    EXPECT_NE(noCode.find("#ffb84d"), std::string::npos);
    EXPECT_NE(noCode.find("Missing authorization code"), std::string::npos);
    // Five requests have been answered or closed by now, and the loop must still be waiting for
    // the real callback.
    EXPECT_FALSE(run.finished());

    // The callback that follows, with "code" twice (the last wins) and an empty "error", is the hit.
    auto browser = browse(run, "/?code=first&error=&code=%20second%20&state=expected-state-0123456789", 10);
    // The code was sent with a blank on both sides and is handed over trimmed.
    ASSERT_NO_FATAL_FAILURE(expectCallbackHit(run, "second"));
    // curl can finish only after the helper above has written the page, so reading its output
    // earlier would block.
    EXPECT_NE(browser.get().find("<title>Done</title>"), std::string::npos);
}

TEST_F(CreditsLoopbackListener, StalledClientDoesNotBlockALaterCallback) {
    ListenerRun run;
    // A client that connects and says nothing for longer than the read limit.
    const std::string stall = "sleep 6 | nc -w 7 127.0.0.1 " + std::to_string(run.port()) + " >/dev/null 2>&1 &";
    // The trailing "&" lets the shell return at once while nc stays connected. The sleep holds
    // nc's input open, so the listener gets neither a byte nor an end of input for six seconds.
    ASSERT_EQ(std::system(stall.c_str()), 0);
    // Gives nc time to connect first, so that the browser's request stands behind the silent one.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto browser = browse(run, "/?code=abc&state=expected-state-0123456789", 15);
    // The loop may spend the full client limit on the silent connection before it reaches the
    // browser; five more seconds leave room for a slow machine.
    ASSERT_TRUE(run.finished(std::chrono::seconds(IvraLoopbackHTTP::clientTimeoutSeconds + 5)));
    ASSERT_NO_FATAL_FAILURE(expectCallbackHit(run, "abc"));
    browser.wait();
}

TEST_F(CreditsLoopbackListener, WrongMissingOrBlankStateGetsTheGoldenPage) {
    // Turkish shows that the title and the text are translated while the lang attribute stays
    // "en". Its letters also take more than one byte in UTF-8, which makes the length check below
    // meaningful.
    IvraLanguage::setCurrent(IvraLanguage::tr);
    const std::string goldenBody =
        "<!doctype html>\n"
        "<html lang=\"en\">\n"
        "<head><meta charset=\"utf-8\"><title>Bağlantı doğrulanamadı</title></head>\n"
        "<body style=\"font-family:-apple-system,BlinkMacSystemFont,system-ui,sans-serif;background:#0d0e1a;color:#f8fafc;"
        "padding:48px;text-align:center;line-height:1.5\">\n"
        "<div style=\"max-width:460px;margin:0 auto;padding:28px;border-radius:16px;background:rgba(255,255,255,0.06);"
        "border:1px solid rgba(255,255,255,0.14)\">\n"
        "<h2 style=\"color:#ff647c;margin:0 0 12px 0\">Bağlantı doğrulanamadı</h2>\n"
        "<p style=\"color:rgba(255,255,255,0.78);margin:0\">Güvenlik durumu uyuşmadı. Bu sekmeyi kapatıp yeniden "
        "deneyebilirsiniz.</p>\n"
        "</div>\n"
        "</body>\n"
        "</html>";
    // The last state is the right one without its final digit, so a matching prefix is not enough.
    // The fourth has a name but no "=" and counts as missing.
    for (const char* query : {"?code=abc&state=wrong", "?code=abc", "?code=abc&state=%20%20", "?code=abc&state",
                              "?code=abc&state=expected-state-012345678"}) {
        // A code with a wrong state ends the wait, so each query needs a listener of its own.
        ListenerRun run;
        const std::string url = run.url(std::string("/") + query);
        const std::string answer = commandOutput("curl -s -i '" + url + "'");
        // curl -i prints the headers too, so their order and exact spelling are part of the
        // comparison.
        EXPECT_EQ(answer, "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                              std::to_string(goldenBody.size()) + "\r\nConnection: close\r\n\r\n" + goldenBody)
            << query;
        const auto result = run.result();
        const auto* error = std::get_if<IvraCreditsError>(&result);
        ASSERT_NE(error, nullptr) << query;
        EXPECT_EQ(error->errorCase(), IvraCreditsError::Case::signInFailed);
        EXPECT_EQ(error->message(), "Geri çağrı güvenlik doğrulaması başarısız oldu.");
    }
    // The Content-Length counts bytes, as wc -c does.
    ListenerRun run;
    // Here wc counts what really arrived, where the loop above compared the text. stoul stops at
    // the newline that wc prints.
    const std::string length = commandOutput("curl -s '" + run.url("/?code=a&state=b") + "' | wc -c");
    EXPECT_EQ(std::stoul(length), goldenBody.size());
    EXPECT_GT(goldenBody.size(), std::string("Bağlantı doğrulanamadı").size());
}

TEST_F(CreditsLoopbackListener, PortalErrorEndsTheWaitWithItsText) {
    ListenerRun run;
    // The state is right and a code is present, yet the error takes precedence. Its text appears
    // both on the page and in the thrown-back result.
    const std::string page =
        commandOutput("curl -s '" + run.url("/?error=access_denied&code=x&state=expected-state-0123456789") + "'");
    EXPECT_NE(page.find("<title>Connection declined</title>"), std::string::npos);
    EXPECT_NE(page.find(">access_denied</p>"), std::string::npos);
    auto result = run.result();
    ASSERT_TRUE(std::holds_alternative<IvraCreditsError>(result));
    EXPECT_EQ(std::get<IvraCreditsError>(result).message(), "access_denied");

    ListenerRun described;
    // The description is preferred to the short error "x". "%3Cb%3E%20no" decodes to "<b> no",
    // which the page shows escaped.
    const std::string escaped = commandOutput(
        "curl -s '" + described.url("/?error=x&error_description=%3Cb%3E%20no&state=expected-state-0123456789") + "'");
    EXPECT_NE(escaped.find(">&lt;b&gt; no</p>"), std::string::npos) << escaped;
    // The error keeps the decoded text as it came; escaping belongs to the page alone.
    result = described.result();
    EXPECT_EQ(std::get<IvraCreditsError>(result).message(), "<b> no");
}

TEST_F(CreditsLoopbackListener, ErrorCallbackWithoutThisSignInsStateIsRefusedAndTheWaitGoesOn) {
    // One listener serves all four queries, because an error with a wrong state leaves the loop
    // waiting. A code with a wrong state and no error ends it, as the golden page test shows.
    ListenerRun run;
    // Any local page could send these: none of them may end the sign-in or choose its text.
    for (const char* query : {"/?error=access_denied", "/?error=x&error_description=Pick%20me&state=wrong",
                              "/?error=x&state=%20", "/?error=x&code=c&state=expected-state-012345678"}) {
        const std::string answer = commandOutput("curl -s -i -m 5 '" + run.url(query) + "'");
        EXPECT_NE(answer.find("HTTP/1.1 400 Bad Request"), std::string::npos) << query;
        EXPECT_NE(answer.find("<title>Connection verification failed</title>"), std::string::npos) << query;
        // The refusal page must not repeat the text supplied in the query.
        EXPECT_EQ(answer.find("Pick me"), std::string::npos) << query;
        // The short wait gives a loop that wrongly ended time to become ready, which a zero wait
        // could miss.
        EXPECT_FALSE(run.finished(std::chrono::milliseconds(50))) << query;
    }
    // This sign-in's own callback still arrives.
    auto browser = browse(run, "/?code=real&state=expected-state-0123456789", 10);
    ASSERT_NO_FATAL_FAILURE(expectCallbackHit(run, "real"));
    browser.wait();
}

/// A client that sends one byte of a request line every `interval` until told to stop.
class TricklingClient {
public:
    TricklingClient(int port, std::chrono::milliseconds interval) {
        // SOCK_CLOEXEC keeps commands started by the test from inheriting the socket and holding
        // the connection open.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        // connect is tried only on a valid socket. On failure no thread is started, and the test
        // finds out through connected().
        connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (!connected_) return;
        sender_ = std::thread([this, interval] {
            const std::string line = "GET /?code=slow&state=expected-state-0123456789 HTTP/1.1";
            // The position wraps round to the start, so the bytes do not run out, and the text has
            // no line end, so the request line stays unfinished.
            for (std::size_t at = 0; !stop_.load(); at = (at + 1) % line.size()) {
                // When the listener drops the connection, send fails and the thread ends. Without
                // MSG_NOSIGNAL the signal for a broken pipe would end the whole test process.
                if (send(fd_, &line[at], 1, MSG_NOSIGNAL) != 1) return;
                std::this_thread::sleep_for(interval);
            }
        });
    }
    // The thread is joined before the descriptor it sends on is closed. The join can take up to
    // one interval, because the thread may be sleeping.
    ~TricklingClient() {
        stop_ = true;
        if (sender_.joinable()) sender_.join();
        if (fd_ >= 0) close(fd_);
    }
    bool connected() const { return connected_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::atomic<bool> stop_{false};
    std::thread sender_;
};

TEST_F(CreditsLoopbackListener, TricklingClientCannotHoldTheWaitPastItsDeadlines) {
    using Clock = std::chrono::steady_clock;
    {
        // The whole wait: a one-second sign-in ends on time although the client never finishes its line.
        ListenerRun run(1.0);
        // A byte every 300 ms keeps a limit on single reads from running out, so the deadline of
        // the whole wait has to apply in the middle of a request.
        TricklingClient client(run.port(), std::chrono::milliseconds(300));
        ASSERT_TRUE(client.connected());
        const auto started = Clock::now();
        ASSERT_TRUE(run.finished(std::chrono::seconds(4))) << "the wait outlived its deadline";
        const auto result = run.result();
        ASSERT_TRUE(std::holds_alternative<IvraCreditsError>(result));
        EXPECT_EQ(std::get<IvraCreditsError>(result).errorCase(), IvraCreditsError::Case::signInTimedOut);
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(4));
    }
    {
        // One connection: the trickler is dropped after the per-connection limit and the browser behind it is served.
        ListenerRun run(30.0);
        // The wait of 30 seconds is too long to matter here, so it must be the limit per
        // connection that frees the loop.
        TricklingClient client(run.port(), std::chrono::milliseconds(300));
        ASSERT_TRUE(client.connected());
        // Lets the trickling client be first in line; otherwise the browser could be served
        // without any limit being tested.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto browser = browse(run, "/?code=abc&state=expected-state-0123456789", 20);
        ASSERT_TRUE(run.finished(std::chrono::seconds(IvraLoopbackHTTP::clientTimeoutSeconds + 3)));
        ASSERT_NO_FATAL_FAILURE(expectCallbackHit(run, "abc"));
        browser.wait();
    }
}

TEST_F(CreditsLoopbackListener, TimeoutAndCancellation) {
    using Case = IvraCreditsError::Case;
    // Zero, negative and not-a-number times must all end as an ordinary time-out. The lower bound
    // of 950 ms shows that they are treated as about one second and do not end the wait at once.
    for (const double timeout : {0.0, -4.0, std::nan("")}) {
        const auto started = std::chrono::steady_clock::now();
        ListenerRun run(timeout);
        const auto result = run.result();
        ASSERT_TRUE(std::holds_alternative<IvraCreditsError>(result));
        EXPECT_EQ(std::get<IvraCreditsError>(result).errorCase(), Case::signInTimedOut);
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(950));
    }

    // A stop request on the waiting task ends the wait at once, long before its deadline.
    const auto listener = IvraLoopbackHTTP::bindEphemeralLoopback();
    auto signal = std::make_shared<IvraLoopbackCancelSignal>();
    std::stop_source stop;
    auto waiting = std::async(std::launch::async, [&] {
        try {
            // A normal return is reported as signInFailed, which differs from the expected
            // signInCancelled, so a wait that ends without throwing fails the test.
            IvraLoopbackHTTP::awaitCallback(listener.fd, "s", 120, signal, stop.get_token());
            return Case::signInFailed;
        } catch (const IvraCreditsError& error) {
            return error.errorCase();
        }
    });
    // Lets the wait begin, so that the stop request meets a running loop; a request made
    // beforehand is the separate case below.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), Case::signInCancelled);

    // Cancelled before the wait starts: no connection is taken.
    std::stop_source early;
    early.request_stop();
    auto cancelledFirst = std::make_shared<IvraLoopbackCancelSignal>();
    // The same listening socket is used again with a fresh signal, because the first one belongs
    // to the wait that was cancelled.
    EXPECT_THROW(IvraLoopbackHTTP::awaitCallback(listener.fd, "s", 120, cancelledFirst, early.get_token()),
                 IvraCreditsError);
    // The wait using this signal has already ended, so nothing reads from the pipe any more.
    signal->closePipe();
    signal->closePipe();  // twice is harmless
    close(listener.fd);
}

}  // namespace
}  // namespace ivra
