#pragma once
// Shapes shared by the glass components: rounded rectangles and capsules,
// hairline borders drawn inside a shape's edge, and soft shadows.

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace ivra::ui {

/// A rounded rectangle with continuous-curvature corners; the radius is limited
/// to half the shorter side (a capsule at most, whose ends are plain half circles).
QPainterPath ivraRoundedRectPath(const QRectF& rect, qreal cornerRadius);
/// A capsule: corner radius half the height.
QPainterPath ivraCapsulePath(const QRectF& rect);

/// A 1-point stroke inside the rounded rectangle's edge: the shape inset by
/// half the line width, flat caps, miter joins.
void ivraPaintHairline(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QColor& color);
/// The same stroke at another width (0.8 for cards), still drawn inside the edge.
void ivraPaintHairlineWidth(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QColor& color, qreal width);

/// A blurred copy of `shape` filled with `color`, as an image covering
/// `shape`'s bounds grown by `radius` on every side (logical units at `devicePixelRatio`).
QImage ivraSoftShadow(const QPainterPath& shape, const QColor& color, qreal radius, qreal devicePixelRatio);

}  // namespace ivra::ui
