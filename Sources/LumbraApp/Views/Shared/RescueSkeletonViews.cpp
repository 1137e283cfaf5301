/*
 * Draws loading placeholders: rounded blocks with a band of light sweeping over them, and cards
 * and rows composed of such blocks. A block joins the shared clock when shown and leaves it when
 * hidden or destroyed; each tick asks the joined blocks to update, and every paint works out the
 * band's place afresh from the time. The costly drawing is cached in pixmaps, per block and per
 * card, so a frame mostly copies images. All of it belongs on the GUI thread, as widgets and
 * pixmaps do.
 */
#include "LumbraApp/Views/Shared/RescueSkeletonViews.hpp"

#include <QBoxLayout>
#include <QDateTime>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"

namespace lumbra::app {

using ivra::ui::toQColor;
using ivra::ui::withAlpha;

namespace {
constexpr double period = 1.35;
constexpr double referenceEpochSeconds = 978307200;  // 2001-01-01T00:00:00Z in Unix time
}  // namespace

// Maps the time within one period to the range from -1.1 to 1.1: 0 s gives -1.1 and 0.675 s gives
// 0. A time of -0.3 s leaves a remainder of -0.3, which becomes 1.05 and gives about 0.61.
double rescueShimmerPhase(double secondsSinceReference) {
    const double remainder = std::fmod(secondsSinceReference, period);
    // fmod keeps the sign of a time before the reference date; the sawtooth does not.
    const double within = remainder < 0 ? remainder + period : remainder;
    return within / period * 2.2 - 1.1;
}

double rescueShimmerNow() {
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - referenceEpochSeconds;
}

// For a width of 100 the offset runs from -165 to just under 165. Widths under 1 count as 1, here
// and in the band width.
double rescueShimmerOffset(double phase, double width) { return phase * std::max(width, 1.0) * 1.5; }

double rescueShimmerBandWidth(double width) { return 1.4 * std::max(width, 1.0); }

// MARK: clock

RescueShimmerClock& RescueShimmerClock::shared() {
    // Never deleted, so a block destroyed late in the program's exit can still call remove.
    static RescueShimmerClock* clock = new RescueShimmerClock();
    return *clock;
}

RescueShimmerClock::RescueShimmerClock() {
    timer_.setInterval(frameMilliseconds);
    // A late tick does no lasting harm: the phase comes from the wall clock, not from a count of
    // ticks.
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

void RescueShimmerClock::add(RescueSkeletonBlock* block) {
    // A set, so adding a block twice still leaves one entry that a single remove clears.
    blocks_.insert(block);
    if (!timer_.isActive()) timer_.start();
}

void RescueShimmerClock::remove(RescueSkeletonBlock* block) {
    // Removing a block that is not there is harmless, which matters because a hidden block is
    // removed again by its destructor.
    blocks_.erase(block);
    if (blocks_.empty()) timer_.stop();
}

void RescueShimmerClock::tick() {
    ++ticks_;
    // Every block shows the same phase. While the band is past either end of
    // every block (|phase| of 0.8 or more: 1.65 - 0.7 band - 0.5 block, in widths)
    // and was at the last frame too, nothing on screen changes.
    const bool outside = std::abs(rescueShimmerPhase(rescueShimmerNow())) >= 0.8;
    // The first frame outside still repaints, to wipe the band's last trace; the following ones
    // are skipped. At phase 0.8 a block 100 wide has the band's left edge at 50 - 70 + 120 = 100,
    // just past its right end. The pause lasts about 0.37 s of each 1.35 s.
    if (outside && lastFrameOutside_) return;
    lastFrameOutside_ = outside;
    ++repaints_;
    for (RescueSkeletonBlock* block : blocks_) block->update();
}

// MARK: block

RescueSkeletonBlock::RescueSkeletonBlock(std::optional<qreal> width, qreal height, qreal cornerRadius, QWidget* parent)
    : QWidget(parent), width_(width), height_(height), cornerRadius_(cornerRadius) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(static_cast<int>(std::ceil(height)));
    if (width) {
        // The given width is a maximum, not a fixed size: with a minimum hint of 0 a narrow layout
        // can squeeze the block.
        setMaximumWidth(static_cast<int>(std::ceil(*width)));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    } else {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    ivra::ui::ivraSetAccessibleName(this, QStringLiteral("Loading"));
}

// When QWidget's own destructor hides the widget, this class's hideEvent no longer runs. Without
// this call the clock would keep a dangling pointer and update it at the next tick.
RescueSkeletonBlock::~RescueSkeletonBlock() { RescueShimmerClock::shared().remove(this); }

QSize RescueSkeletonBlock::sizeHint() const {
    return QSize(width_ ? static_cast<int>(std::ceil(*width_)) : 0, static_cast<int>(std::ceil(height_)));
}

QSize RescueSkeletonBlock::minimumSizeHint() const { return QSize(0, static_cast<int>(std::ceil(height_))); }

// An empty value returns the block to the wall clock.
void RescueSkeletonBlock::setFixedTime(std::optional<double> secondsSinceReference) {
    fixedTime_ = secondsSinceReference;
    update();
}

void RescueSkeletonBlock::showEvent(QShowEvent* event) {
    RescueShimmerClock::shared().add(this);
    QWidget::showEvent(event);
}

void RescueSkeletonBlock::hideEvent(QHideEvent* event) {
    RescueShimmerClock::shared().remove(this);
    QWidget::hideEvent(event);
}

void RescueSkeletonBlock::resizeEvent(QResizeEvent* event) {
    // Both images depend on the size alone; a frame only places the band.
    shapeImage_ = QPixmap();
    bandImage_ = QPixmap();
    QWidget::resizeEvent(event);
}

// Draws the still shape and the moving band once, in device pixels: at a ratio of 1.5 a block 100
// wide gets a shape 150 and a band 210 pixels wide. Needs a block that is not empty, which
// paintEvent checks first.
void RescueSkeletonBlock::renderImages() {
    const qreal ratio = devicePixelRatioF();
    const QRectF bounds = rect();
    shapeImage_ = QPixmap((QSizeF(bounds.size()) * ratio).toSize());
    shapeImage_.setDevicePixelRatio(ratio);
    shapeImage_.fill(Qt::transparent);
    {
        QPainter painter(&shapeImage_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(ivra::ui::ivraRoundedRectPath(bounds, cornerRadius_), withAlpha(Qt::white, 0.09));
    }
    const double band = rescueShimmerBandWidth(bounds.width());
    const QSizeF bandSize(band, std::max<qreal>(bounds.height(), 1));
    bandImage_ = QPixmap((bandSize * ratio).toSize().expandedTo(QSize(1, 1)));
    bandImage_.setDevicePixelRatio(ratio);
    bandImage_.fill(Qt::transparent);
    {
        QPainter painter(&bandImage_);
        const QRectF bandRect(QPointF(0, 0), bandSize);
        // Runs from corner to corner, so the light leans slightly instead of standing upright.
        QLinearGradient gradient(bandRect.topLeft(), bandRect.bottomRight());
        gradient.setColorAt(0, QColor(255, 255, 255, 0));
        gradient.setColorAt(0.42, withAlpha(Qt::white, 0.14));
        gradient.setColorAt(0.5, withAlpha(Qt::white, 0.24));
        gradient.setColorAt(0.58, withAlpha(Qt::white, 0.14));
        gradient.setColorAt(1, QColor(255, 255, 255, 0));
        painter.fillRect(bandRect, gradient);
    }
}

void RescueSkeletonBlock::paintEvent(QPaintEvent*) {
    if (width() <= 0 || height() <= 0) return;
    // Redraws after a resize, which empties the images, and after a move to a screen with another
    // pixel ratio.
    if (shapeImage_.isNull() || shapeImage_.devicePixelRatio() != devicePixelRatioF()) renderImages();
    QPainter painter(this);
    painter.drawPixmap(0, 0, shapeImage_);
    // The band is clipped to the block's rectangle, not to its rounded shape.
    const double width = this->width();
    const double band = rescueShimmerBandWidth(width);
    const double phase = rescueShimmerPhase(fixedTime_.value_or(rescueShimmerNow()));
    // Centres the band on the block, then shifts it: at width 100 and phase 0 it starts at 50 - 70
    // = -20 and ends at 120.
    const double left = width / 2 - band / 2 + rescueShimmerOffset(phase, width);
    if (left >= width || left + band <= 0) return;
    painter.drawPixmap(QPointF(left, 0), bandImage_);
}

// MARK: composites

namespace {

// Made without a parent: a block gets one when its layout becomes part of a card's layout, so each
// must be added to one.
RescueSkeletonBlock* block(qreal width, qreal height, qreal radius) { return new RescueSkeletonBlock(width, height, radius); }

QHBoxLayout* row(int spacing) {
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The card is drawn once per size and copied: the blocks on it repaint 30 times a second.
void paintCard(QWidget& widget, const QRegion& dirty, QPixmap& cache, qreal radius, const ivra::IvraColor& fill, bool border) {
    const qreal ratio = widget.devicePixelRatioF();
    // Only size and pixel ratio are compared. Radius, fill and border are not, so a widget must
    // pass the same ones on every call with its cache.
    if (cache.isNull() || cache.size() != widget.size() * ratio || cache.devicePixelRatio() != ratio) {
        cache = QPixmap(widget.size() * ratio);
        cache.setDevicePixelRatio(ratio);
        cache.fill(Qt::transparent);
        QPainter painter(&cache);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(ivra::ui::ivraRoundedRectPath(widget.rect(), radius), toQColor(fill));
        if (border) ivra::ui::ivraPaintHairlineWidth(painter, widget.rect(), radius, toQColor(ivra::IvraGlassTokens::borderSubtle), 0.8);
    }
    // Rectangle by rectangle: a copy of a few rows stays on this thread, where
    // one copy clipped to a scattered region would be split over the thread pool.
    QPainter painter(&widget);
    // The target is in widget units and the source in the cache's pixels: at a ratio of 2, a
    // rectangle at (10, 10) of 20 by 5 is read from (20, 20) at 40 by 10.
    for (const QRect& rect : dirty) painter.drawPixmap(rect, cache, QRectF(QPointF(rect.topLeft()) * ratio, QSizeF(rect.size()) * ratio));
}

}  // namespace

// Four rows of 22, 11, 18 and 30 with three gaps of 10 and margins of 12 make the card's preferred
// height 135.
RescueDiskCardSkeleton::RescueDiskCardSkeleton(QWidget* parent) : QWidget(parent) {
    ivra::ui::ivraSetAccessibleName(this, QStringLiteral("Loading"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    auto* first = row(8);
    first->addWidget(block(22, 22, 6));
    first->addWidget(block(135, 14, 5));
    first->addStretch(1);
    // The stretch can shrink to nothing; this keeps a gap before the last block even then.
    first->addSpacing(8);
    first->addWidget(block(56, 18, 9));
    column->addLayout(first);
    column->addWidget(block(190, 11, 4), 0, Qt::AlignLeading);
    auto* third = row(6);
    third->addWidget(block(84, 18, 9));
    third->addWidget(block(52, 18, 9));
    third->addStretch(1);
    column->addLayout(third);
    auto* fourth = row(8);
    // Two more units above this row, on top of the column's spacing of 10.
    fourth->setContentsMargins(0, 2, 0, 0);
    fourth->addWidget(block(88, 28, 8));
    fourth->addWidget(block(96, 28, 8));
    fourth->addStretch(1);
    column->addLayout(fourth);
}

void RescueDiskCardSkeleton::paintEvent(QPaintEvent* event) { paintCard(*this, event->region(), cache_, 12, ivra::IvraGlassTokens::surface2, true); }

RescueDiskChipSkeleton::RescueDiskChipSkeleton(QWidget* parent) : QWidget(parent) {
    ivra::ui::ivraSetAccessibleName(this, QStringLiteral("Loading"));
    // Fixed both ways, so the chip stays at its hint: 10 + 18 + 8 + 110 + 10 = 156 wide and 8 + 24
    // + 8 = 40 high.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(8);
    layout->addWidget(block(18, 18, 5));
    auto* lines = new QVBoxLayout();
    lines->setSpacing(4);
    auto* top = block(110, 11, 4);
    // Overrides the block's minimum hint of 0, so the line cannot be squeezed.
    top->setMinimumWidth(110);
    auto* bottom = block(82, 9, 4);
    bottom->setMinimumWidth(82);
    lines->addWidget(top, 0, Qt::AlignLeading);
    lines->addWidget(bottom, 0, Qt::AlignLeading);
    layout->addLayout(lines);
}

void RescueDiskChipSkeleton::paintEvent(QPaintEvent* event) { paintCard(*this, event->region(), cache_, 10, ivra::IvraGlassTokens::surface2, true); }

RescueListRowSkeleton::RescueListRowSkeleton(QWidget* parent) : QWidget(parent) {
    ivra::ui::ivraSetAccessibleName(this, QStringLiteral("Loading"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    layout->addWidget(block(20, 20, 6));
    auto* lines = new QVBoxLayout();
    lines->setSpacing(5);
    lines->addWidget(block(180, 12, 4), 0, Qt::AlignLeading);
    lines->addWidget(block(120, 9, 4), 0, Qt::AlignLeading);
    // The stretch gives spare width to the two lines, which pushes the last block to the far edge.
    layout->addLayout(lines, 1);
    layout->addWidget(block(72, 24, 7));
}

void RescueListRowSkeleton::paintEvent(QPaintEvent* event) { paintCard(*this, event->region(), cache_, 9, ivra::IvraGlassTokens::surface1, false); }

}  // namespace lumbra::app
