/*
 * Tests the search for lost volumes on disk images that are mostly made with real partitioning and
 * mkfs tools. A typical test creates a blank disk, partitions it, puts volumes at known offsets,
 * wipes the partition table and compares what the hunt returns with those offsets or with the
 * partitions mmls lists. The order matters: the reference must be read while the table is still
 * there. Each test works in its own scratch folder, and one that needs external tools is skipped
 * when a tool is absent.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDemoImages.hpp"
#include "LumbraCore/Engine/Hunter/LostPartitionHunter.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace {

using lumbra::DiscoveredVolumeCandidate;
using lumbra::VolumeDiscoveryStatus;
using lumbra::testing::ScratchFolder;
namespace Hunter = lumbra::LostPartitionHunter;

constexpr std::uint64_t MiB = 1'048'576;
// 16 GiB, far above the largest disk made here, so the default limit never cuts a hunt short.
constexpr std::uint64_t huntLimit = 17'179'869'184;

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body and
// before any work; inside a helper it would leave just the helper.
#define REQUIRE_TOOLS(...)                                                                   \
    for (const char* tool : {__VA_ARGS__})                                                   \
        if (!lumbra::testing::haveProgram(tool)) GTEST_SKIP() << tool << " is not installed"

// Growing an empty file makes it read as zeros without writing them, which keeps the large disks
// cheap.
void makeBlankFile(const std::string& path, std::uint64_t bytes) {
    lumbra::testing::writeFile(path, "");
    std::filesystem::resize_file(path, bytes);
}

/// Copies the whole of `volume` into `disk` at `offset`.
void placeVolume(const std::string& disk, const std::string& volume, std::uint64_t offset) {
    const std::string bytes = lumbra::testing::readFile(volume);
    // Opened without O_TRUNC, so the rest of the disk keeps its content. A failed ASSERT here ends
    // only this helper; the calling test goes on with the failure recorded.
    const int fd = open(disk.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Overwrites a range in place, which is how the tests wipe a partition table while the volumes
// behind it stay untouched.
void zeroBytes(const std::string& disk, std::uint64_t offset, std::uint64_t count) {
    const std::string zeros(count, '\0');
    const int fd = open(disk.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(count));
    close(fd);
}

/// A volume made by a real mkfs in a file of its own.
std::string makeVolume(const ScratchFolder& folder, const std::string& name, std::uint64_t bytes,
                       std::vector<std::string> mkfs) {
    const std::string path = folder.file(name);
    makeBlankFile(path, bytes);
    // The target goes last, after the options the caller gave.
    mkfs.push_back(path);
    const auto result = lumbra::testing::runProgram(mkfs);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void. The path is
    // returned even when the tool failed.
    EXPECT_EQ(result.exitCode, 0) << mkfs.front() << " failed";
    return path;
}

std::vector<DiscoveredVolumeCandidate> huntFile(const std::string& path, std::uint64_t limit = huntLimit) {
    return Hunter::hunt(path, std::nullopt, limit);
}

// The result points into the caller's vector, so that vector must outlive it; do not pass a
// temporary. Gives null when no candidate starts exactly at the offset.
const DiscoveredVolumeCandidate* findAt(const std::vector<DiscoveredVolumeCandidate>& candidates,
                                        std::uint64_t offset) {
    for (const auto& candidate : candidates)
        if (candidate.byteOffset == offset) return &candidate;
    return nullptr;
}

/// Start offsets (in bytes) of the partitions `mmls` lists, the reference.
std::vector<std::uint64_t> mmlsPartitionOffsets(const std::string& disk) {
    const auto result = lumbra::testing::runProgram({"mmls", "-a", disk});
    std::vector<std::uint64_t> offsets;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, table, start;
        fields >> slot >> table >> start;
        // Keeps only the rows that describe a partition: they open with a slot such as "002:" and
        // have a number in the third field, unlike the title and column lines. The start is a
        // decimal sector number with leading zeros, so 0000002048 becomes 2048 x 512 = 1 MiB.
        if (!slot.empty() && slot.back() == ':' && !start.empty() && std::isdigit(static_cast<unsigned char>(start[0])))
            offsets.push_back(std::stoull(start) * 512);
    }
    return offsets;
}

// Partition 1 gets a name and an NTFS volume, partition 2 neither, so the test covers both a
// backup GPT entry joined with a file system found at its offset and an entry that stands alone.
TEST(LostPartitionHunter, AZeroedPrimaryGPTLeavesTheBackupGPTPartitions) {
    REQUIRE_TOOLS("sgdisk", "mkntfs", "mmls");
    ScratchFolder folder;
    const std::string disk = folder.file("gpt.img");
    makeBlankFile(disk, 64 * MiB);
    ASSERT_EQ(lumbra::testing::runProgram({"sgdisk", "-n", "1:2048:+16M", "-t", "1:0700", "-c", "1:Data One", "-n",
                                           "2:0:+8M", "-t", "2:8300", disk})
                  .exitCode,
              0);
    const std::string ntfs = makeVolume(folder, "ntfs.vol", 16 * MiB, {"mkntfs", "-F", "-Q", "-q", "-s", "512", "-p", "2048"});
    placeVolume(disk, ntfs, MiB);
    // Taken before the wipe, while mmls can still read the primary table. Partition 2 starts right
    // after the first one: 1 + 16 = 17 MiB.
    const std::vector<std::uint64_t> reference = mmlsPartitionOffsets(disk);
    ASSERT_EQ(reference, (std::vector<std::uint64_t>{MiB, 17 * MiB}));

    // 34 sectors are one for the MBR, one for the header and 32 for the entries. That ends well
    // before sector 2048, so the volume is not touched.
    zeroBytes(disk, 0, 34 * 512);  // protective MBR, primary header and entries
    const auto candidates = huntFile(disk);
    std::vector<std::uint64_t> backupOffsets;
    for (const auto& candidate : candidates)
        if (candidate.status == VolumeDiscoveryStatus::backupGPT) backupOffsets.push_back(candidate.byteOffset);
    EXPECT_EQ(backupOffsets, reference);
    const auto* first = findAt(candidates, MiB);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, "ntfs-1048576");
    EXPECT_EQ(first->fileSystem, "NTFS");
    // The name comes from the GPT entry, while the id and file system come from the boot sector
    // found at the same offset.
    EXPECT_EQ(first->label, "Data One");
    EXPECT_EQ(first->estimatedBytes, 16 * MiB - 512);  // mkntfs keeps the last sector for the backup boot sector
    // mkntfs chooses where the $MFT goes, so the expected cluster is read from the volume's own
    // boot sector at offset 48. The span is a view into this string, which has to stay alive
    // beside it.
    const std::string boot = lumbra::testing::readFile(ntfs).substr(0, 512);
    const auto bootBytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(boot.data()), 512);
    EXPECT_EQ(first->notes, "NTFS VBR (Cluster 4096 B \u00B7 $MFT @ cluster " +
                                std::to_string(lumbra::RawSourceReader::readUInt64LE(bootBytes, 48)) + ")");
    const auto* second = findAt(candidates, 17 * MiB);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(*second, (DiscoveredVolumeCandidate{"bgpt-17825792", "GPT", "Backup GPT Partition 2", 17 * MiB, 8 * MiB,
                                                  VolumeDiscoveryStatus::backupGPT,
                                                  "Recovered from Backup GPT at end of disk"}));
    // The entry and the NTFS volume at 1 MiB must merge into one candidate instead of showing up
    // twice.
    EXPECT_EQ(candidates.size(), 2u);

    // Nothing is probed once a cancel is asked for, even with the backup GPT read.
    EXPECT_TRUE(Hunter::hunt(disk, std::nullopt, huntLimit, [] { return true; }).empty());
}

TEST(LostPartitionHunter, VolumesUnderAWipedTableAreFoundAtTheirOffsets) {
    REQUIRE_TOOLS("sfdisk", "mkfs.fat", "mkntfs");
    ScratchFolder folder;
    const std::string disk = folder.file("mbr.img");
    makeBlankFile(disk, 96 * MiB);
    // The disk path is passed as $0, so it needs no quoting inside the script. Sector 4096 is 2
    // MiB and 81920 sectors are 40 MiB, the place and size of the FAT volume below.
    const auto sfdisk = lumbra::testing::runProgram(
        {"sh", "-c", "printf 'label: dos\\nstart=4096, size=81920, type=c\\n' | sfdisk -q \"$0\"", disk});
    ASSERT_EQ(sfdisk.exitCode, 0);
    // With one 512-byte sector per cluster, 40 MiB gives about 80,000 clusters, above the 65,525
    // that FAT32 needs.
    const std::string fat = makeVolume(folder, "fat.vol", 40 * MiB, {"mkfs.fat", "-F", "32", "-s", "1", "-n", "LUMBRA"});
    placeVolume(disk, fat, 2 * MiB);
    const std::string ntfs = makeVolume(folder, "ntfs.vol", 8 * MiB, {"mkntfs", "-F", "-Q", "-q"});
    placeVolume(disk, ntfs, 60 * MiB);
    // The same volume half-way between grid points is out of the hunter's reach.
    placeVolume(disk, ntfs, 75 * MiB + MiB / 2);

    // While the MBR entry exists, the volume at its start counts as active. Only sector 0 is wiped
    // afterwards, so the change to lostDeleted comes from the table alone.
    const auto beforeWipe = huntFile(disk);
    const auto* active = findAt(beforeWipe, 2 * MiB);
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->status, VolumeDiscoveryStatus::activePartition);

    zeroBytes(disk, 0, 512);
    const auto candidates = huntFile(disk);
    // Two and not three: the copy at 75.5 MiB must not appear. The indexes below also rely on
    // candidates coming in offset order.
    ASSERT_EQ(candidates.size(), 2u);
    const auto& lostFat = candidates[0];
    EXPECT_EQ(lostFat.id, "fat32-2097152");
    EXPECT_EQ(lostFat.status, VolumeDiscoveryStatus::lostDeleted);
    EXPECT_EQ(lostFat.label, "LUMBRA");
    EXPECT_EQ(lostFat.estimatedBytes, 40 * MiB);
    EXPECT_EQ(lostFat.notes, "FAT32 BPB (Cluster 512 B)");
    const auto& lostNtfs = candidates[1];
    EXPECT_EQ(lostNtfs.id, "ntfs-62914560");
    // Without a label to show, the name is made from the offset in hex: 60 MiB is 0x3C00000.
    EXPECT_EQ(lostNtfs.label, "Lost Volume @ 0x3C00000");
    EXPECT_EQ(lostNtfs.status, VolumeDiscoveryStatus::lostDeleted);

    // A scan limit below 1 MiB + 4 KiB leaves only the fixed offsets.
    EXPECT_TRUE(huntFile(disk, MiB).empty());
}

TEST(LostPartitionHunter, ExtVolumesAreNamedByTheirExtentsFeature) {
    REQUIRE_TOOLS("mkfs.ext4", "mkfs.ext2", "mkfs.fat");
    ScratchFolder folder;
    const std::string disk = folder.file("ext.img");
    makeBlankFile(disk, 64 * MiB);
    // A FAT volume at offset 0 is the whole-source slice: it is active, and
    // its "NO NAME" label gives way to the slice's name.
    placeVolume(disk, makeVolume(folder, "fat.vol", 34 * MiB, {"mkfs.fat", "-F", "32", "-s", "1"}), 0);
    // Each volume starts after the previous one ends: the FAT volume ends at 34 MiB and this one
    // at 44 MiB.
    placeVolume(disk, makeVolume(folder, "ext4.vol", 8 * MiB, {"mkfs.ext4", "-q", "-F", "-L", "Photos 2024"}), 36 * MiB);
    placeVolume(disk, makeVolume(folder, "ext2.vol", 8 * MiB, {"mkfs.ext2", "-q", "-F"}), 48 * MiB);
    const auto candidates = huntFile(disk);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].id, "fat32-0");
    EXPECT_EQ(candidates[0].status, VolumeDiscoveryStatus::activePartition);
    EXPECT_EQ(candidates[0].label, "Offset 0");
    EXPECT_EQ(candidates[1].id, "ext4-37748736");
    EXPECT_EQ(candidates[1].fileSystem, "ext4");
    EXPECT_EQ(candidates[1].label, "Photos 2024");
    EXPECT_EQ(candidates[1].estimatedBytes, 8 * MiB);
    EXPECT_EQ(candidates[1].status, VolumeDiscoveryStatus::lostDeleted);
    // The id starts with ext4 for this ext2 volume too, so code that needs the kind must read
    // fileSystem and not the id.
    EXPECT_EQ(candidates[2].id, "ext4-50331648");
    EXPECT_EQ(candidates[2].fileSystem, "ext2/3");
    EXPECT_EQ(candidates[2].label, "Lost Volume @ 0x3000000");
    // rfind from position 0 tests for a prefix; the block size after it is left open because
    // mkfs.ext2 chooses it.
    EXPECT_EQ(candidates[2].notes.rfind("Linux ext2/3 Superblock (Block ", 0), 0u);
}

// An ext superblock lies 1 KiB into its volume. For the volume at 1 MiB, a backup at 9 MiB + 1 KiB
// therefore looks just like the primary superblock of a volume starting at 9 MiB, and the hunt
// must tell them apart with and without a partition table.
TEST(LostPartitionHunter, BackupSuperblocksAreNotVolumes) {
    REQUIRE_TOOLS("sgdisk", "sfdisk", "mkfs.ext4", "mkfs.fat", "mkntfs", "mmls");
    // A 1 KiB-block ext4 keeps backup superblocks at 8 MiB + 1 KiB steps, right on the probe grid.
    enum class Maker { ext4With1KiB, ext4With4KiB, fat32, ntfs };
    struct Volume {
        std::uint64_t start, size;  // MiB
        Maker maker;
        std::string fileSystem;
    };
    // The volumes touch one another, each starting where the one before ends, and the last ends at
    // 257 MiB. The 260 MiB disk thus has room left for the backup GPT.
    const std::vector<Volume> volumes = {
        {1, 40, Maker::ext4With1KiB, "ext4"},
        {41, 40, Maker::fat32, "FAT32"},
        {81, 16, Maker::ntfs, "NTFS"},
        {97, 160, Maker::ext4With4KiB, "ext4"},
    };
    for (const std::string table : {"gpt", "dos"}) {
        SCOPED_TRACE(table);
        ScratchFolder folder;
        const std::string disk = folder.file("disk.img");
        makeBlankFile(disk, 260 * MiB);
        std::string script = "label: " + table + "\n";
        std::vector<std::string> sgdisk{"sgdisk"};
        // Builds the sgdisk arguments and the sfdisk script side by side, though each pass runs
        // just one of them. One MiB is 2048 sectors, so the volume at 81 MiB starts at sector
        // 165888.
        for (std::size_t k = 0; k < volumes.size(); ++k) {
            const std::string number = std::to_string(k + 1);
            sgdisk.insert(sgdisk.end(), {"-n", number + ":" + std::to_string(volumes[k].start * 2048) + ":+" +
                                                   std::to_string(volumes[k].size) + "M"});
            script += "start=" + std::to_string(volumes[k].start * 2048) +
                      ", size=" + std::to_string(volumes[k].size * 2048) + ", type=83\n";
        }
        sgdisk.push_back(disk);
        const auto partitioned =
            table == "gpt" ? lumbra::testing::runProgram(sgdisk)
                           : lumbra::testing::runProgram({"sh", "-c", "printf \"$1\" | sfdisk -q \"$0\"", disk, script});
        ASSERT_EQ(partitioned.exitCode, 0);
        // Made in place where the tool can, so the sparse disk stays small.
        for (const Volume& volume : volumes) {
            const std::string sizeKiB = std::to_string(volume.size * 1024) + "k";
            const std::string offset = std::to_string(volume.start * MiB);
            switch (volume.maker) {
            case Maker::ext4With1KiB:
            case Maker::ext4With4KiB:
                // The offset is in bytes here, while the size is in KiB with a "k" suffix.
                ASSERT_EQ(lumbra::testing::runProgram({"mkfs.ext4", "-q", "-F", "-b",
                                                       volume.maker == Maker::ext4With1KiB ? "1024" : "4096", "-E",
                                                       "offset=" + offset, disk, sizeKiB})
                              .exitCode,
                          0);
                break;
            case Maker::fat32:
                // Unlike mkfs.ext4, this tool takes the offset in sectors and the size as a plain
                // count of 1 KiB blocks: 41 MiB is sector 83968 and 40 MiB is 40960 blocks.
                ASSERT_EQ(lumbra::testing::runProgram({"mkfs.fat", "-F", "32", "-s", "1", "--offset",
                                                       std::to_string(volume.start * 2048), disk,
                                                       std::to_string(volume.size * 1024)})
                              .exitCode,
                          0);
                break;
            case Maker::ntfs:
                // Made in a file of its own and copied in, as the command gives mkntfs no offset
                // to start from.
                placeVolume(disk, makeVolume(folder, "ntfs.vol", volume.size * MiB, {"mkntfs", "-F", "-Q", "-q"}),
                            volume.start * MiB);
                break;
            }
        }
        const std::vector<std::uint64_t> reference = mmlsPartitionOffsets(disk);
        // Stops here if mmls did not list all four, as the check below would then compare with a
        // wrong reference.
        ASSERT_EQ(reference.size(), volumes.size());

        // With the table in place this only rules out false candidates; that no volume is missed
        // is checked after the wipe.
        for (const auto& candidate : huntFile(disk))
            EXPECT_NE(std::find(reference.begin(), reference.end(), candidate.byteOffset), reference.end())
                << candidate.id << " is no partition mmls lists";

        // With the table gone (the backup GPT of the gpt disk remains), every volume is still found, and nothing else.
        zeroBytes(disk, 0, 34 * 512);
        std::vector<std::string> found;
        // The division drops anything below 1 MiB, but an extra candidate would still make the
        // list longer and fail the comparison, which also fixes the order.
        for (const auto& candidate : huntFile(disk))
            found.push_back(candidate.fileSystem + "@" + std::to_string(candidate.byteOffset / MiB));
        std::vector<std::string> expected;
        for (const Volume& volume : volumes) expected.push_back(volume.fileSystem + "@" + std::to_string(volume.start));
        EXPECT_EQ(found, expected);
    }
}

TEST(LostPartitionHunter, TheLostNTFSDemoIsFoundAtTwoMebibytes) {
    ScratchFolder folder;
    const std::string image = folder.file("demo/lost.img");
    ASSERT_EQ(Hunter::createSyntheticLostNTFSPartitionImage(image, 0x200000), image);
    const auto candidates = huntFile(image);
    ASSERT_EQ(candidates.size(), 1u);
    const auto& found = candidates[0];
    EXPECT_EQ(found.id, "ntfs-2097152");
    EXPECT_EQ(found.status, VolumeDiscoveryStatus::lostDeleted);
    EXPECT_EQ(found.label, "Lost Volume @ 0x200000");
    EXPECT_EQ(found.notes, "NTFS VBR (Cluster 4096 B \u00B7 $MFT @ cluster 4)");
    // The estimate must reach exactly from the volume's start to the end of the image.
    EXPECT_EQ(found.estimatedBytes, std::filesystem::file_size(image) - 0x200000);

    // A folder that cannot be created is reported.
    lumbra::testing::writeFile(folder.file("blocker"), "x");
    // "blocker" is a regular file, so no folder of that name can be made for the image.
    EXPECT_ANY_THROW(Hunter::createSyntheticLostNTFSPartitionImage(folder.file("blocker/lost.img"), 0x200000));
}

// Bad input must give an empty result and not an exception: a source one byte short of 4 KiB, a
// path that does not exist, and a damaged backup header.
TEST(LostPartitionHunter, SmallOrUnreadableSourcesGiveNothing) {
    ScratchFolder folder;
    const std::string tiny = folder.file("tiny.img");
    makeBlankFile(tiny, 4095);
    EXPECT_TRUE(huntFile(tiny).empty());
    EXPECT_TRUE(huntFile(folder.file("missing.img")).empty());

    // A backup GPT header whose entry array lies past the end gives no slices.
    const std::string disk = folder.file("bad-gpt.img");
    makeBlankFile(disk, 4 * MiB);
    std::string header(92, '\0');
    header.replace(0, 8, "EFI PART");
    header[72] = 0x7F;  // entries from sector 0x7F00000000000000
    // The top byte of the little-endian entry sector. A sector number this large no longer fits in
    // 64 bits once multiplied by 512, so the range check must hold against overflow as well.
    header[79] = 0x7F;
    header[80] = 4;
    header[84] = static_cast<char>(128);
    lumbra::testing::writeFile(folder.file("header.bin"), header);
    // The backup header belongs in the last sector of the disk, here at 4 MiB - 512.
    placeVolume(disk, folder.file("header.bin"), 4 * MiB - 512);
    const int fd = open(disk.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Called directly, so the empty result is that of the GPT reader itself and not of a later
    // step in the hunt.
    EXPECT_TRUE(Hunter::scanBackupGPT(fd, 4 * MiB, 0).empty());
    close(fd);
}

TEST(LostPartitionHunter, CandidatesRoundTripThroughJson) {
    const DiscoveredVolumeCandidate candidate{"hfs-4096", "HFS+", "Lost Volume @ 0x1000", 4096, 8192,
                                              VolumeDiscoveryStatus::lostDeleted, "Mac OS Extended (HFS+ v4)"};
    EXPECT_EQ(lumbra::discoveredVolumeCandidateFromJson(lumbra::toJson(candidate)), candidate);
    auto wrong = lumbra::toJson(candidate);
    // A status text that is not known must throw, not fall back to some default status.
    wrong["status"] = "LostDeleted";
    EXPECT_THROW(lumbra::discoveredVolumeCandidateFromJson(wrong), ivra::json::JsonError);
    EXPECT_EQ(lumbra::labelEN(VolumeDiscoveryStatus::lostDeleted), "Lost / Deleted");
    EXPECT_EQ(lumbra::labelTR(VolumeDiscoveryStatus::backupGPT), "Yedek GPT");
}

}  // namespace
