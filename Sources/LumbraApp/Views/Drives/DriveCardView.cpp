/*
 * Shows one disk as a card and changes as few widgets as it can when the disk is updated.
 * setDisk() stores the disk, flags and language; build() then lays out new rows if the disk or its
 * system flag changed, and fill() writes the texts, chips and visibility. build() leaves most
 * texts empty, so fill() has to follow it. The buttons use the stored disk at the press, handing
 * its raw device path to the view model before switching the tab.
 */
#include "LumbraApp/Views/Drives/DriveCardView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraPlainText.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraTabularDigits.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Shared/RescueCardFrame.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

namespace lumbra::app {

using namespace ivra::ui;
using ivra::IvraGlassTokens;

/// A volume chip: mount dot, name and capability badge on a dark capsule.
class DriveVolumeChip : public QWidget {
public:
    explicit DriveVolumeChip(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(7 + 5 + 4, 3, 7, 3);  // the dot is painted in the leading inset
        row->setSpacing(4);
        // Names come from the device and read exactly as written there.
        name_ = rescueLabel(ivraLiteralFont(ivraFont(IvraTextStyle::caption2, IvraFontWeight::medium)), Qt::white, this);
        row->addWidget(name_);
        badge_ = rescueLabel(ivraFont(9.5, IvraFontWeight::semibold), Qt::white, this);
        row->addWidget(badge_);
        // The chip keeps its size hint, so a longer name widens the chip and the row's stretch
        // gives way.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    /// Shows `volume`, writing only what differs.
    void setVolume(const tessul::DiskVolumeInfo& volume, ivra::IvraLanguage language) {
        const QString name = qs(volume.name);
        if (name_->text() != name) name_->setText(name);
        // A hidden label takes no room in the layout, so the badge of a nameless volume moves up
        // to the dot.
        name_->setVisible(!volume.name.empty());
        const QString badge = qs(volumeCapabilityBadge(volume, language));
        if (badge_->text() != badge) badge_->setText(badge);
        const QColor tint = rescueTintColor(volumeCapabilityTint(volume.fileSystem));
        // Setting a palette triggers a repaint and a change event, so it is done only when the
        // tint differs.
        if (badge_->palette().color(QPalette::WindowText) != tint) {
            QPalette palette = badge_->palette();
            palette.setColor(QPalette::WindowText, tint);
            badge_->setPalette(palette);
        }
        // Trimming drops the joining space when the name or the badge is empty.
        ivra::ui::ivraSetAccessibleName(this, (name + QLatin1Char(' ') + badge).trimmed());
        // The dot is painted by the chip itself, so a changed mount state needs an explicit
        // repaint; the labels repaint on their own.
        if (mounted_ != volume.isMounted) {
            mounted_ = volume.isMounted;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(ivraCapsulePath(QRectF(rect())), QColor(0, 0, 0, 61));
        painter.setPen(Qt::NoPen);
        painter.setBrush(mounted_ ? RescueVisualStyle::success() : toQColor(IvraGlassTokens::textMuted));
        // The dot spans x 7 to 12 of the 16 wide inset, leaving 4 before the name. In a chip 20
        // high its top is at (20 - 5) / 2 = 7.5.
        painter.drawEllipse(QRectF(7, (height() - 5) / 2.0, 5, 5));
    }

private:
    QLabel* name_;
    QLabel* badge_;
    bool mounted_ = false;
};

namespace {

/// Writes `text` into `label` when it shows another.
void setLabelText(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

// The image is requested at scale 2 and the pixmap is marked with the same ratio. The two must
// agree, or the icon would be drawn at the wrong size.
void setSymbolPixmap(QLabel* icon, std::string_view symbol, int side, const QColor& color) {
    QPixmap pixmap = QPixmap::fromImage(ivraSymbolImage(symbol, QSize(side, side), color, 2.0));
    pixmap.setDevicePixelRatio(2.0);
    icon->setPixmap(pixmap);
}

}  // namespace

DriveUsageBar::DriveUsageBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Repaints without comparing; fill() checks for a difference before it calls this.
void DriveUsageBar::setUsage(double fraction, bool isWarning) {
    fraction_ = fraction;
    warning_ = isWarning;
    update();
}

void DriveUsageBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(ivraCapsulePath(QRectF(rect())), QColor(255, 255, 255, 26));
    // Capped at the bar's width, so the fill cannot run past the track. The explicit double is
    // needed because width() is an int and std::min takes one type.
    const double fill = std::min<double>(driveUsageFillWidth(fraction_, width()), width());
    painter.fillPath(ivraCapsulePath(QRectF(0, 0, fill, height())),
                     warning_ ? RescueVisualStyle::warning() : withAlpha(RescueVisualStyle::accent(), 0.85));
}

// Sets up only the frame and an empty column; the rows wait for the first setDisk().
DriveCardView::DriveCardView(RescueStudioViewModel& viewModel, QWidget* parent)
    : RescueCardFrame(12, toQColor(IvraGlassTokens::surface2), parent), viewModel_(viewModel) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(12, 12, 12, 12);
    column_->setSpacing(8);
    setBorder(toQColor(IvraGlassTokens::borderSubtle), 0.8);
}

// Returns early when the disk, flags and language all match what is shown. language_ is empty
// before the first call, so that call always goes through.
void DriveCardView::setDisk(const tessul::PhysicalDiskInfo& disk, const DriveCardFlags& flags,
                            ivra::IvraLanguage language) {
    if (language_ && *language_ == static_cast<int>(language.value()) && disk == disk_ && flags == flags_) return;
    // Another disk is another card; the system disk's note stands where the buttons are.
    const bool another = !built_ || disk.id != disk_.id || flags.isSystemDisk != flags_.isSystemDisk;
    disk_ = disk;
    flags_ = flags;
    language_ = static_cast<int>(language.value());
    // Both cases set the border, so a card whose disk is no longer unlocked goes back to the plain
    // outline.
    if (flags.isUnlocked) setBorder(withAlpha(RescueVisualStyle::success(), 0.5), 1.1);
    else setBorder(toQColor(IvraGlassTokens::borderSubtle), 0.8);
    if (another) build();
    fill();
}

// Replaces all rows with new widgets, so every widget pointer from an earlier build is set again
// here.
void DriveCardView::build() {
    rescueClearLayout(column_);
    built_ = true;
    // The new icon label is blank. Without this reset fill() would find the same icon as before
    // and leave it so.
    shownIcon_.reset();
    // The old chips belonged to the previous strip. With the list empty, fill() makes new ones in
    // the new strip.
    chips_.clear();

    // Title row.
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(7);
    icon_ = new QLabel(this);
    icon_->setFixedSize(16, 16);
    titleRow->addWidget(icon_);
    title_ = rescueLabel(ivraLiteralFont(ivraFont(IvraTextStyle::subheadline, IvraFontWeight::semibold)), Qt::white, this);
    // The title's size hint is ignored, so a long name cannot widen the card; the title gets what
    // the icon and the bus label leave. fill() puts the full text in the tooltip.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleRow->addWidget(title_, 1);
    bus_ = new RescueCapsuleLabel(ivraFont(IvraTextStyle::caption2, IvraFontWeight::semibold), Qt::white,
                                  toQColor(IvraGlassTokens::surface3), 7, 2, this);
    titleRow->addWidget(bus_);
    column_->addLayout(titleRow);

    // Device row, with the read-only badge shown while the disk is unlocked.
    auto* deviceRow = new QHBoxLayout();
    deviceRow->setSpacing(6);
    device_ = rescueLabel(ivraLiteralFont(ivraTabularDigits(ivraFont(IvraTextStyle::caption, IvraFontWeight::regular))),
                          toQColor(IvraGlassTokens::textSecondary), this);
    deviceRow->addWidget(device_);
    unlocked_ = new RescueCapsuleLabel(ivraFont(9, IvraFontWeight::bold), RescueVisualStyle::success(),
                                       withAlpha(RescueVisualStyle::success(), 0.22), 5, 1, this);
    unlocked_->setVisible(false);
    deviceRow->addWidget(unlocked_);
    deviceRow->addStretch(1);
    column_->addLayout(deviceRow);

    // Volume strip: the first three volumes; the device line counts them all.
    strip_ = new QScrollArea(this);
    strip_->setFrameShape(QFrame::NoFrame);
    strip_->setFocusPolicy(Qt::NoFocus);  // Tab reaches the chips themselves
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent: the scroll area takes ownership in setWidget().
    auto* chips = new QWidget();
    chipRow_ = new QHBoxLayout(chips);
    chipRow_->setContentsMargins(0, 0, 0, 0);
    chipRow_->setSpacing(6);
    chipRow_->addStretch(1);
    strip_->setWidget(chips);
    strip_->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget(), which turns the widget's background filling on; set earlier,
    // it would be undone and the strip would cover the card's surface.
    chips->setAutoFillBackground(false);
    strip_->setWidgetResizable(true);
    strip_->setVisible(false);
    column_->addWidget(strip_);

    // Usage of the first volume with a size.
    usage_ = new QWidget(this);
    auto* block = new QVBoxLayout(usage_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(3);
    usageBar_ = new DriveUsageBar(usage_);
    block->addWidget(usageBar_);
    auto* captionsRow = new QHBoxLayout();
    const QFont small = ivraTabularDigits(ivraFont(9.5));
    used_ = rescueLabel(small, toQColor(IvraGlassTokens::textMuted), usage_);
    captionsRow->addWidget(used_);
    captionsRow->addStretch(1);
    free_ = rescueLabel(small, toQColor(IvraGlassTokens::textMuted), usage_);
    captionsRow->addWidget(free_);
    block->addLayout(captionsRow);
    usage_->setVisible(false);
    usageShown_ = false;
    column_->addWidget(usage_);

    // Bottom row: the system disk's note, or the two hand-offs of the whole disk.
    // Cards of one grid row share its height: the spare room goes above the
    // bottom row, so the rows' buttons line up.
    column_->addStretch(1);
    column_->addSpacing(2);
    // Only one of the two branches below makes its widgets. fill() tests these pointers, so those
    // of the other branch must be null and not left over from an earlier build.
    note_ = nullptr;
    noteText_ = nullptr;
    rawCarve_ = nullptr;
    clone_ = nullptr;
    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(6);
    if (flags_.isSystemDisk) {
        note_ = new QWidget(this);
        auto* noteRow = new QHBoxLayout(note_);
        noteRow->setContentsMargins(0, 0, 0, 0);
        noteRow->setSpacing(6);
        noteRow->addWidget(rescueSymbol("shield.checkerboard", 11, RescueVisualStyle::success(), note_), 0, Qt::AlignTop);
        // The whole note, wrapped where the card is narrow: cut, it lost the advice it gives.
        noteText_ = rescueLabel(ivraFont(IvraTextStyle::caption2), toQColor(IvraGlassTokens::textSecondary), note_);
        noteText_->setObjectName(QStringLiteral("systemDiskNoteText"));
        noteText_->setWordWrap(true);
        noteRow->addWidget(noteText_, 1);
        bottom->addWidget(note_, 1);
    } else {
        // The disk is read at the press: the card keeps its buttons while it shows the same disk.
        rawCarve_ = new IvraLabelButton(IvraButtonKind::primary, "", QString(), this);
        rawCarve_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The device is selected before the tab changes, so the carve tab opens with its source
        // already set.
        QObject::connect(rawCarve_, &QAbstractButton::clicked, this, [this] {
            viewModel_.selectCarveDevice(disk_.rawDevicePath());
            viewModel_.activeTab = RescueStudioTab::deepCarve;
        });
        bottom->addWidget(rawCarve_);
        clone_ = new IvraLabelButton(IvraButtonKind::glass, "", QString(), this);
        clone_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Sets the clone source and clears the last action error before the switch, so an error
        // from an earlier action does not carry over to the clone tab.
        QObject::connect(clone_, &QAbstractButton::clicked, this, [this] {
            viewModel_.cloneSourcePath = disk_.rawDevicePath();
            viewModel_.lastActionError = std::nullopt;
            viewModel_.activeTab = RescueStudioTab::forensicClone;
        });
        bottom->addWidget(clone_);
        bottom->addStretch(1);
    }
    column_->addLayout(bottom);
}

// Reads language_ without a check, so it may run only after setDisk() has stored one and build()
// has made the widgets. It compares before most writes, so an unchanged part of the card is not
// laid out or painted again.
void DriveCardView::fill() {
    const ivra::IvraLanguage language(static_cast<ivra::IvraLanguage::Case>(*language_));
    const auto captions = quickAndSnapshotsCaptions(language);
    const QString title = qs(disk_.displayTitle());
    ivra::ui::ivraSetAccessibleName(this, title);

    const auto icon = driveKindIcon(disk_);
    if (shownIcon_ != icon) {
        setSymbolPixmap(icon_, icon.symbol, 16, rescueTintColor(icon.tint));
        shownIcon_ = icon;
    }
    if (title_->text() != title) {
        title_->setText(title);
        ivraSetPlainToolTip(*title_, title);
    }
    setLabelText(bus_, qs(driveBusBadgeText(disk_.busProtocol)));
    setLabelText(device_, qs(driveDeviceLine(disk_, language)));
    setLabelText(unlocked_, qs(captions.unlockedBadge));
    // Equal values mean the badge is in the wrong state, such as hidden while the disk is
    // unlocked. isHidden() is used because isVisible() is also false whenever a parent is not
    // shown.
    if (unlocked_->isHidden() == flags_.isUnlocked) unlocked_->setVisible(flags_.isUnlocked);

    // Chips come and go at the end of the row; those that stay are written over.
    const std::size_t count = std::min(disk_.volumes.size(), driveCardMaximumChips);
    while (chips_.size() > count) {
        // Deleting a widget also takes it out of its parent and layout, so only the pointer is
        // left to drop.
        delete chips_.back();
        chips_.pop_back();
    }
    while (chips_.size() < count) {
        auto* chip = new DriveVolumeChip(chipRow_->parentWidget());
        // Inserted at the current chip count, which is the place just before the trailing stretch.
        chipRow_->insertWidget(static_cast<int>(chips_.size()), chip);
        chip->show();  // now, not a moment later: the strip's height is read from it below
        chips_.push_back(chip);
    }
    // The tallest chip sets the strip's height. The scroll bars are off, so a lower strip would
    // cut chips with no sign of it.
    int stripHeight = 0;
    for (std::size_t index = 0; index < count; ++index) {
        chips_[index]->setVolume(disk_.volumes[index], language);
        stripHeight = std::max(stripHeight, chips_[index]->sizeHint().height());
    }
    // setFixedHeight() sets the minimum and the maximum alike, so comparing the minimum is enough.
    // With no volumes the height stays as it was and the strip is hidden instead.
    if (count > 0 && strip_->minimumHeight() != stripHeight) strip_->setFixedHeight(stripHeight);
    if (strip_->isHidden() == (count > 0)) strip_->setVisible(count > 0);

    const auto usage = driveUsage(disk_.volumes, language);
    // Without a usage the old captions stay in their labels, but the whole block is hidden below.
    usageShown_ = usage.has_value();
    if (usage) {
        if (usageBar_->fraction() != usage->fraction || usageBar_->isWarning() != usage->isWarning)
            usageBar_->setUsage(usage->fraction, usage->isWarning);
        setLabelText(used_, qs(usage->usedText));
        setLabelText(free_, qs(usage->freeText));
    }
    if (usage_->isHidden() == usageShown_) usage_->setVisible(usageShown_);

    // The note exists only on the system disk's card and the two buttons only on the others, hence
    // the null checks.
    if (noteText_ != nullptr) setLabelText(noteText_, qs(captions.systemDiskNote));
    if (rawCarve_ != nullptr) rawCarve_->setLabel(qs(captions.rawCarve));
    if (clone_ != nullptr) clone_->setLabel(qs(captions.cloneImage));
}

}  // namespace lumbra::app
