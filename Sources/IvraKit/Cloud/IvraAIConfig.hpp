#pragma once
// The three chat back-ends of the AI client, the configuration one call uses,
// and the client's error with its English and Turkish messages.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"

namespace ivra {

enum class IvraAIProvider { ollamaLocal, openAI, velloroCredits };

inline constexpr std::array<IvraAIProvider, 3> allAIProviders = {IvraAIProvider::ollamaLocal, IvraAIProvider::openAI,
                                                                  IvraAIProvider::velloroCredits};

/// The case name, also the persisted form (and the identity).
std::string_view rawValue(IvraAIProvider provider);
/// Exact match of the case name; anything else is no back-end.
std::optional<IvraAIProvider> aiProviderFromRawValue(std::string_view text);
/// The label in the current interface language.
std::string displayName(IvraAIProvider provider);
/// For the gateway, computed on every call from the resolved gateway address.
std::string defaultEndpoint(IvraAIProvider provider);
std::string defaultModel(IvraAIProvider provider);

struct IvraAIConfig {
    IvraAIProvider provider = IvraAIProvider::ollamaLocal;
    std::string endpointURL;
    std::string model;

    IvraAIConfig() = default;
    /// A missing endpoint or model takes the provider's default; a given text is kept as it is, even empty.
    explicit IvraAIConfig(IvraAIProvider provider, std::optional<std::string> endpointURL = std::nullopt,
                          std::optional<std::string> model = std::nullopt);

    /// All three keys are required; a provider that names no back-end fails (JsonError).
    static IvraAIConfig fromJson(const json::Value& value);
    json::Value toJson() const;
    friend bool operator==(const IvraAIConfig&, const IvraAIConfig&) = default;
};

/// The AI client's error. `what()` is the message in the interface language of
/// the moment the error was made.
class IvraAIClientError : public std::runtime_error {
public:
    enum class Case { appBudgetExceeded, insufficientCredits, httpError, invalidEndpoint, missingAPIKey, emptyResponse };
    /// Characters of a server's error text that are kept.
    static constexpr std::size_t maxMessageCharacters = 300;

    static IvraAIClientError appBudgetExceeded(std::optional<std::string> app, std::optional<std::string> detail);
    static IvraAIClientError insufficientCredits(std::optional<std::string> detail);
    static IvraAIClientError httpError(std::int64_t statusCode, std::string message);
    static IvraAIClientError invalidEndpoint();
    static IvraAIClientError missingAPIKey();
    static IvraAIClientError emptyResponse();

    Case errorCase() const { return case_; }
    const std::optional<std::string>& app() const { return app_; }
    const std::optional<std::string>& detail() const { return detail_; }
    std::int64_t statusCode() const { return statusCode_; }
    const std::string& message() const { return message_; }

    std::string localizedDescription(IvraLanguage language) const;
    /// The message in the current interface language.
    std::string errorDescription() const;

    friend bool operator==(const IvraAIClientError& a, const IvraAIClientError& b) {
        return a.case_ == b.case_ && a.app_ == b.app_ && a.detail_ == b.detail_ && a.statusCode_ == b.statusCode_ &&
               a.message_ == b.message_;
    }

private:
    IvraAIClientError(Case errorCase, std::optional<std::string> app, std::optional<std::string> detail,
                      std::int64_t statusCode, std::string message);

    Case case_;
    std::optional<std::string> app_;
    std::optional<std::string> detail_;
    std::int64_t statusCode_ = 0;
    std::string message_;
};

}  // namespace ivra
