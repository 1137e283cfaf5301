#pragma once
// The credits wallet: balance in credits and dollars, held credits, e-mail,
// this app's spending and caps, portal buttons, refresh and sign-out while an
// account is loaded; an explanation and the sign-in block otherwise. The
// header pill shows it in its popup; a host may place it anywhere.

#include <QColor>
#include <QWidget>

#include <memory>
#include <optional>

#include "IvraKit/Cloud/IvraBrowserOpener.hpp"
#include "IvraKit/Cloud/IvraCreditsAccountStore.hpp"
#include "IvraKit/UI/AI/IvraLanguageAwareUIState.hpp"
#include "IvraKit/UI/Binding/IvraViewBinding.hpp"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace ivra::ui {

class IvraAppBudgetEditorBlock;
class IvraAppBudgetSummaryBlock;
class IvraCreditsAuthBlock;
class IvraLabelButton;
class IvraSpinner;
namespace creditswidgets {
class ErrorBanner;
class HealthDot;
class SymbolView;
}  // namespace creditswidgets

/// Only follows the interface language, so the wallet redraws when it changes.
class IvraCreditsWalletPopoverUIState : public IvraLanguageAwareUIState {};

class IvraCreditsWalletPopover : public QWidget {
public:
    static constexpr int fixedWidth = 352;

    /// `opener` is handed to the sign-in block (the kit's xdg-open when empty).
    IvraCreditsWalletPopover(std::shared_ptr<IvraCreditsAccountStore> store, QColor accentColor,
                             std::optional<IvraLanguage> language, cloud::UrlOpener opener = {},
                             QWidget* parent = nullptr);

    IvraCreditsWalletPopoverUIState& uiState() { return uiState_; }
    IvraLanguage language() const { return uiState_.effectiveLanguage(languageOverride_); }
    void rereadNow() { binding_.rereadNow(); }
    IvraAppBudgetEditorBlock* editorBlock() const { return editor_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::string t(std::string_view en, std::string_view tr) const { return uiState_.t(en, tr, languageOverride_); }
    void reread();

    std::shared_ptr<IvraCreditsAccountStore> store_;
    QColor accent_;
    std::optional<IvraLanguage> languageOverride_;
    IvraCreditsWalletPopoverUIState uiState_;
    ViewBinding binding_;

    creditswidgets::HealthDot* dot_ = nullptr;
    QLabel* title_ = nullptr;
    QAbstractButton* refreshControl_ = nullptr;
    IvraSpinner* refreshSpinner_ = nullptr;
    QWidget* signedIn_ = nullptr;
    QLabel* balance_ = nullptr;
    QLabel* dollars_ = nullptr;
    QLabel* email_ = nullptr;
    QLabel* held_ = nullptr;
    IvraAppBudgetSummaryBlock* summary_ = nullptr;
    IvraAppBudgetEditorBlock* editor_ = nullptr;
    IvraLabelButton* topUp_ = nullptr;
    IvraLabelButton* manage_ = nullptr;
    IvraLabelButton* refresh_ = nullptr;
    IvraLabelButton* signOut_ = nullptr;
    IvraCreditsAuthBlock* signedInAuth_ = nullptr;
    QWidget* signedOut_ = nullptr;
    QLabel* explanation_ = nullptr;
    IvraCreditsAuthBlock* signedOutAuth_ = nullptr;
    IvraLabelButton* outTopUp_ = nullptr;
    IvraLabelButton* outManage_ = nullptr;
    creditswidgets::ErrorBanner* banner_ = nullptr;
};

}  // namespace ivra::ui
