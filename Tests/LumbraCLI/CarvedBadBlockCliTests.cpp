// lumbra-cli scan --out over a FAT32 card with four PNGs (made by mkfs.vfat,
// mtools and ImageMagick) and one unreadable 4 KiB block inside the third,
// through the read-fault shim (Tests/Data/raw/eio_shim.c): the files beside
// the bad block keep their own ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>

#include "CardFixtures.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace {

using lumbra::testing::haveProgram;
using lumbra::testing::ProgramResult;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;
using Environment = std::map<std::string, std::string>;

constexpr std::size_t blockBytes = 4096;

std::string cliBinary() { return std::string(LUMBRA_BINARY_DIR) + "/lumbra-cli"; }

// The manifest row of the recovered file `name` (fields are quoted).
std::string manifestRow(const std::string& manifest, const std::string& name) {
    std::istringstream lines(manifest);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("\"" + name + "\",", 0) == 0) return line;
    return {};
}

TEST(CarvedBadBlockCli, ABadBlockInsideTheThirdPNGLeavesTheOthersWhole) {
    for (const char* program : {"mkfs.vfat", "mcopy", "convert"})
        if (!haveProgram(program)) GTEST_SKIP() << program << " is needed to build the card";
    ScratchFolder folder;
    const std::string shim = lumbra::testing::buildFaultShim(folder);
    if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";

    // Noise PNGs of about 100, 110, 240 and 120 KB, copied one after the other
    // onto a fresh 64 MiB FAT32 volume, so their clusters follow each other.
    const std::vector<std::string> sizes = {"180x180", "190x190", "280x280", "200x200"};
    const std::string image = folder.file("fat.img");
    ASSERT_EQ(runProgram({"mkfs.vfat", "-F", "32", "-C", image, "65536"}).exitCode, 0);
    std::vector<std::string> pictures;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        const std::string path = folder.file("picture" + std::to_string(k + 1) + ".png");
        ASSERT_EQ(runProgram({"convert", "-seed", std::to_string(k + 1), "-size", sizes[k], "xc:", "+noise",
                              "Random", "-depth", "8", path})
                      .exitCode,
                  0);
        pictures.push_back(readFile(path));
        const ProgramResult copied = runProgram({"mcopy", "-i", image, path, "::/"});
        ASSERT_EQ(copied.exitCode, 0) << copied.out;
    }
    const std::string card = readFile(image);
    std::vector<std::size_t> offsets;
    for (const std::string& picture : pictures) {
        offsets.push_back(card.find(picture));
        ASSERT_NE(offsets.back(), std::string::npos);
    }
    // A block two blocks into the third PNG: within the first 256 KiB read
    // from the first PNG's start, as on the card where both were lost.
    const std::size_t badAt = (offsets[2] + 2 * blockBytes) / blockBytes * blockBytes;
    ASSERT_LT(badAt - offsets[0], 256u * 1024);

    const std::string out = folder.file("out");
    const ProgramResult run = runProgram({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", cliBinary(), "scan", image,
                                          "--out", out},
                                         {{"LD_PRELOAD", shim},
                                          {"LUMBRA_EIO_PATH", image},
                                          {"LUMBRA_EIO_RANGES", std::to_string(badAt) + ":4096"},
                                          {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}});
    // A partial copy ends the run with 1; the files are what this test is about.
    ASSERT_NE(run.out.find("Recovered "), std::string::npos) << run.out;

    // The carved copies in scan order: the four PNGs, whatever else the
    // scan finds inside the third after its bad block.
    std::map<std::string, std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(out + "/Photos"))
        copies[entry.path().filename().string()] = readFile(entry.path().string());
    auto copyOf = [&](const std::string& expected) -> std::string {
        for (const auto& [name, bytes] : copies)
            if (bytes.size() == expected.size() && bytes.substr(0, 64) == expected.substr(0, 64)) return name;
        return {};
    };
    const std::string manifest = readFile(out + "/Lumbra-Manifest.csv");
    for (std::size_t k : {0u, 1u, 3u}) {
        SCOPED_TRACE("PNG " + std::to_string(k + 1));
        const std::string name = copyOf(pictures[k]);
        ASSERT_FALSE(name.empty()) << run.out;
        EXPECT_TRUE(copies[name] == pictures[k]);
        EXPECT_NE(manifestRow(manifest, name).find(",\"Excellent\","), std::string::npos) << manifest;
    }
    std::string third = pictures[2];
    third.replace(badAt - offsets[2], blockBytes, std::string(blockBytes, '\0'));
    const std::string name = copyOf(pictures[2]);
    ASSERT_FALSE(name.empty()) << run.out;
    EXPECT_TRUE(copies[name] == third);
    EXPECT_NE(manifestRow(manifest, name).find(",\"Partial\","), std::string::npos) << manifest;
}

// The scan's list and the copy agree on a file the scan reads past its first
// window: an 8 MiB WAV (its length from the header) with a bad 4 KiB block
// 6 MiB in, and a ZIP whose last sector, with its end record, is unreadable.
// Both are listed Partial, copied Partial, and every byte that reads is the
// original's.
TEST(CarvedBadBlockCli, TheListSaysPartialWhereTheCopyDoes) {
    if (!haveProgram("zip")) GTEST_SKIP() << "zip makes the archive";
    ScratchFolder folder;
    const std::string shim = lumbra::testing::buildFaultShim(folder);
    if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    auto noise = [](std::size_t count, unsigned seed) {
        std::string bytes(count, '\0');
        std::mt19937 random(seed);
        for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
        return bytes;
    };
    constexpr std::size_t MiB = 1024 * 1024;
    std::string wav = "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string(4, '\0') +
                      std::string("\x01\x00\x02\x00\x44\xAC\x00\x00\x10\xB1\x02\x00\x04\x00\x10\x00", 16) + "data" +
                      std::string(4, '\0');
    lumbra::cli::testing::putLE32(wav, 4, 8 * MiB - 8);
    lumbra::cli::testing::putLE32(wav, 16, 16);
    lumbra::cli::testing::putLE32(wav, 40, 8 * MiB - 44);
    wav += noise(8 * MiB - wav.size(), 7);
    std::vector<std::string> members;
    for (int k = 0; k < 3; ++k) {
        members.push_back(folder.file("member" + std::to_string(k) + ".bin"));
        lumbra::testing::writeFile(members.back(), noise(100'000 + 777 * k, 20 + k));
    }
    std::vector<std::string> zipArguments = {"zip", "-q", "-0", "-X", "-j", folder.file("archive.zip")};
    zipArguments.insert(zipArguments.end(), members.begin(), members.end());
    ASSERT_EQ(runProgram(zipArguments).exitCode, 0);
    const std::string archive = readFile(folder.file("archive.zip"));

    struct Case {
        const char* name;
        std::string file;
        std::size_t at;
        std::size_t badAt;
        std::size_t badBytes;
        const char* copy;
    };
    // The archive's last byte lies in the first sector of a block.
    const std::size_t zipAt = 2 * MiB - archive.size() + 100;
    const std::vector<Case> cases = {
        {"WAV", wav, MiB, 7 * MiB, blockBytes, "Audio/Carved_0001.wav"},
        {"ZIP", archive, zipAt, (zipAt + archive.size() - 1) / 512 * 512, 512, "Archives/Carved_0001.zip"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        std::string card(12 * MiB, '\0');
        card.replace(testCase.at, testCase.file.size(), testCase.file);
        const std::string image = folder.file(std::string(testCase.name) + ".img");
        lumbra::testing::writeFile(image, card);
        const Environment failing = {
            {"LD_PRELOAD", shim},
            {"LUMBRA_EIO_PATH", image},
            {"LUMBRA_EIO_RANGES", std::to_string(testCase.badAt) + ":" + std::to_string(testCase.badBytes)},
            {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
        // The list: one item, and it is Partial.
        const ProgramResult list =
            runProgram({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", cliBinary(), "scan", image}, failing);
        EXPECT_NE(list.out.find("Found 1 recoverable item(s)"), std::string::npos) << list.out;
        const std::string name = std::filesystem::path(testCase.copy).filename().string();
        const std::size_t line = list.out.find("] " + name + " ");
        ASSERT_NE(line, std::string::npos) << list.out;
        EXPECT_NE(list.out.substr(line, list.out.find('\n', line) - line).find("(Partial)"), std::string::npos)
            << list.out;
        // The copy: Partial, and the original's bytes wherever they read.
        const std::string out = folder.file(std::string(testCase.name) + "-out");
        const ProgramResult run =
            runProgram({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", cliBinary(), "scan", image, "--out", out}, failing);
        EXPECT_NE(manifestRow(readFile(out + "/Lumbra-Manifest.csv"), name).find(",\"Partial\","), std::string::npos)
            << run.out;
        const std::string copy = readFile(out + "/" + testCase.copy);
        ASSERT_GE(copy.size(), testCase.file.size()) << run.out;
        EXPECT_LE(copy.size(), testCase.file.size() + blockBytes);
        std::string expected = card.substr(testCase.at, copy.size());
        // Past the archive the card holds zeros, whatever a reader that
        // retries by the block loses there.
        for (std::size_t k = testCase.badAt; k < testCase.badAt + testCase.badBytes; ++k)
            if (k - testCase.at < expected.size()) expected[k - testCase.at] = '\0';
        EXPECT_TRUE(copy == expected);
    }
}

}  // namespace
