/*
 * Fills a window with a diagonal three-colour gradient under a white glow, and keeps recent
 * results as pixmaps. ivraGroundPresentation turns palette, size and direction into colours and
 * points, ivraPaintGround makes two fills of them, and ivraGroundPixmap runs that once for a new
 * combination. The widget's paintEvent then copies from the pixmap. The cache is one static list
 * shared by all callers without a lock, so calls belong on the GUI thread.
 */
#include "IvraKit/UI/Components/IvraGroundBackground.hpp"

#include <QLinearGradient>
#include <QPaintEvent>

#include <vector>

#include <QPainter>
#include <QRadialGradient>

#include "IvraKit/UI/Theme/IvraQtColor.hpp"

namespace ivra::ui {

IvraGroundPresentation ivraGroundPresentation(IvraProductPalette palette, const QSizeF& size, Qt::LayoutDirection direction) {
    const IvraGroundStops ground = palette.groundStops();
    const bool rightToLeft = direction == Qt::RightToLeft;
    IvraGroundPresentation presentation;
    presentation.stops = {toQColor(ground.topLeft), toQColor(ground.middle), toQColor(ground.bottomRight)};
    // Right to left swaps only the x ends: for 800 by 600 the gradient runs from (800, 0) to (0,
    // 600), and the glow follows its start.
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
    // The same RGB at zero alpha, so the fade changes opacity alone. With radii 20 and 520, a
    // point 270 from the corner is halfway and gets half the glow.
    QColor clear = ground.glowColor;
    clear.setAlpha(0);
    glow.setColorAt(0.0, ground.glowColor);
    glow.setColorAt(1.0, clear);
    painter.fillRect(area, glow);
    painter.restore();
}

QPixmap ivraGroundPixmap(IvraProductPalette palette, const QSize& size, Qt::LayoutDirection direction, qreal devicePixelRatio) {
    struct Entry {
        IvraProductPalette palette;
        QSize size;
        Qt::LayoutDirection direction;
        qreal ratio;
        QPixmap pixmap;
    };
    static std::vector<Entry> cache;
    for (const Entry& entry : cache) {
        if (entry.palette == palette && entry.size == size && entry.direction == direction && entry.ratio == devicePixelRatio) {
            return entry.pixmap;
        }
    }
    // `size` is logical: 400 by 300 at ratio 1.5 needs 600 by 450 pixels. The ratio is set before
    // painting so the painter still works in logical units.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    {
        QPainter painter(&pixmap);
        ivraPaintGround(painter, QRectF(QPointF(0, 0), QSizeF(size)), palette, direction);
    }
    // A window being resized makes many sizes; only the newest few are worth keeping.
    if (cache.size() >= 3) cache.erase(cache.begin());
    // New entries go to the back, so the front is the oldest made; a hit does not move its entry.
    cache.push_back({palette, size, direction, devicePixelRatio, pixmap});
    return pixmap;
}

IvraGroundBackground::IvraGroundBackground(IvraProductPalette palette, QWidget* parent) : QWidget(parent), palette_(palette) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void IvraGroundBackground::setProductPalette(IvraProductPalette palette) {
    palette_ = palette;
    update();
}

void IvraGroundBackground::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    const QPixmap ground = ivraGroundPixmap(palette_, size(), layoutDirection(), ratio);
    // Rectangle by rectangle: small repaints (a spinner, a shimmer) copy only their own pixels.
    for (const QRect& dirty : event->region()) {
        // The target is logical, the source is in pixels: a dirty 30 by 30 at (10, 20) and ratio 2
        // reads 60 by 60 from (20, 40).
        painter.drawPixmap(dirty, ground, QRectF(QPointF(dirty.topLeft()) * ratio, QSizeF(dirty.size()) * ratio));
    }
}

}  // namespace ivra::ui
