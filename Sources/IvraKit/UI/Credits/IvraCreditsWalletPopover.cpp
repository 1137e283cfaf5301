/*
 * Builds the wallet's whole widget tree once, in the constructor, and afterwards only changes what
 * it shows. Two sibling panels, one for a loaded account and one for every other state, share a
 * header above and an error banner below. Button clicks go to the account store; change signals of
 * the store and of the language state lead back to reread(), which copies current values into the
 * widgets and picks the visible panel. Child pointers are null until the constructor body sets
 * them, so those change signals are observed last.
 */
#include "IvraKit/UI/Credits/IvraCreditsWalletPopover.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "IvraKit/Cloud/IvraCloudHosts.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Components/IvraSpinner.hpp"
#include "IvraKit/UI/Credits/IvraAppBudgetEditorBlock.hpp"
#include "IvraKit/UI/Credits/IvraAppBudgetSummaryBlock.hpp"
#include "IvraKit/UI/Credits/IvraCreditsAuthBlock.hpp"
#include "IvraKit/UI/Credits/IvraCreditsPresentation.hpp"
#include "IvraKit/UI/Credits/IvraCreditsWidgets.hpp"
#include "IvraKit/UI/Layout/IvraFlowLayout.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraPlainText.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"

namespace ivra::ui {

using namespace creditswidgets;

namespace {

/// The balance card: surface1 with a hairline, radius 10.
class BalanceCard : public QWidget {
protected:
    // The path is inset by half a unit so the 1-wide pen runs along pixel centres: at a width of
    // 100 the outline lies at 0.5 and 99.5 and fills the first and last columns. Without the
    // inset, the outer half of the line would be clipped.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.fillPath(path, toQColor(IvraGlassTokens::surface1));
        painter.setPen(QPen(toQColor(IvraGlassTokens::borderSubtle), 1));
        painter.drawPath(path);
    }
};

/// One line, shortened in the middle when the row is too narrow; the whole text stays its tooltip.
class MiddleElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // A plain QLabel asks for the full width of its unwrapped text as its minimum, which would
    // keep the row from shrinking; 0 lets the layout squeeze the label so that eliding can happen.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // Shortens at paint time from the current width, so a resize needs no extra handling and
    // text() keeps the whole string.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeading,
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, width()));
    }
};

// The caption stays empty here and is set by reread() in the current language; the object name
// does not vary with the language.
IvraLabelButton* textButton(IvraButtonKind kind, const QString& name) {
    auto* button = new IvraLabelButton(kind, "", QString());
    button->setObjectName(name);
    return button;
}

}  // namespace

IvraCreditsWalletPopover::IvraCreditsWalletPopover(std::shared_ptr<IvraCreditsAccountStore> store, QColor accentColor,
                                                   std::optional<IvraLanguage> language, cloud::UrlOpener opener,
                                                   QWidget* parent)
    : QWidget(parent),
      store_(std::move(store)),
      accent_(std::move(accentColor)),
      languageOverride_(language),
      binding_(this, [this] { reread(); }) {
    setFixedWidth(fixedWidth);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);
    // The parameter `language` hides the method of that name, hence `this->`. The method also
    // resolves an absent override through the UI state.
    const IvraLanguage lang = this->language();

    // This layout has no parent until addLayout() joins it to the stack; from then on its widgets
    // are children of the wallet, which deletes them.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    dot_ = new HealthDot(8);
    dot_->setObjectName(QStringLiteral("healthDot"));
    header->addWidget(dot_);
    title_ = makeLabel(13.5, IvraGlassTokens::textPrimary, QFont::Bold);
    header->addWidget(title_, 1);
    auto* refreshButton = new QPushButton;
    refreshButton->setObjectName(QStringLiteral("headerRefresh"));
    refreshButton->setFlat(true);
    refreshButton->setCursor(Qt::PointingHandCursor);
    refreshButton->setIcon(QIcon(QPixmap::fromImage(
        ivraSymbolImage("arrow.clockwise", QSize(13, 13), toQColor(IvraGlassTokens::textSecondary), 2))));
    refreshButton->setIconSize(QSize(13, 13));
    refreshButton->setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;padding:0;}"));
    refreshControl_ = refreshButton;
    refreshSpinner_ = new IvraSpinner(IvraSpinnerSize::mini);
    refreshSpinner_->setObjectName(QStringLiteral("headerRefreshSpinner"));
    // Button and spinner are neighbours and reread() shows one at a time. A hidden widget takes no
    // room in the layout, so the spinner appears where the button was.
    header->addWidget(refreshControl_);
    header->addWidget(refreshSpinner_);
    stack->addLayout(header);

    // Signed in.
    signedIn_ = new QWidget;
    auto* inStack = new QVBoxLayout(signedIn_);
    inStack->setContentsMargins(0, 0, 0, 0);
    inStack->setSpacing(12);
    auto* card = new BalanceCard;
    auto* cardStack = new QVBoxLayout(card);
    cardStack->setContentsMargins(10, 10, 10, 10);
    cardStack->setSpacing(4);
    auto* amounts = new QHBoxLayout;
    amounts->setSpacing(8);
    balance_ = makeLabel(22, IvraGlassTokens::textPrimary, QFont::Bold);
    balance_->setObjectName(QStringLiteral("balanceText"));
    dollars_ = makeLabel(11.5, IvraGlassTokens::textSecondary);
    dollars_->setObjectName(QStringLiteral("dollarText"));
    // The two font sizes differ widely, so the labels share a text baseline instead of being
    // centred on each other.
    amounts->addWidget(balance_, 0, Qt::AlignBaseline);
    amounts->addWidget(dollars_, 0, Qt::AlignBaseline);
    amounts->addStretch(1);
    cardStack->addLayout(amounts);
    auto* details = new QHBoxLayout;
    details->setSpacing(6);
    email_ = new MiddleElidedLabel;
    email_->setTextFormat(Qt::PlainText);
    QFont emailFont = email_->font();
    emailFont.setPixelSize(12);
    email_->setFont(emailFont);
    // The colour goes into the palette because MiddleElidedLabel paints with WindowText; the other
    // labels get theirs from makeLabel()'s style sheet.
    QPalette emailColours = email_->palette();
    emailColours.setColor(QPalette::WindowText, toQColor(IvraGlassTokens::textSecondary));
    email_->setPalette(emailColours);
    email_->setObjectName(QStringLiteral("accountEmail"));
    held_ = makeLabel(10.5, IvraGlassTokens::textMuted);
    held_->setObjectName(QStringLiteral("heldText"));
    // The stretch gives the e-mail the spare width, and its zero minimum makes it the part that
    // yields when the held amount needs room.
    details->addWidget(email_, 1);
    details->addWidget(held_);
    cardStack->addLayout(details);
    inStack->addWidget(card);
    // Starts with empty content. This block is not given the store, so reread() must hand it the
    // app name, budget and warnings; the editor below holds the store and gets just the language
    // from there.
    summary_ = new IvraAppBudgetSummaryBlock({}, std::nullopt, {}, lang);
    summary_->setObjectName(QStringLiteral("budgetSummary"));
    inStack->addWidget(summary_);
    inStack->addWidget(divider());
    editor_ = new IvraAppBudgetEditorBlock(store_, lang);
    inStack->addWidget(editor_);
    inStack->addWidget(divider());
    auto* buttonHost = new QWidget;
    auto* flow = new IvraFlowLayout(7, 7, buttonHost);
    topUp_ = textButton(IvraButtonKind::primary, QStringLiteral("topUp"));
    manage_ = textButton(IvraButtonKind::glass, QStringLiteral("managePortal"));
    refresh_ = textButton(IvraButtonKind::glass, QStringLiteral("refreshAccount"));
    signOut_ = textButton(IvraButtonKind::glass, QStringLiteral("signOut"));
    for (auto* button : {topUp_, manage_, refresh_, signOut_}) flow->addWidget(button);
    inStack->addWidget(buttonHost);
    // Each panel has a sign-in block of its own, since a widget can have only one parent. Both
    // work on the same store, and `opener` is used again for the second block, so it must not be
    // moved from here.
    signedInAuth_ = new IvraCreditsAuthBlock(store_, accent_, lang, true, opener);
    signedInAuth_->setObjectName(QStringLiteral("signedInAuthBlock"));
    inStack->addWidget(signedInAuth_);
    stack->addWidget(signedIn_);

    // Signed out.
    signedOut_ = new QWidget;
    auto* outStack = new QVBoxLayout(signedOut_);
    outStack->setContentsMargins(0, 0, 0, 0);
    outStack->setSpacing(12);
    explanation_ = makeLabel(11.5, IvraGlassTokens::textSecondary);
    explanation_->setObjectName(QStringLiteral("signedOutExplanation"));
    explanation_->setWordWrap(true);
    outStack->addWidget(explanation_);
    signedOutAuth_ = new IvraCreditsAuthBlock(store_, accent_, lang, true, opener);
    signedOutAuth_->setObjectName(QStringLiteral("signedOutAuthBlock"));
    outStack->addWidget(signedOutAuth_);
    outStack->addWidget(divider());
    auto* outButtons = new QWidget;
    auto* outFlow = new IvraFlowLayout(7, 7, outButtons);
    outTopUp_ = textButton(IvraButtonKind::glass, QStringLiteral("signedOutTopUp"));
    outManage_ = textButton(IvraButtonKind::glass, QStringLiteral("signedOutManagePortal"));
    outFlow->addWidget(outTopUp_);
    outFlow->addWidget(outManage_);
    outStack->addWidget(outButtons);
    stack->addWidget(signedOut_);

    // Placed outside both panels, so an error shows whether or not an account is loaded.
    banner_ = new ErrorBanner(11, 8);
    banner_->setObjectName(QStringLiteral("errorBanner"));
    stack->addWidget(banner_);
    // Takes up surplus height at the bottom; otherwise it would be spread among the parts above.
    stack->addStretch(1);

    // Refresh and sign-out are not tied to the wallet: they run to their end in the store.
    connect(refreshControl_, &QAbstractButton::clicked, this, [this] { store_->refresh(); });
    connect(refresh_, &QAbstractButton::clicked, this, [this] { store_->refresh(); });
    connect(signOut_, &QAbstractButton::clicked, this, [this] { store_->signOut(); });
    for (auto* button : {topUp_, outTopUp_}) {
        // The language is read at click time, so the page opens in the language in force then, not
        // the one at construction.
        connect(button, &QAbstractButton::clicked, this, [this] { store_->openTopUpPage(this->language()); });
    }
    for (auto* button : {manage_, outManage_}) {
        connect(button, &QAbstractButton::clicked, this, [this] { store_->openBudgetsPage(this->language()); });
    }

    // Observing starts after every child exists, because reread() dereferences them without null
    // checks. The final call does the first fill, as the signals report later changes only.
    binding_.observe(store_->objectWillChange);
    binding_.observe(uiState_.objectWillChange);
    binding_.rereadNow();
}

// Runs on every show, so a wallet that is kept and reopened asks for fresh data again; whether a
// reload is due is left to the store.
void IvraCreditsWalletPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    store_->refreshIfStale(300);
}

// Paints the wallet's own backdrop, very slightly translucent. The divisors are floats on purpose:
// 18 / 255 in integers would be 0 and turn the colour black.
void IvraCreditsWalletPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(18 / 255.0f, 21 / 255.0f, 40 / 255.0f, 0.97f));
}

// Copies store state into the widgets and changes nothing in the store, so it can be run again at
// any time. It fills just the panel it shows; the hidden one keeps old texts until a later pass
// shows it and refills it in the same run.
void IvraCreditsWalletPopover::reread() {
    const IvraLanguage lang = language();
    const auto& profile = store_->profile.get();
    // Both conditions are needed: signed in with no profile yet still shows the signed-out panel.
    // The dereferences of `profile` below rely on this test.
    const bool showsAccount = store_->isSignedIn.get() && profile.has_value();
    const bool refreshing = store_->isRefreshing.get();

    dot_->setColor(credits::healthColor(store_->healthStatus()));
    title_->setText(q(t("Velloro Credits", "Velloro Kredisi")));
    refreshControl_->setVisible(!refreshing);
    refreshControl_->setEnabled(!refreshing);
    refreshControl_->setToolTip(q(t("Refresh", "Yenile")));
    // Reads the tooltip back, so it has to follow setToolTip() to pick up a changed language.
    ivraSetAccessibleName(refreshControl_, refreshControl_->toolTip());
    refreshSpinner_->setVisible(refreshing);

    signedIn_->setVisible(showsAccount);
    signedOut_->setVisible(!showsAccount);
    if (showsAccount) {
        // Credits depend on the account's unit, dollars do not: 2,500,000 micros with a unit of
        // 10,000 give "250 cr" beside "≈ $2.50".
        balance_->setText(q(credits::creditAmountText(
            credits::creditsFromMicros(profile->availableMicros, profile->creditUnitMicros), lang)));
        dollars_->setText(q(credits::dollarText(profile->availableMicros)));
        // A missing address is treated like an empty one and hides the line.
        const QString email = q(profile->email.value_or(""));
        email_->setVisible(!email.isEmpty());
        ivraSetPlainToolTip(*email_, email);
        email_->setText(email);
        // The text is empty when less than one micro is held, and the label is then hidden.
        const std::string held = credits::heldText(*profile, lang);
        held_->setVisible(!held.empty());
        held_->setText(q(held));
        summary_->setContent(store_->currentAppName(), store_->currentAppBudget(), store_->budgetWarnings(), lang);
        editor_->setLanguage(lang);
        topUp_->setLabel(q(t("Top Up ↗", "Kredi Yükle ↗")));
        manage_->setLabel(q(t("Manage in Portal ↗", "Portalda Yönet ↗")));
        refresh_->setLabel(q(t("Refresh", "Yenile")));
        // Unlike the header control, this button stays in place during a refresh and is merely
        // disabled, so the button row does not reflow.
        refresh_->setEnabled(!refreshing);
        signOut_->setLabel(q(t("Sign Out", "Çıkış")));
        signedInAuth_->setLanguage(lang);
    } else {
        const std::string host(cloud::portalHost);
        // The joined strings are temporaries that live to the end of this statement. That is long
        // enough for t(), which takes views but returns a string of its own.
        explanation_->setText(q(t("Connect your " + host +
                                      " account once to share Velloro AI credits and per-app spending limits across all Velloro apps.",
                                  "Tek seferde " + host +
                                      " hesabınızı bağlayarak tüm Velloro uygulamalarında ortak AI kredisi ve uygulama bazlı harcama limiti kullanın.")));
        signedOutAuth_->setLanguage(lang);
        outTopUp_->setLabel(q(t("Top Up ↗", "Kredi Yükle ↗")));
        outManage_->setLabel(q(t("Manage in Portal ↗", "Portalda Yönet ↗")));
    }

    // Evaluated on every pass for both panels; no error becomes an empty string, which hides the
    // banner once the store clears it.
    const std::string error = store_->lastError.get().value_or("");
    banner_->setVisible(!error.empty());
    banner_->setMessage(q(error));
}

}  // namespace ivra::ui
