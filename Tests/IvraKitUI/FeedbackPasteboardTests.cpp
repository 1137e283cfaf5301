// The feedback screenshot read from the clipboard on the offscreen platform.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <regex>

#include "IvraKit/System/IvraFeedbackService.hpp"

namespace ivra {
namespace {

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage sample() {
    QImage image(12, 7, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 90));
    image.setPixelColor(3, 2, Qt::white);
    return image;
}

TEST(FeedbackPasteboard, PngIsKeptOtherImagesBecomePngAndTextGivesNone) {
    QClipboard* clipboard = QGuiApplication::clipboard();

    // PNG bytes exactly as they were put there, also when another encoder would write others.
    const QByteArray png = encoded(sample(), "PNG") + QByteArray("\0trailing", 9);
    auto* withPng = new QMimeData;
    withPng->setData(QStringLiteral("image/png"), png);
    clipboard->setMimeData(withPng);
    auto shot = IvraFeedbackService::readScreenshotFromPasteboard();
    ASSERT_TRUE(shot.has_value());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(shot->data.data()), static_cast<qsizetype>(shot->data.size())),
              png);
    EXPECT_EQ(shot->mimeType, "image/png");
    EXPECT_TRUE(std::regex_match(shot->filename, std::regex("clipboard-[0-9]{10,}\\.png"))) << shot->filename;

    // A BMP, and the toolkit's own image: converted to PNG with the same pixels.
    auto* withBmp = new QMimeData;
    withBmp->setData(QStringLiteral("image/bmp"), encoded(sample(), "BMP"));
    auto* withImage = new QMimeData;
    withImage->setImageData(sample());
    for (QMimeData* contents : {withBmp, withImage}) {
        clipboard->setMimeData(contents);
        shot = IvraFeedbackService::readScreenshotFromPasteboard();
        ASSERT_TRUE(shot.has_value());
        const QImage decoded = QImage::fromData(
            QByteArray(reinterpret_cast<const char*>(shot->data.data()), static_cast<qsizetype>(shot->data.size())),
            "PNG");
        ASSERT_FALSE(decoded.isNull());
        EXPECT_EQ(decoded.size(), QSize(12, 7));
        EXPECT_EQ(decoded.pixelColor(3, 2), QColor(Qt::white));
        EXPECT_EQ(decoded.pixelColor(0, 0), QColor(200, 40, 90));
    }

    clipboard->setText(QStringLiteral("just text"));
    EXPECT_FALSE(IvraFeedbackService::readScreenshotFromPasteboard().has_value());
    auto* brokenImage = new QMimeData;
    brokenImage->setData(QStringLiteral("image/jpeg"), QByteArray("not a jpeg"));
    clipboard->setMimeData(brokenImage);
    EXPECT_FALSE(IvraFeedbackService::readScreenshotFromPasteboard().has_value());
}

}  // namespace
}  // namespace ivra
