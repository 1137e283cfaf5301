// The summary line, the ZIP and SQLite byte scans, the decoder allowlist and
// the decompression-bomb guard, on small hand-made buffers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LumbraCore/Engine/Metadata/CarvedFileMetadataReader.hpp"
#include "LumbraCore/Engine/Metadata/MetadataBackends.hpp"
#include "MetadataTestSupport.hpp"

namespace lumbra {
namespace {

using metadata_test::Bytes;
using metadata_test::bytes;
using Inspector = CarvedFileMetadataInspector;

// The metadata values below are filled by position: width, height, camera model, capture date,
// page count, title, archive entries, tables. Reordering the fields of CarvedFileMetadata would
// shift them, so this table has to follow its declaration.
TEST(CarvedFileMetadataSummary, JoinsThePresentPartsInOrder) {
    struct Case {
        const char* name;
        CarvedFileMetadata metadata;
        std::optional<std::string> expected;
    };
    // A size needs both numbers, so 640 without a height leaves just the date. An empty text adds
    // neither itself nor a separator, and with no part left the answer is nullopt, not an empty
    // string.
    const std::vector<Case> cases = {
        {"photo", {4032, 3024, "Test Camera X100", "2024:03:01 12:34:56", {}, {}, {}, {}},
         "4032\u00D73024 px \u00B7 Test Camera X100 \u00B7 2024:03:01 12:34:56"},
        {"one page, no singular", {{}, {}, {}, {}, 1, "Quarterly Report", {}, {}}, "1 pages \u00B7 Quarterly Report"},
        {"empty texts are left out", {{}, {}, "", "", 3, "", {}, {}}, "3 pages"},
        {"width without height", {640, {}, {}, "2024:01:01 00:00:00", {}, {}, {}, {}}, "2024:01:01 00:00:00"},
        {"entries", {{}, {}, {}, {}, {}, {}, {"a", "b"}, {}}, "2 entries"},
        {"five tables list four", {{}, {}, {}, {}, {}, {}, {}, {"t1", "t2", "t3", "t4", "t5"}},
         "Tables: t1, t2, t3, t4"},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& testCase : cases) EXPECT_EQ(testCase.metadata.summaryLine(), testCase.expected) << testCase.name;
}

// A local file header with the given name (and optional extra field and data).
Bytes localHeader(std::string_view name, std::size_t extraLength = 0, std::string_view data = "") {
    // Signature and version fill bytes 0 to 5. The resize zeroes flags, method, checksum and sizes
    // up to byte 26, where the name length belongs. As the sizes stay 0 even when data follows, a
    // scan cannot use them to jump to the next header.
    Bytes header = {0x50, 0x4B, 0x03, 0x04, 0x14, 0x00};
    header.resize(26, 0);
    // Both lengths are little-endian 16-bit values: a name of 261 bytes (0x0105) is written as 05
    // 01. The extra length follows at byte 28 and the name starts at byte 30.
    header.push_back(static_cast<std::uint8_t>(name.size() & 0xFF));
    header.push_back(static_cast<std::uint8_t>(name.size() >> 8));
    header.push_back(static_cast<std::uint8_t>(extraLength & 0xFF));
    header.push_back(static_cast<std::uint8_t>(extraLength >> 8));
    header.insert(header.end(), name.begin(), name.end());
    header.resize(header.size() + extraLength, 0);
    header.insert(header.end(), data.begin(), data.end());
    return header;
}

// Takes two digits per byte, so "424d" gives 0x42 0x4D. An odd last digit is dropped, and a pair
// that starts with no hex digit makes std::stoi throw.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
    return out;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(CarvedFileMetadataZIP, ListsLocalHeaderNamesOnceInOrder) {
    // The first entry has 4 extra bytes and 8 data bytes before the next header, so the scan must
    // get past both. The third header repeats the first name.
    const Bytes data = joined({localHeader("[Content_Types].xml", 4, "<Types/>"), localHeader("_rels/.rels"),
                               localHeader("[Content_Types].xml"), localHeader("word/document.xml")});
    EXPECT_EQ(Inspector::extractZIPFileNames(data, 24),
              (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml"}));
    // The limit ends the list after two names, in the order of the headers.
    EXPECT_EQ(Inspector::extractZIPFileNames(data, 2), (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels"}));
    // The upper-case extension must give the same entries as the direct scan.
    const auto metadata = Inspector::inspect(data, "DOCX");
    EXPECT_EQ(metadata.archiveEntries.size(), 3U);
    EXPECT_EQ(metadata.summaryLine(), "3 entries");
}

TEST(CarvedFileMetadataZIP, SkipsImplausibleHeadersAndStaysInItsWindow) {
    Bytes emptyName = localHeader("");
    // The length field can hold 261, so the header is well formed; it is the scan that must refuse
    // a name this long and still go on to the next header.
    Bytes tooLong = localHeader(std::string(261, 'n'));
    Bytes cutName = localHeader("cut-short.txt");
    // The header still announces 13 name bytes but just 10 are left, so reading the announced
    // length would run past the end of the buffer.
    cutName.resize(cutName.size() - 3);
    // Invalid UTF-8 in a name becomes U+FFFD; a header after 256 KiB is not looked at.
    Bytes padding(Inspector::zipScanBytes, 0);
    // The padding alone is as long as the scan window, so late.txt lies outside it whatever the
    // earlier headers add.
    const Bytes data = joined({emptyName, tooLong, localHeader("bad\xFF.txt"), padding, localHeader("late.txt")});
    EXPECT_EQ(Inspector::extractZIPFileNames(data, 24), (std::vector<std::string>{"bad\uFFFD.txt"}));
    // The cut header is scanned by itself: inside the joined buffer the bytes after it would fill
    // up its name.
    EXPECT_TRUE(Inspector::extractZIPFileNames(cutName, 24).empty());
    EXPECT_TRUE(Inspector::extractZIPFileNames(localHeader("a"), 0).empty());
}

TEST(CarvedFileMetadataZIP, BufferWithoutLocalHeaderFallsThroughToTheImageProbe) {
    // These are the signature bytes of an end-of-central-directory record. The extension says ZIP,
    // but without a local header no entry is found, and the image probe finds no picture either,
    // so each field stays empty.
    const Bytes data = bytes("PK\x05\x06 only an end record, no local header.....");
    const auto metadata = Inspector::inspect(data, "zip");
    EXPECT_EQ(metadata, CarvedFileMetadata{});
    EXPECT_EQ(metadata.summaryLine(), std::nullopt);
}

TEST(CarvedFileMetadataSQLite, FindsQuotedAndBracketedNamesCaseInsensitively) {
    Bytes data(100, 0);
    // The literal has 15 characters; copying 16 bytes takes its terminating zero along, which is
    // part of the SQLite file signature. The table text then starts after the 100 bytes of the
    // database header.
    std::memcpy(data.data(), "SQLite format 3", 16);
    // Each statement tests another spelling: IF NOT EXISTS with double quotes, lower case with
    // brackets, a line feed and tab between the keywords with backticks, and a name with a schema.
    // The two bytes after the first statement are not valid UTF-8 and must not end the scan. The
    // second "notes" must not be listed again.
    const std::string statements =
        "CREATE TABLE IF NOT EXISTS \"notes\" (id INTEGER)\xFF\xFE"
        "create table [users] (id integer) CREATE\n\tTABLE `notes`(x) CREATE TABLE main.events(x)";
    data.insert(data.end(), statements.begin(), statements.end());
    EXPECT_EQ(Inspector::extractSQLiteTableNames(data, 24),
              (std::vector<std::string>{"notes", "users", "main.events"}));
    EXPECT_EQ(Inspector::extractSQLiteTableNames(data, 1), (std::vector<std::string>{"notes"}));
    const auto metadata = Inspector::inspect(data, "db");
    EXPECT_EQ(metadata.sqliteTables, (std::vector<std::string>{"notes", "users", "main.events"}));
    // Past the first 64 KiB nothing is read.
    Bytes late(Inspector::sqliteScanBytes, ' ');
    const std::string statement = "CREATE TABLE late(x)";
    late.insert(late.end(), statement.begin(), statement.end());
    // The spaces fill the window exactly, so the statement starts at the first byte outside it.
    EXPECT_TRUE(Inspector::extractSQLiteTableNames(late, 24).empty());
}

// std::regex recursed once per character and overflowed the stack here.
TEST(CarvedFileMetadataSQLite, VeryLongNameDoesNotExhaustTheStack) {
    // 13 + 60,000 + 4 bytes make 60,017, below the 65,536 of the scan window, so the name has to
    // come back whole and not cut.
    const std::string statement = "CREATE TABLE " + std::string(60'000, 'n') + " (x)";
    const auto names = Inspector::extractSQLiteTableNames(bytes(statement), 24);
    ASSERT_EQ(names.size(), 1U);
    EXPECT_EQ(names.front().size(), 60'000U);
}

// The helpers build just enough of each format for its size to be read from the header; none of
// them holds a picture that could be decoded. The guard has to decide from these bytes before a
// decoder runs.
TEST(CarvedFileMetadataImages, HeaderSizesFeedTheDecompressionGuard) {
    using namespace metadata_detail;
    auto be32 = [](std::uint32_t value) {
        return Bytes{std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)};
    };
    // Writes the lowest `count` bytes, least significant first: le(1023, 3) gives FF 03 00.
    auto le = [](std::uint64_t value, int count) {
        Bytes out;
        for (int index = 0; index < count; ++index) out.push_back(std::uint8_t(value >> (8 * index)));
        return out;
    };
    // Width and height are big-endian at bytes 16 and 20, right after the chunk length and name.
    // The chunk's checksum is left out.
    auto png = [&](std::uint32_t width, std::uint32_t height) {
        return joined({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, be32(13), bytes("IHDR"), be32(width), be32(height),
                       {8, 2, 0, 0, 0}});
    };
    auto gif = [&](std::uint16_t width, std::uint16_t height) {
        return joined({bytes("GIF89a"), le(width, 2), le(height, 2), Bytes(8, 0)});
    };
    // The 14-byte file header comes first, then the header size at byte 14, width at 18 and height
    // at 22. A negative height marks rows stored from the top: -600 is written as 0xFFFFFDA8, and
    // the guard must take its magnitude, not about 4 billion rows. The buffer stays 54 bytes long
    // whatever header size it announces.
    auto bmp = [&](std::int32_t width, std::int32_t height, std::uint32_t headerSize = 40) {
        return joined({bytes("BM"), Bytes(12, 0), le(headerSize, 4), le(static_cast<std::uint32_t>(width), 4),
                       le(static_cast<std::uint32_t>(height), 4), Bytes(28, 0)});
    };
    // One directory at offset 8 with two entries, tag 256 for the width and 257 for the height,
    // each of type 4 (LONG) with count 1, so the value sits in the entry itself.
    auto tiff = [&](std::uint32_t width, std::uint32_t height) {  // little-endian, LONG values
        return joined({bytes("II*"), {0}, le(8, 4), le(2, 2), le(256, 2), le(4, 2), le(1, 4), le(width, 4), le(257, 2),
                       le(4, 2), le(1, 4), le(height, 4), le(0, 4)});
    };
    // The extended header stores each side less one in 24 bits, so 1024 is written as 1023; a
    // reader that forgets to add one is off by a pixel.
    auto webp = [&](std::uint32_t width, std::uint32_t height) {  // extended format
        return joined({bytes("RIFF"), le(30, 4), bytes("WEBPVP8X"), le(10, 4), Bytes(4, 0), le(width - 1, 3),
                       le(height - 1, 3)});
    };
    // The size box "ispe" directly follows the file type box, without the boxes that enclose it in
    // a real file, so the guard has to find it without them.
    auto heif = [&](std::uint32_t width, std::uint32_t height) {
        return joined({be32(24), bytes("ftypheic"), Bytes(12, 0), be32(20), bytes("ispe"), Bytes(4, 0), be32(width),
                       be32(height)});
    };
    // A 4-byte APP0 segment stands before the frame header, so the reader must step over a segment
    // to reach the size. The frame header stores height before width. Marker 0xC0 is a baseline
    // frame and 0xC2 a progressive one.
    auto jpeg = [&](std::uint16_t width, std::uint16_t height, std::uint8_t frameMarker) {
        return joined({{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0, 0, 0xFF, frameMarker, 0x00, 0x0B, 8},
                       {std::uint8_t(height >> 8), std::uint8_t(height), std::uint8_t(width >> 8), std::uint8_t(width)},
                       {1, 1, 0x11, 0}});
    };
    struct Case {
        const char* name;
        Bytes header;
        ImageKind kind;
        bool mayDecode;
    };
    // Apart from JPEG, the largest size accepted here has 100 million pixels (PNG) and the
    // smallest refused for its size 108 million (BMP). 65,535 x 65,535 is about 4.29 billion, too
    // much for a signed 32-bit product. The baseline JPEG passes because an eighth of 65,000 is
    // 8,125 a side, about 66 million pixels; the progressive one of the same size does not.
    const std::vector<Case> cases = {
        {"PNG 10000x10000", png(10'000, 10'000), ImageKind::png, true},
        {"PNG 20000x20000", png(20'000, 20'000), ImageKind::png, false},
        {"GIF 65535x65535", gif(65'535, 65'535), ImageKind::gif, false},
        {"GIF 640x480", gif(640, 480), ImageKind::gif, true},
        {"BMP bottom-up 12000x9000", bmp(12'000, 9'000), ImageKind::bmp, false},
        {"BMP top-down 800x-600", bmp(800, -600), ImageKind::bmp, true},
        {"BMP version 5 header 640x480", bmp(640, 480, 124), ImageKind::bmp, true},
        {"BMP header size 0xFFF6FFDF 16x16", bmp(16, 16, 0xFFF6FFDF), ImageKind::bmp, false},
        {"BMP header size 41 16x16", bmp(16, 16, 41), ImageKind::bmp, false},
        // Found by fuzzing: the loader reallocated about 4 GiB for its header.
        {"BMP of 40 bytes with header size 0xFFF6FFDF",
         fromHex("424d420000001eb1b1b100000000dffff6ffffffffffffffffff2a4dffff0000ffffffffffffff00"), ImageKind::bmp,
         false},
        {"TIFF 30000x4000", tiff(30'000, 4'000), ImageKind::tiff, false},
        {"TIFF 3000x4000", tiff(3'000, 4'000), ImageKind::tiff, true},
        {"WebP 16383x16383", webp(16'383, 16'383), ImageKind::webp, false},
        {"WebP 1024x768", webp(1'024, 768), ImageKind::webp, true},
        {"HEIF 40000x40000", heif(40'000, 40'000), ImageKind::heif, false},
        {"HEIF 4032x3024", heif(4'032, 3'024), ImageKind::heif, true},
        {"baseline JPEG 65000x65000 decodes at 1/8", jpeg(65'000, 65'000, 0xC0), ImageKind::jpeg, true},
        {"progressive JPEG 65000x65000", jpeg(65'000, 65'000, 0xC2), ImageKind::jpeg, false},
        {"progressive JPEG 4032x3024", jpeg(4'032, 3'024, 0xC2), ImageKind::jpeg, true},
    };
    for (const auto& testCase : cases) {
        // The kind must be recognised for refused headers too, so that a refusal comes from the
        // size or header check and not from an unknown signature.
        EXPECT_EQ(imageKindFromMagic(testCase.header), testCase.kind) << testCase.name;
        EXPECT_EQ(mayDecode(testCase.kind, testCase.header), testCase.mayDecode) << testCase.name;
    }
    // A header that is cut announces nothing, and nothing unannounced is decoded.
    const Bytes whole = png(100, 100);
    // 20 bytes end right after the width, before the height at byte 20. The whole header would
    // pass with 100x100.
    const Bytes cut(whole.begin(), whole.begin() + 20);
    EXPECT_FALSE(mayDecode(ImageKind::png, cut));
}

TEST(CarvedFileMetadataImages, OnlyAllowlistedDecodersSeeTheBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* extension;
    };
    // The binary samples give their length explicitly, since a plain literal would end at its
    // first zero byte. The SVG named .png shows that the extension cannot bring in a decoder the
    // signature does not allow.
    const std::vector<Case> cases = {
        {"SVG", R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><rect width="40" height="40"/></svg>)",
         "svg"},
        {"SVG named .png", R"(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"/>)",
         "png"},
        {"XPM", "/* XPM */\nstatic char * x[] = {\n\"1 1 1 1\",\n\"a c #FF0000\",\n\"a\"};\n", "xpm"},
        {"ICO", std::string("\0\0\1\0\1\0\1\1\0\0\1\0\x20\0\x30\0\0\0\x16\0\0\0", 22) + std::string(48, '\0'), "ico"},
        {"TGA", std::string("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x18\0\xFF\xFF\xFF", 21), "tga"},
    };
    for (const auto& testCase : cases) {
        const Bytes data = bytes(testCase.bytes);
        EXPECT_EQ(metadata_detail::imageKindFromMagic(data), std::nullopt) << testCase.name;
        EXPECT_EQ(Inspector::renderThumbnailPNGData(data, testCase.extension, 520), std::nullopt) << testCase.name;
        EXPECT_EQ(Inspector::inspect(data, testCase.extension).pixelWidth, std::nullopt) << testCase.name;
    }
}

TEST(CarvedFileMetadataImages, GarbageGivesEmptyFieldsForEveryExtension) {
    // It begins like a PDF but points to a page tree, object 9, that is not there, and the JPEG
    // start bytes stand at the end, where they must not count as a signature.
    const Bytes garbage = bytes("%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 9 0 R >>\n\xFF\xD8\xFF");
    for (const char* extension : {"pdf", "zip", "db", "jpg", "png", "cr2", "heic", ""}) {
        EXPECT_EQ(Inspector::inspect(garbage, extension), CarvedFileMetadata{}) << extension;
        EXPECT_EQ(Inspector::renderThumbnailPNGData(garbage, extension, 520), std::nullopt) << extension;
        // An empty buffer must give empty fields too, whichever reader the extension leads to.
        EXPECT_EQ(Inspector::inspect({}, extension), CarvedFileMetadata{}) << extension;
    }
}

// A fuzzed PDF with an "ftyp" box: exiv2's QuickTime parser never finished
// it. Only the still-image formats reach exiv2 now.
TEST(CarvedFileMetadataImages, DamagedContainerNeverReachesTheVideoParser) {
    const std::string text =
        lumbra::testing::readFile(std::string(LUMBRA_TEST_DATA_DIR) + "/metadata/fuzz-exiv2-quicktime-loop.bin");
    // readFile answers a file it cannot open with an empty string, and the checks below would then
    // pass without having tested anything.
    ASSERT_FALSE(text.empty());
    for (const char* extension : {"pdf", "mov", "bin"})
        EXPECT_EQ(Inspector::inspect(bytes(text), extension).pixelWidth, std::nullopt) << extension;
}

}  // namespace
}  // namespace lumbra
