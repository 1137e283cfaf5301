/*
 * Draws the busy indicator in two looks, a turning arc and a ring of stepping ticks, and runs the
 * widget that animates them. The paint functions hold no state: each draws one frame from the
 * angle or elapsed time it is given, so other widgets can call them too. The widget's timer only
 * asks for repaints; paintEvent reads the clock, so late or dropped frames never slow the motion.
 * Showing the widget starts clock and timer, hiding it stops the timer.
 */
#include "IvraKit/UI/Components/IvraSpinner.hpp"

#include <QPainter>

#include <cmath>

#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"

namespace ivra::ui {

namespace {
constexpr int frameMilliseconds = 33;  // 30 frames a second is smooth at this size
constexpr qreal turnMilliseconds = 1000;
constexpr qint64 tickMilliseconds = 80;
constexpr int tickCount = 8;
}  // namespace

int ivraSpinnerSide(IvraSpinnerSize size) { return size == IvraSpinnerSize::mini ? 12 : 16; }

// Only the part of the time within the current turn counts: 1250 ms leaves 250 of 1000, a quarter
// turn, so 90 degrees. Negative times count as 0.
qreal ivraSpinnerAngle(qint64 elapsedMs) {
    const qreal turns = std::fmod(static_cast<qreal>(std::max<qint64>(0, elapsedMs)), turnMilliseconds) / turnMilliseconds;
    return turns * 360;
}

void ivraPaintSpinner(QPainter& painter, const QRectF& rect, qreal angle, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal width = std::max<qreal>(1.5, rect.width() / 8);
    // A pen is centred on its path, so the ring is inset by half the stroke to stay inside rect.
    const QRectF ring = rect.adjusted(width / 2, width / 2, -width / 2, -width / 2);
    painter.setPen(QPen(withAlpha(color, color.alphaF() * 0.25), width));
    painter.drawEllipse(ring);
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles anticlockwise from three o'clock in 1/16 degree.
    painter.drawArc(ring, static_cast<int>((90 - angle) * 16), -100 * 16);
    painter.restore();
}

void ivraPaintSpinnerTicks(QPainter& painter, const QRectF& rect, qint64 elapsedMs, const QColor& color) {
    const int phase = static_cast<int>((std::max<qint64>(0, elapsedMs) / tickMilliseconds) % tickCount);
    // Drawn for the 16-point side, scaled to others.
    const qreal scale = rect.width() / 16;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.center());
    painter.scale(scale, scale);
    for (int tick = 0; tick < tickCount; ++tick) {
        QColor c = color;
        // The tick just before the phase is brightest and the one at the phase is faintest. At 200
        // ms the phase is 2: tick 1 gets 7 / 7 and alpha 1, tick 2 gets 0 and alpha 0.25. This
        // replaces any alpha the colour came with.
        c.setAlphaF(static_cast<float>(0.25 + 0.75 * ((tick - phase + tickCount) % tickCount) / 7.0));
        painter.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -3.5), QPointF(0, -6.5));
        painter.rotate(360.0 / tickCount);
    }
    painter.restore();
}

IvraSpinner::IvraSpinner(IvraSpinnerSize size, QWidget* parent)
    : QWidget(parent), size_(size), color_(toQColor(IvraGlassTokens::textPrimary)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    ivraSetAccessibleName(this, QStringLiteral("Progress"));
    timer_.setInterval(frameMilliseconds);
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void IvraSpinner::setColor(const QColor& color) {
    color_ = color;
    update();
}

void IvraSpinner::setLook(IvraSpinnerLook look) {
    look_ = look;
    update();
}

QSize IvraSpinner::sizeHint() const { return QSize(ivraSpinnerSide(size_), ivraSpinnerSide(size_)); }

void IvraSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Before the first show the clock is not valid, and the frame for time 0 is drawn.
    const qint64 elapsed = clock_.isValid() ? clock_.elapsed() : 0;
    if (look_ == IvraSpinnerLook::ticks)
        ivraPaintSpinnerTicks(painter, QRectF(rect()), elapsed, color_);
    else
        ivraPaintSpinner(painter, QRectF(rect()), ivraSpinnerAngle(elapsed), color_);
}

void IvraSpinner::showEvent(QShowEvent* event) {
    clock_.start();
    timer_.start();
    QWidget::showEvent(event);
}

void IvraSpinner::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

}  // namespace ivra::ui
