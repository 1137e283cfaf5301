// A failing card end to end: reads that fail on chosen blocks, or a source cut
// short while it is read, through the read-fault shim (Tests/Data/raw/eio_shim.c)
// under lumbra-cli scan, grep and clone.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <random>

#include "LumbraCore/Engine/Imaging/ForensicImageEngine.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

#include "LumbraCLI/CardFixtures.hpp"

namespace {

using lumbra::testing::ProgramResult;
using lumbra::testing::readFile;
using lumbra::testing::referenceSha256;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;
using Environment = std::map<std::string, std::string>;

constexpr std::size_t MiB = 1'048'576;

using lumbra::cli::testing::bitmap;
using lumbra::cli::testing::cliBinary;

class FailingCard : public ::testing::Test {
protected:
    void SetUp() override {
        shim = lumbra::testing::buildFaultShim(folder);
        if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    }

    /// An 8 MiB card of zeros holding `files` at their offsets.
    std::string card(const std::vector<std::pair<std::size_t, std::string>>& files) const {
        std::string bytes(8 * MiB, '\0');
        for (const auto& [offset, content] : files) bytes.replace(offset, content.size(), content);
        const std::string path = folder.file("card.img");
        writeFile(path, bytes);
        return path;
    }

    /// Reads of `source` that touch `ranges` ("offset:length,…") fail with EIO.
    Environment failing(const std::string& source, const std::string& ranges) const {
        return {{"LD_PRELOAD", shim},
                {"LUMBRA_EIO_PATH", source},
                {"LUMBRA_EIO_RANGES", ranges},
                {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
    }

    /// The first read of `source` reaching `at` cuts it to `to` bytes.
    Environment shrinking(const std::string& source, std::size_t at, std::size_t to) const {
        return {{"LD_PRELOAD", shim},
                {"LUMBRA_SHRINK_PATH", source},
                {"LUMBRA_SHRINK_AT", std::to_string(at)},
                {"LUMBRA_SHRINK_TO", std::to_string(to)},
                {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
    }

    /// lumbra-cli with standard error joined to standard output.
    ProgramResult cli(std::vector<std::string> arguments, const Environment& environment) const {
        arguments.insert(arguments.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", cliBinary()});
        return runProgram(arguments, environment);
    }

    ScratchFolder folder;
    std::string shim;
};

// One bad 4 KiB block 50 KiB behind a file, in the same 4 MiB window: the
// file is found and recovered byte for byte, and the run names what it lost.
TEST_F(FailingCard, ABadBlockAfterAFileInItsWindowKeepsTheFile) {
    const std::string photo = bitmap(120'279, 1);
    const std::string source = card({{1'050'112, photo}});
    const std::string out = folder.file("out");
    const ProgramResult run = cli({"scan", source, "--out", out}, failing(source, "1220608:4096"));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("Recovered 1 file(s)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Warning: 4096 bytes (4.1 KB) of the source could not be read."), std::string::npos)
        << run.out;
    EXPECT_TRUE(readFile(out + "/Photos/Carved_0001.bmp") == photo);
}

// The raw search reads the same windows: text before and after a bad block of
// its window is still found.
TEST_F(FailingCard, TheRawSearchFindsTextAroundABadBlock) {
    const std::string source = card({{MiB + 100, "needle-one"}, {3 * MiB + 8192, "needle-two"}});
    const ProgramResult run = cli({"grep", source, "needle", "--json"}, failing(source, "3145728:4096"));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const auto matches = nlohmann::json::parse(run.out);
    ASSERT_EQ(matches.size(), 2u) << run.out;
    EXPECT_EQ(matches[0]["matchOffset"], MiB + 100);
    EXPECT_EQ(matches[1]["matchOffset"], 3 * MiB + 8192);
}

// A bad block inside a file (in the carver's second window, so the file's
// header reads): the copy goes on past it, the block is zeros, the file is
// listed Partial, and the digest the scan lists is the digest of the bytes the
// copy wrote, for the size it lists.
TEST_F(FailingCard, AFileWithABadBlockInsideIsRecoveredWholeButThatBlock) {
    const std::string photo = bitmap(2'500'000, 2);
    const std::size_t at = 2 * MiB;
    const std::size_t badAt = 4 * MiB + 8192;
    const std::string source = card({{at, photo}});
    const Environment faults = failing(source, std::to_string(badAt) + ":4096");

    const ProgramResult listed = cli({"scan", source, "--json"}, faults);
    ASSERT_EQ(listed.exitCode, 0) << listed.out;
    const auto json = nlohmann::json::parse(listed.out.substr(0, listed.out.rfind(']') + 1));
    ASSERT_EQ(json.size(), 1u) << listed.out;

    const std::string out = folder.file("out");
    const ProgramResult run = cli({"scan", source, "--out", out}, faults);
    EXPECT_NE(run.out.find("4096 bytes (4.1 KB) of the source could not be read."), std::string::npos) << run.out;
    const std::string copy = out + "/Photos/Carved_0001.bmp";
    std::string expected = photo;
    expected.replace(badAt - at, 4096, std::string(4096, '\0'));
    EXPECT_TRUE(readFile(copy) == expected);

    EXPECT_EQ(json[0]["byteLength"], 2'500'000);
    EXPECT_EQ(json[0]["byteLength"], readFile(copy).size());
    EXPECT_EQ(json[0]["integrity"], "Partial");
    EXPECT_EQ(json[0]["sha256"], referenceSha256(copy).value_or("?"));
    const std::string manifest = readFile(out + "/Lumbra-Manifest.csv");
    EXPECT_NE(manifest.find("\"Carved_0001.bmp\",\"Photos\",\"rawCarve\",2500000,\"Partial\",\"" +
                            referenceSha256(copy).value_or("?") + "\""),
              std::string::npos)
        << manifest;
}

// A card cut to 5 MiB while the carver reads it (at 6 MiB): what lay before
// the cut is still listed, the run says the source ended, and ends with 1.
TEST_F(FailingCard, ASourceThatShrinksMidScanSaysSoAndEndsWithOne) {
    const std::string source = card({{MiB, bitmap(200'000, 3)}, {7 * MiB, bitmap(200'000, 4)}});
    const ProgramResult run = cli({"scan", source}, shrinking(source, 6 * MiB, 5 * MiB));
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("Carved_0001.bmp"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Error: The source ended early: the source is now 5242880 bytes; it was 8388608."),
              std::string::npos)
        << run.out;
}

// A clone of a card cut short mid-clone says so, ends with 1, and leaves a map
// whose adjacent bad blocks are one range each: the 8 KiB fault, and all the
// bytes past the cut.
TEST_F(FailingCard, ACloneOfAShrinkingSourceEndsWithOneAndAMergedMap) {
    const std::string source = card({{MiB, bitmap(200'000, 5)}});
    Environment environment = shrinking(source, 6 * MiB, 5 * MiB);
    environment.merge(failing(source, "1048576:8192"));
    const std::string image = folder.file("clone.img");
    const ProgramResult run = cli({"clone", source, image}, environment);
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("the source is now 5242880 bytes; it was 8388608."), std::string::npos) << run.out;

    const lumbra::ForensicImageMap map =
        lumbra::decodeForensicImageMap(readFile(lumbra::forensicMapPath(image)));
    const std::vector<lumbra::ForensicBadBlockRange> expected = {{MiB, 8192}, {6 * MiB, 2 * MiB}};
    EXPECT_EQ(map.badRanges, expected);
    EXPECT_EQ(map.rescuedBytes + map.badBytes, map.totalBytes);
    EXPECT_EQ(map.totalBytes, 8 * MiB);
}

}  // namespace
