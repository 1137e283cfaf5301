#pragma once
// Shared helpers of the kit's Qt tests: where rendered images go, and pixel probes.

#include <QColor>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QString>
#include <QWidget>

#include <cmath>

namespace ivra::ui::testing {

/// Rendered images are kept for review under <build>/rendered/IvraKitUI.
inline QString renderedPath(const QString& fileName) {
    const QString folder = QStringLiteral(LUMBRA_BINARY_DIR "/rendered/IvraKitUI");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + fileName;
}

/// A widget drawn into a fresh transparent image at a device-pixel ratio.
inline QImage renderWidget(QWidget& widget, qreal ratio = 1) {
    widget.ensurePolished();
    if (widget.layout() != nullptr) widget.layout()->activate();
    QImage image(widget.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

/// Straight (not premultiplied) colour of a pixel, in device pixels.
inline QColor pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

/// `over` composited over an opaque `under` by normal blending, as 8-bit channels.
inline QColor blend(const QColor& under, const QColor& over) {
    const double a = over.alphaF();
    const auto channel = [a](int lower, int upper) { return static_cast<int>(std::lround(upper * a + lower * (1 - a))); };
    return QColor(channel(under.red(), over.red()), channel(under.green(), over.green()), channel(under.blue(), over.blue()));
}

inline bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

}  // namespace ivra::ui::testing
