// The feedback screenshot read from the clipboard on the offscreen platform.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <chrono>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "IvraKit/Foundation/CountedThreads.hpp"
#include "IvraKit/Foundation/MainQueue.hpp"
#include "IvraKit/System/IvraFeedbackService.hpp"
#include "IvraKit/UI/Feedback/IvraFeedbackSheet.hpp"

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

/// A BMP header (BITMAPINFOHEADER, 24 bits) that claims `width` × `height` pixels, over a few bytes.
QByteArray bmpHeaderClaiming(std::int32_t width, std::int32_t height) {
    QByteArray bytes("BM", 2);
    const auto add32 = [&](std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) bytes.append(static_cast<char>((value >> shift) & 0xFF));
    };
    const auto add16 = [&](std::uint16_t value) {
        bytes.append(static_cast<char>(value & 0xFF));
        bytes.append(static_cast<char>(value >> 8));
    };
    add32(54 + 64);  // file size
    add32(0);
    add32(54);  // pixels start
    add32(40);
    add32(static_cast<std::uint32_t>(width));
    add32(static_cast<std::uint32_t>(height));
    add16(1);
    add16(24);
    for (int field = 0; field < 6; ++field) add32(0);
    bytes.append(QByteArray(64, '\x7f'));
    return bytes;
}

class PasteIntoTheSheet : public ::testing::Test {
protected:
    std::unique_ptr<ui::IvraFeedbackSheet> make() {
        ui::IvraFeedbackSheetServices services;
        services.mainQueue = queue;  // the paste's result arrives only when this queue is drained
        services.background = threads;
        return std::make_unique<ui::IvraFeedbackSheet>("Lumbra", IvraAppVersion{"1.0.0", "1"},
                                                       IvraProductPalette::deepCobalt, IvraLanguage::en,
                                                       std::nullopt, std::function<void()>(), nullptr, services);
    }
    void putOnClipboard(const char* type, const QByteArray& bytes) {
        auto* contents = new QMimeData;
        contents->setData(QString::fromLatin1(type), bytes);
        QGuiApplication::clipboard()->setMimeData(contents);
    }
    bool settled(ui::IvraFeedbackSheet& sheet) {
        return queue->runUntil([&] {
            return !sheet.uiState().screenshots->empty() || sheet.uiState().errorMessage->has_value() ||
                   sheet.uiState().statusHint->has_value();
        });
    }
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<CountedThreads> threads = std::make_shared<CountedThreads>();
};

// The click takes the clipboard's bytes and returns: a picture that is not PNG is decoded
// and encoded as PNG off the UI thread, and attached when that work hands it back.
TEST_F(PasteIntoTheSheet, APictureIsMadeReadyOffTheUIThread) {
    QImage picture(3000, 2000, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) row[x] = qRgb(x * 255 / picture.width(), 90, y * 255 / picture.height());
    }
    putOnClipboard("image/bmp", encoded(picture, "BMP"));
    std::mutex lock;
    std::vector<std::thread::id> convertedOn;
    ui::feedbacksheet::setPictureConversionObserver([&] {
        std::lock_guard guard(lock);
        convertedOn.push_back(std::this_thread::get_id());
    });
    auto sheet = make();
    sheet->pasteFromClipboard();
    EXPECT_TRUE(sheet->uiState().screenshots->empty()) << "attached before the main queue handed it back";
    EXPECT_FALSE(sheet->uiState().errorMessage->has_value());
    const bool wasSettled = settled(*sheet);
    // The quit waits on these threads: the paste's work is counted until it is done.
    EXPECT_TRUE(threads->waitUntilIdle(std::chrono::seconds(10)));
    ui::feedbacksheet::setPictureConversionObserver(nullptr);
    ASSERT_TRUE(wasSettled);
    {
        std::lock_guard guard(lock);
        ASSERT_EQ(convertedOn.size(), 1u);
        EXPECT_NE(convertedOn.front(), std::this_thread::get_id()) << "decoded and encoded on the UI thread";
    }
    ASSERT_EQ(sheet->uiState().screenshots->size(), 1u);
    const auto& shot = sheet->uiState().screenshots->front();
    EXPECT_EQ(shot.mimeType, "image/png");
    const QImage decoded = QImage::fromData(
        QByteArray(reinterpret_cast<const char*>(shot.data.data()), static_cast<qsizetype>(shot.data.size())), "PNG");
    EXPECT_EQ(decoded.size(), QSize(3000, 2000));
    EXPECT_EQ(decoded.pixelColor(2999, 1999), picture.pixelColor(2999, 1999));
    EXPECT_EQ(*sheet->uiState().statusHint, std::optional<std::string>("Screenshot pasted from clipboard."));
}

// What the header says decides before anything is decoded: a picture of more pixels than
// a screenshot may have is refused with that reason (the bytes behind these headers would
// not even decode); a header that is no picture gives the no-image hint.
TEST_F(PasteIntoTheSheet, TheHeaderRefusesTooManyPixelsBeforeDecoding) {
    const struct {
        const char* what;
        const char* type;
        QByteArray bytes;
        bool tooManyPixels;
    } cases[] = {
        {"BMP of 10000 x 10000", "image/bmp", bmpHeaderClaiming(10'000, 10'000), true},
        {"BMP of 40001 x 1000", "image/bmp", bmpHeaderClaiming(40'001, 1'000), true},
        {"bytes that are no picture", "image/jpeg", QByteArray("not a jpeg at all"), false},
    };
    for (const auto& c : cases) {
        putOnClipboard(c.type, c.bytes);
        auto sheet = make();
        sheet->pasteFromClipboard();
        ASSERT_TRUE(settled(*sheet)) << c.what;
        EXPECT_TRUE(sheet->uiState().screenshots->empty()) << c.what;
        if (c.tooManyPixels) {
            EXPECT_EQ(*sheet->uiState().errorMessage,
                      std::optional<std::string>(ui::feedbacksheet::screenshotTooManyPixelsMessage(IvraLanguage::current())))
                << c.what;
        } else {
            EXPECT_FALSE(sheet->uiState().errorMessage->has_value()) << c.what;
            EXPECT_TRUE(sheet->uiState().statusHint->has_value()) << c.what;
        }
    }
}

}  // namespace
}  // namespace ivra
