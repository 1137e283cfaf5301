/*
 * Carries out the local half of a browser sign-in: it makes the random and hashed texts, opens a
 * loopback port, and serves small HTTP answers until the browser brings back a code. awaitCallback
 * runs blockingAcceptLoop on a second thread; the loop polls the listening socket together with
 * the pipe of the cancel signal, reads one request at a time, classifies it and either answers and
 * goes on or ends with a result. The listener must be bound before the wait starts, since its port
 * is part of the address the browser returns to. On success the browser's connection is handed to
 * the caller still open.
 */
#include "IvraKit/Cloud/IvraLoopbackSignIn.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <thread>
#include <vector>

#include "IvraKit/Formatting/TrimmedText.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Foundation/UrlQuery.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "Platform/Devices/DeviceNames.hpp"

namespace ivra {

// MARK: - PKCE

std::string IvraPKCECrypto::base64URL(std::span<const std::uint8_t> bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    // This is the exact unpadded length: 32 bytes give (128 + 2) / 3 = 43 characters, and 1 byte
    // gives 2.
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        // Three bytes make one 24-bit group, cut from the top into four 6-bit indexes: 4D 61 6E
        // becomes "TWFu".
        for (int shift = 18; shift >= 0; shift -= 6) text += alphabet[(group >> shift) & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing low bytes count as zero bits. One left-over byte gives two characters and
        // two give three, so a lone FF becomes "_w".
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
        text += alphabet[(group >> 18) & 0x3F];
        text += alphabet[(group >> 12) & 0x3F];
        if (rest == 2) text += alphabet[(group >> 6) & 0x3F];
    }
    return text;
}

std::string IvraPKCECrypto::randomBase64URL(std::size_t byteCount) {
    std::vector<std::uint8_t> bytes(byteCount);
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked for, so the loop continues behind those already
    // filled. A call interrupted by a signal is simply repeated.
    while (filled < byteCount) {
        const ssize_t n = getrandom(bytes.data() + filled, byteCount - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A guessable verifier or state would defeat the proof key: no fallback generator.
            throw IvraCreditsError::signInFailed(ivraText("Could not create a secure sign-in code.",
                                                          "Güvenli bağlantı kodu oluşturulamadı."));
        }
        filled += static_cast<std::size_t>(n);
    }
    return base64URL(bytes);
}

std::string IvraPKCECrypto::sha256Base64URL(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw IvraCreditsError::signInFailed("SHA-256 is not available.");
    // Only the first `length` bytes of the buffer are digest: 32 for SHA-256, which makes 43
    // characters.
    return base64URL(std::span<const std::uint8_t>(digest, length));
}

// MARK: - Cancel signal

IvraLoopbackCancelSignal::IvraLoopbackCancelSignal() {
    int fds[2];
    // Non-blocking matters for cancel(), which writes while it holds the lock: a full pipe must
    // not make it wait there. If no pipe can be made, both descriptors stay -1 and cancelling
    // works through the flag alone, which the loop notices at its next wake-up.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        readFD_ = fds[0];
        writeFD_ = fds[1];
    }
}

IvraLoopbackCancelSignal::~IvraLoopbackCancelSignal() { closePipe(); }

void IvraLoopbackCancelSignal::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    if (writeFD_ >= 0) {
        const char byte = 1;
        // The result can be ignored because a write refused by a full pipe means that the read end
        // is readable already. The accept loop does not read the byte either, so the pipe stays
        // readable and the cancellation lasts.
        [[maybe_unused]] const ssize_t ignored = write(writeFD_, &byte, 1);
    }
}

bool IvraLoopbackCancelSignal::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

int IvraLoopbackCancelSignal::readFD() const {
    std::lock_guard guard(lock_);
    // The number is copied out and used after the lock is released, so closePipe() belongs after
    // the end of the wait that polls it.
    return readFD_;
}

void IvraLoopbackCancelSignal::closePipe() {
    std::lock_guard guard(lock_);
    for (int* fd : {&readFD_, &writeFD_}) {
        // Setting -1 afterwards keeps a second call from closing a number the process may have
        // reused, and turns a later cancel() into setting the flag only.
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

// MARK: - Listener

namespace {

IvraCreditsError bindFailure(std::string_view en, std::string_view tr) {
    return IvraCreditsError::signInFailed(ivraText(en, tr));
}

// Works in one pass over the input, so the ampersands it inserts are not escaped again. The error
// description comes from the request itself and reaches the page through here.
std::string escapeHTML(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

/// Equal texts, compared in time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp reads the same count from both texts, so unequal lengths have to be turned
    // away first.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Once the limit passes, a blocked recv or send fails; readRequestTarget and writeRawResponse both
// take that as the end of the connection.
void setTimeouts(int fd, int seconds) {
    const timeval limit{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

constexpr std::string_view noContent = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";

struct Page {
    std::string_view titleEn, titleTr, messageEn, messageTr;
};

/// What one request asks for, decided from its target alone.
struct Request {
    enum class Kind { invalid, ignored, otherPath, callback } kind = Kind::invalid;
    std::map<std::string, std::string> items;  // percent-decoded; the last of a repeated name wins
};

// Looks at the path first and collects the query only for "/". The kind starts as invalid, so a
// target that cannot be parsed is returned as it is.
Request classify(const std::string& target) {
    Request request;
    // A request normally names only path and query, while the parser is given a whole address; the
    // host put in front serves that purpose alone.
    const auto parsed = url::parseUrl("http://127.0.0.1" + target);
    if (!parsed) return request;
    const std::string path = target.substr(0, target.find_first_of("?#"));
    if (path == "/favicon.ico" || path == "/robots.txt") {
        request.kind = Request::Kind::ignored;
        return request;
    }
    // The redirect address has no path: a callback elsewhere is not ours.
    if (path != "/") {
        request.kind = Request::Kind::otherPath;
        return request;
    }
    for (const auto& item : parsed->queryItems) {
        // A name without a value is left out, so the accept loop treats it as missing.
        if (item.value) request.items[item.name] = *item.value;
    }
    request.kind = Request::Kind::callback;
    return request;
}

}  // namespace

// The caller owns the returned descriptor and has to close it; each failure after the socket is
// open closes it before throwing. Binding to the loopback address keeps other machines from
// connecting.
IvraLoopbackHTTP::Listener IvraLoopbackHTTP::bindEphemeralLoopback() {
    // Non-blocking, because a connection can vanish between poll and accept; accept4 then reports
    // EAGAIN instead of blocking past the deadline and the cancel signal.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw bindFailure("Could not open local loopback socket.", "Yerel bağlantı soketi açılamadı.");
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        throw bindFailure("Could not bind loopback callback port.", "Yerel geri çağrı portu bağlanamadı.");
    }
    if (listen(fd, 8) != 0) {
        close(fd);
        throw bindFailure("Could not listen on loopback callback port.", "Yerel geri çağrı portu dinlenemedi.");
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // Port 0 asked the kernel to choose, so the real number has to be read back from the socket.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || ntohs(bound.sin_port) == 0) {
        close(fd);
        throw bindFailure("Could not determine assigned loopback port.", "Atanan yerel port okunamadı.");
    }
    return Listener{fd, ntohs(bound.sin_port)};
}

std::optional<std::string> IvraLoopbackHTTP::readRequestTarget(int fd) { return readRequestTarget(fd, std::nullopt); }

// Collects bytes until the first line break, the size limit, the end of the stream or a read
// error, then takes the second word: "GET /?code=a&state=b HTTP/1.1" gives "/?code=a&state=b". The
// descriptor stays open and remains the caller's.
std::optional<std::string> IvraLoopbackHTTP::readRequestTarget(
    int fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
    using SteadyClock = std::chrono::steady_clock;
    std::string collected;
    char buffer[maxRequestBytes];
    while (collected.size() < maxRequestBytes) {
        if (deadline) {
            // The socket's receive time-out bounds one read, not the request: a
            // client that trickles a byte at a time must not outlast the deadline.
            const auto remaining = *deadline - SteadyClock::now();
            if (remaining <= SteadyClock::duration::zero()) return std::nullopt;
            pollfd readable{fd, POLLIN, 0};
            // Rounding up keeps a remainder below one millisecond from becoming a wait of 0, which
            // would spin until the deadline.
            const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
            const int ready = poll(&readable, 1, static_cast<int>(std::min<long long>(waitMs, 60'000)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) break;
            if (ready == 0) continue;  // the deadline check above ends it
        }
        const ssize_t n = recv(fd, buffer, maxRequestBytes - collected.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        // A closed peer, a time-out and an error end the reading alike; what has arrived so far is
        // still examined below.
        if (n <= 0) break;
        collected.append(buffer, static_cast<std::size_t>(n));
        // A read can end in the middle of a multi-byte character, so text that is not yet valid
        // UTF-8 gets more bytes before it is judged.
        if (collected.find("\r\n") != std::string::npos && isValidUtf8(collected)) break;
    }
    if (!isValidUtf8(collected)) return std::nullopt;
    // Without a line break find gives npos, and everything collected counts as the line.
    const std::string line = collected.substr(0, collected.find("\r\n"));
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= line.size()) {
        const std::size_t end = std::min(line.find(' ', start), line.size());
        // Empty pieces are skipped, so several spaces in a row separate words like a single one.
        if (end > start) words.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    if (words.size() < 2) return std::nullopt;
    return words[1];
}

void IvraLoopbackHTTP::writeRawResponse(int fd, std::string_view text) {
    std::size_t written = 0;
    while (written < text.size()) {
        // send may take only part of the text, so the loop goes on from the first unsent byte.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a signal that would end
        // the process.
        const ssize_t n = send(fd, text.data() + written, text.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += static_cast<std::size_t>(n);
    }
}

// `reason` and `accent` go in unescaped, so they must be fixed texts and not come from a request.
std::string IvraLoopbackHTTP::htmlResponse(int status, std::string_view reason, std::string_view title,
                                           std::string_view message, std::string_view accent) {
    const std::string safeTitle = escapeHTML(title);
    const std::string page =
        "<!doctype html>\n"
        "<html lang=\"en\">\n"
        "<head><meta charset=\"utf-8\"><title>" + safeTitle + "</title></head>\n"
        "<body style=\"font-family:-apple-system,BlinkMacSystemFont,system-ui,sans-serif;background:#0d0e1a;"
        "color:#f8fafc;padding:48px;text-align:center;line-height:1.5\">\n"
        "<div style=\"max-width:460px;margin:0 auto;padding:28px;border-radius:16px;"
        "background:rgba(255,255,255,0.06);border:1px solid rgba(255,255,255,0.14)\">\n"
        "<h2 style=\"color:" + std::string(accent) + ";margin:0 0 12px 0\">" + safeTitle + "</h2>\n"
        "<p style=\"color:rgba(255,255,255,0.78);margin:0\">" + escapeHTML(message) + "</p>\n"
        "</div>\n"
        "</body>\n"
        "</html>";
    // Content-Length counts bytes, as the string's size does; a Turkish letter such as "ş" takes
    // two in UTF-8.
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
           "\r\nConnection: close\r\n\r\n" + page;
}

IvraLoopbackHTTP::LoopResult IvraLoopbackHTTP::blockingAcceptLoop(
    int listenFD, const std::string& expectedState, double timeoutSeconds,
    const std::shared_ptr<IvraLoopbackCancelSignal>& cancelSignal) {
    using SteadyClock = std::chrono::steady_clock;
    // NaN needs its own test, because std::max would hand it through. A limit of 0.2 or a negative
    // one becomes 1 second.
    const double allowed = std::isnan(timeoutSeconds) ? 1.0 : std::max(timeoutSeconds, 1.0);
    const auto deadline =
        SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(
                                 std::min(allowed, 1e9)));  // far beyond any sign-in, and still representable
    const IvraLanguage language = IvraLanguage::current();
    const auto text = [&](std::string_view en, std::string_view tr) { return ivraText(en, tr, std::nullopt, language); };
    const auto badRequest = [&](int fd, std::string_view accent, const Page& page) {
        writeRawResponse(fd, htmlResponse(400, "Bad Request", text(page.titleEn, page.titleTr),
                                          text(page.messageEn, page.messageTr), accent));
    };
    const Page invalidPage{"Invalid request", "Geçersiz istek", "You can close this tab and try again.",
                           "Bu sekmeyi kapatıp yeniden deneyebilirsiniz."};

    if (cancelSignal->isCancelled()) return IvraCreditsError::signInCancelled();
    for (;;) {
        const auto remaining = deadline - SteadyClock::now();
        if (remaining <= SteadyClock::duration::zero()) return IvraCreditsError::signInTimedOut();
        // Asked for anew in each round: after closePipe() it is -1, and poll then watches the
        // listener alone.
        const int pipeFD = cancelSignal->readFD();
        pollfd fds[2] = {{listenFD, POLLIN, 0}, {pipeFD, POLLIN, 0}};
        // With 150 seconds left the waits are at most 60, 60 and 30 seconds. The lower bound
        // avoids a rush of tiny waits near the end, at the price of ending up to 100 ms late.
        const auto waitMs = std::clamp<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count(), 100, 60'000);
        const int ready = poll(fds, pipeFD >= 0 ? 2 : 1, static_cast<int>(waitMs));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return IvraCreditsError::signInFailed("Loopback poll error (" + std::to_string(errno) + ").");
        }
        // Tested before the listener, so a cancellation wins over a callback that arrives in the
        // same round.
        if (cancelSignal->isCancelled()) return IvraCreditsError::signInCancelled();
        if (pipeFD >= 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0)
            return IvraCreditsError::signInCancelled();
        if (ready == 0 || (fds[0].revents & POLLIN) == 0) continue;

        // On Linux the accepted socket does not inherit the listener's non-blocking mode; reads
        // and writes on it block, which is why it gets time-outs next.
        const int client = accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // These concern a single connection that is already gone or a signal; the listener
            // still works, so the wait goes on.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
            return IvraCreditsError::signInFailed("Loopback accept error (" + std::to_string(errno) + ").");
        }
        // A stalled browser holds the loop for at most these seconds, and never past the deadline.
        setTimeouts(client, clientTimeoutSeconds);
        const auto connectionDeadline = std::min(deadline, SteadyClock::now() + std::chrono::seconds(clientTimeoutSeconds));

        const auto target = readRequestTarget(client, connectionDeadline);
        if (!target) {
            close(client);
            continue;
        }
        const Request request = classify(*target);
        if (request.kind == Request::Kind::invalid || request.kind == Request::Kind::otherPath) {
            badRequest(client, "#ff647c", invalidPage);
            close(client);
            continue;
        }
        // Browsers ask for an icon on their own; an empty answer satisfies them without ending the
        // wait.
        if (request.kind == Request::Kind::ignored) {
            writeRawResponse(client, noContent);
            close(client);
            continue;
        }
        const auto item = [&](const char* name) -> std::optional<std::string> {
            const auto it = request.items.find(name);
            if (it == request.items.end()) return std::nullopt;
            return it->second;
        };
        // The state proves that the browser comes back from the request this
        // sign-in made; without it any page could hand over a code of its own,
        // or end the sign-in with a text of its choosing.
        const std::string state = trimmedText(item("state").value_or(""));
        // An empty state is refused before the comparison, so it cannot match even an empty
        // expected one.
        const bool stateMatches = !state.empty() && sameSecret(state, expectedState);
        const Page mismatchPage{"Connection verification failed", "Bağlantı doğrulanamadı",
                                "Security state mismatch. Please close this tab and try again.",
                                "Güvenlik durumu uyuşmadı. Bu sekmeyi kapatıp yeniden deneyebilirsiniz."};
        // Tested before the code, because a refusal normally carries none. An empty "error" counts
        // as no error.
        if (const auto error = item("error"); error && !error->empty()) {
            if (!stateMatches) {
                // Not this sign-in's refusal: the one the user is answering may still come.
                badRequest(client, "#ff647c", mismatchPage);
                close(client);
                continue;
            }
            const std::string message = item("error_description").value_or(*error);
            writeRawResponse(client, htmlResponse(400, "Bad Request", text("Connection declined", "Bağlantı reddedildi"),
                                                  message, "#ff647c"));
            close(client);
            return IvraCreditsError::signInFailed(message);
        }
        const std::string code = trimmedText(item("code").value_or(""));
        // This comes before the state check on purpose of order: a bare visit to "/" has neither
        // code nor state, gets this page and leaves the wait running instead of ending it as a
        // mismatch.
        if (code.empty()) {
            badRequest(client, "#ffb84d",
                       {"Missing authorization code", "Yetkilendirme kodu eksik",
                        "You can close this tab and try connecting again.",
                        "Bu sekmeyi kapatıp yeniden bağlanmayı deneyebilirsiniz."});
            close(client);
            continue;
        }
        if (!stateMatches) {
            badRequest(client, "#ff647c", mismatchPage);
            close(client);
            return IvraCreditsError::signInFailed(
                text("OAuth state mismatch during loopback sign-in.", "Geri çağrı güvenlik doğrulaması başarısız oldu."));
        }
        // The one exit that leaves the connection open: the caller now owns it, and must answer
        // the browser and close it.
        return IvraLoopbackCallbackHit{code, client};
    }
}

IvraLoopbackCallbackHit IvraLoopbackHTTP::awaitCallback(int listenFD, const std::string& expectedState,
                                                        double timeoutSeconds,
                                                        const std::shared_ptr<IvraLoopbackCancelSignal>& cancelSignal,
                                                        std::stop_token stop) {
    // If stop was already requested, the callback runs right here and the loop ends at its first
    // check. The lambda holds its own share of the signal.
    std::stop_callback wake(stop, [cancelSignal] { cancelSignal->cancel(); });
    std::optional<LoopResult> result;
    std::exception_ptr failure;
    // The thread works on this function's locals by reference, which is sound because join()
    // returns only after it has ended. An exception leaving the thread would terminate the
    // process, so it is carried across and rethrown here.
    std::thread([&] {
        try {
            result = blockingAcceptLoop(listenFD, expectedState, timeoutSeconds, cancelSignal);
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (failure) std::rethrow_exception(failure);
    // Without a failure the result is set, as the loop returns either a hit or an error. The
    // listening socket is not closed here on either path.
    if (auto* hit = std::get_if<IvraLoopbackCallbackHit>(&*result)) return *hit;
    throw std::get<IvraCreditsError>(*result);
}

}  // namespace ivra
