// The libcurl session against a local server: whole and streamed replies,
// statuses as answers, transport failures by kind, limits and cancellation.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "IvraKit/TestSupport.hpp"
#include "Platform/Http/HttpSession.hpp"
#include "Platform/LocalPythonServer.hpp"

namespace platform {
namespace {

using Kind = HttpTransportError::Kind;

constexpr const char* serverScript = R"PY(
import json, sys, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        if self.path == "/echo":
            echo = {"method": self.command, "path": self.path, "headers": list(self.headers.items()), "body": body}
            self.reply(200, json.dumps(echo).encode(), [("X-Trace", "abc"), ("Content-Type", "application/json")])
        elif self.path == "/missing":
            self.reply(404, b'{"message":"no such thing"}')
        elif self.path == "/big":
            self.reply(200, b"x" * (2 << 20))
        elif self.path == "/lines":
            self.send_response(200)
            self.end_headers()
            for piece in [b"one\r", b"\ntwo\n", b"thr", b"ee\rfour"]:
                self.wfile.write(piece)
                self.wfile.flush()
                time.sleep(0.02)
        elif self.path == "/stall":
            self.send_response(200)
            self.end_headers()
            self.wfile.write(b"first\n")
            self.wfile.flush()
            time.sleep(30)
        elif self.path == "/to-plain-http":
            self.reply(302, b"", [("Location", "http://127.0.0.1:%d/echo" % self.server.server_port)])
        else:
            self.reply(400, b"")

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = handle_any

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_port, flush=True)
server.serve_forever()
)PY";

class HttpSessionLive : public ::testing::Test {
protected:
    ivra::testing::ScratchFolder folder;
    testsupport::LocalPythonServer server{serverScript, folder.path()};
    std::shared_ptr<HttpSession> session = HttpSession::shared();

    Kind failureKind(const HttpRequest& request, std::stop_token stop = {}) {
        try {
            session->send(request, stop);
        } catch (const HttpTransportError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no transport error for " << request.url;
        return Kind::other;
    }
};

TEST_F(HttpSessionLive, SendsMethodHeadersAndBodyAndReadsTheWholeReply) {
    HttpRequest request;
    request.method = "PATCH";
    request.url = server.url("/echo");
    request.headers = {{"Content-Type", "application/json"}, {"X-App", "Lumbra macOS"}};
    request.body = R"({"a":1})";
    const HttpResponse response = session->send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("x-trace"), "abc");
    EXPECT_EQ(response.url, request.url);
    const auto echo = nlohmann::json::parse(response.body);
    EXPECT_EQ(echo["method"], "PATCH");
    EXPECT_EQ(echo["body"], request.body);
    bool sawApp = false;
    for (const auto& header : echo["headers"]) {
        EXPECT_NE(header[0], "Expect");
        if (header[0] == "X-App") sawApp = header[1] == "Lumbra macOS";
    }
    EXPECT_TRUE(sawApp);

    // A request that names no content type sends none, also without a body.
    HttpRequest untyped;
    untyped.method = "DELETE";
    untyped.url = server.url("/echo");
    // The parsed reply is kept in a variable: a range-for over a member of a temporary would
    // walk memory freed before the loop starts.
    const auto untypedEcho = nlohmann::json::parse(session->send(untyped).body);
    for (const auto& header : untypedEcho["headers"]) EXPECT_NE(header[0], "Content-Type");

    // A status outside 2xx is an answer, not a transport failure.
    request = {};
    request.url = server.url("/missing");
    const HttpResponse missing = session->send(request);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"message":"no such thing"})");
}

TEST_F(HttpSessionLive, StreamsPiecesAfterTheHeadAndSplitsEveryKindOfLineEnd) {
    HttpRequest request;
    request.url = server.url("/lines");
    long headStatus = 0;
    std::size_t piecesBeforeHead = 0;
    std::vector<std::string> lines;
    LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
    const HttpResponse response = session->stream(
        request, [&](long status, const HttpHeaders&) { headStatus = status; },
        [&](std::string_view bytes) {
            if (headStatus == 0) ++piecesBeforeHead;
            splitter.feed(bytes);
            return true;
        });
    splitter.finish();
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(piecesBeforeHead, 0U);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "four"}));

    // A handler that has seen enough ends the transfer without an error.
    request.url = server.url("/stall");
    std::string seen;
    session->stream(request, {}, [&](std::string_view bytes) {
        seen.append(bytes);
        return false;
    });
    EXPECT_EQ(seen, "first\n");
}

TEST_F(HttpSessionLive, TransportFailuresComeByKind) {
    HttpRequest big;
    big.url = server.url("/big");
    big.maxBodyBytes = 1 << 20;
    EXPECT_EQ(failureKind(big), Kind::tooLarge);

    HttpRequest idle;
    idle.url = server.url("/stall");
    idle.idleTimeout = std::chrono::seconds(1);
    EXPECT_EQ(failureKind(idle), Kind::timedOut);

    HttpRequest redirected;
    redirected.url = server.url("/to-plain-http");
    redirected.followRedirects = true;
    EXPECT_THROW(session->send(redirected), HttpTransportError);
    redirected.followRedirects = false;
    EXPECT_EQ(session->send(redirected).status, 302);

    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"X-Evil", "a\r\nInjected: 1"}, {"Bad Name", "x"}, {"X-Nul", std::string("a\0b", 3)}}) {
        HttpRequest smuggled;
        smuggled.url = server.url("/echo");
        smuggled.headers = {{name, value}};
        EXPECT_EQ(failureKind(smuggled), Kind::invalidRequest) << name;
    }

    const std::string closedUrl = server.url("/echo");
    server.stop();
    HttpRequest refused;
    refused.url = closedUrl;
    EXPECT_EQ(failureKind(refused), Kind::cannotConnect);
}

TEST_F(HttpSessionLive, AStopRequestEndsAStalledTransferAsCancelled) {
    HttpRequest request;
    request.url = server.url("/stall");
    std::stop_source stop;
    std::atomic<bool> started{false};
    std::jthread canceller([&] {
        while (!started.load()) std::this_thread::yield();
        stop.request_stop();
    });
    try {
        session->stream(
            request, {},
            [&](std::string_view) {
                started = true;
                return true;
            },
            stop.get_token());
        ADD_FAILURE() << "the stalled transfer returned";
    } catch (const HttpTransportError& error) {
        EXPECT_EQ(error.kind(), Kind::cancelled);
    }
}

// Run as a child process by the test below (never on its own): starts a loopback server,
// says where it is, and waits to be killed.
TEST(DISABLED_LocalPythonServerHolder, Child) {
    const char* folder = std::getenv("LUMBRA_SERVER_HOLDER_DIR");
    if (!folder) GTEST_SKIP() << "runs only as the child of another test";
    testsupport::LocalPythonServer server(serverScript, folder);
    const std::filesystem::path note = std::filesystem::path(folder) / "holder.txt";
    std::ofstream(note.string() + ".tmp") << server.pid() << ' ' << server.port() << '\n';
    std::filesystem::rename(note.string() + ".tmp", note);
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

TEST(LocalPythonServerLifetime, ServerDiesWithTheKilledTestProcessThatStartedIt) {
    ivra::testing::ScratchFolder folder;
    // Orphans come to this process instead of init, so the server's end can be waited for and read.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct ReaperOff {
        ~ReaperOff() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } reaperOff;

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> environment = {"LUMBRA_SERVER_HOLDER_DIR=" + folder.path().string()};
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::string filter = "--gtest_filter=DISABLED_LocalPythonServerHolder.Child";
    char* argv[] = {const_cast<char*>(self.c_str()), disabled.data(), filter.data(), nullptr};
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t holder = fork();
    if (holder == 0) {
        dup2(quiet, STDOUT_FILENO);
        execve(self.c_str(), argv, envp.data());
        _exit(127);
    }
    close(quiet);
    ASSERT_GT(holder, 0);

    pid_t serverPid = -1;
    int port = 0;
    for (int tries = 0; tries < 400 && serverPid < 0; ++tries) {
        std::ifstream note(folder.path() / "holder.txt");
        if (!(note >> serverPid >> port)) serverPid = -1, std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (serverPid < 0) {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        FAIL() << "the child test started no server";
    }
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/missing";
    EXPECT_EQ(HttpSession::shared()->send(request).status, 404);

    // SIGKILL: no destructor, no handler runs in the holder, as with an abort.
    ASSERT_EQ(kill(holder, SIGKILL), 0);
    int holderStatus = 0;
    ASSERT_EQ(waitpid(holder, &holderStatus, 0), holder);
    ASSERT_TRUE(WIFSIGNALED(holderStatus));

    int serverStatus = 0;
    pid_t reaped = 0;
    for (int tries = 0; tries < 200 && reaped == 0; ++tries) {
        reaped = waitpid(serverPid, &serverStatus, WNOHANG);
        if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (reaped != serverPid) {
        kill(serverPid, SIGKILL);
        waitpid(serverPid, nullptr, 0);
        FAIL() << "the server outlived the test process that started it by 10 s";
    }
    EXPECT_TRUE(WIFSIGNALED(serverStatus) && WTERMSIG(serverStatus) == SIGKILL);
    try {
        HttpSession::shared()->send(request);
        ADD_FAILURE() << "the dead server's port still answers";
    } catch (const HttpTransportError&) {
    }
}

TEST(LineSplitter, SplitsOnLfCrAndCrlfAcrossPieces) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"a\nb\n"}, {"a", "b"}},
        {{"a\r\nb\r\n"}, {"a", "b"}},
        {{"a\r", "\nb"}, {"a", "b"}},
        {{"a\r\r\nb"}, {"a", "", "b"}},
        {{"a\n\n", "b"}, {"a", "", "b"}},
        {{"da", "ta: x", "\r"}, {"data: x"}},
        {{"\r\n"}, {""}},
    };
    for (const auto& testCase : cases) {
        std::vector<std::string> lines;
        LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
        for (const auto& piece : testCase.pieces) splitter.feed(piece);
        splitter.finish();
        EXPECT_EQ(lines, testCase.lines) << testCase.pieces.front();
    }
}

TEST(FakeHttpSession, RecordsRequestsAndAnswersQueuedRepliesFirst) {
    FakeHttpSession fake([](const HttpRequest& request) {
        return FakeHttpSession::Reply{201, {{"X-From", "handler"}}, {request.url}};
    });
    fake.enqueue({500, {}, {"queued"}});
    HttpRequest request;
    request.url = "https://example.invalid/a";
    EXPECT_EQ(fake.send(request).body, "queued");
    std::string streamed;
    const auto response = fake.stream(request, {}, [&](std::string_view bytes) {
        streamed.append(bytes);
        return true;
    });
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(streamed, "https://example.invalid/a");
    EXPECT_EQ(fake.requests().size(), 2U);
    FakeHttpSession offline;
    EXPECT_THROW(offline.send(request), HttpTransportError);
}

}  // namespace
}  // namespace platform
