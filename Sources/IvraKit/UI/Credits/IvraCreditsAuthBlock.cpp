/*
 * Offers sign-in to the credits account through the browser, a device code or a pasted connection
 * code. The constructor builds the controls for every stage once, without texts, and observes both
 * the store, which runs the sign-in, and the block's own state, which holds the folds, the typed
 * code and the copied mark. Clicks and typing write to one of these two or open an address;
 * reread() then collects flags from both, lets credits::authBlockControls() decide what is shown
 * and enabled, and applies that together with the texts. The addresses the buttons open are kept
 * by reread() as members.
 */
#include "IvraKit/UI/Credits/IvraCreditsAuthBlock.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "IvraKit/UI/Components/IvraGlassInputField.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Components/IvraSpinner.hpp"
#include "IvraKit/UI/Credits/IvraCreditsWidgets.hpp"
#include "IvraKit/UI/Layout/IvraFlowLayout.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"

namespace ivra::ui {

using namespace creditswidgets;

namespace {

// Qt gives a new top-level layout the style's margins; they are zeroed so that nested columns do
// not indent step by step. Passing the owner installs the layout on it.
QVBoxLayout* column(QWidget* owner, int spacing) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QHBoxLayout* row(QWidget* owner, int spacing) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The label stays empty here because reread() sets it in the current language. The name is an
// object name for lookups and is never displayed.
IvraLabelButton* button(IvraButtonKind kind, const char* symbol, const QString& name) {
    auto* result = new IvraLabelButton(kind, symbol, QString());
    result->setObjectName(name);
    return result;
}

}  // namespace

// A caller may hand in a state to keep folds and typed text beyond the life of this block; with
// null the block makes its own. The state is settled before the body runs, as the click handlers
// and the binding both rely on it.
IvraCreditsAuthBlock::IvraCreditsAuthBlock(std::shared_ptr<IvraCreditsAccountStore> store, QColor accentColor,
                                           IvraLanguage language, bool compact, cloud::UrlOpener opener,
                                           std::shared_ptr<IvraCreditsAuthUIState> state, QWidget* parent)
    : QWidget(parent),
      store_(std::move(store)),
      accent_(std::move(accentColor)),
      language_(language),
      compact_(compact),
      opener_(std::move(opener)),
      state_(state ? std::move(state) : std::make_shared<IvraCreditsAuthUIState>()),
      binding_(this, [this] { reread(); }) {
    auto* stack = column(this, 8);

    switchAccount_ = new DisclosureRow(10, IvraGlassTokens::textSecondary, 11, IvraGlassTokens::textSecondary, 6);
    switchAccount_->setObjectName(QStringLiteral("switchAccount"));
    stack->addWidget(switchAccount_);

    controls_ = new QWidget;
    auto* controls = column(controls_, 8);
    stack->addWidget(controls_);

    browserButton_ = button(IvraButtonKind::primary, "safari", QStringLiteral("browserSignIn"));
    controls->addWidget(browserButton_, 0, Qt::AlignLeft);

    waitingRow_ = new QWidget;
    waitingRow_->setObjectName(QStringLiteral("waitingRow"));
    auto* waiting = row(waitingRow_, 8);
    waiting->addWidget(new IvraSpinner(IvraSpinnerSize::small));
    waitingText_ = makeLabel(11, IvraGlassTokens::textSecondary);
    waitingText_->setObjectName(QStringLiteral("waitingText"));
    waitingText_->setWordWrap(true);
    waiting->addWidget(waitingText_, 1);
    openBrowser_ = button(IvraButtonKind::glass, "", QStringLiteral("openBrowser"));
    cancel_ = button(IvraButtonKind::glass, "", QStringLiteral("cancelSignIn"));
    waiting->addWidget(openBrowser_);
    waiting->addWidget(cancel_);
    controls->addWidget(waitingRow_);

    deviceRow_ = new QWidget;
    deviceRow_->setObjectName(QStringLiteral("deviceCodeRow"));
    auto* device = row(deviceRow_, 8);
    userCode_ = new QLabel;
    userCode_->setTextFormat(Qt::PlainText);
    userCode_->setObjectName(QStringLiteral("userCode"));
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(14);
    mono.setBold(true);
    userCode_->setFont(mono);
    userCode_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The accent is a QColor, so it is written as #AARRGGBB, which style sheets accept: opaque red
    // becomes #ffff0000. It is applied only here, so the code keeps the accent the block was built
    // with.
    userCode_->setStyleSheet(QStringLiteral("color:%1;background:%2;border-radius:8px;padding:5px 10px;")
                                 .arg(accent_.name(QColor::HexArgb), rgba(IvraGlassTokens::surface2)));
    device->addWidget(userCode_);
    copyCode_ = button(IvraButtonKind::glass, "", QStringLiteral("copyDeviceCode"));
    openDevice_ = button(IvraButtonKind::glass, "", QStringLiteral("openDevicePage"));
    device->addWidget(copyCode_);
    device->addWidget(openDevice_);
    device->addStretch(1);
    controls->addWidget(deviceRow_);

    otherOptionsRow_ = new DisclosureRow(9.5, IvraGlassTokens::textMuted, 11, IvraGlassTokens::textSecondary, 5);
    otherOptionsRow_->setObjectName(QStringLiteral("otherSignInOptions"));
    controls->addWidget(otherOptionsRow_);

    otherOptions_ = new QWidget;
    auto* options = column(otherOptions_, 8);
    auto* flowHost = new QWidget;
    auto* flow = new IvraFlowLayout(7, 7, flowHost);
    deviceCode_ = button(IvraButtonKind::glass, "qrcode", QStringLiteral("deviceCodeSignIn"));
    connectionCode_ = button(IvraButtonKind::glass, "key.fill", QStringLiteral("connectionCode"));
    flow->addWidget(deviceCode_);
    flow->addWidget(connectionCode_);
    options->addWidget(flowHost);
    manualRow_ = new QWidget;
    manualRow_->setObjectName(QStringLiteral("connectionCodeRow"));
    auto* manual = row(manualRow_, 6);
    tokenField_ = new IvraGlassInputField(8, 8, 6);
    tokenField_->lineEdit()->setObjectName(QStringLiteral("connectionCodeField"));
    // The connection code signs an account in, so it is masked while being typed.
    tokenField_->lineEdit()->setEchoMode(QLineEdit::Password);
    // The glass field gives no height of its own: a tight column must not squeeze its text.
    tokenField_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tokenField_->setFixedHeight(tokenField_->sizeHint().height());
    manual->addWidget(tokenField_, 1);
    saveToken_ = button(IvraButtonKind::primary, "", QStringLiteral("saveConnectionCode"));
    manual->addWidget(saveToken_);
    options->addWidget(manualRow_);
    controls->addWidget(otherOptions_);

    // Input goes to the store or the state; the re-read shows it.
    connect(switchAccount_, &QAbstractButton::clicked, this,
            [this] { state_->showReconnectOptions.set(!state_->showReconnectOptions.get()); });
    connect(browserButton_, &QAbstractButton::clicked, this, [this] { store_->startOneClickSignIn(); });
    // The address is read at the click, not captured now, since it is still empty at this point
    // and reread() replaces it as sign-ins come and go.
    connect(openBrowser_, &QAbstractButton::clicked, this,
            [this] { (void)cloud::openWebAddress(opener_, openBrowserAddress_); });
    connect(cancel_, &QAbstractButton::clicked, this, [this] { store_->cancelPendingSignIn(); });
    connect(copyCode_, &QAbstractButton::clicked, this, [this] { copyDeviceCode(); });
    connect(openDevice_, &QAbstractButton::clicked, this, [this] { (void)cloud::openWebAddress(opener_, deviceAddress_); });
    connect(otherOptionsRow_, &QAbstractButton::clicked, this,
            [this] { state_->showOtherOptions.set(!state_->showOtherOptions.get()); });
    connect(deviceCode_, &QAbstractButton::clicked, this, [this] { store_->startDeviceSignIn(); });
    connect(connectionCode_, &QAbstractButton::clicked, this,
            [this] { state_->showManualToken.set(!state_->showManualToken.get()); });
    // textEdited fires for the user's typing but not for setText(), so when reread() writes the
    // field the text does not come back here as new input.
    connect(tokenField_->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { state_->manualTokenInput.set(text.toStdString()); });
    connect(saveToken_, &QAbstractButton::clicked, this, [this] { saveManualToken(); });

    // Both sources are needed: the store reports sign-in progress, the state reports folds and
    // typing. The first reread runs directly, so the block has its texts and visibility before the
    // constructor returns.
    binding_.observe(store_->objectWillChange);
    binding_.observe(state_->objectWillChange);
    binding_.rereadNow();
}

// The early return makes this cheap to call on each pass of an embedding view. A real change only
// schedules the reread, so the texts follow shortly after the call and not within it.
void IvraCreditsAuthBlock::setLanguage(IvraLanguage language) {
    if (language == language_) return;
    language_ = language;
    binding_.scheduleReread();
}

// Takes the code from the store, not from the label, and does nothing if the device sign-in has
// ended before the click is handled. The copied mark then changes the button's label through the
// reread.
void IvraCreditsAuthBlock::copyDeviceCode() {
    const auto& pending = store_->pendingDeviceSignIn.get();
    if (!pending) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(pending->userCode));
    state_->copiedCode.set(true);
}

void IvraCreditsAuthBlock::saveManualToken() {
    // The store trims; the text goes as typed. The completion holds the state,
    // never the block, which may be gone by the time the save returns.
    store_->saveManualToken(state_->manualTokenInput.get(), [state = state_](bool signedIn) {
        if (!signedIn) return;  // the store's lastError says why; the typed text stays
        // Success empties the field, so the code does not linger in the state, and closes the
        // three folds that may have led here. If the state is shared with a later block, that one
        // starts folded too.
        state->manualTokenInput.set("");
        state->showManualToken.set(false);
        state->showOtherOptions.set(false);
        state->showReconnectOptions.set(false);
    });
}

// Brings all controls in line with the store and the state. It runs after every announcement,
// including one per typed character, so it must be repeatable: it sets values and starts nothing.
void IvraCreditsAuthBlock::reread() {
    const auto& pendingDevice = store_->pendingDeviceSignIn.get();
    const auto& pendingURL = store_->pendingConnectURL.get();
    // The order matters: signed in, signing in, connect address pending, device code pending. The
    // last two are both plain bools, so swapping them would still compile and show the wrong row.
    // Signed in with nothing pending gives true, false, false, false.
    const credits::AuthStoreFlags flags{store_->isSignedIn.get(), store_->isSigningIn.get(), pendingURL.has_value(),
                                        pendingDevice.has_value()};
    shown_ = credits::authBlockControls(flags, state_->ownFlags());
    (void)compact_;  // the popover and the card draw the block alike

    switchAccount_->setVisible(shown_.switchAccount);
    switchAccount_->setText(QString::fromStdString(t("Switch Account", "Hesap Değiştir")));
    ivraSetAccessibleName(switchAccount_, switchAccount_->text());
    switchAccount_->setExpanded(state_->showReconnectOptions.get());
    controls_->setVisible(shown_.signInControls);

    browserButton_->setLabel(q(t("Sign In via Browser ↗", "Tarayıcı Üzerinden Giriş Yap ↗")));
    browserButton_->setEnabled(shown_.browserButtonEnabled);
    browserButton_->setBusy(shown_.browserButtonSpinner);

    waitingRow_->setVisible(shown_.waitingRow);
    waitingText_->setText(q(shown_.waitingForDevice
                                ? t("Waiting for device approval in browser…", "Tarayıcıda cihaz onayı bekleniyor…")
                                : t("Complete sign-in in your browser…", "Tarayıcıda oturum açmayı tamamlayın…")));
    // Copied into a member for the click handler; it becomes empty again once no connect address
    // is pending.
    openBrowserAddress_ = pendingURL.value_or("");
    openBrowser_->setVisible(shown_.openBrowserButton);
    openBrowser_->setLabel(q(t("Open Browser ↗", "Tarayıcıda Aç ↗")));
    cancel_->setLabel(q(t("Cancel", "İptal")));

    deviceRow_->setVisible(shown_.deviceCodeRow);
    // Without a pending device sign-in, the label and the address keep their last values; whether
    // the row is seen was decided just above.
    if (pendingDevice) {
        userCode_->setText(q(pendingDevice->userCode));
        const auto address = credits::deviceVerificationAddress(*pendingDevice);
        deviceAddress_ = address.value_or("");
        // A sign-in without a usable address hides only this button; the code can still be read
        // and copied.
        openDevice_->setVisible(address.has_value());
    }
    copyCode_->setLabel(q(state_->copiedCode.get() ? t("Copied", "Kopyalandı") : t("Copy", "Kopyala")));
    openDevice_->setLabel(q(t("Open ↗", "Aç ↗")));

    otherOptionsRow_->setText(q(t("Other sign-in options (Device Code, Connection Code)",
                                  "Diğer giriş yöntemleri (Cihaz Kodu, Bağlantı Kodu)")));
    ivraSetAccessibleName(otherOptionsRow_, otherOptionsRow_->text());
    otherOptionsRow_->setExpanded(state_->showOtherOptions.get());
    otherOptions_->setVisible(shown_.otherOptions);
    deviceCode_->setLabel(q(t("Device Code", "Cihaz Koduyla Bağlan")));
    deviceCode_->setEnabled(shown_.deviceCodeEnabled);
    connectionCode_->setLabel(q(t("Connection Code", "Bağlantı Kodu Gir")));
    connectionCode_->setActive(shown_.connectionCodeActive);
    manualRow_->setVisible(shown_.manualTokenRow);
    QLineEdit* field = tokenField_->lineEdit();
    field->setPlaceholderText(q(credits::connectionCodePlaceholder(language_)));
    // The field has no label beside it, so the placeholder also serves as its accessible name, and
    // has to be set again with the language.
    ivraSetAccessibleName(field, field->placeholderText());
    // After a keystroke the state already equals the field, so nothing is written; an
    // unconditional setText() would throw the cursor to the end while editing in the middle. The
    // write takes effect when the state changes by other means, such as the emptying after a
    // successful save.
    setTextIfDifferent(field, q(state_->manualTokenInput.get()));
    saveToken_->setLabel(q(t("Save", "Kaydet")));
    saveToken_->setEnabled(shown_.saveEnabled);
}

}  // namespace ivra::ui
