/*
 * Builds the raw search controls once in the constructor and refreshes them from the view model in
 * a single function, reread(). Input runs the other way: typing, picking a mode or pressing a
 * button writes to the view model or calls it, and the five observed properties bring the outcome
 * back through reread(). The match chips are replaced only when the ids to be shown differ from
 * those on screen. Each chip keeps its own copy of its match, so a click does not depend on the
 * result list staying as it was.
 */
#include "LumbraApp/Views/Carver/RawSearchPanel.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Layout/IvraTabOrder.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleComboBox.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Carver/CarverResultPresentation.hpp"
#include "LumbraApp/Views/Shared/RescueGlassControls.hpp"
#include "LumbraApp/Views/Shared/RescueSidewaysWheel.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

namespace lumbra::app {

using ivra::IvraGlassTokens;
using namespace ivra::ui;

namespace {

// sizeHint() and paintEvent() both take their fonts from these two functions, so the measured text
// and the drawn text agree.
QFont offsetFont() {
    return ivraLiteralFont(ivraFont(ivraTextStyleSpec(IvraTextStyle::caption2).pixelSize, IvraFontWeight::bold, true));
}
// Bytes from the disk, shown as they are.
QFont snippetFont() { return ivraLiteralFont(ivraFont(10, IvraFontWeight::regular, true)); }
// Caps the snippet's share of a chip's width. A snippet 300 wide counts as 220, which with the
// padding of 16 gives a chip 236 wide, unless the offset is wider still.
constexpr int snippetWidth = 220;

}  // namespace

RawMatchChip::RawMatchChip(const QString& offset, const QString& snippet, QWidget* parent)
    : QAbstractButton(parent), offset_(offset), snippet_(snippet) {
    setCursor(Qt::PointingHandCursor);
    // Fixed in both directions, so the strip's layout gives a chip just its sizeHint() and the
    // trailing stretch takes the spare room.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The texts are painted by hand and no button text is set, so assistive tools need a name
    // given here: the offset, without the snippet.
    ivra::ui::ivraSetAccessibleName(this, offset);
}

// The padding mirrors the rectangles in paintEvent(): 8 at each side, 5 above, 2 between the lines
// and 5 below. Line heights of 14 and 12 give 14 + 2 + 12 + 10 = 38. Change both places together.
QSize RawMatchChip::sizeHint() const {
    const QFontMetrics offsetMetrics(offsetFont());
    const QFontMetrics snippetMetrics(snippetFont());
    const int width = std::max(offsetMetrics.horizontalAdvance(offset_),
                               std::min(snippetWidth, snippetMetrics.horizontalAdvance(snippet_)));
    return QSize(width + 16, offsetMetrics.height() + 2 + snippetMetrics.height() + 10);
}

void RawMatchChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the 0.6 pen width, so the outline is not cut off at the widget's edge.
    const QRectF shape = QRectF(rect()).adjusted(0.3, 0.3, -0.3, -0.3);
    painter.setPen(QPen(toQColor(IvraGlassTokens::borderSubtle), 0.6));
    painter.setBrush(toQColor(IvraGlassTokens::surface2));
    painter.drawRoundedRect(shape, 7, 7);
    const QFontMetrics offsetMetrics(offsetFont());
    const QFontMetrics snippetMetrics(snippetFont());
    painter.setFont(offsetFont());
    painter.setPen(RescueVisualStyle::accent());
    painter.drawText(QRect(8, 5, width() - 16, offsetMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, offset_);
    painter.setFont(snippetFont());
    painter.setPen(Qt::white);
    // A snippet wider than the cap in sizeHint() ends in an ellipsis here: a chip 236 wide leaves
    // 220 for the text.
    painter.drawText(QRect(8, 5 + offsetMetrics.height() + 2, width() - 16, snippetMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, snippetMetrics.elidedText(snippet_, Qt::ElideRight, width() - 16));
}

// binding_ is the last member declared, so it is destroyed before the chip vectors and the flag
// that reread() uses.
RawSearchPanel::RawSearchPanel(RescueStudioViewModel& viewModel, QWidget* parent)
    : QFrame(parent), viewModel_(viewModel), binding_(this, [this] { reread(); }) {
    setObjectName(QStringLiteral("rawSearchPanel"));
    setStyleSheet(QStringLiteral("#rawSearchPanel { background: %1; border: 0.7px solid %2; border-radius: 10px; }")
                      .arg(rgba(toQColor(IvraGlassTokens::surface1)), rgba(withAlpha(RescueVisualStyle::accent(), 0.32))));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);

    auto* queryRow = new QHBoxLayout();
    queryRow->setSpacing(8);
    query_ = new QLineEdit(this);
    query_->setObjectName(QStringLiteral("rawSearchQuery"));
    query_->setFont(ivraFont(IvraTextStyle::caption));
    query_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: white; border: 1px solid %2; "
                                         "border-radius: 6px; padding: 3px 6px; }")
                              .arg(rgba(toQColor(IvraGlassTokens::surface2)), rgba(toQColor(IvraGlassTokens::borderSubtle))));
    // Each edit goes to the view model as UTF-8. The query is observed, so reread() follows and
    // compares it with the field's text before writing it back.
    followText(query_, this, [this](const QString& text) { viewModel_.rawPatternQuery = text.toStdString(); });
    queryRow->addWidget(query_, 1);
    mode_ = new RescueGlassComboBox(this);
    mode_->setObjectName(QStringLiteral("rawSearchMode"));
    mode_->setFixedWidth(190);
    mode_->setFont(ivraFont(IvraTextStyle::caption));
    // activated reports a choice by the user, not an index set by code. The index can be looked up
    // in allRawSearchModes because reread() adds the items in that array's order.
    QObject::connect(mode_, &QComboBox::activated, this, [this](int index) {
        // A negative index cast to size_t would become huge and read far outside the array.
        if (filling_ || index < 0) return;
        viewModel_.rawPatternMode = allRawSearchModes[static_cast<std::size_t>(index)];
    });
    queryRow->addWidget(mode_);
    search_ = new IvraLabelButton(IvraButtonKind::primary, "", QString(), this);
    search_->setObjectName(QStringLiteral("rawSearchStart"));
    search_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(search_, &QAbstractButton::clicked, this, [this] { viewModel_.runRawPatternSearch(); });
    queryRow->addWidget(search_);
    column->addLayout(queryRow);

    // One parent for the header, the button and the strip, so a single setVisible() in reread()
    // shows or hides all of them.
    matchRow_ = new QWidget(this);
    auto* matches = new QVBoxLayout(matchRow_);
    matches->setContentsMargins(0, 0, 0, 0);
    matches->setSpacing(8);
    auto* headerRow = new QHBoxLayout();
    header_ = new QLabel(matchRow_);
    header_->setFont(ivraFont(IvraTextStyle::caption2, IvraFontWeight::semibold));
    header_->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(RescueVisualStyle::gold())));
    headerRow->addWidget(header_);
    headerRow->addStretch(1);
    addAll_ = new IvraLabelButton(IvraButtonKind::glass, "", QString(), matchRow_);
    addAll_->setObjectName(QStringLiteral("rawSearchAddAll"));
    addAll_->setLabelFont(ivraFont(IvraTextStyle::caption2, IvraFontWeight::semibold));
    addAll_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(addAll_, &QAbstractButton::clicked, this, [this] { viewModel_.addRawPatternMatchesToRecoveryList(); });
    headerRow->addWidget(addAll_);
    matches->addLayout(headerRow);
    strip_ = new QScrollArea(matchRow_);
    strip_->setFrameShape(QFrame::NoFrame);
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setWidgetResizable(true);
    // The chips are the Tab stops; the strip scrolls to the one that has the focus.
    strip_->setFocusPolicy(Qt::NoFocus);
    strip_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    auto* chipStrip = new QWidget(strip_);
    chipStrip->setStyleSheet(QStringLiteral("background: transparent;"));
    chipLayout_ = new QHBoxLayout(chipStrip);
    chipLayout_->setContentsMargins(0, 0, 0, 0);
    chipLayout_->setSpacing(6);
    // The stretch stays last: chips are inserted before it by index and so pack to the left.
    chipLayout_->addStretch(1);
    strip_->setWidget(chipStrip);
    strip_->setObjectName(QStringLiteral("rawSearchMatchStrip"));
    scrollSidewaysWithWheel(strip_);
    strip_->viewport()->setAutoFillBackground(false);
    // A chip's height depends on its fonts alone, so a temporary chip with any text gives the
    // height for all of them.
    strip_->setFixedHeight(RawMatchChip(QStringLiteral("0x0"), QStringLiteral("x")).sizeHint().height());
    matches->addWidget(strip_);
    column->addWidget(matchRow_);

    binding_.observe(viewModel_.language);
    binding_.observe(viewModel_.rawPatternQuery);
    binding_.observe(viewModel_.rawPatternMode);
    binding_.observe(viewModel_.isSearchingRawPattern);
    binding_.observe(viewModel_.rawPatternMatches);
    // The controls were made without their texts and the combo box without items; this first pass
    // fills them.
    binding_.rereadNow();
}

void RawSearchPanel::reread() {
    const auto language = viewModel_.language.get();
    const auto text = [language](std::string_view en, std::string_view tr) {
        return qs(ivra::ivraText(en, tr, std::nullopt, language));
    };
    query_->setPlaceholderText(text("Search deleted text snippet or hex bytes (e.g. 'SELECT' or 'FF D8 FF')…",
                                    "Silinen metin veya hex bayt ara (ör. 'Fatura' veya 'FF D8 FF')…"));
    ivra::ui::ivraSetAccessibleName(query_, query_->placeholderText());
    setTextIfDifferent(query_, qs(viewModel_.rawPatternQuery.get()));
    // While this is set, the mode picker's handler ignores what happens to the combo box, so
    // refilling it cannot overwrite the chosen mode.
    filling_ = true;
    // The items are rebuilt only when their number or a label differs: on the first pass, when the
    // box is empty, or after a language switch. Otherwise the list is left alone.
    bool same = mode_->count() == static_cast<int>(allRawSearchModes.size());
    for (std::size_t index = 0; same && index < allRawSearchModes.size(); ++index)
        same = mode_->itemText(static_cast<int>(index)) == qs(label(allRawSearchModes[index], language));
    if (!same) {
        mode_->clear();
        for (const auto mode : allRawSearchModes) mode_->addItem(qs(label(mode, language)));
    }
    // The mode's enum value serves as the row number here, so allRawSearchModes has to list the
    // modes in enum order, starting from 0.
    const int current = static_cast<int>(viewModel_.rawPatternMode.get());
    if (mode_->currentIndex() != current) mode_->setCurrentIndex(current);
    ivraLabelComboBox(*mode_, qs(rawSearchModePickerLabel(language)));
    filling_ = false;

    const auto& matches = viewModel_.rawPatternMatches.get();
    const auto state = rawSearchPanelState(viewModel_.rawPatternQuery.get(), viewModel_.isSearchingRawPattern.get(),
                                           matches.size(), language);
    search_->setLabel(text("Search Sectors", "Sektörlerde Ara"));
    search_->setBusy(state.spinning);
    search_->setEnabled(state.searchEnabled);
    header_->setText(qs(state.header));
    addAll_->setLabel(text("Add All to Recovery List", "Tümünü Kurtarma Listesine Ekle"));
    matchRow_->setVisible(state.showsMatches);

    // Compares ids for the shown slice only. Equal ids end the refresh here, so typing or a
    // language switch keeps the chips, their focus and the scroll position; the chips hold no
    // translated text. chipCount must not exceed the number of matches.
    std::vector<Uuid> ids;
    for (std::size_t index = 0; index < state.chipCount; ++index) ids.push_back(matches[index].id);
    if (ids == shownChips_) return;
    shownChips_ = ids;
    // Taken out of the layout at once but deleted later, from the event loop, so a chip still
    // handling an event is not destroyed under it.
    for (auto* chip : chips_) {
        chipLayout_->removeWidget(chip);
        chip->deleteLater();
    }
    chips_.clear();
    for (std::size_t index = 0; index < state.chipCount; ++index) {
        const RawPatternMatch& match = matches[index];
        auto* chip = new RawMatchChip(qs(hexOffsetText(match.matchOffset)), qs(match.snippetPreview),
                                      chipLayout_->parentWidget());
        // The match is captured by value because the handler outlives this call and the view
        // model's list may be replaced. The source path, in contrast, is read at the click.
        QObject::connect(chip, &QAbstractButton::clicked, this, [this, match] {
            // Every chip inspects its match as item 001: the number only names the slice.
            viewModel_.inspectCarvedItem(match.toRecoverableItem(viewModel_.selectedCarveSourcePath.get(), 1));
        });
        chipLayout_->insertWidget(static_cast<int>(index), chip);
        chips_.push_back(chip);
    }
    // Made after the rest of the window: put in their place, after the panel's own controls.
    ivra::ui::ivraPlaceInTabOrderAfter(chipLayout_->parentWidget(), std::vector<QWidget*>(chips_.begin(), chips_.end()));
}

}  // namespace lumbra::app
