// The feedback sheet on the offscreen platform: what a new sheet shows, its
// texts in both languages, the kind chips, the fields bound both ways, the
// close action and Escape, the mirrored layout of a right-to-left language,
// thumbnails, the Send button while a submission runs, and the receipt.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <future>

#include "IvraKit/TestSupport.hpp"
#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"
#include "IvraKit/UI/Brand/IvraBrandMark.hpp"
#include "IvraKit/UI/Feedback/IvraFeedbackSheet.hpp"
#include "IvraKitUI/UiTestSupport.hpp"

namespace ivra::ui {
namespace {

// Builds a feedback sheet over a fake HTTP session, works it with synthesised clicks and keys, and
// compares the widgets found by object name with the sheet's own state. Typing reaches the state
// at once, while a change made to the state shows in the widgets after the event loop has run, so
// the tests call processEvents between the two. A submission is answered off the test thread, so
// those tests poll with waitFor before they look at the outcome. The fixture holds what the sheet
// and a test share: the session, the main queue, the clipboard slot and the close counter.
template <typename T>
T* find(QWidget& root, const char* name) {
    // The search goes through the whole widget tree and gives nullptr when no child has both this
    // name and this type. Several tests rely on that null to show that a widget was not built.
    return root.findChild<T*>(QString::fromLatin1(name));
}

/// Visible in the sheet (its own flag and every parent's), whether or not the sheet is shown.
bool showing(const QWidget* widget, const QWidget* root) {
    // The walk stops before the root, so a sheet that was not shown does not make its children
    // count as hidden; isVisible() would be false for each of them. A null widget skips the loop
    // and counts as not showing, so a negative check also holds for a widget that does not exist.
    for (const QWidget* w = widget; w != nullptr && w != root; w = w->parentWidget()) {
        if (w->isHidden()) return false;
    }
    return widget != nullptr;
}

// Polls the condition while running the event loop, since results posted back to the test thread
// need that loop to arrive. Running out of time gives false rather than a test failure, so callers
// wrap the call in ASSERT_TRUE.
bool waitFor(const std::function<bool()>& done, int milliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    // Asked once more after the loop, so a condition that came true during the last wait still
    // counts.
    return done();
}

// Encodes a real 200 by 120 picture in memory, so that a thumbnail has something to decode without
// a file on disk.
std::vector<std::uint8_t> pngBytes() {
    QImage image(200, 120, QImage::Format_RGB32);
    image.fill(QColor(240, 180, 60));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

// Gathers the non-empty texts of labels and buttons that are showing, labels first. Placeholders
// and typed text of input fields are not part of it and need checks of their own.
std::vector<std::string> shownTexts(QWidget& root) {
    std::vector<std::string> texts;
    for (auto* label : root.findChildren<QLabel*>()) {
        if (showing(label, &root) && !label->text().isEmpty()) texts.push_back(label->text().toStdString());
    }
    for (auto* button : root.findChildren<QAbstractButton*>()) {
        if (showing(button, &root) && !button->text().isEmpty()) texts.push_back(button->text().toStdString());
    }
    return texts;
}

// Compares whole strings: a label that merely contains the wanted text does not match.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Sheets are locals of the test bodies, so they go before the fixture's members do. That order
// matters, because the callbacks given to a sheet capture the fixture and read or change its
// members.
class FeedbackSheetView : public ::testing::Test {
protected:
    ivra::testing::ScopedEnglishInterface english;
    std::shared_ptr<QtMainQueue> queue = std::make_shared<QtMainQueue>();
    // Shared with the sheet's services, so a test can still count requests after its sheet is
    // destroyed.
    std::shared_ptr<platform::FakeHttpSession> session = std::make_shared<platform::FakeHttpSession>();
    // Empty until a test fills it. The callback reads it at the moment of the call, so it may be
    // set or changed after the sheet is built.
    std::optional<IvraFeedbackScreenshot> clipboard;
    int closed = 0;

    // Makes a sheet without a parent, owned by the returned pointer. With withClose false it
    // passes an empty std::function, which stands for having no close action, rather than a
    // callback that does nothing.
    std::unique_ptr<IvraFeedbackSheet> make(IvraLanguage language, bool withClose = true,
                                            std::string appName = "Lumbra") {
        IvraFeedbackSheetServices services;
        services.session = session;
        services.mainQueue = queue;
        services.readClipboard = [this] { return clipboard; };
        // Stands in for the file dialog with an empty choice, so a test cannot block on a window
        // waiting for a user.
        services.chooseFiles = [](QWidget*) { return std::vector<std::filesystem::path>{}; };
        auto sheet = std::make_unique<IvraFeedbackSheet>(
            std::move(appName), IvraAppVersion{"1.2.0", "7"}, IvraProductPalette::deepCobalt, language,
            std::string("https://feedback.example"),
            withClose ? std::function<void()>([this] { ++closed; }) : std::function<void()>(), nullptr, services);
        // Most tests do not show the sheet, so it gets a sensible size here by hand.
        sheet->resize(sheet->sizeHint());
        return sheet;
    }
};

// Nothing is shown and no events run here, so these checks see the sheet as its constructor leaves
// it.
TEST_F(FeedbackSheetView, ANewSheetIsAnEmptyFeatureNote) {
    auto sheet = make(IvraLanguage::en);
    EXPECT_EQ(sheet->minimumSize(), QSize(560, 540));
    // The four chips share a name prefix; the part after the slash tells the kinds apart.
    const auto chips = sheet->findChildren<QAbstractButton*>(QRegularExpression(QStringLiteral("^kindChip/")));
    ASSERT_EQ(chips.size(), 4);
    for (auto* chip : chips) {
        // One comparison covers both sides: the feature chip must be checked and the other three
        // must not be.
        EXPECT_EQ(chip->isChecked(), chip->objectName() == QStringLiteral("kindChip/feature"))
            << chip->objectName().toStdString();
    }
    for (const char* name : {"feedbackEmailField", "feedbackNameField", "feedbackSubjectField"}) {
        EXPECT_TRUE(find<QLineEdit>(*sheet, name)->text().isEmpty()) << name;
    }
    EXPECT_TRUE(find<QPlainTextEdit>(*sheet, "feedbackMessageEditor")->toPlainText().isEmpty());
    EXPECT_FALSE(showing(find<QWidget>(*sheet, "feedbackStatusHint"), sheet.get()));
    EXPECT_FALSE(showing(find<QWidget>(*sheet, "thumbnailStrip"), sheet.get()));
    EXPECT_FALSE(showing(find<QWidget>(*sheet, "feedbackErrorRow"), sheet.get()));
    EXPECT_FALSE(showing(find<QWidget>(*sheet, "receiptCard"), sheet.get()));
    auto* send = find<QPushButton>(*sheet, "sendFeedbackButton");
    EXPECT_TRUE(send->isEnabled()) << "empty marked fields do not disable Send";
    EXPECT_EQ(send->accessibleName(), QStringLiteral("Send Feedback"));
    EXPECT_GE(find<QPlainTextEdit>(*sheet, "feedbackMessageEditor")->minimumHeight(), 105);
}

// The expected texts include the app name and version that make() passes in, so they also check
// that these are inserted: the name and 1.2.0 give the version line, while the 7 passed beside
// them does not appear in it.
TEST_F(FeedbackSheetView, TextsInBothLanguages) {
    const struct {
        IvraLanguage language;
        std::vector<std::string> texts;
    } cases[] = {
        {IvraLanguage::en,
         {"We continuously improve our programs by listening to you",
          "Spotted a bug in Lumbra, have a feature wish, or a new app idea? Share your email and an optional screenshot.",
          "What is this about?", "Your Email *", "Name (optional)", "Short Title *", "Details *",
          "Screenshots (optional, up to 5)", "Paste Clipboard", "Choose Image…", "Open in Browser", "Lumbra v1.2.0",
          "Send Feedback", "Bug Report", "Feature & Improvement", "New App Idea", "General Feedback"}},
        {IvraLanguage::tr,
         {"Sizi dinleyerek programlarımızı sürekli geliştiriyoruz",
          "Lumbra içinde bir hata mı gördünüz, özellik öneriniz ya da yeni bir program fikriniz mi var? E-postanız ve "
          "ekran görüntüsüyle bize yazın.",
          "Konu türü", "E-posta Adresiniz *", "Adınız (opsiyonel)", "Kısa Başlık *", "Detaylar / Fikriniz *",
          "Ekran Görüntüleri (opsiyonel, en fazla 5)", "Panodan Yapıştır", "Görsel Seç…", "Tarayıcıda Aç",
          "Lumbra v1.2.0", "Geri Bildirimi Gönder", "Hata Bildirimi", "Özellik & İyileştirme", "Yeni Program Fikri",
          "Genel Görüş"}},
    };
    for (const auto& c : cases) {
        auto sheet = make(c.language);
        const auto texts = shownTexts(*sheet);
        for (const auto& text : c.texts) EXPECT_TRUE(contains(texts, text)) << c.language.rawValue() << ": " << text;
        // A placeholder is neither a label nor a button text, so shownTexts cannot find it.
        EXPECT_EQ(find<QLineEdit>(*sheet, "feedbackSubjectField")->placeholderText().toStdString(),
                  c.language == IvraLanguage::tr ? "Konuyu tek cümlede özetleyin…" : "Summarize in one line…");
    }
}

// Follows the binding in both directions. The typed texts are compared with the state without
// running events in between, whereas the name set in the state needs processEvents before its
// field shows it.
TEST_F(FeedbackSheetView, ChipsFieldsAndEditorWriteTheStateAndFollowIt) {
    auto sheet = make(IvraLanguage::en);
    // Reaches the grid through a chip's parent, whose layout must hold the grid as its second
    // item. Putting another item before the grid breaks this lookup even when the chips themselves
    // stay in order.
    auto* grid = static_cast<QGridLayout*>(find<QWidget>(*sheet, "kindChip/bug")->parentWidget()->layout()->itemAt(1)->layout());
    ASSERT_NE(grid, nullptr);
    const char* order[] = {"kindChip/bug", "kindChip/feature", "kindChip/new_app", "kindChip/general"};
    // The index runs row by row over two columns: 2 gives row 1, column 0, where the new_app chip
    // belongs.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(grid->itemAtPosition(i / 2, i % 2)->widget()->objectName(), QString::fromLatin1(order[i]));

    auto& state = sheet->uiState();
    // Set before the chip is clicked, so that a chip which also reset other fields would be
    // noticed.
    state.email.set("kept@example.org");
    QTest::mouseClick(find<QAbstractButton>(*sheet, "kindChip/bug"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(state.kind.get(), IvraFeedbackKind::bug);
    EXPECT_TRUE(find<QAbstractButton>(*sheet, "kindChip/bug")->isChecked());
    EXPECT_FALSE(find<QAbstractButton>(*sheet, "kindChip/feature")->isChecked());
    EXPECT_EQ(state.email.get(), "kept@example.org") << "a chip changes only the kind";

    auto* subject = find<QLineEdit>(*sheet, "feedbackSubjectField");
    QTest::keyClicks(subject, "Crash");
    EXPECT_EQ(state.subject.get(), "Crash");
    // Lets the change come back to the field before typing goes on. If that moved the cursor to
    // the start, the next keys would give " on scanCrash".
    QApplication::processEvents();
    QTest::keyClicks(subject, " on scan");
    EXPECT_EQ(state.subject.get(), "Crash on scan") << "the re-read between keystrokes keeps the cursor";
    QTest::keyClicks(find<QPlainTextEdit>(*sheet, "feedbackMessageEditor"), "Details here");
    EXPECT_EQ(state.message.get(), "Details here");

    state.senderName.set("Ada");
    QApplication::processEvents();
    EXPECT_EQ(find<QLineEdit>(*sheet, "feedbackNameField")->text(), QStringLiteral("Ada"));
}

// Compares a sheet built without a close action, which has no close button and ignores Escape,
// with one that has both ways out.
TEST_F(FeedbackSheetView, CloseButtonAndEscapeOnlyWithACloseAction) {
    auto without = make(IvraLanguage::en, false);
    without->show();
    EXPECT_EQ(find<QWidget>(*without, "feedbackCloseButton"), nullptr);
    // The key goes to a text field and not to the sheet itself, because Escape has to work while
    // the user is typing.
    QTest::keyClick(find<QLineEdit>(*without, "feedbackEmailField"), Qt::Key_Escape);
    EXPECT_EQ(closed, 0);

    auto with = make(IvraLanguage::en, true);
    with->show();
    // A widget gets the keyboard focus only in the active window, so this has to come before the
    // setFocus below.
    QApplication::setActiveWindow(with.get());
    auto* close = find<QAbstractButton>(*with, "feedbackCloseButton");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->accessibleName(), QStringLiteral("Close"));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    auto* email = find<QLineEdit>(*with, "feedbackEmailField");
    email->setFocus();
    QTest::keyClick(email, Qt::Key_Escape);
    // The close action here merely counts, so the sheet is still there after the button and can be
    // closed a second time by key.
    EXPECT_EQ(closed, 2);
}

// German is the left-to-right control among three right-to-left languages, so a sheet that was
// mirrored regardless of language would fail too.
TEST_F(FeedbackSheetView, RightToLeftLanguagesMirrorTheSheet) {
    for (const IvraLanguage language : {IvraLanguage::ar, IvraLanguage::fa, IvraLanguage::he, IvraLanguage::de}) {
        auto sheet = make(language);
        sheet->show();
        // Positions mean something only once the layout has run, hence showing the sheet and
        // processing events before measuring.
        QApplication::processEvents();
        const bool rtl = language != IvraLanguage::de;
        EXPECT_EQ(sheet->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight) << language.rawValue();
        auto* emblem = find<QWidget>(*sheet, "feedbackEmblem");
        auto* close = find<QWidget>(*sheet, "feedbackCloseButton");
        // The two widgets may have different parents, so both positions are mapped into the sheet
        // before they are compared.
        const int emblemX = emblem->mapTo(sheet.get(), QPoint()).x();
        const int closeX = close->mapTo(sheet.get(), QPoint()).x();
        // Mirrored, the emblem lies to the right of the close button; otherwise to its left.
        // Comparing the order with rtl checks both cases in one line.
        EXPECT_EQ(emblemX > closeX, rtl) << language.rawValue() << ": emblem at " << emblemX << ", close at " << closeX;
        EXPECT_EQ(find<QLineEdit>(*sheet, "feedbackEmailField")->layoutDirection(), sheet->layoutDirection());
        // No catalog carries these texts here: English stands in.
        EXPECT_TRUE(contains(shownTexts(*sheet), "What is this about?")) << language.rawValue();
    }
}

// Goes through the life of an attachment: two pastes, one removal, one picture that cannot be
// decoded, and one paste beyond the limit.
TEST_F(FeedbackSheetView, PastedScreenshotsShowAsThumbnailsThatCanBeRemoved) {
    auto sheet = make(IvraLanguage::en);
    IvraFeedbackScreenshot shot;
    shot.filename = "clipboard-1.png";
    shot.mimeType = "image/png";
    shot.data = pngBytes();
    clipboard = shot;
    auto* paste = find<QAbstractButton>(*sheet, "pasteClipboardButton");
    QTest::mouseClick(paste, Qt::LeftButton);
    // Gives the second paste an id of its own, which the check after the removal uses to tell
    // which of the two was kept.
    clipboard->id = Uuid::random();
    QTest::mouseClick(paste, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(find<QLabel>(*sheet, "feedbackStatusHint")->text(), QStringLiteral("Screenshot pasted from clipboard."));
    EXPECT_TRUE(showing(find<QWidget>(*sheet, "thumbnailStrip"), sheet.get()));
    auto tiles = sheet->findChildren<QWidget*>(QRegularExpression(QStringLiteral("^thumbnail/")));
    ASSERT_EQ(tiles.size(), 2);
    // The sheet is not shown in this test, so its layout may not have sized the tile yet; a
    // minimum width of 124 is accepted as well.
    EXPECT_EQ(tiles[0]->width() == 124 || tiles[0]->minimumWidth() == 124, true);
    EXPECT_NE(tiles[0]->findChild<QLabel*>(QStringLiteral("thumbnailImage")), nullptr);

    // The first tile belongs to the first paste, so the second one must remain. The tile pointers
    // were gathered before the removal, so from here on the checks read the state instead.
    QTest::mouseClick(tiles[0]->findChild<QAbstractButton*>(QStringLiteral("removeScreenshotButton")), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_EQ(sheet->uiState().screenshots->size(), 1U);
    EXPECT_EQ(sheet->uiState().screenshots->at(0).id, clipboard->id);

    // Bytes that do not decode (set by hand: the sheet itself never attaches them) show only the size row.
    IvraFeedbackScreenshot broken = shot;
    // The copy would otherwise carry the id of the shot it came from, and the tile is looked up
    // below by a name built from the id.
    broken.id = Uuid::random();
    // Three bytes cannot be a PNG, whose signature alone takes eight.
    broken.data = {1, 2, 3};
    sheet->uiState().screenshots.mutate([&](auto& list) { list.push_back(broken); });
    QApplication::processEvents();
    auto* brokenTile = sheet->findChild<QWidget*>(QString::fromStdString("thumbnail/" + broken.id.string()));
    ASSERT_NE(brokenTile, nullptr);
    // The tile itself must exist, as asserted above; just its picture is left out.
    EXPECT_EQ(brokenTile->findChild<QLabel*>(QStringLiteral("thumbnailImage")), nullptr);

    // An error from a refused paste shows in the error row.
    sheet->uiState().screenshots.set(std::vector<IvraFeedbackScreenshot>(5, shot));
    // The list now holds five, so this paste would be the sixth and meets the limit named in the
    // error text.
    QTest::mouseClick(paste, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(showing(find<QWidget>(*sheet, "feedbackErrorRow"), sheet.get()));
    EXPECT_EQ(find<QLabel>(*sheet, "feedbackErrorText")->text(), QStringLiteral("You can attach up to 5 screenshots."));
}

// Takes one sheet from a running submission to the receipt and back to the form. The reply is held
// back by a promise, so the sending state lasts for as long as the test needs to look at it.
TEST_F(FeedbackSheetView, SendingThenTheReceiptThenAnotherNote) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The handler blocks until the test releases it, which works because it does not run on the
    // test thread. It holds a copy of a shared_future, since a plain future cannot be copied.
    session->setHandler([released](const platform::HttpRequest&) {
        released.wait();
        platform::FakeHttpSession::Reply reply;
        reply.status = 201;
        reply.chunks = {R"({"reference_code":"FB-2026-0042","attachments_count":1,"message":"We read every note."})"};
        return reply;
    });
    auto sheet = make(IvraLanguage::en);
    auto& state = sheet->uiState();
    state.email.set("ada@example.org");
    state.subject.set("Scan stops");
    state.message.set("The scan stops at 40 percent every time.");
    // Set by hand so that the end of the test can show that starting another note leaves the hint
    // in place.
    state.statusHint.set("Screenshot pasted from clipboard.");
    QApplication::processEvents();

    auto* send = find<QPushButton>(*sheet, "sendFeedbackButton");
    QTest::mouseClick(send, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(state.isSubmitting.get());
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(send->accessibleName(), QStringLiteral("Sending…"));
    EXPECT_TRUE(showing(find<QWidget>(*sheet, "sendSpinner"), sheet.get()));
    EXPECT_TRUE(find<QLineEdit>(*sheet, "feedbackEmailField")->isEnabled()) << "only Send is disabled";

    // Must come after the checks of the sending state; released earlier, the reply could end that
    // state before they ran.
    release.set_value();
    // The reply still has to travel from the other thread through the main queue, so the receipt
    // is waited for and not read straight away.
    ASSERT_TRUE(waitFor([&] { return state.receipt->has_value(); }));
    QApplication::processEvents();
    EXPECT_FALSE(showing(find<QWidget>(*sheet, "feedbackEmailField"), sheet.get()));
    EXPECT_TRUE(showing(find<QWidget>(*sheet, "receiptCard"), sheet.get()));
    EXPECT_EQ(find<QLabel>(*sheet, "receiptReference")->text(), QStringLiteral("Reference: FB-2026-0042"));
    // The sheet attached nothing, so the 1 can come only from attachments_count in the reply.
    EXPECT_EQ(find<QLabel>(*sheet, "receiptAttachments")->text(), QStringLiteral("📷 1"));
    EXPECT_EQ(find<QLabel>(*sheet, "receiptMessage")->text(), QStringLiteral("We read every note."));
    ASSERT_NE(find<QWidget>(*sheet, "receiptDoneButton"), nullptr);
    QTest::mouseClick(find<QAbstractButton>(*sheet, "receiptDoneButton"), Qt::LeftButton);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(state.receipt->has_value()) << "Done changes no state";

    // Going back to the form empties the subject and the message but keeps the email, so a second
    // note needs no new address.
    QTest::mouseClick(find<QAbstractButton>(*sheet, "sendAnotherNoteButton"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(showing(find<QWidget>(*sheet, "feedbackEmailField"), sheet.get()));
    EXPECT_EQ(find<QLineEdit>(*sheet, "feedbackEmailField")->text(), QStringLiteral("ada@example.org"));
    EXPECT_TRUE(find<QLineEdit>(*sheet, "feedbackSubjectField")->text().isEmpty());
    EXPECT_TRUE(find<QPlainTextEdit>(*sheet, "feedbackMessageEditor")->toPlainText().isEmpty());
    EXPECT_EQ(find<QLabel>(*sheet, "feedbackStatusHint")->text(), QStringLiteral("Screenshot pasted from clipboard."));
}

// Covers the sparse receipt: no close action, no attachments and no message in the reply. The
// Turkish thank-you text then takes the place of the server's message.
TEST_F(FeedbackSheetView, WithoutACloseActionTheReceiptHasNoDoneAndNoCameraForNoAttachments) {
    session->enqueue({200, {}, {R"({"reference_code":"FB-1","attachments_count":0})"}});
    auto sheet = make(IvraLanguage::tr, false);
    sheet->uiState().email.set("ada@example.org");
    sheet->uiState().message.set("Yeterince uzun bir mesaj.");
    // Called directly, without a click on Send. No subject is set, and the submission still ends
    // in a receipt.
    sheet->submitFeedback();
    ASSERT_TRUE(waitFor([&] { return sheet->uiState().receipt->has_value(); }));
    QApplication::processEvents();
    EXPECT_EQ(find<QWidget>(*sheet, "receiptDoneButton"), nullptr);
    // A count of 0 leaves the camera label out of sight, whether it is hidden or was not built.
    EXPECT_FALSE(showing(find<QWidget>(*sheet, "receiptAttachments"), sheet.get()));
    EXPECT_EQ(find<QLabel>(*sheet, "receiptReference")->text(), QStringLiteral("Takip Kodu: FB-1"));
    EXPECT_TRUE(contains(shownTexts(*sheet), "Zaman ayırıp yazdığınız için teşekkürler!"));
    EXPECT_TRUE(contains(shownTexts(*sheet), "Yeni Bildirim Gönder"));
}

TEST_F(FeedbackSheetView, TextsFromTheServerAreShownAsWritten) {
    // The receipt's message, its reference and an error come from the server:
    // markup in them is shown as written, never rendered (a heading, a picture).
    auto sheet = make(IvraLanguage::en);
    auto& state = sheet->uiState();
    // The state is written directly, so no request is needed to put a text with markup in front of
    // the sheet.
    state.errorMessage.set("<h1>Server says no</h1>");
    QApplication::processEvents();
    // A label's text() returns its tags whether or not it renders them, so the text alone proves
    // little and the height decides. At a width of 4000 nothing wraps, so plain text is one line
    // of the label's font, with 2 pixels to spare. A label without word wrap gives no height for a
    // width, and its size hint is used instead.
    const auto oneLine = [](QLabel* label, const QString& written) {
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->text().contains(written)) << label->text().toStdString();
        // A heading would take a taller line than one of the label's own font.
        EXPECT_LE(label->heightForWidth(4000) > 0 ? label->heightForWidth(4000) : label->sizeHint().height(),
                  QFontMetrics(label->font()).height() + 2)
            << written.toStdString();
    };
    oneLine(find<QLabel>(*sheet, "feedbackErrorText"), QStringLiteral("<h1>Server says no</h1>"));
    state.receipt.set(IvraFeedbackReceipt{"<h1>FB-1</h1>", 0, "<h1>Thanks</h1><img src=\"x.png\">"});
    QApplication::processEvents();
    // Looks for the heading part alone; the picture tag stands in the same string and would add to
    // the height if it were rendered.
    oneLine(find<QLabel>(*sheet, "receiptMessage"), QStringLiteral("<h1>Thanks</h1>"));
    oneLine(find<QLabel>(*sheet, "receiptReference"), QStringLiteral("<h1>FB-1</h1>"));
}

// First an empty form is refused with an error, then a sheet is destroyed while its request is
// still waiting for an answer.
TEST_F(FeedbackSheetView, AFailedSendShowsTheErrorAndAClosedSheetLeavesTheWorkAlone) {
    auto sheet = make(IvraLanguage::en);
    sheet->submitFeedback();  // nothing filled in
    ASSERT_TRUE(waitFor([&] { return !sheet->uiState().isSubmitting.get(); }));
    QApplication::processEvents();
    EXPECT_TRUE(showing(find<QWidget>(*sheet, "feedbackErrorRow"), sheet.get()));
    EXPECT_EQ(find<QLabel>(*sheet, "feedbackErrorText")->text(), QStringLiteral("Please enter a valid email address."));
    EXPECT_TRUE(find<QPushButton>(*sheet, "sendFeedbackButton")->isEnabled());

    // The sheet goes while its submission waits for the server; the outcome lands in the state nobody shows.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Written by the handler and read by the test on different threads, hence atomic.
    std::atomic<bool> arrived{false};
    session->setHandler([released, &arrived](const platform::HttpRequest&) {
        arrived = true;
        released.wait();
        return platform::FakeHttpSession::Reply{201, {}, {R"({"reference_code":"FB-LATE"})"}};
    });
    sheet->uiState().email.set("ada@example.org");
    sheet->uiState().message.set("The scan stops at 40 percent.");
    sheet->submitFeedback();
    // Without this wait the sheet could be destroyed before the request had started, and the case
    // would not be tested.
    ASSERT_TRUE(waitFor([&] { return arrived.load(); }));
    // The handler is still blocked here and is released on the next line, so a destructor that
    // waited for the request would hang the test.
    sheet.reset();
    release.set_value();
    // No widget is left to poll, so a fixed pause gives the late reply time to arrive and be
    // handled.
    QTest::qWait(200);
    QApplication::processEvents();
    // The one request is the second attempt; the empty form was refused before anything was sent.
    EXPECT_EQ(session->requests().size(), 1U);
}

}  // namespace
}  // namespace ivra::ui
