#include "IvraKit/UI/Components/IvraGroundBackground.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include "IvraKit/UI/Theme/IvraQtColor.hpp"

namespace ivra::ui {

IvraGroundPresentation ivraGroundPresentation(IvraProductPalette palette, const QSizeF& size, Qt::LayoutDirection direction) {
    const IvraGroundStops ground = palette.groundStops();
    const bool rightToLeft = direction == Qt::RightToLeft;
    IvraGroundPresentation presentation;
    presentation.stops = {toQColor(ground.topLeft), toQColor(ground.middle), toQColor(ground.bottomRight)};
    presentation.gradientStart = QPointF(rightToLeft ? size.width() : 0, 0);
    presentation.gradientEnd = QPointF(rightToLeft ? 0 : size.width(), size.height());
    presentation.glowColor = toQColor(IvraColor{1, 1, 1, 0.09});
    presentation.glowCenter = presentation.gradientStart;
    return presentation;
}

void ivraPaintGround(QPainter& painter, const QRectF& rect, IvraProductPalette palette, Qt::LayoutDirection direction) {
    const IvraGroundPresentation ground = ivraGroundPresentation(palette, rect.size(), direction);
    painter.save();
    painter.translate(rect.topLeft());
    const QRectF area(QPointF(0, 0), rect.size());
    QLinearGradient linear(ground.gradientStart, ground.gradientEnd);
    linear.setColorAt(0.0, ground.stops[0]);
    linear.setColorAt(0.5, ground.stops[1]);
    linear.setColorAt(1.0, ground.stops[2]);
    painter.fillRect(area, linear);
    // The glow is at full strength out to the start radius and clear from the end radius on.
    QRadialGradient glow(ground.glowCenter, ground.glowEndRadius, ground.glowCenter, ground.glowStartRadius);
    QColor clear = ground.glowColor;
    clear.setAlpha(0);
    glow.setColorAt(0.0, ground.glowColor);
    glow.setColorAt(1.0, clear);
    painter.fillRect(area, glow);
    painter.restore();
}

IvraGroundBackground::IvraGroundBackground(IvraProductPalette palette, QWidget* parent) : QWidget(parent), palette_(palette) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void IvraGroundBackground::setProductPalette(IvraProductPalette palette) {
    palette_ = palette;
    update();
}

void IvraGroundBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    ivraPaintGround(painter, rect(), palette_, layoutDirection());
}

}  // namespace ivra::ui
