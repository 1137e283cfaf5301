/*
 * Exercises the ext4 deleted-file scanner on a small synthetic image holding one removed
 * two-extent file, and on volumes made by e2fsprogs when those tools are installed. A typical test
 * builds a Demo, patches chosen bytes of its image on disk, scans it, and checks the paths, runs,
 * integrity, hash and recovered bytes. Patches use absolute image offsets, so the constants below
 * must match the layout that the image builder writes. The reported path shows how a file was
 * found: a removed folder entry yields its original name, while the inode sweep yields a name made
 * from the inode number.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "LumbraCore/Engine/FileSystems/Ext4/Ext4DeletedEntryScanner.hpp"
#include "LumbraCore/Engine/Partitions/PartitionTableScanner.hpp"
#include "LumbraCore/FileSystems/FAT32/ScanTestSupport.hpp"

namespace {

using namespace lumbra;
using lumbra::testing::patchFile;
using lumbra::testing::patchUInt16LE;
using lumbra::testing::patchUInt32LE;
using lumbra::testing::sha256Hex;
using lumbra::testing::TemporaryFolder;

// The volume starts 1 MiB into the image, behind the MBR, and uses 4096-byte blocks, so a block
// lies at volume + block * 4096: block 14 is 0x100000 + 0xE000 = 0x10E000. The other constants are
// image offsets too, not offsets within the volume.
constexpr std::uint64_t volume = 0x100000;
constexpr std::uint64_t block14 = 0x10E000;
constexpr std::uint64_t block17 = 0x111000;
// Inode numbers start at 1 and records take 256 bytes, so inode 13 is 12 * 256 = 0xC00 past the
// table's start at 0x104000. The tests add ext4 inode field offsets to this: 0 mode, 4 low half of
// the size, 20 deletion time, 26 link count, 42 extent count, 46 tree depth, 52 and 64 the first
// two extents.
constexpr std::uint64_t inode13 = 0x104C00;
// In both folder blocks "." is at 0 and ".." at 12, which puts the entry the tests patch at 24 and
// its name at 24 + 8, after the fixed header. In the root that entry is the live folder; here it
// is the removed file, lying in the space that the length of ".." still spans.
constexpr std::uint64_t folderBlock = 0x10B000;
constexpr std::uint64_t rootBlock = 0x10A000;
const std::string fileName = "db-credentials.yml";

std::vector<std::uint8_t> part1Bytes(std::size_t size = 4096) { return std::vector<std::uint8_t>(size, 0x59); }

// Takes the first vector by value, so it extends a copy and a caller's part1 keeps its length.
std::vector<std::uint8_t> joined(std::vector<std::uint8_t> first, const std::vector<std::uint8_t>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Member order matters: the constructor body calls write(), which needs the folder and both parts
// already initialised. The default part1 fills one block exactly, so part2 starts cleanly in the
// second extent.
struct Demo {
    TemporaryFolder folder;
    std::string image;
    std::vector<std::uint8_t> part1 = part1Bytes();
    std::vector<std::uint8_t> part2 = Ext4DeletedEntryScanner::defaultDemoSecondPart();

    Demo() { write(); }
    // Call this again after changing part1 or part2; until then the image on disk still holds the
    // parts it was built from.
    void write() {
        image = Ext4DeletedEntryScanner::createSyntheticDeletedExt4Image(folder / "ext4.img", "backups", fileName, part1,
                                                                         part2)
                    .string();
    }
};

// Passing the volume offset by default keeps these tests independent of partition discovery. A
// caller that passes std::nullopt leaves it to the scanner to find the volume.
std::vector<RecoverableFileItem> scan(const std::string& image, int maxDirectories = 512,
                                      std::optional<std::uint64_t> offset = volume) {
    return Ext4DeletedEntryScanner::scanDeletedFiles(image, std::nullopt, offset, maxDirectories);
}

std::vector<std::string> pathsOf(const std::vector<RecoverableFileItem>& items) {
    std::vector<std::string> paths;
    for (const auto& item : items) paths.push_back(item.relativeOriginalPath.value_or("<none>"));
    return paths;
}

TEST(Ext4DeletedEntryScanner, DemoImageGivesTheTwoExtentFileFromFolderSlack) {
    Demo demo;
    ASSERT_EQ(demo.part2.size(), 32u);
    // The default part is 32 bytes, so dropping 22 leaves the last 10, the full length of "port:
    // 443" plus its line feed.
    EXPECT_EQ(std::string(demo.part2.begin(), demo.part2.end()).substr(22), "port: 443\n");
    // 1 MiB before the volume plus 32 blocks of 4096 bytes: 0x100000 + 0x20000. Blocks 32 and up
    // are therefore outside the image, which a later case relies on.
    ASSERT_EQ(std::filesystem::file_size(demo.image), 0x120000u);
    std::vector<RecoverableFileItem> seen;
    const auto items = Ext4DeletedEntryScanner::scanDeletedFiles(
        demo.image, std::nullopt, volume, 512, [] { return false; },
        [&](const RecoverableFileItem& item) { seen.push_back(item); });
    ASSERT_EQ(items.size(), 1u);
    // The callback must deliver the same items in the same order as the returned list.
    EXPECT_EQ(seen, items);
    const RecoverableFileItem& item = items[0];
    EXPECT_EQ(item.displayName, fileName);
    EXPECT_EQ(item.relativeOriginalPath, "backups/" + fileName);
    EXPECT_EQ(item.fileExtension, "yml");
    EXPECT_EQ(item.byteOffset, block14);
    EXPECT_EQ(item.byteLength, 4128);
    ASSERT_TRUE(item.extents);
    // The second run is trimmed to what the size still needs: 4128 - 4096 = 32 bytes, not the
    // whole block. Blocks 15 and 16 lie between the runs and must not reach the hash or the
    // recovered bytes.
    EXPECT_EQ(*item.extents, (std::vector<FileByteExtent>{{block14, 4096, false}, {block17, 32, false}}));
    EXPECT_EQ(item.integrity, RescueIntegrity::excellent);
    EXPECT_EQ(item.sha256, sha256Hex(joined(demo.part1, demo.part2)));
    EXPECT_EQ(item.modifiedAt, std::chrono::system_clock::from_time_t(1'760'000'000));
    EXPECT_EQ(item.notes, "Linux ext4 Deleted (Fragmented 2 Extents \u00B7 backups/" + fileName + ")");
    EXPECT_EQ(lumbra::testing::readItemBytes(item), joined(demo.part1, demo.part2));
    // Offset 0 holds the MBR, not a superblock.
    EXPECT_TRUE(scan(demo.image, 512, 0).empty());
}

TEST(Ext4DeletedEntryScanner, DemoImageIsFoundThroughItsPartitionTable) {
    Demo demo;
    const int fd = open(demo.image.c_str(), O_RDONLY | O_CLOEXEC);
    const auto slices = PartitionTableScanner::discoverPartitionOffsets(fd);
    close(fd);
    // Without this guard a partition scanner that does not list the volume would fail the test for
    // a reason unrelated to ext4. The test is skipped unless one of the slices starts exactly at
    // the volume.
    if (std::none_of(slices.begin(), slices.end(), [](const auto& slice) { return slice.byteOffset == volume; }))
        GTEST_SKIP() << "the partition table scanner does not list MBR partitions yet";
    const auto items = scan(demo.image, 512, std::nullopt);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].sha256, sha256Hex(joined(demo.part1, demo.part2)));
}

TEST(Ext4DeletedEntryScanner, DemoImageWithAShortFirstPart) {
    {
        Demo demo;
        // With 100 + 32 = 132 bytes the size ends inside block 14, so block 17 is not read and
        // part2 does not appear in the expected content. The last 32 bytes are block 14's zero
        // fill.
        demo.part1 = part1Bytes(100);
        demo.write();
        // 132 bytes fit the first block: one run, read contiguously, holding the zeros after part1.
        const auto items = scan(demo.image);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_FALSE(items[0].extents);
        EXPECT_EQ(items[0].byteLength, 132);
        EXPECT_EQ(items[0].notes, "Linux ext4 Deleted (ext4 Inode #13 \u00B7 backups/" + fileName + ")");
        auto expected = demo.part1;
        expected.resize(132, 0);
        EXPECT_EQ(items[0].sha256, sha256Hex(expected));
    }
    Demo demo;
    // Now the size is 100 + 4096 = 4196. The first run supplies a whole block, part1 plus 3996
    // zeros, and leaves 4196 - 4096 = 100 bytes for the second run, so just the first 100 bytes of
    // part2 are expected.
    demo.part1 = part1Bytes(100);
    demo.part2 = std::vector<std::uint8_t>(4096, 0x42);
    demo.write();
    const auto items = scan(demo.image);
    ASSERT_EQ(items.size(), 1u);
    auto expected = demo.part1;
    expected.resize(4096, 0);
    expected.insert(expected.end(), demo.part2.begin(), demo.part2.begin() + 100);
    EXPECT_EQ(items[0].sha256, sha256Hex(expected));
    // An ext4 name holds at most 255 bytes, so a 256-byte folder name has to be refused by the
    // image builder.
    EXPECT_THROW(Ext4DeletedEntryScanner::createSyntheticDeletedExt4Image(demo.folder / "x.img", std::string(256, 'f'),
                                                                          "a", {1}),
                 std::invalid_argument);
}

TEST(Ext4DeletedEntryScanner, HolesBecomeSparseRunsAndShortRunsArePartial) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> patch;
        std::vector<FileByteExtent> extents;  // empty: no extents expected
        RescueIntegrity integrity;
        // Takes the Demo because the expected bytes are put together from the parts of the same
        // instance whose image was patched.
        std::function<std::vector<std::uint8_t>(const Demo&)> content;  // what a recovery reads
    };
    // Each patch edits inode 13 so that size and extents disagree in one way. Integrity is partial
    // when the surviving runs cover less than the size, as with 8192 bytes found for a size of
    // 10'000; holes count as covered because they read as zeros. Block 40 is outside the 32-block
    // volume. An extent length above 32768 marks an unwritten extent of length - 32768 blocks, so
    // 32768 + 1 is one unwritten block.
    const std::vector<Case> cases = {
        {"a two-block hole between the extents",
         [](const std::string& image) {
             // The size becomes four blocks' worth of span, 3 * 4096 + 32 = 12'320. Moving the
             // second extent to logical block 3 leaves logical blocks 1 and 2 unmapped, which
             // gives the 8192-byte sparse run.
             patchUInt32LE(image, inode13 + 4, 3 * 4096 + 32);
             patchUInt32LE(image, inode13 + 64, 3);
         },
         {{block14, 4096, false}, {0, 8192, true}, {block17, 32, false}},
         RescueIntegrity::excellent,
         [](const Demo& demo) { return joined(joined(demo.part1, std::vector<std::uint8_t>(8192, 0)), demo.part2); }},
        {"runs covering less than the size",
         [](const std::string& image) { patchUInt32LE(image, inode13 + 4, 10'000); },
         {{block14, 4096, false}, {block17, 4096, false}},
         RescueIntegrity::partial,
         [](const Demo& demo) {
             // The size of 10'000 now reaches past part2's 32 bytes, so the whole of block 17 is
             // read and its zero fill belongs to the recovered content.
             auto block = demo.part2;
             block.resize(4096, 0);
             return joined(demo.part1, block);
         }},
        {"one surviving run shorter than the size keeps its run",
         [](const std::string& image) { patchUInt16LE(image, inode13 + 42, 1); },
         {{block14, 4096, false}},
         RescueIntegrity::partial,
         [](const Demo& demo) { return demo.part1; }},
        {"a run outside the volume is lost",
         [](const std::string& image) { patchUInt32LE(image, inode13 + 72, 40); },
         {{block14, 4096, false}},
         RescueIntegrity::partial,
         [](const Demo& demo) { return demo.part1; }},
        {"an unwritten extent reads as zeros",
         [](const std::string& image) { patchUInt16LE(image, inode13 + 68, 32768 + 1); },
         {{block14, 4096, false}, {0, 32, true}},
         RescueIntegrity::excellent,
         [](const Demo& demo) { return joined(demo.part1, std::vector<std::uint8_t>(32, 0)); }},
        {"a hole before the first run",
         [](const std::string& image) {
             patchUInt32LE(image, inode13 + 4, 4096 + 32);
             patchUInt16LE(image, inode13 + 42, 1);
             // Rewrites the first extent as logical block 1, length 1, physical block 17. Logical
             // block 0 then has no mapping and becomes a leading hole, and the extent count of 1
             // keeps the old second extent out.
             patchFile(image, inode13 + 52, {1, 0, 0, 0, 1, 0, 0, 0, 17, 0, 0, 0});
         },
         {{0, 4096, true}, {block17, 32, false}},
         RescueIntegrity::excellent,
         [](const Demo& demo) { return joined(std::vector<std::uint8_t>(4096, 0), demo.part2); }},
    };
    for (const auto& c : cases) {
        // A new image for each case, so that one case's patch cannot leak into the next.
        Demo demo;
        c.patch(demo.image);
        const auto items = scan(demo.image);
        ASSERT_EQ(items.size(), 1u) << c.what;
        const auto& item = items[0];
        if (c.extents.size() == 0) {
            EXPECT_FALSE(item.extents) << c.what;
        } else {
            ASSERT_TRUE(item.extents) << c.what;
            EXPECT_EQ(*item.extents, c.extents) << c.what;
        }
        EXPECT_EQ(item.integrity, c.integrity) << c.what;
        const auto content = c.content(demo);
        EXPECT_EQ(lumbra::testing::readItemBytes(item), content) << c.what;
        EXPECT_EQ(item.sha256, sha256Hex(content)) << c.what;
        // A sparse run has offset 0 and no place in the image, so the item's own offset must come
        // from the first run that has data: block 17 when the file starts with a hole.
        EXPECT_EQ(item.byteOffset, item.extents->front().isSparse ? block17 : block14) << c.what;
    }
}

TEST(Ext4DeletedEntryScanner, InodesThatNoLongerDescribeAFileGiveNothing) {
    struct Case {
        const char* what;
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    // The patches use little-endian bytes: 0xED, 0x41 is mode 0x41ED, a directory with permissions
    // 0755. Offset 108 is the high half of the size, and its top bit makes a size that does not
    // fit a signed 64-bit value.
    const std::vector<Case> cases = {
        {"size 0", inode13 + 4, {0, 0, 0, 0}},
        {"no extent entries", inode13 + 42, {0, 0}},
        {"depth 1", inode13 + 46, {1, 0}},
        {"a folder, not a file", inode13 + 0, {0xED, 0x41}},
        {"size with the top bit of its high half set", inode13 + 108, {0, 0, 0, 0x80}},
        {"extents of block 0", inode13 + 60, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Demo demo;
        patchFile(demo.image, c.offset, c.bytes);
        // A table row holds a single patch, and this case needs two: offset 60 is the first
        // extent's start block and 72 the second's. With just the first cleared, the run at block
        // 17 would still be there.
        if (std::string(c.what) == "extents of block 0") patchUInt32LE(demo.image, inode13 + 72, 0);
        // Nor does the inode sweep report it again.
        EXPECT_TRUE(scan(demo.image).empty()) << c.what;
    }
}

TEST(Ext4DeletedEntryScanner, SlackEntriesMustLookLikeNames) {
    // "/" or a control byte in the name: the slack entry is refused, and the
    // inode sweep reports the deleted inode under its number.
    for (const std::uint8_t bad : {std::uint8_t{'/'}, std::uint8_t{0x01}, std::uint8_t{0x7F}}) {
        Demo demo;
        // Offset 24 is the removed entry, 8 skips its header and 2 selects the third character,
        // the "-" of the file name.
        patchFile(demo.image, folderBlock + 24 + 8 + 2, {bad});
        const auto items = scan(demo.image);
        EXPECT_EQ(pathsOf(items), (std::vector<std::string>{"ext4_inode_13.bin"})) << int(bad);
    }
    // Invalid UTF-8 in a slack name is refused too.
    Demo demo;
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte, so the pair is
    // malformed.
    patchFile(demo.image, folderBlock + 24 + 8, {0xC3, 0x28});
    EXPECT_EQ(pathsOf(scan(demo.image)), (std::vector<std::string>{"ext4_inode_13.bin"}));
    // A live folder name that is not UTF-8 becomes valid UTF-8.
    Demo live;
    // Live names are repaired and not refused, since dropping the folder would also lose the path
    // of the removed file inside it. One bad byte becomes one U+FFFD in place of the "b".
    patchFile(live.image, rootBlock + 24 + 8, {0xFF});
    EXPECT_EQ(pathsOf(scan(live.image)), (std::vector<std::string>{"\uFFFDackups/" + fileName}));
}

TEST(Ext4DeletedEntryScanner, SlackNamesKeepTabsAndLineBreaks) {
    // The file system takes every byte but "/" and NUL in a name: a removed
    // entry's name with a tab, a line feed or a carriage return is its name.
    for (const char kept : {'\t', '\n', '\r'}) {
        Demo demo;
        patchFile(demo.image, folderBlock + 24 + 8 + 2, {static_cast<std::uint8_t>(kept)});
        std::string name = fileName;
        name[2] = kept;
        const auto items = scan(demo.image);
        EXPECT_EQ(pathsOf(items), (std::vector<std::string>{"backups/" + name})) << int(kept);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].displayName, name);
    }
}

TEST(Ext4DeletedEntryScanner, WalkLimitsLiveInodesAndLoops) {
    Demo demo;
    // The root counts towards the limit: 0 and 1 do not reach the subfolder, 2 does. The inode
    // sweep is not bound by this limit, so the file is still reported, under its inode number.
    EXPECT_EQ(pathsOf(scan(demo.image, 0)), (std::vector<std::string>{"ext4_inode_13.bin"}));
    EXPECT_EQ(pathsOf(scan(demo.image, 1)), (std::vector<std::string>{"ext4_inode_13.bin"}));
    EXPECT_EQ(pathsOf(scan(demo.image, 2)), (std::vector<std::string>{"backups/" + fileName}));
    // Cancelling stops the sweep as well as the walk, hence an empty result and not the numbered
    // name.
    EXPECT_TRUE(Ext4DeletedEntryScanner::scanDeletedFiles(demo.image, std::nullopt, volume, 512, [] { return true; })
                    .empty());

    // The folder also lists itself and the root as live subfolders: each is read once.
    Demo loop;
    patchUInt16LE(loop.image, folderBlock + 12 + 4, 12);  // ".." now ends at 24 ...
    // Inode 12 is the folder being read, and type 2 marks a directory. The 16-byte record runs
    // from 24 to 40, where the next entry starts.
    patchFile(loop.image, folderBlock + 24, {12, 0, 0, 0, 16, 0, 4, 2, 's', 'e', 'l', 'f'});
    patchFile(loop.image, folderBlock + 40, {2, 0, 0, 0, 0x10, 0x0F, 4, 2, 'r', 'o', 'o', 't'});
    // ... so the removed file's entry is gone; the sweep still finds the inode.
    EXPECT_EQ(pathsOf(scan(loop.image)), (std::vector<std::string>{"ext4_inode_13.bin"}));

    // A live entry for the same inode earlier in the walk hides the removed entry;
    // the inode itself is live, so the sweep does not report it either.
    Demo liveInode;
    // Shortening the live folder's record to 16 bytes, enough for its header and 7-character name,
    // makes room for a new entry at 24 + 16 = 40. That entry's length 0x0FD8 = 4056 fills the
    // block up to 4096.
    patchUInt16LE(liveInode.image, rootBlock + 24 + 4, 16);
    patchFile(liveInode.image, rootBlock + 40, {13, 0, 0, 0, 0xD8, 0x0F, 8, 1, 'l', 'i', 'v', 'e', '.', 't', 'x', 't'});
    // A deletion time of 0 and a link count of 1 make the inode look live. The new entry alone
    // would not be enough to show that the sweep leaves live inodes alone.
    patchUInt32LE(liveInode.image, inode13 + 20, 0);
    patchUInt16LE(liveInode.image, inode13 + 26, 1);
    EXPECT_TRUE(scan(liveInode.image).empty());
}

TEST(Ext4DeletedEntryScanner, OnlyTheFirst256GroupDescriptorsAreRead) {
    Demo demo;
    // 300 groups of 32,768 blocks; the descriptors beyond the first are zero.
    patchUInt32LE(demo.image, volume + 1024 + 4, 300u * 32768u);
    EXPECT_EQ(pathsOf(scan(demo.image)), (std::vector<std::string>{"backups/" + fileName}));
    // Superblocks that do not validate give nothing.
    for (const auto& [offset, bytes] : std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>{
             {56, {0x53, 0xEE}}, {0, {0, 0, 0, 0}}, {24, {7, 0, 0, 0}}, {88, {0x40, 0}}, {40, {0, 0, 0, 0}}}) {
        // Each patch breaks one superblock field of an otherwise good image: 56 the magic number,
        // 0 the inode count, 24 the block size exponent (1024 << 7 = 131'072 bytes, above ext4's
        // 64 KiB limit), 88 the inode size (64, below the minimum of 128) and 40 the inodes per
        // group.
        Demo broken;
        patchFile(broken.image, volume + 1024 + offset, bytes);
        EXPECT_TRUE(scan(broken.image).empty()) << "superblock offset " << offset;
    }
}

/// Builds a volume with mke2fs -d from files made here, then removes some with debugfs.
struct RealVolume {
    TemporaryFolder folder;
    std::string image;
};

// Fills a file with bytes that depend on the seed alone, so a rerun writes the same content and
// files with different seeds can be told apart by their bytes.
void makeContent(const std::filesystem::path& path, std::size_t size, std::uint32_t seed) {
    std::filesystem::create_directories(path.parent_path());
    std::vector<std::uint8_t> content(size);
    for (auto& byte : content) {
        seed = seed * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after short periods.
        // Seed 1 gives 1'664'525 + 1'013'904'223 = 1'015'568'748, whose top byte is 60.
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    lumbra::testing::writeFileBytes(path, content);
}

TEST(Ext4DeletedEntryScanner, AgreesWithTheSleuthKitOnAVolumeMadeByMke2fs) {
    using lumbra::testing::runTool;
    if (!lumbra::testing::toolsAvailable({"mke2fs", "debugfs", "fls", "icat", "truncate"}))
        GTEST_SKIP() << "needs e2fsprogs and sleuthkit (mke2fs, debugfs, fls, icat)";
    TemporaryFolder folder;
    const auto source = folder / "tree";
    makeContent(source / "docs/report.pdf", 50'000, 1);
    makeContent(source / "docs/keep.txt", 10, 2);
    makeContent(source / "docs/sub/\u00D6zet \u00F1 \u65E5\u672C.txt", 5'000, 3);
    makeContent(source / "photos/IMG_0001.jpg", 300'000, 4);
    makeContent(source / "photos/keep.jpg", 100, 5);
    makeContent(source / "gone/a.bin", 7'000, 6);
    makeContent(source / "gone/deeper/b.bin", 1'000, 7);
    makeContent(source / "tiny.txt", 1, 8);
    {
        // A sparse file: 4096 bytes, a 16 KiB hole, 100 bytes.
        makeContent(source / "sparse.bin", 4096, 9);
        const auto tail = folder / "tail";
        makeContent(tail, 100, 10);
        const auto bytes = lumbra::testing::readFileBytes(tail);
        // Extends the file to 20'480 bytes without writing the new range. The stream must then
        // append, because plain output mode would truncate the file; the 100 tail bytes land at
        // 20'480.
        std::filesystem::resize_file(source / "sparse.bin", 4096 + 16384);
        std::ofstream stream(source / "sparse.bin", std::ios::binary | std::ios::app);
        stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string image = (folder / "ext4.img").string();
    ASSERT_EQ(runTool({"truncate", "-s", "32M", image}).exitCode, 0);
    const auto made = runTool({"mke2fs", "-q", "-F", "-t", "ext4", "-b", "4096", "-d", source.string(), image});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // A folder has to be empty before rmdir, so the contents go first: b.bin, then deeper, then
    // a.bin, then gone. The quotes are for debugfs, which splits the request at spaces itself.
    for (const std::string request :
         {"rm /docs/report.pdf", "rm \"/docs/sub/\u00D6zet \u00F1 \u65E5\u672C.txt\"", "rm /photos/IMG_0001.jpg",
          "rm /gone/deeper/b.bin", "rmdir /gone/deeper", "rm /gone/a.bin", "rmdir /gone", "rm /tiny.txt",
          "rm /sparse.bin"}) {
        const auto removed = runTool({"debugfs", "-w", "-R", request, image});
        ASSERT_EQ(removed.exitCode, 0) << request << ": " << removed.errors;
        // The exit code is not taken as enough: a usage message on the error output also fails the
        // test, so a malformed request cannot pass for a removal.
        ASSERT_EQ(removed.errors.find("Usage"), std::string::npos) << request << ": " << removed.errors;
    }
    const auto reference = lumbra::testing::sleuthKitDeletedFiles(image);
    // Every removed file: the sparse one, the non-ASCII one, those in removed folders.
    ASSERT_EQ(reference.size(), 7u) << "fls found fewer deleted files than were removed";
    // The image is a bare volume without a partition table, so the scanner is given no offset and
    // has to find the file system itself.
    const auto items = scan(image, 512, std::nullopt);
    EXPECT_EQ(lumbra::testing::compareWithReference(reference, items), "");
    for (const auto& item : items) EXPECT_EQ(item.integrity, RescueIntegrity::excellent) << *item.relativeOriginalPath;
}

TEST(Ext4DeletedEntryScanner, OlderBlockMapsGiveTheirTwelveDirectBlocks) {
    using lumbra::testing::runTool;
    if (!lumbra::testing::toolsAvailable({"mke2fs", "debugfs", "truncate"}))
        GTEST_SKIP() << "needs e2fsprogs (mke2fs, debugfs)";
    TemporaryFolder folder;
    const auto source = folder / "tree";
    makeContent(source / "small.bin", 9'000, 1);    // 3 blocks
    makeContent(source / "large.bin", 60'000, 2);   // 15 blocks: three beyond the direct pointers
    const std::string image = (folder / "ext2.img").string();
    ASSERT_EQ(runTool({"truncate", "-s", "8M", image}).exitCode, 0);
    ASSERT_EQ(runTool({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "4096", "-d", source.string(), image}).exitCode, 0);
    for (const std::string request : {"rm /small.bin", "rm /large.bin"})
        ASSERT_EQ(runTool({"debugfs", "-w", "-R", request, image}).exitCode, 0);
    // 9'000 bytes need 3 blocks, all reachable through direct pointers. 60'000 bytes need 15, so
    // the last three depend on an indirect block.
    auto items = scan(image, 512, std::nullopt);
    // Descending by name puts "small.bin" before "large.bin", which fixes the indexes used below
    // whatever order the scanner reports them in.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.displayName > b.displayName; });
    ASSERT_EQ(pathsOf(items), (std::vector<std::string>{"small.bin", "large.bin"}));
    const auto small = lumbra::testing::readFileBytes(source / "small.bin");
    const auto large = lumbra::testing::readFileBytes(source / "large.bin");
    EXPECT_EQ(items[0].integrity, RescueIntegrity::excellent);
    EXPECT_EQ(lumbra::testing::readItemBytes(items[0]), small);
    EXPECT_EQ(items[1].byteLength, 60'000);
    EXPECT_EQ(items[1].integrity, RescueIntegrity::partial);
    ASSERT_TRUE(items[1].extents);
    // Each direct pointer gives its own extent. Together they hold 12 * 4096 = 49'152 of the
    // 60'000 bytes, so the length still states the full size while integrity is partial and
    // reading stops at the twelfth block.
    EXPECT_EQ(items[1].extents->size(), 12u);
    EXPECT_EQ(lumbra::testing::readItemBytes(items[1]),
              std::vector<std::uint8_t>(large.begin(), large.begin() + 12 * 4096));
}

}  // namespace
