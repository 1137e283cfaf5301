// Cards of photos as cameras and tools write them: every whole photo is listed
// whole, at its length, whatever the photos around it cost to check; the
// list is the same every run, with the checks run in line or beside the scan
// and answering at any moment; and a healthy card is read about once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/CarvedCandidateResolver.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"
#include "Support/ProcessReads.hpp"

namespace lumbra {
namespace {

using carving_test::Bytes;
using carving_test::ScratchFolder;

Bytes made(const ScratchFolder& folder, const std::string& name, const std::vector<std::string>& command) {
    std::string output;
    EXPECT_EQ(testsupport::runTool(command, &output), 0) << name << ": " << output;
    return carving_test::readFile(folder / name);
}

bool haveTools(std::initializer_list<const char*> tools) {
    return std::all_of(tools.begin(), tools.end(), [](const char* tool) { return testsupport::toolExists(tool); });
}

// A copy of `photo` with a comment of its own right after its start, so
// that every copy on a card is a file of its own.
Bytes numbered(const Bytes& photo, std::uint32_t number) {
    Bytes copy(photo.begin(), photo.begin() + 2);
    const Bytes comment = {0xFF, 0xFE, 0x00, 0x06, static_cast<std::uint8_t>(number),
                           static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number >> 16), 'L'};
    copy.insert(copy.end(), comment.begin(), comment.end());
    copy.insert(copy.end(), photo.begin() + 2, photo.end());
    return copy;
}

// A photo of a plasma picture of `size` drawn from `seed`, made by cjpeg
// with `encoder` (its options) or, when that is empty, by ImageMagick at
// quality 85.
Bytes plasmaPhoto(const ScratchFolder& folder, int seed, const std::string& size,
                  const std::vector<std::string>& encoder) {
    const std::string source = (folder / ("look" + std::to_string(seed) + ".ppm")).string();
    const std::string name = "look" + std::to_string(seed) + ".jpg";
    const std::string photo = (folder / name).string();
    made(folder, source, {"convert", "-seed", std::to_string(seed), "-size", size, "plasma:fractal", source});
    if (encoder.empty()) return made(folder, name, {"convert", source, "-quality", "85", photo});
    std::vector<std::string> command = {"cjpeg"};
    command.insert(command.end(), encoder.begin(), encoder.end());
    command.insert(command.end(), {"-outfile", photo, source});
    return made(folder, name, command);
}

// A card being laid out: files one after another, with random bytes between
// them where asked, each file at a sector boundary.
struct Card {
    Bytes bytes;
    struct Placed {
        std::size_t at = 0;
        std::size_t length = 0;
        bool whole = true;
    };
    std::vector<Placed> placed;

    void put(const Bytes& file, std::size_t gap, std::uint32_t seed, bool whole = true) {
        const Bytes filler = carving_test::randomBytes(gap, seed);
        bytes.insert(bytes.end(), filler.begin(), filler.end());
        bytes.resize((bytes.size() + 511) / 512 * 512, 0);
        placed.push_back({bytes.size(), file.size(), whole});
        bytes.insert(bytes.end(), file.begin(), file.end());
    }
    std::filesystem::path write(const ScratchFolder& folder) {
        const Bytes tail = carving_test::randomBytes(64 * 1024, 99);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        const auto path = folder / "card.img";
        carving_test::writeFile(path, bytes);
        return path;
    }
};

// What a listing says of an item, all but its identifier.
using Listed = std::tuple<std::uint64_t, std::int64_t, std::string, std::string, std::string, std::string,
                          std::optional<std::string>>;

struct Scan {
    std::vector<Listed> items;
    /// What the scan asked of its source, as the kernel counted it.
    std::uint64_t bytesRead = 0;
};

Scan scanned(const std::filesystem::path& card, bool checksInLine, bool delayChecks = false, unsigned seed = 0) {
    FileCarvingEngine engine;
    engine.contentChecksInLine = checksInLine;
    if (delayChecks) {
        // Each check waits 0 to 3 ms before it runs: the verdicts answer in
        // another order, at other points of the scan, every run.
        auto random = std::make_shared<std::mt19937>(seed);
        auto lock = std::make_shared<std::mutex>();
        engine.beforeEachCheck = [random, lock] {
            unsigned wait = 0;
            {
                std::lock_guard<std::mutex> held(*lock);
                wait = (*random)() % 3000;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(wait));
        };
    }
    Scan scan;
    const std::uint64_t readBefore = ::testsupport::bytesReadByThisProcess();
    for (const RecoverableFileItem& item : engine.scan(card.string(), std::nullopt, 0, std::nullopt,
                                                       carving_test::everyCategory(), true, 64, false))
        scan.items.emplace_back(item.byteOffset, item.byteLength, std::string(rawValue(item.integrity)),
                                item.fileExtension, item.displayName, item.notes, item.sha256);
    scan.bytesRead = ::testsupport::bytesReadByThisProcess() - readBefore;
    return scan;
}

const Listed* listedAt(const std::vector<Listed>& items, std::uint64_t offset) {
    const auto item = std::find_if(items.begin(), items.end(),
                                   [&](const Listed& listed) { return std::get<0>(listed) == offset; });
    return item == items.end() ? nullptr : &*item;
}

// Every whole photo placed on the card is listed there, Excellent, at its length.
void expectEveryWholePhotoWhole(const Card& card, const std::vector<Listed>& items, const std::string& what) {
    int notWhole = 0;
    for (const Card::Placed& photo : card.placed) {
        if (!photo.whole) continue;
        const Listed* item = listedAt(items, photo.at);
        const bool whole = item && std::get<1>(*item) == static_cast<std::int64_t>(photo.length) &&
                           std::get<2>(*item) == "Excellent";
        if (!whole && ++notWhole <= 3)
            ADD_FAILURE() << what << ": the photo at " << photo.at << " (" << photo.length << " bytes) is "
                          << (item ? std::get<2>(*item) + " at " + std::to_string(std::get<1>(*item)) + " bytes"
                                   : std::string("not listed"));
    }
    EXPECT_EQ(notWhole, 0) << what << ": whole photos not listed whole";
}

// Cards that only photos fill, as cameras and tools leave them: many small
// distinct photos back to back, and progressive photos with a little of
// other data between them. Checking their scans costs more than their bytes
// (a progressive photo's ten scans), yet no photo is cut for it, and the
// checks in line list the same. A test for each card: each takes a minute or
// more of a core's time.
struct SmallOrProgressiveCard {
    const char* name;
    int copies;
    const char* size;
    std::vector<std::string> encoder;  ///< cjpeg's options; none: ImageMagick's defaults
    std::size_t gapBytes;
};

void PrintTo(const SmallOrProgressiveCard& card, std::ostream* out) { *out << card.name; }

class PhotoCardsOfSmallOrProgressivePhotos : public ::testing::TestWithParam<SmallOrProgressiveCard> {};

TEST_P(PhotoCardsOfSmallOrProgressivePhotos, EveryPhotoIsWhole) {
    if (!haveTools({"convert", "cjpeg"})) GTEST_SKIP() << "ImageMagick and cjpeg make the photos (scripts/deps)";
    const SmallOrProgressiveCard& c = GetParam();
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    std::vector<Bytes> looks;
    for (int look = 1; look <= std::min(10, c.copies / 4 + 1); ++look)
        looks.push_back(plasmaPhoto(folder, look, c.size, c.encoder));
    Card card;
    for (int copy = 0; copy < c.copies; ++copy)
        card.put(numbered(looks[static_cast<std::size_t>(copy) % looks.size()], static_cast<std::uint32_t>(copy)),
                 c.gapBytes ? c.gapBytes + 512 * static_cast<std::size_t>(copy % 5) : 0,
                 static_cast<std::uint32_t>(copy + 1));
    const auto cardPath = card.write(folder);

    const Scan beside = scanned(cardPath, false);
    expectEveryWholePhotoWhole(card, beside.items, "checks beside the scan");
    EXPECT_EQ(scanned(cardPath, true).items, beside.items) << "checks in line list the same";
}

const std::vector<std::string> progressive444 = {"-progressive", "-sample", "1x1", "-quality", "90"};
INSTANTIATE_TEST_SUITE_P(
    Cards, PhotoCardsOfSmallOrProgressivePhotos,
    ::testing::Values(
        SmallOrProgressiveCard{"7 KB photos back to back", 900, "200x150", {}, 0},
        SmallOrProgressiveCard{"18 KB photos back to back", 1800, "360x270", {}, 0},
        SmallOrProgressiveCard{"small progressive photos", 80, "200x150", progressive444, 0},
        SmallOrProgressiveCard{"progressive 4:4:4 photos of 1200 x 900, random bytes between", 90, "1200x900",
                               progressive444, 4096},
        // Few bytes for many blocks: decoding takes about ten times the length.
        SmallOrProgressiveCard{"progressive photos of 2400 x 1800 at quality 20", 12, "2400x1800",
                               {"-progressive", "-quality", "20"}, 4096}),
    [](const ::testing::TestParamInfo<SmallOrProgressiveCard>& info) {
        std::string name;
        for (const char* at = info.param.name; *at; ++at)
            if (std::isalnum(static_cast<unsigned char>(*at))) name += *at;
        return name;
    });

// Progressive photos of 4000 x 3000 of a flat or smooth picture (black,
// grey, a sky's gradient, a blurred plasma) as ImageMagick and cjpeg write
// them: a few bytes code many blocks (a band of zeros is one end-of-band
// run), so checking their scans costs far more than their length. Each is
// whole alone; three of them before ordinary photos leave every photo
// whole; and in PDFs that img2pdf writes around them, before ordinary PDFs,
// every PDF is whole. The checks in line list the same.
TEST(PhotoCards, SmoothProgressivePhotosAndThoseAfterThemAreWhole) {
    if (!haveTools({"convert", "cjpeg", "img2pdf"}))
        GTEST_SKIP() << "ImageMagick, cjpeg and img2pdf make the photos (scripts/deps)";
    ScratchFolder folder;
    auto path = [&](const std::string& name) { return (folder / name).string(); };
    made(folder, "black.ppm", {"convert", "-size", "4000x3000", "xc:black", path("black.ppm")});
    made(folder, "grey.ppm", {"convert", "-size", "4000x3000", "xc:gray50", path("grey.ppm")});
    made(folder, "sky.ppm", {"convert", "-size", "4000x3000", "gradient:skyblue-white", path("sky.ppm")});
    made(folder, "blur.ppm", {"convert", "-seed", "3", "-size", "400x300", "plasma:fractal", "-blur", "0x4",
                              "-resize", "4000x3000!", path("blur.ppm")});
    struct Smooth {
        const char* name;
        const char* picture;
        const char* quality;
        bool magick;
    };
    const Smooth smooth[] = {
        {"black, ImageMagick", "black", "92", true},  {"grey, ImageMagick", "grey", "75", true},
        {"sky, ImageMagick", "sky", "85", true},      {"blurred, ImageMagick", "blur", "30", true},
        {"black, cjpeg", "black", "50", false},       {"grey, cjpeg", "grey", "75", false},
        {"sky, cjpeg", "sky", "85", false},           {"blurred, cjpeg", "blur", "30", false},
    };
    std::vector<Bytes> photos;
    for (const Smooth& photo : smooth) {
        const std::string name = std::string(photo.picture) + (photo.magick ? "-im" : "-cj") + ".jpg";
        const std::string ppm = path(std::string(photo.picture) + ".ppm");
        photos.push_back(photo.magick ? made(folder, name, {"convert", ppm, "-interlace", "JPEG", "-quality",
                                                            photo.quality, path(name)})
                                      : made(folder, name, {"cjpeg", "-progressive", "-quality", photo.quality,
                                                            "-outfile", path(name), ppm}));
    }
    std::vector<Bytes> ordinary;
    for (int look = 1; look <= 5; ++look) ordinary.push_back(plasmaPhoto(folder, 40 + look, "640x480", {"-quality", "85"}));

    auto scanBoth = [&](Card& card, const std::string& what) {
        const auto cardPath = card.write(folder);
        const Scan beside = scanned(cardPath, false);
        expectEveryWholePhotoWhole(card, beside.items, what);
        EXPECT_EQ(scanned(cardPath, true).items, beside.items) << what << ": checks in line list the same";
    };
    for (std::size_t k = 0; k < photos.size(); ++k) {
        Card alone;
        alone.put(photos[k], 0, 1);
        scanBoth(alone, std::string(smooth[k].name) + ", alone");
    }
    for (std::size_t first = 0; first < photos.size(); first += 4) {
        Card card;
        for (std::size_t k = first; k < first + 3; ++k) card.put(photos[k], 1024, static_cast<std::uint32_t>(k + 1));
        for (std::uint32_t copy = 0; copy < 40; ++copy)
            card.put(numbered(ordinary[copy % ordinary.size()], copy), copy % 3 ? 0 : 1536, copy + 20);
        scanBoth(card, std::string("three smooth photos from ") + smooth[first].name + ", then ordinary ones");
    }
    // img2pdf keeps each JPEG as it is, a DCTDecode stream of the PDF.
    Card pdfs;
    for (std::size_t k = 0; k < 5; ++k) {
        const std::string name = "smooth" + std::to_string(k) + ".pdf";
        carving_test::writeFile(folder / "in.jpg", photos[k]);
        pdfs.put(made(folder, name, {"img2pdf", path("in.jpg"), "-o", path(name)}), 1024,
                 static_cast<std::uint32_t>(k + 1));
    }
    for (std::uint32_t k = 0; k < 12; ++k) {
        const std::string name = "ordinary" + std::to_string(k) + ".pdf";
        carving_test::writeFile(folder / "in.jpg", numbered(ordinary[k % ordinary.size()], k));
        pdfs.put(made(folder, name, {"img2pdf", path("in.jpg"), "-o", path(name)}), k % 2 ? 512 : 0, k + 30);
    }
    scanBoth(pdfs, "PDFs of smooth photos, then ordinary PDFs");
}

// A card read once: the bytes the scan asks of a healthy card of photos are
// about the card's size, whether the checks run in line or beside the scan,
// however late they answer. A verdict that has not come sends the scan
// nowhere, and a whole photo's check never runs out.
TEST(PhotoCards, AHealthyCardOfPhotosIsReadAboutOnce) {
    if (!haveTools({"convert", "cjpeg"})) GTEST_SKIP() << "ImageMagick and cjpeg make the photos (scripts/deps)";
    ScratchFolder folder;
    std::vector<Bytes> looks;
    for (int look = 1; look <= 6; ++look)
        looks.push_back(plasmaPhoto(folder, look, look % 2 ? "240x180" : "1200x900",
                                    {look % 3 == 1 ? "-optimize" : "-progressive", "-quality", "88"}));
    Card card;
    for (int copy = 0; copy < 150; ++copy)
        card.put(numbered(looks[static_cast<std::size_t>(copy) % looks.size()], static_cast<std::uint32_t>(copy)),
                 copy % 4 == 0 ? 2048 : 0, static_cast<std::uint32_t>(copy + 7));
    const auto cardPath = card.write(folder);
    const auto cardBytes = static_cast<double>(card.bytes.size());
    ASSERT_GT(cardBytes, 3.0 * FileCarvingEngine::windowBytes) << "the card spans several windows";

    for (const bool inLine : {true, false}) {
        SCOPED_TRACE(inLine ? "checks in line" : "checks beside the scan, answering late");
        const Scan scan = scanned(cardPath, inLine, !inLine, 3);
        expectEveryWholePhotoWhole(card, scan.items, inLine ? "in line" : "beside");
        // A photo that runs past a window is walked from the source: at most
        // one photo's bytes for each window end.
        const double pastWindows = (cardBytes / FileCarvingEngine::windowStepBytes + 1) * 400 * 1024;
        EXPECT_LE(static_cast<double>(scan.bytesRead), 1.2 * cardBytes + pastWindows)
            << "the card of " << card.bytes.size() << " bytes was read " << scan.bytesRead / cardBytes << " times";
    }
}

// Photos of every encoder at hand, whole and cut, after one large
// progressive photo whose check takes long: listed the same with the checks
// in line and beside the scan, whenever each check answers, run after run;
// every whole photo whole.
TEST(PhotoCards, ACardOfEveryEncoderIsListedTheSameEveryRun) {
    if (!haveTools({"convert", "cjpeg", "jpegtran", "ffmpeg", "exiftool"}))
        GTEST_SKIP() << "ImageMagick, libjpeg-turbo, ffmpeg and exiftool make the photos (scripts/deps)";
    ScratchFolder folder;
    auto path = [&](const std::string& name) { return (folder / name).string(); };
    made(folder, "large.ppm", {"convert", "-seed", "3", "-size", "3000x2250", "plasma:fractal", path("large.ppm")});
    const Bytes large = made(folder, "large.jpg", {"cjpeg", "-progressive", "-sample", "1x1", "-quality", "92",
                                                   "-outfile", path("large.jpg"), path("large.ppm")});
    made(folder, "small.ppm", {"convert", "-seed", "5", "-size", "640x480", "plasma:fractal", path("small.ppm")});
    const std::vector<std::vector<std::string>> encoders = {
        {"cjpeg", "-quality", "90", "-outfile", path("e0.jpg"), path("small.ppm")},
        {"cjpeg", "-progressive", "-quality", "80", "-outfile", path("e1.jpg"), path("small.ppm")},
        {"cjpeg", "-optimize", "-restart", "2", "-sample", "2x1", "-outfile", path("e2.jpg"), path("small.ppm")},
        {"cjpeg", "-grayscale", "-progressive", "-outfile", path("e3.jpg"), path("small.ppm")},
        {"convert", path("small.ppm"), "-quality", "75", "-interlace", "JPEG", path("e4.jpg")},
        {"convert", path("small.ppm"), "-quality", "95", "-sampling-factor", "2x2", path("e5.jpg")},
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", path("small.ppm"), "-q:v", "4", path("e6.jpg")},
        {"jpegtran", "-progressive", "-copy", "all", "-outfile", path("e7.jpg"), path("e0.jpg")},
        {"jpegtran", "-optimize", "-rotate", "90", "-outfile", path("e8.jpg"), path("e5.jpg")},
    };
    std::vector<Bytes> photos;
    for (std::size_t k = 0; k < encoders.size(); ++k) photos.push_back(made(folder, "e" + std::to_string(k) + ".jpg",
                                                                            encoders[k]));
    // One with a camera's EXIF block, written by exiftool.
    std::string output;
    ASSERT_EQ(testsupport::runTool({"exiftool", "-q", "-overwrite_original", "-Make=Lumen", "-Model=One",
                                    "-DateTimeOriginal=2024:05:06 07:08:09", path("e1.jpg")},
                                   &output),
              0)
        << output;
    photos.push_back(carving_test::readFile(folder / "e1.jpg"));

    Card card;
    card.put(large, 4096, 1);
    for (int copy = 0; copy < 180; ++copy) {
        const Bytes& photo = photos[static_cast<std::size_t>(copy) % photos.size()];
        const Bytes numberedPhoto = numbered(photo, static_cast<std::uint32_t>(copy));
        if (copy % 3 == 2) {
            // Cut short, other bytes behind it.
            card.put(Bytes(numberedPhoto.begin(), numberedPhoto.begin() + static_cast<std::ptrdiff_t>(
                                                                              numberedPhoto.size() * (30 + copy % 50) / 100)),
                     1024, static_cast<std::uint32_t>(copy + 2), false);
        } else {
            card.put(numberedPhoto, copy % 2 ? 1536 : 0, static_cast<std::uint32_t>(copy + 2));
        }
    }
    const auto cardPath = card.write(folder);

    const Scan inLine = scanned(cardPath, true);
    expectEveryWholePhotoWhole(card, inLine.items, "in line");
    for (unsigned run = 0; run < 3; ++run)
        EXPECT_EQ(scanned(cardPath, false, true, run + 1).items, inLine.items) << "run " << run << " beside the scan";
}

// Two photos' checks left to the workers, settled in either order against
// one pool: the pool, and the items, are what checking both in line gives.
// A check never draws on the pool once its photo is taken, so when it
// answers changes nothing another candidate may spend. The first photo, a
// black progressive one, costs many times its length to check.
TEST(PhotoCards, TwoChecksSettledInEitherOrderLeaveThePoolAsInLine) {
    if (!haveTools({"convert", "cjpeg"})) GTEST_SKIP() << "ImageMagick and cjpeg make the photos (scripts/deps)";
    namespace resolver = CarvedCandidateResolver;
    ScratchFolder folder;
    auto path = [&](const std::string& name) { return (folder / name).string(); };
    made(folder, "a.ppm", {"convert", "-seed", "8", "-size", "800x600", "plasma:fractal", path("a.ppm")});
    const Bytes progressive = made(folder, "a.jpg", {"convert", "-size", "4000x3000", "xc:black", "-interlace",
                                                     "JPEG", "-quality", "92", path("a.jpg")});
    const Bytes baseline = made(folder, "b.jpg", {"convert", path("a.ppm"), "-quality", "70", path("b.jpg")});
    Card card;
    card.put(progressive, 0, 1);
    card.put(baseline, 2048, 2);
    const auto cardPath = card.write(folder);
    const int fd = ::open(cardPath.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const FileSignatureSpec* jpeg = FileSignatureCatalog::signature("jpeg");
    ASSERT_NE(jpeg, nullptr);

    // A pool nearly spent, so that any check drawing on it would show.
    const std::uint64_t cardBytes = card.bytes.size();
    struct Taken {
        std::optional<resolver::ResolvedCandidate> resolved;
        resolver::WorkPool pool;
    };
    auto take = [&](resolver::WorkPool& pool, std::size_t photo, bool checksLater) {
        const std::uint64_t at = card.placed[photo].at;
        resolver::WorkBudget work;
        work.allowed = pool.allowedFor(0, at, cardBytes);
        auto resolved = resolver::resolveCandidate(fd, 512, *jpeg, at, cardBytes, cardPath.string(), 1,
                                                   carving_test::everyCategory(), nullptr, 0, {}, true, &work,
                                                   checksLater);
        pool.charge(0, at, work.allowed, work.spent, resolved ? resolver::verifiedBytes(*resolved) : 0, work.drawn);
        return resolved;
    };
    auto freshPool = [&] {
        resolver::WorkPool pool(cardBytes, 1);
        pool.charge(0, 0, resolver::candidateWorkLimit, pool.left() - 1000, 0);
        return pool;
    };

    resolver::WorkPool inLinePool = freshPool();
    const auto firstInLine = take(inLinePool, 0, false);
    const auto secondInLine = take(inLinePool, 1, false);
    ASSERT_TRUE(firstInLine && secondInLine);
    ASSERT_FALSE(firstInLine->pending || secondInLine->pending);
    EXPECT_EQ(firstInLine->item.integrity, RescueIntegrity::excellent);
    EXPECT_EQ(secondInLine->item.integrity, RescueIntegrity::excellent);

    for (const bool secondFirst : {false, true}) {
        SCOPED_TRACE(secondFirst ? "the second photo's check answers first" : "in card order");
        resolver::WorkPool pool = freshPool();
        auto first = take(pool, 0, true);
        auto second = take(pool, 1, true);
        ASSERT_TRUE(first && second && first->pending && second->pending);
        const resolver::ContentVerdict firstVerdict = first->pending->check();
        const resolver::ContentVerdict secondVerdict = second->pending->check();
        EXPECT_GT(firstVerdict.spent, 3 * static_cast<std::int64_t>(progressive.size()))
            << "the black photo's check costs more than three times its length";
        std::vector<std::pair<std::optional<resolver::ResolvedCandidate>*, resolver::ContentVerdict>> order = {
            {&first, firstVerdict}, {&second, secondVerdict}};
        if (secondFirst) std::swap(order[0], order[1]);
        for (auto& [resolved, verdict] : order) {
            const resolver::PendingContent::Settled settled = (*resolved)->pending->settle(verdict, false);
            EXPECT_TRUE(settled.asAssumed) << "a whole photo's check passes as assumed";
        }
        EXPECT_EQ(pool.left(), inLinePool.left());
        EXPECT_EQ(pool.allowedFor(0, cardBytes - 1, cardBytes), inLinePool.allowedFor(0, cardBytes - 1, cardBytes));
        EXPECT_EQ(first->item.byteLength, firstInLine->item.byteLength);
        EXPECT_EQ(second->item.byteLength, secondInLine->item.byteLength);
    }
    ::close(fd);
}

}  // namespace
}  // namespace lumbra
