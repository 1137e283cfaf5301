// How often `lumbra-cli scan --json` and `scan --out` ask a failing card for
// each of its bad sectors: the card is served by lumbra-test-faultfs (direct
// I/O, so every read reaches it as asked), as a file and through a loop
// device over it, and every read is logged. The deleted-entry scanners, the
// carver with its checks on worker threads, the repeat check after it and
// the copies of what was found all read the same bad sectors; the command
// must ask each one once: the read that meets it, read again finer down to
// that sector alone, after which no read touches it. Needs FUSE (and root and
// loop devices for the device rows); the cards are made by mkfs.vfat and
// mtools, zip and ffmpeg.

#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <iostream>
#include <string>
#include <vector>

#include "LumbraCLI/CardFixtures.hpp"
#include "LumbraCore/Carving/CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"
#include "Support/FaultFs.hpp"

namespace {

using lumbra::carving_test::noise;
using lumbra::cli::testing::bitmap;
using lumbra::cli::testing::cliBinary;
using lumbra::testing::haveProgram;
using lumbra::testing::ProgramResult;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t sectorBytes = 512;

// The failing reads that touched one bad sector. One ask is the read that met
// it and the finer reads of that read's failed range, down to the sector
// alone, after which nothing asks it; the sector alone is asked twice in a
// row only where the read that met it was already just that sector (read
// with readahead, then without).
struct Asks {
    int alone = 0;       // failing reads of this sector alone
    int afterAlone = 0;  // failing reads touching it after the first of those
    bool pairOnly = true;  // those were all the sector alone, right after it
    std::string reads;   // every failing read touching it, for the message

    bool once() const { return alone >= 1 && (afterAlone == 0 || (afterAlone == 1 && pairOnly)); }
};

// For each sector of `bad`, what the log says the reader asked of it.
// Only the reads from the log's line `from` on count.
std::map<std::uint64_t, Asks> asksOfBadSectors(const std::filesystem::path& log,
                                               const std::vector<std::pair<std::uint64_t, std::uint64_t>>& bad,
                                               std::size_t from = 0) {
    std::map<std::uint64_t, Asks> asks;
    for (const auto& [offset, length] : bad)
        for (std::uint64_t sector = offset; sector < offset + length; sector += sectorBytes) asks[sector];
    std::ifstream lines(log);
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string outcome;
    for (std::size_t line = 0; lines >> offset >> length >> outcome; ++line) {
        if (line < from || outcome != "EIO") continue;
        for (auto& [sector, asked] : asks) {
            if (!(sector < offset + length && offset < sector + sectorBytes)) continue;
            asked.reads += " " + std::to_string(offset) + "+" + std::to_string(length);
            const bool alone = offset == sector && length == sectorBytes;
            if (asked.alone > 0) {
                ++asked.afterAlone;
                asked.pairOnly = asked.pairOnly && alone;
            }
            if (alone) ++asked.alone;
        }
    }
    return asks;
}

struct Card {
    std::string image;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bad;  // offset, length
    // A file the listing must hold at its offset with its length.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> listed = std::nullopt;
};

// The lines of a read log.
std::size_t loggedLines(const std::filesystem::path& log) {
    std::ifstream lines(log);
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) ++count;
    return count;
}

// The listing of `scan --json`: the file the card lists, where it does,
// at its offset with its length.
void checkListing(const Card& card, const ProgramResult& scan) {
    EXPECT_EQ(scan.exitCode, 0) << scan.out;
    if (!card.listed) return;
    // Its structure proves where it ends: it is copied to there,
    // whatever its last block held.
    const nlohmann::json items = nlohmann::json::parse(scan.out, nullptr, false);
    ASSERT_TRUE(items.is_array()) << scan.out;
    bool found = false;
    for (const auto& item : items)
        if (item.value("byteOffset", std::uint64_t{0}) == card.listed->first) {
            found = true;
            EXPECT_EQ(item.value("byteLength", std::uint64_t{0}), card.listed->second) << item.dump();
        }
    EXPECT_TRUE(found) << scan.out;
}


// The sector-aligned offset of `bytes` in `image`, which must hold them once.
std::uint64_t placeOf(const std::string& image, const std::string& bytes) {
    const std::string held = readFile(image);
    const std::size_t at = held.find(bytes);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(held.find(bytes, at + 1), std::string::npos);
    return at == std::string::npos ? 0 : at;
}

// A FAT32 camera card (mkfs.vfat, mtools) with a failing sector inside a
// deleted photo's data, another inside a deleted photo in a folder, and the
// folder's own first sector failing; a ZIP of stored members across the end
// of the scan's first window whose failing block lies past it, which its
// members' check on a worker reads while the scan reads that window; an MP4
// (ffmpeg, its media data last) across the first window's end whose last
// 4 KiB block fails, listed to the end of its media data, where its sample
// tables place its last sample.
TEST(FailingCardAsks, TheScanAsksEachBadSectorOnce) {
    for (const char* program : {"mkfs.vfat", "mcopy", "mmd", "mdel", "zip", "ffmpeg"})
        if (!haveProgram(program)) GTEST_SKIP() << "needs " << program;
    if (const auto reason = lumbra::testsupport::FaultFsMount::unavailableReason()) GTEST_SKIP() << *reason;
    ScratchFolder folder;
    const auto windowEnd = static_cast<std::uint64_t>(lumbra::FileCarvingEngine::windowStepBytes);
    const std::map<std::string, std::string> quiet = {{"MTOOLS_SKIP_CHECK", "1"}};

    const std::vector<std::pair<std::string, std::function<Card()>>> cards = {
        {"FAT32 card",
         [&] {
             const std::string image = folder.file("fat32.img");
             const std::string first = bitmap(300 * KiB + 77, 31);
             const std::string second = bitmap(180 * KiB + 5, 32);
             writeFile(folder.file("first.bmp"), first);
             writeFile(folder.file("second.bmp"), second);
             writeFile(folder.file("kept.bmp"), bitmap(40 * KiB, 33));
             EXPECT_EQ(runProgram({"mkfs.vfat", "-F", "32", "-C", image, "65536"}).exitCode, 0);
             EXPECT_EQ(runProgram({"mmd", "-i", image, "::/DCIM"}, quiet).exitCode, 0);
             EXPECT_EQ(runProgram({"mcopy", "-i", image, folder.file("first.bmp"), "::/first.bmp"}, quiet).exitCode, 0);
             EXPECT_EQ(runProgram({"mcopy", "-i", image, folder.file("kept.bmp"), "::/DCIM/kept.bmp"}, quiet).exitCode,
                       0);
             EXPECT_EQ(
                 runProgram({"mcopy", "-i", image, folder.file("second.bmp"), "::/DCIM/second.bmp"}, quiet).exitCode, 0);
             EXPECT_EQ(runProgram({"mdel", "-i", image, "::/first.bmp", "::/DCIM/second.bmp"}, quiet).exitCode, 0);
             // The folder's first cluster begins with its "." entry.
             const std::uint64_t folderAt = placeOf(image, std::string(".          \x10", 12));
             const std::uint64_t firstAt = placeOf(image, first);
             const std::uint64_t secondAt = placeOf(image, second);
             return Card{image,
                         {{(firstAt + 100 * KiB) / 4096 * 4096, 4096},
                          {(secondAt + 60 * KiB) / sectorBytes * sectorBytes, sectorBytes},
                          {folderAt, sectorBytes}}};
         }},
        {"ZIP across the window's end",
         [&] {
             const std::string members = folder.file("members");
             std::filesystem::create_directories(members);
             for (int k = 0; k < 6; ++k)
                 writeFile(members + "/part" + std::to_string(k) + ".bin",
                           noise(static_cast<std::size_t>(200 * KiB), 40 + static_cast<unsigned>(k)));
             EXPECT_EQ(runProgram({"sh", "-c", "cd \"$0\" && zip -q -X -0 \"$1\" part0.bin part1.bin part2.bin "
                                               "part3.bin part4.bin part5.bin",
                                   members, folder.file("parts.zip")})
                           .exitCode,
                       0);
             const std::string archive = readFile(folder.file("parts.zip"));
             std::string card(8 * MiB, '\0');
             const std::uint64_t at = windowEnd - 512 * KiB;
             card.replace(at, archive.size(), archive);
             const std::string image = folder.file("zip.img");
             writeFile(image, card);
             return Card{image, {{(windowEnd + 300 * KiB) / 4096 * 4096, 4096}}};
         }},
        {"MP4 across the window's end",
         [&] {
             const std::string clip = folder.file("clip.mp4");
             EXPECT_EQ(runProgram({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=duration=4:size=320x240:rate=25", "-c:v", "mpeg4", "-q:v", "3",
                                   "-movflags", "+faststart", clip})
                           .exitCode,
                       0);
             const std::string bytes = readFile(clip);
             std::string card(8 * MiB, '\0');
             const std::uint64_t at = windowEnd - 64 * KiB;
             card.replace(at, bytes.size(), bytes);
             const std::string image = folder.file("mp4.img");
             writeFile(image, card);
             const std::uint64_t last = (at + bytes.size() - 1) / 4096 * 4096;
             EXPECT_GT(last, windowEnd);
             return Card{image, {{last, 4096}}, std::pair<std::uint64_t, std::uint64_t>{at, bytes.size()}};
         }},
    };
    const bool devices = geteuid() == 0 && access("/dev/loop-control", F_OK) == 0 && haveProgram("losetup");
    if (!devices) std::cout << "[ SKIPPED ROWS ] the loop device rows need root, loop devices and losetup\n";
    int run = 0;
    for (const auto& [name, make] : cards) {
        SCOPED_TRACE(name);
        const Card card = make();
        const std::filesystem::path mountpoint = folder.path() / ("mnt" + std::to_string(run));
        std::filesystem::create_directories(mountpoint);
        lumbra::testsupport::FaultFsOptions options;
        options.directIo = true;
        options.failing = card.bad;
        options.log = folder.path() / ("reads" + std::to_string(run) + ".log");
        const lumbra::testsupport::FaultFsMount mount(card.image, mountpoint, options);
        ASSERT_TRUE(mount.ok()) << "lumbra-test-faultfs did not mount";
        // As a file, and through a read-only loop device over it as users
        // read /dev/sdX; a plain scan, and one that copies what it found,
        // whose copies read the scan's record of the card's bad sectors.
        std::optional<lumbra::testsupport::LoopDevice> loop;
        if (devices) loop.emplace(mount.file());
        for (const bool device : {false, true}) {
            if (device && !devices) continue;
            if (device) {
                ASSERT_FALSE(loop->device().empty()) << "no free loop device";
            }
            const std::string source = device ? loop->device() : mount.file().string();
            for (const bool copies : {false, true}) {
                SCOPED_TRACE(std::string(device ? "through a loop device" : "as a file") +
                             (copies ? ", scan --out" : ", scan --json"));
                const std::size_t before = loggedLines(options.log);
                const std::string out = folder.file("out" + std::to_string(run));
                ++run;
                const ProgramResult scan =
                    copies ? runProgram({cliBinary(), "scan", source, "--out", out})
                           : runProgram({cliBinary(), "scan", source, "--json"});
                if (!copies) checkListing(card, scan);
                for (const auto& [sector, asked] : asksOfBadSectors(options.log, card.bad, before)) {
                    EXPECT_TRUE(asked.once()) << "sector at " << sector << ", failing reads:" << asked.reads;
                }
            }
        }
    }
}

}  // namespace
