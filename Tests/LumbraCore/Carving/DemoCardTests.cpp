/*
 * Checks the synthetic demo card image from its raw bytes through to recovered files. One table of
 * expected items drives the tests: the layout test ties its offsets to the image bytes, the
 * carving test compares a scan of the written image with it row by row, and the recovery test uses
 * it to cut the original bytes out of the image and compare them with the copies. A change to any
 * sample's length therefore moves every later offset and the total size, and the table has to
 * follow. Tests that touch the disk work in a scratch folder of their own.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Metadata/CarvedFileMetadataReader.hpp"

namespace lumbra {
namespace {

using namespace carving_test;

// One row per sample, in image order. Offsets count bytes from the start of the image, and the
// length is signed, so it is cast wherever it joins unsigned arithmetic.
struct ExpectedItem {
    const char* name;
    RescueFileCategory category;
    std::uint64_t offset;
    std::int64_t length;
    const char* notes;
};

// Each sample starts 4,096 bytes after the end of the one before.
const ExpectedItem demoItems[] = {
    {"Carved_0001.jpg", RescueFileCategory::photo, 4096, 1715, "JPEG Image \u2014 EXIF-safe full frame"},
    {"Carved_0002.png", RescueFileCategory::photo, 9907, 69, "PNG Image"},
    {"Carved_0003.pdf", RescueFileCategory::document, 14072, 217, "PDF Document"},
    {"Carved_0004.docx", RescueFileCategory::document, 18385, 119, "Microsoft Word Document (DOCX)"},
    {"Carved_0005.mp4", RescueFileCategory::video, 22600, 356, "MP4 Video"},
    {"Carved_0006.sqlite", RescueFileCategory::database, 27052, 8192, "SQLite 3 Database"},
};
// The last sample ends at 27052 + 8192 = 35244, and 4,096 closing zeros bring the image to 39340.
constexpr std::uint64_t demoImageSize = 39340;

// Checks the bytes without the carver, so a wrong layout shows up here rather than only as a
// failed scan. The size is asserted first because the iterator ranges below would otherwise run
// past the end of a shorter image.
TEST(DemoCardImage, BytesFollowTheLayout) {
    const Bytes image = FileCarvingEngine::syntheticDemoImageBytes();
    ASSERT_EQ(image.size(), demoImageSize);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 4096), Bytes(4096, 0));
    EXPECT_EQ(Bytes(image.end() - 4096, image.end()), Bytes(4096, 0));
    // Every gap between two samples is zeros.
    for (std::size_t i = 0; i + 1 < std::size(demoItems); ++i) {
        const std::uint64_t end = demoItems[i].offset + static_cast<std::uint64_t>(demoItems[i].length);
        // Ties the table to itself: the JPEG ends at 4096 + 1715 = 5811, so the PNG must start at
        // 5811 + 4096 = 9907.
        EXPECT_EQ(demoItems[i + 1].offset, end + 4096) << demoItems[i].name;
        EXPECT_EQ(Bytes(image.begin() + static_cast<std::ptrdiff_t>(end),
                        image.begin() + static_cast<std::ptrdiff_t>(end) + 4096),
                  Bytes(4096, 0))
            << "gap after " << demoItems[i].name;
    }
    // JPEG: JFIF first, then the Exif block, and the end-of-image marker last.
    const Bytes jpegHead(image.begin() + 4096, image.begin() + 4096 + 30);
    EXPECT_EQ(Bytes(jpegHead.begin(), jpegHead.begin() + 11),
              (Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00}));
    // The JFIF segment starts at 2 and takes a 2-byte marker plus 16 counted bytes, so the next
    // marker is at 20. Its length field fills 22 and 23, which puts the Exif identifier at 24.
    EXPECT_EQ(Bytes(jpegHead.begin() + 20, jpegHead.begin() + 22), (Bytes{0xFF, 0xE1}));
    // The explicit length of 6 keeps the two trailing zeros, which a plain C string would drop.
    EXPECT_EQ(std::string(jpegHead.begin() + 24, jpegHead.begin() + 30), std::string("Exif\0\0", 6));
    EXPECT_EQ(image[4096 + 1713], 0xFF);
    EXPECT_EQ(image[4096 + 1714], 0xD9);
    const std::string pdf(image.begin() + 14072, image.begin() + 14072 + 217);
    EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.4\n");
    EXPECT_EQ(pdf.substr(pdf.size() - 6), "\n%%EOF");
    // DOCX: name length 17, little-endian; the directory record ends the sample.
    EXPECT_EQ(image[18385 + 26], 17);
    // A ZIP local header has 30 fixed bytes before the name, so the 17-character name runs from 30
    // to 47.
    EXPECT_EQ(std::string(image.begin() + 18385 + 30, image.begin() + 18385 + 47), "word/document.xml");
    // The end record without a comment is 22 bytes long: 97 + 22 = 119, the whole sample.
    EXPECT_EQ(Bytes(image.begin() + 18385 + 97, image.begin() + 18385 + 101), (Bytes{0x50, 0x4B, 0x05, 0x06}));
    // SQLite: page size 4096 at 16, page count 2 at 28.
    EXPECT_EQ(image[27052 + 16], 0x10);
    // The page count is a 4-byte big-endian number, so its low byte is at 31. Two pages of 4096
    // bytes give the sample's 8192.
    EXPECT_EQ(image[27052 + 31], 0x02);
}

TEST(DemoCardImage, PhotoIsAPictureWithCameraAndDate) {
    const Bytes image = FileCarvingEngine::syntheticDemoImageBytes();
    const ExpectedItem& photo = demoItems[0];
    // The span only borrows from the image, which must stay alive and unchanged while the span is
    // in use.
    const std::span<const std::uint8_t> jpeg(image.data() + photo.offset, static_cast<std::size_t>(photo.length));
    const CarvedFileMetadata metadata = CarvedFileMetadataInspector::inspect(jpeg, "jpg");
    EXPECT_EQ(metadata.pixelWidth, 96);
    EXPECT_EQ(metadata.pixelHeight, 64);
    EXPECT_EQ(metadata.cameraModel, "Lumbra DemoCam 1");
    EXPECT_EQ(metadata.captureDate, "2026:05:14 10:42:07");
    const auto thumbnail = CarvedFileMetadataInspector::renderThumbnailPNGData(jpeg, "jpg", 48);
    ASSERT_TRUE(thumbnail);
    // A PNG has an 8-byte signature, then the header chunk's length and type, 4 bytes each. Width
    // is therefore at 16 and height at 20, and 24 bytes are enough for both reads.
    ASSERT_GE(thumbnail->size(), 24u);
    EXPECT_EQ(Bytes(thumbnail->begin(), thumbnail->begin() + 8),
              (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
    // The longer side is scaled to the asked size, the shape kept: 48 x 32.
    const auto be32 = [&](std::size_t at) {
        // Each byte is widened before its shift, since a plain byte would be promoted to signed
        // int and could reach the sign bit at 24.
        return std::uint32_t{(*thumbnail)[at]} << 24 | std::uint32_t{(*thumbnail)[at + 1]} << 16 |
               std::uint32_t{(*thumbnail)[at + 2]} << 8 | (*thumbnail)[at + 3];
    };
    EXPECT_EQ(be32(16), 48u);
    EXPECT_EQ(be32(20), 32u);
}

TEST(DemoCardImage, IsWrittenAtomicallyAndReportsFailure) {
    ScratchFolder folder;
    const auto target = folder / "nested/deeper/demo-card.img";
    // Neither parent folder exists yet, so the call has to create both of them.
    EXPECT_EQ(FileCarvingEngine::createSyntheticDemoImage(target), target);
    EXPECT_EQ(readFile(target), FileCarvingEngine::syntheticDemoImageBytes());
    // Replacing an existing file works; a path under a regular file fails
    // loudly and leaves nothing behind.
    writeFile(target, Bytes{1, 2, 3});
    FileCarvingEngine::createSyntheticDemoImage(target);
    EXPECT_EQ(std::filesystem::file_size(target), demoImageSize);
    // The target is a regular file here, so no folder can be made in its place.
    EXPECT_THROW(FileCarvingEngine::createSyntheticDemoImage(target / "below-a-file.img"),
                 std::filesystem::filesystem_error);
    // Root ignores permission bits, so the write would succeed and the check would fail for the
    // wrong reason.
    if (geteuid() != 0) {
        // Read and execute without write: the folder can still be listed and entered, but no entry
        // can be added to it.
        std::filesystem::permissions(folder / "nested", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_exec);
        EXPECT_THROW(FileCarvingEngine::createSyntheticDemoImage(folder / "nested/unwritable.img"),
                     std::filesystem::filesystem_error);
        std::filesystem::permissions(folder / "nested", std::filesystem::perms::owner_all);
        EXPECT_FALSE(std::filesystem::exists(folder / "nested/unwritable.img"));
        // Looks for leftovers under other names too, such as a temporary file from the failed
        // write.
        for (const auto& entry : std::filesystem::directory_iterator(folder / "nested"))
            EXPECT_EQ(entry.path().filename(), "deeper") << "left behind: " << entry.path();
    }
}

TEST(DemoCardImage, CarvesIntoItsSixItems) {
    ScratchFolder folder;
    const auto image = FileCarvingEngine::createSyntheticDemoImage(folder / "demo.img");
    FileCarvingEngine engine;
    std::vector<RecoverableFileItem> reported;
    std::vector<CarveScanProgress> progress;
    // The cancel callback never asks to stop, so the scan runs to its end. The other two collect
    // what is reported on the way, for comparison with the returned list.
    const auto items = engine.scan(
        image.string(), std::nullopt, 0, std::nullopt, everyCategory(), true, 128, false, [] { return false; },
        [&](const RecoverableFileItem& item) { reported.push_back(item); },
        [&](const CarveScanProgress& report) { progress.push_back(report); });
    ASSERT_EQ(items.size(), 6u);
    // Items must be reported once each and in the order of the returned list.
    EXPECT_EQ(reported, items);
    const Bytes bytes = readFile(image);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const RecoverableFileItem& item = items[i];
        // Rows are matched by position, so the scan must return its items in offset order. The
        // size assertion above keeps the index inside the table.
        const ExpectedItem& expected = demoItems[i];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(item.displayName, expected.name);
        EXPECT_EQ(item.category, expected.category);
        EXPECT_EQ(item.integrity, RescueIntegrity::excellent);
        EXPECT_EQ(item.byteOffset, expected.offset);
        EXPECT_EQ(item.byteLength, expected.length);
        EXPECT_EQ(item.notes, expected.notes);
        EXPECT_EQ(item.sourceKind, RescueSourceKind::rawCarve);
        EXPECT_EQ(item.sourcePath, image.string());
        EXPECT_FALSE(item.relativeOriginalPath);
        EXPECT_FALSE(item.extents);
        ASSERT_TRUE(item.sha256);
        // SHA-256 is 32 bytes, hence 64 hex digits.
        EXPECT_EQ(item.sha256->size(), 64u);
    }
    ASSERT_FALSE(progress.empty());
    const CarveScanProgress& last = progress.back();
    EXPECT_EQ(last.bytesScanned, demoImageSize);
    EXPECT_EQ(last.totalBytes, demoImageSize);
    EXPECT_EQ(last.hitsFound, 6);
    EXPECT_EQ(last.currentPhase, "Signature carving");
    ASSERT_EQ(last.sectorCells.size(), 128u);
    EXPECT_EQ(last.sectorCells[sectorCellIndex(4096, demoImageSize, 128)], SectorCellState::hitFound);
    EXPECT_EQ(last.sectorCells[sectorCellIndex(27052, demoImageSize, 128)], SectorCellState::hitFound);
    // A finished scan leaves no cell pending, including those that cover only zeros.
    for (SectorCellState cell : last.sectorCells) EXPECT_NE(cell, SectorCellState::pending);
}

TEST(DemoCardImage, RecoveryWritesFoldersManifestAndReport) {
    ScratchFolder folder;
    const auto image = FileCarvingEngine::createSyntheticDemoImage(folder / "card/demo.img");
    FileCarvingEngine engine;
    const auto items = engine.scan(image.string(), std::nullopt, 0, std::nullopt, everyCategory(), true, 128, false);
    ASSERT_EQ(items.size(), 6u);
    const auto destination = folder / "out";
    const RecoveryBatchResult result =
        engine.recoverItems(items, destination.string() + "/", image.string(), std::nullopt, true, true, false);
    EXPECT_EQ(result.destinationDirectory, destination.string());
    EXPECT_EQ(result.recoveredCount, 6);
    EXPECT_EQ(result.failedCount, 0);
    EXPECT_EQ(result.skippedCount, 0);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.totalRecoveredBytes, 1715 + 69 + 217 + 119 + 356 + 8192);
    EXPECT_EQ(result.manifestPath, (destination / "Lumbra-Manifest.csv").string());
    EXPECT_EQ(result.htmlReportPath, (destination / "Lumbra-Report.html").string());

    const std::string manifest = readText(destination / "Lumbra-Manifest.csv");
    std::istringstream lines(manifest);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "Name,Category,Source,Bytes,Integrity,SHA256,Destination");
    // With no newline after the last row, getline still returns that row, and the next call, after
    // the loop, fails.
    EXPECT_NE(manifest.back(), '\n');
    const Bytes source = readFile(image);
    for (const ExpectedItem& expected : demoItems) {
        SCOPED_TRACE(expected.name);
        ASSERT_TRUE(std::getline(lines, line));
        // Each copy goes into a subfolder named after its category's raw value.
        const auto copy = destination / std::string(rawValue(expected.category)) / expected.name;
        ASSERT_TRUE(std::filesystem::exists(copy));
        const Bytes original(source.begin() + static_cast<std::ptrdiff_t>(expected.offset),
                             source.begin() + static_cast<std::ptrdiff_t>(expected.offset) + expected.length);
        EXPECT_EQ(readFile(copy), original);
        const std::string digest = sha256sumOf(copy);
        // Text fields are quoted and the byte count is not. The digest is taken from the copy on
        // disk, so the row must describe what was really written.
        EXPECT_EQ(line, "\"" + std::string(expected.name) + "\",\"" + std::string(rawValue(expected.category)) +
                            "\",\"rawCarve\"," + std::to_string(expected.length) + ",\"Excellent\",\"" + digest +
                            "\",\"" + copy.string() + "\"");
    }
    EXPECT_FALSE(std::getline(lines, line));

    const std::string report = readText(destination / "Lumbra-Report.html");
    // The JPEG and the PNG make two photos; the PDF and the DOCX make two documents.
    EXPECT_NE(report.find("<span class=\"pill\">Photos: <strong>2</strong></span>"), std::string::npos);
    EXPECT_NE(report.find("<span class=\"pill\">Documents: <strong>2</strong></span>"), std::string::npos);
    EXPECT_NE(report.find("Microsoft Word Document (DOCX)"), std::string::npos);
}

}  // namespace
}  // namespace lumbra
