#pragma once
// The credits sign-in block: browser sign-in, device code and pasted
// connection code, what a running sign-in waits for, and, once signed in, a
// "Switch Account" disclosure over the same controls. Every action is a call
// on the credits account store; the block keeps only its disclosures and the
// typed code. Embedded by the wallet popover and the settings card.

#include <QColor>
#include <QWidget>

#include <memory>
#include <string>

#include "IvraKit/Cloud/IvraBrowserOpener.hpp"
#include "IvraKit/Cloud/IvraCreditsAccountStore.hpp"
#include "IvraKit/Foundation/Published.hpp"
#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "IvraKit/UI/Credits/IvraCreditsPresentation.hpp"

class QLabel;

namespace ivra::ui {

class IvraGlassInputField;
class IvraLabelButton;
class IvraSpinner;
namespace creditswidgets {
class DisclosureRow;
}

/// The block's own state. Shared, so that a save still running when the block
/// is gone writes into the state it started from and into nothing else.
class IvraCreditsAuthUIState {
public:
    ChangeSignal objectWillChange;
    Published<bool> showOtherOptions{objectWillChange, false};
    Published<bool> showManualToken{objectWillChange, false};
    Published<std::string> manualTokenInput{objectWillChange, ""};
    Published<bool> showReconnectOptions{objectWillChange, false};
    Published<bool> copiedCode{objectWillChange, false};

    credits::AuthOwnFlags ownFlags() const {
        return {showOtherOptions.get(), showManualToken.get(), showReconnectOptions.get(), manualTokenInput.get()};
    }
};

class IvraCreditsAuthBlock : public QWidget {
public:
    /// `opener` opens the browser pages (the kit's xdg-open when empty); only
    /// https, or http on loopback, is ever handed to it.
    IvraCreditsAuthBlock(std::shared_ptr<IvraCreditsAccountStore> store, QColor accentColor, IvraLanguage language,
                         bool compact, cloud::UrlOpener opener = {},
                         std::shared_ptr<IvraCreditsAuthUIState> state = std::make_shared<IvraCreditsAuthUIState>(),
                         QWidget* parent = nullptr);

    const std::shared_ptr<IvraCreditsAuthUIState>& uiState() const { return state_; }
    void setLanguage(IvraLanguage language);
    void rereadNow() { binding_.rereadNow(); }
    /// What the last re-read showed.
    const credits::AuthBlockControls& shownControls() const { return shown_; }

    void copyDeviceCode();
    void saveManualToken();

private:
    std::string t(std::string_view en, std::string_view tr) const { return credits::text(language_, en, tr); }
    void reread();

    std::shared_ptr<IvraCreditsAccountStore> store_;
    QColor accent_;
    IvraLanguage language_;
    bool compact_;
    cloud::UrlOpener opener_;
    std::shared_ptr<IvraCreditsAuthUIState> state_;
    ViewBinding binding_;
    credits::AuthBlockControls shown_;
    std::string openBrowserAddress_;
    std::string deviceAddress_;

    creditswidgets::DisclosureRow* switchAccount_ = nullptr;
    QWidget* controls_ = nullptr;
    IvraLabelButton* browserButton_ = nullptr;
    QWidget* waitingRow_ = nullptr;
    QLabel* waitingText_ = nullptr;
    IvraLabelButton* openBrowser_ = nullptr;
    IvraLabelButton* cancel_ = nullptr;
    QWidget* deviceRow_ = nullptr;
    QLabel* userCode_ = nullptr;
    IvraLabelButton* copyCode_ = nullptr;
    IvraLabelButton* openDevice_ = nullptr;
    creditswidgets::DisclosureRow* otherOptionsRow_ = nullptr;
    QWidget* otherOptions_ = nullptr;
    IvraLabelButton* deviceCode_ = nullptr;
    IvraLabelButton* connectionCode_ = nullptr;
    QWidget* manualRow_ = nullptr;
    IvraGlassInputField* tokenField_ = nullptr;
    IvraLabelButton* saveToken_ = nullptr;
};

}  // namespace ivra::ui
