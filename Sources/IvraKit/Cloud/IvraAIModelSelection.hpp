#pragma once
// How a choice in the AI settings card becomes the host's configuration, and
// which rows the card's quick-pick tiles and "Active" capsule stand for. Every
// model choice of the card, tile or list row, goes through `applyModelSelection`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Cloud/IvraAIConfig.hpp"
#include "IvraKit/Cloud/IvraAIModelCatalog.hpp"
#include "IvraKit/Cloud/IvraUnifiedCatalogBuilder.hpp"

namespace ivra::aiselection {

inline constexpr std::string_view gatewayChatPath = "/v1/ai/chat/completions";
inline constexpr std::string_view ollamaChatURL = "http://127.0.0.1:11434/api/chat";
inline constexpr std::string_view localRuntimeDefaultBase = "http://127.0.0.1:1234/v1";
inline constexpr std::string_view defaultChatPath = "/chat/completions";
inline constexpr std::string_view openAICompatibleFormat = "openai-compatible";

/// The whole configuration for choosing `row`: managed routes go through the
/// gateway, local rows to their runtime, cloud rows through the gateway when
/// the current configuration uses it (with the catalog key as the model) and
/// otherwise to the provider's OpenAI-style address.
IvraAIConfig applyModelSelection(const IvraUnifiedModelRowItem& row, const IvraAIConfig& current,
                                 const IvraAIModelCatalogDocument& document);

/// The configured model, trimmed and case ignored, names the row (model id, row id or Ollama tag).
bool isRowSelected(const IvraUnifiedModelRowItem& row, std::string_view configuredModel);

/// The capsule's model name: the matching row's name, else the configured text as typed, else "Velloro Auto".
std::string activeModelName(const std::vector<IvraUnifiedModelRowItem>& rows, std::string_view configuredModel);

/// The first row whose id or model id equals one of `keys` (case ignored), trying the keys in order.
std::optional<IvraUnifiedModelRowItem> rowForKeys(const std::vector<IvraUnifiedModelRowItem>& rows,
                                                  const std::vector<std::string_view>& keys);

struct QuickPickRows {
    std::optional<IvraUnifiedModelRowItem> automatic;
    std::optional<IvraUnifiedModelRowItem> fast;
    std::optional<IvraUnifiedModelRowItem> mostCapable;
    /// The first installed local row, else a known local model that may not be installed.
    std::optional<IvraUnifiedModelRowItem> freeLocal;
};
QuickPickRows quickPickRows(const std::vector<IvraUnifiedModelRowItem>& rows);

}  // namespace ivra::aiselection
