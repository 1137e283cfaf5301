/*
 * Builds the rounded outlines, inner hairlines and blurred shadows that the glass components are
 * painted with. ivraRoundedRectPath picks between square, eased and circular corners, and both the
 * capsule and the hairline go through it, so that they follow the same choice. ivraSoftShadow
 * works apart from these: it rasterises any path into an alpha mask, blurs the mask and tints it
 * into an image.
 */
#include "IvraKit/UI/Components/IvraGlassShapes.hpp"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ivra::ui {

namespace {

// A continuous-curvature corner runs 1.52866 radii along each edge instead of
// one, easing from the straight edge into the turn (three cubic segments per
// corner, after the published measurements of the platform's own shape).
constexpr qreal cornerReach = 1.52866483;

// Runs clockwise from the top edge. The caller must make sure that cornerReach * r is no more than
// half the shorter side; otherwise the two corners on that side would overlap and the outline
// would fold back on itself.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal r) {
    const qreal left = rect.left();
    const qreal top = rect.top();
    const qreal right = rect.right();
    const qreal bottom = rect.bottom();
    QPainterPath path;
    path.moveTo(left + cornerReach * r, top);
    path.lineTo(right - cornerReach * r, top);
    // Each corner is an easing segment, the turn itself and the same easing mirrored. The offsets
    // repeat in all four corners with signs and axes swapped, so a change to one must be made in
    // all of them.
    path.cubicTo(right - 1.08849323 * r, top, right - 0.86840689 * r, top, right - 0.66993427 * r, top + 0.06549600 * r);
    path.cubicTo(right - 0.37317050 * r, top + 0.16209500 * r, right - 0.16209500 * r, top + 0.37317050 * r, right - 0.06549600 * r,
                 top + 0.66993427 * r);
    path.cubicTo(right, top + 0.86840689 * r, right, top + 1.08849323 * r, right, top + cornerReach * r);
    path.lineTo(right, bottom - cornerReach * r);
    path.cubicTo(right, bottom - 1.08849323 * r, right, bottom - 0.86840689 * r, right - 0.06549600 * r, bottom - 0.66993427 * r);
    path.cubicTo(right - 0.16209500 * r, bottom - 0.37317050 * r, right - 0.37317050 * r, bottom - 0.16209500 * r,
                 right - 0.66993427 * r, bottom - 0.06549600 * r);
    path.cubicTo(right - 0.86840689 * r, bottom, right - 1.08849323 * r, bottom, right - cornerReach * r, bottom);
    path.lineTo(left + cornerReach * r, bottom);
    path.cubicTo(left + 1.08849323 * r, bottom, left + 0.86840689 * r, bottom, left + 0.66993427 * r, bottom - 0.06549600 * r);
    path.cubicTo(left + 0.37317050 * r, bottom - 0.16209500 * r, left + 0.16209500 * r, bottom - 0.37317050 * r, left + 0.06549600 * r,
                 bottom - 0.66993427 * r);
    path.cubicTo(left, bottom - 0.86840689 * r, left, bottom - 1.08849323 * r, left, bottom - cornerReach * r);
    path.lineTo(left, top + cornerReach * r);
    path.cubicTo(left, top + 1.08849323 * r, left, top + 0.86840689 * r, left + 0.06549600 * r, top + 0.66993427 * r);
    path.cubicTo(left + 0.16209500 * r, top + 0.37317050 * r, left + 0.37317050 * r, top + 0.16209500 * r, left + 0.66993427 * r,
                 top + 0.06549600 * r);
    path.cubicTo(left + 0.86840689 * r, top, left + 1.08849323 * r, top, left + cornerReach * r, top);
    path.closeSubpath();
    return path;
}

}  // namespace

QPainterPath ivraRoundedRectPath(const QRectF& rect, qreal cornerRadius) {
    QPainterPath path;
    if (rect.isEmpty()) return path;
    // No corner can be rounder than half the shorter side. In a 100 by 40 rectangle that is 20: a
    // radius of 12 reaches 18.3 along the edge and gets eased corners, while 14 would reach 21.4
    // and gets circular ones.
    const qreal halfSide = std::min(rect.width(), rect.height()) / 2;
    const qreal radius = std::clamp<qreal>(cornerRadius, 0, halfSide);
    if (radius <= 0) {
        path.addRect(rect);
    } else if (radius * cornerReach <= halfSide) {
        path = continuousRoundedRect(rect, radius);
    } else {
        // Too little room for the eased corners (capsules included): circular ones.
        path.addRoundedRect(rect, radius, radius);
    }
    return path;
}

// For a rectangle taller than wide, half the height is too much and the clamp brings it down to
// half the width.
QPainterPath ivraCapsulePath(const QRectF& rect) { return ivraRoundedRectPath(rect, rect.height() / 2); }

void ivraPaintHairline(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QColor& color) {
    ivraPaintHairlineWidth(painter, rect, cornerRadius, color, 1.0);
}

void ivraPaintHairlineWidth(QPainter& painter, const QRectF& rect, qreal cornerRadius, const QColor& color, qreal width) {
    const qreal half = width / 2;
    // A stroke is centred on its path, so the path moves in by half the width to keep the line
    // inside the rectangle. The radius shrinks by the same half to stay concentric: width 1 and
    // radius 12 give an inset of 0.5 and a radius of 11.5.
    const QRectF inset = rect.adjusted(half, half, -half, -half);
    // A rectangle thinner than the stroke would turn inside out, so nothing is drawn.
    if (inset.width() < 0 || inset.height() < 0) return;
    painter.save();
    QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(ivraRoundedRectPath(inset, std::max<qreal>(0, cornerRadius - half)));
    painter.restore();
}

namespace {

// One horizontal and one vertical box blur of the alpha channel.
void boxBlurAlpha(std::vector<float>& alpha, int width, int height, int radius) {
    if (radius < 1) return;
    std::vector<float> scratch(alpha.size());
    // The divisor stays the full window even at the image's edge, so pixels outside count as
    // transparent. With radius 1, a row of 1, 1, 1 gives 2/3 at its first pixel.
    const float window = static_cast<float>(2 * radius + 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int sx = x + k;
                if (sx >= 0 && sx < width) sum += alpha[static_cast<std::size_t>(y * width + sx)];
            }
            scratch[static_cast<std::size_t>(y * width + x)] = sum / window;
        }
    }
    // The vertical pass reads the finished horizontal result from scratch, so no sum mixes in
    // values already overwritten.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int sy = y + k;
                if (sy >= 0 && sy < height) sum += scratch[static_cast<std::size_t>(sy * width + x)];
            }
            alpha[static_cast<std::size_t>(y * width + x)] = sum / window;
        }
    }
}

}  // namespace

// The image covers the shape's bounding box grown by radius on each side, so its top-left corner
// belongs at the box's corner minus radius. A 100 by 40 shape with radius 12 at ratio 2 gives 248
// by 128 pixels.
QImage ivraSoftShadow(const QPainterPath& shape, const QColor& color, qreal radius, qreal devicePixelRatio) {
    const qreal ratio = std::max<qreal>(1, devicePixelRatio);
    const QRectF area = shape.boundingRect().adjusted(-radius, -radius, radius, radius);
    // At least one pixel each way, so that an empty shape still yields a valid image.
    const int width = std::max(1, static_cast<int>(std::ceil(area.width() * ratio)));
    const int height = std::max(1, static_cast<int>(std::ceil(area.height() * ratio)));
    QImage mask(width, height, QImage::Format_Alpha8);
    mask.fill(0);
    {
        // The inner scope ends the painter before the mask's pixels are read.
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(ratio, ratio);
        painter.translate(-area.topLeft());
        painter.fillPath(shape, Qt::black);
    }
    std::vector<float> alpha(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        // Rows are fetched one by one because QImage may pad each to an aligned length.
        const uchar* line = mask.constScanLine(y);
        for (int x = 0; x < width; ++x) alpha[static_cast<std::size_t>(y * width + x)] = line[x] / 255.0f;
    }
    // Three box passes approximate a Gaussian whose spread is half the radius.
    const int boxRadius = std::max(1, static_cast<int>(std::lround(radius * ratio / 3.0)));
    // Each pass spreads the alpha by boxRadius pixels. Radius 12 at ratio 2 gives 8, and three
    // passes reach 24 pixels, just the margin left around the shape.
    for (int pass = 0; pass < 3; ++pass) boxBlurAlpha(alpha, width, height, boxRadius);
    QImage shadow(width, height, QImage::Format_ARGB32_Premultiplied);
    const float baseAlpha = static_cast<float>(color.alphaF());
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float a = std::clamp(alpha[static_cast<std::size_t>(y * width + x)] * baseAlpha, 0.0f, 1.0f);
            // The format is premultiplied, so the colour channels are scaled by the alpha too: a
            // red of 200 at a = 0.25 is stored as 50, with an alpha of 64.
            const auto channel = [a](int value) { return static_cast<int>(std::lround(value * a)); };
            line[x] = qRgba(channel(color.red()), channel(color.green()), channel(color.blue()),
                            static_cast<int>(std::lround(a * 255.0f)));
        }
    }
    // Makes the image draw at its logical size: 248 by 128 pixels at ratio 2 cover 124 by 64
    // units.
    shadow.setDevicePixelRatio(ratio);
    return shadow;
}

}  // namespace ivra::ui
