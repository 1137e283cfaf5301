// Bytes that only share a format's magic number are no file: files made by
// real tools (Tests/Data/carving/make-fixtures.sh) are found and graded as
// before, while the same magic followed by random bytes, and each header field
// broken in turn, is not reported.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/CarvingHeaderChecks.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"

namespace lumbra {
namespace {

using namespace carving_test;

// Each file under test is planted at this offset, and carveAt accepts an item at exactly this
// offset, so a chance hit in the random filler elsewhere changes no result.
constexpr std::uint64_t placedAt = 8192;

Bytes fixture(const char* name) {
    return readFile(std::filesystem::path(LUMBRA_TEST_DATA_DIR) / "carving" / name);
}

// Scans random filler with `file` at `placedAt`; the item found there, if any.
std::optional<RecoverableFileItem> carveAt(const Bytes& file, std::uint32_t seed = 99) {
    // The image is 8192 bytes of filler, the file, then 600 KiB more filler, so the scan has to
    // find the file's end by its content and not by the end of the card.
    ScratchFolder folder;
    Bytes image = randomBytes(placedAt + file.size() + 600 * 1024, seed);
    place(image, placedAt, file);
    const auto path = folder / "card.img";
    writeFile(path, image);
    // The first item that starts at placedAt wins. `item` is a reference into the scan's result,
    // so without std::move the return would copy it.
    for (RecoverableFileItem& item : FileCarvingEngine().scan(path.string(), std::nullopt, 0, std::nullopt,
                                                              everyCategory(), true, 64, false))
        if (item.byteOffset == placedAt) return std::move(item);
    return std::nullopt;
}

// The offset of the JPEG segment with `code`, walking from SOI.
std::size_t jpegSegment(const Bytes& jpeg, std::uint8_t code) {
    // Two bytes skip SOI, which carries no length. The loop needs four readable bytes, marker and
    // length, and stops at a byte other than FF where a marker should be.
    std::size_t position = 2;
    while (position + 4 <= jpeg.size() && jpeg[position] == 0xFF) {
        if (jpeg[position + 1] == code) return position;
        // The stored length counts its own two bytes but not the marker, hence the extra 2. A
        // first segment at 2 with length 00 10 gives 2 + 2 + 16 = 20 for the next marker.
        position += 2 + ((jpeg[position + 2] << 8) | jpeg[position + 3]);
    }
    // ADD_FAILURE marks the test failed but lets it run on, so the caller goes on with offset 0.
    ADD_FAILURE() << "no segment " << int(code);
    return 0;
}

// Gives the first match. If the text is absent the test is marked failed but continues, and the
// result is bytes.size(), one past the last valid index.
std::size_t offsetOf(const Bytes& bytes, std::string_view text) {
    const auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    EXPECT_NE(at, bytes.end()) << text;
    return static_cast<std::size_t>(at - bytes.begin());
}

// Where the first block header of a Zstandard frame lies.
std::size_t zstdFirstBlock(const Bytes& zst) {
    // The frame header descriptor follows the four magic bytes; its bits decide which optional
    // fields stand before the first block.
    const int descriptor = zst[4];
    const bool singleSegment = descriptor & 0x20;
    static constexpr std::size_t dictionary[4] = {0, 1, 2, 4}, contentSize[4] = {0, 2, 4, 8};
    // A content size flag of 0 means no field, except in a single-segment frame, where it means
    // one byte. Descriptor 0x24 has flag 0 and the single-segment bit set, so sizeBytes is 1.
    const std::size_t sizeBytes = (descriptor >> 6) == 0 ? (singleSegment ? 1 : 0) : contentSize[descriptor >> 6];
    // The 5 covers magic and descriptor; a window byte follows unless the frame is single-segment.
    // Descriptor 0x24 gives 5 + 0 + 0 + 1 = 6, and 0x64, with flag 1, gives 5 + 0 + 0 + 2 = 7.
    return 5 + (singleSegment ? 0 : 1) + dictionary[descriptor & 3] + sizeBytes;
}

struct Format {
    const char* file;
    const char* extension;
    RescueIntegrity grade;
    std::size_t magicBytes;  // the bytes the dispatch tests
};

// Both tests below walk this table, so a new row is checked as a real file and as a bare magic.
// The extension is the one the scan reports, which is why tone.webm expects mkv.
const Format formats[] = {
    {"tone.mp3", "mp3", RescueIntegrity::excellent, 3},
    {"photo.jpg", "jpg", RescueIntegrity::excellent, 4},
    {"numbers.txt.gz", "gz", RescueIntegrity::excellent, 4},
    {"numbers.txt.zst", "zst", RescueIntegrity::excellent, 4},
    {"tone.mkv", "mkv", RescueIntegrity::excellent, 4},
    {"tone.webm", "mkv", RescueIntegrity::excellent, 4},
    {"tone.ogg", "ogg", RescueIntegrity::excellent, 4},
    {"tone.flac", "flac", RescueIntegrity::excellent, 4},
    {"scan.tif", "tif", RescueIntegrity::excellent, 4},
    {"picture.png", "png", RescueIntegrity::excellent, 8},
    {"numbers.txt.xz", "xz", RescueIntegrity::excellent, 6},
    {"numbers.7z", "7z", RescueIntegrity::excellent, 6},
    {"document.pdf", "pdf", RescueIntegrity::excellent, 5},
};

TEST(HeaderChecks, ToolMadeFilesAreFoundAndGradedAsBefore) {
    for (const Format& format : formats) {
        SCOPED_TRACE(format.file);
        const Bytes file = fixture(format.file);
        ASSERT_FALSE(file.empty());
        const auto item = carveAt(file);
        // An ASSERT ends the whole test, not just this row; it has to come before item is
        // dereferenced.
        ASSERT_TRUE(item);
        EXPECT_EQ(item->fileExtension, format.extension);
        EXPECT_EQ(item->integrity, format.grade);
        // An excellent grade claims the exact end was found, so the length must match to the byte.
        // A lower grade may run past the end but must not cut the file short.
        if (format.grade == RescueIntegrity::excellent) EXPECT_EQ(item->byteLength, std::int64_t(file.size()));
        else EXPECT_GE(item->byteLength, std::int64_t(file.size()));
    }
}

TEST(HeaderChecks, TheMagicFollowedByRandomBytesIsNoFile) {
    for (const Format& format : formats) {
        const Bytes file = fixture(format.file);
        ASSERT_GE(file.size(), format.magicBytes);
        // The seed drives both the bytes after the magic and the filler around them, so one lucky
        // pattern can't carry a row.
        for (std::uint32_t seed = 1; seed <= 24; ++seed) {
            SCOPED_TRACE(std::string(format.file) + ", seed " + std::to_string(seed));
            Bytes fake = randomBytes(64 * 1024, seed);
            std::copy(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(format.magicBytes), fake.begin());
            if (format.magicBytes == 4 && file[0] == 0x1F) fake[3] &= 0x1F;  // what the gzip dispatch asks
            EXPECT_FALSE(carveAt(fake, seed));
        }
    }
}

// `apply` edits the file's bytes in place. It is a std::function because some rows capture offsets
// worked out at run time.
struct Break {
    const char* field;
    const char* file;
    std::function<void(Bytes&)> apply;
};

TEST(HeaderChecks, EachBrokenHeaderFieldIsNoFile) {
    const Bytes photo = fixture("photo.jpg");
    // The offsets are taken from untouched copies and hold for the copies the rows edit, since
    // each row overwrites bytes and none inserts or removes any.
    const std::size_t frame = jpegSegment(photo, 0xC0), scan = jpegSegment(photo, 0xDA);
    const std::size_t mkvDocType = offsetOf(fixture("tone.mkv"), "matroska");
    const std::size_t webmDocType = offsetOf(fixture("tone.webm"), "webm");
    const Break breaks[] = {
        // ID3v2 (tag of 35 bytes, the first audio frame at 45)
        {"ID3 major version 5", "tone.mp3", [](Bytes& b) { b[3] = 5; }},
        {"ID3 major version 1", "tone.mp3", [](Bytes& b) { b[3] = 1; }},
        {"ID3 revision FF", "tone.mp3", [](Bytes& b) { b[4] = 0xFF; }},
        {"ID3 undefined flag bit", "tone.mp3", [](Bytes& b) { b[5] |= 0x01; }},
        {"ID3 size byte not syncsafe", "tone.mp3", [](Bytes& b) { b[9] |= 0x80; }},
        {"ID3 no frame sync where the tag ends", "tone.mp3", [](Bytes& b) { b[9] += 1; }},
        {"ID3 end frame of a reserved layer", "tone.mp3", [](Bytes& b) { b[46] &= 0xF9; }},
        // JPEG
        {"JPEG first segment length", "photo.jpg", [](Bytes& b) { b[5] += 1; }},
        {"JPEG second marker not FF", "photo.jpg", [](Bytes& b) { b[20] = 0x12; }},
        {"JPEG unknown marker before scan", "photo.jpg", [&](Bytes& b) { b[frame + 1] = 0x02; }},
        {"JPEG zero height", "photo.jpg", [&](Bytes& b) { b[frame + 5] = 0;
             // Height is two bytes, at 5 and 6 from the marker, after marker, length and
             // precision. Both are cleared, since either one left nonzero would still give a valid
             // height.
             b[frame + 6] = 0; }},
        {"JPEG zero width", "photo.jpg", [&](Bytes& b) { b[frame + 7] = 0;
             b[frame + 8] = 0; }},
        {"JPEG frame precision 9", "photo.jpg", [&](Bytes& b) { b[frame + 4] = 9; }},
        {"JPEG frame length vs components", "photo.jpg", [&](Bytes& b) { b[frame + 9] = 2; }},
        {"JPEG scan of five components", "photo.jpg", [&](Bytes& b) { b[scan + 4] = 5; }},
        {"JPEG scan before any frame", "photo.jpg", [&](Bytes& b) { b[frame + 1] = 0xFE; }},
        // gzip
        {"gzip method 7", "numbers.txt.gz", [](Bytes& b) { b[2] = 7; }},
        {"gzip reserved flag bit", "numbers.txt.gz", [](Bytes& b) { b[3] |= 0x20; }},
        {"gzip extra flags 1", "numbers.txt.gz", [](Bytes& b) { b[8] = 1; }},
        {"gzip operating system 14", "numbers.txt.gz", [](Bytes& b) { b[9] = 14; }},
        {"gzip deflate block type 3", "numbers.txt.gz", [](Bytes& b) { b[10] |= 0x06; }},
        {"gzip header CRC", "numbers.txt.gz", [](Bytes& b) { b[3] |= 0x02; }},
        // Zstandard
        {"zstd reserved descriptor bit", "numbers.txt.zst", [](Bytes& b) { b[4] |= 0x08; }},
        {"zstd block type 3", "numbers.txt.zst", [](Bytes& b) { b[zstdFirstBlock(b)] |= 0x06; }},
        {"zstd block above 128 KiB", "numbers.txt.zst", [](Bytes& b) { b[zstdFirstBlock(b) + 2] = 0x80; }},
        // Matroska and WebM
        {"Matroska DocType", "tone.mkv", [&](Bytes& b) { b[mkvDocType + 7] = 'b'; }},
        {"WebM DocType", "tone.webm", [&](Bytes& b) { b[webmDocType] = 'x'; }},
        {"EBML header size", "tone.mkv", [](Bytes& b) { b[4] -= 1; }},
        {"EBML size of zero leading byte", "tone.webm", [](Bytes& b) { b[4] = 0; }},
        // Ogg
        {"Ogg version 1", "tone.ogg", [](Bytes& b) { b[4] = 1; }},
        {"Ogg undefined flag bit", "tone.ogg", [](Bytes& b) { b[5] |= 0x10; }},
        {"Ogg page CRC", "tone.ogg", [](Bytes& b) { b[22] ^= 0x01; }},
        {"Ogg page body", "tone.ogg", [](Bytes& b) { b[40] ^= 0x01; }},
        {"Ogg first page not beginning the stream", "tone.ogg", [](Bytes& b) { b[5] = 0; }},
        // FLAC, TIFF, PNG, xz, 7-Zip, PDF
        {"FLAC first block not STREAMINFO", "tone.flac", [](Bytes& b) { b[4] = (b[4] & 0x80) | 0x04; }},
        {"FLAC sample rate 0", "tone.flac", [](Bytes& b) { b[18] = 0;
             // The sample rate is 20 bits: bytes 18 and 19 and the top half of byte 20. The mask
             // 0x0F clears that half and keeps the channel and sample-size bits that share the
             // byte.
             b[19] = 0;
             b[20] &= 0x0F; }},
        {"TIFF directory inside the header", "scan.tif", [](Bytes& b) { b[4] = 4;
             // Read as little-endian, the directory offset becomes 4, which points into the
             // eight-byte header itself.
             b[5] = b[6] = b[7] = 0; }},
        {"TIFF undefined field type", "scan.tif", [](Bytes& b) {
             // Reads the little-endian directory offset. The top byte is widened before the shift
             // so that it can't land in an int's sign bit.
             const std::size_t directory = b[4] | (b[5] << 8) | (b[6] << 16) | (std::size_t(b[7]) << 24);
             // Skips the two-byte entry count and the first entry's two-byte tag to reach its
             // type. A directory at 8 puts that type at 12.
             b[directory + 2 + 2] = 0x77;
         }},
        {"PNG bit depth 3", "picture.png", [](Bytes& b) { b[24] = 3; }},
        {"PNG header CRC", "picture.png", [](Bytes& b) { b[32] ^= 0x01; }},
        {"xz reserved stream flag", "numbers.txt.xz", [](Bytes& b) { b[7] |= 0x10; }},
        {"xz stream flags CRC", "numbers.txt.xz", [](Bytes& b) { b[8] ^= 0x01; }},
        {"7-Zip start header CRC", "numbers.7z", [](Bytes& b) { b[20] ^= 0x01; }},
        {"PDF version", "document.pdf", [](Bytes& b) { b[5] = 'x'; }},
    };
    for (const Break& broken : breaks) {
        SCOPED_TRACE(broken.field);
        // Read afresh for each row, so exactly one break is in place at a time.
        Bytes file = fixture(broken.file);
        ASSERT_FALSE(file.empty());
        broken.apply(file);
        EXPECT_FALSE(carveAt(file));
    }
}

TEST(HeaderChecks, OptionalGzipFieldsThatHoldAreKept) {
    // The tool's file with a name field and a header CRC added the way the
    // format lays them out: still a file.
    const Bytes plain = fixture("numbers.txt.gz");
    // The first 10 bytes are the fixed gzip header. Inserting fields right after them works
    // because the fixture has no optional fields of its own.
    Bytes gz(plain.begin(), plain.begin() + 10);
    // 0x08 announces the name and 0x02 the header CRC. Both must be set before the CRC is taken,
    // as it covers the flag byte too.
    gz[3] |= 0x08 | 0x02;
    for (char c : std::string_view("numbers.txt")) gz.push_back(static_cast<std::uint8_t>(c));
    gz.push_back(0);
    // Covers all bytes so far: 10 of header, 11 of name and the closing zero, 22 in all.
    const std::uint32_t crc = CarvingHeaderChecks::crc32(gz.data(), gz.size());
    // The header stores just the low 16 bits, low byte first: a CRC of 0x12345678 is written as 78
    // 56.
    gz.push_back(static_cast<std::uint8_t>(crc));
    gz.push_back(static_cast<std::uint8_t>(crc >> 8));
    // The deflate data and trailer can stay as they are, since the trailer's checksum covers the
    // unpacked data and not the header.
    gz.insert(gz.end(), plain.begin() + 10, plain.end());
    const auto item = carveAt(gz);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->fileExtension, "gz");
    // Byte 12 is the third letter of the name, so 'm' becomes 'l'. The name is still well formed,
    // which leaves the header CRC as the reason to turn the file down.
    gz[12] ^= 0x01;  // the name changed, the CRC no longer matches
    EXPECT_FALSE(carveAt(gz));
}

}  // namespace
}  // namespace lumbra
