#pragma once
// The pieces of the browser sign-in: PKCE texts, and a one-shot HTTP listener
// on 127.0.0.1 that waits for the portal to send the browser back with an
// authorization code. The wait runs on a thread of its own and is woken by a
// self-pipe when the sign-in is cancelled.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "IvraKit/Cloud/IvraCreditsRecords.hpp"

namespace ivra {

class IvraPKCECrypto {
public:
    IvraPKCECrypto() = delete;

    /// Unpadded Base64URL ("-" and "_" for "+" and "/", no "=").
    static std::string base64URL(std::span<const std::uint8_t> bytes);
    /// `byteCount` bytes from getrandom(2) as Base64URL. Throws
    /// IvraCreditsError (signInFailed) when the kernel gives no random bytes.
    static std::string randomBase64URL(std::size_t byteCount);
    /// The SHA-256 of the text's UTF-8 bytes as Base64URL: the S256 challenge of a verifier.
    static std::string sha256Base64URL(std::string_view text);
};

/// Wakes a waiting listener: a flag plus one byte written into a pipe, both
/// under the lock that also guards closing the pipe.
class IvraLoopbackCancelSignal {
public:
    IvraLoopbackCancelSignal();
    ~IvraLoopbackCancelSignal();
    IvraLoopbackCancelSignal(const IvraLoopbackCancelSignal&) = delete;
    IvraLoopbackCancelSignal& operator=(const IvraLoopbackCancelSignal&) = delete;

    /// Sets the flag and writes the wake-up byte. Any thread; repeatable.
    void cancel();
    bool isCancelled() const;
    /// The pipe's read end, -1 when there is none (or it was closed).
    int readFD() const;
    /// Closes both ends; harmless when already closed.
    void closePipe();

private:
    mutable std::mutex lock_;
    int readFD_ = -1;
    int writeFD_ = -1;
    bool cancelled_ = false;
};

/// The accepted callback: the trimmed code and the browser's connection, open and not yet answered.
struct IvraLoopbackCallbackHit {
    std::string code;
    int clientFD = -1;
};

class IvraLoopbackHTTP {
public:
    IvraLoopbackHTTP() = delete;

    struct Listener {
        int fd = -1;
        std::uint16_t port = 0;
    };
    /// Seconds a browser connection may stall while reading or writing.
    static constexpr int clientTimeoutSeconds = 5;
    /// Bytes of a request read to find its first line.
    static constexpr std::size_t maxRequestBytes = 8192;

    /// A listening socket on 127.0.0.1 with a port the system chooses.
    /// Throws IvraCreditsError (signInFailed) with a bilingual text.
    static Listener bindEphemeralLoopback();
    /// The second word of the request's first line; none when the bytes are
    /// not UTF-8 or the line has fewer than two words.
    static std::optional<std::string> readRequestTarget(int fd);
    /// The same, given up (none) when the whole request has not arrived by `deadline`.
    static std::optional<std::string> readRequestTarget(int fd,
                                                        std::optional<std::chrono::steady_clock::time_point> deadline);
    /// Writes the whole text unless the peer goes away; never raises SIGPIPE.
    static void writeRawResponse(int fd, std::string_view text);
    /// A complete HTTP/1.1 response with a small HTML page; title and message are escaped.
    static std::string htmlResponse(int status, std::string_view reason, std::string_view title,
                                    std::string_view message, std::string_view accent);

    using LoopResult = std::variant<IvraLoopbackCallbackHit, IvraCreditsError>;
    /// Answers requests until the callback on "/" arrives with a code and the
    /// expected state (the hit), or the portal reports an error, the state is
    /// missing or wrong, the time runs out, or the signal cancels (an error).
    /// Blocks the calling thread.
    static LoopResult blockingAcceptLoop(int listenFD, const std::string& expectedState, double timeoutSeconds,
                                         const std::shared_ptr<IvraLoopbackCancelSignal>& cancelSignal);
    /// Runs the loop on a thread of its own; a stop request on `stop` cancels
    /// it through the signal. Returns the hit or throws the loop's error.
    static IvraLoopbackCallbackHit awaitCallback(int listenFD, const std::string& expectedState, double timeoutSeconds,
                                                 const std::shared_ptr<IvraLoopbackCancelSignal>& cancelSignal,
                                                 std::stop_token stop = {});
};

}  // namespace ivra
