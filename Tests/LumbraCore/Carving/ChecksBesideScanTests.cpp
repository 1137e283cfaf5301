// The content checks of the carver's rules (a photo's scans decoded, an
// archive's members summed, a PDF's streams inflated and decoded, a clip's
// frames decoded, a cabinet's blocks summed) run beside the scan, which goes
// on as if they pass and goes back where one fails: a card of photos whole,
// cut and undecodable, archives whole and with a failed member, and whole
// files holding files is listed the same, item for item and in the same
// order, with the checks run where they are met.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/CarvedCandidateResolver.hpp"
#include "LumbraCore/Engine/Carving/DigestWorkers.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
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

// Files whose checks read the pictures they hold, each made by its tool:
// scanned pages as a PDF (img2pdf: each page's JPEG decoded), the same pages
// with compressed object streams (qpdf: its streams inflated), an MJPEG AVI
// (ffmpeg: each frame decoded, its index matched) and a stored cabinet (gcab:
// each data block's checksum).
struct Holder {
    std::string name;
    Bytes bytes;
    bool cabinet = false;
};

std::vector<Holder> holders(const ScratchFolder& folder) {
    auto path = [&](const std::string& name) { return (folder / name).string(); };
    std::vector<std::string> pages;
    for (int page = 1; page <= 3; ++page) {
        pages.push_back(path("page" + std::to_string(page) + ".jpg"));
        made(folder, "page" + std::to_string(page) + ".jpg",
             {"convert", "-seed", std::to_string(page), "-size", "400x300", "plasma:fractal", "-quality", "90",
              pages.back()});
    }
    std::vector<std::string> img2pdf = {"img2pdf"}, gcab = {"gcab", "-c", path("stored.cab")};
    img2pdf.insert(img2pdf.end(), pages.begin(), pages.end());
    img2pdf.insert(img2pdf.end(), {"-o", path("scan.pdf")});
    gcab.insert(gcab.end(), pages.begin(), pages.end());
    return {
        {"PDF of JPEG pages", made(folder, "scan.pdf", img2pdf)},
        {"compressed PDF", made(folder, "streams.pdf", {"qpdf", "--object-streams=generate", "--compress-streams=y",
                                                        path("scan.pdf"), path("streams.pdf")})},
        {"MJPEG AVI", made(folder, "clip.avi",
                           {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=320x240:rate=25", "-t", "2", "-c:v", "mjpeg", "-q:v", "3", "-f", "avi",
                            path("clip.avi")})},
        {"stored cabinet", made(folder, "stored.cab", gcab), true},
    };
}

// A sector of the card, for a holder placed at `at`, inside a picture it holds
// from that picture's middle on, where `count` bytes leave the picture's last
// bytes and every cabinet block header as they were; 0 when none.
std::size_t sectorInsidePicture(const Holder& holder, std::size_t at, std::size_t count) {
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    auto le = [&](std::size_t from, int bytes) {
        std::size_t value = 0;
        for (int k = bytes - 1; k >= 0; --k) value = value << 8 | holder.bytes[from + static_cast<std::size_t>(k)];
        return value;
    };
    if (holder.cabinet)
        for (std::size_t block = le(36, 4); block + 8 <= holder.bytes.size(); block += 8 + le(block + 4, 2))
            blocks.emplace_back(block + 8, block + 8 + le(block + 4, 2));
    static const Bytes start = {0xFF, 0xD8, 0xFF}, end = {0xFF, 0xD9};
    const auto first = holder.bytes.begin() + static_cast<std::ptrdiff_t>(holder.bytes.size() / 2);
    for (auto picture = std::search(first, holder.bytes.end(), start.begin(), start.end());
         picture != holder.bytes.end();
         picture = std::search(picture + 1, holder.bytes.end(), start.begin(), start.end())) {
        const auto from = static_cast<std::size_t>(picture - holder.bytes.begin()) + 1024;
        const auto to = static_cast<std::size_t>(std::search(picture + 1, holder.bytes.end(), end.begin(), end.end()) -
                                                 holder.bytes.begin());
        for (std::size_t sector = (at + from + 511) / 512 * 512; sector + count + 64 <= at + to; sector += 512)
            if (blocks.empty() || std::any_of(blocks.begin(), blocks.end(), [&](const auto& block) {
                    return block.first <= sector - at && sector - at + count <= block.second;
                }))
                return sector;
    }
    return 0;
}

TEST(ChecksBesideScan, FilesHoldingPicturesAreListedAsWithChecksInLine) {
    for (const char* tool : {"convert", "img2pdf", "qpdf", "ffmpeg", "gcab"})
        if (!testsupport::toolExists(tool)) GTEST_SKIP() << tool << " makes the card (scripts/deps)";
    ScratchFolder folder;
    const std::vector<Holder> files = holders(folder);
    const Bytes photo = made(folder, "small.jpg", {"convert", "-seed", "77", "-size", "64x48", "plasma:fractal",
                                                   "-quality", "80", (folder / "small.jpg").string()});
    Bytes card = carving_test::randomBytes(8192, 3);
    struct Placed {
        std::string name;
        std::size_t at = 0, photoAt = 0;
    };
    std::vector<Placed> placed;
    for (int round = 0; round < 3; ++round) {
        for (const Holder& holder : files) {
            ASSERT_FALSE(holder.bytes.empty()) << holder.name;
            Placed row{holder.name, (card.size() + 4095) / 4096 * 4096};
            card.resize(row.at, 0);
            card.insert(card.end(), holder.bytes.begin(), holder.bytes.end());
            // Every other copy has a photo written over a picture it holds,
            // as a camera writes into a deleted file's reused cluster.
            if (round != 1) {
                // Each photo carries its own comment, so none repeats another.
                Bytes own = photo;
                const Bytes comment = {0xFF, 0xFE, 0x00, 0x03, static_cast<std::uint8_t>(placed.size())};
                own.insert(own.begin() + 2, comment.begin(), comment.end());
                row.photoAt = sectorInsidePicture(holder, row.at, own.size());
                ASSERT_NE(row.photoAt, 0u) << holder.name;
                carving_test::place(card, row.photoAt, own);
            }
            placed.push_back(row);
            const Bytes gap = carving_test::randomBytes(5000, static_cast<std::uint32_t>(placed.size()));
            card.insert(card.end(), gap.begin(), gap.end());
        }
    }
    const auto cardPath = folder / "card.img";
    carving_test::writeFile(cardPath, card);

    const std::vector<Listed> inLine = scanned(cardPath, true);
    auto at = [&](std::uint64_t offset) {
        return std::find_if(inLine.begin(), inLine.end(), [&](const Listed& item) { return std::get<0>(item) == offset; });
    };
    for (const Placed& row : placed) {
        SCOPED_TRACE(row.name + (row.photoAt ? ", a photo over a picture it holds" : ", whole"));
        ASSERT_NE(at(row.at), inLine.end());
        EXPECT_EQ(std::get<2>(*at(row.at)), row.photoAt ? "Partial" : "Excellent");
        if (row.photoAt) {
            ASSERT_NE(at(row.photoAt), inLine.end()) << "the photo inside it is not listed";
            EXPECT_EQ(std::get<3>(*at(row.photoAt)), "jpg");
        }
    }
    for (int run = 0; run < 4; ++run) EXPECT_EQ(scanned(cardPath, false), inLine) << "run " << run;
}

// The scanning thread leaves the check of what such a file holds to the
// workers: it takes the file as whole, and the check's verdict keeps that
// item, or, for a copy with a photo over a picture it holds, makes it Partial.
TEST(ChecksBesideScan, ChecksOfFilesHoldingPicturesAreLeftToTheWorkers) {
    for (const char* tool : {"convert", "img2pdf", "qpdf", "ffmpeg", "gcab"})
        if (!testsupport::toolExists(tool)) GTEST_SKIP() << tool << " makes the files (scripts/deps)";
    namespace resolver = CarvedCandidateResolver;
    ScratchFolder folder;
    const Bytes photo = made(folder, "small.jpg", {"convert", "-seed", "77", "-size", "64x48", "plasma:fractal",
                                                   "-quality", "80", (folder / "small.jpg").string()});
    for (const Holder& holder : holders(folder)) {
        const std::string id = holder.cabinet ? "cab" : holder.name == "MJPEG AVI" ? "avi" : "pdf";
        const FileSignatureSpec* spec = FileSignatureCatalog::signature(id);
        ASSERT_NE(spec, nullptr);
        Bytes overwritten = holder.bytes;
        const std::size_t photoAt = sectorInsidePicture(holder, 0, photo.size());
        ASSERT_NE(photoAt, 0u) << holder.name;
        carving_test::place(overwritten, photoAt, photo);
        for (const bool whole : {true, false}) {
            SCOPED_TRACE(holder.name + (whole ? ", whole" : ", a photo over a picture it holds"));
            Bytes file = whole ? holder.bytes : overwritten;
            file.resize(file.size() + 64 * 1024, 0);
            const auto path = folder / "one.img";
            carving_test::writeFile(path, file);
            const int fd = ::open(path.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            resolver::WorkBudget work;
            const auto resolved = resolver::resolveCandidate(
                fd, 512, *spec, 0, file.size(), path.string(), 1, carving_test::everyCategory(), file.data(),
                static_cast<std::int64_t>(file.size()), {}, true, &work, true);
            ASSERT_TRUE(resolved.has_value());
            EXPECT_EQ(resolved->item.integrity, RescueIntegrity::excellent);
            EXPECT_EQ(resolved->item.byteLength, static_cast<std::int64_t>(holder.bytes.size()));
            ASSERT_NE(resolved->pending, nullptr) << "the check ran on the scanning thread";
            const resolver::PendingContent::Settled settled =
                resolved->pending->settle(resolved->pending->check(), false);
            ::close(fd);
            EXPECT_EQ(settled.asAssumed, whole);
            if (!whole) {
                ASSERT_TRUE(settled.resolved.has_value());
                EXPECT_EQ(settled.resolved->item.integrity, RescueIntegrity::partial);
                EXPECT_EQ(settled.resolved->item.byteLength, static_cast<std::int64_t>(holder.bytes.size()));
            }
        }
    }
}

// A candidate given a budget far below what reading every picture its file
// holds takes (a clip's frames, a PDF's pictures, a cabinet's blocks): the
// check of a file whose walk proves its end has an allowance of its own, in
// line as beside the scan, and reaches every picture, so the scan passes
// over the file and lists none of them. A Motion-JPEG MOV's check follows
// its sample table to the last frame.
TEST(ChecksBesideScan, ACheckOfAProvenFileReachesEveryPictureWhateverItsCandidatesBudget) {
    for (const char* tool : {"convert", "img2pdf", "qpdf", "ffmpeg", "gcab"})
        if (!testsupport::toolExists(tool)) GTEST_SKIP() << tool << " makes the files (scripts/deps)";
    namespace resolver = CarvedCandidateResolver;
    ScratchFolder folder;
    std::vector<Holder> files = holders(folder);
    files.push_back({"MJPEG MOV", made(folder, "clip.mov",
                                       {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc2=size=320x240:rate=25", "-t", "4", "-c:v", "mjpeg", "-q:v", "3",
                                        "-f", "mov", (folder / "clip.mov").string()})});
    for (const Holder& holder : files) {
        SCOPED_TRACE(holder.name);
        const std::string id = holder.cabinet                  ? "cab"
                               : holder.name == "MJPEG AVI"    ? "avi"
                               : holder.name == "MJPEG MOV"    ? "mov_qt"
                                                               : "pdf";
        const FileSignatureSpec* spec = FileSignatureCatalog::signature(id);
        ASSERT_NE(spec, nullptr);
        Bytes file = holder.bytes;
        file.resize(file.size() + 64 * 1024, 0);
        const auto path = folder / "one.img";
        carving_test::writeFile(path, file);
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        auto resolve = [&](std::int64_t allowed, bool checksLater) {
            resolver::WorkBudget work;
            work.allowed = allowed;
            auto resolved = resolver::resolveCandidate(fd, 512, *spec, 0, file.size(), path.string(), 1,
                                                       carving_test::everyCategory(), file.data(),
                                                       static_cast<std::int64_t>(file.size()), {}, true, &work,
                                                       checksLater);
            return std::pair(std::move(resolved), work.spent);
        };
        // What the walk alone takes, then a budget of 100 KiB beyond it.
        const auto [walked, walkWork] = resolve(resolver::candidateWorkLimit, true);
        ASSERT_TRUE(walked.has_value());
        ASSERT_EQ(walked->item.integrity, RescueIntegrity::excellent);
        const std::int64_t allowed = walkWork + 100 * 1024;
        const auto [inLine, inLineWork] = resolve(allowed, false);
        ASSERT_TRUE(inLine.has_value());
        auto [beside, besideWork] = resolve(allowed, true);
        ASSERT_TRUE(beside.has_value());
        if (beside->pending) {
            resolver::PendingContent::Settled settled = beside->pending->settle(beside->pending->check(), false);
            if (!settled.asAssumed) beside = std::move(settled.resolved);
        }
        ::close(fd);
        ASSERT_TRUE(beside.has_value());
        const resolver::ResolvedCandidate* both[] = {&*inLine, &*beside};
        for (const resolver::ResolvedCandidate* resolved : both) {
            EXPECT_EQ(resolved->item.integrity, RescueIntegrity::excellent);
            EXPECT_EQ(resolved->item.byteLength, static_cast<std::int64_t>(holder.bytes.size()));
            EXPECT_EQ(resolved->contentCheckedTo, std::optional<std::int64_t>(holder.bytes.size()))
                << "the check stopped before the last picture";
        }
    }
}

// The scanning thread, once it has read the source to its end, runs the
// checks still queued itself: with one worker busy on a check that can end
// only once the one queued after it has run, the queued one runs here and
// the first ends; a scanning thread that only waited would leave the second
// queued until the first gave up.
TEST(ChecksBesideScan, TheScanningThreadRunsTheChecksLeftQueuedAtTheEnd) {
    DigestWorkers workers(1);
    std::promise<void> firstBegun;
    std::promise<void> secondRan;
    std::shared_future<void> secondDone = secondRan.get_future().share();
    auto first = workers.run<bool>([&firstBegun, secondDone] {
        firstBegun.set_value();
        return secondDone.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    });
    firstBegun.get_future().wait();
    auto second = workers.run<bool>([&secondRan] {
        secondRan.set_value();
        return true;
    });
    workers.runQueuedHere();
    EXPECT_TRUE(first.take()) << "the second check waited behind the first";
    EXPECT_TRUE(second.take());
}

}  // namespace
}  // namespace lumbra
