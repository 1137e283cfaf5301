// The libcurl session against a local server: whole and streamed replies,
// statuses as answers, transport failures by kind, limits and cancellation.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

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
    for (const auto& header : nlohmann::json::parse(session->send(untyped).body)["headers"])
        EXPECT_NE(header[0], "Content-Type");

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
