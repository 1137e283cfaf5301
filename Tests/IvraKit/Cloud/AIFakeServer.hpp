#pragma once
// A loopback stand-in for Ollama, OpenAI-compatible endpoints, the gateway,
// the catalog host and LM Studio: python3 on 127.0.0.1, answering each path
// from "routes.json" (rewritten by the test between requests) and logging
// method, path, headers and body of every request, and each connection that
// the client closed while a reply was still being sent.
//
// A route: {"status", "headers", "chunks" (body pieces, sent with a pause),
// "pause" (seconds after each piece), "repeat" (a piece sent again and again
// for up to 20 s after the others, with no length), "etag" (answers 304 to a
// matching If-None-Match)}. A path without a route answers 404.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/TestSupport.hpp"
#include "Platform/Http/HttpSession.hpp"
#include "Platform/LocalPythonServer.hpp"

namespace ivra::aitest {

inline constexpr const char* fakeServerScript = R"PY(
import json, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG = []
LOCK = threading.Lock()

def note(entry):
    with LOCK:
        LOG.append(entry)

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        if self.path == "/__log":
            with LOCK:
                data = json.dumps(LOG).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        note({"method": self.command, "path": self.path,
              "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body})
        with open("routes.json") as f:
            route = json.load(f).get(self.path)
        if route is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        etag = route.get("etag")
        if etag and self.headers.get("If-None-Match") == etag:
            self.send_response(304)
            self.send_header("ETag", etag)
            self.end_headers()
            return
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if etag:
            self.send_header("ETag", etag)
        chunks = [c.encode() for c in route.get("chunks", [])]
        repeat = route.get("repeat")
        if repeat is None:
            self.send_header("Content-Length", str(sum(len(c) for c in chunks)))
        self.end_headers()
        try:
            for chunk in chunks:
                self.wfile.write(chunk)
                self.wfile.flush()
                time.sleep(route.get("pause", 0))
            if repeat is not None:
                deadline = time.time() + 20
                while time.time() < deadline:
                    self.wfile.write(repeat.encode())
                    self.wfile.flush()
                    time.sleep(0.05)
        except (BrokenPipeError, ConnectionResetError):
            note({"event": "closed", "path": self.path})

    do_GET = answer
    do_POST = answer

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

class AIFakeServer {
public:
    explicit AIFakeServer(const json::Value& routes = json::Value::object())
        : routesFile_(folder_.path() / "routes.json") {
        setRoutes(routes);
        server_ = std::make_unique<testsupport::LocalPythonServer>(fakeServerScript, folder_.path());
    }

    void setRoutes(const json::Value& routes) {
        const auto temporary = folder_.path() / "routes.json.new";
        std::ofstream(temporary) << routes.dump();
        std::filesystem::rename(temporary, routesFile_);
    }

    std::string url(const std::string& path) const { return server_->url(path); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
    int port() const { return server_->port(); }

    /// Every request and close event so far, oldest first.
    json::Value log() const {
        platform::HttpRequest request;
        request.url = url("/__log");
        return json::parse(platform::HttpSession::shared()->send(request).body);
    }
    /// Only the requests (not the close events).
    json::Value requests() const {
        json::Value result = json::Value::array();
        for (const auto& entry : log()) {
            if (entry.contains("method")) result.push_back(entry);
        }
        return result;
    }
    /// Waits (up to 10 s of real time) for a close event on `path`.
    bool waitForClosed(const std::string& path) const {
        for (int attempt = 0; attempt < 200; ++attempt) {
            for (const auto& entry : log()) {
                if (entry.value("event", "") == "closed" && entry.value("path", "") == path) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    testing::ScratchFolder folder_;
    std::filesystem::path routesFile_;
    std::unique_ptr<testsupport::LocalPythonServer> server_;
};

/// A route with a whole body.
inline json::Value route(std::string body, int status = 200, json::Value headers = json::Value::object()) {
    return json::Value{{"status", status}, {"headers", std::move(headers)}, {"chunks", json::Value::array({body})}};
}

}  // namespace ivra::aitest
