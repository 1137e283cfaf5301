/*
 * Gives each AI back-end its stored name, label, default endpoint and default model, and
 * implements the call configuration and the client's error. The stored name links the two
 * directions of a configuration: toJson writes the text from rawValue, and fromJson turns it back
 * through aiProviderFromRawValue. An error is made through one of the named factories, which fill
 * just the fields their case uses. Its text is put together in localizedDescription, once at
 * construction for what() and again whenever a caller asks for a language.
 */
#include "IvraKit/Cloud/IvraAIConfig.hpp"

#include "IvraKit/Formatting/TrimmedText.hpp"
#include "IvraKit/Cloud/IvraCloudHosts.hpp"
#include "IvraKit/Cloud/IvraCreditsAccountManager.hpp"
#include "IvraKit/Foundation/Unicode.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "Platform/Devices/DeviceNames.hpp"

namespace ivra {

// These texts end up in saved configurations, so changing one makes fromJson reject configurations
// written with the old text. The return after the switch is reached only by a value that is none
// of the enumerators.
std::string_view rawValue(IvraAIProvider provider) {
    switch (provider) {
        case IvraAIProvider::ollamaLocal:
            return "ollamaLocal";
        case IvraAIProvider::openAI:
            return "openAI";
        case IvraAIProvider::velloroCredits:
            return "velloroCredits";
    }
    return "ollamaLocal";
}

// Compares against rawValue for each entry of allAIProviders, so a new back-end has to be in that
// array too, or its configurations could be written but not read. Case counts: "openAI" matches,
// "OpenAI" gives none.
std::optional<IvraAIProvider> aiProviderFromRawValue(std::string_view text) {
    for (auto provider : allAIProviders) {
        if (rawValue(provider) == text) return provider;
    }
    return std::nullopt;
}

// The host is copied into a string first because a string_view cannot be joined to a literal with
// + here.
std::string displayName(IvraAIProvider provider) {
    const std::string host(cloud::portalHost);
    switch (provider) {
        case IvraAIProvider::ollamaLocal:
            return ivraText("Local Ollama (100% Offline)", "Yerel Ollama (%100 Çevrimdışı)");
        case IvraAIProvider::openAI:
            return ivraText("OpenAI-Compatible (BYO Key)", "OpenAI Uyumlu (Kendi Anahtarın)");
        case IvraAIProvider::velloroCredits:
            return ivraText("Velloro Credits (" + host + ")", "Velloro Kredisi (" + host + ")");
    }
    return {};
}

// IvraAIConfig stores the returned text, so a gateway address that changes later does not reach
// configurations already made.
std::string defaultEndpoint(IvraAIProvider provider) {
    switch (provider) {
        case IvraAIProvider::ollamaLocal:
            return "http://127.0.0.1:11434/api/chat";
        case IvraAIProvider::openAI:
            return std::string(cloud::openAIChatCompletionsURL);
        case IvraAIProvider::velloroCredits:
            return IvraCreditsAccountManager::resolvedGatewayURL() + "/v1/ai/chat/completions";
    }
    return {};
}

std::string defaultModel(IvraAIProvider provider) {
    switch (provider) {
        case IvraAIProvider::ollamaLocal:
            return "llama3.2";
        case IvraAIProvider::openAI:
            return "gpt-4o-mini";
        case IvraAIProvider::velloroCredits:
            return "velloro-auto";
    }
    return {};
}

// Inside the initializers the names mean the parameters, not the members. For example, openAI with
// no endpoint and an empty model gives the built-in chat-completions address and an empty model,
// not "gpt-4o-mini".
IvraAIConfig::IvraAIConfig(IvraAIProvider provider, std::optional<std::string> endpointURL,
                           std::optional<std::string> model)
    : provider(provider),
      endpointURL(endpointURL ? std::move(*endpointURL) : defaultEndpoint(provider)),
      model(model ? std::move(*model) : defaultModel(provider)) {}

// Starts from the default constructor and assigns the three texts, so provider defaults are never
// filled in for a stored configuration.
IvraAIConfig IvraAIConfig::fromJson(const json::Value& value) {
    const auto& object = json::requireObject(value, "AI configuration");
    const std::string providerText = json::requireString(object, "provider");
    const auto provider = aiProviderFromRawValue(providerText);
    if (!provider) throw json::JsonError("provider: unknown back-end \"" + providerText + "\"");
    IvraAIConfig config;
    config.provider = *provider;
    config.endpointURL = json::requireString(object, "endpointURL");
    config.model = json::requireString(object, "model");
    return config;
}

json::Value IvraAIConfig::toJson() const {
    return json::Value{{"provider", std::string(rawValue(provider))}, {"endpointURL", endpointURL}, {"model", model}};
}

// The base class is built before the members, so it starts with an empty text; the real one can be
// made only once the members are set.
IvraAIClientError::IvraAIClientError(Case errorCase, std::optional<std::string> app, std::optional<std::string> detail,
                                     std::int64_t statusCode, std::string message)
    : std::runtime_error(""),
      case_(errorCase),
      app_(std::move(app)),
      detail_(std::move(detail)),
      statusCode_(statusCode),
      message_(std::move(message)) {
    // Replaces just the runtime_error part, which holds the text of what(). It must stay in the
    // body, since errorDescription reads the members.
    static_cast<std::runtime_error&>(*this) = std::runtime_error(errorDescription());
}

IvraAIClientError IvraAIClientError::appBudgetExceeded(std::optional<std::string> app,
                                                       std::optional<std::string> detail) {
    return IvraAIClientError(Case::appBudgetExceeded, std::move(app), std::move(detail), 0, {});
}
IvraAIClientError IvraAIClientError::insufficientCredits(std::optional<std::string> detail) {
    return IvraAIClientError(Case::insufficientCredits, std::nullopt, std::move(detail), 0, {});
}
// Cuts by whole user-visible characters rather than bytes, so a long server text is not split
// inside an accented letter or an emoji.
IvraAIClientError IvraAIClientError::httpError(std::int64_t statusCode, std::string message) {
    return IvraAIClientError(Case::httpError, std::nullopt, std::nullopt, statusCode,
                             unicode::graphemePrefix(message, maxMessageCharacters));
}
IvraAIClientError IvraAIClientError::invalidEndpoint() {
    return IvraAIClientError(Case::invalidEndpoint, std::nullopt, std::nullopt, 0, {});
}
IvraAIClientError IvraAIClientError::missingAPIKey() {
    return IvraAIClientError(Case::missingAPIKey, std::nullopt, std::nullopt, 0, {});
}
IvraAIClientError IvraAIClientError::emptyResponse() {
    return IvraAIClientError(Case::emptyResponse, std::nullopt, std::nullopt, 0, {});
}

// Works from the stored fields, so the same error can be shown in another language than the one
// what() was made in.
std::string IvraAIClientError::localizedDescription(IvraLanguage language) const {
    const std::string host(cloud::portalHost);
    auto resolve = [&](const std::string& en, const std::string& tr) { return ivraText(en, tr, std::nullopt, language); };
    // Adds the server's detail in brackets: " daily cap " becomes " (daily cap)" after the
    // sentence, while a missing or blank detail adds nothing.
    auto withDetail = [&](std::string text) {
        const std::string trimmedDetail = detail_ ? trimmedText(*detail_) : std::string();
        if (!trimmedDetail.empty()) text += " (" + trimmedDetail + ")";
        return text;
    };
    switch (case_) {
        case Case::invalidEndpoint:
            return resolve("Invalid AI endpoint URL.", "Geçersiz AI uç noktası adresi.");
        case Case::missingAPIKey:
            return resolve("API key or Velloro credit token is required for this provider.",
                           "Bu sağlayıcı için API anahtarı veya Velloro kredi jetonu gereklidir.");
        case Case::emptyResponse:
            return resolve("Provider returned an empty response.", "Sağlayıcı boş yanıt döndürdü.");
        case Case::insufficientCredits:
            return withDetail(resolve(
                "Insufficient Velloro Credits. Top up at " + host +
                    "/en/credits or switch to your own API key / local Ollama.",
                "Velloro Krediniz yetersiz. " + host +
                    "/kredi üzerinden kredi yükleyebilir veya kendi API anahtarınıza / yerel Ollama'ya geçebilirsiniz."));
        case Case::appBudgetExceeded: {
            // A name of nothing but spaces counts as no name and leads to the "This app" wording.
            const std::string appName = app_ ? trimmedText(*app_) : std::string();
            // Both tails begin with a space, so they can follow either the app's name or the
            // general wording.
            const std::string enTail = " reached its Velloro credit spending limit. Increase or remove the limit from "
                                       "the Credits menu or " +
                                       host + "/en/usage, or switch to your own API key / local Ollama.";
            const std::string trTail = " için belirlediğiniz Velloro kredi harcama limitine ulaşıldı. Üst çubuktaki "
                                       "Kredi menüsünden veya " +
                                       host +
                                       "/kullanim sayfasından limiti artırabilir ya da kendi API anahtarınıza / "
                                       "yerel Ollama'ya geçebilirsiniz.";
            if (!appName.empty()) return withDetail(resolve(appName + enTail, appName + trTail));
            return withDetail(resolve("This app" + enTail, "Bu uygulama" + trTail));
        }
        // Not translated, as the message comes from the server: status 404 with "not found" reads
        // "HTTP 404: not found".
        case Case::httpError:
            return "HTTP " + std::to_string(statusCode_) + ": " + message_;
    }
    return {};
}

std::string IvraAIClientError::errorDescription() const { return localizedDescription(IvraLanguage::current()); }

}  // namespace ivra
