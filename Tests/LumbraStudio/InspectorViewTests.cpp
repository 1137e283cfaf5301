// The carver's inspector column over the real view model and engines,
// offscreen: what it shows while an item loads and after, its actions, the
// full preview window and the recovery bar; then its screenshots.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QBuffer>
#include <QCheckBox>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QWindow>

#include <cstring>
#include <filesystem>
#include <random>

#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKitUI/HostileText.hpp"
#include "LumbraApp/Views/Carver/DeepCarveView.hpp"
#include "LumbraApp/Views/Carver/FileInspectorView.hpp"
#include "LumbraApp/Views/Carver/FullPreviewWindow.hpp"
#include "LumbraApp/Views/Carver/InspectorPresentation.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "LumbraApp/Views/Shared/RescueSkeletonViews.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using testing::processEvents;
using testing::settleAll;
using testing::StudioHarness;

/// A real photo carved from a card image at 64 KiB, as the carver reports one.
RecoverableFileItem cardPhoto(StudioHarness& harness) {
    // The photo is laid between 65536 zero bytes and 4096 more, so an item that read from the
    // wrong place or past its length would pick up zeros instead of JPEG data.
    const std::string bytes = lumbra::testing::readFile(std::string(LUMBRA_TEST_DATA_DIR) + "/carving/photo.jpg");
    const std::string image = harness.path("card.img");
    lumbra::testing::writeFile(image, std::string(65536, '\0') + bytes + std::string(4096, '\0'));
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = "Carved_0100.jpg";
    item.fileExtension = "jpg";
    item.category = RescueFileCategory::photo;
    item.sourceKind = RescueSourceKind::rawCarve;
    item.sourcePath = image;
    // Must equal the count of zeros written before the photo. 65536 is 0x10000, which the tests
    // expect in the Offset row and, as 00010000, at the start of the hex dump.
    item.byteOffset = 65536;
    item.byteLength = static_cast<std::int64_t>(bytes.size());
    // The digest is of the photo file alone, which is what the image holds from byteOffset for
    // byteLength bytes, not of the whole image.
    item.sha256 = lumbra::testing::referenceSha256(std::string(LUMBRA_TEST_DATA_DIR) + "/carving/photo.jpg");
    item.notes = "JPEG Image";
    return item;
}

/// A PDF found in the trash: a file of its own, a letter with its fonts embedded.
RecoverableFileItem trashDocument() {
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = "letter.pdf";
    item.fileExtension = "pdf";
    item.category = RescueFileCategory::document;
    item.sourceKind = RescueSourceKind::trashScavenge;
    item.sourcePath = std::string(LUMBRA_TEST_DATA_DIR) + "/preview/letter.pdf";
    item.relativeOriginalPath = "letter.pdf";
    // Reads the size from sourcePath, so the path has to be set first. This overload of file_size
    // throws if the file is missing, which fails the test here and not later in a preview.
    item.byteLength = static_cast<std::int64_t>(std::filesystem::file_size(item.sourcePath));
    item.integrity = RescueIntegrity::good;
    return item;
}

// Holds the model and a carver view bound to it. The harness is declared before the view because
// the view is built on its model, and members are destroyed in reverse order, so the view goes
// while the model is still there.
struct InspectorFixture {
    StudioHarness harness;
    DeepCarveView view;
    InspectorFixture() : view(*harness.model) {
        view.resize(1100, 760);
        // The view has to be shown, since isVisible() on a child is true only when its ancestors
        // are shown too; the tests tell the sections apart with it.
        view.show();
        settleAll(harness);
    }
    RescueStudioViewModel& model() { return *harness.model; }
    FileInspectorView& inspector() { return *view.inspector(); }
    // Returns void because ASSERT_EQ needs it. A failed assertion leaves this helper only, and the
    // calling test goes on. The recovery button's expected count of 6 rests on this number.
    void demoScan() {
        model().runSyntheticDemoScan();
        settleAll(harness);
        ASSERT_EQ(model().carvedItems->size(), 6u);
    }
};

TEST(InspectorView, NothingInspectedShowsTheHintTheToggleAndADisabledButton) {
    InspectorFixture f;
    // Checked on the raw pointer first, because the fixture's inspector() dereferences it.
    ASSERT_NE(f.view.inspector(), nullptr);
    EXPECT_TRUE(f.view.inspectorSlot()->isAncestorOf(f.view.inspector()));
    EXPECT_EQ(f.inspector().width(), 300);
    EXPECT_TRUE(f.inspector().hintSection()->isVisible());
    EXPECT_FALSE(f.inspector().itemSection()->isVisible());
    EXPECT_EQ(f.inspector().hintText()->text(), "Click any file to preview before recovering.");
    EXPECT_EQ(f.inspector().recoverButton()->text(), "Recover Selected (0)");
    EXPECT_FALSE(f.inspector().recoverButton()->isEnabled());

    // The toggle is bound both ways.
    EXPECT_TRUE(f.inspector().preserveTreeToggle()->isChecked());
    // From the toggle to the model the change is read at once; from the model back to the toggle
    // events are processed first, so that the view has taken the new value in.
    f.inspector().preserveTreeToggle()->click();
    EXPECT_FALSE(f.model().preserveFolderStructureOnRecover.get());
    f.model().preserveFolderStructureOnRecover = true;
    processEvents();
    EXPECT_TRUE(f.inspector().preserveTreeToggle()->isChecked());

    // The language changes while the column is open, so texts already on screen must be written
    // again, the count inside the button's caption included.
    f.model().language = ivra::IvraLanguage(ivra::IvraLanguage::tr);
    processEvents();
    EXPECT_EQ(f.inspector().hintText()->text(), "Kurtarmadan önce önizlemek için bir dosyaya tıklayın.");
    EXPECT_EQ(f.inspector().preserveTreeToggle()->text(), "Orijinal klasör yapısını koru");
    EXPECT_EQ(f.inspector().recoverButton()->text(), "Seçilenleri Kurtar (0)");
}

TEST(InspectorView, AnInspectedPictureLoadsThenShowsItsThumbnailDumpAndActions) {
    InspectorFixture f;
    const RecoverableFileItem photo = cardPhoto(f.harness);
    const RecoverableFileItem* jpeg = &photo;

    // What a row click does: the title and rows at once, the skeleton until the read ends.
    f.model().inspectCarvedItem(*jpeg);
    // Only events are processed here, not settleAll, which would let the read finish and replace
    // the skeleton before it can be checked.
    processEvents();
    EXPECT_FALSE(f.inspector().hintSection()->isVisible());
    EXPECT_EQ(f.inspector().titleLabel()->text(), QString::fromStdString(jpeg->displayName));
    // The title marks a wrap with a newline of its own. This name of 15 characters fits on one
    // line, so it must hold none.
    EXPECT_FALSE(f.inspector().titleLabel()->text().contains(QLatin1Char('\n')));
    EXPECT_EQ(f.inspector().previewContent(), InspectorPreviewContent::skeleton);
    EXPECT_TRUE(f.inspector().skeleton()->isVisible());
    // Hex chosen while loading keeps the skeleton.
    f.inspector().hexSegment()->click();
    processEvents();
    // The choice is stored in the model at once although the column still shows the skeleton, and
    // it decides what appears when the read ends.
    EXPECT_TRUE(f.model().inspectorShowHex.get());
    EXPECT_EQ(f.inspector().previewContent(), InspectorPreviewContent::skeleton);

    settleAll(f.harness);
    EXPECT_EQ(f.inspector().previewContent(), InspectorPreviewContent::hex);
    EXPECT_TRUE(f.inspector().hexPanel()->isVisible());
    // Ties the panel to the model's dump in the current language. As the expected text comes from
    // a function of the app, the next check pins the literal start: 65536 gives "00010000", then
    // the JPEG's first bytes, so offsets count from the start of the image, not of the photo.
    EXPECT_EQ(f.inspector().hexPanel()->toPlainText().toStdString(),
              inspectorHexPanelText(f.model().inspectedHexDump.get(), f.model().language.get()));
    EXPECT_TRUE(f.inspector().hexPanel()->toPlainText().startsWith(
        QString::asprintf("%08llX  FF D8 FF", static_cast<unsigned long long>(jpeg->byteOffset))));

    f.inspector().previewSegment()->click();
    // Processing events is enough here: the picture came with the finished read, so changing the
    // mode must not need another one.
    processEvents();
    EXPECT_EQ(f.inspector().previewContent(), InspectorPreviewContent::picture);
    EXPECT_TRUE(f.inspector().picture()->isVisible());
    EXPECT_FALSE(f.inspector().picture()->image().isNull());
    EXPECT_LE(f.inspector().picture()->height(), 200);

    const auto rows = f.inspector().metadataRows();
    // Fatal, because rows[0] and rows[1] are indexed right after it.
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0].first, "Size");
    EXPECT_EQ(rows[1], std::make_pair(QStringLiteral("Offset"),
                                      QString::asprintf("0x%llX", static_cast<unsigned long long>(jpeg->byteOffset))));
    bool info = false;
    // Looks through the rows instead of taking a fixed index, so other rows may come before this
    // one; the flag stays true once a match is found.
    for (const auto& row : rows) info = info || (row.first == "EXIF / Info" && row.second.contains(QStringLiteral("px")));
    EXPECT_TRUE(info) << "no EXIF / Info row";

    // The copy buttons copy the whole digest and the dump; a raw-carved item has no hand-off.
    ASSERT_TRUE(jpeg->sha256.has_value());
    EXPECT_TRUE(f.inspector().copySHAButton()->isVisible());
    f.inspector().copySHAButton()->click();
    EXPECT_EQ(f.harness.clipboard->text, jpeg->sha256);
    EXPECT_EQ(f.harness.toast(), "Copied SHA-256 to clipboard.");
    // The picture is on show at this point, so copying the dump must not depend on the hex mode.
    // What is copied is the model's dump, not the panel's text, which is made for a language.
    f.inspector().copyHexButton()->click();
    EXPECT_EQ(f.harness.clipboard->text, f.model().inspectedHexDump.get());
    EXPECT_FALSE(f.inspector().repairButton()->isVisible());

    // A newly inspected item opens in the mode chosen last.
    f.inspector().hexSegment()->click();
    // The second item is of another kind and source than the first, which shows that the mode
    // belongs to the model and not to the item.
    f.model().inspectCarvedItem(trashDocument());
    settleAll(f.harness);
    EXPECT_EQ(f.inspector().previewContent(), InspectorPreviewContent::hex);
}

TEST(InspectorView, ALongNameWithoutBlanksTakesTwoLinesAndAnEllipsis) {
    InspectorFixture f;
    RecoverableFileItem item = trashDocument();
    // 124 characters with no place to break at, so ordinary word wrapping would leave them on one
    // line wider than the column.
    item.displayName = std::string(120, 'A') + ".pdf";
    f.model().inspectCarvedItem(item);
    settleAll(f.harness);
    const QString shown = f.inspector().titleLabel()->text();
    // Exactly one newline means two lines. It is fatal because the width check below goes line by
    // line.
    ASSERT_EQ(shown.count(QLatin1Char('\n')), 1) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
    // Each line is measured by itself in the label's own font and may take at most 300 - 28 = 272
    // pixels of the 300 pixel column.
    for (const QString& line : shown.split(QLatin1Char('\n')))
        EXPECT_LE(QFontMetrics(f.inspector().titleLabel()->font()).horizontalAdvance(line), 300 - 28);
    // The elided title loses part of the name, so the tooltip has to carry the whole of it.
    EXPECT_EQ(f.inspector().titleLabel()->toolTip(), QString::fromStdString(item.displayName));
}

TEST(InspectorView, NamesAndPathsFromDiskAreShownAsWritten) {
    // A carved or trashed name, or an original path, that looks like markup is
    // text from disk: shown as written, never rendered (a heading, a picture
    // fetched from a local file) in the column or the full preview's caption.
    InspectorFixture f;
    RecoverableFileItem item = trashDocument();
    item.displayName = "<h1>Big</h1>.pdf";
    item.relativeOriginalPath = "<h1>Docs</h1>/<img src=x>.pdf";
    f.model().inspectCarvedItem(item);
    settleAll(f.harness);
    // text() returns the source string whether or not the label renders it, so the layout is
    // checked as well. Rendered markup would lose its tags and come out narrower than the written
    // string, and a heading's larger font would make it taller.
    const auto shownAsWritten = [](QLabel* label, const QString& written) {
        const QFontMetrics metrics(label->font());
        EXPECT_TRUE(label->text().contains(written)) << label->text().toStdString();
        EXPECT_GE(label->sizeHint().width(), metrics.horizontalAdvance(written)) << written.toStdString();
        // Two lines of height are allowed because a title may wrap into two; the 2 pixels are
        // slack.
        EXPECT_LE(label->sizeHint().height(), 2 * metrics.height() + 2) << written.toStdString();
    };
    shownAsWritten(f.inspector().titleLabel(), QStringLiteral("<h1>Big</h1>.pdf"));
    QLabel* originalPath = nullptr;
    // Finds the path's label by the start of its text, as its end may be elided. If the markup had
    // been removed from the text, nothing would match and the assertion below would fail.
    for (QLabel* label : f.inspector().findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("<h1>Docs"))) originalPath = label;
    ASSERT_NE(originalPath, nullptr);
    // The value is elided to its column, so only its height tells.
    EXPECT_LE(originalPath->sizeHint().height(), QFontMetrics(originalPath->font()).height() + 2);
    // Tooltips render what looks like markup; the whole name and path read as written.
    const auto tipAsShown = [](const QString& tip) {
        // Qt picks rich or plain text for a tooltip by this same test. A tip taken as markup is
        // rendered through a document and read back: an escaped name returns with its tags, while
        // a raw "<h1>Big</h1>.pdf" would return as "Big.pdf".
        if (!Qt::mightBeRichText(tip)) return ivra::ui::testing::toolTipAsRead(tip);
        QTextDocument document;
        document.setHtml(tip);
        return document.toPlainText();
    };
    EXPECT_EQ(tipAsShown(f.inspector().titleLabel()->toolTip()), QStringLiteral("<h1>Big</h1>.pdf"));
    EXPECT_EQ(tipAsShown(originalPath->toolTip()), QStringLiteral("<h1>Docs</h1>/<img src=x>.pdf"));

    f.model().quickLookCarvedItem(item);
    settleAll(f.harness);
    ASSERT_NE(f.inspector().fullPreviewWindow(), nullptr);
    shownAsWritten(f.inspector().fullPreviewWindow()->captionLabel(), QStringLiteral("<h1>Big</h1>.pdf · "));
}

TEST(InspectorView, QuickLookOpensTheAppsOwnWindowAndClosingItClearsThePreview) {
    InspectorFixture f;
    f.model().inspectCarvedItem(cardPhoto(f.harness));
    settleAll(f.harness);
    f.inspector().quickLookButton()->click();
    processEvents();
    // The button is busy between the click and the end of the preview's work, so the state is read
    // after events alone and again once everything has settled.
    EXPECT_TRUE(f.inspector().quickLookButton()->isBusy());
    settleAll(f.harness);
    EXPECT_FALSE(f.inspector().quickLookButton()->isBusy());
    FullPreviewWindow* window = f.inspector().fullPreviewWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->shows(), FullPreviewWindow::Shows::picture);
    ASSERT_EQ(window->imageLabels().size(), 1u);
    // Refers into the preview the model holds, so it is used before Escape empties fullPreviewItem
    // below.
    const auto& picture = *(*f.model().fullPreviewItem)->picture;
    EXPECT_EQ(fullPreviewPictureSize(*window->imageLabels().front()), QSize(picture.width, picture.height));
    // Nothing was handed to the workspace to open, so the preview stayed inside the app.
    EXPECT_TRUE(f.harness.workspace->openedDocuments.empty());

    // Closing has to work in both directions: the window hides and the model's item is cleared.
    // The window object itself stays, and the same pointer is used for the PDF below.
    QTest::keyClick(window, Qt::Key_Escape);
    processEvents();
    EXPECT_FALSE(f.model().fullPreviewItem->has_value());
    EXPECT_FALSE(window->isVisible());

    // A PDF shows its pages.
    f.model().quickLookCarvedItem(trashDocument());
    settleAll(f.harness);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->shows(), FullPreviewWindow::Shows::pages);
    EXPECT_FALSE(window->imageLabels().empty());
    EXPECT_TRUE(window->captionLabel()->text().contains(QStringLiteral("Pages shown: ")));
    // The window's own close must clear the model just as Escape does.
    window->close();
    processEvents();
    EXPECT_FALSE(f.model().fullPreviewItem->has_value());
}

/// The full preview of bytes in memory, as the view model makes it off the main thread.
CarvedFullPreview previewOf(const std::string& name, RescueFileCategory category, const QByteArray& bytes) {
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = name;
    // Takes what follows the last dot: "budget[*]2024.txt" gives "txt". Without a dot, rfind
    // returns npos, adding 1 wraps to 0, and the whole name becomes the extension.
    item.fileExtension = name.substr(name.rfind('.') + 1);
    item.category = category;
    item.byteLength = bytes.size();
    // The span only views the bytes. The PDF test passes a temporary that is gone when its preview
    // is used, so a preview has to own whatever it keeps.
    return makeCarvedFullPreview(
        item, std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
}

TEST(InspectorView, TheFullPreviewShowsEveryPictureAndALongLineAndSaysWhatItCouldNotDecode) {
    // Built without a view model: the previews are given to setPreview directly, and one window
    // takes them in turn, so each must also clear what the one before it left.
    FullPreviewWindow window({});
    // 48 megapixels: past the size at which the toolkit refuses to allocate an image.
    QImage source(8000, 6000, QImage::Format_Grayscale8);
    // Each row gets one shade of grey, from 0 at the top to 5999 * 255 / 6000 = 254 at the bottom.
    // One byte per pixel keeps the source at 48 MB.
    for (int y = 0; y < source.height(); ++y)
        std::memset(source.scanLine(y), y * 255 / source.height(), static_cast<std::size_t>(source.width()));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(source.save(&buffer, "JPEG", 60));
    // Frees the source's pixels before the preview decodes its own.
    source = QImage();
    window.setPreview(previewOf("Panorama.jpg", RescueFileCategory::photo, jpeg), ivra::IvraLanguage::en);
    EXPECT_EQ(window.shows(), FullPreviewWindow::Shows::picture);
    ASSERT_EQ(window.imageLabels().size(), 1u);
    // Both sides are scaled by 0.48: 8000 becomes 3840 and 6000 becomes 2880, so the proportions
    // of 4:3 stay.
    EXPECT_EQ(fullPreviewPictureSize(*window.imageLabels().front()), QSize(3840, 2880));
    EXPECT_TRUE(window.captionLabel()->text().endsWith(QStringLiteral(" · 8000 × 6000 px, shown at 3840 × 2880")))
        << window.captionLabel()->text().toStdString();
    // isHidden() reads the label's own state. This window is never shown, so isVisible() would be
    // false for each label and prove nothing.
    EXPECT_TRUE(window.noticeLabel()->isHidden());

    // A photo whose bytes do not decode: the window says so and shows the bytes.
    QByteArray broken("\xFF\xD8\xFF\xE0", 4);
    std::mt19937 random(7);
    for (int index = 0; index < 8000; ++index) broken.append(static_cast<char>(random() & 0xFF));
    const struct {
        ivra::IvraLanguage::Case language;
        QString notice;
    } notices[] = {
        {ivra::IvraLanguage::en, QStringLiteral("This picture could not be decoded. Its first bytes are shown below.")},
        {ivra::IvraLanguage::tr, QStringLiteral("Bu resim çözülemedi. İlk baytları aşağıda gösteriliyor.")},
    };
    for (const auto& expected : notices) {
        window.setPreview(previewOf("Broken.jpg", RescueFileCategory::photo, broken), expected.language);
        EXPECT_EQ(window.shows(), FullPreviewWindow::Shows::hex);
        // The panorama's label from the preview before must be gone, not left behind the hex view.
        EXPECT_TRUE(window.imageLabels().empty());
        EXPECT_FALSE(window.noticeLabel()->isHidden());
        EXPECT_EQ(window.noticeLabel()->text(), expected.notice);
        EXPECT_EQ(window.noticeLabel()->textFormat(), Qt::PlainText);
    }

    // One line of 1 MiB: broken every 4096 characters, and the caption says so.
    const QByteArray line(1'048'576, 'a');
    window.setPreview(previewOf("dump.log", RescueFileCategory::document, line), ivra::IvraLanguage::en);
    EXPECT_EQ(window.shows(), FullPreviewWindow::Shows::text);
    // The notice about the broken picture must not stay for a file that was read well.
    EXPECT_TRUE(window.noticeLabel()->isHidden());
    // 1048576 / 4096 = 256 blocks exactly. A block's length() counts its separator too, hence 4097
    // for 4096 characters.
    EXPECT_EQ(window.textView()->document()->blockCount(), 256);
    EXPECT_EQ(window.textView()->document()->firstBlock().length(), 4097);
    EXPECT_TRUE(window.captionLabel()->text().endsWith(QStringLiteral(" · lines over 4096 characters broken")));
}

/// A PDF of `pages` A4 pages, each filled with its own colour.
QByteArray pdfOfColouredPages(int pages) {
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // At 72 dots per inch one painter unit is one point, so the filled square is 200 points wide
    // and high.
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        // The writer starts on its first page, so a new one is asked for only between pages;
        // asking before the first would add an empty page.
        if (page > 0) writer.newPage();
        // The colours tell the pages apart: the first is (0, 200, 120), the twelfth (220, 90,
        // 120). Red passes 255 from the fourteenth page on, so this holds for at most 13 pages.
        painter.fillRect(QRect(0, 0, 200, 200), QColor(20 * page, 200 - 10 * page, 120));
        painter.drawText(QPoint(40, 400), QStringLiteral("Page %1").arg(page + 1));
    }
    // Ending the painter finishes the PDF. It has to happen before the bytes are returned, or they
    // would lack the document's end.
    painter.end();
    return pdf;
}

// A PDF's pages are drawn from the pixels decoded off the UI thread: the window holds the
// same buffers as the preview instead of a copy or a pixmap of each, and paints them as drawn.
TEST(InspectorView, TheFullPreviewPaintsAPdfsPagesFromTheSharedPixels) {
    const CarvedFullPreview preview = previewOf("Statement.pdf", RescueFileCategory::document, pdfOfColouredPages(12));
    ASSERT_EQ(preview.pages.size(), 12u);
    // One owner for each page's pixels before the window has them, the baseline for the count
    // below.
    for (const auto& page : preview.pages) ASSERT_EQ(page.pixels.use_count(), 1);
    FullPreviewWindow window({});
    window.setPreview(preview, ivra::IvraLanguage::en);
    ASSERT_EQ(window.shows(), FullPreviewWindow::Shows::pages);
    ASSERT_EQ(window.imageLabels().size(), 12u);
    for (std::size_t index = 0; index < preview.pages.size(); ++index) {
        const FullPreviewPage& page = preview.pages[index];
        // One owner is this preview, the other the window. A window that had copied the pixels
        // would leave the count at 1.
        EXPECT_EQ(page.pixels.use_count(), 2) << "page " << index + 1 << " was copied for the window";
        QLabel* label = window.imageLabels()[index];
        // With the label exactly the page's size, a point in the grabbed image is the same point
        // in the page's pixels.
        EXPECT_EQ(label->size(), QSize(page.width, page.height));
        const QImage painted = label->grab().toImage();
        // One point lies near each of two opposite corners, so a wrong row width or a shifted page
        // would show at the far one.
        for (const QPoint at : {QPoint(5, 5), QPoint(page.width - 3, page.height - 3)}) {
            // The pixels are stored row by row, so (5, 5) is at 5 * width + 5. The comparison
            // masks the top byte, alpha, and looks at the colour alone.
            const QRgb drawn = (*page.pixels)[static_cast<std::size_t>(at.y()) * page.width + at.x()];
            EXPECT_EQ(painted.pixel(at) & 0xFFFFFF, drawn & 0xFFFFFF) << "page " << index + 1;
        }
    }
}

// A large picture opens fitted to the window, whole and with its proportions, and the
// caption still gives its real size; a small one is shown at its own size, not enlarged.
TEST(InspectorView, TheFullPreviewFitsALargePictureToTheWindow) {
    const auto jpegOf = [](int width, int height) {
        QImage picture(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            // The left half is reddish with blue at 40, the right half bluish with blue at 210, so
            // the blue channel alone tells which side of the picture a pixel came from.
            for (int x = 0; x < width; ++x)
                row[x] = x < width / 2 ? qRgb(200, 60, 40) : qRgb(40, 90, 210);
        }
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG", 90);
        return jpeg;
    };
    FullPreviewWindow window({});
    window.setPreview(previewOf("Harbour_4000x3000.jpg", RescueFileCategory::photo, jpegOf(4000, 3000)),
                      ivra::IvraLanguage::en);
    // The size is set after each setPreview, so the fit is measured at 1100 by 760 whichever
    // picture came before.
    window.resize(1100, 760);
    window.show();
    processEvents();
    ASSERT_EQ(window.imageLabels().size(), 1u);
    QLabel* picture = window.imageLabels().front();
    // In the label's own coordinates; it may be smaller than the label, because a fitted picture
    // leaves a margin on one pair of sides.
    const QRect shown = fullPreviewPictureShownRect(*picture);
    EXPECT_TRUE(picture->rect().contains(shown)) << shown.width() << " x " << shown.height();
    // A picture fitted whole touches the label's bounds in at least one direction; otherwise it
    // would be smaller than it need be.
    EXPECT_TRUE(shown.width() == picture->width() || shown.height() == picture->height()) << "fills one side";
    // The tolerance covers rounding to whole pixels.
    EXPECT_NEAR(double(shown.width()) / shown.height(), 3840.0 / 2880.0, 0.01);
    auto* scroll = window.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // A scroll bar with a maximum of 0 has nowhere to go, so no part of the picture lies outside
    // the view.
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(window.rect().contains(picture->mapTo(&window, shown.bottomRight())));
    const QImage painted = picture->grab().toImage();
    // Sampled 4 pixels in from each edge, away from its smoothing. The limits of 100 and 150 leave
    // room between 40 and 210 for JPEG loss and scaling, and a picture cropped to one half would
    // fail one of the two checks.
    EXPECT_LT(qBlue(painted.pixel(shown.left() + 4, shown.center().y())), 100) << "the picture's left half";
    EXPECT_GT(qBlue(painted.pixel(shown.right() - 4, shown.center().y())), 150) << "the picture's right half";
    EXPECT_TRUE(window.captionLabel()->text().endsWith(QStringLiteral(" · 4000 × 3000 px, shown at 3840 × 2880")))
        << window.captionLabel()->text().toStdString();
    testing::writeScreenshot(window, "full-preview-large-picture-fitted", ivra::IvraLanguage::en);
    window.setPreview(previewOf("Liman_4000x3000.jpg", RescueFileCategory::photo, jpegOf(4000, 3000)),
                      ivra::IvraLanguage::tr);
    window.resize(1100, 760);
    processEvents();
    testing::writeScreenshot(window, "full-preview-large-picture-fitted", ivra::IvraLanguage::tr);

    window.setPreview(previewOf("Icon_200x150.jpg", RescueFileCategory::photo, jpegOf(200, 150)), ivra::IvraLanguage::en);
    window.resize(1100, 760);
    processEvents();
    // It would fit many times over, so the unchanged 200 by 150 shows that fitting only makes
    // pictures smaller.
    EXPECT_EQ(fullPreviewPictureShownRect(*window.imageLabels().front()).size(), QSize(200, 150));
}

// A file name in the title reads as written: Qt takes "[*]" for the place of its
// modified marker, which would drop it from the title and from what is announced.
TEST(InspectorView, TheFullPreviewsTitleIsTheNameAsWritten) {
    // One marker inside a name, several of them with two side by side, and none. Two in a row
    // matter because Qt reads the doubled form as an escaped single one.
    for (const char* name : {"budget[*]2024.txt", "[*][*]x[*].txt", "plain.txt"}) {
        FullPreviewWindow window({});
        window.setPreview(previewOf(name, RescueFileCategory::document, QByteArray("text")), ivra::IvraLanguage::en);
        // Asking for the id creates the native window, without which windowHandle() is null as the
        // window is never shown.
        window.winId();
        ASSERT_NE(window.windowHandle(), nullptr);
        // Read from the window handle because that title has had the placeholder handled; the
        // widget's windowTitle() would return the string as it was set.
        EXPECT_EQ(window.windowHandle()->title(), QString::fromUtf8(name));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&window);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(name));
    }
}

TEST(InspectorView, TheRecoveryButtonCountsHiddenSelectionsAndWaitsForARun) {
    InspectorFixture f;
    f.demoScan();
    // The demo scan leaves its six results selected, so the button is ready without a click.
    EXPECT_EQ(f.inspector().recoverButton()->text(), "Recover Selected (6)");
    EXPECT_TRUE(f.inspector().recoverButton()->isEnabled());
    // A filter that hides items does not change the count.
    f.model().selectedCarveCategory = RescueFileCategory::photo;
    processEvents();
    EXPECT_EQ(f.inspector().recoverButton()->text(), "Recover Selected (6)");
    // The flag is set by hand and no recovery runs, so the busy state can be looked at for as long
    // as needed.
    f.model().isRecovering = true;
    processEvents();
    EXPECT_FALSE(f.inspector().recoverButton()->isEnabled());
    EXPECT_TRUE(f.inspector().recoverButton()->isBusy());
    f.model().isRecovering = false;
    // Cleared after the run's flag is off, so the button can be disabled here only for lack of a
    // selection.
    f.model().selectedCarveIDs = std::set<Uuid>{};
    processEvents();
    EXPECT_EQ(f.inspector().recoverButton()->text(), "Recover Selected (0)");
    EXPECT_FALSE(f.inspector().recoverButton()->isEnabled());
}

// MARK: screenshots

class InspectorScreenshots : public ::testing::TestWithParam<ivra::IvraLanguage::Case> {
protected:
    // Runs after the members below are built, so the window is already open when the demo results
    // arrive. The loading flag is turned off by hand to keep the disks' loading state out of the
    // pictures.
    InspectorScreenshots() {
        settleAll(harness);
        harness.model->isLoadingDisks = false;
        harness.model->runSyntheticDemoScan();
        settleAll(harness);
    }
    ivra::IvraLanguage language() const { return ivra::IvraLanguage(GetParam()); }
    void shoot(const std::string& name) {
        // Lets the window take in model changes made just before. It does not settle, so a state
        // such as loading can still be photographed.
        processEvents();
        testing::writeScreenshot(window, name, language());
    }
    void inspect(const RecoverableFileItem& item, bool hex) {
        // The mode is set before the item, so the item opens in it and the picture is taken after
        // one load.
        harness.model->inspectorShowHex = hex;
        harness.model->inspectCarvedItem(item);
        settleAll(harness);
    }

    StudioHarness harness;
    // Built from the harness above it, and the window and view below are taken from it, so the
    // four must stay in this order.
    testing::StudioShot shot{harness, GetParam()};
    ivra::ui::IvraStudioWindow& window = shot.window();
    MainRescueStudioView* view = &shot.view();
};

TEST_P(InspectorScreenshots, PictureDocumentAndTextInPreviewAndHex) {
    shoot("inspector-recovery-bar");
    const RecoverableFileItem photo = cardPhoto(harness);
    const RecoverableFileItem document = trashDocument();
    const RecoverableFileItem* jpeg = &photo;
    const RecoverableFileItem* pdf = &document;
    RecoverableFileItem text;
    text.id = Uuid::random();
    // Long enough to make the title wrap and elide in the pictures.
    text.displayName = "meeting-notes-2026-12-13-final-revision-with-comments-from-everyone-in-the-team.txt";
    text.fileExtension = "txt";
    text.category = RescueFileCategory::document;
    text.sourceKind = RescueSourceKind::autoSaveCache;
    text.sourcePath = harness.path("meeting-notes.txt");
    text.relativeOriginalPath = "Documents/Work/Meetings/meeting-notes-2026-12-13-final-revision.txt";
    text.integrity = RescueIntegrity::partial;
    text.modifiedAt = std::chrono::system_clock::now();
    lumbra::testing::writeFile(text.sourcePath,
                               "Meeting notes\n\n- Back up the SD card before any repair.\n- Carve the image, "
                               "not the card.\n- Keep the SHA-256 manifest with the files.\n\nÇarşamba: rapor teslim.\n");
    // Taken after the file is written, so the length matches the bytes on disk, where the Turkish
    // letters take more than one byte each.
    text.byteLength = static_cast<std::int64_t>(std::filesystem::file_size(text.sourcePath));
    // Three items in two modes, so six pictures for each language, named like "inspector-pdf-hex".
    for (const bool hex : {false, true}) {
        const std::string mode = hex ? "hex" : "preview";
        inspect(*jpeg, hex);
        shoot("inspector-picture-" + mode);
        inspect(*pdf, hex);
        shoot("inspector-pdf-" + mode);
        inspect(text, hex);
        shoot("inspector-text-" + mode);
    }
    harness.model->inspectorShowHex = false;
    harness.model->inspectCarvedItem(*jpeg);
    // Stops short of settleAll so that the picture catches the skeleton; the read is let finish
    // only after it.
    processEvents();
    shoot("inspector-loading");
    settleAll(harness);
    harness.model->isRecovering = true;
    shoot("inspector-recovering");
    harness.model->isRecovering = false;

    // The inspector belongs to the carver's page, which tabPage returns as a general widget, hence
    // the cast.
    auto* inspector = dynamic_cast<DeepCarveView*>(view->tabPage(RescueStudioTab::deepCarve))->inspector();
    harness.model->quickLookCarvedItem(*pdf);
    settleAll(harness);
    ASSERT_NE(inspector->fullPreviewWindow(), nullptr);
    processEvents();
    testing::writeScreenshot(*inspector->fullPreviewWindow(), "full-preview-pdf", language());
    harness.model->quickLookCarvedItem(*jpeg);
    settleAll(harness);
    processEvents();
    testing::writeScreenshot(*inspector->fullPreviewWindow(), "full-preview-picture", language());
    harness.model->quickLookCarvedItem(text);
    settleAll(harness);
    processEvents();
    testing::writeScreenshot(*inspector->fullPreviewWindow(), "full-preview-text", language());
    // Closes the last preview through the model, so its window is not left open when the fixture
    // is taken down.
    harness.model->closeFullPreview();
}

// The suite runs once per language. The generator gives each run its name, which must be unique
// and made of plain letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Languages, InspectorScreenshots,
                         ::testing::Values(ivra::IvraLanguage::en, ivra::IvraLanguage::tr),
                         [](const auto& info) { return info.param == ivra::IvraLanguage::tr ? "tr" : "en"; });

}  // namespace
}  // namespace lumbra::app
