/*
 * Builds painter paths in design units and paints them with the colours or cutouts of a tone. The
 * path helpers only return geometry; fill and stroke are the two places that touch the painter,
 * and both go through preparePaint for the blend mode. The composed shapes at the end rely on
 * paint order, since a cutout can only remove what has already been drawn.
 */
#include "IvraKit/UI/Emblems/IvraFlatDraw.hpp"

#include <QPainter>
#include <QPen>

namespace ivra::ui {

QPainterPath IvraFlatDraw::roundedRect(qreal x, qreal y, qreal width, qreal height, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, width, height), radius, radius);
    return path;
}

QPainterPath IvraFlatDraw::circle(qreal centerX, qreal centerY, qreal radius) {
    return ellipse(centerX - radius, centerY - radius, radius * 2, radius * 2);
}

QPainterPath IvraFlatDraw::ellipse(qreal x, qreal y, qreal width, qreal height) {
    QPainterPath path;
    path.addEllipse(QRectF(x, y, width, height));
    return path;
}

QPainterPath IvraFlatDraw::polygon(std::initializer_list<QPointF> points) {
    QPainterPath path;
    // The first point opens the subpath and the others extend it; an empty list leaves an empty
    // path.
    bool first = true;
    for (const QPointF& point : points) {
        if (first) {
            path.moveTo(point);
            first = false;
        } else {
            path.lineTo(point);
        }
    }
    path.closeSubpath();
    return path;
}

QPainterPath IvraFlatDraw::line(qreal x1, qreal y1, qreal x2, qreal y2) {
    QPainterPath path;
    path.moveTo(x1, y1);
    path.lineTo(x2, y2);
    return path;
}

QPainterPath IvraFlatDraw::arc(qreal centerX, qreal centerY, qreal radius, qreal startDegrees, qreal sweepDegrees) {
    const QRectF box(centerX - radius, centerY - radius, radius * 2, radius * 2);
    QPainterPath path;
    // Moves to the arc's start first; without it arcTo would join the path's origin to the arc
    // with a straight line.
    path.arcMoveTo(box, startDegrees);
    path.arcTo(box, startDegrees, sweepDegrees);
    return path;
}

namespace {

// Sets the blend mode for a paint and returns the colour to paint with.
QColor preparePaint(QPainter& painter, const IvraFlatPaint& paint) {
    painter.setRenderHint(QPainter::Antialiasing);
    if (paint.kind == IvraFlatPaint::Kind::cutout) {
        // Scales the alpha beneath by one minus the source alpha, so a share of 0.55 leaves 45 %
        // of it. The source's colour has no effect, which is why plain black will do.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        QColor black(0, 0, 0);
        black.setAlphaF(static_cast<float>(paint.cutout));
        return black;
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    return paint.color;
}

}  // namespace

void IvraFlatDraw::fill(QPainter& painter, const QPainterPath& path, const IvraFlatPaint& paint) {
    painter.save();
    const QColor color = preparePaint(painter, paint);
    // The fill rule belongs to the path, so a copy is changed. With the default odd-even rule,
    // overlapping parts of one path would turn into holes.
    QPainterPath winding = path;
    winding.setFillRule(Qt::WindingFill);
    painter.fillPath(winding, color);
    painter.restore();
}

void IvraFlatDraw::stroke(QPainter& painter, const QPainterPath& path, const IvraFlatPaint& paint, qreal width) {
    painter.save();
    const QColor color = preparePaint(painter, paint);
    painter.strokePath(path, QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.restore();
}

void IvraFlatDraw::displayFrame(QPainter& painter, const IvraEmblemTone& tone) {
    const QPainterPath screen = roundedRect(21, 25, 58, 38, 5);
    fill(painter, screen, tone.soft());
    // Drawn after the soft fill so that the outline stays on top. It is centred on the edge, so
    // 1.5 of its 3 units reach outside the 58 × 38 screen.
    stroke(painter, screen, tone.primary(), 3);
    fill(painter, roundedRect(38, 67, 24, 5, 2.5), tone.primaryAlpha(0.82));
}

void IvraFlatDraw::foldedSheet(QPainter& painter, const IvraEmblemTone& tone) {
    fill(painter, polygon({{28, 20}, {58, 20}, {72, 34}, {72, 80}, {28, 80}}), tone.primary());
    const QPainterPath fold = polygon({{58, 20}, {72, 34}, {58, 34}});
    // Has to follow the page: in white glass the fold is visible only as coverage taken out of it.
    fill(painter, fold, tone.isWhiteGlass ? IvraFlatPaint::cutoutShare(0.55) : tone.accent());
}

void IvraFlatDraw::splitShield(QPainter& painter, const IvraEmblemTone& tone) {
    // The halves mirror each other about x = 50. Their inner edges at 48.5 and 51.5 leave a gap of
    // 3 units.
    QPainterPath left;
    left.moveTo(48.5, 20);
    left.lineTo(48.5, 80);
    left.cubicTo(36, 74, 26, 64, 26, 46);
    left.lineTo(26, 28);
    left.closeSubpath();
    QPainterPath right;
    right.moveTo(51.5, 20);
    right.lineTo(74, 28);
    right.lineTo(74, 46);
    right.cubicTo(74, 64, 64, 74, 51.5, 80);
    right.closeSubpath();
    fill(painter, left, tone.primary());
    fill(painter, right, tone.mid());
}

}  // namespace ivra::ui
