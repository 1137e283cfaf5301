#pragma once
// The credits capsule for a window header: balance (or "Credits"), a health
// dot and a warning mark; a click opens the wallet in a popup below it, which
// closes on a click elsewhere. Showing the pill refreshes stale account data.

#include <QAbstractButton>
#include <QColor>
#include <QPointer>

#include <memory>
#include <optional>

#include "IvraKit/Cloud/IvraBrowserOpener.hpp"
#include "IvraKit/Cloud/IvraCreditsAccountStore.hpp"
#include "IvraKit/UI/AI/IvraLanguageAwareUIState.hpp"
#include "IvraKit/UI/Binding/IvraViewBinding.hpp"

namespace ivra::ui {

class IvraCreditsWalletPopover;

class IvraCreditsHeaderPillUIState : public IvraLanguageAwareUIState {
public:
    Published<bool> isPopoverPresented{objectWillChange, false};
};

class IvraCreditsHeaderPill : public QAbstractButton {
public:
    /// `opener` is handed on to the wallet's sign-in blocks (the kit's xdg-open when empty).
    IvraCreditsHeaderPill(std::shared_ptr<IvraCreditsAccountStore> store, QColor accentColor,
                          std::optional<IvraLanguage> language, cloud::UrlOpener opener = {}, QWidget* parent = nullptr);
    ~IvraCreditsHeaderPill() override;

    IvraCreditsHeaderPillUIState& uiState() { return uiState_; }
    IvraLanguage language() const { return uiState_.effectiveLanguage(languageOverride_); }
    void rereadNow() { binding_.rereadNow(); }
    /// The open popup window, while the wallet is shown.
    QWidget* popup() const { return popup_; }
    IvraCreditsWalletPopover* wallet() const { return wallet_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reread();
    void syncPopup();

    std::shared_ptr<IvraCreditsAccountStore> store_;
    QColor accent_;
    std::optional<IvraLanguage> languageOverride_;
    cloud::UrlOpener opener_;
    IvraCreditsHeaderPillUIState uiState_;
    ViewBinding binding_;
    QPointer<QWidget> popup_;
    IvraCreditsWalletPopover* wallet_ = nullptr;
};

}  // namespace ivra::ui
