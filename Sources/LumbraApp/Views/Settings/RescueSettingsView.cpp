/*
 * Builds the settings page once and afterwards only refreshes it. The constructor creates the
 * safety, retention and catalog cards, connects their controls to the view model and observes the
 * values the page shows. A user's action changes the view model, and reread then writes the
 * resulting state back into the widgets. Controls are matched to their data by index, so the
 * parallel lists must keep the same order. rereadQuestion opens or closes the question about a
 * pending retention change and remembers in askedAbout_ which change it concerns.
 */
#include "LumbraApp/Views/Settings/RescueSettingsView.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/UI/Components/IvraDisclosureAnimator.hpp"
#include "IvraKit/UI/Components/IvraDisclosureButton.hpp"
#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Layout/IvraAdaptiveGridLayout.hpp"
#include "IvraKit/UI/Layout/IvraFlowLayout.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleComboBox.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "LumbraApp/Views/Shared/RescueGlassControls.hpp"
#include "LumbraApp/Views/Settings/RescueSettingsPresentation.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"

namespace lumbra::app {

using namespace ivra::ui;
using ivra::IvraGlassTokens;

namespace {

/// A section card: the glass surface in a rounded rectangle with a hairline inside its edge.
class SettingsCard : public QWidget {
public:
    // The layout is owned by the card it is installed on, so column_ is a plain pointer that stays
    // valid as long as the card does.
    SettingsCard(const QString& name, int spacing, QWidget* parent) : QWidget(parent) {
        setObjectName(name);
        column_ = new QVBoxLayout(this);
        column_->setContentsMargins(14, 14, 14, 14);
        column_->setSpacing(spacing);
    }
    QVBoxLayout* column() const { return column_; }

protected:
    // Qt paints a parent before its children, so the surface lies under the controls. Fill and
    // hairline use the same radius of 14 and must change together, or the line would leave the
    // edge of the fill.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF panel(QPointF(0, 0), QSizeF(size()));
        painter.fillPath(ivraRoundedRectPath(panel, 14), toQColor(IvraGlassTokens::surface2));
        ivraPaintHairlineWidth(painter, panel, 14, toQColor(IvraGlassTokens::borderSubtle), 0.8);
    }

private:
    QVBoxLayout* column_;
};

/// Holds the wrapping chips. Its height follows its width: the flow's own
/// minimum (one chip per row) would make the page scroll over blank space.
class ChipArea : public QWidget {
public:
    using QWidget::QWidget;
    // Keeps the flow's minimum width but reports a minimum height of 0. The layout is installed
    // after construction, so a call before that gets an invalid size, which Qt reads as no
    // recommendation.
    QSize minimumSizeHint() const override {
        return layout() != nullptr ? QSize(layout()->minimumSize().width(), 0) : QSize();
    }
};

// Plain text is set explicitly because a QLabel otherwise guesses the format and could read a text
// containing tags as rich text.
QLabel* textLabel(const QFont& font, const QColor& color, QWidget* parent) {
    auto* text = new QLabel(parent);
    text->setFont(font);
    text->setTextFormat(Qt::PlainText);
    text->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(rgba(color)));
    return text;
}

// The pixmap's ratio repeats the 2.0 passed to the drawing call. Qt divides a pixmap's pixel size
// by this ratio when laying it out, so changing one without the other would alter the icon's size
// in its fixed square.
void setSymbol(QLabel* icon, std::string_view symbol, int side, const QColor& color) {
    QPixmap pixmap = QPixmap::fromImage(ivraSymbolImage(symbol, QSize(side, side), color, 2.0));
    pixmap.setDevicePixelRatio(2.0);
    icon->setPixmap(pixmap);
    icon->setFixedSize(side, side);
}

// The line is only a background colour at a height of 1; a frame border would take up that single
// row.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(rgba(toQColor(IvraGlassTokens::borderSubtle))));
    return line;
}

QCheckBox* toggle(QWidget* parent) {
    auto* box = new RescueGlassCheckBox(parent);
    box->setFont(ivraFont(IvraTextStyle::body));
    return box;
}

// Fixes the meaning of a picker index: 0 is the deleted cache limit, 1 the single file limit, and
// the rest the revisions per file. The widths, the activation handler and the arrays in reread
// follow the same order.
const std::vector<RetentionOption>& pickerOptions(std::size_t picker) {
    switch (picker) {
        case 0: return deletedCacheLimitOptions();
        case 1: return singleFileLimitOptions();
        default: return revisionsPerFileOptions();
    }
}

}  // namespace

// The binding receives reread as its callback before any widget exists, so the first reread has to
// wait until the constructor's last line.
RescueSettingsView::RescueSettingsView(RescueStudioViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), binding_(this, [this] { reread(); }) {
    setObjectName(QStringLiteral("rescueSettingsView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width. With no horizontal scroll bar, the category grid
    // and the chips have to wrap within that width.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Not a Tab stop of its own: it scrolls to the control the focus reaches.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("settingsContent"));
    // The selector names this one widget, so the rule does not spread to the cards and controls
    // inside it.
    content->setStyleSheet(QStringLiteral("#settingsContent { background: transparent; }"));
    // The content was created without a parent; the scroll area takes ownership here.
    scroll->setWidget(content);
    // The viewport would otherwise fill itself with the palette colour and cover whatever is
    // painted behind the page.
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    title_ = textLabel(ivraFont(IvraTextStyle::title3, IvraFontWeight::bold), Qt::white, content);
    column->addWidget(title_);

    // Safety and engine.
    auto* safety = new SettingsCard(QStringLiteral("settingsSafetyCard"), 12, content);
    guard_ = toggle(safety);
    dedupe_ = toggle(safety);
    hideIcon_ = toggle(safety);
    // Makes one click handler per boolean setting from a pointer to its member. The pointer is
    // captured by value because the handler outlives this call.
    const auto saveField = [this](bool LumbraSettings::*field) {
        return [this, field](bool on) {
            // If the setting already has the clicked value, nothing is published and nothing is
            // saved.
            if (viewModel_.settings.get().*field == on) return;
            viewModel_.settings.mutate([field, on](LumbraSettings& settings) { settings.*field = on; });
            viewModel_.saveSettings();
        };
    };
    // clicked is emitted for a user's press but not for setChecked, so reread can update the boxes
    // without triggering another save.
    QObject::connect(guard_, &QCheckBox::clicked, this, saveField(&LumbraSettings::enforceSameVolumeGuard));
    QObject::connect(dedupe_, &QCheckBox::clicked, this, saveField(&LumbraSettings::deduplicateBySHA256));
    QObject::connect(hideIcon_, &QCheckBox::clicked, this, saveField(&LumbraSettings::hideDockIcon));
    for (QCheckBox* box : {guard_, dedupe_, hideIcon_}) safety->column()->addWidget(box);
    safety->column()->addWidget(divider(safety));
    categoriesHeading_ = textLabel(ivraFont(IvraTextStyle::subheadline, IvraFontWeight::semibold), Qt::white, safety);
    safety->column()->addWidget(categoriesHeading_);
    auto* grid = new QWidget(safety);
    auto* gridLayout = new IvraAdaptiveGridLayout(150, 8, grid);
    gridLayout->setRowSpacing(8);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    // Boxes are appended in the order of allRescueFileCategories, and reread finds each box's
    // category again by that index. Skipping a category here would shift the captions and ticks of
    // those after it.
    for (RescueFileCategory category : allRescueFileCategories) {
        auto* box = toggle(grid);
        box->setFont(ivraFont(IvraTextStyle::callout));
        QObject::connect(box, &QCheckBox::clicked, this, [this, category](bool on) {
            // Adding a category that is present, or erasing one that is absent, leaves the set as
            // it was, so no check of the current state is needed.
            viewModel_.settings.mutate([category, on](LumbraSettings& settings) {
                if (on) settings.enabledCategories.insert(category);
                else settings.enabledCategories.erase(category);
            });
            viewModel_.saveSettings();
        });
        gridLayout->addWidget(box);
        categories_.push_back(box);
    }
    safety->column()->addWidget(grid);
    column->addWidget(safety);

    // Vault retention.
    auto* retention = new SettingsCard(QStringLiteral("settingsRetentionCard"), 12, content);
    auto* head = new QHBoxLayout();
    auto* headText = new QVBoxLayout();
    headText->setSpacing(2);
    retentionTitle_ = textLabel(ivraFont(IvraTextStyle::subheadline, IvraFontWeight::semibold), Qt::white, retention);
    retentionNote_ = textLabel(ivraFont(IvraTextStyle::caption2), toQColor(IvraGlassTokens::textSecondary), retention);
    retentionNote_->setWordWrap(true);
    headText->addWidget(retentionTitle_);
    headText->addWidget(retentionNote_);
    // The stretch gives spare width to the text, so the wrapped note grows while the button keeps
    // its fixed size.
    head->addLayout(headText, 1);
    showVault_ = new IvraLabelButton(IvraButtonKind::glass, "folder", QString(), retention);
    showVault_->setLabelFont(ivraFont(IvraTextStyle::caption));
    showVault_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(showVault_, &QAbstractButton::clicked, this, [this] { viewModel_.revealVaultInFinder(); });
    head->addWidget(showVault_, 0, Qt::AlignVCenter);
    retention->column()->addLayout(head);
    auto* pickerRow = new QHBoxLayout();
    pickerRow->setSpacing(16);
    // One maximum width per picker. A picker added to pickers_ needs an entry here too, or the
    // loop would read past the end.
    const int widths[] = {240, 220, 180};
    for (std::size_t picker = 0; picker < pickers_.size(); ++picker) {
        auto* holder = new QWidget(retention);
        holder->setMaximumWidth(widths[picker]);
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        pickerLabels_[picker] = textLabel(ivraFont(IvraTextStyle::caption), Qt::white, holder);
        row->addWidget(pickerLabels_[picker]);
        auto* combo = new RescueGlassComboBox(holder);
        combo->setFont(ivraFont(IvraTextStyle::caption));
        // Each entry carries its numeric value as item data, so the handler never has to parse a
        // caption. The caption's length is passed along because a string_view need not end in a
        // null character.
        for (const RetentionOption& option : pickerOptions(picker))
            combo->addItem(QString::fromUtf8(option.caption.data(), static_cast<int>(option.caption.size())),
                           QVariant::fromValue<qlonglong>(option.value));
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        row->addWidget(combo, 1);
        // activated is emitted only for a user's choice, so setCurrentIndex in reread does not
        // come back here. The loop index is captured by value, since the loop is long over when
        // the handler runs.
        QObject::connect(combo, &QComboBox::activated, this, [this, picker, combo](int index) {
            const std::int64_t value = combo->itemData(index).toLongLong();
            // One argument carries the new limit and the other two are empty. Choosing 250 MB in
            // the second picker passes (nullopt, 262144000, nullopt). The cast to int is harmless
            // because the largest revision option is 10.
            if (picker == 0) viewModel_.updateVaultRetention(value, std::nullopt, std::nullopt);
            else if (picker == 1) viewModel_.updateVaultRetention(std::nullopt, value, std::nullopt);
            else viewModel_.updateVaultRetention(std::nullopt, std::nullopt, static_cast<int>(value));
            // The picker shows the vault's limit: the old one until the new one is published.
            binding_.scheduleReread();
        });
        pickers_[picker] = combo;
        pickerRow->addWidget(holder);
    }
    pickerRow->addStretch(1);
    retention->column()->addLayout(pickerRow);
    column->addWidget(retention);

    // Signature catalog.
    // The card's 10 points between header and list belong to the list, so they open and close with it.
    auto* catalog = new SettingsCard(QStringLiteral("settingsCatalogCard"), 0, content);
    catalogHeader_ = new IvraDisclosureButton(QSizePolicy::Expanding, catalog);
    auto* header = new QHBoxLayout(catalogHeader_);
    header->setContentsMargins(0, 0, 0, 0);
    auto* magnifier = new QLabel(catalogHeader_);
    setSymbol(magnifier, "doc.text.magnifyingglass", 16, RescueVisualStyle::accent());
    header->addWidget(magnifier);
    catalogTitle_ = textLabel(ivraFont(IvraTextStyle::subheadline, IvraFontWeight::semibold), Qt::white, catalogHeader_);
    header->addWidget(catalogTitle_);
    header->addStretch(1);
    chevron_ = new QLabel(catalogHeader_);
    header->addWidget(chevron_);
    // The labels lie on top of the button and let the mouse through, so a press on the title or an
    // icon still reaches the header.
    for (QLabel* part : {magnifier, catalogTitle_, chevron_}) part->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Only the observed flag is flipped here; the chevron and the list follow in reread, so they
    // also follow a change made elsewhere.
    QObject::connect(catalogHeader_, &QAbstractButton::clicked, this,
                     [this] { viewModel_.showSettingsSignatureList = !viewModel_.showSettingsSignatureList.get(); });
    catalog->column()->addWidget(catalogHeader_);
    catalogList_ = new QWidget(catalog);
    auto* listColumn = new QVBoxLayout(catalogList_);
    listColumn->setContentsMargins(0, 10, 0, 0);
    listColumn->setSpacing(10);
    listColumn->addWidget(divider(catalogList_));
    auto* chipArea = new ChipArea(catalogList_);
    auto* flow = new IvraFlowLayout(6, 6, chipArea);
    flow->setContentsMargins(0, 0, 0, 0);
    // The chips are created once from the catalog. Their text does not depend on the language, so
    // reread leaves them alone.
    for (const FileSignatureSpec& spec : FileSignatureCatalog::allSignatures()) {
        auto* chip = new QLabel(qs(signatureChipText(spec)), chipArea);
        chip->setTextFormat(Qt::PlainText);
        chip->setFont(ivraFont(IvraTextStyle::caption2));
        // The 8 extra pixels are the 4 of padding above and below the text. A font height of 15
        // gives a chip 23 high with a corner radius of 11, since the division drops the half.
        const int height = chip->fontMetrics().height() + 8;
        chip->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: %3px; padding: 4px 8px;")
                                .arg(rgba(toQColor(IvraGlassTokens::textSecondary)),
                                     rgba(toQColor(IvraGlassTokens::surface1)))
                                .arg(height / 2));
        chip->setFixedHeight(height);
        flow->addWidget(chip);
        chips_.push_back(chip);
    }
    listColumn->addWidget(chipArea);
    catalog->column()->addWidget(catalogList_);
    // The animator is given the finished list; whether it starts open is decided by the first
    // reread.
    catalogReveal_ = new IvraDisclosureAnimator(catalogList_, catalogDisclosureMilliseconds);
    column->addWidget(catalog);
    column->addStretch(1);

    // These five values are the state that reread and rereadQuestion read from the view model. A
    // further value read there must be observed here as well, or the page would keep showing its
    // old state.
    binding_.observe(viewModel_.language);
    binding_.observe(viewModel_.settings);
    binding_.observe(viewModel_.vaultConfig);
    binding_.observe(viewModel_.showSettingsSignatureList);
    binding_.observe(viewModel_.pendingVaultRetention);
    // Fills in the captions and states for the first time, now that every widget and the animator
    // exist.
    binding_.rereadNow();
}

// Writes the whole page from the current state instead of tracking what changed. Running it again
// with the same state leads to the same result, so any observed change may trigger it.
void RescueSettingsView::reread() {
    const auto language = viewModel_.language.get();
    const RescueSettingsTexts texts = rescueSettingsTexts(language);
    const LumbraSettings& settings = viewModel_.settings.get();

    title_->setText(qs(texts.title));
    guard_->setText(qs(texts.sameVolumeGuard));
    dedupe_->setText(qs(texts.deduplicate));
    hideIcon_->setText(qs(texts.hideTaskbarIcon));
    guard_->setChecked(settings.enforceSameVolumeGuard);
    dedupe_->setChecked(settings.deduplicateBySHA256);
    hideIcon_->setChecked(settings.hideDockIcon);
    categoriesHeading_->setText(qs(texts.categoriesHeading));
    for (std::size_t index = 0; index < categories_.size(); ++index) {
        const RescueFileCategory category = allRescueFileCategories[index];
        categories_[index]->setText(qs(settingsCategoryCaption(category, language)));
        categories_[index]->setChecked(settings.enabledCategories.contains(category));
    }

    retentionTitle_->setText(qs(texts.retentionTitle));
    retentionNote_->setText(qs(texts.retentionNote));
    showVault_->setLabel(qs(texts.showVault));
    const RecoveryVaultConfig& config = viewModel_.vaultConfig.get();
    // Both arrays follow the picker order of pickerOptions. The revision count is widened to 64
    // bits so that all three limits can be looked up by the same function.
    const std::int64_t stored[] = {config.maxVaultBytes, config.maxSingleFileBytes, config.maxRevisionsPerFile};
    const std::string* captions[] = {&texts.deletedCacheLimit, &texts.singleFileLimit, &texts.revisionsPerFile};
    for (std::size_t picker = 0; picker < pickers_.size(); ++picker) {
        pickerLabels_[picker]->setText(qs(*captions[picker]));
        const auto selected = selectedRetentionOption(pickerOptions(picker), stored[picker]);
        // Index -1 leaves the picker without a selection. A stored revision count of 7 matches
        // none of 1, 3, 5 and 10, and showing a neighbouring option would misstate the limit.
        pickers_[picker]->setCurrentIndex(selected ? static_cast<int>(*selected) : -1);
        ivraLabelComboBox(*pickers_[picker], qs(*captions[picker]));
    }

    const bool expanded = viewModel_.showSettingsSignatureList.get();
    catalogTitle_->setText(qs(signatureCatalogTitle(FileSignatureCatalog::allSignatures().size(), language)));
    // The title is a separate label on the button, not the button's own text, so it is passed on
    // as the accessible name. This must come after the title has been set in the current language.
    ivra::ui::ivraSetAccessibleName(catalogHeader_, catalogTitle_->text());
    catalogHeader_->setExpanded(expanded, language);
    chevronSymbol_ = std::string(signatureCatalogChevron(expanded));
    setSymbol(chevron_, chevronSymbol_, 11, toQColor(IvraGlassTokens::textSecondary));
    catalogReveal_->setExpanded(expanded);

    rereadQuestion();
}

// Compares the pending retention change with the one last asked about. A new change opens a
// question, a vanished one closes it, and an unchanged one does nothing.
void RescueSettingsView::rereadQuestion() {
    const auto& pending = viewModel_.pendingVaultRetention.get();
    // Rereads caused by other values, such as a settings change, stop here and do not open the
    // same question twice. A language change stops here too, so an open question keeps the texts
    // it was opened with.
    if (pending == askedAbout_) return;
    // Recorded before the question opens, so a reread that happens meanwhile finds the two equal
    // and returns.
    askedAbout_ = pending;
    if (!pending) {
        // Withdrawn: the old question's answer no longer applies.
        question_.close();
        return;
    }
    const RetentionPruneQuestion texts =
        retentionPruneQuestion(pending->copiesToRemove, pending->bytesToRemove, viewModel_.language.get());
    question_.open(this, QStringLiteral("retentionPruneQuestion"), texts.title, texts.message,
                   {{texts.keep, ivra::ui::IvraQuestionRole::cancel,
                     [this] {
                         // Cleared before the view model is told. Once the pending change is gone,
                         // a reread finds both sides empty and does not take the answer for a
                         // withdrawal. A later request with identical numbers is then asked again.
                         askedAbout_.reset();
                         viewModel_.cancelVaultRetention();
                     }},
                    {texts.confirm, ivra::ui::IvraQuestionRole::destructive,
                     [this] {
                         // The same order applies to a confirmation: the question counts as
                         // answered before the view model acts on it.
                         askedAbout_.reset();
                         viewModel_.confirmVaultRetention();
                     }}},
                   0);
}

}  // namespace lumbra::app
