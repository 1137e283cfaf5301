// The feedback form's screenshot from the clipboard: the one part of the
// feedback channel that needs the toolkit. The clipboard is read on the UI
// thread, where the toolkit wants it, but only its bytes are taken there: a
// picture of many megapixels takes seconds to decode and encode as PNG, so
// that runs wherever the conversion is called, after the picture's header
// has said how large it is.

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>

#include <chrono>
#include <mutex>

#include "IvraKit/System/IvraFeedbackService.hpp"
#include "IvraKit/UI/Feedback/IvraFeedbackSheetState.hpp"

namespace ivra {

namespace {

using ui::feedbacksheet::CheckedScreenshot;
using ui::feedbacksheet::ScreenshotCheck;

bool tooManyPixels(const QSize& size) {
    return static_cast<std::int64_t>(size.width()) * size.height() > ui::feedbacksheet::maxScreenshotPixels;
}

QByteArray pngOf(const QImage& image) {
    QByteArray png;
    if (image.isNull()) return png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) png.clear();
    return png;
}

/// What the clipboard held, as taken on the UI thread.
struct TakenPicture {
    QByteArray png;      ///< PNG bytes, attached as they are
    QByteArray encoded;  ///< another picture type's bytes
    QImage image;        ///< the toolkit's own image, when no encoded picture was offered
};

std::mutex conversionObserverLock;
std::function<void()> conversionObserver;

CheckedScreenshot convert(const TakenPicture& taken) {
    {
        std::lock_guard guard(conversionObserverLock);
        if (conversionObserver) conversionObserver();
    }
    QByteArray png = taken.png;
    if (png.isEmpty() && !taken.encoded.isEmpty()) {
        QBuffer buffer;
        buffer.setData(taken.encoded);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        // The header says how large the picture is; one that is too large is refused unread.
        const QSize size = reader.size();
        if (size.isValid() && tooManyPixels(size)) return {std::nullopt, ScreenshotCheck::tooManyPixels};
        reader.setAllocationLimit(static_cast<int>(ui::feedbacksheet::maxScreenshotPixels * 4 / (1024 * 1024)) + 1);
        png = pngOf(reader.read());
    } else if (png.isEmpty() && !taken.image.isNull()) {
        if (tooManyPixels(taken.image.size())) return {std::nullopt, ScreenshotCheck::tooManyPixels};
        png = pngOf(taken.image);
    }
    if (png.isEmpty()) return {};

    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    IvraFeedbackScreenshot screenshot;
    screenshot.filename = "clipboard-" + std::to_string(seconds) + ".png";
    screenshot.mimeType = "image/png";
    screenshot.data.assign(png.begin(), png.end());
    const ScreenshotCheck check = ui::feedbacksheet::checkScreenshotData(screenshot.data);
    return {std::move(screenshot), check};
}

}  // namespace

namespace ui::feedbacksheet {

void setPictureConversionObserver(std::function<void()> observer) {
    std::lock_guard guard(conversionObserverLock);
    conversionObserver = std::move(observer);
}

ClipboardConversion takeClipboardPicture() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return {};
    const QMimeData* contents = QGuiApplication::clipboard()->mimeData();
    if (contents == nullptr) return {};

    // PNG as it is; otherwise any other picture type's bytes, and only when none is
    // offered the toolkit's own image (asking for it decodes an offered picture here).
    TakenPicture taken;
    taken.png = contents->data(QStringLiteral("image/png"));
    if (taken.png.isEmpty()) {
        for (const QString& format : contents->formats()) {
            if (!format.startsWith(QStringLiteral("image/"))) continue;
            taken.encoded = contents->data(format);
            if (!taken.encoded.isEmpty()) break;
        }
    }
    if (taken.png.isEmpty() && taken.encoded.isEmpty() && contents->hasImage())
        taken.image = qvariant_cast<QImage>(contents->imageData());
    if (taken.png.isEmpty() && taken.encoded.isEmpty() && taken.image.isNull()) return {};
    return [taken = std::move(taken)] { return convert(taken); };
}

}  // namespace ui::feedbacksheet

std::optional<IvraFeedbackScreenshot> IvraFeedbackService::readScreenshotFromPasteboard() {
    const ui::feedbacksheet::ClipboardConversion conversion = ui::feedbacksheet::takeClipboardPicture();
    if (!conversion) return std::nullopt;
    return conversion().screenshot;
}

}  // namespace ivra
