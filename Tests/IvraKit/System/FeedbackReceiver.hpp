#pragma once
// The feedback receiver on loopback, written in Python, for tests and the
// gallery that post the feedback form: it prints every request as one JSON
// line (method, path, headers and the form parts as Python's email parser
// reads them) and answers with a receipt. The path picks the reply: "/drop/"
// closes the connection unanswered, "/reject/" answers 500, "/slow/" answers
// after a second and a half; anything else gets reference "FB-1"
// with the number of screenshot parts it received.
// Run it with testsupport::LocalPythonServer.

namespace ivra::feedbacktest {

inline constexpr const char* feedbackReceiverScript = R"PY(
import email.parser, email.policy, json, sys, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        head = b"Content-Type: " + self.headers["Content-Type"].encode() + b"\r\n\r\n"
        form = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
        parts = []
        for part in form.iter_parts():
            parts.append({"name": part.get_param("name", header="content-disposition"),
                          "filename": part.get_filename(),
                          "type": part.get("Content-Type"),
                          "hex": part.get_payload(decode=True).hex()})
        record = {"method": self.command, "path": self.path, "headers": list(self.headers.items()),
                  "multipart": form.is_multipart(), "parts": parts}
        print(json.dumps(record), flush=True)
        if self.path.startswith("/slow/"):
            time.sleep(1.5)
        if self.path.startswith("/drop/"):
            self.close_connection = True
            return
        shots = sum(1 for part in parts if part["name"] == "screenshots[]")
        reply = json.dumps({"reference_code": "FB-1", "attachments_count": shots}).encode()
        status = 201
        if self.path.startswith("/reject/"):
            status, reply = 500, b'{"message":""}'
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_port, flush=True)
server.serve_forever()
)PY";

}  // namespace ivra::feedbacktest
