// An item's digest fingerprints its first 4 MiB only: two files that begin
// alike share it. The scan drops an item as a repeat only when it is the very
// file already listed, whole; a whole copy never gives way to a damaged one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Carving/RepeatedItems.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "LumbraCore/Carving/CarvedChildScan.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace {

using lumbra::testing::haveProgram;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

std::string noise(std::size_t count, unsigned seed) {
    std::string bytes(count, '\0');
    std::mt19937 random(seed);
    for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

/// A card of zeros holding `files` one after another from 1 MiB on, each
/// starting on a 64 KiB boundary; returns the card's path and their offsets.
std::pair<std::string, std::vector<std::size_t>> cardOf(const ScratchFolder& folder,
                                                        const std::vector<std::string>& files) {
    std::vector<std::size_t> offsets;
    std::string bytes(MiB, '\0');
    for (const std::string& file : files) {
        offsets.push_back(bytes.size());
        bytes += file;
        bytes.resize((bytes.size() + 64 * KiB - 1) / (64 * KiB) * (64 * KiB) + 64 * KiB, '\0');
    }
    bytes.resize(bytes.size() + MiB, '\0');
    const std::string path = folder.file("card.img");
    writeFile(path, bytes);
    return {path, offsets};
}

// Stored (uncompressed) archives made by zip: a 4.5 MiB first member, then a
// small one whose name and bytes tell the archives apart.
TEST(RepeatedItems, ArchivesThatShareTheirFirst4MiBAreListedUnlessTheyAreOneFile) {
    if (!haveProgram("zip")) GTEST_SKIP() << "zip makes the test archives";
    ScratchFolder folder;
    writeFile(folder.file("large.bin"), noise(4 * MiB + 512 * KiB, 21));
    auto archive = [&](const std::string& member, const std::string& text) {
        writeFile(folder.file(member), text);
        const std::string path = folder.file(member + ".zip");
        const auto made = runProgram({"zip", "-q", "-0", "-X", "-j", path, folder.file("large.bin"), folder.file(member)});
        EXPECT_EQ(made.exitCode, 0) << made.out;
        return readFile(path);
    };
    const std::string a = archive("a.txt", "the first archive's note\n");
    const std::string b = archive("b.txt", "the other archive's note\n");
    const std::string longer = archive("c.txt", "a note that makes this archive longer\n");
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.substr(0, 4 * MiB), b.substr(0, 4 * MiB));
    ASSERT_NE(a, b);

    const struct {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::size_t> listed;  // indexes into files
    } cases[] = {
        {"same length, different past 4 MiB", {a, b}, {0, 1}},
        {"different lengths", {a, longer}, {0, 1}},
        {"the same archive twice", {a, a}, {0}},
        {"the same archive twice after another", {a, b, b}, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [card, at] = cardOf(folder, c.files);
        const auto items = lumbra::FileCarvingEngine().scan(card, std::nullopt, 0, std::nullopt,
                                                            {lumbra::RescueFileCategory::archive}, true, 128, false);
        std::vector<std::pair<std::uint64_t, std::int64_t>> expected, listed;
        for (std::size_t k : c.listed) expected.emplace_back(at[k], static_cast<std::int64_t>(c.files[k].size()));
        for (const auto& item : items) {
            listed.emplace_back(item.byteOffset, item.byteLength);
            EXPECT_EQ(item.integrity, lumbra::RescueIntegrity::excellent) << item.byteOffset;
        }
        EXPECT_EQ(listed, expected);
    }
}

// One large photo stored twice, one copy with a bad 4 KiB block 6 MiB in
// (past what the fingerprint covers): the whole copy is listed whatever the
// order, at its full length and Excellent.
TEST(RepeatedItems, AWholeCopyIsListedBesideADamagedOneInEitherOrder) {
    ScratchFolder folder;
    const std::string shim = lumbra::testing::buildFaultShim(folder);
    if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    if (!haveProgram("convert")) GTEST_SKIP() << "ImageMagick's convert makes the test photo";
    const auto made = runProgram({"convert", "-seed", "7", "-size", "2000x1500", "xc:", "+noise", "Random",
                                  "-quality", "100", folder.file("photo.jpg")});
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const std::string photo = readFile(folder.file("photo.jpg"));
    ASSERT_GT(photo.size(), 7 * MiB);
    const auto [card, at] = cardOf(folder, {photo, photo});

    for (const std::size_t damaged : {0u, 1u}) {
        SCOPED_TRACE(damaged == 0 ? "the damaged copy first" : "the damaged copy second");
        const std::size_t whole = 1 - damaged;
        std::string output;
        const auto found = lumbra::carving_test::scanInChild(
            shim, card,
            {{"LUMBRA_EIO_PATH", card}, {"LUMBRA_EIO_RANGES", std::to_string(at[damaged] + 6 * MiB) + ":4096"}},
            &output);
        std::map<std::uint64_t, std::pair<std::uint64_t, std::string>> items;
        for (const auto& item : found) items[item.offset] = {item.length, item.integrity};
        ASSERT_TRUE(items.contains(at[whole])) << output;
        EXPECT_EQ(items[at[whole]].first, photo.size());
        EXPECT_EQ(items[at[whole]].second, "Excellent");
        ASSERT_TRUE(items.contains(at[damaged])) << output;
        EXPECT_EQ(items[at[damaged]].second, "Partial");
    }
}

// The child of the test below: judges each case of
// LUMBRA_REPEATED_ITEMS_CASES ("listedLength:itemLength:walked:at;...", at the
// offsets in LUMBRA_REPEATED_ITEMS_STARTS) on LUMBRA_REPEATED_ITEMS_SOURCE,
// whose reads fail where the read-fault shim is told, and prints one line a
// case.
TEST(RepeatedItemsChild, DISABLED_JudgesTheCases) {
    const char* source = std::getenv("LUMBRA_REPEATED_ITEMS_SOURCE");
    if (!source) GTEST_SKIP() << "runs only as the child of a fault-injection test";
    const int fd = ::open(source, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::istringstream cases(std::getenv("LUMBRA_REPEATED_ITEMS_CASES"));
    for (std::string text; std::getline(cases, text, ';');) {
        std::istringstream fields(text);
        std::int64_t listedLength = 0, itemLength = 0;
        int walked = 0;
        std::uint64_t at = 0;
        char colon = 0;
        fields >> listedLength >> colon >> itemLength >> colon >> walked >> colon >> at;
        // A deleted-entry scanner's item, named by its entry, and the carver's from the same start.
        lumbra::RecoverableFileItem listed;
        listed.sourcePath = source;
        listed.relativeOriginalPath = "DCIM/P1010000.JPG";
        listed.byteOffset = at;
        listed.byteLength = listedLength;
        listed.integrity = lumbra::RescueIntegrity::partial;
        lumbra::RecoverableFileItem item = listed;
        item.relativeOriginalPath.reset();
        item.byteLength = itemLength;
        for (const bool deduplicate : {true, false}) {
            lumbra::RepeatedItems judge(fd, lumbra::RawSourceReader::blockSize(fd), 1'048'576);
            judge.list(listed);
            const bool dropped =
                deduplicate ? judge.repeatsListed(item, walked != 0) : judge.liesOnListed(item, walked != 0);
            std::cout << "CASE " << at << " " << deduplicate << " " << dropped << "\n";
        }
    }
    ::close(fd);
}

// A carved item from the start of a deleted-entry scanner's Partial item on
// a card, longer than it, and whether it is that item found again.
struct LongerCopy {
    std::string name;
    std::int64_t listedLength, itemLength;
    bool walked;
    std::uint64_t at;
    /// The sector whose reads fail, from the card's start.
    std::uint64_t failingAt;
    bool dropped;
};

// Judges each of `copies` on `card`, whose reads fail at one block of
// `failingBytes` a copy, in a child under the read-fault shim, with copies
// dropped and kept.
void expectJudged(const std::string& card, const std::vector<LongerCopy>& copies, std::uint64_t failingBytes = 512) {
    ScratchFolder folder;
    const std::string shim = lumbra::testing::buildFaultShim(folder);
    if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    std::string described, ranges;
    for (const LongerCopy& copy : copies) {
        described += (described.empty() ? "" : ";") + std::to_string(copy.listedLength) + ":" +
                     std::to_string(copy.itemLength) + ":" + std::to_string(copy.walked ? 1 : 0) + ":" +
                     std::to_string(copy.at);
        ranges += (ranges.empty() ? "" : ",") + std::to_string(copy.failingAt / failingBytes * failingBytes) + ":" +
                  std::to_string(failingBytes);
    }
    writeFile(folder.file("card.img"), card);
    const auto judged = runProgram({lumbra::testing::selfExecutable(), "--gtest_also_run_disabled_tests",
                                    "--gtest_filter=RepeatedItemsChild.*"},
                                   {{"LD_PRELOAD", shim},
                                    {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"},
                                    {"LUMBRA_EIO_PATH", folder.file("card.img")},
                                    {"LUMBRA_EIO_RANGES", ranges},
                                    {"LUMBRA_REPEATED_ITEMS_SOURCE", folder.file("card.img")},
                                    {"LUMBRA_REPEATED_ITEMS_CASES", described}});
    std::map<std::pair<std::uint64_t, bool>, bool> dropped;
    std::istringstream lines(judged.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("CASE ", 0) != 0) continue;
        std::istringstream fields(line.substr(5));
        std::uint64_t at = 0;
        bool deduplicate = false, wasDropped = false;
        fields >> at >> deduplicate >> wasDropped;
        dropped[{at, deduplicate}] = wasDropped;
    }
    for (const LongerCopy& copy : copies) {
        SCOPED_TRACE(copy.name);
        for (const bool deduplicate : {true, false}) {
            SCOPED_TRACE(deduplicate ? "copies dropped" : "copies kept");
            const auto verdict = dropped.find({copy.at, deduplicate});
            ASSERT_NE(verdict, dropped.end()) << judged.out;
            EXPECT_EQ(verdict->second, copy.dropped);
        }
    }
}

// A carved item from where a deleted-entry scanner's Partial item starts,
// longer than it, on a card whose reads fail at one 512-byte sector: it is
// that file found again only where what it holds past the listed end is no
// file's (the zeros of an unreadable block, or a last cluster's slack read
// through after the block that held the end); an item whose own walk proved
// an end there ends where its bytes say, as a later file written over the
// deleted one's clusters does. The same with copies dropped or kept.
TEST(RepeatedItems, ACarvedItemLongerThanAListedOneIsItsCopyOnlyWhenNothingOfItsOwnLiesPastItsEnd) {
    const struct {
        const char* name;
        std::int64_t listedLength, itemLength;
        bool walked;
        std::int64_t failingAt;  // relative to the items' start
        bool dropped;
    } cases[] = {
        {"run through the slack of the last cluster after its last sector failed", 10'000, 12'288, false, 9'728, true},
        {"its own end walked to past the last cluster of one whose last sector failed", 10'000, 60'000, true, 9'728,
         false},
        {"its own end walked to inside the last cluster of one whose last sector failed", 10'000, 12'000, true, 9'728,
         false},
        {"longer only by an unreadable sector, its end said to be walked", 9'728, 10'240, true, 9'728, true},
        {"run on past an end whose sectors were read", 10'000, 12'288, false, 2'048, false},
    };
    std::vector<LongerCopy> copies;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const std::uint64_t at = MiB + k * 128 * KiB;
        copies.push_back({cases[k].name, cases[k].listedLength, cases[k].itemLength, cases[k].walked, at,
                          at + static_cast<std::uint64_t>(cases[k].failingAt), cases[k].dropped});
    }
    expectJudged(noise(4 * MiB, 31), copies);
}

// A photo written over a deleted one's clusters from its first, the sector
// holding the smaller one's last bytes failing; the item listed from there
// is the smaller photo's length, and the carver's walk went on to the larger
// one's end marker. Where the later photo is the smaller one, the bytes past
// the failing sector are the larger one's tail, which does not go on as the
// smaller one's scan, also where both photos have one size and one set of
// tables: the walked item is the listed one and that tail. Where
// it is the larger one, its scan goes on past the sector: the item is a
// photo of its own. Photos by ImageMagick and cjpeg, with and without
// restart markers, progressive ones, one larger by more than a MiB; a photo
// before bytes of no photo that end with an end marker. A progressive
// photo's bytes after the sector may be the tail of a band refining
// coefficients, which is not decoded from an unknown block: such a smaller
// photo's copy is told by its tail, more than the blocks it has left could
// take, or by the scans after it, which code again what the smaller one's last
// scan finished; a larger one's by the scans after the sector, which go on
// with its own, or, where the sector lies in its last scan, is kept. With
// 512-byte and 4 KiB blocks failing.
TEST(RepeatedItems, AWalkedPhotoPastAListedOnesFailingLastSectorIsItsCopyUnlessItsScanGoesOn) {
    for (const char* program : {"convert", "cjpeg"})
        if (!haveProgram(program)) GTEST_SKIP() << "needs " << program;
    ScratchFolder folder;
    // A plasma picture of `size` written by `writer` (a shell command that
    // takes a PPM picture in and writes a JPEG out).
    auto photo = [&](const std::string& seed, const std::string& size, const std::string& writer) {
        const std::string made = folder.file(seed + ".jpg");
        const auto result = runProgram({"sh", "-c",
                                        "convert -seed " + seed + " -size " + size + " plasma:fractal ppm:- | " +
                                            writer + " > \"$0\"",
                                        made});
        EXPECT_EQ(result.exitCode, 0) << result.out;
        return readFile(made);
    };
    const std::string magick = "convert - -quality 92 jpg:-", standard = "cjpeg -quality 85",
                      restarts = "cjpeg -quality 85 -restart 1", progressive = "cjpeg -quality 85 -progressive",
                      detailed = "convert - -attenuate 0.6 +noise Gaussian ppm:- | ";
    const std::string noEndMarker = [] {
        std::string bytes = noise(40 * KiB, 37);
        for (char& byte : bytes)
            if (byte == '\xFF') byte = '\x00';
        return bytes + "\xFF\xD9";
    }();
    const struct {
        const char* name;
        std::string first, later;
    } cases[] = {
        {"a smaller photo over a larger one", photo("71", "560x400", magick), photo("72", "300x220", magick)},
        {"a smaller photo over a larger one, both with the standard tables", photo("73", "560x400", standard),
         photo("74", "300x220", standard)},
        {"a smaller photo over a larger one, both with restart markers", photo("75", "560x400", restarts),
         photo("76", "300x220", restarts)},
        {"a smooth photo over a detailed one of its size, both with the standard tables",
         photo("84", "400x300", standard), photo("85", "400x300", "convert - -blur 0x3 ppm:- | " + standard)},
        {"a smooth photo over a detailed one of its size, both with restart markers", photo("86", "400x300", restarts),
         photo("87", "400x300", "convert - -blur 0x3 ppm:- | " + restarts)},
        {"a photo over bytes of no photo", noEndMarker, photo("77", "300x220", magick)},
        {"a larger photo over a smaller one", photo("78", "300x220", magick), photo("79", "560x400", magick)},
        {"a larger photo over a smaller one, both with the standard tables", photo("80", "300x220", standard),
         photo("81", "560x400", standard)},
        {"a larger photo over a smaller one, both with restart markers", photo("82", "300x220", restarts),
         photo("83", "560x400", restarts)},
        {"a smaller progressive photo over a larger one", photo("88", "900x700", detailed + standard),
         photo("89", "300x220", detailed + progressive)},
        {"a smaller photo over a larger progressive one", photo("90", "560x400", detailed + progressive),
         photo("91", "300x220", detailed + standard)},
        {"a smaller progressive photo over a larger progressive one", photo("92", "560x400", detailed + progressive),
         photo("93", "300x220", detailed + progressive)},
        {"a smaller photo with restart markers over a larger one without", photo("94", "560x400", standard),
         photo("95", "300x220", restarts)},
        {"a smaller photo over one larger by more than a MiB", photo("96", "1400x1000", detailed + "cjpeg -quality 98"),
         photo("97", "300x220", standard)},
        {"a larger progressive photo over a smaller one", photo("98", "300x220", detailed + standard),
         photo("99", "560x400", detailed + progressive)},
        {"a larger progressive photo over a smaller one whose end lies in its last scan",
         photo("100", "440x330", detailed + standard), photo("101", "560x400", detailed + progressive)},
        {"a larger photo over a smaller progressive one", photo("102", "300x220", detailed + progressive),
         photo("103", "560x400", detailed + standard)},
        {"a photo larger by more than a MiB over a smaller one", photo("104", "300x220", standard),
         photo("105", "1400x1000", detailed + "cjpeg -quality 98")},
    };
    std::vector<LongerCopy> copies;
    std::size_t at = MiB;
    std::string card(at, '\0');
    for (const auto& c : cases) {
        const std::size_t smaller = std::min(c.first.size(), c.later.size());
        const std::size_t larger = std::max(c.first.size(), c.later.size());
        ASSERT_GT(larger, smaller + 4 * KiB) << c.name;
        card.resize(at + (larger + 256 * KiB) / (256 * KiB) * (256 * KiB), '\0');
        card.replace(at, c.first.size(), c.first);
        card.replace(at, c.later.size(), c.later);
        copies.push_back({c.name, static_cast<std::int64_t>(smaller), static_cast<std::int64_t>(larger), true, at,
                          at + smaller - 1, c.later.size() < c.first.size()});
        at = card.size();
    }
    for (const std::uint64_t failing : {512u, 4096u}) {
        SCOPED_TRACE(std::to_string(failing) + "-byte blocks failing");
        expectJudged(card, copies, failing);
    }
}

}  // namespace
