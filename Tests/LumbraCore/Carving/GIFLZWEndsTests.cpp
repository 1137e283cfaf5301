// Where a carved GIF ends when its image data is checked: each image's LZW
// code stream is decoded to its End-of-Information code, right before the
// zero size that closes its sub-blocks. GIFs made by ImageMagick and ffmpeg
// stay Excellent and exact; a GIF whose tail was overwritten by noise is
// Partial, and the GIF after it is listed whole; hand-made code streams that
// break one rule each are never Excellent; and past an unreadable sector the
// later images are still checked.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Carving/CarvedChildScan.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra {
namespace {

using carving_test::Bytes;

constexpr std::size_t KiB = 1024;

std::size_t nextSector(std::size_t offset) { return (offset + 511) / 512 * 512; }

// The file `arguments` (the output path last) make in `folder`; empty when
// the tool is missing.
Bytes made(const testsupport::ScratchFolder& folder, const std::string& name, std::vector<std::string> arguments) {
    if (!testsupport::toolExists(arguments.front())) return {};
    arguments.push_back((folder / name).string());
    EXPECT_EQ(testsupport::runTool(arguments), 0) << name;
    return carving_test::readFile(folder / name);
}

Bytes convert(const testsupport::ScratchFolder& folder, const std::string& name,
              const std::vector<std::string>& arguments) {
    // Without dithering, ImageMagick does not clear a 128 MiB table per GIF.
    std::vector<std::string> command = {"convert", "+dither"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return made(folder, name, command);
}

// The GIFs the tools make, made once for the tests below; empty where a tool
// is missing.
struct ToolGIF {
    std::string name;
    Bytes bytes;
};

std::vector<ToolGIF> makeToolGIFs() {
    testsupport::ScratchFolder folder;
    std::vector<ToolGIF> gifs = {
        {"noise", convert(folder, "noise.gif", {"-seed", "3", "-size", "300x200", "xc:", "+noise", "Random"})},
        {"plasma", convert(folder, "plasma.gif", {"-seed", "4", "-size", "400x300", "plasma:fractal"})},
        {"two colours", convert(folder, "mono.gif", {"-size", "64x64", "pattern:checkerboard", "-monochrome"})},
        {"one colour", convert(folder, "white.gif", {"-size", "300x300", "xc:white"})},
        {"interlaced",
         convert(folder, "interlaced.gif", {"-seed", "5", "-size", "240x180", "plasma:fractal", "-interlace", "GIF"})},
        // Three frames of other palettes: each carries a local colour table.
        {"animated, local colour tables",
         convert(folder, "local.gif",
                 {"-delay", "10", "-size", "200x150", "(", "-seed", "6", "plasma:fractal", "-colors", "16", ")", "(",
                  "-seed", "7", "plasma:fractal", "-colors", "200", ")", "(", "-seed", "6", "xc:", "+noise", "Random",
                  ")", "-loop", "0"})},
    };
    if (!gifs.back().bytes.empty())
        gifs.push_back({"animated, frames optimized",
                        convert(folder, "optimized.gif", {(folder / "local.gif").string(), "-layers", "Optimize"})});
    // ffmpeg writes one byte more after the end code when the code ends on a
    // byte boundary.
    gifs.push_back({"ffmpeg clip", made(folder, "clip.gif",
                                        {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc=size=320x240:rate=10", "-t", "2"})});
    return gifs;
}

const Bytes& toolGIF(const std::string& name) {
    static const std::vector<ToolGIF> gifs = makeToolGIFs();
    static const Bytes none;
    for (const ToolGIF& gif : gifs)
        if (gif.name == name) return gif.bytes;
    return none;
}

const std::vector<std::string> toolGIFNames = {"noise",      "plasma",
                                               "two colours", "one colour",
                                               "interlaced", "animated, local colour tables",
                                               "animated, frames optimized", "ffmpeg clip"};

// A copy that differs only in its screen's background colour index, so the
// scan does not take it for a repeat of another.
Bytes marked(Bytes gif, std::uint8_t mark) {
    gif[11] = mark;
    return gif;
}

TEST(GIFLZWEnds, ToolMadeGIFsAreExcellentAndExact) {
    if (toolGIF("noise").empty()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/deps)";
    EXPECT_FALSE(toolGIF("ffmpeg clip").empty()) << "ffmpeg is not installed (scripts/deps/rescue.txt)";
    Bytes card = carving_test::randomBytes(16 * KiB, 71);
    std::vector<std::size_t> offsets;
    for (const std::string& name : toolGIFNames) {
        const Bytes& gif = toolGIF(name);
        ASSERT_GT(gif.size(), 64u) << name;
        // Unaligned starts as well: the proof does not lean on the grid.
        offsets.push_back(card.size() + 512 + offsets.size() * 37);
        carving_test::place(card, offsets.back(), gif);
        const Bytes gap = carving_test::randomBytes(3 * KiB, static_cast<std::uint32_t>(offsets.size()));
        card.insert(card.end(), gap.begin(), gap.end());
    }
    testsupport::ScratchFolder folder;
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", card);
    for (std::size_t k = 0; k < toolGIFNames.size(); ++k) {
        SCOPED_TRACE(toolGIFNames[k]);
        const Bytes& gif = toolGIF(toolGIFNames[k]);
        const auto found = byOffset.find(offsets[k]);
        ASSERT_NE(found, byOffset.end()) << "not listed at " << offsets[k];
        EXPECT_EQ(found->second.integrity, RescueIntegrity::excellent);
        ASSERT_EQ(found->second.byteLength, static_cast<std::int64_t>(gif.size()));
        EXPECT_TRUE(std::equal(gif.begin(), gif.end(), card.begin() + static_cast<std::ptrdiff_t>(offsets[k])));
    }
}

// A GIF cut at several fractions of its length, the rest of it overwritten by
// noise, and another GIF at the next sector boundary (or a few sectors on):
// the noise never decodes as the cut image's code stream, so the cut GIF is
// Partial and ends no later than the next GIF, which is listed whole.
TEST(GIFLZWEnds, ACutGIFIsPartialAndTheGIFAfterItIsListedWhole) {
    const Bytes& next = toolGIF("interlaced");
    if (next.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/deps)";
    const std::string sources[] = {"noise", "plasma", "animated, local colour tables"};
    const double fractions[] = {0.3, 0.45, 0.6, 0.75, 0.9};
    const std::uint32_t seeds[] = {1, 2, 3};

    struct Row {
        std::string name;
        std::size_t cutAt = 0;
        std::size_t nextAt = 0;
        Bytes next;
    };
    std::vector<Row> rows;
    Bytes card = carving_test::randomBytes(8 * KiB, 81);
    std::uint8_t mark = 0;
    for (const std::string& source : sources) {
        for (const double fraction : fractions) {
            for (const std::uint32_t seed : seeds) {
                Row row;
                row.name = source + " cut at " + std::to_string(fraction) + ", noise " + std::to_string(seed);
                // Odd starts too: only the next file needs the sector grid.
                row.cutAt = card.size() + 512 + 13 * seed;
                const Bytes cut = marked(toolGIF(source), ++mark);
                const auto kept = static_cast<std::size_t>(static_cast<double>(cut.size()) * fraction);
                row.nextAt = nextSector(row.cutAt + kept + 1) + 512 * ((seed - 1) * 2);
                row.next = marked(next, mark);
                carving_test::place(card, row.cutAt,
                                    carving_test::randomBytes(row.nextAt - row.cutAt, 1000 * seed + mark));
                carving_test::place(card, row.cutAt, Bytes(cut.begin(), cut.begin() + static_cast<std::ptrdiff_t>(kept)));
                carving_test::place(card, row.nextAt, row.next);
                rows.push_back(std::move(row));
            }
        }
    }
    const Bytes tail = carving_test::randomBytes(16 * KiB, 82);
    card.insert(card.end(), tail.begin(), tail.end());
    testsupport::ScratchFolder folder;
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", card);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        carving_test::expectCutThenWhole(byOffset, row.cutAt, row.nextAt, row.next.size());
    }
}

// The same with an unreadable sector in the second frame, on a card whose
// reads fail there through the read-fault shim: the walk resumes behind the
// sector, and the third frame's code stream, which the noise overwrote, is
// still decoded, so the cut GIF ends no later than the GIF after it.
TEST(GIFLZWEnds, ImagesAfterAnUnreadableSectorAreStillDecoded) {
    const Bytes& animated = toolGIF("animated, local colour tables");
    const Bytes& next = toolGIF("interlaced");
    if (animated.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/deps)";
    lumbra::testing::ScratchFolder folder;
    const std::string shim = lumbra::testing::buildFaultShim(folder);
    if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    const double fractions[] = {0.5, 0.6, 0.7, 0.8, 0.9};
    const std::uint32_t seeds[] = {1, 2, 3, 4, 5, 6};

    struct Row {
        std::string name;
        std::size_t cutAt = 0;
        std::size_t nextAt = 0;
        std::size_t nextBytes = 0;
    };
    std::vector<Row> rows;
    std::string ranges;
    Bytes card = carving_test::randomBytes(8 * KiB, 91);
    std::uint8_t mark = 0;
    for (const double fraction : fractions) {
        for (const std::uint32_t seed : seeds) {
            Row row;
            row.name = "cut at " + std::to_string(fraction) + ", noise " + std::to_string(seed);
            row.cutAt = card.size() + 512 + 13 * seed;
            const Bytes cut = marked(animated, ++mark);
            const auto kept = static_cast<std::size_t>(static_cast<double>(cut.size()) * fraction);
            row.nextAt = nextSector(row.cutAt + kept + 1) + 512 * (seed % 3);
            row.nextBytes = next.size();
            carving_test::place(card, row.cutAt, carving_test::randomBytes(row.nextAt - row.cutAt, 2000 * seed + mark));
            carving_test::place(card, row.cutAt, Bytes(cut.begin(), cut.begin() + static_cast<std::ptrdiff_t>(kept)));
            carving_test::place(card, row.nextAt, marked(next, mark));
            const std::size_t badAt = (row.cutAt + cut.size() * 15 / 100) / 512 * 512;
            ranges += (ranges.empty() ? "" : ",") + std::to_string(badAt) + ":512";
            rows.push_back(std::move(row));
        }
    }
    const Bytes tail = carving_test::randomBytes(16 * KiB, 92);
    card.insert(card.end(), tail.begin(), tail.end());
    const std::string source = folder.file("card.img");
    lumbra::testing::writeFile(source, std::string(card.begin(), card.end()));
    const auto found =
        carving_test::scanInChild(shim, source, {{"LUMBRA_EIO_PATH", source}, {"LUMBRA_EIO_RANGES", ranges}});
    auto at = [&](std::size_t offset) {
        return std::find_if(found.begin(), found.end(), [&](const auto& line) { return line.offset == offset; });
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto cut = at(row.cutAt);
        if (cut == found.end()) {
            ADD_FAILURE() << "the cut GIF is not listed at " << row.cutAt;
        } else {
            EXPECT_EQ(cut->integrity, "Partial");
            EXPECT_LE(row.cutAt + cut->length, row.nextAt);
        }
        const auto after = at(row.nextAt);
        ASSERT_NE(after, found.end()) << "the GIF after it is not listed at " << row.nextAt;
        EXPECT_EQ(after->integrity, "Excellent");
        EXPECT_EQ(after->length, row.nextBytes);
    }
}

// Codes written least significant bit first, as GIF packs them.
class CodeWriter {
public:
    void put(unsigned code, int width) {
        bits_ |= static_cast<std::uint64_t>(code) << count_;
        count_ += width;
        while (count_ >= 8) {
            bytes_.push_back(static_cast<std::uint8_t>(bits_));
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    Bytes finish() {
        if (count_ > 0) bytes_.push_back(static_cast<std::uint8_t>(bits_));
        count_ = 0;
        bits_ = 0;
        return bytes_;
    }

private:
    Bytes bytes_;
    std::uint64_t bits_ = 0;
    int count_ = 0;
};

// A GIF of one width x 1 image with a four-colour table (minimum code size
// 2: Clear is 4, End-of-Information 5, codes of 3 bits while the table has
// fewer than 8 entries), whose code stream is `codes` (each 3 bits wide),
// then `extra` bytes, in sub-blocks of at most 255 bytes.
Bytes handMadeGIF(std::uint16_t width, const std::vector<unsigned>& codes, std::size_t extra = 0) {
    Bytes gif = carving_test::text("GIF89a");
    const Bytes screen = {static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8), 1, 0, 0x81, 0, 0};
    gif.insert(gif.end(), screen.begin(), screen.end());
    for (int colour = 0; colour < 4; ++colour) gif.insert(gif.end(), {std::uint8_t(colour * 60), 0x20, 0x40});
    const Bytes descriptor = {0x2C, 0, 0, 0, 0, static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
                              1, 0, 0x00, 2};
    gif.insert(gif.end(), descriptor.begin(), descriptor.end());
    CodeWriter writer;
    for (unsigned code : codes) writer.put(code, 3);
    Bytes data = writer.finish();
    data.insert(data.end(), extra, 0);
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t size = std::min<std::size_t>(255, data.size() - at);
        gif.push_back(static_cast<std::uint8_t>(size));
        gif.insert(gif.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    gif.push_back(0x00);
    gif.push_back(0x3B);
    return gif;
}

// Pairs of literals, a Clear before each pair so the codes stay 3 bits wide:
// `pairs` x 2 pixels.
std::vector<unsigned> literalPairs(int pairs) {
    std::vector<unsigned> codes;
    for (int k = 0; k < pairs; ++k) codes.insert(codes.end(), {4u, unsigned(k % 4), unsigned((k + 1) % 4)});
    return codes;
}

std::vector<unsigned> with(std::vector<unsigned> codes, const std::vector<unsigned>& more) {
    codes.insert(codes.end(), more.begin(), more.end());
    return codes;
}

TEST(GIFLZWEnds, ACodeStreamIsProvenOnlyWhenEveryCodeHoldsToItsEndCode) {
    constexpr int pairs = 40;
    constexpr std::uint16_t width = 2 * pairs;
    const std::vector<unsigned> body = literalPairs(pairs);
    struct Case {
        std::string name;
        Bytes gif;
        bool proven;
    };
    const std::vector<Case> cases = {
        {"every pixel, then the end code", handMadeGIF(width, with(body, {5})), true},
        {"a Clear right before the end code", handMadeGIF(width, with(body, {4, 5})), true},
        // The table's next entry is 6 after a Clear and a literal: code 6
        // repeats the literal twice.
        {"the code of the entry being made", handMadeGIF(width + 3, with(body, {4, 1, 6, 5})), true},
        {"fewer pixels than the image holds", handMadeGIF(width + 50, with(body, {5})), true},
        {"one byte after the end code's byte", handMadeGIF(width, with(body, {5}), 1), true},
        {"two bytes after the end code's byte", handMadeGIF(width, with(body, {5}), 2), false},
        {"no end code", handMadeGIF(width, body), false},
        {"a code past the table's next entry", handMadeGIF(width + 3, with(body, {4, 1, 7, 5})), false},
        {"an entry code first after a Clear", handMadeGIF(width + 2, with(body, {4, 6, 5})), false},
        {"one pixel more than the image holds", handMadeGIF(width - 1, with(body, {5})), false},
    };
    Bytes card = carving_test::randomBytes(4 * KiB, 61);
    std::vector<std::size_t> offsets;
    for (const Case& testCase : cases) {
        ASSERT_GE(testCase.gif.size(), 64u) << testCase.name;
        offsets.push_back(card.size() + 512);
        carving_test::place(card, offsets.back(), testCase.gif);
        const Bytes gap = carving_test::randomBytes(2 * KiB, static_cast<std::uint32_t>(offsets.size()));
        card.insert(card.end(), gap.begin(), gap.end());
    }
    testsupport::ScratchFolder folder;
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", card);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        const auto found = byOffset.find(offsets[k]);
        ASSERT_NE(found, byOffset.end()) << "not listed at " << offsets[k];
        if (cases[k].proven) {
            EXPECT_EQ(found->second.integrity, RescueIntegrity::excellent);
            EXPECT_EQ(found->second.byteLength, static_cast<std::int64_t>(cases[k].gif.size()));
        } else {
            EXPECT_EQ(found->second.integrity, RescueIntegrity::partial);
        }
    }
}

// Noise holds no GIF; GIF headers with a first image descriptor followed by
// noise are never Excellent.
TEST(GIFLZWEnds, NoiseAfterAGIFHeaderIsNeverAnExcellentGIF) {
    testsupport::ScratchFolder folder;
    Bytes card = carving_test::randomBytes(4 * 1024 * KiB, 51);
    auto gifs = [](const std::map<std::uint64_t, RecoverableFileItem>& items) {
        return std::count_if(items.begin(), items.end(), [](const auto& item) { return item.second.fileExtension == "gif"; });
    };
    EXPECT_EQ(gifs(carving_test::carveByOffset(folder / "noise.img", card)), 0);

    std::vector<std::size_t> offsets;
    for (std::uint32_t k = 0; k < 64; ++k) {
        Bytes header = carving_test::text("GIF89a");
        // 320 x 200, a global table of 256 colours, then an image descriptor
        // of the whole screen with minimum code size 8.
        const Bytes screen = {0x40, 0x01, 0xC8, 0x00, 0xF7, 0, 0};
        header.insert(header.end(), screen.begin(), screen.end());
        const Bytes table = carving_test::randomBytes(768, 200 + k);
        header.insert(header.end(), table.begin(), table.end());
        const Bytes descriptor = {0x2C, 0, 0, 0, 0, 0x40, 0x01, 0xC8, 0x00, 0x00, 8};
        header.insert(header.end(), descriptor.begin(), descriptor.end());
        offsets.push_back(static_cast<std::size_t>(k) * 64 * KiB + 4096);
        carving_test::place(card, offsets.back(), header);
    }
    const auto byOffset = carving_test::carveByOffset(folder / "headers.img", card);
    for (const std::size_t offset : offsets) {
        const auto found = byOffset.find(offset);
        if (found != byOffset.end()) {
            EXPECT_NE(found->second.integrity, RescueIntegrity::excellent) << offset;
        }
    }
}

}  // namespace
}  // namespace lumbra
