/*
 * Builds the controls above the carver's results: search field, filters, session actions, raw
 * search panel and category pills. Control runs in a loop: a click or choice writes to the view
 * model or calls it, the binding observes the changed field, and reread sets the widgets from the
 * model again. Both widgets build their children first and call rereadNow last, because reread
 * uses the child pointers without checking them. Since reread also changes controls that have
 * handlers of their own, those handlers must not take such a change for a user's choice.
 */
#include "LumbraApp/Views/Carver/CarverResultToolbar.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Components/IvraDisclosureAnimator.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Layout/IvraFlowLayout.hpp"
#include "IvraKit/UI/Layout/IvraTabOrder.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleComboBox.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Carver/RawSearchPanel.hpp"
#include "LumbraApp/Views/Shared/RescueGlassControls.hpp"
#include "LumbraApp/Views/Shared/RescueSidewaysWheel.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

namespace lumbra::app {

using ivra::IvraGlassTokens;
using namespace ivra::ui;

namespace {

// Shared by the capsule buttons and by the pill strip's height, which must agree for the pills to
// fit.
QFont captionSemibold() { return ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold); }

// The label starts empty; the toolbar's reread sets it in the current language, so a button added
// here needs a line there as well.
IvraLabelButton* actionButton(const char* name, std::string symbol, QWidget* parent) {
    auto* button = new IvraLabelButton(IvraButtonKind::glass, std::move(symbol), QString(), parent);
    button->setObjectName(QLatin1String(name));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// The width is fixed, so a change of language or of the chosen row does not move the neighbouring
// controls.
QComboBox* picker(const char* name, int width, QWidget* parent) {
    auto* combo = new RescueGlassComboBox(parent);
    combo->setObjectName(QLatin1String(name));
    combo->setFixedWidth(width);
    combo->setFont(ivraFont(IvraTextStyle::caption));
    return combo;
}

/// Replaces a picker's rows only when they differ, so an open popup is not disturbed.
void setRows(QComboBox* combo, const std::vector<std::string>& rows, int current) {
    // A different count already decides the matter, and the loop then compares no text.
    bool same = combo->count() == static_cast<int>(rows.size());
    for (int index = 0; same && index < combo->count(); ++index) same = combo->itemText(index) == qs(rows[static_cast<std::size_t>(index)]);
    if (!same) {
        combo->clear();
        for (const auto& row : rows) combo->addItem(qs(row));
    }
    // Refilling an emptied combo box makes its first row current, so the wanted row is set after
    // the rows and not before.
    if (combo->currentIndex() != current) combo->setCurrentIndex(current);
}

}  // namespace

// MARK: capsule button

CarverCapsuleButton::CarverCapsuleButton(std::string symbol, qreal horizontalPadding, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), horizontalPadding_(horizontalPadding) {
    // The size hint is measured with this font, so it is set before a layout first asks for the
    // size.
    setFont(captionSemibold());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CarverCapsuleButton::setSelectedLook(bool selected) {
    // Reread calls this on each pass, also when nothing changed, and the early return saves the
    // repaint.
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

QSize CarverCapsuleButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // A symbol takes a square one text line high, so its button does not depend on the text. With
    // a line height of 16 and a padding of 8 the button is 32 by 26.
    const int content = symbol_.empty() ? metrics.horizontalAdvance(text()) : metrics.height();
    // Adding 0.5 before the cast rounds to the nearest pixel instead of cutting off a fractional
    // padding.
    return QSize(static_cast<int>(content + 2 * horizontalPadding_ + 0.5), metrics.height() + 10);
}

void CarverCapsuleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(selected_ ? RescueVisualStyle::accent() : toQColor(IvraGlassTokens::surface2));
    // A radius of half the height turns both ends into half circles at whatever height the font
    // gives.
    painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    // The symbol wins over the text: a button with a symbol does not draw its text, so its meaning
    // has to come from the tooltip and the accessible name.
    if (symbol_.empty()) {
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    } else {
        const qreal side = QFontMetrics(font()).height() - 2;
        ivraPaintSymbol(painter, symbol_, QRectF(shape.center().x() - side / 2, shape.center().y() - side / 2, side, side),
                        Qt::white);
    }
}

// MARK: toolbar

CarverResultToolbar::CarverResultToolbar(RescueStudioViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), binding_(this, [this] { reread(); }) {
    // The binding's callback is already set by the initializer list, but the widgets it touches do
    // not exist yet. Nothing in this body may cause a reread before the last line.
    setObjectName(QStringLiteral("carverResultToolbar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* filters = new QWidget(this);
    auto* filterRow = new IvraFlowLayout(8, 6, filters);
    filterRow->setContentsMargins(0, 0, 0, 0);
    search_ = new QLineEdit(filters);
    search_->setObjectName(QStringLiteral("carveSearchField"));
    search_->setFixedWidth(220);
    search_->setFont(ivraFont(IvraTextStyle::caption));
    search_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: white; border: 1px solid %2; "
                                          "border-radius: 6px; padding: 3px 6px; }")
                               .arg(rgba(toQColor(IvraGlassTokens::surface2)), rgba(toQColor(IvraGlassTokens::borderSubtle))));
    // Typed text goes straight to the view model, whose change leads back to reread, where the
    // field is set from the same string.
    followText(search_, this, [this](const QString& text) { viewModel_.carveSearchQuery = text.toStdString(); });
    filterRow->addWidget(search_);
    fileSystems_ = new RescueGlassCheckBox(filters);
    fileSystems_->setText(QStringLiteral("FAT32 / ExFAT / NTFS / ext4"));
    fileSystems_->setObjectName(QStringLiteral("carveFileSystemScan"));
    fileSystems_->setFont(captionSemibold());
    fileSystems_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(fileSystems_, &QCheckBox::toggled, this, [this](bool on) {
        // Qt sends toggled for setChecked too, so reread's own update arrives here. The comparison
        // stops it from writing the same value back to the model.
        if (viewModel_.includeFAT32FilenameScan.get() != on) viewModel_.includeFAT32FilenameScan = on;
    });
    filterRow->addWidget(fileSystems_);
    integrity_ = picker("carveIntegrityPicker", 126, filters);
    // Qt sends activated only when the user picks a row, not when the code sets one. It also fires
    // when the current row is picked again, which writes the same filter once more.
    QObject::connect(integrity_, &QComboBox::activated, this, [this](int index) {
        if (filling_) return;
        // Row 0 clears the filter, and the other rows are shifted by one: row 2 takes entry 1 of
        // allRescueIntegrities. Reread does the reverse by adding 1 to the enumerator, so the
        // array must list the grades in enumerator order.
        viewModel_.carveIntegrityFilter =
            index <= 0 ? std::nullopt : std::optional<RescueIntegrity>(allRescueIntegrities[static_cast<std::size_t>(index - 1)]);
    });
    filterRow->addWidget(integrity_);
    size_ = picker("carveSizePicker", 118, filters);
    QObject::connect(size_, &QComboBox::activated, this, [this](int index) {
        if (filling_ || index < 0) return;
        // This list has no extra first row, so the row is the array position itself. The array
        // must be in enumerator order, because reread shows the enumerator's value as the row.
        viewModel_.carveMinSizeFilter = allCarveMinSizeFilters[static_cast<std::size_t>(index)];
    });
    filterRow->addWidget(size_);
    sort_ = picker("carveSortPicker", 138, filters);
    QObject::connect(sort_, &QComboBox::activated, this, [this](int index) {
        if (filling_ || index < 0) return;
        // Reread makes the rows by walking this same array, so row and entry agree; the current
        // row there is again the enumerator's value.
        viewModel_.carveSortOrder = allCarveSortOrders[static_cast<std::size_t>(index)];
    });
    filterRow->addWidget(sort_);
    column->addWidget(filters);

    auto* actions = new QWidget(this);
    auto* actionRow = new IvraFlowLayout(8, 6, actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    selectAll_ = actionButton("carveSelectAll", "", actions);
    QObject::connect(selectAll_, &QAbstractButton::clicked, this, [this] { viewModel_.selectAllFiltered(); });
    clear_ = actionButton("carveClearSelection", "", actions);
    // Assigning an empty set drops the whole selection, including items that the current filters
    // hide.
    QObject::connect(clear_, &QAbstractButton::clicked, this, [this] { viewModel_.selectedCarveIDs = std::set<Uuid>{}; });
    save_ = actionButton("carveSaveSession", "", actions);
    QObject::connect(save_, &QAbstractButton::clicked, this, [this] { viewModel_.saveCurrentScanSession(); });
    load_ = actionButton("carveLoadSession", "", actions);
    QObject::connect(load_, &QAbstractButton::clicked, this, [this] { viewModel_.loadSavedScanSession(); });
    rawSearch_ = actionButton("carveRawSearchToggle", "magnifyingglass.circle", actions);
    QObject::connect(rawSearch_, &QAbstractButton::clicked, this,
                     [this] { viewModel_.showRawPatternSearch = !viewModel_.showRawPatternSearch.get(); });
    report_ = actionButton("carveOpenReport", "doc.richtext", actions);
    QObject::connect(report_, &QAbstractButton::clicked, this, [this] { viewModel_.openLastHTMLReport(); });
    // This order is the order on screen. The raw search and report buttons are in the row from the
    // start, and reread only shows or hides them.
    for (auto* button : {selectAll_, clear_, save_, load_, rawSearch_, report_}) actionRow->addWidget(button);
    column->addWidget(actions);

    // The panel is made before its animator, which is given the panel to work on.
    panel_ = new RawSearchPanel(viewModel_, this);
    column->addWidget(panel_);
    // The panel opens and closes with the toggle's ease-in-out of 0.16 s.
    panelReveal_ = new ivra::ui::IvraDisclosureAnimator(panel_, 160);

    // The braced list needs one pointer type, so only these two fields share a loop; the others
    // are observed one by one. A field that reread uses but that is not observed would leave the
    // toolbar stale until another one changes.
    for (auto* field : {&viewModel_.carveSearchQuery, &viewModel_.selectedCarveSourcePath}) binding_.observe(*field);
    binding_.observe(viewModel_.language);
    binding_.observe(viewModel_.includeFAT32FilenameScan);
    binding_.observe(viewModel_.carveIntegrityFilter);
    binding_.observe(viewModel_.carveMinSizeFilter);
    binding_.observe(viewModel_.carveSortOrder);
    binding_.observe(viewModel_.carvedItems);
    binding_.observe(viewModel_.lastBatchResult);
    binding_.observe(viewModel_.showRawPatternSearch);
    // The first fill, when labels, rows and visibility get their values.
    binding_.rereadNow();
}

void CarverResultToolbar::reread() {
    const auto language = viewModel_.language.get();
    const auto text = [language](std::string_view en, std::string_view tr) {
        return qs(ivra::ivraText(en, tr, std::nullopt, language));
    };
    search_->setPlaceholderText(text("Search filename, extension, or note…", "Dosya adı, uzantı veya not ara…"));
    ivra::ui::ivraSetAccessibleName(search_, search_->placeholderText());
    setTextIfDifferent(search_, qs(viewModel_.carveSearchQuery.get()));
    if (fileSystems_->isChecked() != viewModel_.includeFAT32FilenameScan.get())
        fileSystems_->setChecked(viewModel_.includeFAT32FilenameScan.get());
    fileSystems_->setToolTip(text(
        "Scan FAT32, ExFAT, NTFS ($MFT) & Linux ext4 deleted entries to recover original filenames & folder paths.",
        "Orijinal dosya adlarını ve klasör yollarını kurtarmak için FAT32, ExFAT, NTFS ($MFT) ve Linux ext4 silinen "
        "kayıtlarını tarar."));

    // While this is set the picker handlers return at once, so clearing and refilling the rows
    // cannot change a filter. It must be reset after the last setRows, or the pickers would ignore
    // the user.
    filling_ = true;
    const auto& integrity = viewModel_.carveIntegrityFilter.get();
    // No filter shows row 0, and a grade with value 1 shows row 2, past the "All Integrity" row.
    setRows(integrity_, carverIntegrityRows(language), integrity ? static_cast<int>(*integrity) + 1 : 0);
    setRows(size_, carverMinSizeRows(language), static_cast<int>(viewModel_.carveMinSizeFilter.get()));
    // The rows are made anew on each pass because the labels depend on the language; setRows then
    // leaves the picker alone if they are equal.
    std::vector<std::string> sortRows;
    for (const auto order : allCarveSortOrders) sortRows.push_back(label(order, language));
    setRows(sort_, sortRows, static_cast<int>(viewModel_.carveSortOrder.get()));
    filling_ = false;
    const CarverToolbarPickerLabels labels = carverToolbarPickerLabels(language);
    // Done after the rows and the current row are set, so the label is applied to the picker's
    // final content.
    ivraLabelComboBox(*integrity_, qs(labels.integrity));
    ivraLabelComboBox(*size_, qs(labels.minimumSize));
    ivraLabelComboBox(*sort_, qs(labels.sortOrder));

    CarverToolbarInput input;
    input.source = viewModel_.selectedCarveSourcePath.get();
    input.sourceIsDirectory = RescueStudioViewModel::isDirectoryPath(input.source);
    input.hasItems = !viewModel_.carvedItems->empty();
    const auto& batch = viewModel_.lastBatchResult.get();
    // The batch is tested before it is used: with no batch yet there is no report, and the button
    // stays hidden.
    input.hasHTMLReport = batch && batch->htmlReportPath.has_value();
    input.showRawPatternSearch = viewModel_.showRawPatternSearch.get();
    const auto state = carverToolbarState(input);

    selectAll_->setLabel(text("Select All", "Tümünü Seç"));
    clear_->setLabel(text("Clear", "Temizle"));
    save_->setLabel(text("Save Session", "Oturumu Kaydet"));
    save_->setEnabled(state.saveSessionEnabled);
    load_->setLabel(text("Load Session", "Oturum Yükle"));
    rawSearch_->setLabel(text("Raw Text / Hex Search", "Ham Metin / Hex Ara"));
    rawSearch_->setVisible(state.rawSearchButton);
    report_->setLabel(text("Open HTML Audit Report", "HTML Adli Raporu Aç"));
    report_->setVisible(state.reportButton);
    // The animator gets the wanted state on each pass, also when some other field caused the
    // reread.
    panelReveal_->setExpanded(state.rawSearchPanel);
}

// MARK: category pills

CarverCategoryPillRow::CarverCategoryPillRow(RescueStudioViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), binding_(this, [this] { reread(); }) {
    setObjectName(QStringLiteral("carverCategoryPills"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the strip grow to the width of the view when the pills need less, and keep its own
    // minimum width, to be scrolled, when they need more.
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* strip = new QWidget(scroll);
    strip->setAttribute(Qt::WA_TranslucentBackground);
    strip->setStyleSheet(QStringLiteral("background: transparent;"));
    pillLayout_ = new QHBoxLayout(strip);
    pillLayout_->setContentsMargins(0, 0, 0, 0);
    pillLayout_->setSpacing(6);
    // This stretch stays the last entry of the layout and pushes the pills to the left. Pills are
    // inserted before it, not appended.
    pillLayout_->addStretch(1);
    scroll->setWidget(strip);
    scroll->setObjectName(QStringLiteral("carverCategoryPillStrip"));
    // The pills are the Tab stops; the strip scrolls to the one that has the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scrollSidewaysWithWheel(scroll);
    scroll->viewport()->setAutoFillBackground(false);
    // The same sum as the capsule button's height hint, so a pill fits without being cut; change
    // both together.
    scroll->setFixedHeight(QFontMetrics(captionSemibold()).height() + 10);
    row->addWidget(scroll, 1);

    // The view buttons sit outside the scroll area, so they stay in sight however many pills there
    // are.
    auto* modes = new QHBoxLayout();
    modes->setSpacing(3);
    flat_ = new CarverCapsuleButton("list.bullet", 8, this);
    flat_->setObjectName(QStringLiteral("carveFlatListButton"));
    // The two buttons are not checkable. Each writes its own fixed value, so clicking the active
    // one changes nothing, and reread moves the highlight.
    QObject::connect(flat_, &QAbstractButton::clicked, this, [this] { viewModel_.carveGroupByFolder = false; });
    grouped_ = new CarverCapsuleButton("folder.fill", 8, this);
    grouped_->setObjectName(QStringLiteral("carveGroupedListButton"));
    QObject::connect(grouped_, &QAbstractButton::clicked, this, [this] { viewModel_.carveGroupByFolder = true; });
    modes->addWidget(flat_);
    modes->addWidget(grouped_);
    row->addLayout(modes);

    binding_.observe(viewModel_.carvedItems);
    binding_.observe(viewModel_.selectedCarveCategory);
    binding_.observe(viewModel_.language);
    binding_.observe(viewModel_.carveGroupByFolder);
    binding_.rereadNow();
}

void CarverCategoryPillRow::reread() {
    const auto language = viewModel_.language.get();
    const auto pills = carverCategoryPills(viewModel_.carvedItems.get(), viewModel_.selectedCarveCategory.get(), language);
    // Comparing with the last pills avoids a rebuild when only the grouping changed, which would
    // take the keyboard focus from a pill.
    if (pills != shown_) {
        // Pills are few (at most nine): rebuilt whole when a count, a caption or the choice changes.
        for (auto* button : pillButtons_) {
            pillLayout_->removeWidget(button);
            // Deletion waits for the event loop, so a pill is not destroyed inside its own click
            // signal if that click is what led here.
            button->deleteLater();
        }
        pillButtons_.clear();
        for (std::size_t index = 0; index < pills.size(); ++index) {
            auto* pill = new CarverCapsuleButton("", 10, pillLayout_->parentWidget());
            pill->setText(qs(pills[index].title));
            ivra::ui::ivraSetAccessibleName(pill, pill->text());
            pill->setSelectedLook(pills[index].selected);
            // Copied for the handler, because pills is a local list that is gone when the click
            // comes. The All pill carries an empty optional, so clicking it clears the category.
            const auto category = pills[index].category;
            QObject::connect(pill, &QAbstractButton::clicked, this,
                             [this, category] { viewModel_.selectedCarveCategory = category; });
            // Position index is right because the old pills are already out of the layout and the
            // stretch is behind the new ones.
            pillLayout_->insertWidget(static_cast<int>(index), pill);
            pillButtons_.push_back(pill);
        }
        // Made after the rest of the window: put in their place, before the view buttons.
        ivra::ui::ivraPlaceInTabOrderAfter(pillLayout_->parentWidget(),
                                           std::vector<QWidget*>(pillButtons_.begin(), pillButtons_.end()));
        // Stored only once the buttons match it, as the next reread trusts this copy to tell what
        // is on screen.
        shown_ = pills;
    }
    // Outside the comparison, since the grouping and the tooltips can change while the pills stay
    // the same.
    const bool grouped = viewModel_.carveGroupByFolder.get();
    flat_->setSelectedLook(!grouped);
    grouped_->setSelectedLook(grouped);
    const auto text = [language](std::string_view en, std::string_view tr) {
        return qs(ivra::ivraText(en, tr, std::nullopt, language));
    };
    flat_->setToolTip(text("Flat File List", "Düz Dosya Listesi"));
    // These buttons show only a symbol, so the tooltip also serves as the name a screen reader
    // gives.
    ivra::ui::ivraSetAccessibleName(flat_, flat_->toolTip());
    grouped_->setToolTip(text("Group by Original Folder Tree", "Orijinal Klasör Ağacına Göre Grupla"));
    ivra::ui::ivraSetAccessibleName(grouped_, grouped_->toolTip());
}

}  // namespace lumbra::app
