/*
 * Holds the parts of the HTTP layer that need no network: header lookup, line splitting and the
 * scripted session. LineSplitter carries an unfinished line and a pending CR from one feed to the
 * next, and finish must follow the last feed to release the remainder. In FakeHttpSession both
 * send and stream get their reply from answer, which records the request and picks from the queue
 * or the handler; a mutex guards that shared state.
 */
#include "Platform/Http/HttpSession.hpp"

#include <algorithm>

namespace platform {

namespace {

// Folds A to Z only, so the result does not depend on the locale.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

std::optional<std::string> findHeader(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringAsciiCase(key, name)) return value;
    }
    return std::nullopt;
}

// Feeding "a\r" and then "\nb\n" gives the lines "a" and "b": the CR ends "a" and sets afterCR_,
// the LF that opens the next piece is skipped, and the last LF ends "b".
void LineSplitter::feed(std::string_view bytes) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\n' && c != '\r') {
            afterCR_ = false;
            continue;
        }
        if (c == '\n' && afterCR_ && i == start && partial_.empty()) {
            // The LF of a CRLF whose CR ended the previous line.
            afterCR_ = false;
            start = i + 1;
            continue;
        }
        partial_.append(bytes.substr(start, i - start));
        // The view points into partial_, which is cleared next; a callback that keeps the line
        // must copy it.
        onLine_(partial_);
        partial_.clear();
        afterCR_ = c == '\r';
        start = i + 1;
    }
    partial_.append(bytes.substr(start));
}

// An empty remainder gives no line, so text that ends with a line break yields no extra empty one.
// The splitter can then be used afresh.
void LineSplitter::finish() {
    if (!partial_.empty()) onLine_(partial_);
    partial_.clear();
    afterCR_ = false;
}

void FakeHttpSession::enqueue(Reply reply) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(reply));
}

void FakeHttpSession::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<HttpRequest> FakeHttpSession::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

FakeHttpSession::Reply FakeHttpSession::answer(const HttpRequest& request, const std::stop_token& stop) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (!queued_.empty()) {
            Reply reply = std::move(queued_.front());
            queued_.pop_front();
            return reply;
        }
        // Copied under the lock but called after it is released, so a handler may itself call
        // enqueue or requests without a deadlock.
        handler = handler_;
    }
    if (stop.stop_requested()) throw HttpTransportError(HttpTransportError::Kind::cancelled, "The request was cancelled.");
    // With an empty queue and no handler the fake behaves like a server that cannot be reached.
    if (!handler) throw HttpTransportError(HttpTransportError::Kind::cannotConnect, "Could not connect to the server.");
    return handler(request);
}

HttpResponse FakeHttpSession::send(const HttpRequest& request, std::stop_token stop) {
    Reply reply = answer(request, stop);
    HttpResponse response{reply.status, reply.headers, {}, request.url};
    for (const auto& chunk : reply.chunks) response.body += chunk;
    if (response.body.size() > request.maxBodyBytes) {
        throw HttpTransportError(HttpTransportError::Kind::tooLarge, "The server's reply is too large.");
    }
    return response;
}

HttpResponse FakeHttpSession::stream(const HttpRequest& request, const HeadHandler& onHead, const DataHandler& onData,
                                     std::stop_token stop) {
    Reply reply = answer(request, stop);
    if (onHead) onHead(reply.status, reply.headers);
    for (const auto& chunk : reply.chunks) {
        if (stop.stop_requested()) {
            throw HttpTransportError(HttpTransportError::Kind::cancelled, "The request was cancelled.");
        }
        // A handler that returns false ends the stream early, and the response is still returned
        // without an error.
        if (onData && !onData(chunk)) break;
    }
    return HttpResponse{reply.status, reply.headers, {}, request.url};
}

}  // namespace platform
