// The feedback form's screenshot from the clipboard: the one part of the
// feedback channel that needs the toolkit.

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <chrono>

#include "IvraKit/System/IvraFeedbackService.hpp"

namespace ivra {

namespace {

QByteArray pngOf(const QImage& image) {
    QByteArray png;
    if (image.isNull()) return png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) png.clear();
    return png;
}

}  // namespace

std::optional<IvraFeedbackScreenshot> IvraFeedbackService::readScreenshotFromPasteboard() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return std::nullopt;
    const QMimeData* contents = QGuiApplication::clipboard()->mimeData();
    if (contents == nullptr) return std::nullopt;

    // PNG as it is; otherwise the toolkit's own image, then any other image type, as PNG.
    QByteArray png = contents->data(QStringLiteral("image/png"));
    if (png.isEmpty() && contents->hasImage()) png = pngOf(qvariant_cast<QImage>(contents->imageData()));
    for (const QString& format : contents->formats()) {
        if (!png.isEmpty()) break;
        if (format.startsWith(QStringLiteral("image/"))) png = pngOf(QImage::fromData(contents->data(format)));
    }
    if (png.isEmpty()) return std::nullopt;

    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    IvraFeedbackScreenshot screenshot;
    screenshot.filename = "clipboard-" + std::to_string(seconds) + ".png";
    screenshot.mimeType = "image/png";
    screenshot.data.assign(png.begin(), png.end());
    return screenshot;
}

}  // namespace ivra
