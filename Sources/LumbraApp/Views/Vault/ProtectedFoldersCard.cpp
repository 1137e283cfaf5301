/*
 * Builds the card that switches automatic watching and adds or removes protected folders, and
 * keeps it in step with the view model. The constructor lays the widgets out once, mostly without
 * text; reread() then fills in captions, states and paths from the current language, configuration
 * and capture flag. The click handlers just call the view model, so their effect shows when the
 * tab calls reread() again. The folder rows are remade at run time: rebuildList() replaces them
 * when the folders or the language differ from what shownList_ recorded.
 */
#include "LumbraApp/Views/Vault/ProtectedFoldersCard.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Foundation/AppPaths.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Layout/IvraFlowLayout.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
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

// Texts are left to reread() because the language can change while the card lives. It has to run
// once before the card is used: until then quickPaths_ holds empty strings and the buttons have no
// captions.
ProtectedFoldersCard::ProtectedFoldersCard(RescueStudioViewModel& viewModel, QWidget* parent)
    : VaultRoundedBox(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("vaultFoldersCard"));
    setBox(toQColor(IvraGlassTokens::surface2), toQColor(IvraGlassTokens::borderSubtle), 0.8, 14);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    title_ = vaultLabel(ivraFont(IvraTextStyle::subheadline, IvraFontWeight::semibold), Qt::white, this);
    texts->addWidget(title_);
    subtitle_ = vaultLabel(ivraFont(IvraTextStyle::caption2), toQColor(IvraGlassTokens::textSecondary), this);
    subtitle_->setWordWrap(true);
    texts->addWidget(subtitle_);
    // The stretch of 1 hands the spare width to the two texts, which keeps the switch and its
    // label at the right edge while the subtitle wraps.
    titleRow->addLayout(texts, 1);
    switchLabel_ = vaultLabel(ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold), Qt::white, this);
    titleRow->addWidget(switchLabel_, 0, Qt::AlignVCenter);
    switch_ = new VaultSwitch(this);
    switch_->setObjectName(QStringLiteral("vaultAutoWatchSwitch"));
    // The switch shows the published flag; a click asks the view model and the
    // re-read puts the switch where the view model says.
    QObject::connect(switch_, &QAbstractButton::clicked, this,
                     [this](bool on) { viewModel_.toggleVaultAutoWatch(on); });
    titleRow->addWidget(switch_, 0, Qt::AlignVCenter);
    stack->addLayout(titleRow);

    auto* quick = new QWidget(this);
    auto* flow = new IvraFlowLayout(8, 8, quick);
    flow->setContentsMargins(0, 0, 0, 0);
    // Slot order matters: reread() pairs these capsules by index with the result of
    // vaultQuickProtectButtons(), so both need the same three folders in the same order.
    for (std::size_t index = 0; index < quick_.size(); ++index) {
        quick_[index] = new VaultCapsule(VaultCapsule::Role::button, quick);
        quick_[index]->setObjectName(QStringLiteral("vaultQuickProtect%1").arg(index));
        // The slot number is captured and the path is looked up at the click, so this one
        // connection stays right after reread() has stored a different path.
        QObject::connect(quick_[index], &QAbstractButton::clicked, this,
                         [this, index] { viewModel_.addVaultFolder(quickPaths_[index]); });
        flow->addWidget(quick_[index]);
    }
    custom_ = new IvraLabelButton(IvraButtonKind::glass, "folder.badge.plus", QString(), quick);
    custom_->setObjectName(QStringLiteral("vaultCustomFolderButton"));
    custom_->setLabelFont(ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold));
    custom_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(custom_, &QAbstractButton::clicked, this, [this] { viewModel_.pickAndAddVaultFolder(); });
    flow->addWidget(custom_);
    stack->addWidget(quick);

    // The rows get a container of their own, so reread() can hide them together and rebuildList()
    // can empty listLayout_ without touching the rest of the card.
    list_ = new QWidget(this);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(6);
    stack->addWidget(list_);

    emptyNote_ = vaultRoundedFrame(QStringLiteral("vaultFoldersEmptyNote"), toQColor(IvraGlassTokens::surface1),
                                   std::nullopt, 0, 9, this);
    auto* note = new QHBoxLayout(emptyNote_);
    note->setContentsMargins(10, 10, 10, 10);
    note->setSpacing(8);
    note->addWidget(vaultSymbolLabel("info.circle.fill", 13, RescueVisualStyle::gold(), emptyNote_), 0, Qt::AlignVCenter);
    emptyText_ = vaultLabel(ivraFont(IvraTextStyle::caption), toQColor(IvraGlassTokens::textSecondary), emptyNote_);
    emptyText_->setWordWrap(true);
    note->addWidget(emptyText_, 1);
    stack->addWidget(emptyNote_);
}

// Brings every text and state up to date from the view model. It may run for changes that don't
// concern this card, so it sets plain properties again without harm and leaves the costly part,
// the rows, to the check in rebuildList().
void ProtectedFoldersCard::reread() {
    const auto language = viewModel_.language.get();
    const auto text = [language](std::string_view en, std::string_view tr) {
        return qs(ivra::ivraText(en, tr, std::nullopt, language));
    };
    const RecoveryVaultConfig& config = viewModel_.vaultConfig.get();
    const bool snapshotting = viewModel_.isSnapshottingVault.get();

    title_->setText(text("Protected Folders & Auto-Watch", "Korunan Klasörler & Anlık İzleme"));
    subtitle_->setText(text(linuxWording::vaultWatcherNote.en, linuxWording::vaultWatcherNote.tr));
    switchLabel_->setText(text("Instant Protection", "Anlık Koruma"));
    ivra::ui::ivraSetAccessibleName(switch_, switchLabel_->text());
    // setChecked() does not emit clicked, so following the published flag here can't call
    // toggleVaultAutoWatch() again and start a loop.
    if (switch_->isChecked() != config.autoWatchEnabled) switch_->setChecked(config.autoWatchEnabled);

    // Read at each re-read, so the buttons follow the home folder of the user
    // running the app; the same home the view model shortens paths with.
    const auto buttons = vaultQuickProtectButtons(ivra::paths::homeDirectory().string(), config.protectedFolders,
                                                  snapshotting, language);
    // Each slot takes its look, caption, enabled state and path from the same result, so a click
    // adds the folder that the caption names.
    for (std::size_t index = 0; index < buttons.size(); ++index) {
        const auto& button = buttons[index];
        VaultCapsule::Look look;
        look.font = ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold);
        look.symbol = button.symbol;
        look.fadesWhenDisabled = !button.isProtected;  // the check mark says why
        look.fill = button.isProtected ? withAlpha(RescueVisualStyle::success(), 0.22) : toQColor(IvraGlassTokens::surface1);
        look.border = button.isProtected ? withAlpha(RescueVisualStyle::success(), 0.6)
                                         : toQColor(IvraGlassTokens::borderSubtle);
        quick_[index]->setLook(look);
        quick_[index]->setCaption(qs(button.caption));
        quick_[index]->setEnabled(button.enabled);
        // Stored for the click handler made in the constructor, which has no other source for the
        // path.
        quickPaths_[index] = button.path;
    }
    custom_->setLabel(text("Add Custom Folder…", "Klasör Ekle…"));

    // The list and the note exclude each other: with no folders the note shows and the list is
    // hidden, with one or more it is the other way round.
    const bool hasFolders = !config.protectedFolders.empty();
    emptyText_->setText(text("No folders are protected yet. Click '+ Desktop' above to activate instant zero-space "
                             "delete protection.",
                             "Henüz korunan klasör yok. Anlık ve ekstra alan kaplamayan silme korumasını başlatmak için "
                             "yukarıdan '+ Masaüstü'ne tıklayın."));
    emptyNote_->setVisible(!hasFolders);
    list_->setVisible(hasFolders);
    rebuildList();
}

// Makes one row per protected folder, in configuration order. Rows hold no state that is updated
// later, so anything a row shows must be part of ListKey; otherwise a change to it would leave old
// rows standing.
void ProtectedFoldersCard::rebuildList() {
    const auto language = viewModel_.language.get();
    ListKey key{viewModel_.vaultConfig->protectedFolders, static_cast<int>(language.value())};
    // shownList_ is empty before the first call, so that call always goes on, even with no
    // folders. Later, a re-read caused by a capture starting or ending stops here and keeps the
    // existing rows.
    if (shownList_ == key) return;
    shownList_ = key;
    rescueClearLayout(listLayout_);
    // These pointers belong to the rows just cleared. Emptying the vector with them keeps
    // stopButtons() to buttons of the current list.
    stopButtons_.clear();
    for (std::size_t index = 0; index < key.folders.size(); ++index) {
        // A copy, because the click handler below captures it by value and outlives both key and
        // this loop. Removal therefore goes by path and not by row number.
        const std::string folder = key.folders[index];
        auto* row = vaultRoundedFrame(QStringLiteral("vaultFolderRow%1").arg(index), toQColor(IvraGlassTokens::surface1),
                                      std::nullopt, 0, 9, list_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 8, 10, 8);
        line->setSpacing(10);
        line->addWidget(vaultSymbolLabel("checkmark.shield.fill", 15, RescueVisualStyle::success(), row), 0,
                        Qt::AlignVCenter);
        auto* names = new QVBoxLayout();
        names->setSpacing(1);
        auto* name = vaultLabel(ivraFont(IvraTextStyle::subheadline, IvraFontWeight::semibold), Qt::white, row);
        name->setWordWrap(true);
        // The name is the last component and the line below it carries the whole path:
        // "/home/user/Work" shows "Work" above "/home/user/Work". Two folders with the same name
        // can thus be told apart.
        name->setText(qs(vaultFolderName(folder)));
        names->addWidget(name);
        auto* path = new VaultElidedLabel(Qt::ElideRight, row);
        path->setFont(ivraFont(ivraTextStyleSpec(IvraTextStyle::caption2).pixelSize, IvraFontWeight::regular, true));
        QPalette palette = path->palette();
        palette.setColor(QPalette::WindowText, toQColor(IvraGlassTokens::textSecondary));
        path->setPalette(palette);
        path->setFullText(qs(folder));
        names->addWidget(path);
        line->addLayout(names, 1);
        auto* stop = new IvraLabelButton(IvraButtonKind::glass, "",
                                         qs(ivra::ivraText("Stop Shielding", "Korumayı Kaldır", std::nullopt, language)),
                                         row);
        stop->setLabelFont(ivraFont(IvraTextStyle::caption));
        stop->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        QObject::connect(stop, &QAbstractButton::clicked, this,
                         [this, folder] { viewModel_.removeVaultFolder(folder, false); });
        line->addWidget(stop, 0, Qt::AlignVCenter);
        // Pushed in loop order, so the button at position n belongs to key.folders[n].
        stopButtons_.push_back(stop);
        listLayout_->addWidget(row);
    }
}

}  // namespace lumbra::app
