// Reading around bad blocks, in a child process where LD_PRELOAD puts the
// read-fault shim (Tests/Data/raw/eio_shim.c) under the reads: the shared
// routine itself, the NTFS pass over a failing $MFT, and the copy of a
// file-based item whose file has a bad block.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <random>
#include <sstream>

#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/FileSystems/Ext4/Ext4DeletedEntryScanner.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDeletedEntryScanner.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "LumbraCore/FileSystems/NTFS/NTFSTestVolume.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace {

using lumbra::RawSourceReader::UnreadableRange;
using lumbra::testing::ScratchFolder;
using Environment = std::map<std::string, std::string>;

constexpr std::uint64_t MiB = 1'048'576;

constexpr const char* childTaskVariable = "LUMBRA_BAD_BLOCK_CHILD";
constexpr const char* childSourceVariable = "LUMBRA_BAD_BLOCK_SOURCE";
constexpr const char* childArgumentVariable = "LUMBRA_BAD_BLOCK_ARGUMENT";

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The child: does what the parent names and prints one line per fact.
TEST(BadBlockReadingChild, DISABLED_ReadsWhatTheParentAsks) {
    const std::string task = environmentValue(childTaskVariable);
    const std::string source = environmentValue(childSourceVariable);
    if (task.empty()) GTEST_SKIP() << "runs only as the child of a fault-injection test";
    std::istringstream argument(environmentValue(childArgumentVariable));
    if (task == "read") {
        std::uint64_t offset = 0, count = 0, expectedSize = 0;
        argument >> offset >> count >> expectedSize;
        const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<std::uint8_t> into(count, 0xEE);
        const auto got = lumbra::RawSourceReader::readAroundBadBlocks(fd, into.data(), static_cast<std::int64_t>(count),
                                                                      offset, 0, expectedSize);
        close(fd);
        std::cout << "PLACED " << got.bytesPlaced << "\nUNREADABLE " << got.bytesUnreadable << "\n";
        for (const auto& range : got.unreadable) std::cout << "BAD " << range.offset << " " << range.length << "\n";
        if (got.sourceNowEndsAt) std::cout << "ENDS " << *got.sourceNowEndsAt << "\n";
        lumbra::testing::writeFile(source + ".read", std::string(into.begin(), into.end()));
    } else if (task == "ntfs") {
        for (const auto& item : lumbra::NTFSDeletedEntryScanner::scanDeletedFiles(source, std::nullopt, 0, 8192))
            std::cout << "ITEM " << item.displayName << "\n";
    } else if (task == "ext4") {
        for (const auto& item : lumbra::Ext4DeletedEntryScanner::scanDeletedFiles(source, std::nullopt, 0, 512))
            std::cout << "ITEM " << item.displayName << "\n";
    } else if (task == "copy") {
        std::string destination;
        argument >> destination;
        lumbra::RecoverableFileItem item;
        item.displayName = "report.doc";
        item.fileExtension = "doc";
        item.category = lumbra::RescueFileCategory::document;
        item.sourceKind = lumbra::RescueSourceKind::trashScavenge;
        item.sourcePath = source;
        const auto result =
            lumbra::FileCarvingEngine().recoverItems({item}, destination, source, std::nullopt, true, false, false);
        std::cout << "RECOVERED " << result.recoveredCount << "\nPARTIAL " << result.partialCount << "\nFAILED "
                  << result.failedCount << "\n";
    }
}

class BadBlockReading : public ::testing::Test {
protected:
    void SetUp() override {
        shim = lumbra::testing::buildFaultShim(folder);
        if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    }

    /// Runs the child with `task` over `source`; its output.
    std::string child(const std::string& task, const std::string& source, const std::string& argument,
                      Environment environment) const {
        environment["LD_PRELOAD"] = shim;
        environment["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
        environment[childTaskVariable] = task;
        environment[childSourceVariable] = source;
        environment[childArgumentVariable] = argument;
        return lumbra::testing::runProgram({lumbra::testing::selfExecutable(), "--gtest_also_run_disabled_tests",
                                            "--gtest_filter=BadBlockReadingChild.*"},
                                           environment)
            .out;
    }

    Environment failing(const std::string& source, const std::string& ranges) const {
        return {{"LUMBRA_EIO_PATH", source}, {"LUMBRA_EIO_RANGES", ranges}};
    }

    std::string noise(std::size_t count) const {
        std::string bytes(count, '\0');
        std::mt19937 random(7);
        for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
        return bytes;
    }

    ScratchFolder folder;
    std::string shim;
};

bool holds(const std::string& output, const std::string& line) {
    return output.find(line + "\n") != std::string::npos;
}

// The shared routine: every block that reads is returned, failed blocks are
// zeros and listed once per stretch, and a source cut short is told apart
// from a bad block.
TEST_F(BadBlockReading, EveryReadableBlockComesBackAndOnlyFailedBlocksAreListed) {
    const std::string source = folder.file("card.img");
    const std::string bytes = noise(8 * MiB);
    struct Case {
        const char* name;
        std::uint64_t offset, count;
        std::string faults;
        std::vector<UnreadableRange> bad;
    };
    const std::vector<Case> cases = {
        {"one bad block in a window", 0, 4 * MiB, "1220608:4096", {{1'220'608, 4096}}},
        {"a stretch across a 64 KiB piece boundary is one range", MiB, 2 * MiB, "1175552:12288",
         {{1'175'552, 12'288}}},
        {"two stretches, and a fault in a window that does not start on a block", 4096 * 3 + 100, MiB,
         "16384:4096,524288:8192", {{16'384, 4096}, {524'288, 8192}}},
        {"all of a range", 2 * MiB, 192 * 1024, "0:8388608", {{2 * MiB, 192 * 1024}}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        lumbra::testing::writeFile(source, bytes);
        const std::string output =
            child("read", source, std::to_string(testCase.offset) + " " + std::to_string(testCase.count) + " " +
                                      std::to_string(bytes.size()),
                  failing(source, testCase.faults));
        EXPECT_TRUE(holds(output, "PLACED " + std::to_string(testCase.count))) << output;
        std::string expected = bytes.substr(testCase.offset, testCase.count);
        std::uint64_t unreadable = 0;
        for (const auto& range : testCase.bad) {
            EXPECT_TRUE(holds(output, "BAD " + std::to_string(range.offset) + " " + std::to_string(range.length)))
                << output;
            expected.replace(range.offset - testCase.offset, range.length, std::string(range.length, '\0'));
            unreadable += range.length;
        }
        EXPECT_TRUE(holds(output, "UNREADABLE " + std::to_string(unreadable))) << output;
        EXPECT_EQ(output.find("ENDS "), std::string::npos) << output;
        EXPECT_TRUE(lumbra::testing::readFile(source + ".read") == expected);
    }
}

TEST_F(BadBlockReading, ASourceCutShortIsNamedNotCountedAsBadBlocks) {
    const std::string source = folder.file("card.img");
    lumbra::testing::writeFile(source, noise(8 * MiB));
    // The read of 5...8 MiB cuts the file to 5.5 MiB as it starts.
    const std::string output = child("read", source, std::to_string(5 * MiB) + " " + std::to_string(3 * MiB) + " " +
                                                          std::to_string(8 * MiB),
                                     {{"LUMBRA_SHRINK_PATH", source},
                                      {"LUMBRA_SHRINK_AT", std::to_string(5 * MiB)},
                                      {"LUMBRA_SHRINK_TO", std::to_string(5 * MiB + MiB / 2)}});
    EXPECT_TRUE(holds(output, "PLACED " + std::to_string(MiB / 2))) << output;
    EXPECT_TRUE(holds(output, "UNREADABLE 0")) << output;
    EXPECT_TRUE(holds(output, "ENDS " + std::to_string(5 * MiB + MiB / 2))) << output;
}

// A batch of $MFT records that fails to read loses only the records in its
// bad block: the pass goes on through that batch and the next one.
TEST_F(BadBlockReading, TheNTFSPassGoesOnPastAFailedBatch) {
    using namespace lumbra::ntfstest;
    Volume volume(128);
    const Bytes run = {0x11, 0x01, 100, 0x00};
    // Live records between the two deleted ones keep the pass from ending at
    // a stretch of empty slots; record 9 and 290 lie in different batches.
    for (std::size_t index = 16; index < 300; ++index)
        volume.setRecord(index, record(1, {fileName("Live" + std::to_string(index) + ".txt", 5),
                                           nonResidentData(10, run)}));
    volume.setRecord(9, record(0, {fileName("Before.txt", 5), nonResidentData(10, run)}));
    volume.setRecord(290, record(0, {fileName("After.txt", 5), nonResidentData(10, run)}));
    const std::string path = volume.write();
    // Records 100...103 of the first batch cannot be read.
    const std::string output =
        child("ntfs", path, "", failing(path, std::to_string(mftOffset + 100 * recordBytes) + ":4096"));
    EXPECT_TRUE(holds(output, "ITEM Before.txt")) << output;
    EXPECT_TRUE(holds(output, "ITEM After.txt")) << output;
}

std::set<std::string> itemNames(const std::string& output) {
    std::set<std::string> names;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("ITEM ", 0) == 0) names.insert(line.substr(5));
    return names;
}

// A removed folder's names spread over one run of three blocks, the first of
// them unreadable: the names in the other two are still found.
TEST_F(BadBlockReading, TheExt4WalkKeepsTheFolderBlocksThatRead) {
    using lumbra::testing::runProgram;
    for (const char* tool : {"mke2fs", "debugfs"})
        if (!lumbra::testing::haveProgram(tool)) GTEST_SKIP() << "needs e2fsprogs (mke2fs, debugfs)";
    // Empty files keep the folder's blocks in one run; each file then gets a
    // one-block extent of its own (an extent header and one extent in
    // i_block) and is removed, which keeps its extent.
    const std::filesystem::path tree = folder.path() / "tree";
    std::filesystem::create_directories(tree / "docs");
    std::string script;
    for (int k = 0; k < 150; ++k) {
        const std::string name = "a-rather-long-file-name-to-fill-blocks-" + std::to_string(k) + ".txt";
        lumbra::testing::writeFile((tree / "docs" / name).string(), "");
        const std::string file = "/docs/" + name;
        script += "sif " + file + " block[0] 0x0001F30A\nsif " + file + " block[1] 4\nsif " + file +
                  " block[4] 1\nsif " + file + " block[5] " + std::to_string(2000 + k) + "\nsif " + file +
                  " size 10\nrm " + file + "\n";
    }
    const std::string image = folder.file("ext4.img");
    lumbra::testing::writeFile(image, std::string(16 * MiB, '\0'));
    ASSERT_EQ(runProgram({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", "-d", tree.string(), image}).exitCode, 0);
    const std::string blocks = runProgram({"debugfs", "-R", "blocks /docs", image}).out;
    std::istringstream numbers(blocks);
    std::uint64_t first = 0, second = 0, third = 0;
    numbers >> first >> second >> third;
    ASSERT_TRUE(second == first + 1 && third == first + 2) << "the folder's blocks are not adjacent: " << blocks;
    lumbra::testing::writeFile(folder.file("script.txt"), script);
    ASSERT_EQ(runProgram({"debugfs", "-w", "-f", folder.file("script.txt"), image}).exitCode, 0);

    const std::set<std::string> all = itemNames(child("ext4", image, "", {}));
    ASSERT_EQ(all.size(), 150u);
    // Files whose names are lost are still found by their inodes, unnamed.
    std::set<std::string> kept;
    for (const std::string& name :
         itemNames(child("ext4", image, "", failing(image, std::to_string(first * 4096) + ":4096"))))
        if (name.rfind("ext4_inode_", 0) != 0) kept.insert(name);
    EXPECT_GT(kept.size(), 50u);
    EXPECT_LT(kept.size(), all.size());
    for (const std::string& name : kept) EXPECT_TRUE(all.contains(name)) << name;
}

// A bad block in the group descriptor table costs only the groups whose
// descriptors it holds: the deleted files of the other groups are still found.
TEST_F(BadBlockReading, ABadBlockInTheExt4DescriptorTableCostsOnlyItsGroups) {
    using lumbra::testing::runProgram;
    for (const char* tool : {"mke2fs", "debugfs"})
        if (!lumbra::testing::haveProgram(tool)) GTEST_SKIP() << "needs e2fsprogs (mke2fs, debugfs)";
    // 1 KiB blocks and 64-byte descriptors: 128 groups, a table of 8 blocks
    // from byte 2048, so the 4 KiB block at 4096 holds descriptors 32 to 95
    // only. The files, in the root folder, live in group 0.
    const std::filesystem::path tree = folder.path() / "tree";
    std::filesystem::create_directories(tree);
    std::string script;
    for (int k = 0; k < 5; ++k) {
        const std::string name = "lost-" + std::to_string(k) + ".txt";
        lumbra::testing::writeFile((tree / name).string(), "");
        const std::string file = "/" + name;
        script += "sif " + file + " block[0] 0x0001F30A\nsif " + file + " block[1] 4\nsif " + file +
                  " block[4] 1\nsif " + file + " block[5] " + std::to_string(20000 + k) + "\nsif " + file +
                  " size 10\nrm " + file + "\n";
    }
    const std::string image = folder.file("ext4-groups.img");
    ASSERT_EQ(runProgram({"truncate", "-s", "1G", image}).exitCode, 0);
    ASSERT_EQ(runProgram({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "1024", "-O", "64bit", "-d", tree.string(), image})
                  .exitCode,
              0);
    lumbra::testing::writeFile(folder.file("script.txt"), script);
    ASSERT_EQ(runProgram({"debugfs", "-w", "-f", folder.file("script.txt"), image}).exitCode, 0);

    const std::set<std::string> all = itemNames(child("ext4", image, "", {}));
    for (int k = 0; k < 5; ++k) ASSERT_TRUE(all.contains("lost-" + std::to_string(k) + ".txt")) << k;
    EXPECT_EQ(itemNames(child("ext4", image, "", failing(image, "4096:4096"))), all);
}

// A file-based item whose file has a bad block: copied whole but that block
// (zeros), and listed Partial, not Excellent and not cut at the block.
TEST_F(BadBlockReading, AFileItemWithABadBlockIsCopiedWholeAndListedPartial) {
    const std::string source = folder.file("report.doc");
    const std::string bytes = noise(300'000);
    lumbra::testing::writeFile(source, bytes);
    const std::string out = folder.file("out");
    const std::string output = child("copy", source, out, failing(source, "131072:4096"));
    EXPECT_TRUE(holds(output, "PARTIAL 1")) << output;
    EXPECT_TRUE(holds(output, "RECOVERED 0")) << output;
    std::string expected = bytes;
    expected.replace(131'072, 4096, std::string(4096, '\0'));
    const std::string copy = out + "/Documents/report.doc";
    EXPECT_TRUE(lumbra::testing::readFile(copy) == expected);
    const std::string manifest = lumbra::testing::readFile(out + "/Lumbra-Manifest.csv");
    EXPECT_NE(manifest.find("300000,\"Partial\",\"" + lumbra::testing::referenceSha256(copy).value_or("?") + "\""),
              std::string::npos)
        << manifest;
}

}  // namespace
