// The content checks of the carver's rules (a photo's scans decoded) run
// beside the scan, which goes on as if they pass and goes back where one
// fails: a card of photos whole, cut and undecodable, archives whole and with
// a failed member, and whole files holding files is listed the same, item for
// item and in the same order, with the checks run where they are met.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra {
namespace {

using carving_test::Bytes;
using carving_test::ScratchFolder;

Bytes made(const ScratchFolder& folder, const std::string& name, const std::vector<std::string>& command) {
    EXPECT_EQ(testsupport::runTool(command), 0) << name;
    return carving_test::readFile(folder / name);
}

// What a listing says of an item, all but its identifier.
using Listed = std::tuple<std::uint64_t, std::int64_t, std::string, std::string, std::string, std::string,
                          std::optional<std::string>>;

std::vector<Listed> scanned(const std::filesystem::path& card, bool checksInLine) {
    FileCarvingEngine engine;
    engine.contentChecksInLine = checksInLine;
    std::vector<Listed> reported;
    const std::vector<RecoverableFileItem> items = engine.scan(
        card.string(), std::nullopt, 0, std::nullopt, carving_test::everyCategory(), true, 64, false, {},
        [&](const RecoverableFileItem& item) {
            reported.emplace_back(item.byteOffset, item.byteLength, std::string(rawValue(item.integrity)),
                                  item.fileExtension, item.displayName, item.notes, item.sha256);
        });
    std::vector<Listed> listed;
    for (const RecoverableFileItem& item : items)
        listed.emplace_back(item.byteOffset, item.byteLength, std::string(rawValue(item.integrity)),
                            item.fileExtension, item.displayName, item.notes, item.sha256);
    EXPECT_EQ(reported, listed) << "items are reported in the order they are listed";
    return listed;
}

// Where the scan data of a JPEG begins: after its first start-of-scan segment.
std::size_t scanDataStart(const Bytes& jpeg) {
    for (std::size_t at = 2; at + 4 < jpeg.size();) {
        const std::size_t length = static_cast<std::size_t>(jpeg[at + 2] << 8 | jpeg[at + 3]);
        if (jpeg[at + 1] == 0xDA) return at + 2 + length;
        at += 2 + length;
    }
    return 0;
}

TEST(ChecksBesideScan, CardIsListedAsWithChecksInLine) {
    if (!testsupport::toolExists("convert") || !testsupport::toolExists("cjpeg") || !testsupport::toolExists("zip"))
        GTEST_SKIP() << "ImageMagick, cjpeg and zip make the card (scripts/deps)";
    ScratchFolder folder;
    auto path = [&](const std::string& name) { return (folder / name).string(); };
    made(folder, "source.ppm", {"convert", "-seed", "7", "-size", "1200x900", "plasma:fractal", path("source.ppm")});
    const Bytes baseline = made(folder, "baseline.jpg", {"convert", path("source.ppm"), "-quality", "92", path("baseline.jpg")});
    const Bytes progressive = made(folder, "progressive.jpg", {"convert", path("source.ppm"), "-quality", "90",
                                                               "-interlace", "Plane", path("progressive.jpg")});
    const Bytes sampled = made(folder, "sampled.jpg", {"cjpeg", "-progressive", "-sample", "1x1", "-outfile",
                                                       path("sampled.jpg"), path("source.ppm")});
    // A picture without an FF byte, which written into a photo's scan data
    // leaves its markers as they were.
    const Bytes inner = made(folder, "inner.bmp", {"convert", "-size", "64x48", "xc:#404040", "BMP3:" + path("inner.bmp")});
    ASSERT_TRUE(std::find(inner.begin(), inner.end(), 0xFF) == inner.end());
    carving_test::writeFile(folder / "notes.txt", carving_test::text(carving_test::noise(6000, 5)));
    const Bytes holding = made(folder, "holding.zip", {"zip", "-q", "-0", "-X", "-j", path("holding.zip"),
                                                       path("baseline.jpg")});
    Bytes damaged = made(folder, "damaged.zip", {"zip", "-q", "-0", "-X", "-j", path("damaged.zip"), path("notes.txt"),
                                                 path("sampled.jpg")});
    // A byte of the first member's data changed: its CRC-32 no longer holds.
    damaged[30 + 9 + 100] ^= 0x20;

    Bytes card;
    std::uint32_t seed = 1;
    auto put = [&](const Bytes& file) {
        const Bytes gap = carving_test::randomBytes(4096 + 512 * (seed % 5), seed);
        ++seed;
        card.insert(card.end(), gap.begin(), gap.end());
        card.resize((card.size() + 511) / 512 * 512, 0);
        const std::size_t at = card.size();
        card.insert(card.end(), file.begin(), file.end());
        return at;
    };
    put(baseline);
    // Undecodable: the picture written over the middle of the scan data, at a
    // sector boundary of the card. The marker chain still leads to the end.
    Bytes overwritten = progressive;
    const std::size_t progressiveAt = put(progressive);
    const std::size_t dataAt = scanDataStart(progressive);
    ASSERT_GT(dataAt, 0u);
    const std::size_t innerAt = (progressiveAt + dataAt + 20000 + 511) / 512 * 512;
    ASSERT_LT(innerAt + inner.size() + 2, progressiveAt + progressive.size());
    std::copy(inner.begin(), inner.end(), card.begin() + static_cast<std::ptrdiff_t>(innerAt));
    if (card[innerAt - 1] == 0xFF) card[innerAt - 1] = 0x00;
    put(sampled);
    // Cut: the first half of a photo, then other bytes.
    put(Bytes(baseline.begin(), baseline.begin() + static_cast<std::ptrdiff_t>(baseline.size() / 2)));
    put(holding);
    put(damaged);
    // More photos, repeats among them, than checks may wait at once on a
    // machine of 8 cores.
    for (int copy = 0; copy < 130; ++copy) put(copy % 8 == 0 ? baseline : copy % 8 == 1 ? progressive : sampled);
    const Bytes tail = carving_test::randomBytes(8192, 99);
    card.insert(card.end(), tail.begin(), tail.end());
    const auto cardPath = folder / "card.img";
    carving_test::writeFile(cardPath, card);

    const std::vector<Listed> inLine = scanned(cardPath, true);
    // The undecodable photo is Partial, and the picture inside it is found.
    auto at = [&](std::uint64_t offset) {
        return std::find_if(inLine.begin(), inLine.end(), [&](const Listed& item) { return std::get<0>(item) == offset; });
    };
    ASSERT_NE(at(progressiveAt), inLine.end());
    EXPECT_EQ(std::get<2>(*at(progressiveAt)), "Partial");
    ASSERT_NE(at(innerAt), inLine.end());
    EXPECT_EQ(std::get<3>(*at(innerAt)), "bmp");
    // The checks answer at another moment each time.
    for (int run = 0; run < 4; ++run) EXPECT_EQ(scanned(cardPath, false), inLine) << "run " << run;
}

}  // namespace
}  // namespace lumbra
