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
#include "IvraKit/UI/Theme/IvraTabularDigits.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Shared/RescueCardFrame.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

namespace lumbra::app {

using namespace ivra::ui;
using ivra::IvraGlassTokens;

namespace {

/// A volume chip: mount dot, name and capability badge on a dark capsule.
class VolumeChip : public QWidget {
public:
    VolumeChip(const tessul::DiskVolumeInfo& volume, ivra::IvraLanguage language, QWidget* parent)
        : QWidget(parent), mounted_(volume.isMounted) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(7 + 5 + 4, 3, 7, 3);  // the dot is painted in the leading inset
        row->setSpacing(4);
        // Names come from the device and read exactly as written there.
        auto* name = rescueLabel(ivraLiteralFont(ivraFont(IvraTextStyle::caption2, IvraFontWeight::medium)), Qt::white, this);
        name->setText(qs(volume.name));
        name->setVisible(!volume.name.empty());
        row->addWidget(name);
        auto* badge = rescueLabel(ivraFont(9.5, IvraFontWeight::semibold),
                                  rescueTintColor(volumeCapabilityTint(volume.fileSystem)), this);
        badge->setText(qs(volumeCapabilityBadge(volume, language)));
        row->addWidget(badge);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        ivra::ui::ivraSetAccessibleName(this, (name->text() + QLatin1Char(' ') + badge->text()).trimmed());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(ivraCapsulePath(QRectF(rect())), QColor(0, 0, 0, 61));
        painter.setPen(Qt::NoPen);
        painter.setBrush(mounted_ ? RescueVisualStyle::success() : toQColor(IvraGlassTokens::textMuted));
        painter.drawEllipse(QRectF(7, (height() - 5) / 2.0, 5, 5));
    }

private:
    bool mounted_;
};

}  // namespace

DriveUsageBar::DriveUsageBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DriveUsageBar::setUsage(double fraction, bool isWarning) {
    fraction_ = fraction;
    warning_ = isWarning;
    update();
}

void DriveUsageBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(ivraCapsulePath(QRectF(rect())), QColor(255, 255, 255, 26));
    const double fill = std::min<double>(driveUsageFillWidth(fraction_, width()), width());
    painter.fillPath(ivraCapsulePath(QRectF(0, 0, fill, height())),
                     warning_ ? RescueVisualStyle::warning() : withAlpha(RescueVisualStyle::accent(), 0.85));
}

DriveCardView::DriveCardView(RescueStudioViewModel& viewModel, QWidget* parent)
    : RescueCardFrame(12, toQColor(IvraGlassTokens::surface2), parent), viewModel_(viewModel) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(12, 12, 12, 12);
    column_->setSpacing(8);
    setBorder(toQColor(IvraGlassTokens::borderSubtle), 0.8);
}

void DriveCardView::setDisk(const tessul::PhysicalDiskInfo& disk, const DriveCardFlags& flags,
                            ivra::IvraLanguage language) {
    if (language_ && *language_ == static_cast<int>(language.value()) && disk == disk_ && flags == flags_) return;
    disk_ = disk;
    flags_ = flags;
    language_ = static_cast<int>(language.value());
    if (flags.isUnlocked) setBorder(withAlpha(RescueVisualStyle::success(), 0.5), 1.1);
    else setBorder(toQColor(IvraGlassTokens::borderSubtle), 0.8);
    rebuild();
}

void DriveCardView::rebuild() {
    rescueClearLayout(column_);
    const ivra::IvraLanguage language(static_cast<ivra::IvraLanguage::Case>(*language_));
    const auto captions = quickAndSnapshotsCaptions(language);
    ivra::ui::ivraSetAccessibleName(this, qs(disk_.displayTitle()));

    // Title row.
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(7);
    const auto icon = driveKindIcon(disk_);
    titleRow->addWidget(rescueSymbol(icon.symbol, 16, rescueTintColor(icon.tint), this));
    title_ = rescueLabel(ivraLiteralFont(ivraFont(IvraTextStyle::subheadline, IvraFontWeight::semibold)), Qt::white, this);
    title_->setText(qs(disk_.displayTitle()));
    ivraSetPlainToolTip(*title_, title_->text());
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleRow->addWidget(title_, 1);
    auto* bus = new RescueCapsuleLabel(ivraFont(IvraTextStyle::caption2, IvraFontWeight::semibold), Qt::white,
                                       toQColor(IvraGlassTokens::surface3), 7, 2, this);
    bus->setText(qs(driveBusBadgeText(disk_.busProtocol)));
    titleRow->addWidget(bus);
    column_->addLayout(titleRow);

    // Device row.
    auto* deviceRow = new QHBoxLayout();
    deviceRow->setSpacing(6);
    device_ = rescueLabel(ivraLiteralFont(ivraTabularDigits(ivraFont(IvraTextStyle::caption, IvraFontWeight::regular))),
                          toQColor(IvraGlassTokens::textSecondary), this);
    device_->setText(qs(driveDeviceLine(disk_, language)));
    deviceRow->addWidget(device_);
    unlocked_ = nullptr;
    if (flags_.isUnlocked) {
        auto* badge = new RescueCapsuleLabel(ivraFont(9, IvraFontWeight::bold), RescueVisualStyle::success(),
                                             withAlpha(RescueVisualStyle::success(), 0.22), 5, 1, this);
        badge->setText(qs(captions.unlockedBadge));
        unlocked_ = badge;
        deviceRow->addWidget(badge);
    }
    deviceRow->addStretch(1);
    column_->addLayout(deviceRow);

    // Volume strip: the first three volumes; the device line counts them all.
    chipCount_ = 0;
    if (!disk_.volumes.empty()) {
        auto* strip = new QScrollArea(this);
        strip->setFrameShape(QFrame::NoFrame);
        strip->setFocusPolicy(Qt::NoFocus);  // Tab reaches the chips themselves
        strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto* chips = new QWidget();
        auto* chipRow = new QHBoxLayout(chips);
        chipRow->setContentsMargins(0, 0, 0, 0);
        chipRow->setSpacing(6);
        const std::size_t count = std::min(disk_.volumes.size(), driveCardMaximumChips);
        for (std::size_t index = 0; index < count; ++index)
            chipRow->addWidget(new VolumeChip(disk_.volumes[index], language, chips));
        chipRow->addStretch(1);
        chipCount_ = static_cast<int>(count);
        strip->setWidget(chips);
        strip->viewport()->setAutoFillBackground(false);
        chips->setAutoFillBackground(false);
        strip->setWidgetResizable(true);
        strip->setFixedHeight(chips->sizeHint().height());
        column_->addWidget(strip);
    }

    // Usage of the first volume with a size.
    usageBar_ = nullptr;
    if (const auto usage = driveUsage(disk_.volumes, language)) {
        auto* block = new QVBoxLayout();
        block->setSpacing(3);
        usageBar_ = new DriveUsageBar(this);
        usageBar_->setUsage(usage->fraction, usage->isWarning);
        block->addWidget(usageBar_);
        auto* captionsRow = new QHBoxLayout();
        const QFont small = ivraTabularDigits(ivraFont(9.5));
        auto* used = rescueLabel(small, toQColor(IvraGlassTokens::textMuted), this);
        used->setText(qs(usage->usedText));
        captionsRow->addWidget(used);
        captionsRow->addStretch(1);
        auto* free = rescueLabel(small, toQColor(IvraGlassTokens::textMuted), this);
        free->setText(qs(usage->freeText));
        captionsRow->addWidget(free);
        block->addLayout(captionsRow);
        column_->addLayout(block);
    }

    // Bottom row: the system disk's note, or the two hand-offs of the whole disk.
    // Cards of one grid row share its height: the spare room goes above the
    // bottom row, so the rows' buttons line up.
    column_->addStretch(1);
    column_->addSpacing(2);
    note_ = nullptr;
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
        auto* text = rescueLabel(ivraFont(IvraTextStyle::caption2), toQColor(IvraGlassTokens::textSecondary), note_);
        text->setObjectName(QStringLiteral("systemDiskNoteText"));
        text->setWordWrap(true);
        text->setText(qs(captions.systemDiskNote));
        noteRow->addWidget(text, 1);
        bottom->addWidget(note_, 1);
    } else {
        const std::string device = disk_.rawDevicePath();
        rawCarve_ = new IvraLabelButton(IvraButtonKind::primary, "", qs(captions.rawCarve), this);
        rawCarve_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        QObject::connect(rawCarve_, &QAbstractButton::clicked, this, [this, device] {
            viewModel_.selectCarveDevice(device);
            viewModel_.activeTab = RescueStudioTab::deepCarve;
        });
        bottom->addWidget(rawCarve_);
        clone_ = new IvraLabelButton(IvraButtonKind::glass, "", qs(captions.cloneImage), this);
        clone_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        QObject::connect(clone_, &QAbstractButton::clicked, this, [this, device] {
            viewModel_.cloneSourcePath = device;
            viewModel_.lastActionError = std::nullopt;
            viewModel_.activeTab = RescueStudioTab::forensicClone;
        });
        bottom->addWidget(clone_);
        bottom->addStretch(1);
    }
    column_->addLayout(bottom);
}

}  // namespace lumbra::app
