// Where a carved file ends on a failing card: the carver runs in a child under
// the read-fault shim (Tests/Data/raw/eio_shim.c), over files made by
// ImageMagick and zip and a hand-written PDF and MP4, with an unreadable 4 KiB
// block inside a file, just after one, or with reads that come back short.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>

#include "IvraKit/Formatting/Sha256Stream.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Carving/CarvedChildScan.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace {

using lumbra::testing::haveProgram;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;
using Environment = std::map<std::string, std::string>;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;
constexpr std::size_t blockBytes = 4096;

using lumbra::carving_test::carvedChildSourceVariable;
using Item = lumbra::carving_test::CarvedLine;
using lumbra::carving_test::carvedLines;

// The child: scans the card it is given and prints one line per item.
TEST(CarvedBadBlockChild, DISABLED_ScansTheCard) {
    const char* source = std::getenv(carvedChildSourceVariable);
    if (!source) GTEST_SKIP() << "runs only as the child of a fault-injection test";
    const std::set<lumbra::RescueFileCategory> every(lumbra::allRescueFileCategories.begin(),
                                                     lumbra::allRescueFileCategories.end());
    lumbra::FileCarvingEngine engine;
    engine.contentChecksInLine = std::getenv(lumbra::carving_test::carvedChildChecksInLineVariable) != nullptr;
    for (const auto& item : engine.scan(source, std::nullopt, 0, std::nullopt, every, true, 128, false))
        std::cout << "ITEM " << item.byteOffset << " " << item.byteLength << " " << rawValue(item.integrity) << " "
                  << item.sha256.value_or("-") << "\n";
}

std::string sha256(const std::string& bytes) {
    ivra::Sha256Stream hash;
    hash.update(bytes.data(), bytes.size());
    return hash.hexDigest();
}

std::string noise(std::size_t count, unsigned seed) {
    std::string bytes(count, '\0');
    std::mt19937 random(seed);
    for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// A one-page PDF whose content stream is incompressible hex text, offsets exact.
std::string handWrittenPDF(std::size_t noiseBytes, unsigned seed) {
    static const char hex[] = "0123456789abcdef";
    std::string content = "BT /F1 12 Tf 72 720 Td (Recovered) Tj ET\n%";
    for (unsigned char byte : noise(noiseBytes, seed)) content += {hex[byte >> 4], hex[byte & 15]};
    content += "\n";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char row[32];
        std::snprintf(row, sizeof row, "%010zu 00000 n \n", offset);
        pdf += row;
    }
    return pdf + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
}

// Where the block headers of the single Zstandard frame `frame` lie.
std::vector<std::size_t> zstdBlockHeaders(const std::string& frame) {
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(frame.at(at)); };
    const std::uint8_t descriptor = byte(4);
    const bool singleSegment = (descriptor & 0x20) != 0;
    const std::size_t dictionaryBytes[4] = {0, 1, 2, 4};
    const std::size_t contentSizeBytes[4] = {singleSegment ? 1u : 0u, 2, 4, 8};
    std::size_t at = 5 + (singleSegment ? 0 : 1) + dictionaryBytes[descriptor & 3] + contentSizeBytes[descriptor >> 6];
    std::vector<std::size_t> headers;
    for (;;) {
        headers.push_back(at);
        const std::uint32_t header = byte(at) | (byte(at + 1) << 8) | (byte(at + 2) << 16);
        at += 3 + (((header >> 1) & 3) == 1 ? 1 : header >> 3);
        if (header & 1) return headers;
    }
}

class CarvedBadBlocks : public ::testing::Test {
protected:
    void SetUp() override {
        shim = lumbra::testing::buildFaultShim(folder);
        if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
        if (!haveProgram("convert") || !haveProgram("zip"))
            GTEST_SKIP() << "ImageMagick's convert and zip make the test files";
    }

    /// A file made by `arguments` (the output path last is `name` in the folder).
    std::string made(const std::string& name, std::vector<std::string> arguments) const {
        const std::string path = folder.file(name);
        arguments.push_back(path);
        const auto result = runProgram(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.out;
        return readFile(path);
    }

    std::string jpeg(const std::string& comment = {}) const {
        std::vector<std::string> arguments = {"convert", "-seed", "3", "-size", "800x600", "plasma:fractal"};
        if (!comment.empty()) arguments.insert(arguments.end(), {"-set", "comment", comment});
        arguments.insert(arguments.end(), {"-quality", "97"});
        return made("photo.jpg", arguments);
    }
    std::string png(const std::string& size, const std::string& name = "picture.png") const {
        return made(name, {"convert", "-seed", "5", "-size", size, "xc:", "+noise", "Random"});
    }
    std::string zipArchive() const {
        std::vector<std::string> arguments = {"zip", "-q", "-0", "-X", "-j", folder.file("archive.zip")};
        for (int member = 0; member < 4; ++member) {
            const std::string path = folder.file("member" + std::to_string(member) + ".bin");
            writeFile(path, noise(90 * KiB + 333 * member, 11 + member));
            arguments.push_back(path);
        }
        const auto result = runProgram(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.out;
        return readFile(folder.file("archive.zip"));
    }

    /// Text and noise in turn, so that a compressor's blocks are of both
    /// kinds, compressed by `tool` with `options`.
    std::string compressed(const std::string& name, const std::string& tool, const std::string& options,
                           std::size_t bytes, unsigned seed) const {
        std::string input;
        for (std::size_t line = 0; input.size() < bytes; ++line) {
            input += "record " + std::to_string(line * seed) + " kept on the card\n";
            if (line % 40 == 39) input += noise(2000, seed + static_cast<unsigned>(line));
        }
        writeFile(folder.file(name + ".in"), input);
        const auto result = runProgram({"sh", "-c", tool + " " + options + " -c \"$0\" > \"$1\"",
                                        folder.file(name + ".in"), folder.file(name)});
        EXPECT_EQ(result.exitCode, 0) << result.out;
        return readFile(folder.file(name));
    }

    /// A card of `cardBytes` zeros holding `file` at `at`.
    std::string card(std::size_t cardBytes, std::size_t at, const std::string& file) const {
        std::string bytes(cardBytes, '\0');
        bytes.replace(at, file.size(), file);
        const std::string path = folder.file("card.img");
        writeFile(path, bytes);
        return path;
    }

    std::vector<Item> scan(const std::string& source, Environment environment) const {
        return lumbra::carving_test::scanInChild(shim, source, std::move(environment));
    }

    Environment failing(const std::string& source, std::size_t badAt) const {
        return {{"LUMBRA_EIO_PATH", source}, {"LUMBRA_EIO_RANGES", std::to_string(badAt) + ":4096"}};
    }

    ScratchFolder folder;
    std::string shim;
};

std::optional<Item> itemAt(const std::vector<Item>& found, std::uint64_t offset) {
    for (const Item& item : found)
        if (item.offset == offset) return item;
    return std::nullopt;
}

// The same items in the same order, each with its length, grade and digest.
void expectSameItems(const std::vector<Item>& found, const std::vector<Item>& expected) {
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(found[k].offset, expected[k].offset) << k;
        EXPECT_EQ(found[k].length, expected[k].length) << k;
        EXPECT_EQ(found[k].integrity, expected[k].integrity) << k;
        EXPECT_EQ(found[k].sha256, expected[k].sha256) << k;
    }
}

// A bad block in the middle of a file: the walk or the footer search goes on
// past it, so the file is listed at its full size, graded Partial, and its
// digest is that of the file with zeros over that block alone. A ZIP gives
// one item, not fragments that start at its later members.
TEST_F(CarvedBadBlocks, AFileWithABadBlockInsideKeepsItsFullSize) {
    struct Case {
        const char* name;
        std::string file;
        std::size_t badInFile;  // a byte of the file the bad block covers
    };
    std::vector<Case> cases = {
        {"JPEG", jpeg(), 0},
        {"PNG", png("420x300"), 0},
        {"PDF", handWrittenPDF(200 * KiB, 9), 0},
        {"ZIP", zipArchive(), 0},
    };
    for (Case& testCase : cases) testCase.badInFile = testCase.file.size() / 2;
    // A 20 KB comment puts the frame header far behind the start: its block
    // is unreadable, so neither the header test nor the marker walk can
    // follow the segments, and the end is found by searching for it.
    const std::string commented = jpeg(std::string(20'000, 'c'));
    const std::uint8_t startOfFrame[] = {0xFF, 0xC0};
    cases.push_back({"JPEG with an unreadable frame header", commented,
                     commented.find(std::string(reinterpret_cast<const char*>(startOfFrame), 2))});
    // A Zstandard frame's block header in the unreadable block: the frame
    // goes on past it, by its own chain of block headers.
    if (haveProgram("zstd")) {
        const std::string frame = compressed("frame.zst", "zstd", "-q -3", 3 * MiB, 21);
        const std::vector<std::size_t> headers = zstdBlockHeaders(frame);
        ASSERT_GT(headers.size(), 8u);
        cases.push_back({"Zstandard, a block header unreadable", frame, headers[headers.size() / 2]});
    }
    const std::size_t at = MiB + 1536;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ASSERT_GT(testCase.file.size(), 300 * KiB);
        ASSERT_GT(testCase.badInFile, blockBytes);
        const std::size_t badAt = (at + testCase.badInFile) / blockBytes * blockBytes;
        const std::string source = card(8 * MiB, at, testCase.file);
        const std::vector<Item> found = scan(source, failing(source, badAt));
        const auto item = itemAt(found, at);
        if (!item) {
            ADD_FAILURE() << "no item at " << at;
            continue;
        }
        EXPECT_EQ(item->length, testCase.file.size());
        EXPECT_EQ(item->integrity, "Partial");
        std::string expected = testCase.file;
        expected.replace(badAt - at, blockBytes, std::string(blockBytes, '\0'));
        EXPECT_EQ(item->sha256, sha256(expected));
        if (std::string(testCase.name) == "ZIP") {
            for (const Item& other : found) {
                EXPECT_FALSE(other.offset > at && other.offset < at + testCase.file.size())
                    << "a fragment at " << other.offset << " graded " << other.integrity;
            }
        }
    }
}

// An item's digest is of its bytes as a copy gets them, whichever thread
// reads them and wherever they lie: a photo with a 20 KB comment, which its
// walk steps over, across the end of the scan's first window, with the
// comment inside the window or past it, healthy and with an unreadable block
// in its scan data or in the comment past the window.
TEST_F(CarvedBadBlocks, ADigestIsOfTheBytesACopyGetsAcrossTheWindowsEnd) {
    const std::string photo = jpeg(std::string(20'000, 'c'));
    ASSERT_GT(photo.size(), 200 * KiB);
    const auto windowEnd = static_cast<std::size_t>(lumbra::FileCarvingEngine::windowBytes);
    struct Case {
        const char* name;
        std::size_t at;
        std::optional<std::size_t> badAt;
    };
    const std::size_t commentInWindow = windowEnd - 64 * KiB;
    const std::size_t commentPastWindow = windowEnd - 12 * KiB;
    const std::vector<Case> cases = {
        {"the comment in the window", commentInWindow, std::nullopt},
        {"the comment in the window, a bad block in the scan data past it", commentInWindow,
         (commentInWindow + photo.size() / 2) / blockBytes * blockBytes},
        {"the comment past the window", commentPastWindow, std::nullopt},
        {"a bad block in the comment past the window", commentPastWindow, windowEnd / blockBytes * blockBytes},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::string source = card(8 * MiB, testCase.at, photo);
        const auto item = itemAt(scan(source, testCase.badAt ? failing(source, *testCase.badAt) : Environment{}),
                                 testCase.at);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->length, photo.size());
        std::string expected = photo;
        if (testCase.badAt) {
            ASSERT_GT(*testCase.badAt, windowEnd - blockBytes);
            ASSERT_LT(*testCase.badAt + blockBytes, testCase.at + photo.size());
            expected.replace(*testCase.badAt - testCase.at, blockBytes, std::string(blockBytes, '\0'));
        }
        EXPECT_EQ(item->integrity, testCase.badAt ? "Partial" : "Excellent");
        EXPECT_EQ(item->sha256, sha256(expected));
    }
}

// A bad block after a file's end, whether far behind it or on the next block,
// changes neither its length nor its grade.
TEST_F(CarvedBadBlocks, ABadBlockAfterAFileLeavesItWhole) {
    struct Case {
        const char* name;
        std::string file;
        std::size_t gapBytes;  // from the file's end to the bad block, before rounding up to a block
    };
    const std::vector<Case> cases = {
        {"ZIP, bad block 90 KB after it", zipArchive(), 90 * KiB},
        {"PDF, bad block on the next block", handWrittenPDF(150 * KiB, 4), 0},
    };
    const std::size_t at = MiB + 1536;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::size_t end = at + testCase.file.size();
        const std::size_t badAt = (end + testCase.gapBytes + blockBytes - 1) / blockBytes * blockBytes;
        const std::string source = card(8 * MiB, at, testCase.file);
        const auto item = itemAt(scan(source, failing(source, badAt)), at);
        if (!item) {
            ADD_FAILURE() << "no item at " << at;
            continue;
        }
        EXPECT_EQ(item->length, testCase.file.size());
        EXPECT_EQ(item->integrity, "Excellent");
        EXPECT_EQ(item->sha256, sha256(testCase.file));
    }
}

// An MP4 whose moov box header lies in an unreadable block: the walk cannot
// step over it, so the item keeps the boxes before it and the default length
// after, and is Partial; it does not end where the bad block begins.
TEST_F(CarvedBadBlocks, AnUnreadableBoxHeaderIsNotTheEndOfAnMP4) {
    auto box = [](const std::string& type, const std::string& body) {
        const std::uint32_t size = static_cast<std::uint32_t>(8 + body.size());
        std::string bytes = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                             static_cast<char>(size >> 8), static_cast<char>(size)};
        return bytes + type + body;
    };
    const std::string head = box("ftyp", std::string("isom\0\0\x02\0isomiso2", 16)) + box("mdat", noise(300 * KiB, 21));
    const std::string movie = head + box("moov", noise(3000, 22));
    const std::size_t at = MiB;  // a block boundary, so the moov header's block lies inside the file
    const std::size_t badAt = (at + head.size()) / blockBytes * blockBytes;
    const std::string source = card(8 * MiB, at, movie);
    const auto item = itemAt(scan(source, failing(source, badAt)), at);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->length, head.size() + 256 * KiB);
    EXPECT_EQ(item->integrity, "Partial");
}

// The bytes a copy of `item` gets from `cardBytes`: those of the card, with
// zeros over the unreadable range.
std::string asCopied(const std::string& cardBytes, const Item& item, std::size_t badAt, std::size_t badBytes) {
    std::string bytes = cardBytes.substr(item.offset, item.length);
    for (std::size_t at = std::max<std::size_t>(badAt, item.offset);
         at < std::min<std::size_t>(badAt + badBytes, item.offset + item.length); ++at)
        bytes[at - item.offset] = '\0';
    return bytes;
}

// An archive whose last sector, with its end-of-central-directory record, is
// unreadable is still listed: Partial, covering every byte of the archive
// that reads, the central directory included. The sector is the first of a
// 4 KiB block, so a reader that retries by the block loses no more of it.
TEST_F(CarvedBadBlocks, AnArchiveWhoseEndRecordIsUnreadableIsKept) {
    std::vector<std::pair<const char*, std::string>> cases = {{"ZIP", zipArchive()}};
    {
        const std::string document = folder.file("word");
        std::filesystem::create_directories(document + "/word");
        writeFile(document + "/word/document.xml", noise(120 * KiB, 31));
        writeFile(document + "/[Content_Types].xml", "<Types/>");
        const auto result = runProgram({"sh", "-c", "cd \"$0\" && zip -q -0 -X -r \"$1\" '[Content_Types].xml' word",
                                        document, folder.file("letter.docx")});
        ASSERT_EQ(result.exitCode, 0) << result.out;
        cases.emplace_back("DOCX", readFile(folder.file("letter.docx")));
    }
    constexpr std::size_t sectorBytes = 512;
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        // The archive's last byte lies in the first sector of a block.
        const std::size_t at = 2 * MiB - file.size() + 100;
        const std::size_t badAt = (at + file.size() - 1) / sectorBytes * sectorBytes;
        ASSERT_EQ(badAt % blockBytes, 0u);
        const std::string source = card(4 * MiB, at, file);
        const auto found = scan(source, {{"LUMBRA_EIO_PATH", source},
                                         {"LUMBRA_EIO_RANGES", std::to_string(badAt) + ":" + std::to_string(sectorBytes)}});
        const auto item = itemAt(found, at);
        ASSERT_TRUE(item.has_value()) << found.size() << " items";
        EXPECT_EQ(item->integrity, "Partial");
        EXPECT_GE(item->length, file.size());
        EXPECT_LE(item->length, file.size() + blockBytes);
        EXPECT_EQ(item->sha256, sha256(asCopied(readFile(source), *item, badAt, blockBytes)));
    }
}

// A ZIP that stores another ZIP: the inner archive's end record lies inside
// the outer one but its directory does not lead back to the outer start, so
// the outer archive ends at its own record and is one item. When no record
// leads back, the archive is not graded Excellent and its bytes are still
// scanned: the stored archive is found on its own.
TEST_F(CarvedBadBlocks, AZipThatStoresAZipIsOneItem) {
    const std::string inner = zipArchive();
    writeFile(folder.file("inner.zip"), inner);
    writeFile(folder.file("notes.txt"), noise(30 * KiB, 41));
    const auto zipped = runProgram({"zip", "-q", "-0", "-X", "-j", folder.file("outer.zip"), folder.file("notes.txt"),
                                    folder.file("inner.zip")});
    ASSERT_EQ(zipped.exitCode, 0) << zipped.out;
    const std::string outer = readFile(folder.file("outer.zip"));
    const std::size_t innerAt = outer.find(inner);
    ASSERT_NE(innerAt, std::string::npos);
    const std::size_t at = MiB + 1536;

    const auto found = scan(card(4 * MiB, at, outer), {});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].offset, at);
    EXPECT_EQ(found[0].length, outer.size());
    EXPECT_EQ(found[0].integrity, "Excellent");
    EXPECT_EQ(found[0].sha256, sha256(outer));

    // The outer record's directory offset, one off: no record leads back.
    std::string broken = outer;
    const std::size_t record = broken.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(record, std::string::npos);
    broken[record + 16] = static_cast<char>(broken[record + 16] + 1);
    const auto unsure = scan(card(4 * MiB, at, broken), {});
    const auto item = itemAt(unsure, at);
    ASSERT_TRUE(item.has_value());
    EXPECT_NE(item->integrity, "Excellent");
    const auto stored = itemAt(unsure, at + innerAt);
    ASSERT_TRUE(stored.has_value()) << "the stored archive's bytes were skipped";
    EXPECT_EQ(stored->length, inner.size());
    EXPECT_EQ(stored->integrity, "Excellent");
}

std::string be32(std::uint32_t value);

// A failing card of photos and archives, a bad block in a photo's scan data,
// one in an archive's member, one between files, and one 6 MiB into a video
// found right after a large progressive photo, whose check is still being
// run when the scan reads that block: the items are the same, in the same
// order, with the content checks beside the scan and in line.
TEST_F(CarvedBadBlocks, ChecksBesideTheScanListWhatChecksInLineList) {
    const std::string photo = jpeg();
    const std::string archive = zipArchive();
    const std::string large = made("large.jpg", {"convert", "-seed", "4", "-size", "3000x2000", "plasma:fractal",
                                                 "-interlace", "JPEG", "-quality", "95"});
    constexpr std::size_t videoBytes = 8 * MiB;
    std::string video = be32(24) + "ftypisom" + be32(0x200) + "isomiso2" + be32(videoBytes - 24 - 4096) + "mdat";
    video += noise(videoBytes - 4096 - video.size(), 53);
    video += be32(4096) + "moov" + noise(4096 - 8, 54);
    std::string bytes(32 * MiB, '\0');
    std::vector<std::size_t> starts;
    std::size_t at = 4096;
    for (std::size_t k = 0; k < 7; ++k) {
        const std::string& file = k % 3 == 2 ? archive : photo;
        bytes.replace(at, file.size(), file);
        starts.push_back(at);
        at = (at + file.size() + 8191) / 4096 * 4096;
    }
    const std::size_t largeAt = at;
    bytes.replace(largeAt, large.size(), large);
    const std::size_t videoAt = (largeAt + large.size() + 4095) / 4096 * 4096;
    ASSERT_LT(videoAt + videoBytes, bytes.size());
    bytes.replace(videoAt, video.size(), video);
    const std::string source = folder.file("failing-card.img");
    writeFile(source, bytes);
    auto block = [](std::size_t offset) { return offset / 4096 * 4096; };
    const std::size_t inScanData = block(starts[1] + photo.size() / 2);
    const std::size_t inMember = block(starts[2] + archive.size() / 3);
    const std::size_t between = block(starts[4] - 4096);
    const std::size_t inVideo = videoAt + 6 * MiB;
    const Environment faults = {
        {"LUMBRA_EIO_PATH", source},
        {"LUMBRA_EIO_RANGES", std::to_string(inScanData) + ":4096," + std::to_string(inMember) + ":4096," +
                                  std::to_string(between) + ":4096," + std::to_string(inVideo) + ":4096"}};
    Environment inLine = faults;
    inLine[lumbra::carving_test::carvedChildChecksInLineVariable] = "1";
    const auto expected = scan(source, inLine);
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(itemAt(expected, starts[1]).has_value());
    EXPECT_EQ(itemAt(expected, starts[1])->integrity, "Partial");
    ASSERT_TRUE(itemAt(expected, videoAt).has_value());
    EXPECT_EQ(itemAt(expected, videoAt)->integrity, "Partial");
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        expectSameItems(scan(source, faults), expected);
    }
}

// A failing card of files whose checks read the pictures they hold (scanned
// pages as a PDF and again with compressed object streams, an MJPEG AVI, a
// stored cabinet), each whole and with a bad block in a picture it holds:
// the items are the same, in the same order, with the content checks beside
// the scan and in line.
TEST_F(CarvedBadBlocks, FilesHoldingPicturesAreListedAsWithChecksInLine) {
    for (const char* tool : {"img2pdf", "qpdf", "ffmpeg", "gcab"})
        if (!haveProgram(tool)) GTEST_SKIP() << tool << " makes the test files";
    std::vector<std::string> pages;
    for (int page = 1; page <= 3; ++page) {
        const std::string name = "page" + std::to_string(page) + ".jpg";
        made(name, {"convert", "-seed", std::to_string(page), "-size", "500x400", "plasma:fractal", "-quality", "90"});
        pages.push_back(folder.file(name));
    }
    std::vector<std::string> img2pdf = {"img2pdf"}, gcab = {"gcab", "-c", folder.file("stored.cab")};
    img2pdf.insert(img2pdf.end(), pages.begin(), pages.end());
    img2pdf.push_back("-o");
    gcab.insert(gcab.end(), pages.begin(), pages.end());
    EXPECT_EQ(runProgram(gcab).exitCode, 0);
    const std::string cabinet = readFile(folder.file("stored.cab"));
    const std::vector<std::string> files = {
        made("scan.pdf", img2pdf),
        made("streams.pdf", {"qpdf", "--object-streams=generate", "--compress-streams=y", folder.file("scan.pdf")}),
        made("clip.avi", {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc2=size=320x240:rate=25", "-t", "2", "-c:v", "mjpeg", "-q:v", "3", "-f", "avi"}),
        cabinet,
    };
    // Where a cabinet's data blocks lie: 8 header bytes, then the packed
    // bytes each (gcab writes no reserve).
    auto le = [&](std::size_t at, int count) {
        std::size_t value = 0;
        for (int k = count - 1; k >= 0; --k) value = value << 8 | static_cast<std::uint8_t>(cabinet[at + k]);
        return value;
    };
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    for (std::size_t at = le(36, 4); at + 8 <= cabinet.size(); at += 8 + le(at + 4, 2))
        blocks.emplace_back(at + 8, at + 8 + le(at + 4, 2));
    std::string bytes(8 * MiB, '\0');
    std::vector<std::size_t> starts, bad;
    std::size_t at = 4096;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t k = 0; k < files.size(); ++k) {
            const std::string& file = files[k];
            ASSERT_GT(file.size(), 64 * KiB) << k;
            ASSERT_LT(at + file.size(), bytes.size());
            bytes.replace(at, file.size(), file);
            starts.push_back(at);
            // A block from the middle of a picture the file holds (in a
            // cabinet, inside one data block).
            if (round == 1) {
                const std::size_t picture = file.find("\xFF\xD8\xFF", file.size() / 2);
                ASSERT_NE(picture, std::string::npos) << k;
                std::size_t block = (at + picture + 1024 + 4095) / 4096 * 4096;
                while (k == 3 && std::none_of(blocks.begin(), blocks.end(), [&](const auto& data) {
                           return data.first <= block - at && block - at + 4096 <= data.second;
                       }))
                    block += 4096;
                ASSERT_LT(block + 4096, at + file.size()) << k;
                bad.push_back(block);
            }
            at = (at + file.size() + 8191) / 4096 * 4096;
        }
    }
    const std::string source = folder.file("failing-holders.img");
    writeFile(source, bytes);
    std::string ranges;
    for (std::size_t block : bad) ranges += (ranges.empty() ? "" : ",") + std::to_string(block) + ":4096";
    const Environment faults = {{"LUMBRA_EIO_PATH", source}, {"LUMBRA_EIO_RANGES", ranges}};
    Environment inLine = faults;
    inLine[lumbra::carving_test::carvedChildChecksInLineVariable] = "1";
    const auto expected = scan(source, inLine);
    for (std::size_t k = 0; k < starts.size(); ++k) {
        ASSERT_TRUE(itemAt(expected, starts[k]).has_value()) << k;
        EXPECT_EQ(itemAt(expected, starts[k])->integrity, k < files.size() ? "Excellent" : "Partial") << k;
    }
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        expectSameItems(scan(source, faults), expected);
    }
}

std::string le32(std::uint32_t value) {
    return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
            static_cast<char>(value >> 24)};
}

std::string be32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// Files of 8 MiB whose length comes from a header field or a jump over a
// large box, so the resolver reads only their first 4 MiB: a bad block 6 MiB
// in, which only the scan's next window meets, makes the item Partial in the
// list, as it is in the copy, and not one 2 MiB past it.
TEST_F(CarvedBadBlocks, ABadBlockPastTheFirstWindowMakesTheItemPartial) {
    constexpr std::size_t size = 8 * MiB;
    std::string wav = "RIFF" + le32(size - 8) + "WAVE" + "fmt " + le32(16) +
                      std::string("\x01\x00\x02\x00\x44\xAC\x00\x00\x10\xB1\x02\x00\x04\x00\x10\x00", 16) + "data" +
                      le32(size - 44);
    wav += noise(size - wav.size(), 51);
    std::string bmp = "BM" + le32(size) + le32(0) + le32(54) + le32(40) + le32(1024) + le32(2048) +
                      std::string("\x01\x00\x20\x00", 4) + le32(0) + le32(size - 54) + std::string(16, '\0');
    bmp += noise(size - bmp.size(), 52);
    std::string mp4 = be32(24) + "ftypisom" + be32(0x200) + "isomiso2" + be32(size - 24 - 4096) + "mdat";
    mp4 += noise(size - 4096 - mp4.size(), 53);
    mp4 += be32(4096) + "moov" + noise(4096 - 8, 54);
    std::string sqlite = std::string("SQLite format 3\0", 16) + std::string("\x10\x00\x01\x01\x00\x40\x20\x20", 8) +
                         be32(1) + be32(size / 4096) + noise(size - 32, 55);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"WAV", wav}, {"BMP", bmp}, {"MP4", mp4}, {"SQLite", sqlite}};
    const std::size_t at = MiB;
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        ASSERT_EQ(file.size(), size);
        const std::string source = card(12 * MiB, at, file);
        const auto healthy = itemAt(scan(source, {}), at);
        ASSERT_TRUE(healthy.has_value());
        EXPECT_EQ(healthy->length, size);
        EXPECT_EQ(healthy->integrity, "Excellent");
        for (const std::size_t badInFile : {2 * MiB, 6 * MiB}) {
            SCOPED_TRACE(std::to_string(badInFile / MiB) + " MiB in");
            const auto item = itemAt(scan(source, failing(source, at + badInFile)), at);
            ASSERT_TRUE(item.has_value());
            EXPECT_EQ(item->length, size);
            EXPECT_EQ(item->integrity, "Partial");
        }
    }
}

// Reads that return fewer bytes than asked, with no error at all, are read on
// from where they stopped: a PNG keeps its own end.
TEST_F(CarvedBadBlocks, ShortReadsDoNotCutAFile) {
    const std::string picture = png("360x280");
    ASSERT_GT(picture.size(), 256 * KiB);
    const std::size_t at = 64 * KiB + 100;
    const std::string source = card(MiB + 512 * KiB, at, picture);
    const auto item = itemAt(scan(source, {{"LUMBRA_SHORT_PATH", source}, {"LUMBRA_SHORT_BYTES", "5"}}), at);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->length, picture.size());
    EXPECT_EQ(item->integrity, "Excellent");
    EXPECT_EQ(item->sha256, sha256(picture));
}

// Files whose last sector, where their end lies, cannot be read: each keeps
// every byte up to the end of that sector, Partial, with zeros only there,
// and not a fixed quarter MiB; a footer of the next file, of the same format
// or of any other, is not taken for its own. A JPEG, whose scan data cannot
// tell where it ended, stops at the latest where the next file found begins,
// even when that file is dropped as a repeat of an earlier one.
TEST_F(CarvedBadBlocks, AFileWhoseLastSectorIsUnreadableKeepsEveryReadableByte) {
    constexpr std::size_t sectorBytes = 512;
    struct Case {
        const char* name;
        std::string file;
        std::string next;  // a file placed after it, on the next 64 KiB boundary but one
        bool endsWithTheSector = true;
        bool nextRepeatsAnEarlierFile = false;  // `next` is placed at 64 KiB too
    };
    const std::string gif =
        made("noise.gif", {"convert", "-seed", "7", "-size", "640x480", "xc:", "+noise", "Random"});
    std::vector<Case> cases = {
        {"PNG", png("700x500"), {}},
        {"PNG before another PNG", png("700x500"), png("300x200", "second.png")},
        {"PDF", handWrittenPDF(400 * KiB, 12), {}},
        {"PDF before another PDF", handWrittenPDF(400 * KiB, 13), handWrittenPDF(100 * KiB, 14)},
        {"GIF", gif, {}},
        // The JPEG's entropy-coded data holds the bytes 00 3B of a trailer.
        {"GIF before a JPEG", gif, jpeg()},
        {"JPEG before a PNG", jpeg(), png("300x200", "second.png"), false},
        {"JPEG before a repeat of an earlier photo", jpeg(), jpeg("an earlier photo"), false, true},
    };
    // An xz stream's index and footer in its last sector: its blocks,
    // decoded, lead into it.
    if (haveProgram("xz")) {
        cases.push_back({"xz", compressed("stream.xz", "xz", "-6", 3 * MiB, 22), {}});
        cases.push_back({"xz before another", compressed("first.xz", "xz", "-6", 3 * MiB, 23),
                         compressed("second.xz", "xz", "-1", 600 * KiB, 24)});
    }
    const std::size_t at = MiB + 1536;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ASSERT_GT(testCase.file.size(), 300 * KiB);
        const std::size_t end = at + testCase.file.size();
        const std::size_t badAt = (end - 1) / sectorBytes * sectorBytes;
        const std::size_t nextAt = (end + 64 * KiB) / (64 * KiB) * (64 * KiB) + 64 * KiB;
        std::string cardBytes(8 * MiB, '\0');
        cardBytes.replace(at, testCase.file.size(), testCase.file);
        if (!testCase.next.empty()) cardBytes.replace(nextAt, testCase.next.size(), testCase.next);
        if (testCase.nextRepeatsAnEarlierFile) cardBytes.replace(64 * KiB, testCase.next.size(), testCase.next);
        const std::string source = folder.file("card.img");
        writeFile(source, cardBytes);
        const auto found =
            scan(source, {{"LUMBRA_EIO_PATH", source},
                          {"LUMBRA_EIO_RANGES", std::to_string(badAt) + ":" + std::to_string(sectorBytes)}});
        const auto item = itemAt(found, at);
        if (!item) {
            ADD_FAILURE() << "no item at " << at;
            continue;
        }
        EXPECT_EQ(item->integrity, "Partial");
        if (testCase.endsWithTheSector) {
            EXPECT_EQ(item->length, badAt + sectorBytes - at);
        } else {
            EXPECT_GE(item->length, badAt + sectorBytes - at);
            EXPECT_LE(item->length, nextAt - at);
        }
        EXPECT_EQ(item->sha256, sha256(asCopied(cardBytes, *item, badAt, sectorBytes)));
        if (testCase.nextRepeatsAnEarlierFile) {
            EXPECT_FALSE(itemAt(found, nextAt).has_value()) << "the repeat is listed";
            const auto earlier = itemAt(found, 64 * KiB);
            ASSERT_TRUE(earlier.has_value()) << "the earlier file is not listed";
            EXPECT_EQ(earlier->integrity, "Excellent");
        } else if (!testCase.next.empty()) {
            const auto next = itemAt(found, nextAt);
            ASSERT_TRUE(next.has_value()) << "the next file is not listed";
            EXPECT_EQ(next->length, testCase.next.size());
            EXPECT_EQ(next->integrity, "Excellent");
        }
    }
}

// A ZIP written by Python's zipfile to a pipe: every member's sizes are in a
// data descriptor after its data.
std::string streamedZip(const ScratchFolder& folder, int members) {
    const std::string script =
        "import random, sys, zipfile\n"
        "random.seed(5)\n"
        "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as archive:\n"
        "    for k in range(int(sys.argv[1])):\n"
        "        archive.writestr('part%03d.bin' % k, random.randbytes(9000 + 37 * k))\n";
    // Through a pipe, which the writer cannot seek back on.
    const auto result = runProgram({"sh", "-c", "python3 -c \"$0\" \"$1\" | cat > \"$2\"", script,
                                    std::to_string(members), folder.file("streamed.zip")});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    return readFile(folder.file("streamed.zip"));
}

// Archives whose end cannot be read, or that store an empty archive, are one
// item each, with every readable byte of their end record and comment and
// nothing past an unreadable end: no member of theirs is listed as an
// archive of its own.
TEST_F(CarvedBadBlocks, AnArchiveIsOneItemWithEveryReadableByteOfItsEnd) {
    if (!haveProgram("python3")) GTEST_SKIP() << "python3 writes the streamed archive";
    constexpr std::size_t sectorBytes = 512;
    struct Case {
        const char* name;
        std::string file;
        // The archive's offset in its first sector, and the unreadable sector
        // from the archive's start (none when npos).
        std::size_t shift = 0;
        std::size_t badInFile = std::string::npos;
        std::size_t expectedLength = 0;
        const char* integrity = "Partial";
        std::size_t badBytes = sectorBytes;
    };
    std::vector<Case> cases;
    {
        // The last sector unreadable: the record and the end of the directory.
        const std::string streamed = streamedZip(folder, 60);
        const std::size_t last = (streamed.size() - 1) / sectorBytes * sectorBytes;
        cases.push_back({"streamed ZIP, end record unreadable", streamed, 0, last, last + sectorBytes});
        // The sectors from the one holding the last data descriptor to the
        // end: the archive ends with them, not with the next file's end.
        const std::size_t descriptor = streamed.rfind(std::string("PK\x07\x08", 4)) / sectorBytes * sectorBytes;
        cases.push_back({"streamed ZIP, last data descriptor and end record unreadable", streamed, 0, descriptor,
                         last + sectorBytes, "Partial", last + sectorBytes - descriptor});
    }
    const std::string record("PK\x05\x06", 4);
    auto commented = [&](const std::string& name, std::size_t commentBytes) {
        writeFile(folder.file("inside.bin"), noise(70 * KiB, 61));
        const auto result = runProgram(
            {"python3", "-c",
             "import sys, zipfile\n"
             "with zipfile.ZipFile(sys.argv[1], 'w') as archive:\n"
             "    archive.write(sys.argv[2], 'inside.bin')\n"
             "    size = int(sys.argv[3])\n"
             "    archive.comment = b'z' * (size - 1) + b'!' if size else b''\n",
             folder.file(name), folder.file("inside.bin"), std::to_string(commentBytes)});
        EXPECT_EQ(result.exitCode, 0) << result.out;
        return readFile(folder.file(name));
    };
    {
        // The sector holding the record's fixed part unreadable; the comment
        // runs on past it.
        const std::string zip = commented("commented.zip", 1590);
        const std::size_t recordAt = zip.rfind(record);
        cases.push_back({"ZIP with a comment, its record unreadable", zip, 0, recordAt / sectorBytes * sectorBytes,
                         zip.size()});
    }
    {
        // The record straddles two sectors, the first unreadable: its last 12
        // bytes, with the comment's length, and the comment read.
        const std::string zip = commented("straddling.zip", 100);
        const std::size_t recordAt = zip.rfind(record);
        const std::size_t shift = (sectorBytes - (recordAt + 10) % sectorBytes) % sectorBytes;
        cases.push_back({"ZIP whose record straddles the unreadable sector", zip, shift,
                         recordAt + 10 - sectorBytes, zip.size()});
        // Without a comment the record ends with zeros: the directory's
        // offset above 64 KiB and the comment's length.
        const std::string bare = commented("bare.zip", 0);
        const std::size_t bareRecordAt = bare.rfind(record);
        ASSERT_EQ(bareRecordAt + 22, bare.size());
        const std::size_t bareShift = (sectorBytes - (bareRecordAt + 10) % sectorBytes) % sectorBytes;
        cases.push_back({"ZIP without a comment whose record straddles the unreadable sector", bare, bareShift,
                         bareRecordAt + 10 - sectorBytes, bare.size()});
    }
    {
        // An empty archive (its end record alone) stored as the first member.
        const auto made = runProgram({"python3", "-c", "import sys, zipfile; zipfile.ZipFile(sys.argv[1], 'w').close()",
                                      folder.file("empty.zip")});
        ASSERT_EQ(made.exitCode, 0) << made.out;
        writeFile(folder.file("notes.txt"), noise(40 * KiB, 62));
        const auto zipped = runProgram({"zip", "-q", "-0", "-X", "-j", folder.file("holder.zip"),
                                        folder.file("empty.zip"), folder.file("notes.txt")});
        ASSERT_EQ(zipped.exitCode, 0) << zipped.out;
        const std::string holder = readFile(folder.file("holder.zip"));
        cases.push_back({"ZIP storing an empty ZIP", holder, 0, std::string::npos, holder.size(), "Excellent"});
    }
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::size_t at = MiB + testCase.shift;
        std::string cardBytes(4 * MiB, '\0');
        cardBytes.replace(at, testCase.file.size(), testCase.file);
        const std::string source = folder.file("card.img");
        writeFile(source, cardBytes);
        Environment faults;
        const std::size_t badAt = at + testCase.badInFile;
        if (testCase.badInFile != std::string::npos)
            faults = {{"LUMBRA_EIO_PATH", source},
                      {"LUMBRA_EIO_RANGES", std::to_string(badAt) + ":" + std::to_string(testCase.badBytes)}};
        const auto found = scan(source, faults);
        const auto item = itemAt(found, at);
        if (!item) {
            ADD_FAILURE() << "no item at " << at << " among " << found.size();
            continue;
        }
        EXPECT_EQ(item->length, testCase.expectedLength);
        EXPECT_EQ(item->integrity, testCase.integrity);
        EXPECT_EQ(item->sha256, sha256(testCase.badInFile == std::string::npos
                                           ? cardBytes.substr(at, item->length)
                                           : asCopied(cardBytes, *item, badAt, testCase.badBytes)));
        for (const Item& other : found)
            EXPECT_FALSE(other.offset > at && other.offset < at + testCase.file.size())
                << "an item at " << other.offset - at << " into the archive, " << other.length << " bytes";
    }
}

// One local header, nine more right behind it, then 32 MiB of end records
// whose directories lead nowhere: the archive's end is searched once per
// candidate, so the scan ends well within the bound (it took minutes when
// every record started a new search), with one item.
TEST_F(CarvedBadBlocks, EndRecordsThatLeadNowhereAreSearchedOnce) {
    std::string bytes;
    for (int header = 0; header < 10; ++header)
        bytes += std::string("PK\x03\x04\x0A\x00\x00\x00\x00\x00", 10) + std::string(8, '\0') + le32(0) + le32(0) +
                 std::string("\x05\x00\x00\x00", 4) + "a.txt";
    const std::string lost = std::string("PK\x05\x06\x00\x00\x00\x00\x01\x00\x01\x00", 12) + le32(46) +
                             le32(0x1234'5678) + std::string(2, '\0');
    ASSERT_EQ(lost.size(), 22u);
    const std::size_t at = 4096;
    std::string cardBytes(at, '\0');
    cardBytes += bytes;
    cardBytes.reserve(cardBytes.size() + 32 * MiB + 22);
    while (cardBytes.size() < at + bytes.size() + 32 * MiB) cardBytes += lost;
    cardBytes += std::string(MiB, '\0');
    const std::string source = folder.file("records.img");
    writeFile(source, cardBytes);
    const auto result = runProgram({"timeout", "60", lumbra::testing::selfExecutable(), "--gtest_also_run_disabled_tests",
                                    "--gtest_filter=CarvedBadBlockChild.*"},
                                   {{carvedChildSourceVariable, source}});
    ASSERT_NE(result.exitCode, 124) << "the scan did not end within 60 s";
    const auto found = carvedLines(result.out);
    ASSERT_EQ(found.size(), 1u) << result.out;
    EXPECT_EQ(found[0].offset, at);
    EXPECT_EQ(found[0].integrity, "Partial");
}

}  // namespace
