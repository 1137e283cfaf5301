/*
 * Lists the vault's entries as rows below a search field, filter pills and a clear button. The
 * constructors wire clicks and typing straight to the view model, and none of those handlers
 * touches the list itself. The result appears when the owner calls reread(), which fills in
 * captions, pills and empty state and then has rebuildRows() bring the rows up to date. It
 * therefore has to run once after construction and again after a change of state. A row takes its
 * texts and colours when it is built, so a changed entry, deleted state or language means a new
 * row.
 */
#include "LumbraApp/Views/Vault/VaultEntriesCard.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <map>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Binding/IvraViewBinding.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraPlainText.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraTabularDigits.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/ViewModels/StudioLinuxWording.hpp"
#include "LumbraApp/Views/Vault/RecoveryVaultPresentation.hpp"
#include "LumbraApp/Views/Vault/RecoveryVaultWidgets.hpp"
#include "LumbraApp/Views/Shared/RescueCardFrame.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

namespace lumbra::app {

using namespace ivra::ui;
using ivra::IvraGlassTokens;

namespace {

/// Out of the list now (a row left in place would show until it is deleted).
void discardRow(QWidget* row) {
    // Deletion waits for the event loop because a re-read may be set off by a click on a button in
    // this very row, which must outlive its own signal.
    row->hide();
    row->deleteLater();
}

/// The tab's one date formatter: short date and time in the user's locale.
const QLocale& vaultDateLocale() {
    // Built on first use and shared by the rows. Dates follow the system's locale, while the
    // wording follows the view model's language.
    static const QLocale locale = QLocale::system();
    return locale;
}

// The caption stays empty, so callers explain the button through setHelp().
IvraLabelButton* glassSymbolButton(std::string symbol, QWidget* parent) {
    auto* button = new IvraLabelButton(IvraButtonKind::glass, std::move(symbol), QString(), parent);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

}  // namespace

// MARK: row

VaultEntryRow::VaultEntryRow(RescueStudioViewModel& viewModel, const RecoveryVaultEntry& entry, bool deleted,
                             QWidget* parent)
    : VaultRoundedBox(parent), entry_(entry), deleted_(deleted) {
    // Read once: a later language change reaches the row only through its replacement in
    // rebuildRows().
    const auto language = viewModel.language.get();
    const auto text = [language](std::string_view en, std::string_view tr) {
        return qs(ivra::ivraText(en, tr, std::nullopt, language));
    };
    // Wording, symbol and the choice of badges are settled here; the rest of the constructor only
    // lays them out and colours them by `deleted`.
    const VaultEntryRowText row = vaultEntryRowText(entry, deleted, language, vaultDateLocale());
    setObjectName(QStringLiteral("vaultEntryRow"));
    setBox(deleted ? withAlpha(RescueVisualStyle::danger(), 0.1) : toQColor(IvraGlassTokens::surface1),
           deleted ? withAlpha(RescueVisualStyle::danger(), 0.35) : toQColor(IvraGlassTokens::borderSubtle), 0.7, 10);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(12, 9, 12, 9);
    line->setSpacing(10);

    auto* symbol = vaultSymbolLabel(row.symbol, 16, deleted ? RescueVisualStyle::warning() : RescueVisualStyle::accent(), this);
    // Has to follow vaultSymbolLabel(), which fixes the label at 16 by 16. Widening it to 22
    // leaves 3 points on either side of the symbol.
    symbol->setFixedWidth(22);
    symbol->setAlignment(Qt::AlignCenter);
    line->addWidget(symbol, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    auto* nameLine = new QHBoxLayout();
    nameLine->setSpacing(6);
    auto* name = new VaultElidedLabel(Qt::ElideRight, this);
    name->setFont(ivraFont(IvraTextStyle::subheadline, IvraFontWeight::semibold));
    QPalette white = name->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    name->setPalette(white);
    name->setFullText(qs(row.name));
    // Replaces the label's ignored width with its text width, so the badges sit right behind a
    // short name and the stretch takes the rest. A long name can still shrink to the label's
    // minimum of 20 and elide.
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    name_ = name;
    nameLine->addWidget(name_, 0, Qt::AlignVCenter);
    state_ = new VaultCapsule(VaultCapsule::Role::badge, this);
    VaultCapsule::Look stateLook;
    stateLook.font = ivraFont(9.5, deleted ? IvraFontWeight::bold : IvraFontWeight::semibold);
    stateLook.textColor = deleted ? QColor(255, 141, 161) : RescueVisualStyle::success();
    stateLook.fill = deleted ? withAlpha(RescueVisualStyle::danger(), 0.28) : withAlpha(RescueVisualStyle::success(), 0.18);
    stateLook.horizontalPadding = 6;
    stateLook.verticalPadding = 1.5;
    state_->setLook(stateLook);
    state_->setCaption(qs(row.stateBadge));
    nameLine->addWidget(state_, 0, Qt::AlignVCenter);
    // The clone badge is created only for rows that need it, so the others hold no hidden capsule.
    if (row.showsCloneBadge) {
        clone_ = new VaultCapsule(VaultCapsule::Role::badge, this);
        VaultCapsule::Look cloneLook;
        cloneLook.font = ivraFont(9, IvraFontWeight::bold);
        cloneLook.textColor = RescueVisualStyle::gold();
        cloneLook.fill = withAlpha(RescueVisualStyle::gold(), 0.2);
        cloneLook.horizontalPadding = 5;
        cloneLook.verticalPadding = 1.5;
        clone_->setLook(cloneLook);
        clone_->setCaption(qs(std::string(linuxWording::vaultCloneBadge)));
        nameLine->addWidget(clone_, 0, Qt::AlignVCenter);
    }
    nameLine->addStretch(1);
    column->addLayout(nameLine);

    // A widget rather than a bare layout, so that one tooltip covers both the folder symbol and
    // the path.
    auto* folderLine = new QWidget(this);
    auto* folderRow = new QHBoxLayout(folderLine);
    folderRow->setContentsMargins(0, 0, 0, 0);
    folderRow->setSpacing(4);
    folderRow->addWidget(vaultSymbolLabel("folder", 10, withAlpha(RescueVisualStyle::gold(), 0.85), folderLine), 0,
                         Qt::AlignVCenter);
    // Eliding in the middle keeps the start of the path and its last folder readable, and these
    // tell similar paths apart.
    folder_ = new VaultElidedLabel(Qt::ElideMiddle, folderLine);
    folder_->setFont(ivraFont(10.5, IvraFontWeight::regular, true));
    QPalette secondary = folder_->palette();
    secondary.setColor(QPalette::WindowText, toQColor(IvraGlassTokens::textSecondary));
    folder_->setPalette(secondary);
    folder_->setFullText(qs(row.folder));
    folderRow->addWidget(folder_, 1);
    ivraSetPlainToolTip(*folderLine, qs(row.folderTooltip));
    column->addWidget(folderLine);

    auto* details = new VaultElidedLabel(Qt::ElideRight, this);
    // Digits of equal width keep the figures from shifting between rows.
    details->setFont(ivraTabularDigits(ivraFont(IvraTextStyle::caption2)));
    QPalette muted = details->palette();
    muted.setColor(QPalette::WindowText, toQColor(IvraGlassTokens::textMuted));
    details->setPalette(muted);
    details->setFullText(qs(row.details));
    details_ = details;
    column->addWidget(details_);
    // The text column takes the spare width, and the buttons keep their fixed size at the right
    // edge.
    line->addLayout(column, 1);
    line->addSpacing(8);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(6);
    restore_ = new IvraLabelButton(row.restoreIsPrimary ? IvraButtonKind::primary : IvraButtonKind::glass, "",
                                   qs(row.restoreCaption), this);
    restore_->setLabelFont(ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold));
    restore_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The handler owns a copy of the entry, so it stays valid when the view model's list changes.
    // The view model is held by reference and has to outlive the row.
    QObject::connect(restore_, &QAbstractButton::clicked, this,
                     [&viewModel, entry] { viewModel.restoreVaultEntry(entry, false); });
    buttons->addWidget(restore_);
    custom_ = glassSymbolButton("folder", this);
    custom_->setHelp(text("Restore to Custom Folder…", "Farklı Klasöre Kurtar…"));
    // The same call as the plain restore button makes; only the flag differs, and true asks for
    // the custom folder.
    QObject::connect(custom_, &QAbstractButton::clicked, this,
                     [&viewModel, entry] { viewModel.restoreVaultEntry(entry, true); });
    buttons->addWidget(custom_);
    remove_ = glassSymbolButton("xmark", this);
    remove_->setLabelFont(ivraFont(IvraTextStyle::caption2, IvraFontWeight::bold));
    remove_->setHelp(text("Remove from Vault", "Kasadan Sil"));
    // This only raises the question. The row stays until a re-read no longer lists its entry.
    QObject::connect(remove_, &QAbstractButton::clicked, this,
                     [&viewModel, entry] { viewModel.askToDeleteVaultEntry(entry); });
    buttons->addWidget(remove_);
    line->addLayout(buttons);
}

// MARK: card

VaultEntriesCard::VaultEntriesCard(RescueStudioViewModel& viewModel, QWidget* parent)
    : VaultRoundedBox(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("vaultEntriesCard"));
    setBox(toQColor(IvraGlassTokens::surface2), toQColor(IvraGlassTokens::borderSubtle), 0.8, 14);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(10);
    // Created without text, like the other captions of the card; reread() supplies the words in
    // the current language.
    title_ = vaultLabel(ivraFont(IvraTextStyle::subheadline, IvraFontWeight::semibold), Qt::white, this);
    titleRow->addWidget(title_);
    titleRow->addStretch(1);
    clear_ = new IvraLabelButton(IvraButtonKind::glass, "trash", QString(), this);
    clear_->setObjectName(QStringLiteral("vaultClearButton"));
    clear_->setLabelFont(ivraFont(IvraTextStyle::caption));
    clear_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(clear_, &QAbstractButton::clicked, this, [this] { viewModel_.askToPurgeVault(); });
    titleRow->addWidget(clear_);
    stack->addLayout(titleRow);

    auto* filters = new QHBoxLayout();
    filters->setSpacing(8);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("vaultSearchField"));
    search_->setMaximumWidth(320);
    search_->setFont(ivraFont(IvraTextStyle::caption));
    search_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: white; border: 1px solid %2; "
                                          "border-radius: 6px; padding: 3px 6px; }")
                               .arg(rgba(toQColor(IvraGlassTokens::surface1)), rgba(toQColor(IvraGlassTokens::borderSubtle))));
    // Typing goes to the view model as UTF-8 and comes back through reread(), so the query has its
    // one home there.
    followText(search_, this, [this](const QString& text) { viewModel_.vaultSearchQuery = text.toStdString(); });
    filters->addWidget(search_, 1);
    for (std::size_t index = 0; index < pills_.size(); ++index) {
        pills_[index] = new VaultCapsule(VaultCapsule::Role::button, this);
        pills_[index]->setObjectName(index == 0 ? QStringLiteral("vaultAllPill") : QStringLiteral("vaultDeletedOnlyPill"));
        // Copied into the handler, since the loop index is gone by the time of a click. Each pill
        // sets a definite value instead of toggling, so clicking the selected pill again changes
        // nothing.
        const bool deletedOnly = index == 1;
        QObject::connect(pills_[index], &QAbstractButton::clicked, this,
                         [this, deletedOnly] { viewModel_.vaultFilterDeletedOnly = deletedOnly; });
        filters->addWidget(pills_[index], 0, Qt::AlignVCenter);
    }
    filters->addStretch(0);
    recheck_ = glassSymbolButton("arrow.clockwise", this);
    recheck_->setObjectName(QStringLiteral("vaultCheckDeletedButton"));
    QObject::connect(recheck_, &QAbstractButton::clicked, this, [this] { viewModel_.refreshVaultState(); });
    filters->addWidget(recheck_, 0, Qt::AlignVCenter);
    stack->addLayout(filters);

    // The list and the empty state share the same place in the card; reread() shows one and hides
    // the other.
    list_ = new QWidget(this);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(8);
    stack->addWidget(list_);

    empty_ = new QWidget(this);
    empty_->setObjectName(QStringLiteral("vaultEmptyState"));
    auto* empty = new QVBoxLayout(empty_);
    empty->setContentsMargins(0, 24, 0, 24);
    empty->setSpacing(8);
    empty->addWidget(vaultSymbolLabel("lock.shield", 28, toQColor(IvraGlassTokens::textMuted), empty_), 0, Qt::AlignHCenter);
    emptyText_ = vaultLabel(ivraFont(IvraTextStyle::caption), toQColor(IvraGlassTokens::textSecondary), empty_);
    emptyText_->setAlignment(Qt::AlignHCenter);
    emptyText_->setWordWrap(true);
    empty->addWidget(emptyText_);
    stack->addWidget(empty_);
}

// Captions are set on each call because the language may have changed. When the rows are
// unchanged, the list costs no more than building and comparing a key.
void VaultEntriesCard::reread() {
    const auto language = viewModel_.language.get();
    const auto text = [language](std::string_view en, std::string_view tr) {
        return qs(ivra::ivraText(en, tr, std::nullopt, language));
    };
    const bool deletedOnly = viewModel_.vaultFilterDeletedOnly.get();
    const auto& entries = viewModel_.vaultEntries.get();

    title_->setText(text("Vaulted Files & Deleted Snapshots", "Kasadaki Dosyalar & Silinen Yedekler"));
    clear_->setLabel(text("Clear Vault", "Kasayı Temizle"));
    // Follows the whole vault, not the filtered list: with five entries and a search that matches
    // none, the button stays.
    clear_->setVisible(!entries.empty());
    search_->setPlaceholderText(
        text("Search vaulted filename or original path…", "Kasadaki dosya adı veya orijinal yol ara…"));
    ivra::ui::ivraSetAccessibleName(search_, search_->placeholderText());
    // Setting the same text again would send the cursor to the end of the field while the user is
    // typing in the middle.
    setTextIfDifferent(search_, qs(viewModel_.vaultSearchQuery.get()));
    // The total comes from the unfiltered entries, so a search does not change it. The pills are
    // matched by position: the first shows all entries, the second the deleted ones.
    const auto pills = vaultFilterPills(entries.size(), viewModel_.vaultSummary->deletedEntriesCount, deletedOnly, language);
    for (std::size_t index = 0; index < pills.size(); ++index) {
        VaultCapsule::Look look;
        look.font = ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold);
        look.fill = pills[index].selected ? RescueVisualStyle::accent() : toQColor(IvraGlassTokens::surface1);
        pills_[index]->setLook(look);
        pills_[index]->setCaption(qs(pills[index].caption));
    }
    recheck_->setHelp(text("Check Deleted Status", "Silinme Durumunu Denetle"));

    // The empty state and the rows both work from this one result, so they cannot disagree.
    const auto shown = vaultVisibleEntries(viewModel_.filteredVaultEntries());
    // The wording depends on the deleted-only filter and not on the search text.
    emptyText_->setText(qs(vaultEmptyStateText(deletedOnly, language)));
    empty_->setVisible(shown.empty());
    list_->setVisible(!shown.empty());
    rebuildRows(shown);
}

void VaultEntriesCard::rebuildRows(const std::vector<RecoveryVaultEntry>& shown) {
    // The key gathers what a row's look depends on: the entry, its deleted state and the language.
    // Anything new that a row shows has to join it, or a change there would leave old rows
    // standing.
    RowsKey key;
    key.entries = shown;
    key.deleted.reserve(shown.size());
    // Asked once per entry and used both for comparing and for building, so one pass works with a
    // single answer. It is kept beside the entry because an equal entry can still change state.
    for (const auto& entry : shown) key.deleted.push_back(entry.isDeletedFromOriginalPath());
    key.language = static_cast<int>(viewModel_.language->value());
    // Before the first run there is no stored key, so even an empty list passes this test once.
    if (shownRows_ == key) return;

    // A row that shows the same entry in the same state and language is kept,
    // so typing a search or removing one entry does not rebuild every row.
    std::map<Uuid, VaultEntryRow*> previous;
    // Row texts are set at construction, so after a language change no old row can be reused.
    const bool sameLanguage = shownRows_ && shownRows_->language == key.language;
    // Empties the layout while the row widgets live on as children of list_; the delete below
    // frees only the layout item.
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        if (auto* row = dynamic_cast<VaultEntryRow*>(item->widget())) {
            if (sameLanguage) previous[row->entry().id] = row;
            else discardRow(row);
        }
        delete item;
    }
    // Rows go back in the order of `shown`. Going from A, B, C to A, C re-adds the rows of A and
    // C, and B is left in `previous`.
    for (std::size_t index = 0; index < shown.size(); ++index) {
        VaultEntryRow* row = nullptr;
        if (auto found = previous.find(shown[index].id); found != previous.end()) {
            // The same id is not enough: an entry with new contents or a new deleted state gets a
            // fresh row, and the old one is discarded.
            if (found->second->entry() == shown[index] && found->second->isDeleted() == key.deleted[index])
                row = found->second;
            else discardRow(found->second);
            // Taken out whether reused or discarded, so the loop at the end meets only rows whose
            // entry is no longer shown.
            previous.erase(found);
        }
        // The new row belongs to list_, which deletes it with the card unless it is discarded
        // earlier.
        if (row == nullptr) row = new VaultEntryRow(viewModel_, shown[index], key.deleted[index], list_);
        listLayout_->addWidget(row);
    }
    for (auto& [id, row] : previous) discardRow(row);
    // Stored last, because the language test above still needs the key of the previous list.
    shownRows_ = std::move(key);
}

// Reads the layout instead of a second list, so the order is the one on screen. Discarded rows
// awaiting deletion have already left the layout and do not appear.
std::vector<VaultEntryRow*> VaultEntriesCard::rows() const {
    std::vector<VaultEntryRow*> result;
    for (int index = 0; index < listLayout_->count(); ++index)
        if (auto* row = dynamic_cast<VaultEntryRow*>(listLayout_->itemAt(index)->widget())) result.push_back(row);
    return result;
}

// Entries from different folders can share a file name; the topmost one wins, and null means that
// no shown row matches.
VaultEntryRow* VaultEntriesCard::rowNamed(const std::string& fileName) const {
    for (VaultEntryRow* row : rows())
        if (row->entry().fileName == fileName) return row;
    return nullptr;
}

}  // namespace lumbra::app
