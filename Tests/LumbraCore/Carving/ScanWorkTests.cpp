// The work a scan spends on a card is bounded for crafted cards, yet a card
// of real files never meets that bound: searches that prove nothing (an end
// record, a footer) are shared by the candidates of a scan, a spent pool
// does not cut a photo whose walk proves its end, and a TIFF whose pages
// share one strip table reads it once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "LumbraCore/Carving/CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/CarvedCandidateResolver.hpp"
#include "LumbraCore/Engine/Carving/CarvingHeaderChecks.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace {

using lumbra::RecoverableFileItem;
using lumbra::RescueIntegrity;
using lumbra::carving_test::noise;
using lumbra::testing::haveProgram;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;
namespace resolver = lumbra::CarvedCandidateResolver;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

/// A card of `size` bytes holding `pieces` at their offsets, the rest holes.
void writeCard(const std::string& path, std::size_t size, const std::map<std::size_t, std::string>& pieces) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    for (const auto& [offset, bytes] : pieces)
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

std::map<std::uint64_t, RecoverableFileItem> scan(const std::string& path) {
    std::map<std::uint64_t, RecoverableFileItem> byOffset;
    for (RecoverableFileItem& item : lumbra::FileCarvingEngine().scan(path, std::nullopt, 0, std::nullopt,
                                                                      lumbra::carving_test::everyCategory(), true,
                                                                      64, false))
        byOffset.emplace(item.byteOffset, std::move(item));
    return byOffset;
}

/// The output of a shell command run in `folder`, read from the file `name`.
std::string made(const ScratchFolder& folder, const std::string& name, const std::string& command) {
    const auto result = runProgram({"sh", "-c", "cd \"$0\" && " + command, folder.file("")});
    EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.out;
    return readFile(folder.file(name));
}

/// Ten distinct photos of about 170 KB.
std::vector<std::string> photos(const ScratchFolder& folder) {
    std::vector<std::string> made_;
    for (int k = 0; k < 10; ++k) {
        const std::string name = "photo" + std::to_string(k) + ".jpg";
        made_.push_back(made(folder, name,
                             "convert -seed " + std::to_string(20 + k) +
                                 " -size 560x420 xc: +noise Random -quality 85 " + name));
    }
    return made_;
}

/// Every file placed at an offset is listed there whole and Excellent.
void expectWhole(const std::map<std::uint64_t, RecoverableFileItem>& items, std::size_t at, const std::string& file,
                 const std::string& what) {
    const auto item = items.find(at);
    ASSERT_NE(item, items.end()) << what << " at " << at << " is not listed";
    EXPECT_EQ(item->second.byteLength, static_cast<std::int64_t>(file.size())) << what << " at " << at;
    EXPECT_EQ(item->second.integrity, RescueIntegrity::excellent) << what << " at " << at;
}

// Five archives written by Info-ZIP with zip64 records to a pipe, then ten
// photos and a small ZIP further on a 96 MiB card: every file is listed
// whole, and the archives cost the files after them nothing.
TEST(ScanWork, TheFilesAfterStreamedZip64ArchivesAreListedWhole) {
    if (!haveProgram("zip") || !haveProgram("convert")) GTEST_SKIP() << "zip and convert make the files";
    ScratchFolder folder;
    std::map<std::size_t, std::string> pieces;
    for (int k = 0; k < 5; ++k) {
        const std::string names = "a" + std::to_string(k) + " b" + std::to_string(k) + " c" + std::to_string(k);
        writeFile(folder.file("a" + std::to_string(k)), noise(1500 * 1000, 100 + k));
        writeFile(folder.file("b" + std::to_string(k)), noise(300 * 1000, 200 + k));
        writeFile(folder.file("c" + std::to_string(k)), noise(700 * 1000, 300 + k));
        const std::string archive = "streamed" + std::to_string(k) + ".zip";
        pieces[4 * MiB * static_cast<std::size_t>(k)] =
            made(folder, archive, "zip -q -X -fz - " + names + " | cat > " + archive);
    }
    const std::vector<std::string> photo = photos(folder);
    for (std::size_t k = 0; k < photo.size(); ++k) pieces[24 * MiB + k * MiB] = photo[k];
    writeFile(folder.file("notes.txt"), "A short note kept in a small archive, listed whole wherever it lies.\n");
    const std::string small = made(folder, "small.zip", "zip -q -X small.zip notes.txt");
    pieces[40 * MiB] = small;
    writeCard(folder.file("card.img"), 96 * MiB, pieces);

    const auto items = scan(folder.file("card.img"));
    for (int k = 0; k < 5; ++k)
        expectWhole(items, 4 * MiB * static_cast<std::size_t>(k), pieces[4 * MiB * static_cast<std::size_t>(k)],
                    "streamed zip64 archive");
    for (std::size_t k = 0; k < photo.size(); ++k) expectWhole(items, 24 * MiB + k * MiB, photo[k], "photo");
    expectWhole(items, 40 * MiB, small, "the small ZIP");
}

// Forty archives cut at 60 %, half of them written to a pipe (members with
// data descriptors), each at its own MiB of a 64 MiB card, then ten photos:
// every photo is listed whole.
TEST(ScanWork, PhotosAfterFortyCutArchivesAreListedWhole) {
    if (!haveProgram("zip") || !haveProgram("convert")) GTEST_SKIP() << "zip and convert make the files";
    ScratchFolder folder;
    std::vector<std::string> archives;
    for (int k = 0; k < 8; ++k) {
        const std::string first = "m" + std::to_string(k) + "a", second = "m" + std::to_string(k) + "b";
        writeFile(folder.file(first), noise(450 * KiB, 400 + k));
        writeFile(folder.file(second), noise(450 * KiB, 500 + k));
        const std::string archive = "archive" + std::to_string(k) + ".zip";
        archives.push_back(k % 2 == 0 ? made(folder, archive,
                                             "zip -q -X - " + first + " " + second + " | cat > " + archive)
                                      : made(folder, archive, "zip -q -X " + archive + " " + first + " " + second));
    }
    std::map<std::size_t, std::string> pieces;
    for (std::size_t k = 0; k < 40; ++k) {
        const std::string& archive = archives[k % archives.size()];
        pieces[k * MiB] = archive.substr(0, archive.size() * 6 / 10);
    }
    const std::vector<std::string> photo = photos(folder);
    for (std::size_t k = 0; k < photo.size(); ++k) pieces[41 * MiB + k * MiB] = photo[k];
    writeCard(folder.file("card.img"), 64 * MiB, pieces);

    const auto items = scan(folder.file("card.img"));
    for (std::size_t k = 0; k < photo.size(); ++k) expectWhole(items, 41 * MiB + k * MiB, photo[k], "photo");
}

// False 7-Zip headers every 4 KiB, each naming a next header at the card's
// end so that its CRC runs over the rest of the card, spend the scan's pool
// of work; the photos after them still walk to their end and are whole.
TEST(ScanWork, ASpentPoolDoesNotCutPhotosWhoseWalkProvesTheirEnd) {
    if (!haveProgram("convert")) GTEST_SKIP() << "convert makes the photos";
    ScratchFolder folder;
    constexpr std::size_t cardBytes = 24 * MiB, photosAt = 20 * MiB;
    std::map<std::size_t, std::string> pieces;
    std::string hostile = noise(photosAt, 9);
    auto putLE = [&](std::size_t at, std::uint64_t value, int bytes) {
        for (int k = 0; k < bytes; ++k) hostile[at + static_cast<std::size_t>(k)] = static_cast<char>(value >> (8 * k));
    };
    for (std::size_t at = 0; at + 4 * KiB <= photosAt; at += 4 * KiB) {
        hostile.replace(at, 8, std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8));
        putLE(at + 12, 0, 8);
        putLE(at + 20, cardBytes - at - 32 - 64, 8);
        putLE(at + 28, 0x12345678, 4);
        putLE(at + 8, lumbra::CarvingHeaderChecks::crc32(reinterpret_cast<const std::uint8_t*>(hostile.data() + at + 12), 20), 4);
    }
    pieces[0] = hostile;
    const std::vector<std::string> photo = photos(folder);
    for (std::size_t k = 0; k < photo.size(); ++k) pieces[photosAt + k * 256 * KiB] = photo[k];
    writeCard(folder.file("card.img"), cardBytes, pieces);

    const auto items = scan(folder.file("card.img"));
    for (std::size_t k = 0; k < photo.size(); ++k) expectWhole(items, photosAt + k * 256 * KiB, photo[k], "photo");
}

// A card whose pool false 7-Zip headers spend, then JPEG starts whose walks
// are stretches of costly work: W's scan data runs 32 MiB through zeros and
// its end marker is searched for 25 MiB more; X's scan data ends at once at
// another start, and the search for its end marker, shared by the scan's
// candidates, reads on to the end of a real photo, Z, that begins inside
// that search. Z, inside both stretches, gets a late candidate's small
// budget. A photo before X whose scans do not decode sends the scan back
// there when its check answers, after X has searched: met again, X costs
// what it cost the first time, and the card is listed as with the checks in
// line, whenever the checks answer.
TEST(ScanWork, AGoingBackBeforeASharedSearchListsTheCardAsInLine) {
    if (!haveProgram("convert")) GTEST_SKIP() << "convert makes the photos";
    ScratchFolder folder;
    constexpr std::size_t wAt = 512 * KiB, pAt = wAt + 33 * MiB, xAt = wAt + 34 * MiB, zAt = xAt + 64 * KiB;
    constexpr std::size_t cardBytes = zAt + 4 * MiB;
    std::map<std::size_t, std::string> pieces;
    std::string hostile(256 * KiB, '\0');
    auto putLE = [&](std::size_t at, std::uint64_t value, int bytes) {
        for (int k = 0; k < bytes; ++k) hostile[at + static_cast<std::size_t>(k)] = static_cast<char>(value >> (8 * k));
    };
    for (std::size_t at = 0; at < hostile.size(); at += 4 * KiB) {
        hostile.replace(at, 8, std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8));
        putLE(at + 12, 0, 8);
        putLE(at + 20, cardBytes - at - 32 - 64, 8);
        putLE(at + 28, 0x12345678, 4);
        putLE(at + 8, lumbra::CarvingHeaderChecks::crc32(reinterpret_cast<const std::uint8_t*>(hostile.data() + at + 12), 20), 4);
    }
    pieces[0] = hostile;
    std::string photo = made(folder, "p.jpg", "convert -seed 5 -size 640x480 plasma:fractal -quality 85 p.jpg");
    // The photo's segments up to its first scan's data.
    std::size_t dataAt = 2;
    while (static_cast<unsigned char>(photo[dataAt + 1]) != 0xDA)
        dataAt += 2 + (static_cast<unsigned char>(photo[dataAt + 2]) << 8 | static_cast<unsigned char>(photo[dataAt + 3]));
    dataAt += 2 + (static_cast<unsigned char>(photo[dataAt + 2]) << 8 | static_cast<unsigned char>(photo[dataAt + 3]));
    pieces[wAt] = photo.substr(0, dataAt) + "\x12\x34\x56";
    pieces[xAt] = photo.substr(0, dataAt) + "\x12\x34\x56\xFF\xD8";
    // Scan data that no longer decodes, its markers where they were.
    for (std::size_t k = photo.size() / 2; k < photo.size() / 2 + 256; ++k) photo[k] = static_cast<char>(0x5A + k % 3);
    pieces[pAt] = photo;
    const std::string z = made(folder, "z.jpg", "convert -seed 6 -size 640x480 plasma:fractal -quality 85 z.jpg");
    ASSERT_GT(z.size(), 32 * KiB);
    pieces[zAt] = z;
    writeCard(folder.file("card.img"), cardBytes, pieces);

    auto listed = [&](bool inLine, unsigned seed) {
        lumbra::FileCarvingEngine engine;
        engine.contentChecksInLine = inLine;
        auto random = std::make_shared<std::mt19937>(seed);
        auto lock = std::make_shared<std::mutex>();
        engine.beforeEachCheck = [random, lock] {
            unsigned wait = 0;
            {
                std::lock_guard<std::mutex> held(*lock);
                wait = (*random)() % 300;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        };
        std::vector<std::tuple<std::uint64_t, std::int64_t, RescueIntegrity>> items;
        for (const RecoverableFileItem& item : engine.scan(folder.file("card.img"), std::nullopt, 0, std::nullopt,
                                                           lumbra::carving_test::everyCategory(), true, 64, false))
            items.emplace_back(item.byteOffset, item.byteLength, item.integrity);
        return items;
    };
    const auto inLine = listed(true, 0);
    const auto at = [&](std::uint64_t offset) {
        return std::find_if(inLine.begin(), inLine.end(), [&](const auto& item) { return std::get<0>(item) == offset; });
    };
    ASSERT_NE(at(pAt), inLine.end());
    EXPECT_EQ(std::get<2>(*at(pAt)), RescueIntegrity::partial) << "the photo's scans do not decode";
    ASSERT_NE(at(zAt), inLine.end());
    for (unsigned run = 1; run <= 3; ++run) EXPECT_EQ(listed(false, run), inLine) << "run " << run;
}

// Candidates of one scan share the search for a footer: a PDF header 4 KiB
// after another, with no end marker in the 25 MiB both search, reads only
// what the first did not.
TEST(ScanWork, CandidatesShareTheSearchForAFooter) {
    ScratchFolder folder;
    writeCard(folder.file("card.img"), 30 * MiB, {{0, "%PDF-1.7\n"}, {4 * KiB, "%PDF-1.4\n"}});
    const int fd = ::open(folder.file("card.img").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const auto& catalog = lumbra::FileSignatureCatalog::allSignatures();
    const auto pdf = std::find_if(catalog.begin(), catalog.end(), [](const auto& spec) { return spec.id == "pdf"; });
    ASSERT_NE(pdf, catalog.end());
    resolver::SharedSearches searches;
    std::vector<std::int64_t> spent;
    for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{4 * KiB}}) {
        resolver::WorkBudget work;
        work.searches = &searches;
        const auto resolved = resolver::resolveCandidate(fd, 512, *pdf, at, 30 * MiB, "card.img", 1,
                                                         lumbra::carving_test::everyCategory(), nullptr, 0, {},
                                                         false, &work);
        ASSERT_TRUE(resolved);
        EXPECT_EQ(resolved->item.integrity, RescueIntegrity::partial);
        spent.push_back(work.spent);
    }
    ::close(fd);
    EXPECT_GE(spent[0], static_cast<std::int64_t>(20 * MiB)) << "the first candidate searches the reach";
    EXPECT_LT(spent[1], static_cast<std::int64_t>(1 * MiB)) << "the second reads what the first searched again";
}

// A TIFF of 64 directories that all name one strip table (offsets and byte
// counts of 256 KiB each) is whole, and its walk reads the table once: its
// work stays within twice its length.
TEST(ScanWork, ATiffWhosePagesShareOneStripTableReadsItOnce) {
    constexpr std::size_t directories = 64, values = 64 * 1024, offsetsAt = 2048;
    constexpr std::size_t countsAt = offsetsAt + 4 * values, fileBytes = countsAt + 4 * values;
    std::string tiff(fileBytes, '\0');
    auto putLE = [&](std::size_t at, std::uint64_t value, int bytes) {
        for (int k = 0; k < bytes; ++k) tiff[at + static_cast<std::size_t>(k)] = static_cast<char>(value >> (8 * k));
    };
    tiff.replace(0, 4, "II*\0");
    putLE(4, 8, 4);
    for (std::size_t k = 0; k < directories; ++k) {
        const std::size_t directory = 8 + 30 * k;
        putLE(directory, 2, 2);
        putLE(directory + 2, 273, 2);  // StripOffsets, LONG
        putLE(directory + 4, 4, 2);
        putLE(directory + 6, values, 4);
        putLE(directory + 10, offsetsAt, 4);
        putLE(directory + 14, 279, 2);  // StripByteCounts, LONG
        putLE(directory + 16, 4, 2);
        putLE(directory + 18, values, 4);
        putLE(directory + 22, countsAt, 4);
        putLE(directory + 26, k + 1 < directories ? 8 + 30 * (k + 1) : 0, 4);
    }
    for (std::size_t k = 0; k < values; ++k) {
        putLE(offsetsAt + 4 * k, 8 + k % 1024, 4);
        putLE(countsAt + 4 * k, 1, 4);
    }
    ScratchFolder folder;
    writeCard(folder.file("card.img"), fileBytes + 64 * KiB, {{0, tiff}});
    const int fd = ::open(folder.file("card.img").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const auto& catalog = lumbra::FileSignatureCatalog::allSignatures();
    const auto spec =
        std::find_if(catalog.begin(), catalog.end(), [](const auto& row) { return row.id == "tiff_le"; });
    ASSERT_NE(spec, catalog.end());
    resolver::WorkBudget work;
    const auto resolved = resolver::resolveCandidate(fd, 512, *spec, 0, fileBytes + 64 * KiB, "card.img", 1,
                                                     lumbra::carving_test::everyCategory(), nullptr, 0, {}, false,
                                                     &work);
    ::close(fd);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->item.byteLength, static_cast<std::int64_t>(fileBytes));
    EXPECT_EQ(resolved->item.integrity, RescueIntegrity::excellent);
    EXPECT_LE(work.spent, static_cast<std::int64_t>(2 * fileBytes));
}

/// What a scan lists, item by item, and the work it counted.
struct Listing {
    std::vector<std::tuple<std::uint64_t, std::int64_t, RescueIntegrity>> items;
    std::int64_t work = 0;
};

Listing listing(const std::string& path, bool checksInLine) {
    lumbra::FileCarvingEngine engine;
    engine.contentChecksInLine = checksInLine;
    const auto scanned = engine.scanReportingReads(path, std::nullopt, 0, std::nullopt,
                                                   lumbra::carving_test::everyCategory(), true, 64, false);
    Listing listed;
    for (const RecoverableFileItem& item : scanned.items)
        listed.items.emplace_back(item.byteOffset, item.byteLength, item.integrity);
    listed.work = scanned.workDone;
    return listed;
}

/// Scans the card at `path` of `cardBytes` with checks in line and beside the
/// scan: both list the same, and the work each counts (walks and checks,
/// done again after a going back included) stays within twice the pool that
/// bounds what the scan looks inside: the pool, and past it about as much
/// again (the two costly candidates of a format it still gives their whole
/// budget, and the late ones' small budgets). The listing with checks in line.
Listing expectWorkWithinThePool(const std::string& path, std::size_t cardBytes) {
    const Listing inLine = listing(path, true);
    const Listing beside = listing(path, false);
    EXPECT_EQ(beside.items, inLine.items);
    const std::int64_t bound = 2 * resolver::unprovenScanWork(cardBytes);
    EXPECT_LE(inLine.work, bound) << "checks in line";
    EXPECT_LE(beside.work, bound) << "checks beside the scan";
    return inLine;
}

/// `count` copies of `file`, each at the first 4 KiB boundary after the one
/// before, between random bytes.
std::string copiesCard(const std::string& file, std::size_t count, unsigned seed) {
    const std::size_t stride = (file.size() + 1 + 4 * KiB - 1) / (4 * KiB) * (4 * KiB);
    std::string card = noise(stride * count + 64 * KiB, seed);
    for (std::size_t k = 0; k < count; ++k) card.replace(k * stride, file.size(), file);
    return card;
}

// Crafted cards of compressed streams whose checks cannot verify them within
// what they may spend: copies of a stream of 64 MiB of zeros (a thousandfold
// and more), each a few KiB after the one before, and 7-Zip start headers
// nested 4 KiB apart that all name one next header of 4 MiB, whose CRC holds
// but whose folders no check here decodes. At two sizes, the work the scan
// counts (walks and checks, done again after a going back included) stays
// within twice the pool that bounds what the scan looks inside, so it grows
// with the card, not with the square of it; checks beside the scan list the
// card as checks in line do.
TEST(ScanWork, CraftedCompressedCardsCostWorkThatFollowsTheirSize) {
    for (const char* tool : {"bzip2", "xz", "zstd"})
        if (!haveProgram(tool)) GTEST_SKIP() << tool << " makes the streams";
    ScratchFolder folder;
    const std::string zeros = "head -c 64M /dev/zero";
    const std::map<std::string, std::string> streams = {
        {"bzip2", made(folder, "z.bz2", zeros + " | bzip2 -9 > z.bz2")},
        {"xz", made(folder, "z.xz", zeros + " | xz -9 > z.xz")},
        {"zstd", made(folder, "z.zst", zeros + " | zstd -q -19 > z.zst")},
    };
    auto sevenZipCard = [](std::size_t count) {
        constexpr std::size_t nextHeaderBytes = 4 * MiB;
        const std::size_t headerAt = count * 4 * KiB;
        std::string card = noise(headerAt + nextHeaderBytes + 64 * KiB, 31);
        const auto* next = reinterpret_cast<const std::uint8_t*>(card.data() + headerAt);
        const std::uint32_t nextCrc = lumbra::CarvingHeaderChecks::crc32(next, nextHeaderBytes);
        auto putLE = [&](std::size_t at, std::uint64_t value, int bytes) {
            for (int k = 0; k < bytes; ++k) card[at + static_cast<std::size_t>(k)] = static_cast<char>(value >> (8 * k));
        };
        for (std::size_t at = 0; at < headerAt; at += 4 * KiB) {
            card.replace(at, 8, std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8));
            putLE(at + 12, headerAt - at - 32, 8);
            putLE(at + 20, nextHeaderBytes, 8);
            putLE(at + 28, nextCrc, 4);
            putLE(at + 8, lumbra::CarvingHeaderChecks::crc32(reinterpret_cast<const std::uint8_t*>(card.data() + at + 12), 20), 4);
        }
        return card;
    };
    struct Row {
        std::string name;
        std::function<std::string(std::size_t)> card;
    };
    std::vector<Row> rows;
    for (const auto& [name, stream] : streams) {
        ASSERT_FALSE(stream.empty()) << name;
        rows.push_back({name + " of zeros", [stream](std::size_t count) { return copiesCard(stream, count, 41); }});
    }
    rows.push_back({"nested 7-Zip start headers", sevenZipCard});
    for (const Row& row : rows) {
        for (const std::size_t count : {std::size_t{256}, std::size_t{512}}) {
            SCOPED_TRACE(row.name + ", " + std::to_string(count) + " of them");
            const std::string card = row.card(count);
            writeFile(folder.file("card.img"), card);
            expectWorkWithinThePool(folder.file("card.img"), card.size());
        }
    }
}

// Streams whose structure says they unpack a thousandfold: copies of `xz -9`
// and of `7z a -mx9` (its header packed) of 16 MiB of zeros, one every
// 4 KiB. What decoding each one costs beyond what its bytes are worth comes
// from the pool, so at two sizes the card costs what the pool pays; the
// first copy, met while the pool still pays, is decoded and listed whole.
TEST(ScanWork, StreamsThatSayTheyUnpackAThousandfoldCostWhatThePoolPays) {
    for (const char* tool : {"xz", "7z"})
        if (!haveProgram(tool)) GTEST_SKIP() << tool << " makes the streams";
    ScratchFolder folder;
    const std::string zeros = "head -c 16M /dev/zero > zeros";
    const std::vector<std::pair<std::string, std::string>> streams = {
        {"xz -9", made(folder, "z.xz", zeros + " && xz -9 -c zeros > z.xz")},
        {"7z -mx9", made(folder, "z.7z", zeros + " && 7z a -bd -bso0 -mx9 z.7z zeros")},
    };
    for (const auto& [name, stream] : streams) {
        ASSERT_FALSE(stream.empty()) << name;
        ASSERT_LT(stream.size(), 4 * KiB) << name;
        for (const std::size_t count : {std::size_t{2048}, std::size_t{4096}}) {
            SCOPED_TRACE(name + ", " + std::to_string(count) + " of them");
            const std::string card = copiesCard(stream, count, 43);
            writeFile(folder.file("card.img"), card);
            const Listing listed = expectWorkWithinThePool(folder.file("card.img"), card.size());
            ASSERT_FALSE(listed.items.empty());
            EXPECT_EQ(listed.items.front(),
                      std::make_tuple(std::uint64_t{0}, static_cast<std::int64_t>(stream.size()),
                                      RescueIntegrity::excellent));
        }
    }
}

// Rotated logs: 2,000 distinct texts of about 12 KB, each compressed alone
// by its tool to 2 or 3 KB, one every 4 KiB. Each walk is charged for the
// bytes it looked at, so the scan's pool is never spent on them: every file
// is listed whole and Excellent.
TEST(ScanWork, ThousandsOfSmallCompressedLogsAreListedWhole) {
    for (const char* tool : {"bzip2", "xz", "gzip"})
        if (!haveProgram(tool)) GTEST_SKIP() << tool << " makes the logs";
    constexpr std::size_t logs = 2000;
    ScratchFolder folder;
    std::mt19937 random(5);
    for (std::size_t k = 0; k < logs; ++k) {
        std::string text;
        for (int line = 0; text.size() < 12000; ++line)
            text += "2026-12-17T" + std::to_string(10 + random() % 14) + ":" + std::to_string(random() % 60) +
                    " host" + std::to_string(k) + " service[" + std::to_string(random() % 65536) + "]: request " +
                    std::to_string(random()) + " served in " + std::to_string(random() % 1000) + " ms\n";
        writeFile(folder.file("log" + std::to_string(k) + ".txt"), text);
    }
    for (const auto& [tool, extension] : std::vector<std::pair<std::string, std::string>>{
             {"bzip2", ".bz2"}, {"xz", ".xz"}, {"gzip -n", ".gz"}}) {
        SCOPED_TRACE(tool);
        const auto result = runProgram({"sh", "-c", "cd \"$0\" && " + tool + " -k log*.txt", folder.file("")});
        ASSERT_EQ(result.exitCode, 0) << result.out;
        std::map<std::size_t, std::string> pieces;
        for (std::size_t k = 0; k < logs; ++k) {
            pieces[k * 4 * KiB] = readFile(folder.file("log" + std::to_string(k) + ".txt" + extension));
            ASSERT_LT(pieces[k * 4 * KiB].size(), 4 * KiB);
        }
        writeCard(folder.file("card.img"), logs * 4 * KiB + 64 * KiB, pieces);
        const auto items = scan(folder.file("card.img"));
        EXPECT_EQ(items.size(), logs);
        for (const auto& [at, file] : pieces) expectWhole(items, at, file, tool + " log");
        for (std::size_t k = 0; k < logs; ++k)
            std::filesystem::remove(folder.file("log" + std::to_string(k) + ".txt" + extension));
    }
}

}  // namespace
