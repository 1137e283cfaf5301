#pragma once
// One system and one user prompt to a chat back-end (local Ollama, an
// OpenAI-compatible endpoint or the maker's gateway), the reply whole or as a
// stream of text pieces. The client keeps no state between calls; the
// gateway's live balance goes to the caller's callback or, without one, to
// the shared credits store on the main queue.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "IvraKit/Cloud/IvraAIConfig.hpp"
#include "IvraKit/Foundation/Json.hpp"
#include "Platform/Http/HttpSession.hpp"

namespace ivra {

class IvraCreditsAccountManager;

struct IvraAIBillingBalance {
    std::optional<double> availableUSD;
    std::optional<double> creditsAvailable;

    bool hasValue() const { return availableUSD || creditsAvailable; }
    friend bool operator==(const IvraAIBillingBalance&, const IvraAIBillingBalance&) = default;
};

/// The pieces of one streamed reply, fed by one worker thread. `next()` blocks
/// for the next piece; destroying the stream or calling `cancel()` aborts the
/// transfer at once and ends the stream without an error.
class IvraAIStream {
public:
    using Work = std::function<void(std::stop_token stop, const std::function<void(std::string)>& yield)>;

    explicit IvraAIStream(Work work);
    ~IvraAIStream();
    IvraAIStream(const IvraAIStream&) = delete;
    IvraAIStream& operator=(const IvraAIStream&) = delete;

    /// The next piece; none at the end. Rethrows the failure that ended the stream.
    std::optional<std::string> next();
    /// Stops the transfer; pieces not yet taken are dropped.
    void cancel();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> pieces_;
    bool finished_ = false;
    std::exception_ptr failure_;
    std::jthread worker_;
};

class IvraAIClient {
public:
    using BillingCallback = std::function<void(std::optional<double> availableUSD, std::optional<double> creditsAvailable)>;

    static constexpr std::chrono::seconds wholeReplyTimeout{90};
    static constexpr std::chrono::seconds streamTimeout{180};
    /// Longest whole reply read.
    static constexpr std::size_t maxReplyBytes = 16U << 20U;
    /// Longest line of a streamed reply.
    static constexpr std::size_t maxStreamLineBytes = 1U << 20U;
    /// Bytes of a refused stream's body read for its error.
    static constexpr std::size_t maxStreamErrorBytes = 8192;

    explicit IvraAIClient(std::shared_ptr<platform::HttpSession> session = platform::HttpSession::shared(),
                          std::shared_ptr<IvraCreditsAccountManager> accountManager = nullptr,
                          BillingCallback onBillingUpdate = {});

    /// The whole reply text, trimmed. Throws IvraAIClientError or platform::HttpTransportError.
    std::string complete(const std::string& systemPrompt, const std::string& userPrompt, const IvraAIConfig& config,
                         const std::optional<std::string>& apiKey, std::stop_token stop = {}) const;

    /// Starts the request at once on the stream's worker; every failure comes out of `next()`.
    std::unique_ptr<IvraAIStream> completeStreaming(const std::string& systemPrompt, const std::string& userPrompt,
                                                    const IvraAIConfig& config,
                                                    const std::optional<std::string>& apiKey) const;

    /// The balance in the reply body's "velloro_billing" object, else in the
    /// reply's headers, field by field.
    static IvraAIBillingBalance extractBillingBalance(const platform::HttpResponse* http, const json::Value* jsonObject);
    /// The error for a reply status outside 200 to 299 and its body.
    static IvraAIClientError parseHTTPError(long statusCode, std::string_view data);

    /// Reply text of a whole reply; none without a text member.
    static std::optional<std::string> extractNonStreamingContent(const json::Value& object);
    static std::optional<std::string> extractOpenAIStreamDelta(const json::Value& object);
    static std::optional<std::string> extractOllamaStreamDelta(const json::Value& object);
    /// A finite number from a JSON number or a decimal text.
    static std::optional<double> parseFiniteDouble(const json::Value& value);

private:
    platform::HttpRequest buildRequest(const std::string& systemPrompt, const std::string& userPrompt,
                                       const IvraAIConfig& config, const std::optional<std::string>& apiKey,
                                       bool stream) const;
    void notifyBillingUpdate(const IvraAIBillingBalance& balance) const;
    void runStream(const platform::HttpRequest& request, IvraAIProvider provider, const std::stop_token& stop,
                   const std::function<void(std::string)>& yield) const;

    std::shared_ptr<platform::HttpSession> session_;
    std::shared_ptr<IvraCreditsAccountManager> accountManager_;
    BillingCallback onBillingUpdate_;
};

}  // namespace ivra
