/*
 * Shows the external disks and their volumes as a row of clickable chips and passes a picked one
 * to the host through a callback. Changes in the view model and in the selected path both lead to
 * reread(), which refreshes the texts and works out the chips. When the result differs from what
 * is shown, rebuildChips() replaces the whole row with skeletons, an empty-state line or new
 * chips. A chip takes its size and its painting from the same Look, so sizeHint() and paintEvent()
 * have to agree on fonts and gaps.
 */
#include "LumbraApp/Views/Shared/RescueConnectedDrivePickerBar.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Layout/IvraTabOrder.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Shared/RescueSidewaysWheel.hpp"
#include "LumbraApp/Views/Shared/RescueSkeletonViews.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

namespace lumbra::app {

using namespace ivra::ui;
using ivra::IvraGlassTokens;

namespace {

// Titles are device and volume names, labels read from a disk, partition types
// ("MBR Partition 2 (0x83)", "cam0x1f 4x4"): drawn as written, like the subtitle.
QFont titleFont() { return ivraLiteralFont(ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold)); }
QFont badgeFont() { return ivraFont(9.5, IvraFontWeight::bold); }
// The second line holds device paths and offsets ("0x100000 · 16.8 MB"): drawn as typed.
QFont subtitleFont(bool monospaced) { return ivraLiteralFont(ivraFont(10.5, IvraFontWeight::regular, monospaced)); }
// Used by both sizeHint() and paintEvent(), so the room reserved for the symbol matches the symbol
// drawn.
constexpr qreal symbolSide = 16;

}  // namespace

// MARK: chip

RescueTwoLineChip::RescueTwoLineChip(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RescueTwoLineChip::setLook(const Look& look) {
    if (look == look_) return;
    look_ = look;
    ivra::ui::ivraSetAccessibleName(this, look.title + QStringLiteral(" ") + look.subtitle);
    // The size policy is fixed, so the layout gives a chip exactly its hint; without this call a
    // longer title would be painted into the old width.
    updateGeometry();
    update();
}

QSize RescueTwoLineChip::sizeHint() const {
    const QFontMetricsF title(titleFont());
    const QFontMetricsF badge(badgeFont());
    const QFontMetricsF subtitle(subtitleFont(look_.monospacedSubtitle));
    // The wider of the two lines sets the width. With the default insets and a symbol, a title of
    // 80, a badge text of 20, a lock and a subtitle of 100 give a first line of 80 + 35 + 15 =
    // 130, and so 24 + 130 + 20 = 174 in all. Line heights of 15 and 13 give 15 + 2 + 13 + 14 =
    // 44.
    qreal first = title.horizontalAdvance(look_.title);
    if (!look_.trailingBadge.isEmpty()) first += 5 + badge.horizontalAdvance(look_.trailingBadge) + 10;
    if (look_.showLock) first += 5 + 10;
    qreal lines = std::max(first, subtitle.horizontalAdvance(look_.subtitle));
    qreal leading = 0;
    if (!look_.symbol.empty()) leading += symbolSide + 8;
    if (!look_.leadingBadge.isEmpty()) leading += badge.horizontalAdvance(look_.leadingBadge) + 10 + 6;
    const qreal height = title.height() + 2 + subtitle.height() + 2 * look_.verticalInset;
    return {static_cast<int>(std::ceil(leading + lines + 2 * look_.horizontalInset)), static_cast<int>(std::ceil(height))};
}

void RescueTwoLineChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    const qreal border = look_.selected ? look_.selectedBorder : look_.plainBorder;
    QPainterPath shape;
    // A pen stroke is centred on its path, so the path is pulled in by half the border: at 1.2 it
    // moves in 0.6 and the outer edge of the stroke meets the widget's edge instead of being cut
    // off.
    shape.addRoundedRect(box.adjusted(border / 2, border / 2, -border / 2, -border / 2), look_.radius, look_.radius);
    painter.fillPath(shape, look_.selected ? withAlpha(RescueVisualStyle::accent(), look_.selectedFillOpacity)
                                           : toQColor(IvraGlassTokens::surface2));
    painter.setPen(QPen(look_.selected ? RescueVisualStyle::accent() : toQColor(IvraGlassTokens::borderSubtle), border));
    painter.drawPath(shape);

    const QFontMetricsF titleMetrics(titleFont());
    const QFontMetricsF badgeMetrics(badgeFont());
    const QFontMetricsF subtitleMetrics(subtitleFont(look_.monospacedSubtitle));
    qreal x = look_.horizontalInset;
    const qreal middle = box.height() / 2;
    if (!look_.symbol.empty()) {
        ivraPaintSymbol(painter, look_.symbol, QRectF(x, middle - symbolSide / 2, symbolSide, symbolSide), look_.symbolColor);
        x += symbolSide + 8;
    }
    // Draws a capsule centred on the given height and returns its width, so the caller can move on
    // past it. The 10 added to the text width is the same padding sizeHint() counts. It leaves its
    // own font and pen in the painter, which is why the title sets both again afterwards.
    auto paintBadge = [&](const QString& text, qreal left, qreal centreY, const QColor& fill) {
        const qreal w = badgeMetrics.horizontalAdvance(text) + 10;
        const qreal h = badgeMetrics.height() + 2;
        const QRectF capsule(left, centreY - h / 2, w, h);
        QPainterPath path;
        path.addRoundedRect(capsule, h / 2, h / 2);
        painter.fillPath(path, fill);
        painter.setFont(badgeFont());
        painter.setPen(Qt::white);
        painter.drawText(capsule, Qt::AlignCenter, text);
        return w;
    };
    if (!look_.leadingBadge.isEmpty()) x += paintBadge(look_.leadingBadge, x, middle, look_.leadingBadgeFill) + 6;

    // Centres the two lines and the gap of 2 between them as one block. In a chip 44 high with
    // lines of 15 and 13 the title starts at (44 - 15 - 2 - 13) / 2 = 7, which is the default
    // vertical inset.
    const qreal top = (box.height() - titleMetrics.height() - 2 - subtitleMetrics.height()) / 2;
    const QRectF titleRect(x, top, titleMetrics.horizontalAdvance(look_.title) + 1, titleMetrics.height());
    painter.setFont(titleFont());
    painter.setPen(Qt::white);
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, look_.title);
    // Runs along the first line: the badge moves it on by its width and a gap, and without a badge
    // the lock follows the title directly.
    qreal after = titleRect.right() + 5;
    if (!look_.trailingBadge.isEmpty())
        after += paintBadge(look_.trailingBadge, after, titleRect.center().y(), toQColor(IvraGlassTokens::surface3)) + 5;
    if (look_.showLock)
        ivraPaintSymbol(painter, "lock.open.fill", QRectF(after, titleRect.center().y() - 5, 10, 10),
                        RescueVisualStyle::success());
    painter.setFont(subtitleFont(look_.monospacedSubtitle));
    painter.setPen(toQColor(IvraGlassTokens::textSecondary));
    painter.drawText(QRectF(x, titleRect.bottom() + 2, box.width() - x - look_.horizontalInset, subtitleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, look_.subtitle);
}

// MARK: bar

RescueConnectedDrivePickerBar::RescueConnectedDrivePickerBar(RescueStudioViewModel& viewModel,
                                                             SelectDevicePath onSelectDevicePath, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), onSelect_(std::move(onSelectDevicePath)), binding_(this, [this] { reread(); }) {
    setObjectName(QStringLiteral("connectedDrivePicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    title_ = new QLabel(this);
    // This local font hides the file's titleFont() function inside the constructor; the heading
    // does not share the chips' title font.
    QFont titleFont = ivraFont(10, IvraFontWeight::bold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    title_->setFont(titleFont);
    // HexArgb keeps the colour's alpha in the style sheet; the default form of name() would drop
    // it.
    title_->setStyleSheet(QStringLiteral("color: %1;").arg(toQColor(IvraGlassTokens::textMuted).name(QColor::HexArgb)));
    header->addWidget(title_);
    loading_ = new QLabel(this);
    loading_->setFont(ivraFont(IvraTextStyle::caption2));
    loading_->setStyleSheet(
        QStringLiteral("color: %1;").arg(toQColor(IvraGlassTokens::textSecondary).name(QColor::HexArgb)));
    header->addWidget(loading_);
    header->addStretch(1);
    // Made without a text: reread() sets the label in the current language and shows the button
    // only while there are unlocked paths.
    release_ = new IvraLabelButton(IvraButtonKind::glass, "eject.circle.fill", QString(), this);
    release_->setLabelFont(ivraFont(IvraTextStyle::caption2, IvraFontWeight::semibold));
    QObject::connect(release_, &QAbstractButton::clicked, this,
                     [this] { viewModel_.releaseAllRawSessions(true); });
    header->addWidget(release_);
    column->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the row grow to the width of the viewport, so the stretch at its end has room to push a
    // few chips to the left.
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    // Needs no parent here, because setWidget() below hands it to the scroll area.
    row_ = new QWidget();
    rowLayout_ = new QHBoxLayout(row_);
    rowLayout_->setContentsMargins(0, 0, 0, 0);
    rowLayout_->setSpacing(8);
    scroll->setWidget(row_);
    scroll->setObjectName(QStringLiteral("drivePickerStrip"));
    // The chips are the Tab stops; the strip scrolls to the one that has the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scrollSidewaysWithWheel(scroll);
    scroll->setFixedHeight(48);
    column->addWidget(scroll);

    // What reread() shows comes from these values. Anything further it reads from the view model
    // has to be observed here too, or the bar would not follow its changes.
    binding_.observe(viewModel_.language);
    binding_.observe(viewModel_.isLoadingDisks);
    binding_.observe(viewModel_.disks);
    binding_.observe(viewModel_.activeRawSessions);
    // Comes last because reread() uses the labels, the button and the row layout made above; it
    // fills the bar before the constructor returns.
    binding_.rereadNow();
}

void RescueConnectedDrivePickerBar::setSelectedPath(const std::string& path) {
    // Only the path is stored here. The mark follows in reread(), which passes the path on when it
    // works out the chips, so a different selected chip makes the lists differ and rebuilds the
    // row.
    if (path == selectedPath_) return;
    selectedPath_ = path;
    binding_.scheduleReread();
}

std::vector<RescueTwoLineChip*> RescueConnectedDrivePickerBar::chipButtons() const {
    std::vector<RescueTwoLineChip*> buttons;
    // Walks the layout instead of the children of row_, since chips replaced by a rebuild remain
    // children until the event loop deletes them. Skeletons and the empty row fail the cast, and
    // so does the stretch, whose widget is null.
    for (int index = 0; index < rowLayout_->count(); ++index)
        if (auto* chip = dynamic_cast<RescueTwoLineChip*>(rowLayout_->itemAt(index)->widget())) buttons.push_back(chip);
    return buttons;
}

int RescueConnectedDrivePickerBar::skeletonCount() const {
    int count = 0;
    for (int index = 0; index < rowLayout_->count(); ++index)
        if (dynamic_cast<RescueDiskChipSkeleton*>(rowLayout_->itemAt(index)->widget())) ++count;
    return count;
}

bool RescueConnectedDrivePickerBar::showsEmptyRow() const { return emptyRow_ != nullptr; }

void RescueConnectedDrivePickerBar::reread() {
    const auto language = viewModel_.language.get();
    const auto text = [language](std::string_view en, std::string_view tr) {
        return qs(ivra::ivraText(en, tr, std::nullopt, language));
    };
    title_->setText(text("CONNECTED DRIVES", "BAĞLI DİSKLER"));
    const bool loading = viewModel_.isLoadingDisks.get();
    loading_->setText(text("Loading…", "Yükleniyor…"));
    loading_->setVisible(loading);
    // One list serves two purposes: it decides whether the release button shows, and it is passed
    // on to work out the chips.
    const auto unlocked = viewModel_.unlockedDevicePaths();
    release_->setLabel(text("Release & Remount Drives", "Kilidi Kapat & Diski Bağla"));
    release_->setVisible(!unlocked.empty());

    auto disks = viewModel_.externalPhysicalDisks();
    auto chips = connectedDriveChips(disks, selectedPath_, unlocked);
    // An unchanged result keeps the existing widgets, and with them the keyboard focus. The built_
    // flag forces the first pass through: with no disks and no loading, everything already equals
    // the members' starting values, and without the flag the row would stay blank instead of
    // showing the empty-state line.
    if (built_ && loading == shownLoading_ && chips == chips_ && disks.size() == disks_.size()) {
        // Set only while the empty row is on show. A language change leaves an empty chip list
        // equal, so the text has to be replaced here, as no rebuild follows.
        if (emptyText_ != nullptr)
            emptyText_->setText(text("No external physical drives detected — browse a .img/.raw file or connect a USB/SD drive.",
                                     "Harici fiziksel disk algılanmadı — .img/.raw dosyası seçin veya bir USB/SD disk bağlayın."));
        return;
    }
    built_ = true;
    // The members are stored before the rebuild because rebuildChips() takes no arguments and
    // reads them, and the click handlers later search disks_.
    shownLoading_ = loading;
    chips_ = std::move(chips);
    disks_ = std::move(disks);
    rebuildChips();
}

void RescueConnectedDrivePickerBar::rebuildChips() {
    // Takes out every item, including the stretch added at the end of the previous build;
    // otherwise stretches would pile up between the chips.
    while (QLayoutItem* item = rowLayout_->takeAt(0)) {
        // Deletion waits for the event loop, so a chip is not destroyed inside its own click
        // signal should the host's callback lead to a rebuild.
        if (item->widget() != nullptr) item->widget()->deleteLater();
        delete item;
    }
    // The old row is about to be deleted, and both pointers double as flags: showsEmptyRow() tests
    // one and reread() writes through the other.
    emptyRow_ = nullptr;
    emptyText_ = nullptr;
    const auto language = viewModel_.language.get();
    std::vector<QWidget*> stops;
    // Loading is tested before emptiness, so a list that is empty only because it is still being
    // read shows three skeletons and not the message that no drive was found.
    if (shownLoading_) {
        for (int index = 0; index < 3; ++index) rowLayout_->addWidget(new RescueDiskChipSkeleton(row_));
    } else if (chips_.empty()) {
        emptyRow_ = new QWidget(row_);
        emptyRow_->setObjectName(QStringLiteral("connectedDrivesEmpty"));
        // The selector limits the fill and the rounded corners to this row; a bare rule would also
        // apply to the symbol and text labels inside it.
        emptyRow_->setStyleSheet(QStringLiteral("#connectedDrivesEmpty { background: %1; border-radius: 10px; }")
                                     .arg(toQColor(IvraGlassTokens::surface1).name(QColor::HexArgb)));
        emptyRow_->setAttribute(Qt::WA_StyledBackground);
        auto* layout = new QHBoxLayout(emptyRow_);
        layout->setContentsMargins(10, 8, 10, 8);
        layout->setSpacing(6);
        auto* symbol = new QLabel(emptyRow_);
        symbol->setPixmap(QPixmap::fromImage(ivraSymbolImage("externaldrive.badge.questionmark", QSize(14, 14),
                                                             toQColor(IvraGlassTokens::textMuted), devicePixelRatioF())));
        layout->addWidget(symbol);
        emptyText_ = new QLabel(emptyRow_);
        emptyText_->setFont(ivraFont(IvraTextStyle::caption));
        emptyText_->setStyleSheet(
            QStringLiteral("color: %1;").arg(toQColor(IvraGlassTokens::textSecondary).name(QColor::HexArgb)));
        emptyText_->setText(qs(ivra::ivraText(
            "No external physical drives detected — browse a .img/.raw file or connect a USB/SD drive.",
            "Harici fiziksel disk algılanmadı — .img/.raw dosyası seçin veya bir USB/SD disk bağlayın.", std::nullopt,
            language)));
        layout->addWidget(emptyText_);
        rowLayout_->addWidget(emptyRow_);
    } else {
        // A chip with a volume ID stands for a volume and one without for the whole disk, which
        // decides the symbol here and the volume passed on in the click handler.
        for (const auto& chip : chips_) {
            auto* button = new RescueTwoLineChip(row_);
            RescueTwoLineChip::Look look;
            look.symbol = chip.volumeID ? "internaldrive.fill" : "externaldrive.fill";
            look.symbolColor = chip.unlocked ? RescueVisualStyle::success() : RescueVisualStyle::gold();
            look.title = qs(chip.title);
            look.trailingBadge = qs(chip.badge);
            look.showLock = chip.unlocked;
            look.subtitle = qs(chip.subtitle);
            look.selected = chip.selected;
            button->setLook(look);
            button->setObjectName(QStringLiteral("driveChip:") + qs(chip.path));
            // The chip is captured by value because chips_ is replaced on a rebuild, while the old
            // button can live on until the event loop deletes it. The disk is looked up by its ID
            // at the time of the click; if it is no longer in disks_, the host is not called.
            QObject::connect(button, &QAbstractButton::clicked, this, [this, chip] {
                for (const auto& disk : disks_) {
                    if (disk.id != chip.diskID) continue;
                    // Stays empty for a whole-disk chip, and also when the disk no longer lists
                    // the chip's volume.
                    std::optional<tessul::DiskVolumeInfo> volume;
                    for (const auto& candidate : disk.volumes)
                        if (chip.volumeID && candidate.id == *chip.volumeID) volume = candidate;
                    if (onSelect_) onSelect_(chip.path, disk, volume);
                    // Ends the search at the first disk with the ID, so a click calls the host at
                    // most once and the loop does not go on over disks_ after the callback has
                    // run.
                    return;
                }
            });
            rowLayout_->addWidget(button);
            stops.push_back(button);
        }
    }
    // Takes up the spare width so that the chips, skeletons or empty row stay at the left. The tab
    // order below receives an empty list unless real chips were built.
    rowLayout_->addStretch(1);
    // Made after the rest of the window: put in their place, ahead of what follows the strip.
    ivra::ui::ivraPlaceInTabOrderAfter(row_, stops);
}

}  // namespace lumbra::app
