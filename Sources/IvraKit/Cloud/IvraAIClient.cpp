/*
 * Sends a system and a user prompt to an AI chat endpoint and returns the reply, either whole
 * through complete() or piece by piece through an IvraAIStream. Both paths build their request in
 * buildRequest() and turn non-2xx answers into errors with parseHTTPError(). A stream runs its
 * transfer on its own worker thread, which fills a mutex-guarded queue that next() drains. For the
 * credits provider, the account balance is gathered from reply headers and JSON and handed on
 * through notifyBillingUpdate(). The JSON readers at the end accept several reply shapes and
 * report absence with an empty optional instead of throwing.
 */
#include "IvraKit/Cloud/IvraAIClient.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "IvraKit/Formatting/TrimmedText.hpp"
#include "IvraKit/Cloud/IvraAIReplyJson.hpp"
#include "IvraKit/Cloud/IvraCreditsAccountManager.hpp"
#include "IvraKit/Cloud/IvraCreditsAccountStore.hpp"
#include "IvraKit/Foundation/MainQueue.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Foundation/Unicode.hpp"
#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/Http/HttpUrl.hpp"

namespace ivra {

namespace {

using aijson::decodeObject;
using platform::HttpTransportError;

bool isSuccess(long status) { return status >= 200 && status <= 299; }

// The pointer refers into the given object, so it is valid only while that object lives unchanged.
// A key whose value is JSON null still yields a pointer; nullptr means the key is absent or the
// value is no object.
const json::Value* member(const json::Value& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> stringMember(const json::Value& object, const char* key) {
    const auto* value = member(object, key);
    if (value && value->is_string()) return value->get<std::string>();
    return std::nullopt;
}

const json::Value* objectMember(const json::Value& object, const char* key) {
    const auto* value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

const json::Value* firstChoice(const json::Value& object) {
    const auto* choices = member(object, "choices");
    // The emptiness test has to come before the [0] access. Choices after the first are ignored.
    if (!choices || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) return nullptr;
    return &(*choices)[0];
}

/// The "text" strings of an array of part objects, in order.
std::vector<std::string> partTexts(const json::Value& parts) {
    std::vector<std::string> texts;
    for (const auto& element : parts) {
        // Parts without a string "text", such as an image part, are skipped and leave no gap in
        // the list.
        if (auto text = stringMember(element, "text")) texts.push_back(std::move(*text));
    }
    return texts;
}

// An empty array counts as an array of objects, so callers still have to check whether any text
// came out of it.
bool isArrayOfObjects(const json::Value& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (!element.is_object()) return false;
    }
    return true;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string result;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The separator goes only between texts: "a" and "b" with a newline give "a\nb", and a
        // single text stays unchanged.
        if (i > 0) result += separator;
        result += texts[i];
    }
    return result;
}

/// The saved token goes only to the gateway it was issued by, and never in the clear off this machine.
bool isGatewayEndpoint(const platform::HttpOrigin& endpoint, const std::string& gatewayURL) {
    // A gateway URL that yields no origin matches nothing, so the saved token is withheld in that
    // case.
    const auto gateway = platform::httpOrigin(gatewayURL);
    return gateway && *gateway == endpoint && platform::isSecureOrLoopback(endpoint);
}

}  // namespace

// MARK: - Stream

IvraAIStream::IvraAIStream(Work work)
    : worker_([this, work = std::move(work)](std::stop_token stop) {
          // Declared outside the try so that it survives until the locked block below. An
          // exception leaving a thread function would terminate the process, so each one is
          // captured here and rethrown by next() on the reader's thread.
          std::exception_ptr failure;
          try {
              work(stop, [this](std::string piece) {
                  std::lock_guard lock(mutex_);
                  // Work may still yield after cancel() has cleared the queue; dropping those
                  // pieces keeps a cancelled stream empty.
                  if (finished_) return;
                  pieces_.push_back(std::move(piece));
                  changed_.notify_all();
              });
          } catch (const HttpTransportError& error) {
              // A cancellation that follows a stop request is the expected end and not an error. A
              // cancelled transfer without a stop request is still reported.
              if (!(error.kind() == HttpTransportError::Kind::cancelled && stop.stop_requested())) {
                  failure = std::current_exception();
              }
          } catch (...) {
              failure = std::current_exception();
          }
          std::lock_guard lock(mutex_);
          // The failure is stored before finished_ is set, both under one lock, so a reader that
          // sees the end also sees its cause. After cancel() the failure is dropped.
          if (!finished_ && !stop.stop_requested()) failure_ = failure;
          finished_ = true;
          changed_.notify_all();
      }) {}

// The join waits until work returns, so destruction can block for as long as work takes to notice
// the stop request.
IvraAIStream::~IvraAIStream() {
    cancel();
    if (worker_.joinable()) worker_.join();
}

// Blocks until a piece arrives or the stream ends. Queued pieces are delivered before a failure:
// if "a" and "b" arrived and the transfer then broke, the caller gets "a", "b" and then the
// exception.
std::optional<std::string> IvraAIStream::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !pieces_.empty() || finished_; });
    if (!pieces_.empty()) {
        std::string piece = std::move(pieces_.front());
        pieces_.pop_front();
        return piece;
    }
    if (failure_) {
        auto failure = failure_;
        // Cleared before the rethrow so that the failure is reported once; later calls find
        // finished_ set and return nullopt.
        failure_ = nullptr;
        std::rethrow_exception(failure);
    }
    return std::nullopt;
}

void IvraAIStream::cancel() {
    // Requested before the lock is taken, because callbacks registered on the stop token run
    // inside request_stop() on this thread and should not run while mutex_ is held.
    worker_.request_stop();
    std::lock_guard lock(mutex_);
    finished_ = true;
    pieces_.clear();
    failure_ = nullptr;
    // Wakes a reader blocked in next(), which then finds an empty queue and no failure and returns
    // nullopt.
    changed_.notify_all();
}

// MARK: - Client

IvraAIClient::IvraAIClient(std::shared_ptr<platform::HttpSession> session,
                           std::shared_ptr<IvraCreditsAccountManager> accountManager, BillingCallback onBillingUpdate)
    : session_(std::move(session)),
      accountManager_(accountManager ? std::move(accountManager) : IvraCreditsAccountManager::shared()),
      onBillingUpdate_(std::move(onBillingUpdate)) {}

platform::HttpRequest IvraAIClient::buildRequest(const std::string& systemPrompt, const std::string& userPrompt,
                                                 const IvraAIConfig& config, const std::optional<std::string>& apiKey,
                                                 bool stream) const {
    // Configuration errors are thrown here, before anything is sent. complete() throws them
    // directly, while a stream raises them from next(), because its worker builds the request.
    const auto endpoint = platform::httpOrigin(config.endpointURL);
    if (!endpoint) throw IvraAIClientError::invalidEndpoint();

    // A key made only of whitespace trims to empty and is treated like no key at all.
    const std::string key = apiKey ? trimmedText(*apiKey) : std::string();
    std::optional<std::string> credential;
    switch (config.provider) {
        case IvraAIProvider::ollamaLocal:
            break;
        case IvraAIProvider::openAI:
            if (key.empty()) throw IvraAIClientError::missingAPIKey();
            credential = key;
            break;
        case IvraAIProvider::velloroCredits:
            // An explicit key takes precedence over the account's saved token.
            if (!key.empty()) {
                credential = key;
                break;
            }
            credential = accountManager_->savedToken();
            // Tested before the endpoint, so a signed-out user gets missingAPIKey even if the
            // endpoint does not match the gateway either.
            if (!credential || credential->empty()) throw IvraAIClientError::missingAPIKey();
            if (!isGatewayEndpoint(*endpoint, accountManager_->gatewayURL())) throw IvraAIClientError::invalidEndpoint();
            break;
    }

    platform::HttpRequest request;
    request.method = "POST";
    request.url = config.endpointURL;
    request.headers.emplace_back("Content-Type", "application/json");
    // Ollama streams one JSON object per line rather than server-sent events, so it is not asked
    // for an event stream.
    if (stream && config.provider != IvraAIProvider::ollamaLocal) {
        request.headers.emplace_back("Accept", "text/event-stream");
    }
    if (credential) request.headers.emplace_back("Authorization", "Bearer " + *credential);
    if (config.provider == IvraAIProvider::velloroCredits) {
        request.headers.emplace_back("X-Vellor-App", IvraCreditsAccountManager::currentAppHeader());
    }
    request.idleTimeout = stream ? streamTimeout : wholeReplyTimeout;
    // A stream may run as long as the model talks; only its lines are bounded.
    request.maxBodyBytes = stream ? std::numeric_limits<std::size_t>::max() : maxReplyBytes;

    json::Value body = json::Value::object();
    body["model"] = config.model;
    body["messages"] = json::Value::array({json::Value{{"role", "system"}, {"content", systemPrompt}},
                                           json::Value{{"role", "user"}, {"content", userPrompt}}});
    if (stream) {
        body["stream"] = true;
    } else if (config.provider == IvraAIProvider::ollamaLocal) {
        // Ollama streams unless told otherwise, so a whole reply has to be requested explicitly.
        // The other providers get no "stream" member here.
        body["stream"] = false;
    }
    request.body = json::write(body, json::Style::compact);
    return request;
}

std::string IvraAIClient::complete(const std::string& systemPrompt, const std::string& userPrompt,
                                   const IvraAIConfig& config, const std::optional<std::string>& apiKey,
                                   std::stop_token stop) const {
    const auto request = buildRequest(systemPrompt, userPrompt, config, apiKey, false);
    platform::HttpResponse response;
    try {
        response = session_->send(request, stop);
    } catch (const HttpTransportError& error) {
        // A reply beyond maxReplyBytes is reported as emptyResponse; other transport errors,
        // cancellation included, pass through unchanged.
        if (error.kind() == HttpTransportError::Kind::tooLarge) throw IvraAIClientError::emptyResponse();
        throw;
    }
    if (response.status <= 0) throw IvraAIClientError::emptyResponse();
    // Checked before decoding, so an error body is never searched for reply text or a balance.
    if (!isSuccess(response.status)) throw parseHTTPError(response.status, response.body);

    const auto object = decodeObject(response.body);
    // Runs before the text lookup, so a balance is reported even when the reply holds no usable
    // text and the call ends in emptyResponse. With an undecodable body, the headers alone can
    // still supply it.
    if (config.provider == IvraAIProvider::velloroCredits) {
        const auto balance = extractBillingBalance(&response, object ? &*object : nullptr);
        if (balance.hasValue()) notifyBillingUpdate(balance);
    }
    if (object) {
        if (auto text = extractNonStreamingContent(*object)) return *text;
    }
    throw IvraAIClientError::emptyResponse();
}

std::unique_ptr<IvraAIStream> IvraAIClient::completeStreaming(const std::string& systemPrompt,
                                                              const std::string& userPrompt, const IvraAIConfig& config,
                                                              const std::optional<std::string>& apiKey) const {
    // The worker owns copies of everything it needs: the stream may outlive this client.
    return std::make_unique<IvraAIStream>(
        [client = *this, systemPrompt, userPrompt, config, apiKey](
            std::stop_token stop, const std::function<void(std::string)>& yield) {
            const auto request = client.buildRequest(systemPrompt, userPrompt, config, apiKey, true);
            client.runStream(request, config.provider, stop, yield);
        });
}

// Runs on the stream's worker thread. onHead records the status, onData feeds bytes to the
// splitter, and handleLine turns each finished line into yielded text. The three share the locals
// below, and errors are thrown only after the transfer has returned.
void IvraAIClient::runStream(const platform::HttpRequest& request, IvraAIProvider provider,
                             const std::stop_token& stop, const std::function<void(std::string)>& yield) const {
    const bool isGateway = provider == IvraAIProvider::velloroCredits;
    long status = 0;
    std::string errorBody;
    IvraAIBillingBalance balance;
    bool readingEnded = false;  // "[DONE]", or Ollama's last chunk
    bool ollamaDone = false;
    std::exception_ptr failure;  // never thrown through the transfer's callbacks
    std::size_t pendingLineBytes = 0;

    auto handleLine = [&](std::string_view rawLine) {
        // One block of bytes can hold many lines, so lines behind the end marker, a failure or a
        // stop request still arrive here and must be ignored.
        if (readingEnded || failure || stop.stop_requested()) return;
        if (rawLine.size() > maxStreamLineBytes) {
            failure = std::make_exception_ptr(IvraAIClientError::emptyResponse());
            return;
        }
        const std::string line = trimmedText(rawLine);
        if (line.empty()) return;
        if (provider == IvraAIProvider::ollamaLocal) {
            const auto object = decodeObject(line);
            // A line that does not decode as a JSON object is skipped and does not end the stream.
            if (!object) return;
            // Yielded before "done" is looked at, because the closing chunk may still carry text.
            if (auto delta = extractOllamaStreamDelta(*object); delta && !delta->empty()) yield(std::move(*delta));
            if (const auto* done = member(*object, "done"); done && done->is_boolean() && done->get<bool>()) {
                readingEnded = true;
                ollamaDone = true;
            }
            return;
        }
        std::string_view view(line);
        // Comments and the other server-sent event fields carry no reply text. Each data line is
        // handled as a complete payload of its own.
        if (view.starts_with(":") || view.starts_with("event:") || view.starts_with("id:") || view.starts_with("retry:")) {
            return;
        }
        std::string payload;
        if (view.starts_with("data:")) {
            payload = trimmedText(view.substr(5));
        } else if (view.starts_with("{")) {
            payload = line;
        } else {
            return;
        }
        if (payload == "[DONE]") {
            readingEnded = true;
            return;
        }
        const auto object = decodeObject(payload);
        if (!object) return;
        if (isGateway) {
            // Merged field by field, so a chunk that names only one value keeps the other. If the
            // headers gave 4.00 USD and a later chunk gives only 10 credits, both are reported.
            // The same chunk may also carry text, so reading goes on.
            const auto found = extractBillingBalance(nullptr, &*object);
            if (found.availableUSD) balance.availableUSD = found.availableUSD;
            if (found.creditsAvailable) balance.creditsAvailable = found.creditsAvailable;
        }
        if (auto delta = extractOpenAIStreamDelta(*object); delta && !delta->empty()) yield(std::move(*delta));
    };
    platform::LineSplitter splitter(handleLine);

    auto onHead = [&](long replyStatus, const platform::HttpHeaders& headers) {
        status = replyStatus;
        // Headers give the starting balance, which later chunks can override. Error replies
        // contribute none.
        if (isGateway && isSuccess(status)) {
            platform::HttpResponse head;
            head.status = replyStatus;
            head.headers = headers;
            balance = extractBillingBalance(&head, nullptr);
        }
    };
    auto onData = [&](std::string_view bytes) {
        if (!isSuccess(status)) {
            // Keeps only the start of an error body. If the limit were 100 bytes with 90 already
            // held, a block of 30 would add 10, and the false result would then end the transfer.
            errorBody.append(bytes.substr(0, maxStreamErrorBytes - errorBody.size()));
            return errorBody.size() < maxStreamErrorBytes;
        }
        splitter.feed(bytes);
        // Counts the bytes since the last line break, since handleLine sees a line only once it is
        // finished and cannot bound one that never ends. After "abc\nde" the count is 6 - 3 - 1 =
        // 2; a following "fgh" without a break raises it to 5.
        const auto lastBreak = bytes.find_last_of("\r\n");
        pendingLineBytes = lastBreak == std::string_view::npos ? pendingLineBytes + bytes.size()
                                                               : bytes.size() - lastBreak - 1;
        if (pendingLineBytes > maxStreamLineBytes && !readingEnded && !failure) {
            failure = std::make_exception_ptr(IvraAIClientError::emptyResponse());
        }
        // A false result ends the transfer early, so nothing more is read after the end marker.
        return !readingEnded && !failure && !stop.stop_requested();
    };

    const auto response = session_->stream(request, onHead, onData, stop);
    // A stop takes precedence over every other outcome: it ends quietly, with no error and no
    // balance report.
    if (stop.stop_requested()) return;
    // Still 0 if onHead was never called; the returned response is then the only source of a
    // status.
    if (status == 0) status = response.status;
    if (status <= 0) throw IvraAIClientError::emptyResponse();
    if (!isSuccess(status)) throw parseHTTPError(status, errorBody);
    if (failure) std::rethrow_exception(failure);
    // Flushes a last line that arrived without a line break. That line goes through handleLine too
    // and can set a failure, hence the second check below.
    if (!readingEnded) splitter.finish();
    if (failure) std::rethrow_exception(failure);
    if (ollamaDone || stop.stop_requested()) return;
    // Reported once, after the last piece, with the latest values seen.
    if (isGateway && balance.hasValue()) notifyBillingUpdate(balance);
}

void IvraAIClient::notifyBillingUpdate(const IvraAIBillingBalance& balance) const {
    // A supplied callback replaces the shared store and runs on the calling thread, which for a
    // stream is its worker.
    if (onBillingUpdate_) {
        onBillingUpdate_(balance.availableUSD, balance.creditsAvailable);
        return;
    }
    // The store lives on the main thread; a worker hands the balance over and
    // does not wait, so a main thread that waits for the worker cannot deadlock.
    MainQueue::shared()->runOrPost([balance] {
        IvraCreditsAccountStore::shared()->applyLiveBillingBalance(balance.availableUSD, balance.creditsAvailable);
    });
}

// MARK: - Reply members

std::optional<double> IvraAIClient::parseFiniteDouble(const json::Value& value) {
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        std::string text = trimmedText(value.get<std::string>());
        std::string_view view(text);
        // std::from_chars does not accept a leading plus sign, so "+3.50" is parsed as "3.50".
        if (view.starts_with("+")) view.remove_prefix(1);
        if (view.empty()) return std::nullopt;
        const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), number);
        // The whole text must be a number: "12.5 USD" stops early and is rejected, and so is an
        // out-of-range value such as "1e999".
        if (error != std::errc() || end != view.data() + view.size()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // std::from_chars also accepts "inf" and "nan", which must not reach a balance.
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

// Either source may be null. The JSON body takes precedence and headers fill only the fields it
// left open, so a malformed body value falls back to its header.
IvraAIBillingBalance IvraAIClient::extractBillingBalance(const platform::HttpResponse* http,
                                                         const json::Value* jsonObject) {
    IvraAIBillingBalance balance;
    if (jsonObject) {
        if (const auto* billing = objectMember(*jsonObject, "velloro_billing")) {
            if (const auto* usd = member(*billing, "available_usd")) balance.availableUSD = parseFiniteDouble(*usd);
            if (!balance.availableUSD) {
                if (const auto* micros = member(*billing, "available_micros")) {
                    // Micros are millionths of a dollar: 2500000 becomes 2.5. They are read only
                    // when "available_usd" is absent or unusable.
                    if (auto value = parseFiniteDouble(*micros)) balance.availableUSD = *value / 1'000'000.0;
                }
            }
            if (const auto* credits = member(*billing, "credits_available")) {
                balance.creditsAvailable = parseFiniteDouble(*credits);
            }
        }
    }
    if (http) {
        if (!balance.availableUSD) {
            if (auto header = http->header("X-Vellor-Available-Usd")) {
                // Wrapped as a JSON string so that header text passes the same trimming and number
                // checks as body values.
                balance.availableUSD = parseFiniteDouble(json::Value(*header));
            }
        }
        if (!balance.creditsAvailable) {
            if (auto header = http->header("X-Vellor-Credits-Available")) {
                balance.creditsAvailable = parseFiniteDouble(json::Value(*header));
            }
        }
    }
    return balance;
}

IvraAIClientError IvraAIClient::parseHTTPError(long statusCode, std::string_view data) {
    // Bytes that are not valid UTF-8 are dropped here, so they cannot end up in an error message.
    const std::string rawText = isValidUtf8(data) ? trimmedText(data) : std::string();
    std::optional<std::string> code, message, app;
    if (const auto object = decodeObject(data)) {
        const json::Value* errorObject = objectMember(*object, "error");
        // A named local, because inner may refer to it for the rest of this block. Lookups in it
        // find nothing, which spares a null check on each one.
        const json::Value empty = json::Value::object();
        const json::Value& inner = errorObject ? *errorObject : empty;
        // "error" may be a plain string or an object. For
        // {"error":{"code":"bad_model","message":"No such model"}} the first candidate is absent
        // and "code" supplies bad_model; with status 404 the result is httpError(404, "No such
        // model").
        for (auto candidate : {stringMember(*object, "error"), stringMember(inner, "code"), stringMember(inner, "type"),
                               stringMember(*object, "code")}) {
            if (candidate) {
                code = candidate;
                break;
            }
        }
        message = stringMember(*object, "message");
        if (!message) message = stringMember(inner, "message");
        app = stringMember(*object, "app");
        if (!app) app = stringMember(inner, "app");
    }
    if (statusCode == 402) {
        constexpr std::string_view budgetCode = "app_budget_exceeded";
        // A 402 means either an exhausted app budget or missing credits. The raw text is searched
        // as well, so the budget case is recognised even when the body is not JSON or holds the
        // code elsewhere.
        const bool budget = (code && unicode::lowercased(*code) == budgetCode) ||
                            unicode::lowercased(rawText).find(budgetCode) != std::string::npos;
        if (budget) return IvraAIClientError::appBudgetExceeded(app, message);
        return IvraAIClientError::insufficientCredits(message);
    }
    std::string text;
    if (message && !message->empty()) {
        text = *message;
    } else if (code && !code->empty()) {
        text = *code;
    } else {
        text = rawText;
    }
    return IvraAIClientError::httpError(statusCode, std::move(text));
}

// Tries the shapes in order: OpenAI's choices with string or part-list content, then Ollama's
// top-level "message", then its "response". A shape without usable content falls through to the
// next.
std::optional<std::string> IvraAIClient::extractNonStreamingContent(const json::Value& object) {
    if (const auto* choice = firstChoice(object)) {
        if (const auto* message = objectMember(*choice, "message")) {
            if (const auto* content = member(*message, "content")) {
                if (content->is_string()) return trimmedText(content->get<std::string>());
                if (isArrayOfObjects(*content)) {
                    const std::string text = joined(partTexts(*content), "\n");
                    if (!text.empty()) return trimmedText(text);
                }
            }
        }
    }
    if (const auto* message = objectMember(object, "message")) {
        if (auto content = stringMember(*message, "content")) return trimmedText(*content);
    }
    if (auto response = stringMember(object, "response")) return trimmedText(*response);
    return std::nullopt;
}

// Text is returned untrimmed, because spaces at the edges of a piece belong to the reply: "Hello"
// and " world" must join as "Hello world". For the same reason parts are joined without a
// separator, unlike in a whole reply.
std::optional<std::string> IvraAIClient::extractOpenAIStreamDelta(const json::Value& object) {
    const auto* choice = firstChoice(object);
    if (!choice) return std::nullopt;
    if (const auto* delta = objectMember(*choice, "delta")) {
        if (const auto* content = member(*delta, "content")) {
            if (content->is_string()) return content->get<std::string>();
            if (isArrayOfObjects(*content)) {
                std::string text = joined(partTexts(*content), "");
                if (text.empty()) return std::nullopt;
                return text;
            }
        }
    }
    // Covers servers that send a full message or a plain "text" inside a streamed choice. A chunk
    // with none of these, such as one that only announces the role, gives nullopt and yields
    // nothing.
    if (const auto* message = objectMember(*choice, "message")) {
        if (auto content = stringMember(*message, "content")) return content;
    }
    return stringMember(*choice, "text");
}

// Reads the chat form first and then the generate form, again without trimming.
std::optional<std::string> IvraAIClient::extractOllamaStreamDelta(const json::Value& object) {
    if (const auto* message = objectMember(object, "message")) {
        if (auto content = stringMember(*message, "content")) return content;
    }
    return stringMember(object, "response");
}

}  // namespace ivra
