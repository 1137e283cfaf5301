// An end that only a length field claims does not let the scan pass over the
// item: a file found at a sector boundary inside it ends it there, Partial,
// and is listed whole. Compressed streams: a proven end stands however short
// the stream, a stream cut after its first blocks is still listed, and a gzip
// member whose trailer does not hold ends after that trailer.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra {
namespace {

using namespace carving_test;

constexpr std::size_t cardBytes = 1024 * 1024;
constexpr std::size_t fileAt = 64 * 1024;

void putLE32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}
void putBE32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
}

// A file of `bytes` bytes whose header claims `claimed`.
struct LengthFieldFormat {
    std::string extension;
    std::function<Bytes(std::size_t bytes, std::uint32_t claimed)> make;
};

const std::vector<LengthFieldFormat>& lengthFieldFormats() {
    static const std::vector<LengthFieldFormat> formats = {
        {"cab",
         [](std::size_t bytes, std::uint32_t claimed) {
             Bytes cab = randomBytes(bytes, 7);
             const Bytes magic = text("MSCF");
             std::copy(magic.begin(), magic.end(), cab.begin());
             putLE32(cab, 4, 0);
             putLE32(cab, 8, claimed);
             putLE32(cab, 12, 0);
             putLE32(cab, 20, 0);
             cab[24] = 3;
             cab[25] = 1;
             return cab;
         }},
        {"woff2",
         [](std::size_t bytes, std::uint32_t claimed) {
             Bytes font = randomBytes(bytes, 8);
             const Bytes magic = text("wOF2");
             std::copy(magic.begin(), magic.end(), font.begin());
             putBE32(font, 8, claimed);
             font[12] = 0;
             font[13] = 9;  // nine tables
             font[14] = font[15] = 0;
             return font;
         }},
        {"icns",
         [](std::size_t bytes, std::uint32_t claimed) {
             // One element that fills the claimed length: its size is as much
             // a claim as the header's.
             Bytes icon = randomBytes(bytes, 10);
             const Bytes head = text("icns....ic08");
             std::copy(head.begin(), head.end(), icon.begin());
             putBE32(icon, 4, claimed);
             putBE32(icon, 12, claimed - 8);
             return icon;
         }},
        {"wav",
         [](std::size_t bytes, std::uint32_t claimed) {
             // A PCM header whose chunks fill the claimed size: only the
             // data chunk's length says where the samples end.
             Bytes wav = randomBytes(bytes, 9);
             const Bytes head = text("RIFF....WAVEfmt ");
             std::copy(head.begin(), head.end(), wav.begin());
             putLE32(wav, 4, claimed - 8);
             putLE32(wav, 16, 16);
             const std::uint8_t pcm[16] = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0};
             std::copy(std::begin(pcm), std::end(pcm), wav.begin() + 20);
             const Bytes data = text("data");
             std::copy(data.begin(), data.end(), wav.begin() + 36);
             putLE32(wav, 40, claimed - 44);
             return wav;
         }},
    };
    return formats;
}

Bytes demoJPEG() {
    const Bytes demo = FileCarvingEngine::syntheticDemoImageBytes();
    return Bytes(demo.begin() + 4096, demo.begin() + 4096 + 1715);
}

TEST(ClaimedEnds, AFileAtASectorBoundaryEndsAClaimedLength) {
    const Bytes jpeg = demoJPEG();
    for (const LengthFieldFormat& format : lengthFieldFormats()) {
        SCOPED_TRACE(format.extension);
        ScratchFolder folder;
        struct Case {
            const char* name;
            std::size_t written, claimed, jpegAt;
            std::size_t listedBytes;
            RescueIntegrity grade;
        };
        const Case cases[] = {
            // Cut to 10,000 of 300,000 bytes: the JPEG at the next 4 KiB ends it.
            {"cut", 10000, 300000, 12288, 12288, RescueIntegrity::partial},
            // Whole, then the JPEG past its end: its length stands.
            {"whole", 10000, 10000, 12288, 10000, RescueIntegrity::excellent},
            // A JPEG inside it, off any sector boundary: listed, and the file
            // keeps its length.
            {"holds a file", 20000, 20000, 5000, 20000, RescueIntegrity::excellent},
        };
        for (const Case& row : cases) {
            SCOPED_TRACE(row.name);
            Bytes card = randomBytes(cardBytes, 21);
            place(card, fileAt, format.make(row.written, static_cast<std::uint32_t>(row.claimed)));
            place(card, fileAt + row.jpegAt, jpeg);
            const auto items = carveByOffset(folder / "card.img", card);
            ASSERT_TRUE(items.contains(fileAt));
            const RecoverableFileItem& claimed = items.at(fileAt);
            EXPECT_EQ(claimed.fileExtension, format.extension);
            EXPECT_EQ(claimed.byteLength, static_cast<std::int64_t>(row.listedBytes));
            EXPECT_EQ(claimed.integrity, row.grade);
            ASSERT_TRUE(items.contains(fileAt + row.jpegAt));
            const RecoverableFileItem& whole = items.at(fileAt + row.jpegAt);
            EXPECT_EQ(whole.fileExtension, "jpg");
            EXPECT_EQ(whole.byteLength, static_cast<std::int64_t>(jpeg.size()));
            EXPECT_EQ(whole.integrity, RescueIntegrity::excellent);
        }
    }
}

Bytes demoPNG() {
    const Bytes demo = FileCarvingEngine::syntheticDemoImageBytes();
    const Bytes signature = {0x89, 'P', 'N', 'G'};
    const auto at = std::search(demo.begin(), demo.end(), signature.begin(), signature.end());
    return Bytes(at, at + 69);
}

// An icon whose elements tile its length and whose last element's picture
// ends there (a PNG's IEND) is whole: the PNG inside it, at a sector
// boundary, is its content. The same icon cut inside its first element, a
// JPEG at the next 4 KiB: Partial, ended by the JPEG.
TEST(ClaimedEnds, AnIconWhoseElementsTileIsWholeWithAPictureInside) {
    const Bytes png = demoPNG();
    Bytes icon = text("icns....ic08....");
    const Bytes first = randomBytes(4096 - 16 - 8, 24);
    icon.insert(icon.end(), first.begin(), first.end());
    putBE32(icon, 12, static_cast<std::uint32_t>(8 + first.size()));
    const Bytes element = text("ic07");
    icon.insert(icon.end(), element.begin(), element.end());
    for (int k = 3; k >= 0; --k) icon.push_back(static_cast<std::uint8_t>((8 + png.size()) >> (8 * k)));
    icon.insert(icon.end(), png.begin(), png.end());
    putBE32(icon, 4, static_cast<std::uint32_t>(icon.size()));
    ASSERT_EQ((fileAt + icon.size() - png.size()) % 512, 0u);

    ScratchFolder folder;
    Bytes card = randomBytes(cardBytes, 25);
    place(card, fileAt, icon);
    const std::size_t cutAt = fileAt + 256 * 1024;
    place(card, cutAt, Bytes(icon.begin(), icon.begin() + 2000));
    place(card, cutAt + 4096, demoJPEG());
    const auto items = carveByOffset(folder / "card.img", card);
    ASSERT_TRUE(items.contains(fileAt));
    EXPECT_EQ(items.at(fileAt).byteLength, static_cast<std::int64_t>(icon.size()));
    EXPECT_EQ(items.at(fileAt).integrity, RescueIntegrity::excellent);
    ASSERT_TRUE(items.contains(cutAt));
    EXPECT_EQ(items.at(cutAt).byteLength, 4096);
    EXPECT_EQ(items.at(cutAt).integrity, RescueIntegrity::partial);
    ASSERT_TRUE(items.contains(cutAt + 4096));
    EXPECT_EQ(items.at(cutAt + 4096).byteLength, static_cast<std::int64_t>(demoJPEG().size()));
}

// The listed file's digest is the one of its listed bytes, as a copy gets them.
TEST(ClaimedEnds, ACutClaimIsFingerprintedAtItsNewLength) {
    ScratchFolder folder;
    Bytes card = randomBytes(cardBytes, 22);
    place(card, fileAt, lengthFieldFormats().front().make(10000, 300000));
    place(card, fileAt + 12288, demoJPEG());
    const auto items = carveByOffset(folder / "card.img", card);
    ASSERT_TRUE(items.contains(fileAt));
    const auto copy = folder / "cut.cab";
    writeFile(copy, Bytes(card.begin() + fileAt, card.begin() + fileAt + 12288));
    EXPECT_EQ(items.at(fileAt).sha256.value_or(""), sha256sumOf(copy));
}

struct StreamCase {
    std::string name;
    Bytes file;
    std::size_t placedBytes;  // what of it lies on the card
    std::size_t listedBytes;
    RescueIntegrity grade;
};

TEST(ClaimedEnds, CompressedStreamsShortCutOrDamaged) {
    for (const char* tool : {"zstd", "gzip"})
        if (!testsupport::toolExists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps/test.txt)";
    testsupport::ScratchFolder folder;
    auto made = [&](std::vector<std::string> command, const Bytes& input) {
        const auto path = folder / "input.dat";
        writeFile(path, input);
        command.push_back(path.string());
        std::string out;
        EXPECT_EQ(testsupport::runTool(command, &out), 0) << command.front();
        return Bytes(out.begin(), out.end());
    };
    std::vector<StreamCase> cases;
    // A Zstandard frame of 21 bytes: shorter than the catalog's minimum, whole.
    const Bytes tiny = made({"zstd", "-q", "-c", "--no-check"}, text("carved card!"));
    cases.push_back({"21-byte zstd", tiny, tiny.size(), tiny.size(), RescueIntegrity::excellent});
    // A Zstandard file of stored blocks cut within its first eight blocks,
    // a JPEG at the next 4 KiB: listed up to the JPEG, Partial.
    const Bytes blocks = made({"zstd", "-q", "-c"}, randomBytes(1024 * 1024, 5));
    cases.push_back({"cut zstd", blocks, blocks.size() * 6 / 10, (blocks.size() * 6 / 10 + 4095) / 4096 * 4096,
                     RescueIntegrity::partial});
    // A gzip member whose stored bytes changed: its CRC-32 fails, and it ends
    // after its trailer all the same.
    Bytes damaged = made({"gzip", "-1", "-c", "-n"}, randomBytes(200 * 1024, 6));
    damaged[damaged.size() / 2] ^= 0x40;
    cases.push_back({"damaged gzip", damaged, damaged.size(), damaged.size(), RescueIntegrity::partial});

    const Bytes jpeg = demoJPEG();
    for (const StreamCase& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.file.empty());
        Bytes card = randomBytes(4 * cardBytes, 23);
        place(card, fileAt, Bytes(row.file.begin(), row.file.begin() + static_cast<std::ptrdiff_t>(row.placedBytes)));
        const std::size_t jpegAt = fileAt + (row.placedBytes + 4095) / 4096 * 4096;
        place(card, jpegAt, jpeg);
        const auto items = carveByOffset(folder / "card.img", card);
        ASSERT_TRUE(items.contains(fileAt));
        EXPECT_EQ(items.at(fileAt).byteLength, static_cast<std::int64_t>(row.listedBytes));
        EXPECT_EQ(items.at(fileAt).integrity, row.grade);
        ASSERT_TRUE(items.contains(jpegAt));
        EXPECT_EQ(items.at(jpegAt).byteLength, static_cast<std::int64_t>(jpeg.size()));
    }
}

}  // namespace
}  // namespace lumbra
