/*
 * Runs a scripted HTTP server on a loopback port and reads back the files it leaves in its folder.
 * The script answers two sign-in routes, a portal redirect with a code exchange and a polled
 * device code, and then the profile, budget, model and logout calls. Its state lives in one
 * dictionary for the life of the process, so answers depend on what was asked before. The C++ side
 * learns about the traffic only by parsing the JSON-lines logs; the two control paths starting
 * with "/__" alter later answers and are not logged.
 */
#pragma once
// A fake account portal and API gateway on loopback, written in Python: it
// logs every request (method, raw path, headers, body) to "requests.jsonl" in
// its folder, keeps the PKCE challenge the portal page received, and accepts
// a code exchange only when the verifier hashes (hashlib) to that challenge.

#include <string>
#include <vector>

#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/TestSupport.hpp"
#include "Platform/LocalPythonServer.hpp"

namespace ivra::cloudtest {

// The portal page must be visited before the code exchange, because the challenge is None until
// then. Device polls are counted and never reset: the first is pending, the second says slow_down,
// and later ones get the token. A saved budget shows up in later profiles until it is deleted.
// While a profile is held back, the socket is checked about every 0.05 seconds; an empty peek
// means the client closed, and peeking leaves any real data unread. Port 0 lets the system pick a
// free port, printed and flushed before serving starts.
inline constexpr const char* fakeGatewayScript = R"PY(
import base64, hashlib, json, select, socket, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs, quote

state = {"challenge": None, "polls": 0, "portal_code": "good-code", "budget": None, "me_delay": 0}

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8")
        parts = urlsplit(self.path)
        query = parse_qs(parts.query)
        if parts.path == "/__portal_code":
            state["portal_code"] = query["code"][0]
            return self.reply(204)
        if parts.path == "/__me_delay":
            state["me_delay"] = float(query["seconds"][0])
            return self.reply(204)
        with open("requests.jsonl", "a") as log:
            log.write(json.dumps({"method": self.command, "path": self.path,
                                  "headers": {k.lower(): v for k, v in self.headers.items()},
                                  "body": body}) + "\n")
        token = (self.headers.get("Authorization") or "")[len("Bearer "):]
        if parts.path == "/baglan":
            state["challenge"] = query["code_challenge"][0]
            target = query["redirect_uri"][0] + "/?code=" + quote(state["portal_code"]) + "&state=" + quote(query["state"][0])
            return self.reply(302, b"", [("Location", target)])
        if parts.path == "/v1/connect/token":
            sent = json.loads(body)
            digest = hashlib.sha256(sent["code_verifier"].encode()).digest()
            proof = base64.urlsafe_b64encode(digest).decode().rstrip("=")
            if sent["code"] == "good-code" and proof == state["challenge"]:
                return self.reply(200, {"access_token": "tok-browser", "token_type": "bearer"})
            return self.reply(400, {"error": "invalid_grant"})
        if parts.path == "/v1/device/code":
            return self.reply(201, {"device_code": "dev-1", "user_code": "ABCD-EFGH",
                                    "verification_uri": "https://portal.example/cihaz",
                                    "verification_uri_complete": "https://portal.example/cihaz?kod=ABCD-EFGH",
                                    "expires_in": 600, "interval": 5})
        if parts.path == "/v1/device/token":
            state["polls"] += 1
            if state["polls"] == 1:
                return self.reply(400, {"error": "authorization_pending"})
            if state["polls"] == 2:
                return self.reply(400, {"error": "slow_down"})
            return self.reply(200, {"access_token": "tok-device"})
        if token == "expired":
            return self.reply(401, {"error": "unauthorized"})
        if parts.path == "/v1/me" and state["me_delay"] > 0:
            # Held back; a client that hangs up meanwhile is noted in "dropped.jsonl".
            deadline = time.monotonic() + state["me_delay"]
            while time.monotonic() < deadline:
                readable, _, _ = select.select([self.connection], [], [], 0.05)
                if readable and self.connection.recv(1, socket.MSG_PEEK) == b"":
                    with open("dropped.jsonl", "a") as log:
                        log.write(json.dumps({"path": self.path}) + "\n")
                    self.close_connection = True
                    return
        if parts.path == "/v1/me":
            profile = {"email": "a@b.c", "available_micros": 2500000, "held_micros": 0}
            if state["budget"]:
                profile["current_app_budget"] = state["budget"]
            return self.reply(200, profile)
        if parts.path == "/v1/app-budgets" and self.command == "PUT":
            sent = json.loads(body)
            # Remembered, so the next profile carries the caps as the real gateway's does.
            state["budget"] = {"app": sent["app"], "daily_limit_credits": sent["daily_limit_credits"],
                               "monthly_limit_credits": sent["monthly_limit_credits"],
                               "spent_today_credits": 3.2, "spent_month_credits": 41.5}
            return self.reply(200, {"budget": {"app": sent["app"], "daily_limit_credits": sent["daily_limit_credits"]}})
        if parts.path.startswith("/v1/app-budgets/") and self.command == "DELETE":
            state["budget"] = None
            return self.reply(204)
        if parts.path == "/v1/ai/models":
            return self.reply(200, {"credit_unit_micros": 1000, "providers": [], "aliases": []})
        if parts.path == "/v1/logout":
            return self.reply(200, {})
        return self.reply(404, b"no such page")

    do_GET = do_POST = do_PUT = do_DELETE = handle_any

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_port, flush=True)
server.serve_forever()
)PY";

// Both readers parse their file afresh on each call, so a result is a snapshot that does not grow
// with later requests.
class FakeGateway {
public:
    // The script opens its logs by relative name and the readers look under folder_, so both must
    // mean the same folder. The logs are opened for appending, so a folder used before still shows
    // its old entries.
    explicit FakeGateway(const std::filesystem::path& folder) : folder_(folder), server_(fakeGatewayScript, folder) {}

    // Uses the numeric address the script binds to, so no name lookup can lead to another
    // interface. There is no trailing slash; paths bring their own.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
    std::string url(const std::string& path) const { return server_.url(path); }

    /// Paths of the requests whose client hung up before the held-back reply.
    std::vector<std::string> droppedPaths() const {
        // A hang-up is written only once the server's next check notices it, so a test may have to
        // wait briefly before the path appears here.
        std::vector<std::string> paths;
        std::string text;
        // The file is created by the first hang-up, so failing to read it yields an empty list.
        // The size limit passed is 64 MiB.
        if (!readWholeFile(folder_ / "dropped.jsonl", 64 << 20, text)) return paths;
        std::size_t start = 0;
        while (start < text.size()) {
            // For a single line {"path": "/v1/me"} the newline is at index 18, so 18 characters
            // are parsed and start becomes 19, the size of the text, which ends the loop.
            const std::size_t end = text.find('\n', start);
            paths.push_back(json::parse(text.substr(start, end - start))["path"].get<std::string>());
            // Without a final newline, substr has already taken the rest of the text. Leaving here
            // matters because npos + 1 wraps to 0 and would start the scan over.
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return paths;
    }

    /// Every logged request, oldest first.
    std::vector<json::Value> requests() const {
        // Header names were lower-cased by the script, so look them up as "authorization", not
        // "Authorization". The path keeps its query string, and the body is a string even when it
        // contains JSON.
        std::vector<json::Value> entries;
        std::string text;
        // The script closes the log before it answers, so a request whose reply has arrived is
        // already in the file.
        if (!readWholeFile(folder_ / "requests.jsonl", 64 << 20, text)) return entries;
        std::size_t start = 0;
        while (start < text.size()) {
            // Splitting at newlines is sound because json.dumps escapes those inside a body,
            // leaving one entry on each line.
            const std::size_t end = text.find('\n', start);
            entries.push_back(json::parse(text.substr(start, end - start)));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return entries;
    }

private:
    std::filesystem::path folder_;
    // Declared after the folder path, so it is destroyed first.
    testsupport::LocalPythonServer server_;
};

}  // namespace ivra::cloudtest
