// A failing card as users scan it: a loop block device over a file served by
// lumbra-test-faultfs, whose chosen 512-byte sectors fail exactly (direct I/O
// through FUSE). lumbra-cli scan and clone of /dev/loopN must lose those
// sectors and nothing more. Needs root, loop devices and FUSE.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <random>
#include <set>

#include "LumbraCore/Engine/Imaging/ForensicImageEngine.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"
#include "Support/FaultFs.hpp"

#include "LumbraCLI/CardFixtures.hpp"

namespace {

using lumbra::testing::ProgramResult;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;

constexpr std::uint64_t MiB = 1'048'576;

using lumbra::cli::testing::bitmap;
using lumbra::cli::testing::cliBinary;

using lumbra::testsupport::LoopDevice;

// Why a failing block device cannot be made here, or nothing when it can.
std::optional<std::string> failingDeviceUnavailable() {
    if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0)
        return "needs root and loop devices to put a block device over the failing file";
    if (const auto reason = lumbra::testsupport::FaultFsMount::unavailableReason()) return reason;
    if (!lumbra::testing::haveProgram("losetup")) return "needs losetup (util-linux)";
    return std::nullopt;
}

// `card`, written into `folder` and served by lumbra-test-faultfs with the
// `failing` (offset, length) ranges failing exactly, behind a loop device.
class FailingCard {
public:
    /// `log`, when given, gets a line for every read the server is asked.
    FailingCard(const ScratchFolder& folder, const std::string& card,
                const std::vector<std::pair<std::uint64_t, std::uint64_t>>& failing,
                const std::filesystem::path& log = {})
        : mountpoint_(folder.path() / "mnt"),
          mount_(written(folder.file("card.img"), card), made(mountpoint_), options(failing, log)),
          loop_(mount_.file().string()) {}

    bool mounted() const { return mount_.ok(); }
    const std::string& device() const { return loop_.device(); }
    /// lumbra-cli with `words` after its name, its standard error joined to its output.
    static ProgramResult cli(std::vector<std::string> words) {
        words.insert(words.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", cliBinary()});
        return runProgram(words);
    }

private:
    static std::string written(const std::string& image, const std::string& card) {
        writeFile(image, card);
        return image;
    }
    static const std::filesystem::path& made(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        return folder;
    }
    static lumbra::testsupport::FaultFsOptions options(
        const std::vector<std::pair<std::uint64_t, std::uint64_t>>& failing, const std::filesystem::path& log) {
        lumbra::testsupport::FaultFsOptions options;
        options.directIo = true;
        options.log = log;
        for (const auto& [offset, length] : failing) options.failing.emplace_back(offset, length);
        return options;
    }

    std::filesystem::path mountpoint_;
    lumbra::testsupport::FaultFsMount mount_;
    LoopDevice loop_;
};

// Six files on a 16 MiB card and five bad sectors: two between files, two in
// the 4 KiB blocks that hold the ends of files (right after their last
// bytes), one inside the last file. The five readable files come back exact,
// the last one with zeros only over its bad sector, and scan and clone count
// 512 bytes for each bad sector.
TEST(BlockDeviceBadBlocks, ALoopDeviceLosesOnlyItsBadSectors) {
    if (const auto reason = failingDeviceUnavailable()) GTEST_SKIP() << *reason;

    ScratchFolder folder;
    struct Placed {
        std::uint64_t offset;
        std::string bytes;
    };
    std::vector<Placed> files;
    const std::vector<std::pair<std::uint64_t, std::size_t>> layout = {
        {1 * MiB, 300'001}, {3 * MiB, 250'000}, {5 * MiB + 2048, 420'117},
        {8 * MiB, 123'457}, {10 * MiB, 333'333}, {13 * MiB, 600'000}};
    std::string card(16 * MiB, '\0');
    for (std::size_t k = 0; k < layout.size(); ++k) {
        files.push_back({layout[k].first, bitmap(layout[k].second, static_cast<unsigned>(k + 1))});
        card.replace(files.back().offset, files.back().bytes.size(), files.back().bytes);
    }
    const auto endOf = [&](std::size_t k) { return files[k].offset + files[k].bytes.size(); };
    // The sector after the end of file 0, in the 4 KiB block its last bytes lie in.
    const std::uint64_t afterFirst = (endOf(0) + 511) / 512 * 512;
    // The sector after the end of file 2, in the block its last bytes lie in.
    const std::uint64_t afterThird = (endOf(2) + 511) / 512 * 512;
    const std::uint64_t inLast = files[5].offset + 200'000 / 512 * 512;
    const std::vector<lumbra::ForensicBadBlockRange> bad = {
        {afterFirst, 512}, {2 * MiB + 7 * 512, 512}, {afterThird, 512}, {9 * MiB + 512, 512}, {inLast, 512}};
    ASSERT_EQ(afterFirst / 4096, (endOf(0) - 1) / 4096);
    ASSERT_EQ(afterThird / 4096, (endOf(2) - 1) / 4096);

    std::vector<std::pair<std::uint64_t, std::uint64_t>> failing;
    for (const auto& range : bad) failing.emplace_back(range.offset, range.length);
    const FailingCard loop(folder, card, failing);
    ASSERT_TRUE(loop.mounted()) << "lumbra-test-faultfs did not mount";
    if (loop.device().empty()) GTEST_SKIP() << "no free loop device";

    const std::string out = folder.file("out");
    const ProgramResult scan = FailingCard::cli({"scan", loop.device(), "--out", out});
    // The last file, with a bad sector inside, is partial: the run ends with 1.
    EXPECT_EQ(scan.exitCode, 1) << scan.out;
    EXPECT_NE(scan.out.find("Recovered 5 file(s)"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("Carved_0006.bmp: 512 unreadable bytes written as zeros"), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("Warning: 2560 bytes"), std::string::npos) << scan.out;
    for (std::size_t k = 0; k + 1 < files.size(); ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "/Photos/Carved_%04zu.bmp", k + 1);
        EXPECT_TRUE(readFile(out + name) == files[k].bytes) << name;
    }
    std::string lastExpected = files[5].bytes;
    lastExpected.replace(inLast - files[5].offset, 512, std::string(512, '\0'));
    EXPECT_TRUE(readFile(out + "/Photos/Carved_0006.bmp") == lastExpected);

    const std::string clone = folder.file("clone.img");
    const ProgramResult cloned = FailingCard::cli({"clone", loop.device(), clone});
    ASSERT_EQ(cloned.exitCode, 0) << cloned.out;
    const lumbra::ForensicImageMap map = lumbra::decodeForensicImageMap(readFile(lumbra::forensicMapPath(clone)));
    EXPECT_EQ(map.badRanges, bad);
    EXPECT_EQ(map.badBytes, 2560u);
    EXPECT_EQ(map.rescuedBytes + map.badBytes, 16 * MiB);
    std::string cardRead = card;
    for (const auto& range : bad) cardRead.replace(range.offset, range.length, std::string(range.length, '\0'));
    EXPECT_TRUE(readFile(clone) == cardRead);
}

// A DOCX made by zip whose last 4 KiB block, with its central directory and
// end record, cannot be read through the loop device: the scan lists one
// document, Partial, covering the whole file with zeros only over that block;
// none of its members comes back as a document of its own.
TEST(BlockDeviceBadBlocks, ADocumentWhoseLastBlockFailsIsOneItem) {
    if (const auto reason = failingDeviceUnavailable()) GTEST_SKIP() << *reason;
    if (!lumbra::testing::haveProgram("zip")) GTEST_SKIP() << "needs zip";

    ScratchFolder folder;
    const std::string tree = folder.file("letter");
    std::filesystem::create_directories(tree + "/word/media");
    std::filesystem::create_directories(tree + "/_rels");
    std::filesystem::create_directories(tree + "/docProps");
    std::mt19937 random(75);
    std::string words;
    static const char* vocabulary[] = {"card ", "photo ", "sector ", "archive ", "letter ", "recovered "};
    while (words.size() < 600'000) words += vocabulary[random() % std::size(vocabulary)];
    writeFile(tree + "/word/document.xml", "<w:document>" + words + "</w:document>");
    std::string picture(200'000, '\0');
    for (char& byte : picture) byte = static_cast<char>(random() & 0xFF);
    writeFile(tree + "/word/media/image1.bin", picture);
    writeFile(tree + "/[Content_Types].xml", "<Types/>");
    writeFile(tree + "/_rels/.rels", "<Relationships/>");
    writeFile(tree + "/docProps/core.xml", "<coreProperties/>");
    writeFile(tree + "/word/styles.xml", "<w:styles/>");
    const ProgramResult zipped =
        runProgram({"sh", "-c", "cd \"$0\" && zip -q -X -r \"$1\" '[Content_Types].xml' _rels docProps word", tree,
                    folder.file("letter.docx")});
    ASSERT_EQ(zipped.exitCode, 0) << zipped.out;
    const std::string document = readFile(folder.file("letter.docx"));

    const std::uint64_t at = 1 * MiB + 1000;
    std::string card(16 * MiB, '\0');
    card.replace(at, document.size(), document);
    const std::uint64_t badAt = (at + document.size() - 1) / 4096 * 4096;
    const FailingCard loop(folder, card, {{badAt, 4096}});
    ASSERT_TRUE(loop.mounted()) << "lumbra-test-faultfs did not mount";
    if (loop.device().empty()) GTEST_SKIP() << "no free loop device";

    const std::string out = folder.file("out");
    const ProgramResult scan = FailingCard::cli({"scan", loop.device(), "--out", out});
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out))
        if (entry.is_regular_file() && entry.path().parent_path() != out) copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 1u) << scan.out;
    EXPECT_EQ(copies[0].extension(), ".docx");
    const std::string copy = readFile(copies[0].string());
    ASSERT_GE(copy.size(), document.size());
    EXPECT_LE(copy.size(), badAt + 4096 - at);
    std::string expected = card.substr(at, copy.size());
    expected.replace(badAt - at, std::min<std::uint64_t>(4096, copy.size() - (badAt - at)),
                     std::string(std::min<std::uint64_t>(4096, copy.size() - (badAt - at)), '\0'));
    EXPECT_TRUE(copy == expected);
}

// Files whose ends lie in failing sectors, read through the loop device: a
// GIF and a streamed ZIP (whose last data descriptor and end record fail)
// end with those sectors, though the next file holds a GIF trailer's bytes
// and the card another archive's end; a JPEG ends at the latest where the
// next file found begins, here a repeat of an earlier photo that is not
// copied again.
TEST(BlockDeviceBadBlocks, DamagedFilesEndAtTheirBadSectorsOrTheNextFileFound) {
    if (const auto reason = failingDeviceUnavailable()) GTEST_SKIP() << *reason;
    for (const char* program : {"convert", "python3", "zip", "xz"})
        if (!lumbra::testing::haveProgram(program)) GTEST_SKIP() << "needs " << program << " to make the files";

    ScratchFolder made;
    auto file = [&](const std::string& name, std::vector<std::string> arguments) {
        arguments.push_back(made.file(name));
        const ProgramResult result = runProgram(arguments);
        EXPECT_EQ(result.exitCode, 0) << result.out;
        return readFile(made.file(name));
    };
    const std::string gif = file("noise.gif", {"convert", "-seed", "7", "-size", "640x480", "xc:", "+noise", "Random"});
    const std::string photo = file("photo.jpg", {"convert", "-seed", "3", "-size", "800x600", "plasma:fractal",
                                                 "-quality", "97"});
    const std::string earlier = file("earlier.jpg", {"convert", "-seed", "4", "-size", "800x600", "plasma:fractal",
                                                     "-quality", "97"});
    const std::string script =
        "import random, sys, zipfile\n"
        "random.seed(5)\n"
        "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as archive:\n"
        "    for k in range(60):\n"
        "        archive.writestr('part%03d.bin' % k, random.randbytes(9000 + 37 * k))\n";
    const std::string streamed = file("streamed.zip", {"sh", "-c", "python3 -c \"$0\" | cat > \"$1\"", script});
    // Records and noise in turn, compressed by xz: its index and footer in the last sector.
    const std::string records =
        "import random, sys\n"
        "random.seed(8)\n"
        "for k in range(60000):\n"
        "    sys.stdout.buffer.write(b'record %d kept on the card\\n' % k + (random.randbytes(2000) if k % 40 == 39 else b''))\n";
    const std::string stream = file("records.xz", {"sh", "-c", "python3 -c \"$0\" | xz -6 -c > \"$1\"", records});
    writeFile(made.file("inside.bin"), photo);
    const std::string later =
        file("later.zip", {"sh", "-c", "zip -q -0 -X -j \"$1\" \"$0\"", made.file("inside.bin")});

    constexpr std::uint64_t sectorBytes = 512;
    struct Case {
        const char* name;
        std::string file;
        std::string next;          // placed on the next 64 KiB boundary but one
        std::uint64_t badInFile;   // the first failing byte; they run to the end of the file's last sector
        const char* copyName;      // of the file's copy
        std::size_t copiesOfKind;  // copies with its extension
        bool endsWithTheSectors;   // else at the latest where `next` begins
        bool nextRepeatsEarlier;   // `next` is also placed at 64 KiB
    };
    const std::vector<Case> cases = {
        {"GIF before a JPEG", gif, photo, (gif.size() - 1) / sectorBytes * sectorBytes, "Carved_0001.gif", 1, true,
         false},
        // The earlier photo is copied first; its repeat is not copied.
        {"JPEG before a repeat of an earlier photo", photo, earlier, (photo.size() - 1) / sectorBytes * sectorBytes,
         "Carved_0002.jpg", 2, false, true},
        {"xz before a JPEG", stream, photo, (stream.size() - 1) / sectorBytes * sectorBytes, "Carved_0001.xz", 1, true,
         false},
        {"streamed ZIP before another archive", streamed, later,
         streamed.rfind(std::string("PK\x07\x08", 4)) / sectorBytes * sectorBytes, "Carved_0001.zip", 2, true,
         false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ScratchFolder folder;
        const std::uint64_t at = MiB + 1536;
        const std::uint64_t end = at + testCase.file.size();
        const std::uint64_t badAt = at + testCase.badInFile;
        const std::uint64_t badEnd = (end + sectorBytes - 1) / sectorBytes * sectorBytes;
        const std::uint64_t nextAt = (end + 64 * 1024) / (64 * 1024) * (64 * 1024) + 64 * 1024;
        std::string card(8 * MiB, '\0');
        card.replace(at, testCase.file.size(), testCase.file);
        card.replace(nextAt, testCase.next.size(), testCase.next);
        if (testCase.nextRepeatsEarlier) card.replace(64 * 1024, testCase.next.size(), testCase.next);
        const FailingCard loop(folder, card, {{badAt, badEnd - badAt}});
        ASSERT_TRUE(loop.mounted()) << "lumbra-test-faultfs did not mount";
        if (loop.device().empty()) GTEST_SKIP() << "no free loop device";

        const std::string out = folder.file("out");
        const ProgramResult scan = FailingCard::cli({"scan", loop.device(), "--out", out});
        const std::string extension = std::filesystem::path(testCase.copyName).extension();
        std::size_t copiesOfKind = 0;
        std::optional<std::filesystem::path> copied;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
            if (!entry.is_regular_file() || entry.path().extension() != extension) continue;
            ++copiesOfKind;
            if (entry.path().filename() == testCase.copyName) copied = entry.path();
        }
        EXPECT_EQ(copiesOfKind, testCase.copiesOfKind) << scan.out;
        ASSERT_TRUE(copied.has_value()) << scan.out;
        const std::string copy = readFile(copied->string());
        if (testCase.endsWithTheSectors) {
            EXPECT_EQ(copy.size(), badEnd - at);
        } else {
            EXPECT_GE(copy.size(), badEnd - at);
            EXPECT_LE(copy.size(), nextAt - at);
        }
        std::string expected = card.substr(at, copy.size());
        const std::uint64_t zeroed = std::min<std::uint64_t>(badEnd - badAt, copy.size() - testCase.badInFile);
        expected.replace(testCase.badInFile, zeroed, std::string(zeroed, '\0'));
        EXPECT_TRUE(copy == expected);
    }
}

// How often the failing 4 KiB block at `block` was asked of the source, by
// the server's log. One ask of the bad-block reader is every failed read
// that touches the block (the kernel's readahead window, its retries of a
// page, the reader's finer pieces) up to and with its last sector read alone,
// which ends its walk down to the sectors; a failed read that touches the
// block after that begins another ask.
int asksOf(const std::string& log, std::uint64_t block) {
    int asks = 0;
    bool asking = false;
    std::istringstream lines(log);
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string outcome;
    while (lines >> offset >> length >> outcome) {
        if (outcome != "EIO" || offset >= block + 4096 || offset + length <= block) continue;
        if (!asking) ++asks;
        asking = !(offset == block + 4096 - 512 && length == 512);
    }
    return asks;
}

// A progressive photo (ImageMagick) with a failing 4 KiB block in its scans,
// and a failing block in a 4 MiB window after it, where nothing lies: the
// walk, the decoding check, the digest and the windows all read around the
// first one, yet the scan asks each bad block of the card once, and the copy
// of the photo, which reads the scan's record, asks none again.
TEST(BlockDeviceBadBlocks, EachBadBlockIsAskedOnceByTheScanAndItsCopies) {
    if (const auto reason = failingDeviceUnavailable()) GTEST_SKIP() << *reason;
    if (!lumbra::testing::haveProgram("convert")) GTEST_SKIP() << "needs ImageMagick's convert";
    ScratchFolder made;
    const ProgramResult drawn =
        runProgram({"convert", "-seed", "9", "-size", "1600x1200", "plasma:fractal", "-quality", "95", "-interlace",
                    "JPEG", made.file("photo.jpg")});
    ASSERT_EQ(drawn.exitCode, 0) << drawn.out;
    const std::string photo = readFile(made.file("photo.jpg"));
    ASSERT_GT(photo.size(), 400'000u);

    ScratchFolder folder;
    const std::uint64_t at = 3 * MiB + 1024;
    std::string card(12 * MiB, '\0');
    card.replace(at, photo.size(), photo);
    const std::uint64_t inPhoto = (at + photo.size() / 2) / 4096 * 4096;
    const std::uint64_t afterPhoto = 9 * MiB + 3 * 4096;
    const std::filesystem::path log = folder.path() / "reads.log";
    const FailingCard loop(folder, card, {{inPhoto, 4096}, {afterPhoto, 4096}}, log);
    ASSERT_TRUE(loop.mounted()) << "lumbra-test-faultfs did not mount";
    if (loop.device().empty()) GTEST_SKIP() << "no free loop device";

    struct Run {
        const char* name;
        std::vector<std::string> words;
        int asksOfThePhotosBlock;
    };
    const std::vector<Run> runs = {
        {"the scan", {"scan", loop.device(), "--json"}, 1},
        {"the scan and the copy", {"scan", loop.device(), "--out", folder.file("out")}, 1},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        std::filesystem::resize_file(log, 0);
        const ProgramResult scan = FailingCard::cli(run.words);
        const std::string asked = readFile(log.string());
        EXPECT_EQ(asksOf(asked, inPhoto), run.asksOfThePhotosBlock) << asked << scan.out;
        EXPECT_EQ(asksOf(asked, afterPhoto), 1) << asked << scan.out;
    }
    // The copy holds the photo's readable bytes around the failing block.
    std::optional<std::string> copy;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.file("out")))
        if (entry.is_regular_file() && entry.path().extension() == ".jpg") copy = readFile(entry.path().string());
    ASSERT_TRUE(copy.has_value());
    ASSERT_GE(copy->size(), photo.size());
    std::string expected = card.substr(at, copy->size());
    expected.replace(inPhoto - at, 4096, std::string(4096, '\0'));
    EXPECT_TRUE(*copy == expected);
}

// The reads of whole chunks that lumbra-cli makes while it scans a 32 MiB
// card whose bad 4 KiB block lies in its second 4 MiB window, as strace sees
// them: a device is read directly, in 1 MiB chunks read ahead of the scan
// (one preadv of a window's chunks), and after the block failed the scan
// goes on reading so, and never asks a chunk over the block again (only its
// finer retries, single reads, ask it).
TEST(BlockDeviceBadBlocks, TheScanReadsAheadAfterAFailureButNeverOverTheBadBlock) {
    if (const auto reason = failingDeviceUnavailable()) GTEST_SKIP() << *reason;
    if (!lumbra::testing::haveProgram("strace")) GTEST_SKIP() << "needs strace to see the advice given";
    ScratchFolder folder;
    std::string card(32 * MiB, '\0');
    const std::string photos = bitmap(300'000, 5);
    for (std::uint64_t at = 0; at + photos.size() < card.size(); at += 2 * MiB) card.replace(at, photos.size(), photos);
    const std::uint64_t bad = 5 * MiB + 7 * 4096;
    const FailingCard loop(folder, card, {{bad, 4096}});
    ASSERT_TRUE(loop.mounted()) << "lumbra-test-faultfs did not mount";
    if (loop.device().empty()) GTEST_SKIP() << "no free loop device";

    const std::string trace = folder.file("trace.txt");
    const ProgramResult scan = runProgram(
        {"strace", "-f", "-qq", "-e", "trace=pread64,preadv", "-o", trace, cliBinary(), "scan", loop.device(), "--json"});
    ASSERT_EQ(scan.exitCode, 0) << scan.out;
    std::istringstream lines(readFile(trace));
    bool failed = false;
    std::set<std::uint64_t> chunksAfterFailure;
    for (std::string line; std::getline(lines, line);) {
        // A call another thread's cut in two ends on a "<... preadv resumed>"
        // line, which holds its vectors, count and offset.
        const bool chunks = line.find("preadv") != std::string::npos;
        if ((line.find("preadv") != std::string::npos || line.find("pread64") != std::string::npos) &&
            line.find("EIO") != std::string::npos) {
            failed = true;
            continue;
        }
        // preadv(fd, [{iov_base=..., iov_len=1048576}, ...], count, offset) = bytes
        const std::size_t vectors = line.rfind("], ");
        if (!chunks || vectors == std::string::npos) continue;
        std::istringstream arguments(line.substr(vectors + 3));
        std::uint64_t count = 0;
        std::uint64_t offset = 0;
        char comma = 0;
        arguments >> count >> comma >> offset;
        const std::uint64_t length = count * MiB;
        if (!failed) continue;
        EXPECT_FALSE(offset < bad + 4096 && bad < offset + length) << line;
        for (std::uint64_t chunk = offset / MiB; chunk < (offset + length) / MiB; ++chunk) chunksAfterFailure.insert(chunk);
    }
    ASSERT_TRUE(failed) << "the bad block was never read";
    // The six windows that follow the one that met the bad block are read
    // in whole chunks, ahead of the scan or by its windows.
    for (std::uint64_t chunk = 8; chunk < 32; ++chunk)
        EXPECT_TRUE(chunksAfterFailure.contains(chunk)) << "the MiB at " << chunk << " MiB\n" << readFile(trace);
}

}  // namespace
