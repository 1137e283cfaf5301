#pragma once
// Primitives and shared building blocks of the flat emblem drawings. Every
// shape is painted inside its own save/restore, so paint, blend mode and line
// settings never carry over; fills use the non-zero rule, strokes round caps
// and joins. Coordinates are design units (100 × 100, y down, centre 50, 50).

#include <QPainterPath>
#include <QPointF>

#include <initializer_list>

#include "IvraKit/UI/Emblems/IvraEmblemTone.hpp"

class QPainter;

namespace ivra::ui {

struct IvraFlatDraw {
    IvraFlatDraw() = delete;

    static QPainterPath roundedRect(qreal x, qreal y, qreal width, qreal height, qreal radius);
    static QPainterPath circle(qreal centerX, qreal centerY, qreal radius);
    static QPainterPath ellipse(qreal x, qreal y, qreal width, qreal height);
    static QPainterPath polygon(std::initializer_list<QPointF> points);
    static QPainterPath line(qreal x1, qreal y1, qreal x2, qreal y2);
    /// A circular arc about a centre; degrees counter-clockwise from 3 o'clock, as seen on screen.
    static QPainterPath arc(qreal centerX, qreal centerY, qreal radius, qreal startDegrees, qreal sweepDegrees);

    /// A colour paints with normal blending; a cutout removes its share of what lies beneath.
    static void fill(QPainter& painter, const QPainterPath& path, const IvraFlatPaint& paint);
    static void stroke(QPainter& painter, const QPainterPath& path, const IvraFlatPaint& paint, qreal width);

    /// A landscape screen on a short foot bar.
    static void displayFrame(QPainter& painter, const IvraEmblemTone& tone);
    /// A portrait page with its top right corner folded.
    static void foldedSheet(QPainter& painter, const IvraEmblemTone& tone);
    /// A shield of two mirrored halves with a narrow gap down the middle.
    static void splitShield(QPainter& painter, const IvraEmblemTone& tone);
};

}  // namespace ivra::ui
