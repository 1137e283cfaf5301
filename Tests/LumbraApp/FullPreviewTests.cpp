// The full preview ("Quick Look") as the view model publishes it: read from the
// item's bytes in memory, drawn by the app, never handed to another program.

#include <filesystem>

#include "LumbraApp/StudioHarness.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::app {
namespace {

using lumbra::testing::haveProgram;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::writeFile;
using testing::StudioHarness;


// Exercises the full preview from request to close: quickLookCarvedItem raises the loading flag,
// queued work reads the item's bytes, and the result appears in fullPreviewItem unless a newer
// request or a close came first. The helper builds an item that points at a byte range of a source
// file, and the tests change its source kind when the item is a whole file. A picture, a PDF, a
// text and plain bytes check what each kind publishes, while the inspector pane and the workspace
// must stay untouched.
RecoverableFileItem carvedItem(const std::string& source, std::uint64_t offset, std::size_t length,
                               const std::string& extension, RescueFileCategory category) {
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = "Carved." + extension;
    item.fileExtension = extension;
    item.category = category;
    // Raw carving is the default because the picture test reads from inside an image. Items that
    // stand for whole files override it after the call.
    item.sourceKind = RescueSourceKind::rawCarve;
    item.sourcePath = source;
    item.byteOffset = offset;
    item.byteLength = static_cast<std::int64_t>(length);
    return item;
}

TEST(StudioFullPreview, APictureOpensAtItsFullSizeAndThePaneKeepsItsItem) {
    if (!haveProgram("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    StudioHarness h;
    const std::string jpeg = h.path("photo.jpg");
    ASSERT_EQ(runProgram({"convert", "-size", "1600x900", "gradient:navy-orange", jpeg}).exitCode, 0);
    const std::string bytes = readFile(jpeg);
    const std::string image = h.path("card.img");
    constexpr std::uint64_t offset = 65536;
    // Zeros on both sides of the photo make the offset and length count: reading from the start of
    // the image would give no JPEG header.
    writeFile(image, std::string(offset, '\0') + bytes + std::string(4096, '\0'));
    const auto item = carvedItem(image, offset, bytes.size(), "jpg", RescueFileCategory::photo);

    h.model->quickLookCarvedItem(item);
    EXPECT_TRUE(h.model->isLoadingFullPreview);
    h.settle();
    EXPECT_FALSE(h.model->isLoadingFullPreview);
    // The reference taken next points into the published value, so it needs an item to be there
    // and must not be used after the preview is closed.
    ASSERT_TRUE(h.model->fullPreviewItem->has_value());
    const CarvedFullPreview& preview = **h.model->fullPreviewItem;
    EXPECT_EQ(preview.item, item);
    ASSERT_TRUE(preview.picture.has_value());
    EXPECT_EQ(std::make_pair(preview.picture->width, preview.picture->height), std::make_pair(1600, 900));
    // The picture that is drawn and the size published beside it are separate fields, and both
    // must give the full 1600 by 900 here, not a reduced size.
    EXPECT_EQ(std::make_pair(preview.pictureWidth, preview.pictureHeight), std::make_pair(1600, 900));
    EXPECT_FALSE(preview.pictureFailed);
    // The hex view numbers the bytes from the item's place in the source.
    EXPECT_EQ(preview.hexDump.substr(0, 10), "00010000  ");
    // The 520-point pane is not touched, and nothing was opened outside the app.
    EXPECT_FALSE(h.model->inspectedItem->has_value());
    EXPECT_TRUE(h.workspace->openedDocuments.empty());

    h.model->closeFullPreview();
    EXPECT_FALSE(h.model->fullPreviewItem->has_value());
}

TEST(StudioFullPreview, APdfShowsItsPagesATextItsTextAndAnythingElseItsBytes) {
    if (!haveProgram("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    StudioHarness h;
    const std::string data = std::string(LUMBRA_TEST_DATA_DIR) + "/carving/";
    const std::string pdf = h.path("three.pdf");
    // The same document is listed three times after --pages, and -- ends that list. The expected
    // three pages therefore rely on document.pdf having a single page.
    ASSERT_EQ(runProgram({"qpdf", "--empty", "--pages", data + "document.pdf", data + "document.pdf",
                          data + "document.pdf", "--", pdf})
                  .exitCode,
              0);
    auto item = carvedItem(pdf, 0, std::filesystem::file_size(pdf), "pdf", RescueFileCategory::document);
    item.sourceKind = RescueSourceKind::trashScavenge;
    h.model->quickLookCarvedItem(item);
    h.settle();
    ASSERT_TRUE(h.model->fullPreviewItem->has_value());
    {
        // The reference is kept in its own block because the next request replaces the published
        // preview it points into.
        const CarvedFullPreview& preview = **h.model->fullPreviewItem;
        EXPECT_EQ(preview.pageCount, 3);
        ASSERT_EQ(preview.pages.size(), 3u);
        for (const auto& page : preview.pages) {
            EXPECT_GT(page.width, 100);
            // A page may be scaled, but its longer side must stay within pageSide, which bounds
            // the memory a page takes.
            EXPECT_LE(std::max(page.width, page.height), CarvedFullPreview::pageSide);
            ASSERT_TRUE(page.pixels);
            // There is one element per pixel with no padding at the row ends. The cast comes
            // before the multiplication, so the product is formed in size_t.
            EXPECT_EQ(page.pixels->size(), static_cast<std::size_t>(page.width) * page.height);
        }
    }

    writeFile(h.path("notes.md"), "# Notes\n\ncaf\xC3\xA9 \xFF ok\n");
    // The 20 is the byte length of the text above: 9 for the heading and blank line, 5 for café,
    // then a space, the invalid byte, and 4 for the rest. A smaller number would cut the end off.
    auto notes = carvedItem(h.path("notes.md"), 0, 20, "md", RescueFileCategory::document);
    notes.sourceKind = RescueSourceKind::autoSaveCache;
    h.model->quickLookCarvedItem(notes);
    h.settle();
    ASSERT_TRUE(h.model->fullPreviewItem->has_value());
    EXPECT_EQ((*h.model->fullPreviewItem)->text, std::optional<std::string>("# Notes\n\ncaf\u00E9 \uFFFD ok\n"));

    std::string blob(100'000, '\0');
    // The conversion to char keeps the low byte, so index 37 gives 259 and stores 3. As 7 is odd,
    // 256 steps pass through all byte values, including zeros and invalid UTF-8, and the data
    // cannot pass as text.
    for (std::size_t index = 0; index < blob.size(); ++index) blob[index] = static_cast<char>(index * 7);
    writeFile(h.path("blob.bin"), blob);
    auto binary = carvedItem(h.path("blob.bin"), 0, blob.size(), "bin", RescueFileCategory::other);
    binary.sourceKind = RescueSourceKind::autoSaveCache;
    h.model->quickLookCarvedItem(binary);
    h.settle();
    ASSERT_TRUE(h.model->fullPreviewItem->has_value());
    const CarvedFullPreview& preview = **h.model->fullPreviewItem;
    EXPECT_FALSE(preview.text.has_value());
    EXPECT_FALSE(preview.picture.has_value());
    EXPECT_TRUE(preview.pages.empty());
    const std::vector<std::uint8_t> bytes(blob.begin(), blob.end());
    // The blob is passed whole with the limit as a separate argument, so the published dump must
    // stop exactly where the shared formatter does.
    EXPECT_EQ(preview.hexDump, RawSourceReader::formatHexDump(bytes, 0, CarvedFullPreview::hexLimit));
}

TEST(StudioFullPreview, OnlyTheNewestRequestOpensAndACloseDropsOneInFlight) {
    StudioHarness h;
    writeFile(h.path("a.txt"), "first");
    writeFile(h.path("b.txt"), "second");
    auto first = carvedItem(h.path("a.txt"), 0, 5, "txt", RescueFileCategory::document);
    first.sourceKind = RescueSourceKind::autoSaveCache;
    auto second = carvedItem(h.path("b.txt"), 0, 6, "txt", RescueFileCategory::document);
    second.sourceKind = RescueSourceKind::autoSaveCache;

    // Neither request has run yet when the second is made, so both reads are waiting and the first
    // is already outdated.
    h.model->quickLookCarvedItem(first);
    h.model->quickLookCarvedItem(second);
    h.executor->runNext();  // the first read ends first
    h.drainMain();
    EXPECT_FALSE(h.model->fullPreviewItem->has_value());
    // The outdated result must not lower the flag either, since the second read is still to come.
    EXPECT_TRUE(h.model->isLoadingFullPreview);
    h.settle();
    ASSERT_TRUE(h.model->fullPreviewItem->has_value());
    EXPECT_EQ((*h.model->fullPreviewItem)->item.id, second.id);

    // Closed while a read runs: nothing opens afterwards.
    h.model->quickLookCarvedItem(first);
    // Closing does two things here: it removes the second item, which is still open, and makes the
    // queued read's result unwanted. The checks after settle() show that the late result neither
    // opens a preview nor raises the flag again.
    h.model->closeFullPreview();
    EXPECT_FALSE(h.model->isLoadingFullPreview);
    h.settle();
    EXPECT_FALSE(h.model->fullPreviewItem->has_value());
    EXPECT_FALSE(h.model->isLoadingFullPreview);
}

}  // namespace
}  // namespace lumbra::app
