#pragma once
// The first section of the AI settings card: the credits account with its
// health, balance, portal buttons and sign-out, this app's budget summary and
// a fold-out cap editor while signed in; an explanation and the sign-in block
// while signed out; the store's last error in both.

#include <QColor>
#include <QWidget>

#include <functional>
#include <memory>

#include "IvraKit/Cloud/IvraBrowserOpener.hpp"
#include "IvraKit/Cloud/IvraCreditsAccountStore.hpp"
#include "IvraKit/Foundation/Published.hpp"
#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "IvraKit/UI/Credits/IvraCreditsPresentation.hpp"

class QLabel;
class QVBoxLayout;

namespace ivra::ui {

class IvraAppBudgetEditorBlock;
class IvraAppBudgetSummaryBlock;
class IvraCreditsAuthBlock;
class IvraLabelButton;
class IvraSpinner;
namespace creditswidgets {
class DisclosureRow;
class ErrorBanner;
class HealthDot;
}  // namespace creditswidgets

class IvraCreditsAndBudgetSection : public QWidget {
public:
    /// `language` resolves the card's language on every call; `showBudgetEditor`
    /// is the card's fold-out flag, announced through `stateChanges`.
    IvraCreditsAndBudgetSection(std::shared_ptr<IvraCreditsAccountStore> store, QColor accentColor,
                                std::function<IvraLanguage()> language, Published<bool>& showBudgetEditor,
                                ChangeSignal& stateChanges, cloud::UrlOpener opener = {}, QWidget* parent = nullptr);
    ~IvraCreditsAndBudgetSection() override;

    void rereadNow() { binding_.rereadNow(); }
    void scheduleReread() { binding_.scheduleReread(); }
    IvraCreditsAuthBlock* authBlock() const { return authBlock_; }
    IvraAppBudgetEditorBlock* editorBlock() const { return editor_; }

private:
    std::string t(std::string_view en, std::string_view tr) const { return credits::text(language_(), en, tr); }
    void reread();

    std::shared_ptr<IvraCreditsAccountStore> store_;
    QColor accent_;
    std::function<IvraLanguage()> language_;
    Published<bool>& showBudgetEditor_;
    cloud::UrlOpener opener_;
    ViewBinding binding_;

    creditswidgets::HealthDot* dot_ = nullptr;
    QLabel* title_ = nullptr;
    IvraLabelButton* refresh_ = nullptr;
    QLabel* notConnected_ = nullptr;
    QWidget* signedIn_ = nullptr;
    QLabel* balance_ = nullptr;
    QLabel* dollars_ = nullptr;
    QLabel* email_ = nullptr;
    IvraLabelButton* topUp_ = nullptr;
    IvraLabelButton* spending_ = nullptr;
    IvraLabelButton* signOut_ = nullptr;
    QWidget* summaryDivider_ = nullptr;
    IvraAppBudgetSummaryBlock* summary_ = nullptr;
    creditswidgets::DisclosureRow* editorToggle_ = nullptr;
    QVBoxLayout* editorSlot_ = nullptr;
    IvraAppBudgetEditorBlock* editor_ = nullptr;
    QWidget* signedOut_ = nullptr;
    QLabel* explanation_ = nullptr;
    QVBoxLayout* authSlot_ = nullptr;
    IvraCreditsAuthBlock* authBlock_ = nullptr;
    creditswidgets::ErrorBanner* banner_ = nullptr;
};

}  // namespace ivra::ui
