// The feedback sheet on a real X server: a picture that another program
// (xclip) holds on the clipboard is pasted into it, and a note with that
// screenshot goes to the feedback receiver on loopback, whose reference the
// sheet then shows.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>

#include "IvraKit/System/BinaryLocator.hpp"
#include "IvraKit/System/FeedbackReceiver.hpp"
#include "IvraKit/TestSupport.hpp"
#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"
#include "IvraKit/UI/Feedback/IvraFeedbackSheet.hpp"
#include "IvraKitUI/UiTestSupport.hpp"
#include "Platform/FileManagerReveal.hpp"
#include "Platform/LocalPythonServer.hpp"
#include "DesktopBounds.hpp"
#include "XvfbSession.hpp"

namespace ivra::ui {
namespace {

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = testing::reactionLimit) {
    QElapsedTimer timer;
    timer.start();
    // The deadline is looked at only between passes, so a slow event handler can stretch the wait
    // beyond `limit`.
    while (!done() && timer.elapsed() < limit.count()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return done();
}

template <typename T>
T* find(QWidget& root, const char* name) {
    // Gives null when no descendant has both this object name and this type. The callers use the
    // result directly, so a renamed widget crashes the test instead of failing a check.
    return root.findChild<T*>(QString::fromLatin1(name));
}

// Two lowercase digits per byte, to match the receiver's record: "Ada" becomes "416461". The loop
// variable is unsigned because a byte such as 0xE9 in a signed char would be negative and index
// outside the digits.
std::string hexOf(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Holds one PNG in two forms, as `png_` in memory and as a file for xclip, so that what arrives
// can be compared with what was offered.
class FeedbackSheetDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        IVRA_REQUIRE_XVFB();
        if (!IvraBinaryLocator::locate("xclip", std::nullopt)) GTEST_SKIP() << "xclip is not installed";
        // Saved only after the skip checks. TearDown also runs for a skipped test, and there the
        // null pointer tells it that no queue was replaced.
        previousQueue_ = MainQueue::shared();
        // Results posted to the main queue now run in Qt's event loop, so they arrive only while a
        // test processes events.
        QtMainQueue::installForApplication();

        QImage picture(320, 200, QImage::Format_RGB32);
        picture.fill(QColor(30, 90, 200));
        picture.setPixelColor(10, 10, Qt::white);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        png_.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        // The temporary stream closes at the end of this statement, so the file is complete before
        // xclip reads it.
        std::ofstream(folder_ / "shot.png", std::ios::binary) << png_;
    }
    void TearDown() override {
        // Taking the clipboard back ends the xclip that held it.
        if (QApplication::clipboard() != nullptr) QApplication::clipboard()->setText(QString());
        // Puts back the queue that was shared before, so the Qt one does not carry over into other
        // tests.
        if (previousQueue_) MainQueue::install(previousQueue_);
    }

    /// xclip owns the clipboard with the picture as image/png, as a screenshot tool leaves it.
    void putPictureOnClipboard() {
        // An X selection stays with its owner and is handed over on request, so xclip has to live
        // on after this call for the paste to work.
        const int status = platform::launchCommand(
            {"xclip", "-selection", "clipboard", "-t", "image/png", "-i", (folder_ / "shot.png").string()}, true);
        ASSERT_EQ(status, 0);
        // Ready once the X server names an owner that offers the picture.
        ASSERT_TRUE(waitFor([] {
            // Fetched again on each pass, since the clipboard's contents object can change when
            // the owner does.
            const QMimeData* contents = QApplication::clipboard()->mimeData();
            return contents != nullptr && contents->hasFormat(QStringLiteral("image/png"));
        }));
    }

    // Without a base URL the sheet serves tests that only paste; the sending test passes its
    // receiver's address.
    std::unique_ptr<IvraFeedbackSheet> makeSheet(std::optional<std::string> baseURL) {
        auto sheet = std::make_unique<IvraFeedbackSheet>("Lumbra", IvraAppVersion{"1.2.0", "7"},
                                                         IvraProductPalette::deepCobalt, IvraLanguage::en,
                                                         std::move(baseURL), [] {});
        sheet->resize(sheet->sizeHint());
        sheet->show();
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        return sheet;
    }

    ivra::testing::ScopedEnglishInterface english_;
    ivra::testing::ScratchFolder folder_;
    std::string png_;
    std::shared_ptr<MainQueue> previousQueue_;
};

TEST_F(FeedbackSheetDesktop, APictureOnTheClipboardIsPastedWithItsMessage) {
    putPictureOnClipboard();
    auto sheet = makeSheet(std::nullopt);
    QTest::mouseClick(find<QAbstractButton>(*sheet, "pasteClipboardButton"), Qt::LeftButton);
    // The picture comes from another process, so it is waited for and not expected right after the
    // click.
    ASSERT_TRUE(waitFor([&] { return !sheet->uiState().screenshots->empty(); }));
    QApplication::processEvents();

    const auto& shot = sheet->uiState().screenshots->front();
    // Equality with the original bytes rules out decoding and encoding the picture again on the
    // way, which could change them even if the image looked the same.
    EXPECT_EQ(std::string(shot.data.begin(), shot.data.end()), png_) << "the PNG arrives byte for byte";
    EXPECT_EQ(shot.mimeType, "image/png");
    EXPECT_TRUE(std::regex_match(shot.filename, std::regex("clipboard-[0-9]{10,}\\.png"))) << shot.filename;
    EXPECT_EQ(find<QLabel>(*sheet, "feedbackStatusHint")->text(), QStringLiteral("Screenshot pasted from clipboard."));
    EXPECT_TRUE(find<QWidget>(*sheet, "thumbnailStrip")->isVisible());
    EXPECT_NE(sheet->findChild<QLabel*>(QStringLiteral("thumbnailImage")), nullptr);
    sheet->grab().save(testing::renderedPath(QStringLiteral("FeedbackSheet-pasted-xvfb.png")));

    // Once the clipboard holds only text, the same button says there is no picture.
    QApplication::clipboard()->setText(QStringLiteral("just words"));
    QTest::mouseClick(find<QAbstractButton>(*sheet, "pasteClipboardButton"), Qt::LeftButton);
    QApplication::processEvents();
    // The failed paste must leave the first screenshot in place: still one, neither two nor none.
    EXPECT_EQ(sheet->uiState().screenshots->size(), 1U);
    EXPECT_EQ(find<QLabel>(*sheet, "feedbackStatusHint")->text(),
              QStringLiteral("No image found on the clipboard right now. Take a screenshot first, then click Paste."));
}

TEST_F(FeedbackSheetDesktop, ANoteWithItsScreenshotReachesTheReceiverAndTheReferenceShows) {
    testsupport::LocalPythonServer receiver(feedbacktest::feedbackReceiverScript, folder_.path());
    putPictureOnClipboard();
    // The prefix is kept in front of the API path, so the record below shows
    // /slow/api/v1/feedback.
    auto sheet = makeSheet(receiver.url("/slow"));

    QTest::mouseClick(find<QAbstractButton>(*sheet, "kindChip/general"), Qt::LeftButton);
    QTest::keyClicks(find<QLineEdit>(*sheet, "feedbackEmailField"), "ada@example.org");
    QTest::keyClicks(find<QLineEdit>(*sheet, "feedbackNameField"), "Ada");
    QTest::keyClicks(find<QLineEdit>(*sheet, "feedbackSubjectField"), "Scan stops");
    QTest::keyClicks(find<QPlainTextEdit>(*sheet, "feedbackMessageEditor"), "The scan stops at 40 percent.");
    QTest::mouseClick(find<QAbstractButton>(*sheet, "pasteClipboardButton"), Qt::LeftButton);
    // The screenshot has to be in the sheet before sending, or the request would go out without
    // its last part.
    ASSERT_TRUE(waitFor([&] { return sheet->uiState().screenshots->size() == 1; }));

    auto* send = find<QPushButton>(*sheet, "sendFeedbackButton");
    QTest::mouseClick(send, Qt::LeftButton);
    QApplication::processEvents();
    // The disabled button and its changed name show that the request is still out, which the
    // typing below relies on.
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(send->accessibleName(), QStringLiteral("Sending…"));
    // Typed while the request is out: not part of what was sent.
    QTest::keyClicks(find<QPlainTextEdit>(*sheet, "feedbackMessageEditor"), " Later words.");

    // The receipt is an optional that gets its value once the receiver has answered, and the sheet
    // then swaps the form for the reference.
    ASSERT_TRUE(waitFor([&] { return sheet->uiState().receipt->has_value(); }));
    QApplication::processEvents();
    EXPECT_EQ(find<QLabel>(*sheet, "receiptReference")->text(), QStringLiteral("Reference: FB-1"));
    EXPECT_TRUE(find<QLabel>(*sheet, "receiptReference")->isVisible());
    EXPECT_EQ(find<QLabel>(*sheet, "receiptAttachments")->text(), QStringLiteral("📷 1"));
    EXPECT_FALSE(find<QWidget>(*sheet, "feedbackEmailField")->isVisible());
    sheet->grab().save(testing::renderedPath(QStringLiteral("FeedbackSheet-receipt-xvfb.png")));

    const auto record = nlohmann::json::parse(receiver.readLine());
    EXPECT_EQ(record["path"], "/slow/api/v1/feedback");
    const std::vector<std::string> names = {"type",   "program_slug", "program_name", "email",  "sender_name",
                                            "subject", "message",     "app_version",  "os_info", "locale",
                                            "source",  "screenshots[]"};
    // Fatal on purpose: the checks below index into the parts, and on a const JSON value an index
    // past the end is undefined.
    ASSERT_EQ(record["parts"].size(), names.size()) << record.dump();
    // Compares position as well as name, so a reordered form fails too. The fixed indexes used
    // from here on depend on that order.
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(record["parts"][i]["name"], names[i]) << i;
    const auto value = [&](std::size_t index) { return record["parts"][index]["hex"].get<std::string>(); };
    EXPECT_EQ(value(0), hexOf("general"));
    EXPECT_EQ(value(2), hexOf("Lumbra"));
    EXPECT_EQ(value(3), hexOf("ada@example.org"));
    EXPECT_EQ(value(4), hexOf("Ada"));
    EXPECT_EQ(value(5), hexOf("Scan stops"));
    // The words typed after the click are absent, so the message was taken when sending began and
    // not read from the editor later.
    EXPECT_EQ(value(6), hexOf("The scan stops at 40 percent."));
    // Only the version is sent, without the build number 7 that the sheet was also given.
    EXPECT_EQ(value(7), hexOf("1.2.0"));
    EXPECT_EQ(value(9), hexOf("en"));
    EXPECT_EQ(value(10), hexOf("desktop_app"));
    const auto& screenshot = record["parts"][11];
    EXPECT_EQ(screenshot["type"], "image/png");
    EXPECT_TRUE(std::regex_match(screenshot["filename"].get<std::string>(), std::regex("clipboard-[0-9]{10,}\\.png")));
    // Closes the round trip: file, xclip, clipboard, sheet and upload must all leave the PNG
    // unchanged.
    EXPECT_EQ(screenshot["hex"], hexOf(png_));
}

}  // namespace
}  // namespace ivra::ui
