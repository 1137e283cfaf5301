#pragma once
// The full-window ground: the palette's three-stop gradient from the
// top-leading to the bottom-trailing corner, with a soft white glow in the
// top-leading corner.

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QWidget>

#include <array>

#include "IvraKit/DesignTokens/IvraProductPalette.hpp"

namespace ivra::ui {

struct IvraGroundPresentation {
    std::array<QColor, 3> stops;  ///< top-leading, middle, bottom-trailing, evenly spaced
    QPointF gradientStart;
    QPointF gradientEnd;
    QColor glowColor;  ///< fades to clear between the two radii
    QPointF glowCenter;
    qreal glowStartRadius = 20;
    qreal glowEndRadius = 520;
};

IvraGroundPresentation ivraGroundPresentation(IvraProductPalette palette, const QSizeF& size,
                                              Qt::LayoutDirection direction = Qt::LeftToRight);
void ivraPaintGround(QPainter& painter, const QRectF& rect, IvraProductPalette palette,
                     Qt::LayoutDirection direction = Qt::LeftToRight);

/// The ground drawn once into a pixmap of `size` and kept: repaints of a
/// small area (a spinner, a shimmer) then copy pixels instead of running two
/// gradients over it. The last few sizes are kept.
QPixmap ivraGroundPixmap(IvraProductPalette palette, const QSize& size, Qt::LayoutDirection direction, qreal devicePixelRatio);

class IvraGroundBackground : public QWidget {
public:
    explicit IvraGroundBackground(IvraProductPalette palette, QWidget* parent = nullptr);
    IvraProductPalette productPalette() const { return palette_; }
    void setProductPalette(IvraProductPalette palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IvraProductPalette palette_;
};

}  // namespace ivra::ui
