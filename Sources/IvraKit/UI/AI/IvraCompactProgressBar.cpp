/*
 * Draws a two-layer rounded bar. The setters only store a value and request a repaint, and
 * painting turns the ratio into a width, so an out-of-range ratio stays stored as given.
 */
#include "IvraKit/UI/AI/IvraCompactProgressBar.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"

namespace ivra::ui {

double compactProgressFillWidth(double ratio, double availableWidth) {
    // NaN needs its own test: it passes `ratio <= 0`, and the min and max calls below would then
    // turn it into a full bar.
    if (std::isnan(ratio) || ratio <= 0 || availableWidth <= 0) return 0;
    const double clamped = std::min(ratio, 1.0);
    // In a width of 120, ratio 0.5 gives 60, while 0.01 gives 1.2 and is raised to 4. The outer
    // min keeps that stub inside a bar narrower than 4.
    return std::min(availableWidth, std::max(clamped * availableWidth, 4.0));
}

IvraCompactProgressBar::IvraCompactProgressBar(double ratio, QColor tint, QWidget* parent)
    : QWidget(parent), ratio_(ratio), tint_(std::move(tint)) {
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void IvraCompactProgressBar::setRatio(double ratio) {
    ratio_ = ratio;
    update();
}

void IvraCompactProgressBar::setTint(const QColor& tint) {
    tint_ = tint;
    update();
}

QSize IvraCompactProgressBar::sizeHint() const { return {120, barHeight}; }

void IvraCompactProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(0, 0, width(), height());
    const double radius = track.height() / 2;
    painter.setBrush(toQColor(IvraGlassTokens::surface2));
    painter.drawRoundedRect(track, radius, radius);
    const double fill = compactProgressFillWidth(ratio_, track.width());
    if (fill > 0) {
        painter.setBrush(tint_);
        painter.drawRoundedRect(QRectF(0, 0, fill, track.height()), radius, radius);
    }
}

}  // namespace ivra::ui
