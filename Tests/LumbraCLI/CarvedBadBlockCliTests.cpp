// lumbra-cli scan --out over a FAT32 card with four PNGs (made by mkfs.vfat,
// mtools and ImageMagick) and one unreadable 4 KiB block inside the third,
// through the read-fault shim (Tests/Data/raw/eio_shim.c): the files beside
// the bad block keep their own ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace {

using lumbra::testing::haveProgram;
using lumbra::testing::ProgramResult;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;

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

}  // namespace
