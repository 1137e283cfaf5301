#pragma once
// This app's daily and monthly spending caps: a header that opens the block,
// two fields that accept "12,5" or blank for no cap, and Save and Clear, which
// go through the credits account store. Embedded by the wallet popover and
// the settings card's credits section.

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "IvraKit/Cloud/IvraCreditsAccountStore.hpp"
#include "IvraKit/Foundation/Published.hpp"
#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "IvraKit/UI/Credits/IvraCreditsPresentation.hpp"

class QLabel;

namespace ivra::ui {

class IvraGlassInputField;
class IvraLabelButton;
namespace creditswidgets {
class DisclosureRow;
}

/// The editor's state. A save or clear holds it shared, so its result lands
/// here even when the block has gone, and never in a destroyed view.
class IvraBudgetEditorUIState {
public:
    ChangeSignal objectWillChange;
    Published<bool> isExpanded{objectWillChange, false};
    Published<std::string> dailyLimitText{objectWillChange, ""};
    Published<std::string> monthlyLimitText{objectWillChange, ""};
    Published<std::optional<std::string>> validationError{objectWillChange, std::nullopt};
    Published<std::optional<std::string>> savedNotice{objectWillChange, std::nullopt};

    /// Fills both fields from the stored caps and clears the validation message.
    void hydrate(const std::optional<IvraAppBudgetStatus>& status);
};

class IvraAppBudgetEditorBlock : public QWidget {
public:
    IvraAppBudgetEditorBlock(std::shared_ptr<IvraCreditsAccountStore> store, IvraLanguage language,
                             QWidget* parent = nullptr);

    const std::shared_ptr<IvraBudgetEditorUIState>& uiState() const { return state_; }
    void setLanguage(IvraLanguage language);
    void rereadNow() { binding_.rereadNow(); }

    /// The header's action: opening reloads the fields from the store.
    void toggleExpanded();
    void saveCaps();
    void clearCaps();

private:
    std::string t(std::string_view en, std::string_view tr) const { return credits::text(language_, en, tr); }
    void reread();

    std::shared_ptr<IvraCreditsAccountStore> store_;
    IvraLanguage language_;
    std::shared_ptr<IvraBudgetEditorUIState> state_ = std::make_shared<IvraBudgetEditorUIState>();
    ViewBinding binding_;

    creditswidgets::DisclosureRow* header_ = nullptr;
    QWidget* body_ = nullptr;
    QLabel* dailyLabel_ = nullptr;
    QLabel* monthlyLabel_ = nullptr;
    IvraGlassInputField* dailyField_ = nullptr;
    IvraGlassInputField* monthlyField_ = nullptr;
    QLabel* message_ = nullptr;
    IvraLabelButton* save_ = nullptr;
    IvraLabelButton* clear_ = nullptr;
};

}  // namespace ivra::ui
