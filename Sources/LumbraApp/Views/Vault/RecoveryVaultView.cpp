/*
 * Assembles the scrolling vault tab and refreshes it whenever one of the observed view model
 * properties changes. The constructor builds header, figures, folder card and entries card from
 * top to bottom, then registers the properties and runs the first re-read. reread() is the single
 * path from state to screen: it sets the texts, asks the presentation functions for the sync
 * button and figures, and passes the refresh on to both cards. It ends with the deletion question,
 * which is opened or closed to follow pendingVaultDeletion, with askedAbout_ remembering the
 * request already asked.
 */
#include "LumbraApp/Views/Vault/RecoveryVaultView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Layout/IvraAdaptiveGridLayout.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraTabularDigits.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "IvraKit/UI/Version/IvraGlassSymbolButton.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/ViewModels/StudioLinuxWording.hpp"
#include "LumbraApp/Views/Vault/ProtectedFoldersCard.hpp"
#include "LumbraApp/Views/Vault/RecoveryVaultPresentation.hpp"
#include "LumbraApp/Views/Vault/RecoveryVaultWidgets.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"
#include "LumbraApp/Views/Vault/VaultEntriesCard.hpp"

namespace lumbra::app {

using namespace ivra::ui;
using ivra::IvraGlassTokens;

// binding_ gets its callback before any widget exists, which is why the properties are registered
// only at the end: reread() uses the labels and cards without checking for null.
RecoveryVaultView::RecoveryVaultView(RescueStudioViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), binding_(this, [this] { reread(); }) {
    setObjectName(QStringLiteral("recoveryVaultView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("recoveryVaultScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // Not a stop of its own for Tab: it scrolls to the control the focus reaches.
    scroll_->setFocusPolicy(Qt::NoFocus);
    // The content follows the viewport's width, so wrapped texts and the figure grid adapt to it;
    // with the horizontal bar off there is no other way to reach content that is too wide.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ivraApplyDarkScrollBars(*scroll_);
    // Made without a parent because setWidget() below makes the scroll area its owner.
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("recoveryVaultContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    buildHeader(content);
    column->addWidget(header_);
    column->addWidget(buildFigures(content));
    folders_ = new ProtectedFoldersCard(viewModel_, content);
    column->addWidget(folders_);
    entries_ = new VaultEntriesCard(viewModel_, content);
    column->addWidget(entries_);
    // Takes up the height left over in a tall window, so the cards stay at the top and are not
    // stretched apart.
    column->addStretch(1);
    scroll_->setWidget(content);
    scroll_->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget(), which turns automatic background filling on for the widget it
    // receives. Set earlier, it would be undone and the content would paint over what lies behind
    // the tab.
    content->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    // Any state that reread() shows must be registered here, or a change to it stays off the
    // screen until some other property changes.
    binding_.observe(viewModel_.language);
    binding_.observe(viewModel_.isSnapshottingVault);
    binding_.observe(viewModel_.vaultConfig);
    binding_.observe(viewModel_.vaultEntries);
    binding_.observe(viewModel_.vaultSummary);
    binding_.observe(viewModel_.vaultSearchQuery);
    binding_.observe(viewModel_.vaultFilterDeletedOnly);
    binding_.observe(viewModel_.pendingVaultDeletion);
    // The widgets were built without texts, so this first run gives them their captions, figures
    // and rows.
    binding_.rereadNow();
}

// Sets header_, which the constructor adds to the column right after this call. Texts come later
// from reread(), while the badge's look is fixed here because it depends on neither language nor
// state.
void RecoveryVaultView::buildHeader(QWidget* content) {
    header_ = new QWidget(content);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    title_ = vaultLabel(ivraFont(IvraTextStyle::title3, IvraFontWeight::bold), Qt::white, header_);
    titleRow->addWidget(title_);
    badge_ = new VaultCapsule(VaultCapsule::Role::badge, header_);
    VaultCapsule::Look badge;
    badge.font = ivraFont(10, IvraFontWeight::bold);
    badge.textColor = RescueVisualStyle::success();
    badge.fill = withAlpha(RescueVisualStyle::success(), 0.22);
    badge.horizontalPadding = 8;
    badge.verticalPadding = 3;
    badge_->setLook(badge);
    titleRow->addWidget(badge_, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    description_ = vaultLabel(ivraFont(IvraTextStyle::caption), toQColor(IvraGlassTokens::textSecondary), header_);
    description_->setWordWrap(true);
    description_->setTextFormat(Qt::PlainText);
    texts->addWidget(description_);
    row->addLayout(texts, 1);
    row->addSpacing(8);

    sync_ = new IvraLabelButton(IvraButtonKind::primary, "arrow.triangle.2.circlepath", QString(), header_);
    sync_->setObjectName(QStringLiteral("vaultSyncButton"));
    sync_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The handler checks nothing itself: reread() disables the button during a capture or with no
    // protected folders, and a disabled button emits no click.
    QObject::connect(sync_, &QAbstractButton::clicked, this, [this] { viewModel_.snapshotVaultNow(); });
    row->addWidget(sync_, 0, Qt::AlignTop);
}

// Builds empty cards and keeps pointers to their three labels in figures_; Qt's parent chain from
// the strip down owns the widgets. The strip itself is returned for the constructor to place.
QWidget* RecoveryVaultView::buildFigures(QWidget* content) {
    auto* strip = new QWidget(content);
    strip->setObjectName(QStringLiteral("vaultFigures"));
    auto* grid = new IvraAdaptiveGridLayout(155, 10, strip);
    grid->setRowSpacing(10);
    // Adaptive columns: as many as fit, so a wide tab leaves free columns after the four cards.
    // Its height is the one its width asks for, not the one-column height the grid gives as its minimum.
    strip->setMinimumHeight(1);
    grid->setContentsMargins(0, 0, 0, 0);
    for (std::size_t index = 0; index < figures_.size(); ++index) {
        auto* card = vaultRoundedFrame(QStringLiteral("vaultFigure%1").arg(index), toQColor(IvraGlassTokens::surface2),
                                       toQColor(IvraGlassTokens::borderSubtle), 0.8, 12, strip);
        auto* stack = new QVBoxLayout(card);
        stack->setContentsMargins(12, 12, 12, 12);
        stack->setSpacing(6);
        auto* top = new QHBoxLayout();
        top->setSpacing(6);
        Figure& figure = figures_[index];
        const QFont caption = ivraFont(IvraTextStyle::caption);
        // Left blank here, because both the picture and its tint are set at each re-read; the tint
        // of the deleted figure depends on its count.
        figure.symbol = new QLabel(card);
        top->addWidget(figure.symbol);
        figure.title = vaultLabel(caption, toQColor(IvraGlassTokens::textSecondary), card);
        top->addWidget(figure.title);
        top->addStretch(1);
        stack->addLayout(top);
        figure.value = vaultLabel(ivraTabularDigits(ivraFont(IvraTextStyle::title2, IvraFontWeight::bold)), Qt::white, card);
        stack->addWidget(figure.value);
        grid->addWidget(card);
    }
    return strip;
}

// Runs in full whichever property changed. That is affordable because the steps that would disturb
// the user have their own checks: the folder rows compare a key and the deletion question compares
// the pending request.
void RecoveryVaultView::reread() {
    const auto language = viewModel_.language.get();
    const auto text = [language](std::string_view en, std::string_view tr) {
        return QString::fromStdString(ivra::ivraText(en, tr, std::nullopt, language));
    };
    title_->setText(text(linuxWording::vaultTitle.en, linuxWording::vaultTitle.tr));
    badge_->setCaption(text("FREE PRO SHIELD", "ÜCRETSİZ PRO KALKAN"));
    description_->setText(text(linuxWording::vaultDescription.en, linuxWording::vaultDescription.tr));
    // The flag and the folder count are read together, so the spinning and enabled states set
    // below describe the same moment.
    const auto sync = vaultSyncButton(viewModel_.isSnapshottingVault.get(), viewModel_.vaultConfig->protectedFolders.size());
    sync_->setLabel(text("Sync Vault Now", "Şimdi Kasa Yedeği Al"));
    sync_->setBusy(sync.spinning);
    sync_->setEnabled(sync.enabled);

    const auto figures = vaultFigures(viewModel_.vaultSummary.get(), language);
    const int symbolSide = static_cast<int>(ivraButtonSymbolSide(ivraFont(IvraTextStyle::caption, IvraFontWeight::bold)));
    // Pairs by index, so figures_ needs a slot for every figure that vaultFigures() returns, in
    // the same order.
    for (std::size_t index = 0; index < figures.size(); ++index) {
        setVaultSymbol(figures_[index].symbol, figures[index].symbol, symbolSide, figures[index].tint);
        figures_[index].title->setText(QString::fromStdString(figures[index].title));
        figures_[index].value->setText(QString::fromStdString(figures[index].value));
    }

    folders_->reread();
    entries_->reread();
    rereadDeletionQuestion();
}

// Brings the question in line with the pending request: a new request opens it, a withdrawn one
// closes it, and an unchanged one leaves it alone.
void RecoveryVaultView::rereadDeletionQuestion() {
    const auto& pending = viewModel_.pendingVaultDeletion.get();
    // Other properties also lead here while the question is open. Without this check each such
    // change would open it again; as a result, an open question keeps the language it was asked
    // in.
    if (pending == askedAbout_) return;
    // Recorded before opening, so a re-read that happens while the question is up finds the
    // request already asked.
    askedAbout_ = pending;
    if (!pending) {
        deletionQuestion_.close();
        return;
    }
    // Stays without a value for clearing the whole vault, which is how vaultDeletionQuestion()
    // tells the two cases apart.
    std::optional<std::string> fileName;
    if (pending->entryID) {
        const auto& entries = viewModel_.vaultEntries.get();
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const RecoveryVaultEntry& entry) { return entry.id == *pending->entryID; });
        // If the entry has left the list, an empty string is used and not an absent value, so a
        // request for one entry is never worded as clearing the vault.
        fileName = found != entries.end() ? found->fileName : std::string();
    }
    const VaultDeletionQuestion texts =
        vaultDeletionQuestion(pending->copies, pending->bytes, fileName, viewModel_.language.get());
    deletionQuestion_.open(this, QStringLiteral("vaultDeletionQuestion"), texts.title, texts.message,
                           {{texts.cancel, ivra::ui::IvraQuestionRole::cancel,
                             [this] {
                                 // Forgotten before the view model is told. Once the pending
                                 // request is gone, the re-read finds both sides empty and returns
                                 // early, without calling close() on a question the user has just
                                 // answered.
                                 askedAbout_.reset();
                                 viewModel_.cancelVaultDeletion();
                             }},
                            {texts.confirm, ivra::ui::IvraQuestionRole::destructive,
                             [this] {
                                 // Same order as for cancelling. It also means that an equal
                                 // request made later counts as new and is asked again.
                                 askedAbout_.reset();
                                 viewModel_.confirmVaultDeletion();
                             }}},
                           0);
}

}  // namespace lumbra::app
