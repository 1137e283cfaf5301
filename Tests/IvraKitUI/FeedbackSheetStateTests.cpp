// The feedback sheet's rules without a window: which screenshots are taken
// (count, bytes, what the bytes really are), what the error row and the hint
// say, what a submission sends and how it ends, also after the sheet is gone.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <atomic>
#include <future>

#include "IvraKit/TestSupport.hpp"
#include "IvraKit/UI/Feedback/IvraFeedbackSheetState.hpp"

namespace ivra::ui {
namespace {

using feedbacksheet::ScreenshotCheck;

// The expected texts are spelled out here instead of being asked from the library, so a changed
// wording in the sheet fails a test.
constexpr const char* noImageHint =
    "No image found on the clipboard right now. Take a screenshot first, then click Paste.";
constexpr const char* pastedHint = "Screenshot pasted from clipboard.";
constexpr const char* tooMany = "You can attach up to 5 screenshots.";
// The limit behind this text is 5 × 1024 × 1024 = 5,242,880 bytes, and a file of exactly that size
// still passes.
constexpr const char* tooLarge = "Each screenshot must be smaller than 5 MB.";
constexpr const char* tooManyPixels = "Each screenshot must be at most 40 megapixels.";

// The result of save() is not looked at: where Qt has no writer for `format`, the vector comes
// back empty. A case expecting `accepted` then fails, because empty data counts as notAnImage.
std::vector<std::uint8_t> encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return {bytes.begin(), bytes.end()};
}

// One flat colour keeps the encoded file tiny, which pngOfSize() relies on: it can pad such a file
// up to a size but would cut a longer one.
QImage picture(int width = 40, int height = 24) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 140, 220));
    return image;
}

std::vector<std::uint8_t> png() { return encoded(picture(), "PNG"); }

/// A PNG padded after its end chunk to exactly `size` bytes: decoders stop at
/// the end chunk, so it is still the same small picture.
std::vector<std::uint8_t> pngOfSize(std::size_t size) {
    auto data = png();
    // resize() pads with zeros here because the sizes asked for are in the millions. A `size`
    // below the PNG's own length would cut it and lose the end chunk.
    data.resize(size, 0);
    return data;
}

// The CRC that PNG chunks carry, worked out bit by bit without a table: the register starts with
// all bits set and is inverted at the end. Zero bytes of input therefore give 0.
std::uint32_t crc32(const std::uint8_t* data, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in just for a set bit, without a branch. The unsigned wrap-around is
        // well defined.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/// A small PNG whose header chunk claims `width` × `height` pixels (its CRC
/// mended, so only the size gives it away): a decompression bomb's front.
std::vector<std::uint8_t> pngClaiming(std::uint32_t width, std::uint32_t height) {
    auto data = png();
    // Signature (8), IHDR length (4) and type (4), then width and height big-endian at 16 and 20.
    for (int i = 0; i < 4; ++i) {
        // The highest byte goes first: a width of 8000 is 0x1F40, so bytes 16 to 19 become 00 00
        // 1F 40. The cast drops what lies above the wanted byte.
        data[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        data[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    // A chunk's CRC covers its type and data but not its length field: it starts at 12 and runs
    // over 4 + 13 = 17 bytes, up to byte 28. The CRC itself follows at 29 to 32. With the old one
    // left in place, a decoder could refuse the file as damaged before its size mattered.
    const std::uint32_t crc = crc32(data.data() + 12, 17);  // type and the 13 data bytes
    for (int i = 0; i < 4; ++i) data[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return data;
}

// Written out as bytes because encoded() has no GIF writer to call.
std::vector<std::uint8_t> gif() {
    static const std::uint8_t bytes[] = {'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00,
                                         0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, ',',  0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                                         0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, ';'};
    return {std::begin(bytes), std::end(bytes)};
}

// The counterpart of pngOfSize(): `size` has to be below the PNG's length, or the file is padded
// and stays valid. At 40 the signature and the header chunk (8 + 25 = 33 bytes) are whole and the
// cut falls after them, so the size can still be read but the picture cannot be decoded.
std::vector<std::uint8_t> pngCutAt(std::size_t size) {
    auto data = png();
    data.resize(size);
    return data;
}

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// The MIME type says PNG whatever `data` holds, so a test can hand over bytes that contradict
// their label.
IvraFeedbackScreenshot shot(std::vector<std::uint8_t> data, std::string name = "clipboard-1.png") {
    IvraFeedbackScreenshot screenshot;
    screenshot.filename = std::move(name);
    screenshot.mimeType = "image/png";
    screenshot.data = std::move(data);
    return screenshot;
}

// Writes the list straight into the state, past the checks of pasting and picking. That is how a
// test gets six screenshots, one more than the limit. It replaces what was there: after
// attach(state, 5) there are five, however many were attached before.
void attach(IvraFeedbackSheetState& state, int count) {
    std::vector<IvraFeedbackScreenshot> list;
    for (int i = 0; i < count; ++i) list.push_back(shot(png()));
    state.screenshots.set(list);
}

// The state's fields are wrappers: get() gives the held value and `->` reaches into it.
// `state.errorMessage->has_value()` thus asks the optional inside, not the wrapper.
TEST(FeedbackSheetState, StartsAsAnEmptyFeatureNote) {
    IvraFeedbackSheetState state;
    EXPECT_EQ(state.kind.get(), IvraFeedbackKind::feature);
    EXPECT_TRUE(state.email->empty() && state.senderName->empty() && state.subject->empty() && state.message->empty());
    EXPECT_TRUE(state.screenshots->empty());
    EXPECT_FALSE(state.isSubmitting.get());
    EXPECT_FALSE(state.errorMessage->has_value());
    EXPECT_FALSE(state.statusHint->has_value());
    EXPECT_FALSE(state.receipt->has_value());
}

TEST(FeedbackSheetState, ScreenshotBytesAreJudgedByWhatTheyDecodeTo) {
    const auto truncatedPng = [] {
        // Made from a larger picture so that half of the file still holds the complete header. The
        // size reads as a harmless 300 x 200, and the refusal has to come from pixel data that
        // ends too early.
        auto data = encoded(picture(300, 200), "PNG");
        data.resize(data.size() / 2);
        return data;
    }();
    const std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'><rect width='40' height='40'/></svg>";
    // The limits are tried from both sides: 5,242,880 bytes pass and one more does not. 8000 x
    // 6000 is 48,000,000 pixels, over the 40 million allowed, though the file itself is tiny. SVG
    // and BMP are real pictures that are refused for their format; a BMP on the clipboard gets in
    // because pasting turns it into PNG first.
    const struct {
        const char* name;
        std::vector<std::uint8_t> data;
        ScreenshotCheck expected;
    } cases[] = {
        {"PNG", png(), ScreenshotCheck::accepted},
        {"JPEG", encoded(picture(), "JPEG"), ScreenshotCheck::accepted},
        {"WebP", encoded(picture(), "WEBP"), ScreenshotCheck::accepted},
        {"GIF (Qt only reads them: a 1 x 1 one written out)", gif(), ScreenshotCheck::accepted},
        {"exactly 5,242,880 bytes", pngOfSize(5'242'880), ScreenshotCheck::accepted},
        {"5,242,881 bytes", pngOfSize(5'242'881), ScreenshotCheck::tooLarge},
        {"a small PNG claiming 100000 x 100000 pixels", pngClaiming(100'000, 100'000), ScreenshotCheck::tooManyPixels},
        {"a small PNG claiming 8000 x 6000 pixels (48 M)", pngClaiming(8000, 6000), ScreenshotCheck::tooManyPixels},
        {"a PNG cut in half", truncatedPng, ScreenshotCheck::notAnImage},
        {"a PNG claiming 0 x 10 pixels", pngClaiming(0, 10), ScreenshotCheck::notAnImage},
        {"text", bytesOf("Dear maker, here is no picture at all."), ScreenshotCheck::notAnImage},
        {"an SVG (a picture, but not one the form takes)", bytesOf(svg), ScreenshotCheck::notAnImage},
        {"a BMP", encoded(picture(), "BMP"), ScreenshotCheck::notAnImage},
        {"nothing", {}, ScreenshotCheck::notAnImage},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(feedbacksheet::checkScreenshotData(c.data), c.expected) << c.name;
    }
}

TEST(FeedbackSheetState, APictureOfTooManyPixelsHasAMessageOfItsOwnInBothLanguages) {
    EXPECT_EQ(feedbacksheet::screenshotTooManyPixelsMessage(IvraLanguage::en), tooManyPixels);
    EXPECT_EQ(feedbacksheet::screenshotTooManyPixelsMessage(IvraLanguage::tr),
              "Her ekran görüntüsü en fazla 40 megapiksel olabilir.");

    // The error row takes its text from the kit's language, not from the language handed to
    // pasteFromClipboard(). Without this line the comparison would depend on the language of the
    // machine running the test.
    ivra::testing::ScopedEnglishInterface english;
    IvraFeedbackSheetState state;
    const feedbacksheet::ClipboardReader reader = [] { return std::optional(shot(pngClaiming(8000, 6000))); };
    feedbacksheet::pasteFromClipboard(state, IvraLanguage::en, reader);
    EXPECT_EQ(state.errorMessage.get(), tooManyPixels);
    EXPECT_TRUE(state.screenshots->empty());
}

// The last extension decides and its case is ignored; whatever is not known falls back to
// image/png. "archive.tar.gz" is judged by "gz", and ".jpg" is a name that starts with a dot, not
// an extension, as std::filesystem sees it too.
TEST(FeedbackSheetState, MimeTypesFollowTheExtensionInAnyCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"SHOT.JPG", "image/jpeg"}, {"a.jpeg", "image/jpeg"}, {"a.Webp", "image/webp"}, {"a.gif", "image/gif"},
        {"a.png", "image/png"},     {"noextension", "image/png"}, {"archive.tar.gz", "image/png"}, {".jpg", "image/png"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(feedbacksheet::mimeTypeForFilename(name), type) << name;
}

TEST(FeedbackSheetState, PastingChecksTheCountBeforeTheClipboardAndTheBytesAfter) {
    ivra::testing::ScopedEnglishInterface english;
    int reads = 0;
    std::optional<IvraFeedbackScreenshot> clipboard;
    // Captures by reference, so assigning `clipboard` between pastes changes what the next one
    // finds, and `reads` tells whether the clipboard was asked at all.
    const feedbacksheet::ClipboardReader reader = [&] {
        ++reads;
        return clipboard;
    };

    IvraFeedbackSheetState state;
    // The clipboard is still empty here, so this paste takes the no-image path: it sets the hint
    // and leaves the error row cleared.
    state.errorMessage.set("an old error");
    feedbacksheet::pasteFromClipboard(state, IvraLanguage::en, reader);
    EXPECT_EQ(state.statusHint.get(), noImageHint);
    EXPECT_FALSE(state.errorMessage->has_value()) << "a paste starts by clearing the error row";

    clipboard = shot(png());
    feedbacksheet::pasteFromClipboard(state, IvraLanguage::en, reader);
    feedbacksheet::pasteFromClipboard(state, IvraLanguage::en, reader);
    ASSERT_EQ(state.screenshots->size(), 2U);
    EXPECT_EQ(state.statusHint.get(), pastedHint);

    // Too large, and too many: the error row, the hint from before kept, nothing attached.
    clipboard = shot(pngOfSize(5'242'881));
    feedbacksheet::pasteFromClipboard(state, IvraLanguage::en, reader);
    EXPECT_EQ(state.errorMessage.get(), tooLarge);
    EXPECT_EQ(state.statusHint.get(), pastedHint);
    EXPECT_EQ(state.screenshots->size(), 2U);

    // One byte less than the refused file above. Its success also clears the error that the
    // refusal left behind.
    clipboard = shot(pngOfSize(5'242'880));
    feedbacksheet::pasteFromClipboard(state, IvraLanguage::en, reader);
    EXPECT_EQ(state.screenshots->size(), 3U) << "exactly the limit is attached";
    EXPECT_FALSE(state.errorMessage->has_value());

    // Replaces the three attached so far with five, which brings the list exactly to its limit.
    // The old clipboard content would pass the byte check, so the refusal can come from the count
    // alone.
    attach(state, 5);
    const int readsBefore = reads;
    feedbacksheet::pasteFromClipboard(state, IvraLanguage::en, reader);
    EXPECT_EQ(reads, readsBefore) << "with five attached the clipboard is not read";
    EXPECT_EQ(state.errorMessage.get(), tooMany);
    EXPECT_EQ(state.screenshots->size(), 5U);

    // Bytes that say PNG but decode to nothing count as no image, in the sheet's language.
    state.screenshots.set({});
    // The PNG signature with text behind it. The hint is expected in Turkish although the kit's
    // language is English in this test: hints follow the language passed in, errors do not. The
    // paste also clears the error about too many screenshots from the step before.
    clipboard = shot(bytesOf("\x89PNG\r\n\x1a\n but nothing after"));
    feedbacksheet::pasteFromClipboard(state, IvraLanguage::tr, reader);
    EXPECT_TRUE(state.screenshots->empty());
    EXPECT_EQ(state.statusHint.get(),
              "Panoda görsel bulunamadı. Önce ekran görüntüsü alıp ardından Panodan Yapıştır'a tıklayın.");
    EXPECT_FALSE(state.errorMessage->has_value());
}

// Equal bytes are not merged: each paste adds an entry with its own id, and removal goes by that
// id, so the twin stays.
TEST(FeedbackSheetState, PastingTheSameImageTwiceGivesTwoThatAreRemovedOneByOne) {
    IvraFeedbackSheetState state;
    const feedbacksheet::ClipboardReader reader = [] { return shot(png()); };
    feedbacksheet::pasteFromClipboard(state, IvraLanguage::en, reader);
    feedbacksheet::pasteFromClipboard(state, IvraLanguage::en, reader);
    ASSERT_EQ(state.screenshots->size(), 2U);
    const Uuid first = state.screenshots->at(0).id;
    const Uuid second = state.screenshots->at(1).id;
    EXPECT_NE(first, second);
    // Set after the pastes, because a paste would clear it. Removing a screenshot must leave both
    // the error row and the hint alone.
    state.errorMessage.set("kept");
    feedbacksheet::removeScreenshot(state, first);
    ASSERT_EQ(state.screenshots->size(), 1U);
    EXPECT_EQ(state.screenshots->at(0).id, second);
    EXPECT_EQ(state.errorMessage.get(), "kept");
    EXPECT_EQ(state.statusHint.get(), pastedHint);
}

class FeedbackSheetFiles : public ::testing::Test {
protected:
    ivra::testing::ScopedEnglishInterface english;
    ivra::testing::ScratchFolder folder;

    // One test's files share one folder, so a name used twice is written twice. "a.png" appears in
    // two cases with the same bytes; a case that needs other content needs another name, since the
    // whole table is built before the first case runs.
    std::filesystem::path file(const std::string& name, const std::vector<std::uint8_t>& data) {
        return folder.write(name, std::string(data.begin(), data.end()));
    }
    // Name and type are joined into one string, so a single comparison covers both, and their
    // order as well.
    static std::vector<std::string> names(const IvraFeedbackSheetState& state) {
        std::vector<std::string> result;
        for (const auto& s : state.screenshots.get()) result.push_back(s.filename + " " + s.mimeType);
        return result;
    }
};

TEST_F(FeedbackSheetFiles, ChosenFilesAreCheckedOneByOne) {
    // `added` lists what the pick appends, in the order chosen. A refused file does not stop the
    // ones after it: with the big file in the middle, the first and the third are still added.
    // std::nullopt as the error means that the old text was cleared and nothing took its place.
    // 60,000 x 60,000 is 3,600,000,000 pixels, more than a signed 32-bit integer holds, so the
    // count has to be made in a wider type.
    const struct {
        const char* name;
        int alreadyAttached;
        std::vector<std::filesystem::path> files;
        std::vector<std::string> added;
        std::optional<std::string> error;
    } cases[] = {
        {"four attached, three chosen: the first is added, the others dropped",
         4,
         {file("a.png", png()), file("b.png", png()), file("c.png", png())},
         {"a.png image/png"},
         tooMany},
        {"five attached: the pick adds nothing", 5, {file("a.png", png())}, {}, tooMany},
        {"a 6 MB file between two small ones",
         0,
         {file("one.JPG", encoded(picture(), "JPEG")), file("big.png", pngOfSize(6'000'000)),
          file("two.webp", encoded(picture(), "WEBP"))},
         {"one.JPG image/jpeg", "two.webp image/webp"},
         tooLarge},
        {"empty, missing, a folder, text and a corrupt picture are skipped without a word",
         0,
         {file("empty.png", {}), folder / "missing.png", folder.path(), file("notes.png", bytesOf("just some text")),
          file("cut.png", pngCutAt(40)), file("ok", png())},
         {"ok image/png"},
         std::nullopt},
        {"a picture too big in pixels says so, not that its file is too large",
         0,
         {file("bomb.png", pngClaiming(60'000, 60'000))},
         {},
         tooManyPixels},
    };
    for (const auto& c : cases) {
        IvraFeedbackSheetState state;
        attach(state, c.alreadyAttached);
        state.errorMessage.set("from before");
        state.statusHint.set("hint");
        feedbacksheet::addScreenshotFiles(state, c.files);
        auto added = names(state);
        // Drops the entries that attach() put there, which relies on the pick appending behind
        // them and removing none.
        added.erase(added.begin(), added.begin() + c.alreadyAttached);
        EXPECT_EQ(added, c.added) << c.name;
        EXPECT_EQ(state.errorMessage.get(), c.error) << c.name;
        EXPECT_EQ(state.statusHint.get(), "hint") << c.name << ": picking never touches the hint";
    }
}

// What belongs to the note is emptied, and what belongs to the sender stays. This is the step that
// clears the message and the screenshots after a success, since finishing a submission leaves them
// in place.
TEST(FeedbackSheetState, SendAnotherNoteKeepsKindSenderAndHint) {
    IvraFeedbackSheetState state;
    state.kind.set(IvraFeedbackKind::bug);
    state.email.set("ada@example.org");
    state.senderName.set("Ada");
    state.subject.set("Crash");
    state.message.set("It crashes on start.");
    attach(state, 2);
    state.errorMessage.set("old");
    state.statusHint.set(pastedHint);
    state.receipt.set(IvraFeedbackReceipt{"FB-1", 2, "Thanks"});
    feedbacksheet::sendAnotherNote(state);
    EXPECT_FALSE(state.receipt->has_value());
    EXPECT_TRUE(state.subject->empty() && state.message->empty() && state.screenshots->empty());
    EXPECT_FALSE(state.errorMessage->has_value());
    EXPECT_EQ(state.kind.get(), IvraFeedbackKind::bug);
    EXPECT_EQ(state.email.get(), "ada@example.org");
    EXPECT_EQ(state.senderName.get(), "Ada");
    EXPECT_EQ(state.statusHint.get(), pastedHint);
}

// The whole body arrives as a single chunk.
platform::FakeHttpSession::Reply reply(long status, std::string body) {
    platform::FakeHttpSession::Reply r;
    r.status = status;
    r.chunks = {std::move(body)};
    return r;
}

TEST(FeedbackSheetState, WhatTheErrorRowSaysAfterSend) {
    ivra::testing::ScopedEnglishInterface english;
    // `server` is empty where the input is refused before anything is sent. Lengths count after
    // trimming: " a@.b " comes down to four characters, and "  too short  " is 13 characters long
    // but 9 without its spaces, one below the minimum of 10. The submission checks the number of
    // screenshots itself, as the six show. A reply without a readable message falls back to its
    // status code.
    const struct {
        const char* name;
        std::string email, message;
        int screenshots;
        std::optional<platform::FakeHttpSession::Reply> server;
        std::string expected;
    } cases[] = {
        {"empty address", "", "Long enough message", 0, std::nullopt, "Please enter a valid email address."},
        {"no full stop", "ada@example", "Long enough message", 0, std::nullopt, "Please enter a valid email address."},
        {"four characters", " a@.b ", "Long enough message", 0, std::nullopt, "Please enter a valid email address."},
        {"short message", "a@b.co", "  too short  ", 0, std::nullopt,
         "Please write a bit more detail (at least 10 characters)."},
        {"six screenshots", "a@b.co", "Long enough message", 6, std::nullopt, tooMany},
        {"server text", "a@b.co", "Long enough message", 0, reply(422, R"({"message":"Spam detected."})"),
         "Spam detected."},
        {"server without text", "a@b.co", "Long enough message", 0, reply(503, "down"), "HTTP 503"},
    };
    for (const auto& c : cases) {
        auto session = std::make_shared<platform::FakeHttpSession>();
        if (c.server) session->enqueue(*c.server);
        IvraFeedbackSheetState state;
        state.email.set(c.email);
        state.subject.set("Hi");
        state.message.set(c.message);
        attach(state, c.screenshots);
        // The three steps run one after another on this thread: beginSubmission() takes what is to
        // be sent from the state, runSubmission() does the work without being handed the state,
        // and finishSubmission() writes the outcome back. submitInBackground() is tested
        // separately below.
        const auto submission =
            feedbacksheet::beginSubmission(state, "Lumbra", "1.2.0", IvraLanguage::en, "https://feedback.example");
        // Also set for input that is about to be refused, so finishSubmission() has to follow in
        // that case too, or the sheet would go on showing a submission under way.
        EXPECT_TRUE(state.isSubmitting.get());
        feedbacksheet::finishSubmission(state, feedbacksheet::runSubmission(submission, session));
        EXPECT_FALSE(state.isSubmitting.get()) << c.name;
        EXPECT_EQ(state.errorMessage.get(), c.expected) << c.name;
        EXPECT_FALSE(state.receipt->has_value()) << c.name;
        EXPECT_EQ(state.message.get(), c.message) << c.name << ": a failure keeps the fields";
        EXPECT_EQ(state.screenshots->size(), static_cast<std::size_t>(c.screenshots)) << c.name;
        // Refused input must not reach the server at all, and a server error is not answered with
        // a second attempt.
        EXPECT_EQ(session->requests().size(), c.server ? 1U : 0U) << c.name;
    }
}

TEST(FeedbackSheetState, ErrorsFollowTheKitsLanguageNotTheSheets) {
    ivra::testing::ScratchFolder folder;
    // Points the configuration folder at an empty scratch folder, so that settings of the account
    // running the test do not decide the language.
    ivra::testing::ScopedEnvironment config("XDG_CONFIG_HOME", (folder.path() / "config").string());
    ivra::testing::ScopedEnvironment all("LC_ALL", "tr_TR.UTF-8");
    // In gettext's rules LANGUAGE goes before LC_ALL, so a value inherited from the desktop has to
    // be taken away.
    ivra::testing::ScopedEnvironment language("LANGUAGE", std::nullopt);
    ASSERT_EQ(IvraLanguage::current(), IvraLanguage::tr);
    IvraFeedbackSheetState state;
    auto submission = feedbacksheet::beginSubmission(state, "Lumbra", "1", IvraLanguage::en, std::nullopt);
    // No session is needed: the address is empty, so the submission ends before a request.
    feedbacksheet::finishSubmission(state, feedbacksheet::runSubmission(submission, nullptr));
    EXPECT_EQ(state.errorMessage.get(), "Lütfen geçerli bir e-posta adresi girin.");
    attach(state, 5);
    feedbacksheet::pasteFromClipboard(state, IvraLanguage::en, [] { return std::nullopt; });
    EXPECT_EQ(state.errorMessage.get(), "En fazla 5 ekran görüntüsü ekleyebilirsiniz.");
}

TEST(FeedbackSheetState, ASubmissionSendsWhatWasThereAtSendAndOutlivesTheSheet) {
    ivra::testing::ScopedEnglishInterface english;
    // Holds the fake server's answer back until the test lets it go, so that the state can be
    // edited and released while the request is still running.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> requested{false};
    // This runs on a background thread, hence the atomic flag. On the test's own thread the wait
    // would not end, because release.set_value() comes later there.
    auto session = std::make_shared<platform::FakeHttpSession>([&](const platform::HttpRequest&) {
        requested = true;
        released.wait();
        return reply(201, R"({"reference_code":"FB-77","attachments_count":1,"message":"Got it."})");
    });
    auto queue = std::make_shared<ManualMainQueue>();

    auto state = std::make_shared<IvraFeedbackSheetState>();
    state->email.set("ada@example.org");
    state->subject.set("Slow scan");
    state->message.set("Scanning stops at 40 percent.");
    attach(*state, 1);
    // The message is copied at this point, which is why the later edit does not show up in the
    // request body.
    auto submission = feedbacksheet::beginSubmission(*state, "Lumbra", "1.2.0", IvraLanguage::en, "https://f.example");
    feedbacksheet::submitInBackground(state, submission, session, queue);
    // Waits until the request has reached the server. Editing any earlier would not prove that a
    // submission already under way is unaffected.
    ASSERT_TRUE(queue->runUntil([&] { return requested.load(); }, std::chrono::seconds(10)));

    // Edits while it runs are not sent; then the sheet goes away with its reference.
    state->message.set("Something else entirely");
    std::weak_ptr<IvraFeedbackSheetState> watched = state;
    // Drops the test's own reference, as closing the sheet would. What still holds the state now
    // is the running submission.
    state.reset();
    EXPECT_FALSE(watched.expired()) << "the running submission keeps the state";
    release.set_value();
    // The outcome is delivered through the queue, which runs while this call waits. An expired
    // pointer means that the last holder has let go, so the request is complete and can be read.
    ASSERT_TRUE(queue->runUntil([&] { return watched.expired(); }, std::chrono::seconds(10)))
        << "the state is let go once the outcome is written";

    // requests() hands back a copy: keep it, and read the body from it.
    const auto requests = session->requests();
    ASSERT_EQ(requests.size(), 1U);
    const std::string& body = requests[0].body;
    EXPECT_NE(body.find("Scanning stops at 40 percent."), std::string::npos);
    EXPECT_EQ(body.find("Something else entirely"), std::string::npos);
}

TEST(FeedbackSheetState, ASuccessfulSubmissionLeavesTheFieldsAndShowsTheReceipt) {
    auto session = std::make_shared<platform::FakeHttpSession>();
    // The reply names neither a number of attachments nor a message. The receipt therefore shows
    // the 2 screenshots that were sent and the sheet's own thanks, in the Turkish that was passed
    // to beginSubmission().
    session->enqueue(reply(200, R"({"reference_code":"FB-9"})"));
    auto queue = std::make_shared<ManualMainQueue>();
    auto state = std::make_shared<IvraFeedbackSheetState>();
    state->email.set("ada@example.org");
    state->message.set("Scanning stops at 40 percent.");
    attach(*state, 2);
    feedbacksheet::submitInBackground(
        state, feedbacksheet::beginSubmission(*state, "Lumbra", "1", IvraLanguage::tr, "https://f.example"), session,
        queue);
    // beginSubmission() has already set the flag, so this cannot be met too early: it turns false
    // when the queue has delivered the outcome.
    ASSERT_TRUE(queue->runUntil([&] { return !state->isSubmitting.get(); }, std::chrono::seconds(10)));
    EXPECT_EQ(state->receipt.get(), (IvraFeedbackReceipt{"FB-9", 2, "Teşekkürler! Geri bildiriminiz bize ulaştı."}));
    EXPECT_FALSE(state->errorMessage->has_value());
    EXPECT_EQ(state->message.get(), "Scanning stops at 40 percent.");
}

}  // namespace
}  // namespace ivra::ui
