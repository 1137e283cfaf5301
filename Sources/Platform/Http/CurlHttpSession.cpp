// The process's HTTP session on libcurl's multi interface, so that a stop
// request wakes the transfer at once instead of at curl's next progress tick.

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "Platform/Http/HttpSession.hpp"

namespace platform {

namespace {

using Kind = HttpTransportError::Kind;

// Sessions may be made on several threads; call_once lets one run curl's global set-up while the
// others wait for it.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The length 3 is given because a view built from the bare literal would end at the NUL and leave
// it out of the search.
bool hasLineBreakOrNul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Narrower than HTTP's own token rule: a name with a dot, for example, is refused.
bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

/// A header or method that could smuggle another header line never reaches the wire.
void checkRequest(const HttpRequest& request) {
    if (request.url.empty() || hasLineBreakOrNul(request.url)) {
        throw HttpTransportError(Kind::invalidRequest, "The request's address is not valid.");
    }
    if (!isToken(request.method)) throw HttpTransportError(Kind::invalidRequest, "The request's method is not valid.");
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name) || hasLineBreakOrNul(value)) {
            throw HttpTransportError(Kind::invalidRequest, "The request has a header that is not valid: " + name);
        }
    }
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// State of one request, shared by perform and the curl callbacks, which get its address as their
// context. The callbacks run inside curl_multi_perform on the calling thread, so no lock is
// needed, but the object must stay in place until the handle is removed. The flags record why a
// transfer ended, since curl reports the same write error for an oversized body and for a handler
// that stopped.
struct Transfer {
    const HttpRequest* request = nullptr;
    const HttpSession::HeadHandler* onHead = nullptr;
    const HttpSession::DataHandler* onData = nullptr;  // null: collect the body
    HttpResponse response;
    std::size_t received = 0;
    bool headDelivered = false;
    bool tooLarge = false;
    bool stoppedByHandler = false;
    bool idleTooLong = false;
    curl_off_t uploaded = 0;
    // Starts at construction, so the idle limit also covers the time before the first byte.
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    CURL* handle = nullptr;

    void touch() { lastActivity = std::chrono::steady_clock::now(); }

    // Called at the first body bytes and again after the transfer, which covers replies without a
    // body; the flag keeps the handler to one call.
    void deliverHead() {
        if (headDelivered) return;
        headDelivered = true;
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        response.status = status;
        if (onHead && *onHead) (*onHead)(status, response.headers);
    }
};

// curl passes one complete header line per call, including the status line and the closing blank
// line. Any return value other than the full size would fail the transfer.
size_t onHeaderLine(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    transfer.touch();
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.response.headers.clear();  // a new reply (after a redirect or a 100 Continue)
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        // Splits at the first colon, so a value may hold more of them; "Content-Type: text/plain"
        // with its line end becomes "Content-Type" and "text/plain".
        transfer.response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return size * count;
}

// Returning less than it was given makes curl end the transfer with CURLE_WRITE_ERROR; the flag
// set just before tells perform the real reason.
size_t onBodyBytes(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::string_view bytes(data, size * count);
    transfer.touch();
    transfer.deliverHead();
    transfer.received += bytes.size();
    // Checked before the bytes are handed on: with a limit of 10 and two pieces of 6, the second
    // brings the count to 12 and is not delivered.
    if (transfer.received > transfer.request->maxBodyBytes) {
        transfer.tooLarge = true;
        return 0;
    }
    if (transfer.onData && *transfer.onData) {
        if (!(*transfer.onData)(bytes)) {
            transfer.stoppedByHandler = true;
            return 0;
        }
    } else {
        transfer.response.body.append(bytes);
    }
    return bytes.size();
}

// curl also calls this when nothing moves, so only a changed upload count is activity. Downloads
// need no check here because the header and body callbacks touch the clock themselves.
int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploadedNow) {
    auto& transfer = *static_cast<Transfer*>(context);
    if (uploadedNow != transfer.uploaded) {
        transfer.uploaded = uploadedNow;
        transfer.touch();
    }
    return 0;
}

// Sorts curl's codes into the kinds callers can act on. A connection that breaks in the middle of
// a reply (CURLE_PARTIAL_FILE) is put with those that were never made.
Kind kindOf(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return Kind::timedOut;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return Kind::cannotConnect;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
            return Kind::tls;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return Kind::invalidRequest;
        case CURLE_TOO_MANY_REDIRECTS:
        default:
            return Kind::other;
    }
}

class CurlHttpSession final : public HttpSession {
public:
    CurlHttpSession() { initialiseCurlOnce(); }

    // Without a data handler onBodyBytes collects the body in the response.
    HttpResponse send(const HttpRequest& request, std::stop_token stop) override {
        return perform(request, nullptr, nullptr, stop);
    }

    HttpResponse stream(const HttpRequest& request, const HeadHandler& onHead, const DataHandler& onData,
                        std::stop_token stop) override {
        return perform(request, &onHead, &onData, stop);
    }

private:
    // Runs one request from check to result on the calling thread. Each call has its own easy and
    // multi handle, so concurrent calls share no transfer state; connections are cached in the
    // multi handle and therefore are not reused by a later call. Failures are sorted out after the
    // loop, when the handle has been detached.
    static HttpResponse perform(const HttpRequest& request, const HeadHandler* onHead, const DataHandler* onData,
                                const std::stop_token& stop) {
        checkRequest(request);
        if (stop.stop_requested()) throw HttpTransportError(Kind::cancelled, "The request was cancelled.");

        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
        std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
        if (!easy || !multi) throw HttpTransportError(Kind::other, "The network library could not start a request.");

        Transfer transfer;
        transfer.request = &request;
        transfer.onHead = onHead;
        transfer.onData = onData;
        transfer.handle = easy.get();

        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
        auto addHeader = [&](const std::string& line) {
            // For a list that is not empty, append returns the same head. The old pointer must be
            // released first, or reset would free the list it is about to own. If append fails,
            // the old list still belongs to `headers`.
            curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
            if (!grown) throw HttpTransportError(Kind::other, "The network library ran out of memory.");
            (void)headers.release();
            headers.reset(grown);
        };
        // curl reads "Name:" as an order to leave the header out; "Name;" is its form for sending
        // one with an empty value.
        for (const auto& [name, value] : request.headers) addHeader(value.empty() ? name + ";" : name + ": " + value);
        // No "Expect: 100-continue" round trip before a large body.
        if (!findHeader(request.headers, "Expect")) addHeader("Expect:");
        // A body goes out with the type its request names, or none: never curl's form type.
        if (request.method != "GET" && request.method != "HEAD" && !findHeader(request.headers, "Content-Type"))
            addHeader("Content-Type:");

        char errorText[CURL_ERROR_SIZE] = {};
        CURL* h = easy.get();
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        // Keeps curl from using signals for time-outs, which would not suit a process with several
        // threads.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeaderLine);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBodyBytes);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
        if (request.followRedirects) {
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
            curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        }
        // Idle limits only: a long streamed answer may take as long as it needs.
        // curl's low-speed check averages over seconds, so a few early bytes
        // hide a stall; the loop below also ends a transfer after the idle time
        // without a byte in either direction.
        const long idleMs = std::max<long>(1, static_cast<long>(request.idleTimeout.count()));
        // idleMs is at least 1 because curl takes 0 as its own default connect time-out.
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, idleMs);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // This option counts whole seconds, so the time is rounded up: 1500 ms gives 2. A 0 would
        // switch the check off.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max<long>(1, (idleMs + 999) / 1000));
        // curl calls the progress function only when NOPROGRESS is 0.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

        if (request.method == "GET") {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "HEAD") {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else {
            // CUSTOMREQUEST changes only the word sent: a PUT or DELETE still goes through curl's
            // POST handling, body included.
            if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            // The explicit size lets the body contain NUL bytes. curl keeps the pointer without
            // copying, so the request must stay unchanged until the transfer ends.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        }

        curl_multi_add_handle(multi.get(), h);
        // curl_multi_wakeup may be called from another thread and ends the poll below early.
        // Declared after `multi`, this callback is destroyed first, and its destructor waits for a
        // call in progress, so the wake-up cannot reach a freed handle.
        std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
        CURLcode result = CURLE_OK;
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
                result = CURLE_FAILED_INIT;
                break;
            }
            int queued = 0;
            bool done = false;
            // Only one handle was added, so a DONE message here carries the result of this
            // request.
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                    done = true;
                }
            }
            if (done || running == 0) break;
            if (stop.stop_requested()) break;
            // Measured after curl_multi_perform, so that bytes just moved by the callbacks count.
            const auto idleFor = std::chrono::steady_clock::now() - transfer.lastActivity;
            if (idleFor >= request.idleTimeout) {
                transfer.idleTooLong = true;
                break;
            }
            // The cast cuts off fractions: with 0.4 ms left it gives 0, and the added 1 prevents a
            // busy loop. The upper bound makes the loop look again at least once a second.
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(request.idleTimeout - idleFor);
            curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::clamp<long long>(wait.count() + 1, 1, 1000)),
                            nullptr);
            if (stop.stop_requested()) break;
        }
        curl_multi_remove_handle(multi.get(), h);

        // The order of these checks decides which error is reported. A stop request comes first,
        // even if the reply has just completed, unless the handler had already ended the transfer.
        if (stop.stop_requested() && !transfer.stoppedByHandler) {
            throw HttpTransportError(Kind::cancelled, "The request was cancelled.");
        }
        if (transfer.idleTooLong) {
            throw HttpTransportError(Kind::timedOut, "The server sent nothing for " +
                                                         std::to_string(request.idleTimeout.count()) + " ms.");
        }
        if (transfer.tooLarge) throw HttpTransportError(Kind::tooLarge, "The server's reply is too large.");
        // A write error after the handler returned false is the normal end of a stream, so it goes
        // on to return the response.
        if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer.stoppedByHandler)) {
            std::string message = curl_easy_strerror(result);
            if (errorText[0] != '\0') message += std::string(": ") + errorText;
            throw HttpTransportError(kindOf(result), message);
        }
        // A reply to HEAD, or one with status 204, never reaches onBodyBytes; its status is filled
        // in and its head handed over here.
        transfer.deliverHead();
        char* effective = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
            // The text belongs to the easy handle, so it is copied before that is freed on return.
            transfer.response.url = effective;
        }
        return std::move(transfer.response);
    }
};

}  // namespace

std::shared_ptr<HttpSession> HttpSession::shared() {
    static const std::shared_ptr<HttpSession> session = std::make_shared<CurlHttpSession>();
    return session;
}

}  // namespace platform
