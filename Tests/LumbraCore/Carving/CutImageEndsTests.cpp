// Images cut short, as a card leaves them when a later file overwrote their
// tail: PNG, JPEG, JPEG 2000, PSD and BMP made by ImageMagick, cut to about
// 55 % and followed at the next 4 KiB boundary by a whole file. The cut
// image's own checks fail where the other bytes begin, so it is Partial and
// the file after it is listed whole, also where the noise after a cut photo
// holds a false end marker. And a GIF with one unreadable sector inside keeps
// its full length: its blocks are picked up again behind it.

#include <gtest/gtest.h>

#include <map>

#include "CarvingTestSupport.hpp"
#include "IvraKit/Formatting/Sha256Stream.hpp"
#include "LumbraCore/Carving/CarvedChildScan.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra {
namespace {

using carving_test::Bytes;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

std::size_t nextBoundary(std::size_t offset) { return (offset + 4095) / 4096 * 4096; }

// A file ImageMagick's convert writes from `arguments` (the output path last);
// empty when convert is missing.
Bytes convert(const testsupport::ScratchFolder& folder, const std::string& name, std::vector<std::string> arguments) {
    if (!testsupport::toolExists("convert")) return {};
    arguments.insert(arguments.begin(), "convert");
    arguments.push_back((folder / name).string());
    EXPECT_EQ(testsupport::runTool(arguments), 0) << name;
    return carving_test::readFile(folder / name);
}

// `jpeg` with a comment right after its start marker, so copies differ.
Bytes commented(const Bytes& jpeg, std::uint8_t mark) {
    Bytes copy = jpeg;
    const Bytes comment = {0xFF, 0xFE, 0x00, 0x04, 0x2A, mark};
    copy.insert(copy.begin() + 2, comment.begin(), comment.end());
    return copy;
}

TEST(CutImageEnds, ACutImageIsPartialAndTheFileAfterItIsListedWhole) {
    testsupport::ScratchFolder folder;
    auto noise = [&](const std::string& name, const std::string& size, const std::string& seed,
                     std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {"-seed", seed, "-size", size, "xc:", "+noise", "Random"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return convert(folder, name, arguments);
    };
    auto plasma = [&](const std::string& name, const std::string& size, const std::string& seed) {
        return convert(folder, name, {"-seed", seed, "-size", size, "plasma:fractal", "-quality", "95"});
    };
    struct Format {
        std::string name;
        Bytes cut;    // before it was cut
        Bytes whole;  // a file of the same format
    };
    const std::vector<Format> formats = {
        {"PNG", noise("cut.png", "900x700", "3"), noise("whole.png", "500x400", "4")},
        {"JPEG", plasma("cut.jpg", "1200x900", "5"), plasma("whole.jpg", "700x500", "6")},
        {"JPEG 2000", noise("cut.jp2", "400x300", "7"), noise("whole.jp2", "300x200", "8")},
        {"PSD", noise("cut.psd", "900x700", "9", {"-compress", "RLE"}),
         noise("whole.psd", "400x300", "10", {"-compress", "RLE"})},
        // Its size field is only a claim: nothing checks the pixels it covers.
        {"BMP", noise("cut.bmp", "400x300", "11"), noise("whole.bmp", "300x200", "12")},
    };
    const Bytes jpeg = plasma("follower.jpg", "640x480", "13");
    if (jpeg.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/deps)";

    struct Row {
        std::string name;
        std::size_t cutAt = 0;
        std::size_t cutBytes = 0;
        std::size_t nextAt = 0;
        Bytes next;
    };
    std::vector<Row> rows;
    auto cutBytes = [](const Row& row) { return static_cast<std::ptrdiff_t>(row.cutBytes); };
    Bytes image = carving_test::randomBytes(64 * KiB, 91);
    std::uint8_t mark = 0;
    for (const Format& format : formats) {
        ASSERT_GT(format.cut.size(), 200 * KiB) << format.name;
        for (const bool sameFormat : {true, false}) {
            Row row;
            row.name = format.name + (sameFormat ? ", then another " + format.name : ", then a JPEG");
            row.next = sameFormat ? format.whole : jpeg;
            if (row.next == jpeg || format.name == "JPEG") row.next = commented(row.next, ++mark);
            row.cutAt = nextBoundary(image.size() + 4096);
            row.cutBytes = format.cut.size() * 55 / 100;
            row.nextAt = nextBoundary(row.cutAt + row.cutBytes);
            // The bytes between the cut and the next file are noise.
            const auto seed = static_cast<std::uint32_t>(row.cutAt);
            carving_test::place(image, row.cutAt, carving_test::randomBytes(row.nextAt - row.cutAt, seed));
            carving_test::place(image, row.cutAt, Bytes(format.cut.begin(), format.cut.begin() + cutBytes(row)));
            carving_test::place(image, row.nextAt, row.next);
            rows.push_back(std::move(row));
        }
    }
    const Bytes tail = carving_test::randomBytes(64 * KiB, 92);
    image.insert(image.end(), tail.begin(), tail.end());
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", image);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        carving_test::expectCutThenWhole(byOffset, row.cutAt, row.nextAt, row.next.size());
    }
}

// A photo cut to about half, noise up to the next 4 KiB boundary and another
// photo there, forty times with other noise: bytes after a cut scan are
// never taken for the photo's own segments, so no cut photo runs over the
// one after it.
TEST(CutImageEnds, ACutPhotoNeverRunsOverThePhotoAfterIt) {
    testsupport::ScratchFolder folder;
    const Bytes photo =
        convert(folder, "photo.jpg", {"-seed", "21", "-size", "800x600", "plasma:fractal", "-quality", "92"});
    const Bytes other =
        convert(folder, "other.jpg", {"-seed", "22", "-size", "320x240", "plasma:fractal", "-quality", "90"});
    if (photo.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/deps)";
    struct Pair {
        std::size_t cutAt = 0;
        std::size_t nextAt = 0;
        Bytes next;
    };
    std::vector<Pair> pairs;
    Bytes image = carving_test::randomBytes(16 * KiB, 31);
    for (std::uint32_t filler = 0; filler < 40; ++filler) {
        Pair pair;
        pair.cutAt = nextBoundary(image.size() + 4096);
        const std::size_t cutBytes = photo.size() * (500 + 2 * filler) / 1000;
        pair.nextAt = nextBoundary(pair.cutAt + cutBytes + 1);
        pair.next = commented(other, static_cast<std::uint8_t>(filler));
        carving_test::place(image, pair.cutAt, carving_test::randomBytes(pair.nextAt - pair.cutAt, 1000 + filler));
        const auto end = photo.begin() + static_cast<std::ptrdiff_t>(cutBytes);
        carving_test::place(image, pair.cutAt, Bytes(photo.begin(), end));
        carving_test::place(image, pair.nextAt, pair.next);
        pairs.push_back(std::move(pair));
    }
    const Bytes tail = carving_test::randomBytes(64 * KiB, 32);
    image.insert(image.end(), tail.begin(), tail.end());
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", image);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const Pair& pair = pairs[k];
        SCOPED_TRACE("filler " + std::to_string(k));
        const auto cut = byOffset.find(pair.cutAt);
        ASSERT_NE(cut, byOffset.end());
        // An end marker found in the noise by searching on is Good at most;
        // one found past the next photo's start is cut there, Partial.
        EXPECT_NE(cut->second.integrity, RescueIntegrity::excellent);
        EXPECT_LE(pair.cutAt + static_cast<std::size_t>(cut->second.byteLength), pair.nextAt);
        const auto next = byOffset.find(pair.nextAt);
        ASSERT_NE(next, byOffset.end());
        EXPECT_EQ(next->second.integrity, RescueIntegrity::excellent);
        EXPECT_EQ(next->second.byteLength, static_cast<std::int64_t>(pair.next.size()));
    }
}

// The same photo cut at half, noise after the cut up to the next 4 KiB
// boundary and another photo there, with noise seeds whose first marker is a
// false end marker FF D9 (about one cut in 300 has one): the scan's codes do
// not decode to the frame's blocks there, so the cut photo is Partial and
// the photo after it is listed whole.
TEST(CutImageEnds, ACutPhotoEndedByAFalseEndMarkerInTheNoiseIsPartial) {
    testsupport::ScratchFolder folder;
    const Bytes photo =
        convert(folder, "photo.jpg", {"-seed", "21", "-size", "800x600", "plasma:fractal", "-quality", "92"});
    const Bytes other =
        convert(folder, "other.jpg", {"-seed", "22", "-size", "320x240", "plasma:fractal", "-quality", "90"});
    if (photo.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/deps)";
    struct Pair {
        std::uint32_t seed = 0;
        std::size_t cutAt = 0;
        std::size_t nextAt = 0;
        Bytes next;
    };
    std::vector<Pair> pairs;
    Bytes image = carving_test::randomBytes(16 * KiB, 33);
    for (const std::uint32_t seed : {271u, 323u, 659u, 854u, 1304u, 1522u}) {
        Pair pair;
        pair.seed = seed;
        pair.cutAt = nextBoundary(image.size() + 4096);
        const std::size_t cutBytes = photo.size() / 2;
        pair.nextAt = nextBoundary(pair.cutAt + cutBytes + 1);
        pair.next = commented(other, static_cast<std::uint8_t>(seed));
        carving_test::place(image, pair.cutAt, Bytes(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(cutBytes)));
        carving_test::place(image, pair.cutAt + cutBytes,
                            carving_test::randomBytes(pair.nextAt - pair.cutAt - cutBytes, seed));
        carving_test::place(image, pair.nextAt, pair.next);
        pairs.push_back(std::move(pair));
    }
    const Bytes tail = carving_test::randomBytes(64 * KiB, 34);
    image.insert(image.end(), tail.begin(), tail.end());
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", image);
    for (const Pair& pair : pairs) {
        SCOPED_TRACE("noise seed " + std::to_string(pair.seed));
        carving_test::expectCutThenWhole(byOffset, pair.cutAt, pair.nextAt, pair.next.size());
    }
}

std::string sha256(const Bytes& bytes) {
    ivra::Sha256Stream hash;
    hash.update(bytes.data(), bytes.size());
    return hash.hexDigest();
}

// An animated GIF with one unreadable sector (or 4 KiB block) inside, on a
// card whose reads fail there through the read-fault shim: its blocks are
// followed again behind it, so it is listed at its full length, Partial, with
// zeros only where the reads failed.
TEST(CutImageEnds, AGIFWithAnUnreadableSectorInsideKeepsItsFullLength) {
    lumbra::testing::ScratchFolder folder;
    const std::string shim = lumbra::testing::buildFaultShim(folder);
    if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    if (!lumbra::testing::haveProgram("convert")) GTEST_SKIP() << "ImageMagick's convert makes the GIF";
    std::vector<std::string> arguments = {"convert", "-delay", "10", "-size", "400x300"};
    for (int frame = 0; frame < 5; ++frame)
        arguments.insert(arguments.end(), {"(", "-seed", std::to_string(40 + frame), "xc:", "+noise", "Random", ")"});
    arguments.insert(arguments.end(), {"-loop", "0", folder.file("animated.gif")});
    ASSERT_EQ(lumbra::testing::runProgram(arguments).exitCode, 0);
    const std::string made = lumbra::testing::readFile(folder.file("animated.gif"));
    const Bytes gif(made.begin(), made.end());
    ASSERT_GT(gif.size(), 700 * KiB);

    struct Case {
        const char* name;
        double into;  // where in the file the unreadable range lies
        std::size_t bytes;
    };
    const Case cases[] = {{"a 512-byte sector at 35 %", 0.35, 512}, {"a 4 KiB block at 70 %", 0.70, 4096}};
    const std::size_t at = MiB + 1536;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto inside = static_cast<std::size_t>(static_cast<double>(gif.size()) * testCase.into);
        const std::size_t badAt = (at + inside) / testCase.bytes * testCase.bytes;
        Bytes card(8 * MiB, 0);
        carving_test::place(card, at, gif);
        const std::string source = folder.file("card.img");
        lumbra::testing::writeFile(source, std::string(card.begin(), card.end()));
        const auto found = carving_test::scanInChild(
            shim, source,
            {{"LUMBRA_EIO_PATH", source},
             {"LUMBRA_EIO_RANGES", std::to_string(badAt) + ":" + std::to_string(testCase.bytes)}});
        const auto item = std::find_if(found.begin(), found.end(), [&](const auto& line) { return line.offset == at; });
        ASSERT_NE(item, found.end()) << "no item at " << at;
        EXPECT_EQ(item->length, gif.size());
        EXPECT_EQ(item->integrity, "Partial");
        Bytes expected = gif;
        std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(badAt - at), testCase.bytes, 0);
        EXPECT_EQ(item->sha256, sha256(expected));
    }
}

}  // namespace
}  // namespace lumbra
