#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "CarvingTestSupport.hpp"
#include "IvraKit/Formatting/Sha256Stream.hpp"
#include "LumbraCore/Engine/Carving/CarvingHeaderChecks.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"

namespace lumbra {
namespace {

using namespace carving_test;

constexpr std::size_t MiB = 1024 * 1024;

const Bytes tinyPng = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
                       0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
                       0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00, 0x0C, 0x49, 0x44, 0x41, 0x54, 0x08,
                       0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xDD, 0x8D,
                       0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// A picture of another height (with its header CRC), so another digest.
Bytes pngWithMark(std::uint8_t mark) {
    Bytes png = tinyPng;
    png[22] = mark;
    const std::uint32_t crc = CarvingHeaderChecks::crc32(png.data() + 12, 17);
    for (int k = 0; k < 4; ++k) png[29 + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
    return png;
}

struct ScanRun {
    std::vector<RecoverableFileItem> items;
    std::vector<CarveScanProgress> progress;
};

ScanRun scanFile(const std::filesystem::path& path, std::uint64_t start = 0,
                 std::optional<std::uint64_t> maxLength = std::nullopt,
                 const std::set<RescueFileCategory>& categories = everyCategory(), bool deduplicate = true,
                 int gridCells = 128) {
    ScanRun run;
    run.items = FileCarvingEngine().scan(path.string(), std::nullopt, start, maxLength, categories, deduplicate,
                                         gridCells, false, {}, {},
                                         [&](const CarveScanProgress& report) { run.progress.push_back(report); });
    return run;
}

std::vector<std::uint64_t> offsetsOf(const std::vector<RecoverableFileItem>& items) {
    std::vector<std::uint64_t> offsets;
    for (const auto& item : items) offsets.push_back(item.byteOffset);
    return offsets;
}

TEST(CarvingScan, RangeAndErrors) {
    ScratchFolder folder;
    Bytes image(64 * 1024, 0);
    place(image, 1000, pngWithMark(1));
    place(image, 30000, pngWithMark(2));
    place(image, 60000, pngWithMark(3));
    const auto path = folder / "range.img";
    writeFile(path, image);

    EXPECT_EQ(offsetsOf(scanFile(path).items), (std::vector<std::uint64_t>{1000, 30000, 60000}));
    EXPECT_EQ(offsetsOf(scanFile(path, 0, 0).items), (std::vector<std::uint64_t>{1000, 30000, 60000}));
    EXPECT_EQ(offsetsOf(scanFile(path, 0, 30050).items), (std::vector<std::uint64_t>{1000}));
    EXPECT_EQ(offsetsOf(scanFile(path, 2000, 1ULL << 40).items), (std::vector<std::uint64_t>{30000, 60000}));
    EXPECT_EQ(offsetsOf(scanFile(path, 2000, UINT64_MAX).items), (std::vector<std::uint64_t>{30000, 60000}));
    const auto limited = scanFile(path, 2000, 40000);
    EXPECT_EQ(limited.progress.back().totalBytes, 40000u);
    EXPECT_EQ(limited.progress.back().bytesScanned, 40000u);
    // The first item found is named 1 whatever its offset.
    EXPECT_EQ(scanFile(path, 2000).items.front().displayName, "Carved_0001.png");

    try {
        scanFile(path, image.size());
        FAIL() << "no error";
    } catch (const FileCarvingError& error) {
        EXPECT_EQ(error.kind(), FileCarvingError::Kind::emptySource);
        EXPECT_EQ(std::string(error.what()), "Source has zero readable bytes: " + path.string());
    }
    writeFile(folder / "empty.img", {});
    EXPECT_THROW(scanFile(folder / "empty.img"), FileCarvingError);
    try {
        scanFile(folder / "missing.img");
        FAIL() << "no error";
    } catch (const FileCarvingError& error) {
        EXPECT_EQ(error.kind(), FileCarvingError::Kind::cannotOpenSource);
        EXPECT_EQ(std::string(error.what()), "Cannot open source for read-only scan (" + (folder / "missing.img").string() +
                                                 "): No such file or directory.");
    }

    // A descriptor passed in is used and left open.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto items = FileCarvingEngine().scan("label-only", fd, 0, std::nullopt, everyCategory(), true, 16, false);
    EXPECT_EQ(items.size(), 3u);
    EXPECT_EQ(items.front().sourcePath, "label-only");
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
    close(fd);
}

TEST(CarvingScan, GridCategoriesAndDeduplication) {
    ScratchFolder folder;
    Bytes image = randomBytes(256 * 1024, 5);
    std::fill(image.begin() + 128 * 1024, image.end(), 0);
    place(image, 10000, tinyPng);
    place(image, 150000, tinyPng);
    place(image, 200000, pngWithMark(9));
    const auto path = folder / "grid.img";
    writeFile(path, image);

    for (const auto& [asked, cells] : std::vector<std::pair<int, std::size_t>>{{0, 16}, {1, 16}, {16, 16}, {128, 128}}) {
        const auto run = scanFile(path, 0, std::nullopt, everyCategory(), true, asked);
        ASSERT_EQ(run.progress.back().sectorCells.size(), cells) << asked;
    }
    const auto run = scanFile(path, 0, std::nullopt, everyCategory(), true, 16);
    const auto& cells = run.progress.back().sectorCells;
    EXPECT_EQ(cells[0], SectorCellState::hitFound);
    EXPECT_EQ(cells[3], SectorCellState::scannedData);
    EXPECT_EQ(cells[9], SectorCellState::scannedData);  // the dropped duplicate leaves no mark
    EXPECT_EQ(cells[12], SectorCellState::hitFound);
    EXPECT_EQ(cells[15], SectorCellState::scannedData);  // one verdict per window

    // Identical files: one item with deduplication, both without; the index is not used up.
    EXPECT_EQ(offsetsOf(run.items), (std::vector<std::uint64_t>{10000, 200000}));
    EXPECT_EQ(run.items[1].displayName, "Carved_0002.png");
    EXPECT_EQ(run.progress.back().hitsFound, 2);
    EXPECT_EQ(offsetsOf(scanFile(path, 0, std::nullopt, everyCategory(), false).items),
              (std::vector<std::uint64_t>{10000, 150000, 200000}));

    // Nothing enabled: no items, but the whole range is walked and mapped.
    const auto none = scanFile(path, 0, std::nullopt, {}, true, 16);
    EXPECT_TRUE(none.items.empty());
    EXPECT_EQ(none.progress.back().bytesScanned, image.size());
    for (SectorCellState cell : none.progress.back().sectorCells) EXPECT_NE(cell, SectorCellState::pending);
    EXPECT_TRUE(scanFile(path, 0, std::nullopt, {RescueFileCategory::video}).items.empty());
}

TEST(CarvingScan, ZeroedWindowsAreMappedEmpty) {
    ScratchFolder folder;
    Bytes image(8 * MiB, 0);
    // The emptiness test samples about 64 bytes per window; offset 0 is one of them.
    place(image, 0, tinyPng);
    const auto path = folder / "mostly-zero.img";
    writeFile(path, image);
    const auto run = scanFile(path, 0, std::nullopt, everyCategory(), true, 16);
    const auto& cells = run.progress.back().sectorCells;
    EXPECT_EQ(cells[0], SectorCellState::hitFound);
    for (std::size_t cell = 1; cell < 8; ++cell) EXPECT_EQ(cells[cell], SectorCellState::scannedData) << cell;
    for (std::size_t cell = 8; cell < 16; ++cell) EXPECT_EQ(cells[cell], SectorCellState::empty) << cell;
}

TEST(CarvingScan, ZipRowFollowsDocumentsAndArchives) {
    const Bytes demo = FileCarvingEngine::syntheticDemoImageBytes();
    const Bytes docx(demo.begin() + 18385, demo.begin() + 18385 + 119);
    Bytes plainZip = docx;
    std::copy_n("misc/", 5, plainZip.begin() + 30);
    ScratchFolder folder;
    Bytes image(64 * 1024, 0);
    place(image, 4096, docx);
    place(image, 20000, plainZip);
    const auto path = folder / "zips.img";
    writeFile(path, image);
    const auto documents = scanFile(path, 0, std::nullopt, {RescueFileCategory::document}).items;
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].fileExtension, "docx");
    const auto archives = scanFile(path, 0, std::nullopt, {RescueFileCategory::archive}).items;
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_EQ(archives[0].byteOffset, 20000u);
    EXPECT_EQ(archives[0].displayName, "Carved_0001.zip");
}

TEST(CarvingScan, HeadersAroundWindowBoundaries) {
    ScratchFolder folder;
    const Bytes demo = FileCarvingEngine::syntheticDemoImageBytes();
    const Bytes jpeg(demo.begin() + 4096, demo.begin() + 4096 + 1715);
    const Bytes mp4(demo.begin() + 22600, demo.begin() + 22600 + 356);
    Bytes image(9 * MiB, 0);
    // A header a few bytes before the first boundary (seen in the overlap), one
    // 4,096 bytes before it, and an MP4 whose size field sits before the
    // second boundary and its "ftyp" tag after it.
    place(image, 4 * MiB - 3, jpeg);
    place(image, 4 * MiB + 8192 - 4096, tinyPng);
    place(image, 8 * MiB - 4096, pngWithMark(4));
    place(image, 8 * MiB - 1, mp4);
    const auto path = folder / "boundaries.img";
    writeFile(path, image);
    const auto items = scanFile(path).items;
    EXPECT_EQ(offsetsOf(items), (std::vector<std::uint64_t>{4 * MiB - 3, 4 * MiB + 4096, 8 * MiB - 4096, 8 * MiB - 1}));
    for (const auto& item : items) EXPECT_EQ(item.integrity, RescueIntegrity::excellent) << item.displayName;
}

// A ZIP of stored members holding `contents`, named a0.bin, a1.bin ...;
// `streamed` puts each member's sizes in a data descriptor after its data,
// as a writer to a pipe does; `beforeDirectory` lies between the members and
// the directory.
Bytes zipOf(const std::vector<Bytes>& contents, bool streamed = false, const Bytes& beforeDirectory = {}) {
    Bytes zip, directory;
    // Up to eight bytes of `value`, low byte first.
    auto put = [](Bytes& out, std::uint64_t value, int count) {
        for (int k = 0; k < count; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
    };
    for (std::size_t member = 0; member < contents.size(); ++member) {
        const Bytes& content = contents[member];
        const std::string name = "a" + std::to_string(member) + ".bin";
        const std::uint32_t crc = CarvingHeaderChecks::crc32(content.data(), content.size());
        const auto size = static_cast<std::uint32_t>(content.size());
        const auto headerAt = static_cast<std::uint32_t>(zip.size());
        const std::uint16_t flags = streamed ? 0x08 : 0;
        put(zip, 0x04034B50, 4), put(zip, 10, 2), put(zip, flags, 2), put(zip, 0, 6);
        put(zip, streamed ? 0 : crc, 4), put(zip, streamed ? 0 : size, 4), put(zip, streamed ? 0 : size, 4);
        put(zip, static_cast<std::uint32_t>(name.size()), 2), put(zip, 0, 2);
        zip.insert(zip.end(), name.begin(), name.end());
        zip.insert(zip.end(), content.begin(), content.end());
        if (streamed) put(zip, 0x08074B50, 4), put(zip, crc, 4), put(zip, size, 4), put(zip, size, 4);
        put(directory, 0x02014B50, 4), put(directory, 0x031E, 2), put(directory, 10, 2), put(directory, flags, 2);
        put(directory, 0, 6), put(directory, crc, 4), put(directory, size, 4), put(directory, size, 4);
        put(directory, static_cast<std::uint32_t>(name.size()), 2), put(directory, 0, 8);
        put(directory, 0x81A4u << 16, 4), put(directory, headerAt, 4);
        directory.insert(directory.end(), name.begin(), name.end());
    }
    zip.insert(zip.end(), beforeDirectory.begin(), beforeDirectory.end());
    const auto directoryAt = static_cast<std::uint32_t>(zip.size());
    zip.insert(zip.end(), directory.begin(), directory.end());
    put(zip, 0x06054B50, 4), put(zip, 0, 4), put(zip, contents.size(), 2), put(zip, contents.size(), 2);
    put(zip, static_cast<std::uint32_t>(directory.size()), 4), put(zip, directoryAt, 4), put(zip, 0, 2);
    return zip;
}

Bytes storedZip(const Bytes& content) { return zipOf({content}); }

// Where the directory of a whole `zip` begins: the end of its last member.
std::size_t directoryOffsetOf(const Bytes& zip) {
    const std::size_t record = zip.size() - 22;
    std::size_t offset = 0;
    for (int k = 3; k >= 0; --k) offset = offset << 8 | zip[record + 16 + k];
    return offset;
}

// An archive cut short (its end overwritten), a JPEG, a PNG, then an empty
// archive, its end record alone: that record names no start of its own and
// closes no archive whose members lie before it, so the first archive stays
// Partial and the files between are found. An empty record right where the
// members end does close them.
TEST(CarvingScan, AnEmptyArchiveClosesOnlyItself) {
    ScratchFolder folder;
    const Bytes demo = FileCarvingEngine::syntheticDemoImageBytes();
    const Bytes jpeg(demo.begin() + 4096, demo.begin() + 4096 + 1715);
    Bytes emptyArchive = {0x50, 0x4B, 0x05, 0x06};
    emptyArchive.resize(22, 0);
    const Bytes stored = storedZip(randomBytes(300'000, 7));
    const Bytes streamed = zipOf({randomBytes(40'000, 8), randomBytes(300'000, 9)}, true);
    Bytes closedByEmpty = stored;
    closedByEmpty.resize(directoryOffsetOf(stored));
    closedByEmpty.insert(closedByEmpty.end(), emptyArchive.begin(), emptyArchive.end());
    struct Case {
        const char* name;
        Bytes archive;  // what is left of it on the card
        RescueIntegrity integrity;
    };
    const std::vector<Case> cases = {
        {"stored member cut short", Bytes(stored.begin(), stored.begin() + 200'000), RescueIntegrity::partial},
        {"streamed member cut short", Bytes(streamed.begin(), streamed.begin() + 200'000), RescueIntegrity::partial},
        {"empty record right after the members", closedByEmpty, RescueIntegrity::excellent},
    };
    constexpr std::size_t at = 4096, jpegAt = MiB, pngAt = 3 * MiB / 2;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Bytes image(5 * MiB / 2, 0);
        place(image, at, testCase.archive);
        place(image, jpegAt, jpeg);
        place(image, pngAt, tinyPng);
        place(image, 2 * MiB, emptyArchive);
        const auto path = folder / "cut-archive.img";
        writeFile(path, image);
        const auto items = scanFile(path).items;
        EXPECT_EQ(offsetsOf(items), (std::vector<std::uint64_t>{at, jpegAt, pngAt}));
        if (items.size() != 3) continue;
        EXPECT_EQ(items[0].integrity, testCase.integrity);
        if (testCase.integrity == RescueIntegrity::excellent) {
            EXPECT_EQ(items[0].byteLength, static_cast<std::int64_t>(testCase.archive.size()));
        }
        EXPECT_EQ(items[1].byteLength, static_cast<std::int64_t>(jpeg.size()));
        EXPECT_EQ(items[2].byteLength, static_cast<std::int64_t>(tinyPng.size()));
        for (std::size_t k = 1; k < 3; ++k) EXPECT_EQ(items[k].integrity, RescueIntegrity::excellent) << k;
    }
}

// Archives back to back whose last 200 bytes (the directory, the end record
// and the tail of the last member) were overwritten: each is listed, Partial,
// up to the end of its last member, and no member of one is an archive of
// its own. An Android package's signing block before the directory is no
// such damage: that archive is whole.
TEST(CarvingScan, ArchivesWhoseDirectoryWasOverwrittenEndWithTheirLastMember) {
    ScratchFolder folder;
    Bytes image(4096, 0);
    struct Expected {
        std::uint64_t offset;
        std::size_t length;
        RescueIntegrity integrity;
    };
    std::vector<Expected> expected;
    for (std::uint32_t k = 0; k < 6; ++k) {
        Bytes zip = zipOf({randomBytes(30'000 + 1000 * k, 20 + k), randomBytes(20'000, 40 + k)});
        expected.push_back({image.size(), directoryOffsetOf(zip), RescueIntegrity::partial});
        const Bytes overwrite = randomBytes(200, 60 + k);
        std::copy(overwrite.begin(), overwrite.end(), zip.end() - 200);
        image.insert(image.end(), zip.begin(), zip.end());
    }
    // Its size (without the size field), one pair (length, id, value), the size, the magic.
    const std::string magic = "APK Sig Block 42";
    Bytes signingBlock = {40, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0x1A, 0x87, 0x09, 0x71,
                          1, 2, 3, 4, 40, 0, 0, 0, 0, 0, 0, 0};
    signingBlock.insert(signingBlock.end(), magic.begin(), magic.end());
    const Bytes package = zipOf({randomBytes(25'000, 70), randomBytes(9'000, 71)}, false, signingBlock);
    expected.push_back({image.size(), package.size(), RescueIntegrity::excellent});
    image.insert(image.end(), package.begin(), package.end());
    image.resize(image.size() + MiB, 0);
    const auto path = folder / "overwritten-ends.img";
    writeFile(path, image);
    const auto items = scanFile(path).items;
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
        EXPECT_EQ(items[k].byteOffset, expected[k].offset) << k;
        EXPECT_EQ(items[k].byteLength, static_cast<std::int64_t>(expected[k].length)) << k;
        EXPECT_EQ(items[k].integrity, expected[k].integrity) << k;
    }
}

// Items are hashed while the scan reads on; the list is what a scan that
// hashed each one as it found it gives: in order, numbered without gaps,
// repeats in the same window and in a later one dropped, each digest the
// SHA-256 of the item's first 4 MiB, whether those lie in one window, across
// two, or the item reaches past its window.
TEST(CarvingScan, ItemsHashedAlongsideKeepTheirOrderNamesAndDigests) {
    ScratchFolder folder;
    const Bytes first = storedZip(randomBytes(3 * MiB / 2, 1));
    const Bytes straddling = storedZip(randomBytes(MiB, 2));
    const Bytes long_ = storedZip(randomBytes(9 * MiB / 2, 3));
    Bytes image(14 * MiB, 0);
    const std::vector<std::pair<std::size_t, const Bytes*>> placed = {
        {100'000, &first},        {1'800'000, &first},          {7 * MiB / 2, &straddling},
        {5 * MiB, &tinyPng},      {6 * MiB, &first},          {8 * MiB + 2048, &long_},
        {13 * MiB, &tinyPng},     {13 * MiB + 4096, &straddling}};
    for (const auto& [at, bytes] : placed) place(image, at, *bytes);
    const auto path = folder / "hashed-alongside.img";
    writeFile(path, image);

    struct Expected {
        std::size_t offset;
        std::size_t length;
        std::string name;
    };
    const std::vector<Expected> expected = {{100'000, first.size(), "Carved_0001.zip"},
                                            {7 * MiB / 2, straddling.size(), "Carved_0002.zip"},
                                            {5 * MiB, tinyPng.size(), "Carved_0003.png"},
                                            {8 * MiB + 2048, long_.size(), "Carved_0004.zip"}};
    const auto run = scanFile(path);
    ASSERT_EQ(run.items.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const RecoverableFileItem& item = run.items[k];
        EXPECT_EQ(item.byteOffset, expected[k].offset) << k;
        EXPECT_EQ(item.byteLength, static_cast<std::int64_t>(expected[k].length)) << k;
        EXPECT_EQ(item.displayName, expected[k].name) << k;
        EXPECT_EQ(item.integrity, RescueIntegrity::excellent) << k;
        ivra::Sha256Stream hash;
        hash.update(image.data() + item.byteOffset, std::min<std::size_t>(expected[k].length, 4 * MiB));
        EXPECT_EQ(item.sha256, hash.hexDigest()) << k;
    }
    EXPECT_EQ(run.progress.back().hitsFound, 4);
}

TEST(CarvingScan, OnlyAProvenEndIsSkippedOver) {
    ScratchFolder folder;
    Bytes image(1 * MiB, 0);
    // A JPEG without an end marker gets a guessed 256 KiB; the PNG inside that
    // guess is still found.
    Bytes brokenJpeg{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00,
                     0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    brokenJpeg.resize(5000, 0x42);
    place(image, 4096, brokenJpeg);
    place(image, 20000, tinyPng);
    // A WAV's chunks fill its RIFF size, but the last chunk's length only
    // claims its end: the PNG inside it, off any sector boundary, is listed
    // too, and the WAV keeps its length.
    Bytes wav = text("RIFF");
    auto le32 = [&](std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) wav.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    le32(4000 - 8);
    for (const char* tag : {"WAVE", "fmt "}) wav.insert(wav.end(), tag, tag + 4);
    le32(16);
    wav.resize(wav.size() + 16, 0x01);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    le32(4000 - 44);
    wav.resize(4000, 0x01);
    place(wav, 1000, pngWithMark(5));
    place(image, 400000, wav);
    const auto path = folder / "skip.img";
    writeFile(path, image);
    const auto items = scanFile(path).items;
    ASSERT_EQ(offsetsOf(items), (std::vector<std::uint64_t>{4096, 20000, 400000, 401000}));
    EXPECT_EQ(items[0].integrity, RescueIntegrity::partial);
    EXPECT_EQ(items[0].byteLength, 262144);
    EXPECT_EQ(items[2].fileExtension, "wav");
    EXPECT_EQ(items[2].byteLength, 4000);
    EXPECT_EQ(items[2].integrity, RescueIntegrity::excellent);
}

TEST(CarvingScan, CancellationKeepsOrDropsResults) {
    ScratchFolder folder;
    Bytes image(10 * MiB, 0);
    place(image, 1000, tinyPng);
    place(image, 5 * MiB, pngWithMark(6));
    const auto path = folder / "cancel.img";
    writeFile(path, image);
    int polls = 0;
    auto cancelOnSecondPoll = [&] { return ++polls >= 2; };
    std::vector<CarveScanProgress> progress;
    auto record = [&](const CarveScanProgress& report) { progress.push_back(report); };

    const auto kept = FileCarvingEngine().scan(path.string(), std::nullopt, 0, std::nullopt, everyCategory(), true, 32,
                                               true, cancelOnSecondPoll, {}, record);
    EXPECT_EQ(offsetsOf(kept), (std::vector<std::uint64_t>{1000}));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().currentPhase, "Scan stopped (results kept)");
    EXPECT_EQ(progress.back().bytesScanned, 4 * MiB);
    EXPECT_EQ(progress.back().hitsFound, 1);

    polls = 0;
    progress.clear();
    try {
        FileCarvingEngine().scan(path.string(), std::nullopt, 0, std::nullopt, everyCategory(), true, 32, false,
                                 cancelOnSecondPoll, {}, record);
        FAIL() << "no error";
    } catch (const FileCarvingError& error) {
        EXPECT_EQ(error.kind(), FileCarvingError::Kind::cancelled);
        EXPECT_EQ(std::string(error.what()), "Scan cancelled by user.");
    }
    for (const auto& report : progress) EXPECT_EQ(report.currentPhase, "Signature carving");
}

TEST(CarvingScan, ASourceThatLosesItsTailEndsThereSaysSoAndStillReports) {
    ScratchFolder folder;
    const auto path = folder / "shrinking.img";
    Bytes image(4 * MiB + 40960, 0);
    place(image, 1000, tinyPng);
    writeFile(path, image);
    // The source loses its tail between the first and the second window, as a
    // card pulled or a cut image does: the reads past 4 MiB yield nothing.
    int polls = 0;
    auto shrinkAfterFirstWindow = [&] {
        if (++polls == 2) std::filesystem::resize_file(path, 4 * MiB);
        return false;
    };
    std::vector<CarveScanProgress> progress;
    const auto result = FileCarvingEngine().scanReportingReads(
        path.string(), std::nullopt, 0, std::nullopt, everyCategory(), true, 128, false, shrinkAfterFirstWindow, {},
        [&](const CarveScanProgress& report) { progress.push_back(report); });
    EXPECT_EQ(result.items.size(), 1u);
    // The lost tail is measured once, not tried 4 KiB after 4 KiB as bad sectors.
    EXPECT_EQ(polls, 2);
    EXPECT_EQ(result.readSummary.sourceBytesNow, 4 * MiB);
    EXPECT_EQ(result.readSummary.sourceBytesAtStart, image.size());
    EXPECT_EQ(result.readSummary.bytesUnreadable, 0u);
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.back().bytesScanned, 4 * MiB);
    EXPECT_EQ(progress.back().totalBytes, image.size());
    EXPECT_NE(progress.back().sectorCells.back(), SectorCellState::badSector);
    EXPECT_EQ(FileCarvingEngine::sourceEndedMessage(4 * MiB, image.size()),
              "The source ended early: the source is now 4194304 bytes; it was 4235264.");
}

TEST(CarvingScan, PreviewFollowsByteRuns) {
    ScratchFolder folder;
    Bytes image = randomBytes(12 * MiB, 3);
    const auto path = folder / "preview.img";
    writeFile(path, image);
    FileCarvingEngine engine;
    RecoverableFileItem item;
    item.sourceKind = RescueSourceKind::rawCarve;
    item.sourcePath = path.string();
    item.byteOffset = 100;
    item.byteLength = 10 * MiB;
    auto preview = engine.readPreviewData(item, std::nullopt, 4 * MiB);
    ASSERT_TRUE(preview);
    EXPECT_EQ(*preview, Bytes(image.begin() + 100, image.begin() + 100 + 4 * MiB));
    EXPECT_FALSE(engine.readPreviewData(item, std::nullopt, 0));
    item.byteLength = 0;
    EXPECT_FALSE(engine.readPreviewData(item, std::nullopt, 4 * MiB));

    // Fragmented: an unreadable first run, a sparse run, then a readable one.
    item.byteLength = 300;
    item.extents = std::vector<FileByteExtent>{{20 * MiB, 100, false}, {0, 50, true}, {5000, 200, false}};
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    preview = engine.readPreviewData(item, fd, 1000);
    ASSERT_TRUE(preview);
    Bytes expected(50, 0);
    expected.insert(expected.end(), image.begin() + 5000, image.begin() + 5000 + 200);
    EXPECT_EQ(*preview, expected);
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
    close(fd);

    // File items read the file itself; a deleted one gives nothing.
    RecoverableFileItem fileItem;
    fileItem.sourceKind = RescueSourceKind::trashScavenge;
    fileItem.sourcePath = (folder / "note.txt").string();
    writeFile(folder / "note.txt", text("hello, world"));
    EXPECT_EQ(engine.readPreviewData(fileItem, std::nullopt, 5), text("hello"));
    std::filesystem::remove(folder / "note.txt");
    EXPECT_FALSE(engine.readPreviewData(fileItem, std::nullopt, 5));
}

}  // namespace
}  // namespace lumbra
