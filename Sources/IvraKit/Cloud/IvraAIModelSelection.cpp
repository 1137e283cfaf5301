/*
 * Maps in both directions between a model row and a configuration. In one direction,
 * applyModelSelection picks a provider, endpoint and model name for the row. In the other,
 * isRowSelected compares the stored model name with the names a row can go by, and activeModelName
 * builds on it. The quick picks are looked up separately, by fixed catalog keys through
 * rowForKeys. Results are copies, so they don't depend on the row list afterwards.
 */
#include "IvraKit/Cloud/IvraAIModelSelection.hpp"

#include "IvraKit/Cloud/IvraCloudHosts.hpp"
#include "IvraKit/Cloud/IvraCreditsAccountManager.hpp"
#include "IvraKit/Formatting/TrimmedText.hpp"
#include "IvraKit/Foundation/Unicode.hpp"

namespace ivra::aiselection {

namespace {

std::string lc(std::string_view text) { return unicode::lowercased(text); }

std::string withoutOuterSlashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

std::string gatewayChatURL() {
    return IvraCreditsAccountManager::resolvedGatewayURL() + std::string(gatewayChatPath);
}

// Starts from a default configuration, so nothing from the previous one carries over.
IvraAIConfig makeConfig(IvraAIProvider provider, std::string endpoint, std::string model) {
    IvraAIConfig config;
    config.provider = provider;
    config.endpointURL = std::move(endpoint);
    config.model = std::move(model);
    return config;
}

}  // namespace

IvraAIConfig applyModelSelection(const IvraUnifiedModelRowItem& row, const IvraAIConfig& current,
                                 const IvraAIModelCatalogDocument& document) {
    // Tested first, so a row flagged both managed and local still goes to the gateway.
    if (row.isVelloroManaged) return makeConfig(IvraAIProvider::velloroCredits, gatewayChatURL(), row.apiModelId);
    if (row.isLocal) {
        if (unicode::caseFolded(row.providerId) == "ollama") {
            return makeConfig(IvraAIProvider::ollamaLocal, std::string(ollamaChatURL),
                              row.ollamaTag.value_or(row.apiModelId));
        }
        const auto spec = document.provider(row.providerId);
        const std::string base = withoutOuterSlashes(spec ? spec->defaultBaseUrl : localRuntimeDefaultBase);
        const std::string path = spec ? spec->chatPath : std::string(defaultChatPath);
        return makeConfig(IvraAIProvider::openAI, base + path, row.apiModelId);
    }
    if (current.provider == IvraAIProvider::velloroCredits) {
        // The gateway routes cloud models by their catalog key, not the vendor's model name.
        return makeConfig(IvraAIProvider::velloroCredits, gatewayChatURL(), row.id);
    }
    const auto spec = document.provider(row.providerId);
    // An unknown provider or another API format falls through to the OpenAI address below.
    if (spec && spec->apiFormat == openAICompatibleFormat) {
        return makeConfig(IvraAIProvider::openAI, withoutOuterSlashes(spec->defaultBaseUrl) + spec->chatPath,
                          row.apiModelId);
    }
    return makeConfig(IvraAIProvider::openAI, std::string(cloud::openAIChatCompletionsURL), row.apiModelId);
}

// All three names are compared because applyModelSelection may have stored any of them, depending
// on the branch it took.
bool isRowSelected(const IvraUnifiedModelRowItem& row, std::string_view configuredModel) {
    const std::string wanted = lc(trimmedText(configuredModel));
    return wanted == lc(row.apiModelId) || wanted == lc(row.id) || (row.ollamaTag && wanted == lc(*row.ollamaTag));
}

std::string activeModelName(const std::vector<IvraUnifiedModelRowItem>& rows, std::string_view configuredModel) {
    for (const auto& row : rows) {
        if (isRowSelected(row, configuredModel)) return row.displayName;
    }
    if (!configuredModel.empty()) return std::string(configuredModel);
    return "Velloro Auto";
}

std::optional<IvraUnifiedModelRowItem> rowForKeys(const std::vector<IvraUnifiedModelRowItem>& rows,
                                                  const std::vector<std::string_view>& keys) {
    // Keys form the outer loop so that key order beats row order: for the fast pick,
    // "openai/gpt-5-mini" wins even when "google/gemini-2.5-flash" is listed earlier.
    for (std::string_view key : keys) {
        const std::string wanted = lc(key);
        for (const auto& row : rows) {
            if (lc(row.id) == wanted || lc(row.apiModelId) == wanted) return row;
        }
    }
    return std::nullopt;
}

QuickPickRows quickPickRows(const std::vector<IvraUnifiedModelRowItem>& rows) {
    QuickPickRows picks;
    picks.automatic = rowForKeys(rows, {"velloro/velloro-auto", "velloro-auto", "openai/gpt-5-mini"});
    picks.fast = rowForKeys(rows, {"openai/gpt-5-mini", "google/gemini-2.5-flash"});
    picks.mostCapable = rowForKeys(rows, {"anthropic/claude-sonnet-4-5", "openai/gpt-5", "google/gemini-2.5-pro"});
    for (const auto& row : rows) {
        if (row.isLocal && row.isInstalledLocally) {
            picks.freeLocal = row;
            break;
        }
    }
    if (!picks.freeLocal) picks.freeLocal = rowForKeys(rows, {"ollama/qwen3:8b", "ollama/llama3.2", "ollama/gemma3:12b"});
    return picks;
}

}  // namespace ivra::aiselection
