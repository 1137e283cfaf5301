#pragma once
// HTTP for the kit's online services (feedback, account, AI): one request at a
// time per call, bodies whole or streamed, cancellation by stop token, and
// transport failures kept apart from HTTP statuses, which are answers.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

/// The value of the first header named `name`, compared case-insensitively.
std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;
    /// Longest wait without a byte moving (also for connecting); never a total limit.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
    /// A reply body beyond this fails the request with `tooLarge`.
    std::size_t maxBodyBytes = 16U << 20U;
    /// Follows redirects, to https addresses only.
    bool followRedirects = false;
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers;
    std::string body;
    /// The address that answered (after redirects).
    std::string url;

    std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
};

/// The request got no HTTP answer: no connection, a time-out, cancellation,
/// TLS, an oversized reply or an address that cannot be used.
class HttpTransportError : public std::runtime_error {
public:
    enum class Kind { invalidRequest, cannotConnect, timedOut, cancelled, tooLarge, tls, other };
    HttpTransportError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class HttpSession {
public:
    /// Status and headers, once, before any body bytes of a streamed reply.
    using HeadHandler = std::function<void(long status, const HttpHeaders& headers)>;
    /// Body bytes as they arrive; returning false stops the transfer (no error).
    using DataHandler = std::function<bool(std::string_view bytes)>;

    virtual ~HttpSession() = default;

    /// Sends the request and reads the whole reply. Throws HttpTransportError.
    virtual HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) = 0;
    /// Sends the request and hands the reply body over piece by piece; the
    /// returned response has no body. A stop request aborts with `cancelled`.
    virtual HttpResponse stream(const HttpRequest& request, const HeadHandler& onHead, const DataHandler& onData,
                                std::stop_token stop = {}) = 0;

    /// The process's session (libcurl).
    static std::shared_ptr<HttpSession> shared();
};

/// Splits streamed bytes into lines ended by LF, CR or CRLF (a CR at the end
/// of one piece and an LF at the start of the next are one end). The ends are
/// not part of the lines.
class LineSplitter {
public:
    explicit LineSplitter(std::function<void(std::string_view line)> onLine) : onLine_(std::move(onLine)) {}
    void feed(std::string_view bytes);
    /// Hands over a last line that had no end.
    void finish();

private:
    std::function<void(std::string_view)> onLine_;
    std::string partial_;
    bool afterCR_ = false;
};

/// A session that answers from a script, for tests. Each request is recorded;
/// the handler makes the answer (or throws a transport error).
class FakeHttpSession final : public HttpSession {
public:
    struct Reply {
        long status = 200;
        HttpHeaders headers;
        std::vector<std::string> chunks;  // body, in the pieces a stream hands over
    };
    using Handler = std::function<Reply(const HttpRequest&)>;

    explicit FakeHttpSession(Handler handler = {}) : handler_(std::move(handler)) {}

    /// Replies queued with `enqueue` are used first, in order; then the handler.
    void enqueue(Reply reply);
    void setHandler(Handler handler);
    std::vector<HttpRequest> requests() const;

    HttpResponse send(const HttpRequest& request, std::stop_token stop = {}) override;
    HttpResponse stream(const HttpRequest& request, const HeadHandler& onHead, const DataHandler& onData,
                        std::stop_token stop = {}) override;

private:
    Reply answer(const HttpRequest& request, const std::stop_token& stop);

    mutable std::mutex mutex_;
    Handler handler_;
    std::deque<Reply> queued_;
    std::vector<HttpRequest> requests_;
};

}  // namespace platform
