// FAT32 and exFAT folders over bad sectors, in a child process where LD_PRELOAD
// puts the read-fault shim (Tests/Data/raw/eio_shim.c) under the reads: a bad
// sector in a folder's cluster costs the entries it holds, an entry set that
// crosses it is dropped on its own, and the folder's chain goes on, through
// the second FAT when the first cannot be read.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/FileSystems/ExFAT/ExFATDeletedEntryScanner.hpp"
#include "LumbraCore/Engine/FileSystems/FAT32/FATDeletedEntryScanner.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace {

using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;
using Environment = std::map<std::string, std::string>;

constexpr const char* childTaskVariable = "LUMBRA_FOLDER_FAULT_CHILD";
constexpr const char* childSourceVariable = "LUMBRA_FOLDER_FAULT_SOURCE";
// When set, the child also recovers what it found into this folder.
constexpr const char* childDestinationVariable = "LUMBRA_FOLDER_FAULT_DESTINATION";

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The child: scans the source and prints one line per item, its path and offset.
TEST(FolderBadSectorChild, DISABLED_ScansWhatTheParentAsks) {
    const std::string task = environmentValue(childTaskVariable);
    const std::string source = environmentValue(childSourceVariable);
    if (task.empty()) GTEST_SKIP() << "runs only as the child of a fault-injection test";
    const auto items = task == "fat32" ? lumbra::FATDeletedEntryScanner::scanDeletedFiles(source, std::nullopt, 0, 2048)
                                       : lumbra::ExFATDeletedEntryScanner::scanDeletedFiles(source, std::nullopt,
                                                                                            std::nullopt, 2048);
    for (const auto& item : items)
        std::cout << "ITEM " << item.byteOffset << "\t" << item.relativeOriginalPath.value_or(item.displayName) << "\n";
    if (const std::string destination = environmentValue(childDestinationVariable); !destination.empty())
        lumbra::FileCarvingEngine().recoverItems(items, destination, source, std::nullopt, true, false, false);
}

/// Offset of each item to its path.
using Found = std::map<std::uint64_t, std::string>;

Found parseItems(const std::string& output) {
    Found found;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("ITEM ", 0) != 0) continue;
        const auto tab = line.find('\t');
        found[std::stoull(line.substr(5, tab - 5))] = line.substr(tab + 1);
    }
    return found;
}

std::uint32_t le(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

class FolderBadSector : public ::testing::Test {
protected:
    void SetUp() override {
        shim = lumbra::testing::buildFaultShim(folder);
        if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    }

    /// The child's items for `task` over `source`, reads of `faults` ("offset:length") failing;
    /// recovered into `destination` when it is given.
    Found scan(const std::string& task, const std::string& source, const std::string& faults,
               const std::string& destination = "") const {
        Environment environment = {{"LD_PRELOAD", shim},
                                   {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"},
                                   {childTaskVariable, task},
                                   {childSourceVariable, source},
                                   {childDestinationVariable, destination}};
        if (!faults.empty()) {
            environment["LUMBRA_EIO_PATH"] = source;
            environment["LUMBRA_EIO_RANGES"] = faults;
        }
        return parseItems(runProgram({lumbra::testing::selfExecutable(), "--gtest_also_run_disabled_tests",
                                      "--gtest_filter=FolderBadSectorChild.*"},
                                     environment)
                              .out);
    }

    ScratchFolder folder;
    std::string shim;
};

// A root folder of 150 deleted files with 41-character names (four long-name
// entries and a short entry each, so sets cross sector boundaries) over
// several clusters, mtools growing the folder after the files' clusters. The
// file whose long name begins in the first sector and ends in the second is
// the one a bad first sector leaves with its short name.
TEST_F(FolderBadSector, AFAT32RootFolderLosesOnlyTheEntriesOfItsBadSectors) {
    for (const char* tool : {"mkfs.fat", "mcopy", "mdel"})
        if (!lumbra::testing::haveProgram(tool)) GTEST_SKIP() << "needs dosfstools and mtools (mkfs.fat, mcopy, mdel)";
    const std::string image = folder.file("fat32.img");
    // 1 KiB clusters of two sectors; enough of them for mtools to take the volume as FAT32.
    ASSERT_EQ(runProgram({"truncate", "-s", "128M", image}).exitCode, 0);
    ASSERT_EQ(runProgram({"mkfs.fat", "-F", "32", "-s", "2", image}).exitCode, 0);
    const Environment tools = {{"MTOOLS_SKIP_CHECK", "1"}, {"LC_ALL", "C.UTF-8"}};
    std::vector<std::string> copy = {"mcopy", "-i", image};
    std::vector<std::string> remove = {"mdel", "-i", image};
    for (int k = 0; k < 150; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "deleted file number %03d with a long name.bin", k);
        lumbra::testing::writeFile(folder.file(name), std::string(100, static_cast<char>('a' + k % 26)));
        copy.push_back(folder.file(name));
        remove.push_back(std::string("::/") + name);
    }
    copy.push_back("::/");
    ASSERT_EQ(runProgram(copy, tools).exitCode, 0);
    ASSERT_EQ(runProgram(remove, tools).exitCode, 0);

    // The root folder's first cluster, and where each deleted short entry in it points.
    std::string bytes(4 << 20, '\0');
    std::ifstream(image, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::uint64_t sector = le(bytes, 11, 2), clusterBytes = sector * le(bytes, 13, 1);
    const std::uint64_t dataStart = (le(bytes, 14, 2) + le(bytes, 16, 1) * le(bytes, 36, 4)) * sector;
    ASSERT_EQ(le(bytes, 44, 4), 2u);
    std::map<std::uint64_t, std::uint64_t> shortEntryOf;  // item offset -> entry offset
    for (std::uint64_t at = dataStart; at < dataStart + clusterBytes; at += 32)
        if (static_cast<std::uint8_t>(bytes[at]) == 0xE5 && bytes[at + 11] != 0x0F)
            shortEntryOf[dataStart + (le(bytes, at + 20, 2) << 16 | le(bytes, at + 26, 2)) * clusterBytes -
                         2 * clusterBytes] = at;

    const Found all = scan("fat32", image, "");
    ASSERT_EQ(all.size(), 150u);
    ASSERT_GE(shortEntryOf.size(), 6u);
    ASSERT_LT(shortEntryOf.size(), 150u) << "the root folder should span several clusters";

    struct Case {
        const char* name;
        std::uint64_t offset, length;
        int shortNamed;  ///< files whose long name began in the bad sector
    };
    const std::vector<Case> cases = {
        {"the second sector of the first cluster", dataStart + sector, sector, 0},
        {"the first sector", dataStart, sector, 1},
        {"the whole first cluster", dataStart, clusterBytes, 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const Found found =
            scan("fat32", image, std::to_string(testCase.offset) + ":" + std::to_string(testCase.length));
        Found expected = all;
        for (const auto& [item, entry] : shortEntryOf)
            if (entry >= testCase.offset && entry < testCase.offset + testCase.length) expected.erase(item);
        ASSERT_EQ(found.size(), expected.size());
        int renamed = 0;
        for (const auto& [offset, path] : expected) {
            ASSERT_TRUE(found.contains(offset)) << path;
            if (found.at(offset) == path) continue;
            // A file whose long name began in the bad sector keeps its short
            // name, never a cut long name.
            ++renamed;
            EXPECT_EQ(found.at(offset).front(), '_') << found.at(offset);
            EXPECT_NE(found.at(offset).find('~'), std::string::npos) << found.at(offset);
        }
        EXPECT_EQ(renamed, testCase.shortNamed);
    }
}

// A root folder of two clusters holding 15 deleted text files, grown by
// mtools after the files' clusters, so the FAT entry that leads from its
// first cluster to its second lies in the first sector of FAT #1. With that
// sector unreadable and FAT #2 whole, the chain is read from FAT #2: every
// deleted file is found and comes back byte for byte.
TEST_F(FolderBadSector, AFAT32FolderChainIsReadFromTheSecondFATWhenTheFirstFails) {
    for (const char* tool : {"mkfs.fat", "mcopy", "mdel"})
        if (!lumbra::testing::haveProgram(tool)) GTEST_SKIP() << "needs dosfstools and mtools (mkfs.fat, mcopy, mdel)";
    const std::string image = folder.file("fat32.img");
    // 1 KiB clusters (32 entries); enough of them for mtools to take the volume as FAT32.
    ASSERT_EQ(runProgram({"truncate", "-s", "128M", image}).exitCode, 0);
    ASSERT_EQ(runProgram({"mkfs.fat", "-F", "32", "-s", "2", "-f", "2", image}).exitCode, 0);
    const Environment tools = {{"MTOOLS_SKIP_CHECK", "1"}, {"LC_ALL", "C.UTF-8"}};
    std::vector<std::string> copy = {"mcopy", "-i", image};
    std::vector<std::string> remove = {"mdel", "-i", image};
    std::multiset<std::string> texts;
    for (int k = 0; k < 15; ++k) {
        // Names of 19 characters: two long-name entries and a short entry each.
        char name[64];
        std::snprintf(name, sizeof name, "deleted note %02d.txt", k);
        std::string text;
        for (int line = 0; line < 10 + k; ++line)
            text += "Note " + std::to_string(k) + ", line " + std::to_string(line) + ".\n";
        lumbra::testing::writeFile(folder.file(name), text);
        texts.insert(text);
        copy.push_back(folder.file(name));
        remove.push_back(std::string("::/") + name);
    }
    copy.push_back("::/");
    ASSERT_EQ(runProgram(copy, tools).exitCode, 0);
    ASSERT_EQ(runProgram(remove, tools).exitCode, 0);

    // The boot sector and both FATs.
    std::string bytes(4 << 20, '\0');
    std::ifstream(image, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::uint64_t sector = le(bytes, 11, 2), fatStart = le(bytes, 14, 2) * sector;
    const std::uint64_t fatBytes = le(bytes, 36, 4) * sector;
    ASSERT_LE(fatStart + 2 * fatBytes, bytes.size());
    ASSERT_EQ(le(bytes, 16, 1), 2u);
    ASSERT_EQ(le(bytes, 44, 4), 2u);
    const std::uint32_t secondRootCluster = le(bytes, fatStart + 8, 4) & 0x0FFFFFFF;
    ASSERT_GE(secondRootCluster, 3u) << "the root folder should span two clusters";
    ASSERT_LT(secondRootCluster, 0x0FFFFFF7u) << "the root folder should span two clusters";
    ASSERT_EQ(le(bytes, fatStart + fatBytes + 8, 4), le(bytes, fatStart + 8, 4)) << "FAT #2 should mirror FAT #1";

    const Found all = scan("fat32", image, "");
    ASSERT_EQ(all.size(), 15u);

    const std::string destination = folder.file("recovered");
    const Found found = scan("fat32", image, std::to_string(fatStart) + ":" + std::to_string(sector), destination);
    EXPECT_EQ(found, all);
    std::multiset<std::string> recovered;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(destination, error))
        // A file whose long name is cut by the cluster's end keeps its short name, "…TXT".
        if (entry.is_regular_file() && (entry.path().extension() == ".txt" || entry.path().extension() == ".TXT"))
            recovered.insert(lumbra::testing::readFile(entry.path().string()));
    EXPECT_EQ(recovered.size(), texts.size());
    EXPECT_TRUE(recovered == texts) << "a recovered text differs from its original";
}

// The exFAT card of the Sleuth Kit fixture: its root cluster's first sector
// holds DCIM, Belgeler and the deleted "Trip Photos" folder and begins the
// set of a deleted file whose name entries run into the second sector, which
// also holds "Big Folder". "Big Folder" spans three clusters through the FAT.
TEST_F(FolderBadSector, AnExFATFolderLosesOnlyTheSetsOfItsBadSectors) {
    if (!lumbra::testing::haveProgram("xz")) GTEST_SKIP() << "needs xz to unpack the exFAT fixture";
    const std::string image = folder.file("exfat.img");
    ASSERT_EQ(runProgram({"sh", "-c", "xz -dc \"$0\" > \"$1\"",
                          std::string(LUMBRA_TEST_DATA_DIR) + "/exfat/exfat-deleted.img.xz", image})
                  .exitCode,
              0);
    constexpr std::uint64_t heap = 2'097'152, clusterBytes = 4096;
    const std::uint64_t rootCluster = heap + (5 - 2) * clusterBytes;
    const std::uint64_t bigFolderCluster = heap + (71 - 2) * clusterBytes;
    const std::string dji = "DCIM/100MEDIA/DJI_0042_Sunset.mp4", cv = "Belgeler/\u00D6zge\u00E7mi\u015F \u2013 "
                                                                         "\u0130stanbul 2026.pdf",
                      heic = "Trip Photos/Deep/Nested Folder/IMG 0001.HEIC", readme = "Trip Photos/readme.md",
                      top = "top level file with a rather long name that needs several name entries.bin",
                      big07 = "Big Folder/file number 07 with padding name.dat",
                      big55 = "Big Folder/file number 55 with padding name.dat";
    const auto paths = [](const Found& found) {
        std::set<std::string> names;
        for (const auto& [offset, path] : found) names.insert(path);
        return names;
    };
    ASSERT_EQ(paths(scan("exfat", image, "")), (std::set<std::string>{dji, cv, heic, readme, top, big07, big55}));

    struct Case {
        const char* name;
        std::uint64_t offset, length;
        std::set<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"the root's second sector: the set crossing into it and Big Folder go", rootCluster + 512, 512,
         {dji, cv, heic, readme}},
        {"the root's first sector: what it holds goes, the crossing set's rest is passed over", rootCluster, 512,
         {big07, big55}},
        {"Big Folder's first cluster: its chain still leads to the third", bigFolderCluster, clusterBytes,
         {dji, cv, heic, readme, top, big55}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(paths(scan("exfat", image, std::to_string(testCase.offset) + ":" + std::to_string(testCase.length))),
                  testCase.expected);
    }
}

}  // namespace
