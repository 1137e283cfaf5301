#include <gtest/gtest.h>

#include <sstream>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"

namespace lumbra {
namespace {

using namespace carving_test;

struct ExpectedItem {
    const char* name;
    RescueFileCategory category;
    std::uint64_t offset;
    std::int64_t length;
    const char* notes;
};

// Each sample starts 4,096 bytes after the end of the one before.
const ExpectedItem demoItems[] = {
    {"Carved_0001.jpg", RescueFileCategory::photo, 4096, 2092, "JPEG Image"},
    {"Carved_0002.png", RescueFileCategory::photo, 10284, 69, "PNG Image"},
    {"Carved_0003.pdf", RescueFileCategory::document, 14449, 217, "PDF Document"},
    {"Carved_0004.docx", RescueFileCategory::document, 18762, 119, "Microsoft Word Document (DOCX)"},
    {"Carved_0005.mp4", RescueFileCategory::video, 22977, 356, "MP4 Video"},
    {"Carved_0006.sqlite", RescueFileCategory::database, 27429, 8192, "SQLite 3 Database"},
};

TEST(DemoCardImage, BytesFollowTheLayout) {
    const Bytes image = FileCarvingEngine::syntheticDemoImageBytes();
    ASSERT_EQ(image.size(), 39717u);
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 4096), Bytes(4096, 0));
    EXPECT_EQ(Bytes(image.end() - 4096, image.end()), Bytes(4096, 0));
    // JPEG: APP0, then a comment whose length counts its own two bytes.
    const Bytes jpegHead(image.begin() + 4096, image.begin() + 4096 + 24);
    EXPECT_EQ(jpegHead, (Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00,
                              0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x14}));
    EXPECT_EQ(std::string(image.begin() + 4096 + 24, image.begin() + 4096 + 42), "Lumbra Demo Photo!");
    EXPECT_EQ(image[4096 + 42], 0x42);
    EXPECT_EQ(image[4096 + 2090], 0xFF);
    EXPECT_EQ(image[4096 + 2091], 0xD9);
    const std::string pdf(image.begin() + 14449, image.begin() + 14449 + 217);
    EXPECT_EQ(pdf.substr(0, 9), "%PDF-1.4\n");
    EXPECT_EQ(pdf.substr(pdf.size() - 6), "\n%%EOF");
    // DOCX: name length 17, little-endian; the directory record ends the sample.
    EXPECT_EQ(image[18762 + 26], 17);
    EXPECT_EQ(std::string(image.begin() + 18762 + 30, image.begin() + 18762 + 47), "word/document.xml");
    EXPECT_EQ(Bytes(image.begin() + 18762 + 97, image.begin() + 18762 + 101), (Bytes{0x50, 0x4B, 0x05, 0x06}));
    // SQLite: page size 4096 at 16, page count 2 at 28.
    EXPECT_EQ(image[27429 + 16], 0x10);
    EXPECT_EQ(image[27429 + 31], 0x02);
}

TEST(DemoCardImage, IsWrittenAtomicallyAndReportsFailure) {
    ScratchFolder folder;
    const auto target = folder / "nested/deeper/demo-card.img";
    EXPECT_EQ(FileCarvingEngine::createSyntheticDemoImage(target), target);
    EXPECT_EQ(readFile(target), FileCarvingEngine::syntheticDemoImageBytes());
    // Replacing an existing file works; a path under a regular file fails
    // loudly and leaves nothing behind.
    writeFile(target, Bytes{1, 2, 3});
    FileCarvingEngine::createSyntheticDemoImage(target);
    EXPECT_EQ(std::filesystem::file_size(target), 39717u);
    EXPECT_THROW(FileCarvingEngine::createSyntheticDemoImage(target / "below-a-file.img"),
                 std::filesystem::filesystem_error);
    if (geteuid() != 0) {
        std::filesystem::permissions(folder / "nested", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_exec);
        EXPECT_THROW(FileCarvingEngine::createSyntheticDemoImage(folder / "nested/unwritable.img"),
                     std::filesystem::filesystem_error);
        std::filesystem::permissions(folder / "nested", std::filesystem::perms::owner_all);
        EXPECT_FALSE(std::filesystem::exists(folder / "nested/unwritable.img"));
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
    const auto items = engine.scan(
        image.string(), std::nullopt, 0, std::nullopt, everyCategory(), true, 128, false, [] { return false; },
        [&](const RecoverableFileItem& item) { reported.push_back(item); },
        [&](const CarveScanProgress& report) { progress.push_back(report); });
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(reported, items);
    const Bytes bytes = readFile(image);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const RecoverableFileItem& item = items[i];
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
        EXPECT_EQ(item.sha256->size(), 64u);
    }
    ASSERT_FALSE(progress.empty());
    const CarveScanProgress& last = progress.back();
    EXPECT_EQ(last.bytesScanned, 39717u);
    EXPECT_EQ(last.totalBytes, 39717u);
    EXPECT_EQ(last.hitsFound, 6);
    EXPECT_EQ(last.currentPhase, "Signature carving");
    ASSERT_EQ(last.sectorCells.size(), 128u);
    EXPECT_EQ(last.sectorCells[sectorCellIndex(4096, 39717, 128)], SectorCellState::hitFound);
    EXPECT_EQ(last.sectorCells[sectorCellIndex(27429, 39717, 128)], SectorCellState::hitFound);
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
    EXPECT_EQ(result.totalRecoveredBytes, 2092 + 69 + 217 + 119 + 356 + 8192);
    EXPECT_EQ(result.manifestPath, (destination / "Lumbra-Manifest.csv").string());
    EXPECT_EQ(result.htmlReportPath, (destination / "Lumbra-Report.html").string());

    const std::string manifest = readText(destination / "Lumbra-Manifest.csv");
    std::istringstream lines(manifest);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "Name,Category,Source,Bytes,Integrity,SHA256,Destination");
    EXPECT_NE(manifest.back(), '\n');
    const Bytes source = readFile(image);
    for (const ExpectedItem& expected : demoItems) {
        SCOPED_TRACE(expected.name);
        ASSERT_TRUE(std::getline(lines, line));
        const auto copy = destination / std::string(rawValue(expected.category)) / expected.name;
        ASSERT_TRUE(std::filesystem::exists(copy));
        const Bytes original(source.begin() + static_cast<std::ptrdiff_t>(expected.offset),
                             source.begin() + static_cast<std::ptrdiff_t>(expected.offset) + expected.length);
        EXPECT_EQ(readFile(copy), original);
        const std::string digest = sha256sumOf(copy);
        EXPECT_EQ(line, "\"" + std::string(expected.name) + "\",\"" + std::string(rawValue(expected.category)) +
                            "\",\"rawCarve\"," + std::to_string(expected.length) + ",\"Excellent\",\"" + digest +
                            "\",\"" + copy.string() + "\"");
    }
    EXPECT_FALSE(std::getline(lines, line));

    const std::string report = readText(destination / "Lumbra-Report.html");
    EXPECT_NE(report.find("<span class=\"pill\">Photos: <strong>2</strong></span>"), std::string::npos);
    EXPECT_NE(report.find("<span class=\"pill\">Documents: <strong>2</strong></span>"), std::string::npos);
    EXPECT_NE(report.find("Microsoft Word Document (DOCX)"), std::string::npos);
}

}  // namespace
}  // namespace lumbra
