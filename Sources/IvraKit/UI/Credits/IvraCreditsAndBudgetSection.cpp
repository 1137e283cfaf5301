/*
 * Builds the account section once and afterwards switches and refills it. The constructor creates
 * a header, a signed-in body and a signed-out body, connects the buttons and observes the store
 * and the card's state. Their announcements lead to reread(), which shows one of the two bodies
 * and sets its texts from the current values. Clicks go to the store or flip the fold-out flag;
 * they do not touch the widgets. The cap editor and the sign-in block are not built up front:
 * reread() creates them in their slots when needed and discards them when their body or fold
 * closes.
 */
#include "IvraKit/UI/Credits/IvraCreditsAndBudgetSection.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "IvraKit/UI/Components/IvraGlassCard.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Credits/IvraAppBudgetEditorBlock.hpp"
#include "IvraKit/UI/Credits/IvraAppBudgetSummaryBlock.hpp"
#include "IvraKit/UI/Credits/IvraCreditsAuthBlock.hpp"
#include "IvraKit/UI/Credits/IvraCreditsWidgets.hpp"
#include "IvraKit/UI/Layout/IvraFlowLayout.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"

namespace ivra::ui {

using namespace creditswidgets;

namespace {

/// Drops a block out of the tree at once (a lookup no longer finds it) and deletes it later.
template <typename Block>
void discard(Block*& block) {
    // Null is accepted, so reread() can call this on each pass without checking. The pointer is
    // taken by reference and reset at the end, because reread() reads null as "build a new one".
    if (block == nullptr) return;
    block->hide();
    block->setParent(nullptr);
    block->deleteLater();
    block = nullptr;
}

}  // namespace

// Keeps a reference to the fold-out flag, so the flag must outlive the section. The widget
// pointers start as null and are filled in the body, which is why the first reread waits until the
// end.
IvraCreditsAndBudgetSection::IvraCreditsAndBudgetSection(std::shared_ptr<IvraCreditsAccountStore> store,
                                                         QColor accentColor, std::function<IvraLanguage()> language,
                                                         Published<bool>& showBudgetEditor, ChangeSignal& stateChanges,
                                                         cloud::UrlOpener opener, QWidget* parent)
    : QWidget(parent),
      store_(std::move(store)),
      accent_(std::move(accentColor)),
      language_(std::move(language)),
      showBudgetEditor_(showBudgetEditor),
      opener_(std::move(opener)),
      binding_(this, [this] { reread(); }) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    outer->addWidget(new IvraGlassCard(16, 14, content));

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    dot_ = new HealthDot(9);
    dot_->setObjectName(QStringLiteral("healthDot"));
    header->addWidget(dot_);
    title_ = makeLabel(13.5, IvraGlassTokens::textPrimary, QFont::Bold);
    header->addWidget(title_, 1);
    refresh_ = new IvraLabelButton(IvraButtonKind::glass, "arrow.clockwise", QString());
    refresh_->setObjectName(QStringLiteral("refreshAccount"));
    header->addWidget(refresh_);
    notConnected_ = makeLabel(11, IvraGlassTokens::textSecondary, QFont::Medium);
    notConnected_->setObjectName(QStringLiteral("notConnectedPill"));
    notConnected_->setStyleSheet(QStringLiteral("color:%1;background:%2;border-radius:9px;padding:3px 9px;")
                                     .arg(rgba(IvraGlassTokens::textSecondary), rgba(IvraGlassTokens::surface2)));
    header->addWidget(notConnected_);
    stack->addLayout(header);

    // Signed in.
    signedIn_ = new QWidget;
    auto* inStack = new QVBoxLayout(signedIn_);
    inStack->setContentsMargins(0, 0, 0, 0);
    inStack->setSpacing(12);
    auto* balanceRow = new QHBoxLayout;
    balanceRow->setSpacing(12);
    auto* left = new QVBoxLayout;
    left->setSpacing(3);
    auto* amounts = new QHBoxLayout;
    amounts->setSpacing(8);
    balance_ = makeLabel(21, IvraGlassTokens::textPrimary, QFont::Bold);
    balance_->setObjectName(QStringLiteral("balanceText"));
    dollars_ = makeLabel(12, IvraGlassTokens::textSecondary);
    dollars_->setObjectName(QStringLiteral("dollarText"));
    // Both labels sit on one baseline, so the 12-pixel dollar text lines up with the foot of the
    // 21-pixel balance.
    amounts->addWidget(balance_, 0, Qt::AlignBaseline);
    amounts->addWidget(dollars_, 0, Qt::AlignBaseline);
    amounts->addStretch(1);
    left->addLayout(amounts);
    email_ = makeLabel(11.5, IvraGlassTokens::textSecondary);
    email_->setObjectName(QStringLiteral("accountEmail"));
    email_->setTextFormat(Qt::PlainText);
    left->addWidget(email_);
    left->addStretch(1);
    balanceRow->addLayout(left);
    balanceRow->addStretch(1);
    auto* buttonHost = new WrappingRowHost;
    auto* flow = new IvraFlowLayout(6, 6, buttonHost);
    topUp_ = new IvraLabelButton(IvraButtonKind::primary, "", QString());
    topUp_->setObjectName(QStringLiteral("topUp"));
    spending_ = new IvraLabelButton(IvraButtonKind::glass, "", QString());
    spending_->setObjectName(QStringLiteral("spendingPage"));
    signOut_ = new IvraLabelButton(IvraButtonKind::glass, "", QString());
    signOut_->setObjectName(QStringLiteral("signOut"));
    flow->addWidget(topUp_);
    flow->addWidget(spending_);
    flow->addWidget(signOut_);
    // At its one-row width while there is room; the flow wraps the buttons only when the card is narrow.
    balanceRow->addWidget(buttonHost, 0, Qt::AlignTop);
    inStack->addLayout(balanceRow);
    summaryDivider_ = divider();
    inStack->addWidget(summaryDivider_);
    // Starts with empty values as a placeholder; the reread at the end of the constructor supplies
    // the real ones once an account is shown.
    summary_ = new IvraAppBudgetSummaryBlock({}, std::nullopt, {}, language_());
    summary_->setObjectName(QStringLiteral("budgetSummary"));
    inStack->addWidget(summary_);
    editorToggle_ = new DisclosureRow(9.5, IvraGlassTokens::textMuted, 11.5, IvraGlassTokens::textSecondary, 5);
    editorToggle_->setObjectName(QStringLiteral("budgetEditorToggle"));
    inStack->addWidget(editorToggle_);
    // An empty layout that holds the editor's place under its toggle. A widget added here becomes
    // a child of the signed-in body, so it hides and dies with it.
    editorSlot_ = new QVBoxLayout;
    editorSlot_->setContentsMargins(0, 0, 0, 0);
    inStack->addLayout(editorSlot_);
    stack->addWidget(signedIn_);

    // Signed out.
    signedOut_ = new QWidget;
    auto* outStack = new QVBoxLayout(signedOut_);
    outStack->setContentsMargins(0, 0, 0, 0);
    outStack->setSpacing(12);
    explanation_ = makeLabel(12, IvraGlassTokens::textSecondary);
    explanation_->setWordWrap(true);
    outStack->addWidget(explanation_);
    authSlot_ = new QVBoxLayout;
    authSlot_->setContentsMargins(0, 0, 0, 0);
    outStack->addLayout(authSlot_);
    stack->addWidget(signedOut_);

    banner_ = new ErrorBanner(11.5, 9);
    banner_->setObjectName(QStringLiteral("errorBanner"));
    stack->addWidget(banner_);

    // Refresh and sign-out run to their end in the store; nothing here waits for them.
    connect(refresh_, &QAbstractButton::clicked, this, [this] { store_->refresh(); });
    // The language is asked for at the click, so the page follows a switch made after
    // construction.
    connect(topUp_, &QAbstractButton::clicked, this, [this] { store_->openTopUpPage(language_()); });
    connect(spending_, &QAbstractButton::clicked, this, [this] { store_->openBudgetsPage(language_()); });
    connect(signOut_, &QAbstractButton::clicked, this, [this] { store_->signOut(); });
    // Flips the flag and nothing else. The card's state signal then brings reread(), which turns
    // the arrow and creates or discards the editor, so a change of the flag from elsewhere takes
    // the same path.
    connect(editorToggle_, &QAbstractButton::clicked, this, [this] { showBudgetEditor_.set(!showBudgetEditor_.get()); });

    // Observing and the first reread come last, since reread() uses nearly every widget made above
    // without a null check.
    binding_.observe(store_->objectWillChange);
    binding_.observe(stateChanges);
    binding_.rereadNow();
}

// The raw widget pointers own nothing; Qt deletes the widgets as children of this one.
IvraCreditsAndBudgetSection::~IvraCreditsAndBudgetSection() = default;

void IvraCreditsAndBudgetSection::reread() {
    const IvraLanguage language = language_();
    const bool isSignedIn = store_->isSignedIn.get();
    const auto& profile = store_->profile.get();
    // The body needs a profile as well as a sign-in, while the header goes by the sign-in alone.
    // Signed in with no profile yet, the refresh button shows and the pill is hidden, but the body
    // is still the signed-out one. The test also guards the profile accesses below.
    const bool showsAccount = isSignedIn && profile.has_value();

    dot_->setColor(credits::healthColor(store_->healthStatus()));
    title_->setText(q(t("1. Velloro Account (Easiest Way)", "1. Velloro Hesabı (En Kolay Yol)")));
    const bool refreshing = store_->isRefreshing.get();
    refresh_->setVisible(isSignedIn);
    // The visible label is blank while refreshing, but the help text keeps the button's name.
    // Disabling it stops a second refresh from being started by a click meanwhile.
    refresh_->setLabel(refreshing ? QString() : q(t("Refresh", "Yenile")));
    refresh_->setHelp(q(t("Refresh", "Yenile")));
    refresh_->setBusy(refreshing);
    refresh_->setEnabled(!refreshing);
    notConnected_->setVisible(!isSignedIn);
    notConnected_->setText(q(t("Not connected", "Bağlı değil")));

    signedIn_->setVisible(showsAccount);
    signedOut_->setVisible(!showsAccount);
    if (showsAccount) {
        discard(authBlock_);  // re-entering the signed-out body starts the block afresh
        // The credit figure needs the account's own credit unit besides the available micros; the
        // dollar figure below is made from the micros alone.
        balance_->setText(q(credits::creditAmountText(
            credits::creditsFromMicros(profile->availableMicros, profile->creditUnitMicros), language)));
        dollars_->setText(q(credits::dollarText(profile->availableMicros)));
        const std::string email = profile->email.value_or("");
        email_->setVisible(!email.empty());
        email_->setText(q(email));
        topUp_->setLabel(q(t("Top Up ↗", "Kredi Yükle ↗")));
        spending_->setLabel(q(t("Spending ↗", "Harcama Özeti ↗")));
        signOut_->setLabel(q(t("Sign Out", "Çıkış")));
        const auto budget = store_->currentAppBudget();
        const auto warnings = store_->budgetWarnings();
        // Either a budget or a warning is enough, so warnings still show for an app without a cap.
        // The divider follows the summary, or it would separate nothing.
        const bool showsSummary = budget.has_value() || !warnings.empty();
        summaryDivider_->setVisible(showsSummary);
        summary_->setVisible(showsSummary);
        summary_->setContent(store_->currentAppName(), budget, warnings, language);
        editorToggle_->setText(q(t("Spending limits & low-balance alerts", "Harcama limiti ve düşük bakiye uyarısı")));
        ivraSetAccessibleName(editorToggle_, editorToggle_->text());
        editorToggle_->setExpanded(showBudgetEditor_.get());
        // The editor exists only while the flag is set. Folding it away discards the block with
        // its fields, and opening it again builds a new one.
        if (showBudgetEditor_.get()) {
            if (editor_ == nullptr) {
                editor_ = new IvraAppBudgetEditorBlock(store_, language);
                editorSlot_->addWidget(editor_);
            }
            editor_->setLanguage(language);
        } else {
            discard(editor_);
        }
    } else {
        // The flag itself is left alone, so if it is still set when an account is shown again, the
        // editor comes back open.
        discard(editor_);
        explanation_->setText(q(t("Use all AI models right away with one account — no API keys or technical setup needed.",
                                  "API anahtarı veya teknik kurulum gerekmeden tek hesapla tüm AI modellerini hemen kullanın.")));
        if (authBlock_ == nullptr) {
            // No state is passed, so the block makes its own; discarding the block therefore also
            // forgets its open folds and any code typed but not saved.
            authBlock_ = new IvraCreditsAuthBlock(store_, accent_, language, false, opener_);
            authSlot_->addWidget(authBlock_);
        }
        // Returns at once for a block just built with this language; an older block schedules its
        // own reread if the language has changed.
        authBlock_->setLanguage(language);
    }

    // Read outside both branches, so an error shows whether signed in or not. A missing error and
    // an empty one both hide the banner.
    const std::string error = store_->lastError.get().value_or("");
    banner_->setVisible(!error.empty());
    banner_->setMessage(q(error));
}

}  // namespace ivra::ui
