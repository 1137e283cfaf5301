// Photos larger than the catalog's size for JPEG (25 MiB), as cjpeg writes a
// 48-megapixel picture at high quality: each is followed by its own structure
// to its end marker, listed whole and Excellent and copied byte-exact; one cut
// short is Partial as far as its walk followed it. Progressive photos of more
// blocks than any photo's refinement masks cover are decoded whole too; one
// of many scans is decoded whole on a card, and a card of them costs what
// its pool pays. A photo written inside a photo's application data is
// listed beside it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>
#include <optional>
#include <string>
#include <vector>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"
#include "Support/ManyScanPhoto.hpp"
#include "Support/ProcessReads.hpp"

namespace lumbra {
namespace {

using carving_test::Bytes;
using carving_test::ScratchFolder;
namespace fs = std::filesystem;

bool haveTools(std::initializer_list<const char*> tools) {
    return std::all_of(tools.begin(), tools.end(), [](const char* tool) { return testsupport::toolExists(tool); });
}

// The large photos are made once and kept in the build tree: making them
// takes longer than scanning them.
fs::path fixtureFolder() {
    const fs::path folder = fs::path(LUMBRA_BINARY_DIR) / "test-fixtures" / "large-photos";
    fs::create_directories(folder);
    return folder;
}

bool run(const std::vector<std::string>& command) {
    std::string output;
    const int status = testsupport::runTool(command, &output);
    EXPECT_EQ(status, 0) << command.front() << ": " << output;
    return status == 0;
}

// A picture of `size` ImageMagick draws: a plasma tile, with Gaussian noise
// of `noise` where it is not empty, repeated across the whole picture; black
// where `noise` is "black".
fs::path picture(const std::string& name, const std::string& size, const std::string& noise) {
    const fs::path path = fixtureFolder() / name;
    if (fs::exists(path)) return path;
    const fs::path making = fixtureFolder() / (name + ".making." + std::to_string(::getpid()));
    std::vector<std::string> command = {"convert", "-size", "1000x750", "-seed", "7", "plasma:fractal"};
    if (noise == "black") command = {"convert", "-size", size, "xc:black"};
    else if (!noise.empty()) command.insert(command.end(), {"-attenuate", noise, "+noise", "Gaussian"});
    if (noise != "black")
        command.insert(command.end(), {"-write", "mpr:tile", "+delete", "-size", size, "tile:mpr:tile"});
    command.push_back("ppm:" + making.string());
    if (run(command)) fs::rename(making, path);
    return path;
}

// The photo cjpeg makes with `options` of the picture `source` gives, kept
// as `name`; the picture is not kept.
fs::path photo(const std::string& name, const std::function<fs::path()>& source,
               const std::vector<std::string>& options) {
    const fs::path path = fixtureFolder() / name;
    if (fs::exists(path)) return path;
    const fs::path making = fixtureFolder() / (name + ".making." + std::to_string(::getpid()));
    const fs::path picture = source();
    std::vector<std::string> command = {"cjpeg"};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {"-outfile", making.string(), picture.string()});
    if (run(command)) fs::rename(making, path);
    std::error_code ignored;
    fs::remove(picture, ignored);
    return path;
}

// A card of 1 MiB of random bytes, then `file` (its first `keep` bytes, all of
// it by default) at a sector boundary that is no window's, then 1 MiB of
// random bytes. Returns where the file begins.
std::uint64_t writeCard(const fs::path& card, const Bytes& file, std::optional<std::size_t> keep = std::nullopt) {
    Bytes bytes = carving_test::randomBytes(1024 * 1024 + 3 * 512, 11);
    const std::uint64_t at = bytes.size();
    bytes.insert(bytes.end(), file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep.value_or(file.size())));
    const Bytes tail = carving_test::randomBytes(1024 * 1024, 12);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    carving_test::writeFile(card, bytes);
    return at;
}

std::vector<RecoverableFileItem> scanned(const fs::path& card) {
    FileCarvingEngine engine;
    return engine.scan(card.string(), std::nullopt, 0, std::nullopt, carving_test::everyCategory(), true, 64, false);
}

const RecoverableFileItem* itemAt(const std::vector<RecoverableFileItem>& items, std::uint64_t offset) {
    const auto item = std::find_if(items.begin(), items.end(),
                                   [&](const RecoverableFileItem& listed) { return listed.byteOffset == offset; });
    return item == items.end() ? nullptr : &*item;
}

// The bytes the engine's recovery writes for `item`.
std::optional<Bytes> recovered(const RecoverableFileItem& item, const fs::path& card, const fs::path& into) {
    FileCarvingEngine engine;
    const RecoveryBatchResult result =
        engine.recoverItems({item}, into.string() + "/", card.string(), std::nullopt, true, false, false);
    EXPECT_EQ(result.recoveredCount, 1) << (result.errors.empty() ? std::string() : result.errors.front());
    for (const auto& entry : fs::recursive_directory_iterator(into))
        if (entry.is_regular_file() && entry.path().filename() == item.displayName)
            return carving_test::readFile(entry.path());
    return std::nullopt;
}

struct LargePhoto {
    const char* name;
    std::vector<std::string> options;
    bool smooth = false;  ///< of the picture without noise (black at 12000 x 8000)
    std::string size = "8000x6000";
};

std::vector<LargePhoto> largePhotos() {
    return {
        {"baseline-q95.jpg", {"-quality", "95"}},
        {"baseline-q98.jpg", {"-quality", "98"}},
        {"progressive-q98.jpg", {"-progressive", "-quality", "98"}},
        {"full-colour-q100.jpg", {"-quality", "100", "-sample", "1x1"}, true},
    };
}

fs::path made(const LargePhoto& wanted) {
    return photo(wanted.name, [&] {
        if (wanted.size == "12000x8000") return picture("black-12000x8000.ppm", wanted.size, "black");
        return wanted.smooth ? picture("smooth-" + wanted.size + ".ppm", wanted.size, "")
                             : picture("noisy-" + wanted.size + ".ppm", wanted.size, "0.7");
    }, wanted.options);
}

// Each photo of 30 to 90 MB is listed whole, Excellent, at its own length,
// and its recovery is the photo byte for byte; its walk, the check of its
// scans and its fingerprint each read it about once, never once per scan.
TEST(LargePhotos, APhotoLargerThanTheCatalogsSizeIsListedWholeAndCopiedByteExact) {
    if (!haveTools({"convert", "cjpeg"})) GTEST_SKIP() << "ImageMagick and cjpeg make the photos (scripts/deps)";
    for (const LargePhoto& wanted : largePhotos()) {
        SCOPED_TRACE(wanted.name);
        const Bytes file = carving_test::readFile(made(wanted));
        ASSERT_GT(file.size(), std::size_t{26'214'400}) << "larger than the catalog's size for JPEG";
        ScratchFolder folder;
        const std::uint64_t at = writeCard(folder / "card.img", file);
        const std::uint64_t readBefore = ::testsupport::bytesReadByThisProcess();
        const auto items = scanned(folder / "card.img");
        const std::uint64_t read = ::testsupport::bytesReadByThisProcess() - readBefore;
        const RecoverableFileItem* item = itemAt(items, at);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->byteLength, static_cast<std::int64_t>(file.size()));
        EXPECT_EQ(item->integrity, RescueIntegrity::excellent);
        EXPECT_EQ(items.size(), 1u) << "nothing inside the photo is listed on its own";
        // The card once, the photo once more for each of its walk, its check
        // and its fingerprint, and a little.
        EXPECT_LT(read, 4 * file.size() + 32 * 1024 * 1024);
        const auto copy = recovered(*item, folder / "card.img", folder / "out");
        ASSERT_TRUE(copy.has_value());
        EXPECT_TRUE(*copy == file) << "the recovery is not the photo";
    }
}

// A large photo cut short, random bytes after the cut, is Partial, and
// listed at least as far as the cut: its walk followed its scans that far.
TEST(LargePhotos, ALargePhotoCutShortKeepsWhatItsWalkFollowed) {
    if (!haveTools({"convert", "cjpeg"})) GTEST_SKIP() << "ImageMagick and cjpeg make the photos (scripts/deps)";
    for (const LargePhoto& wanted : {largePhotos()[1], largePhotos()[2]}) {
        SCOPED_TRACE(wanted.name);
        const Bytes file = carving_test::readFile(made(wanted));
        const std::size_t cut = 28 * 1024 * 1024 + 4096;
        ASSERT_GT(file.size(), cut);
        ScratchFolder folder;
        const std::uint64_t at = writeCard(folder / "card.img", file, cut);
        const auto items = scanned(folder / "card.img");
        const RecoverableFileItem* item = itemAt(items, at);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->integrity, RescueIntegrity::partial);
        EXPECT_GE(item->byteLength, static_cast<std::int64_t>(cut)) << "shorter than the photo's bytes";
        EXPECT_LE(item->byteLength, static_cast<std::int64_t>(cut + 1024 * 1024)) << "past the card's end";
    }
}

// Progressive photos of more blocks than the refinement masks of any photo
// cover (2 Mi): a full-colour 8000 x 6000 one of 16 MB and a black
// 12000 x 8000 one of half a megabyte (four blocks a byte) are decoded
// whole, Excellent, beside the scan and in line alike.
TEST(LargePhotos, AProgressivePhotoOfMoreThanTwoMebiBlocksIsExcellent) {
    if (!haveTools({"convert", "cjpeg"})) GTEST_SKIP() << "ImageMagick and cjpeg make the photos (scripts/deps)";
    const std::vector<LargePhoto> rows = {
        {"progressive-full-colour-q90.jpg", {"-progressive", "-quality", "90", "-sample", "1x1"}, true},
        {"progressive-black-12000x8000.jpg", {"-progressive"}, true, "12000x8000"},
    };
    for (const LargePhoto& wanted : rows) {
        SCOPED_TRACE(wanted.name);
        const Bytes file = carving_test::readFile(made(wanted));
        ScratchFolder folder;
        const std::uint64_t at = writeCard(folder / "card.img", file);
        for (const bool inLine : {false, true}) {
            FileCarvingEngine engine;
            engine.contentChecksInLine = inLine;
            const auto items = engine.scan((folder / "card.img").string(), std::nullopt, 0, std::nullopt,
                                           carving_test::everyCategory(), true, 64, false);
            const RecoverableFileItem* item = itemAt(items, at);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(item->byteLength, static_cast<std::int64_t>(file.size()));
            EXPECT_EQ(item->integrity, RescueIntegrity::excellent) << (inLine ? "in line" : "beside the scan");
        }
    }
}

// The photo of 99 scans (Support/ManyScanPhoto.hpp), whose check makes over
// 200 million block visits.
using lumbra::testsupport::manyScansScans;
using lumbra::testsupport::manyScansSide;

fs::path manyScanPhoto() { return lumbra::testsupport::manyScanPhoto(fixtureFolder()); }

// A copy of `photo` with a comment of its own after its start.
Bytes numbered(const Bytes& photo, std::uint32_t number) {
    Bytes copy(photo.begin(), photo.begin() + 2);
    const Bytes comment = {0xFF, 0xFE, 0x00, 0x06, static_cast<std::uint8_t>(number),
                           static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number >> 16), 'M'};
    copy.insert(copy.end(), comment.begin(), comment.end());
    copy.insert(copy.end(), photo.begin() + 2, photo.end());
    return copy;
}

// The photo of many scans alone on a card of 64 MiB of random bytes (its
// pool holds what the check needs beyond the photo's worth) is decoded
// whole. Cards of 12 and 36 of them, back to back, cost a small multiple of
// their size: the photos whose checks the pool pays for are Excellent, every
// other one is left unchecked (Good) at its whole length, never cut, and
// the count of whole decodings, each over 200 million block visits, does
// not grow with the card beyond what its pool pays; in line and beside the
// scan alike.
TEST(LargePhotos, APhotoOfManyScansIsDecodedWholeButACardOfThemCostsWhatItsPoolPays) {
    if (!haveTools({"cjpeg"})) GTEST_SKIP() << "cjpeg makes the photo (scripts/deps)";
    const Bytes file = carving_test::readFile(manyScanPhoto());
    ASSERT_GT(file.size(), std::size_t{100'000});
    constexpr std::int64_t side = (manyScansSide + 7) / 8;
    constexpr std::int64_t visits = side * side * manyScansScans;
    {
        ScratchFolder folder;
        Bytes card = carving_test::randomBytes(64 * 1024 * 1024, 21);
        const std::size_t at = 5 * 1024 * 1024;
        std::copy(file.begin(), file.end(), card.begin() + static_cast<std::ptrdiff_t>(at));
        carving_test::writeFile(folder / "card.img", card);
        const auto items = scanned(folder / "card.img");
        const RecoverableFileItem* item = itemAt(items, at);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->byteLength, static_cast<std::int64_t>(file.size()));
        EXPECT_EQ(item->integrity, RescueIntegrity::excellent) << "alone on a card, the photo is decoded whole";
    }
    for (const std::uint32_t photos : {12u, 36u}) {
        SCOPED_TRACE(std::to_string(photos) + " photos");
        ScratchFolder folder;
        Bytes card;
        std::vector<std::pair<std::uint64_t, std::size_t>> placed;
        for (std::uint32_t k = 0; k < photos; ++k) {
            const Bytes copy = numbered(file, k);
            placed.emplace_back(card.size(), copy.size());
            card.insert(card.end(), copy.begin(), copy.end());
            card.resize((card.size() + 4095) / 4096 * 4096 + 4096, 0);
        }
        const Bytes tail = carving_test::randomBytes(64 * 1024, 22);
        card.insert(card.end(), tail.begin(), tail.end());
        carving_test::writeFile(folder / "card.img", card);
        std::vector<std::vector<std::tuple<std::uint64_t, std::int64_t, RescueIntegrity>>> runs;
        for (const bool inLine : {true, false}) {
            FileCarvingEngine engine;
            engine.contentChecksInLine = inLine;
            const auto items = engine.scan((folder / "card.img").string(), std::nullopt, 0, std::nullopt,
                                           carving_test::everyCategory(), true, 64, false);
            std::int64_t whole = 0;
            for (const auto& [at, length] : placed) {
                const RecoverableFileItem* item = itemAt(items, at);
                ASSERT_NE(item, nullptr) << at;
                EXPECT_EQ(item->byteLength, static_cast<std::int64_t>(length)) << "cut at " << at;
                EXPECT_NE(item->integrity, RescueIntegrity::partial) << at;
                if (item->integrity == RescueIntegrity::excellent) ++whole;
            }
            // The pool: four times the card and 64 MiB.
            const auto pool = static_cast<std::int64_t>(card.size()) * 4 + 64 * 1024 * 1024;
            EXPECT_LE(whole, 1 + pool / visits) << "decoded whole beyond what the card's pool pays";
            runs.emplace_back();
            for (const RecoverableFileItem& item : items)
                runs.back().emplace_back(item.byteOffset, item.byteLength, item.integrity);
        }
        EXPECT_EQ(runs[0], runs[1]) << "beside the scan, the list is the one in line";
    }
}

// A photo with 60 KB of application data before its scans (an APP9
// segment of random bytes, as a program may keep there), and a small photo
// written inside that segment at a sector boundary: the segment's bytes are
// only placed by its length, so the scan looks inside them and lists the
// small photo whole, while the large one keeps its length and stays
// Excellent, its scans decoding. An EXIF segment's thumbnail stays the
// photo's own.
TEST(LargePhotos, APhotoWrittenInsideAPhotosApplicationSegmentIsListedBesideIt) {
    if (!haveTools({"convert", "cjpeg"})) GTEST_SKIP() << "ImageMagick and cjpeg make the photos (scripts/deps)";
    ScratchFolder folder;
    const auto make = [&](const std::string& name, const std::vector<std::string>& command) {
        EXPECT_TRUE(run(command));
        return carving_test::readFile(folder / name);
    };
    make("outer.ppm", {"convert", "-seed", "3", "-size", "640x480", "plasma:fractal", (folder / "outer.ppm").string()});
    const Bytes outer =
        make("outer.jpg", {"cjpeg", "-quality", "85", "-outfile", (folder / "outer.jpg").string(),
                           (folder / "outer.ppm").string()});
    const Bytes inner = make("inner.jpg", {"convert", "-seed", "4", "-size", "96x72", "plasma:fractal", "-quality",
                                           "80", (folder / "inner.jpg").string()});
    ASSERT_LT(inner.size(), std::size_t{40'000});
    for (const std::size_t innerAt : {std::size_t{2048}, std::size_t{20'480}}) {
        SCOPED_TRACE("the small photo " + std::to_string(innerAt) + " bytes into the large one");
        // SOI, then APP9 of 60,000 bytes holding random bytes and the small photo.
        constexpr std::size_t segmentBytes = 60'000;
        Bytes segment = carving_test::randomBytes(segmentBytes, 31);
        for (auto& byte : segment)
            if (byte == 0xFF) byte = 0x7F;
        std::copy(inner.begin(), inner.end(), segment.begin() + static_cast<std::ptrdiff_t>(innerAt - 6));
        Bytes photo = {0xFF, 0xD8, 0xFF, 0xE9, static_cast<std::uint8_t>((segmentBytes + 2) >> 8),
                       static_cast<std::uint8_t>(segmentBytes + 2)};
        photo.insert(photo.end(), segment.begin(), segment.end());
        photo.insert(photo.end(), outer.begin() + 2, outer.end());
        const fs::path card = folder / "card.img";
        const std::uint64_t at = writeCard(card, photo);
        ASSERT_EQ(at % 512, 0u) << "the photos lie at sector boundaries";
        for (const bool inLine : {false, true}) {
            FileCarvingEngine engine;
            engine.contentChecksInLine = inLine;
            const auto items = engine.scan(card.string(), std::nullopt, 0, std::nullopt, carving_test::everyCategory(),
                                           true, 64, false);
            const RecoverableFileItem* large = itemAt(items, at);
            ASSERT_NE(large, nullptr);
            EXPECT_EQ(large->byteLength, static_cast<std::int64_t>(photo.size()));
            EXPECT_EQ(large->integrity, RescueIntegrity::excellent) << "its own check holds";
            const RecoverableFileItem* small = itemAt(items, at + innerAt);
            ASSERT_NE(small, nullptr) << "the photo written inside the segment is lost";
            EXPECT_EQ(small->byteLength, static_cast<std::int64_t>(inner.size()));
            EXPECT_EQ(small->integrity, RescueIntegrity::excellent);
        }
    }
}

}  // namespace
}  // namespace lumbra
