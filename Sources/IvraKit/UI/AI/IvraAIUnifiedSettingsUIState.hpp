#pragma once
// What the AI settings card remembers while it is on screen: the model list's
// search and filter, the own-key field and its confirmation line, and which
// disclosures are open. Nothing of it is stored.

#include <optional>
#include <string>

#include "IvraKit/Cloud/IvraUnifiedCatalogBuilder.hpp"
#include "IvraKit/UI/AI/IvraLanguageAwareUIState.hpp"

namespace ivra::ui {

class IvraAIUnifiedSettingsUIState : public IvraLanguageAwareUIState {
public:
    Published<std::string> searchQuery{objectWillChange, ""};
    Published<IvraAIModelFilterCategory> selectedCategory{objectWillChange, IvraAIModelFilterCategory::all};
    Published<std::string> apiKeyInput{objectWillChange, ""};
    Published<std::optional<std::string>> apiKeyFeedback{objectWillChange, std::nullopt};
    Published<bool> showBudgetEditor{objectWillChange, false};
    Published<bool> showAllModels{objectWillChange, false};
    Published<bool> showOwnKeySection{objectWillChange, false};
    Published<bool> showAdvancedSettings{objectWillChange, false};
};

}  // namespace ivra::ui
