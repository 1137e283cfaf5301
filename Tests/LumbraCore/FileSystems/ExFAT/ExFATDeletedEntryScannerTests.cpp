/*
 * Tests the scanner that finds deleted files in exFAT images and grades how well each can be
 * recovered. The images come from three sources: the scanner's own demo writer, a small builder
 * that lays out boot sector, FAT, bitmap and directory entries byte by byte, and volumes filled by
 * real exFAT drivers through shell scripts. An image is written into a temporary folder, scanned
 * by path, and the items are compared by path, offset, length, integrity and runs. The driver-made
 * volumes are checked against The Sleuth Kit or a saved table of its results, and those tests skip
 * themselves when tools, root rights or devices are lacking.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/FileSystems/ExFAT/ExFATDeletedEntryScanner.hpp"
#include "LumbraCore/Engine/Partitions/PartitionTableScanner.hpp"
#include "LumbraCore/FileSystems/FAT32/ScanTestSupport.hpp"

// Entry sets below name only the fields that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace lumbra;
using lumbra::testing::TemporaryFolder;

// The demo partition starts at sector 2048: 2048 * 512 = 1,048,576 bytes.
constexpr std::uint64_t demoPartition = 1'048'576;
constexpr std::uint64_t clusterBytes = 4096;
constexpr std::uint64_t heapStart = 32'768;  // heap offset 64 sectors
constexpr std::uint64_t fatStart = 4'096;    // FAT offset 8 sectors

// Cluster numbers start at 2, so cluster 2 lies at the heap start and cluster 3 at 32,768 + 4,096
// = 36,864. The subtraction is unsigned: a cluster below 2 wraps round to a huge offset instead of
// failing.
std::uint64_t clusterOffset(std::uint32_t cluster) { return heapStart + (cluster - 2) * clusterBytes; }

/// An exFAT volume at offset 0 with 512-byte sectors and 4096-byte clusters,
/// root folder in cluster 2, a FAT of 8 sectors, written entry by entry.
class ExFatImageBuilder {
public:
    // The buffer covers the area before the heap plus the clusters, 32,768 + 64 * 4,096 = 294,912
    // bytes by default. It starts zeroed, so whatever a test does not write reads as an empty FAT
    // entry, a clear bitmap bit or an unused directory slot.
    explicit ExFatImageBuilder(std::uint32_t clusters = 64) : bytes_(heapStart + clusters * clusterBytes, 0) {
        const char* name = "EXFAT   ";
        std::copy(name, name + 8, bytes_.begin() + 3);
        // Sector positions in the boot sector: FAT at sector 8, 8 sectors long, heap at sector 64.
        // They have to agree with fatStart and heapStart, which the other methods use to place
        // their bytes.
        put32(80, 8);
        put32(84, 8);
        put32(88, 64);
        put32(92, clusters);
        put32(96, 2);
        // Sizes are stored as powers of two: 2^9 = 512 bytes a sector and 2^3 = 8 sectors a
        // cluster, which gives the 4096 of clusterBytes.
        bytes_[108] = 9;
        bytes_[109] = 3;
        bytes_[510] = 0x55;
        bytes_[511] = 0xAA;
    }

    // A FAT entry takes four bytes, so the link of cluster 10 sits at 4,096 + 40 = 4,136. One call
    // writes one link only; the caller has to write the end mark 0xFFFFFFFF as well, otherwise the
    // last entry stays 0 and the chain counts as broken.
    void setNext(std::uint32_t cluster, std::uint32_t next) { put32(fatStart + 4 * cluster, next); }

    /// An allocation bitmap entry at `slot` of the root, its bits in `cluster`,
    /// with the given clusters marked in use.
    void bitmap(std::size_t slot, std::uint32_t cluster, std::uint64_t dataLength,
                const std::vector<std::uint32_t>& inUse) {
        // Directory slots are 32 bytes long. The bitmap entry keeps its first cluster at byte 20
        // and its length at byte 24. The length is written as given and not checked against the
        // heap, so a test can declare a bitmap that is too short.
        const std::uint64_t at = clusterOffset(2) + 32 * slot;
        bytes_[at] = 0x81;
        put32(at + 20, cluster);
        put64(at + 24, dataLength);
        // Bit 0 stands for cluster 2. Cluster 10 is bit 8, the lowest bit of byte 1; cluster 63 is
        // bit 61, bit 5 of byte 7. Nothing is marked by itself, so callers must list the root and
        // the bitmap's own cluster too.
        for (const std::uint32_t used : inUse) bytes_[clusterOffset(cluster) + (used - 2) / 8] |= 1u << ((used - 2) % 8);
    }

    // The defaults describe a deleted file of 10 bytes in cluster 3, stored in one piece.
    // Designated initializers must name the fields in the order declared here, so moving a field
    // breaks the tests that set it.
    struct Set {
        std::string name;
        bool deleted = true;
        bool directory = false;
        bool noFatChain = true;
        std::uint32_t firstCluster = 3;
        std::uint64_t dataLength = 10;
        // Only the count byte of the file entry changes with this. The name entries are still
        // written, which lets a test claim fewer entries than really follow.
        std::optional<std::uint8_t> secondaryCount;  // default: what the name needs
    };

    /// Writes a set at `slot` of `cluster`; returns the slot after it.
    std::size_t set(std::uint32_t cluster, std::size_t slot, const Set& set) {
        // Name length is counted in UTF-16 units, as exFAT stores it, not in UTF-8 bytes.
        const auto units = ivra::utf16FromUtf8(set.name);
        // A File Name entry holds 15 units, so the count rounds up: 19 units give (19 + 14) / 15 =
        // 2 entries. An empty name still gets one entry.
        const std::size_t nameEntries = std::max<std::size_t>(1, (units.size() + 14) / 15);
        const std::uint64_t at = clusterOffset(cluster) + 32 * slot;
        // The top bit of an entry's type byte says it is in use. Deleting clears that bit alone:
        // 0x85 becomes 0x05, and below 0xC0 becomes 0x40 and 0xC1 becomes 0x41.
        bytes_[at] = set.deleted ? 0x05 : 0x85;
        // The count leaves out the file entry itself: one Stream Extension plus the name entries.
        // The set checksum in bytes 2 and 3 is left at zero, and the tests expect such sets to be
        // found all the same.
        bytes_[at + 1] = set.secondaryCount.value_or(static_cast<std::uint8_t>(nameEntries + 1));
        bytes_[at + 4] = set.directory ? 0x10 : 0x20;
        bytes_[at + 32] = set.deleted ? 0x40 : 0xC0;
        // Bit 0 says that clusters may be allocated, bit 1 is NoFatChain. With 0x03 the data is
        // one contiguous run and the FAT is not to be consulted; with 0x01 the clusters follow the
        // FAT.
        bytes_[at + 33] = set.noFatChain ? 0x03 : 0x01;
        bytes_[at + 35] = static_cast<std::uint8_t>(units.size());
        // These two lie in the Stream Extension, which begins 32 bytes into the set: first cluster
        // at its byte 20, data length at its byte 24.
        put32(at + 52, set.firstCluster);
        put64(at + 56, set.dataLength);
        for (std::size_t k = 0; k < nameEntries; ++k) {
            bytes_[at + 64 + 32 * k] = set.deleted ? 0x41 : 0xC1;
            // Units start at byte 2 of each name entry. The second condition stops inside the last
            // entry once the name ends, and the rest of that entry stays zero.
            for (std::size_t i = 0; i < 15 && 15 * k + i < units.size(); ++i)
                put16(at + 66 + 32 * k + 2 * i, units[15 * k + i]);
        }
        // The next free slot is counted from the entries really written, not from secondaryCount,
        // so sets placed one after another never overlap.
        return slot + 2 + nameEntries;
    }

    // exFAT numbers are little-endian. The put functions write byte by byte, so the result does
    // not depend on the host's byte order; they do no bounds check, so the caller must stay within
    // the image.
    void put16(std::uint64_t at, std::uint16_t value) {
        bytes_[at] = static_cast<std::uint8_t>(value);
        bytes_[at + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    void put32(std::uint64_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    void put64(std::uint64_t at, std::uint64_t value) {
        for (int i = 0; i < 8; ++i) bytes_[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }

    // The default name is the same for each call, so a second write into the same folder replaces
    // the first image. The builder is unchanged and can be written again.
    std::string write(const TemporaryFolder& folder, const std::string& name = "exfat.img") const {
        const auto path = folder / name;
        lumbra::testing::writeFileBytes(path, bytes_);
        return path.string();
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// With an offset the scan looks for a volume at that byte position. Without one the scanner has to
// find the volume itself, either through a partition table or, for the builder's images, at the
// start of the file.
std::vector<RecoverableFileItem> scan(const std::string& path, std::optional<std::uint64_t> offset = std::nullopt,
                                      int maxClusters = 2048) {
    return ExFATDeletedEntryScanner::scanDeletedFiles(path, std::nullopt, offset, maxClusters);
}

std::vector<std::string> pathsOf(const std::vector<RecoverableFileItem>& items) {
    std::vector<std::string> paths;
    for (const auto& item : items) paths.push_back(item.relativeOriginalPath.value_or("<none>"));
    return paths;
}

void expectDemoItem(const std::vector<RecoverableFileItem>& items, const std::string& image, const std::string& name,
                    const std::vector<std::uint8_t>& payload) {
    // ASSERT leaves only this helper, not the test that called it. It guards the access to
    // items[0] below.
    ASSERT_EQ(items.size(), 1u);
    const RecoverableFileItem& item = items[0];
    EXPECT_EQ(item.displayName, name);
    EXPECT_EQ(item.relativeOriginalPath, name);
    EXPECT_EQ(item.fileExtension, "mp4");
    EXPECT_EQ(item.sourcePath, image);
    // Partition start 1,048,576 + heap start 32,768 + one cluster of 4,096, which is cluster 3.
    EXPECT_EQ(item.byteOffset, 1'085'440u);
    EXPECT_EQ(item.byteLength, static_cast<std::int64_t>(payload.size()));
    // A file in one piece is described by offset and length alone; a run list appears only when
    // there are several runs.
    EXPECT_FALSE(item.extents);
    EXPECT_EQ(item.integrity, RescueIntegrity::excellent);
    EXPECT_FALSE(item.modifiedAt);
    EXPECT_EQ(item.notes, "ExFAT Deleted Entry (Original Filename \u00B7 Cluster #3)");
    EXPECT_EQ(item.sha256, lumbra::testing::sha256Hex(payload));
}

TEST(ExFATDeletedEntryScanner, DemoImageGivesExactlyTheDeletedFile) {
    TemporaryFolder folder;
    const std::string name = "DJI_0042_Sunset.mp4";
    const auto image = ExFATDeletedEntryScanner::createSyntheticDeletedExFATMBRImage(folder / "d/exfat.img", name);
    // 1,048,576 bytes before the partition plus 49,152 for the volume: 32,768 up to the heap and
    // four clusters of 4,096.
    ASSERT_EQ(std::filesystem::file_size(image), 1'097'728u);
    const auto payload = ExFATDeletedEntryScanner::defaultDemoPayload();
    ASSERT_EQ(payload.size(), 52u);
    EXPECT_EQ(std::string(payload.begin() + 4, payload.begin() + 12), "ftypisom");
    expectDemoItem(scan(image.string(), demoPartition), image.string(), name, payload);
    // Offset 0 holds the MBR, which is no exFAT boot sector.
    EXPECT_TRUE(scan(image.string(), 0).empty());

    const auto bytes = lumbra::testing::readFileBytes(image);
    // The first MBR partition entry starts at byte 446: its type is at 450, its start sector at
    // 454 and its sector count at 458. Sector 2048 is 0x0800, so the second byte holds 8; the
    // count is 49,152 / 512 = 96.
    EXPECT_EQ(bytes[450], 0x07);
    EXPECT_EQ(bytes[454 + 1], 0x08);  // 2048
    EXPECT_EQ(bytes[458], 96);
    EXPECT_EQ(std::string(bytes.begin() + demoPartition + 3, bytes.begin() + demoPartition + 11), "EXFAT   ");
    // The root folder begins at 1,048,576 + 32,768 = 1,081,344. The set takes four slots of 32
    // bytes: file entry, Stream Extension at +32 and two name entries at +64 and +96. The name
    // length, 19, is at +35.
    EXPECT_EQ(bytes[1'081'344], 0x05);
    EXPECT_EQ(bytes[1'081'345], 3);  // Stream Extension and two File Name entries
    EXPECT_EQ(bytes[1'081'376], 0x40);
    EXPECT_EQ(bytes[1'081'379], 19);
    EXPECT_EQ(bytes[1'081'408], 0x41);
    EXPECT_EQ(bytes[1'081'440], 0x41);
    EXPECT_EQ(bytes[1'081'410 + 2 * 14], 't');  // "DJI_0042_Sunset" fills the first entry
    EXPECT_EQ(bytes[1'081'442], '.');
}

TEST(ExFATDeletedEntryScanner, DemoImageIsFoundThroughItsPartitionTable) {
    TemporaryFolder folder;
    const auto image = ExFATDeletedEntryScanner::createSyntheticDeletedExFATMBRImage(folder / "exfat.img", "clip.mp4");
    const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
    const auto slices = PartitionTableScanner::discoverPartitionOffsets(fd);
    // Closed before the assertion, because a failing ASSERT returns at once and would leave the
    // descriptor open.
    close(fd);
    ASSERT_TRUE(
        std::any_of(slices.begin(), slices.end(), [](const auto& slice) { return slice.byteOffset == demoPartition; }));
    expectDemoItem(scan(image.string()), image.string(), "clip.mp4", ExFATDeletedEntryScanner::defaultDemoPayload());
}

TEST(ExFATDeletedEntryScanner, DemoImagePayloadLimitsAndRefusals) {
    TemporaryFolder folder;
    // The demo volume has four clusters and the root takes one, so three remain: 3 * 4,096 =
    // 12,288 bytes just fit.
    const auto fits = ExFATDeletedEntryScanner::createSyntheticDeletedExFATMBRImage(
        folder / "fits.img", "a.bin", std::vector<std::uint8_t>(12'288, 1));
    EXPECT_EQ(scan(fits.string(), demoPartition).size(), 1u);
    // One byte more needs a fourth data cluster. The image is still written without an error, but
    // the scan rejects the entry because its data runs past the volume.
    const auto tooBig = ExFATDeletedEntryScanner::createSyntheticDeletedExFATMBRImage(
        folder / "big.img", "a.bin", std::vector<std::uint8_t>(12'289, 1));
    EXPECT_TRUE(scan(tooBig.string(), demoPartition).empty());
    // The name length is stored in a single byte, so 255 units is the longest name that can be
    // written.
    EXPECT_THROW(ExFATDeletedEntryScanner::createSyntheticDeletedExFATMBRImage(folder / "x.img", std::string(256, 'n')),
                 std::invalid_argument);
}

TEST(ExFATDeletedEntryScanner, BootSectorsThatAreNotExFATAreRefused) {
    struct Case {
        const char* what;
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
        bool valid;
    };
    // Each case overwrites one spot of a valid sector, so a refusal can be traced to that field.
    // The sector shift must lie in 9 to 12 and both shifts together must not exceed 25, a cluster
    // of 32 MiB; the pair adding up to 25 checks that the limit itself is still accepted.
    const std::vector<Case> cases = {
        {"as built", 0, {}, true},
        {"name EXFAT followed by a tab", 8, {'\t'}, false},
        {"sector shift 8", 108, {8}, false},
        {"sector shift 13", 108, {13}, false},
        {"shifts adding up to 26", 108, {12, 14}, false},
        {"shifts adding up to 25", 108, {12, 13}, true},
        {"cluster count 0", 92, {0, 0, 0, 0}, false},
        {"root cluster 1", 96, {1, 0, 0, 0}, false},
        {"missing signature", 511, {0}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> sector(512, 0);
        const char* name = "EXFAT   ";
        std::copy(name, name + 8, sector.begin() + 3);
        sector[92] = 16;
        sector[96] = 2;
        sector[108] = 9;
        sector[109] = 3;
        sector[510] = 0x55;
        sector[511] = 0xAA;
        // An empty byte list copies nothing and leaves the sector valid, which is the first case.
        std::copy(c.bytes.begin(), c.bytes.end(), sector.begin() + static_cast<std::ptrdiff_t>(c.offset));
        EXPECT_EQ(ExFATDeletedEntryScanner::parseVBR(sector).has_value(), c.valid) << c.what;
    }
}

TEST(ExFATDeletedEntryScanner, EntrySetsAreReadAsTheyLie) {
    TemporaryFolder folder;
    ExFatImageBuilder builder;
    // Lowering the count after construction leaves room in the file beyond the heap. Cluster 45 is
    // then inside the image but outside the heap, so it can only be refused by the cluster count
    // and not by the file size.
    builder.put32(92, 40);  // the heap holds clusters 2...41; the image goes on beyond it
    std::size_t slot = 0;
    slot = builder.set(2, slot, {.name = "found.jpg", .firstCluster = 10, .dataLength = 5000});
    slot = builder.set(2, slot, {.name = "live.jpg", .deleted = false});
    slot = builder.set(2, slot, {.name = "empty.txt", .dataLength = 0});
    slot = builder.set(2, slot, {.name = "low.txt", .firstCluster = 1});
    slot = builder.set(2, slot, {.name = "past heap.bin", .firstCluster = 45});
    // Cluster 30 starts at 147,456; with 200,000 bytes the data would end at 347,456, beyond the
    // 294,912 bytes of the image.
    slot = builder.set(2, slot, {.name = "past source.bin", .firstCluster = 30, .dataLength = 200'000});
    // 2^63 is one more than a signed 64-bit length can hold, and it would turn negative if
    // converted unchecked.
    slot = builder.set(2, slot, {.name = "huge.bin", .dataLength = std::uint64_t{1} << 63});
    // A count of 1 covers the Stream Extension only. The name entry lies right behind it but does
    // not belong to the set, so there is no name to report.
    slot = builder.set(2, slot, {.name = "no name entries", .secondaryCount = 1});
    // Stored through the FAT, but the FAT holds no chain: one run from the first cluster, only a guess.
    slot = builder.set(2, slot, {.name = "fragmented.mov", .noFatChain = false, .firstCluster = 20, .dataLength = 9000});
    // A 0x0000 unit ends that entry's part of the name; the next entry still adds its units.
    const std::size_t broken = slot;
    slot = builder.set(2, slot, {.name = "abcdefghijklmnoPQRS.txt"});
    // Skips the file and stream entries (64 bytes), the two header bytes of the name entry and
    // five units. The first entry then ends after "abcde", and the second still adds "PQRS.txt".
    builder.put16(clusterOffset(2) + 32 * broken + 64 + 2 + 2 * 5, 0);
    // An unpaired surrogate in a name becomes U+FFFD.
    const std::size_t surrogate = slot;
    slot = builder.set(2, slot, {.name = "x?y.png"});
    // 0xDC00 is the second half of a surrogate pair. Written over the "?", it stands without its
    // first half.
    builder.put16(clusterOffset(2) + 32 * surrogate + 64 + 2 + 2 * 1, 0xDC00);
    // A set whose entries cross into the next cluster is not read.
    builder.set(2, 126, {.name = "crossing.txt"});
    // A cluster has 4,096 / 32 = 128 slots. The set at slot 126 puts its file and stream entries
    // in the last two, and its name entry falls into cluster 3.
    const auto items = scan(builder.write(folder));
    EXPECT_EQ(pathsOf(items), (std::vector<std::string>{"found.jpg", "fragmented.mov", "abcdePQRS.txt", "x\uFFFDy.png"}));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].byteOffset, clusterOffset(10));
    EXPECT_EQ(items[0].byteLength, 5000);
    EXPECT_EQ(items[0].integrity, RescueIntegrity::excellent);
    EXPECT_FALSE(items[1].extents);
    EXPECT_EQ(items[1].byteLength, 9000);
    EXPECT_EQ(items[1].integrity, RescueIntegrity::partial);
}

TEST(ExFATDeletedEntryScanner, FilesStoredThroughTheFATFollowTheirChain) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> chain;  // written into the FAT, the last entry pointing to `end`
        std::uint32_t end;
        std::uint64_t dataLength;
        RescueIntegrity integrity;
        std::vector<FileByteExtent> extents;  // empty: one run from the first cluster, no run list
    };
    const std::uint64_t c = clusterBytes;
    // Neighbouring clusters merge into one run and the last run is cut to the data length: 10, 11,
    // 20, 12 with three clusters and 100 bytes give two clusters at 10, one at 20 and 100 bytes at
    // 12. A chain may be longer than the file needs, but if it stops short, loops, or meets a bad
    // mark or a cluster outside 2 to 65, the item falls back to one partial run from the first
    // cluster.
    const Case cases[] = {
        {"fragmented", {10, 11, 20, 12}, 0xFFFFFFFF, 3 * c + 100, RescueIntegrity::excellent,
         {{clusterOffset(10), static_cast<std::int64_t>(2 * c), false},
          {clusterOffset(20), static_cast<std::int64_t>(c), false},
          {clusterOffset(12), 100, false}}},
        {"chain in order", {10, 11, 12}, 0xFFFFFFFF, 3 * c, RescueIntegrity::excellent, {}},
        {"one cluster needs no chain", {10}, 0, 100, RescueIntegrity::excellent, {}},
        {"chain longer than the file", {10, 30, 31, 32}, 0xFFFFFFFF, c + 1, RescueIntegrity::excellent,
         {{clusterOffset(10), static_cast<std::int64_t>(c), false}, {clusterOffset(30), 1, false}}},
        {"chain cleared", {10}, 0, 2 * c, RescueIntegrity::partial, {}},
        {"chain ends early", {10, 20}, 0xFFFFFFFF, 3 * c, RescueIntegrity::partial, {}},
        {"chain loops", {10, 20}, 10, 3 * c, RescueIntegrity::partial, {}},
        {"chain leaves the heap", {10, 20}, 70, 3 * c, RescueIntegrity::partial, {}},
        {"bad cluster mark", {10}, 0xFFFFFFF7, 2 * c, RescueIntegrity::partial, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TemporaryFolder folder;
        ExFatImageBuilder builder;
        // Links each cluster to its successor. With a single cluster the loop does nothing and
        // only the end value is written below.
        for (std::size_t k = 0; k + 1 < test.chain.size(); ++k) builder.setNext(test.chain[k], test.chain[k + 1]);
        builder.setNext(test.chain.back(), test.end);
        builder.set(2, 0, {.name = "clip.mov", .noFatChain = false, .firstCluster = test.chain.front(),
                           .dataLength = test.dataLength});
        const auto items = scan(builder.write(folder));
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].integrity, test.integrity);
        EXPECT_EQ(items[0].byteOffset, clusterOffset(test.chain.front()));
        EXPECT_EQ(items[0].byteLength, static_cast<std::int64_t>(test.dataLength));
        // An empty list in the table stands for an item with no run list at all, not for a run
        // list with nothing in it.
        if (test.extents.empty())
            EXPECT_FALSE(items[0].extents);
        else
            EXPECT_EQ(items[0].extents, test.extents);
    }
}

TEST(ExFATDeletedEntryScanner, FilesWhoseChainWasFreedTakeTheFreeClustersOfTheBitmap) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> inUse;  // besides the root (2) and the bitmap (63)
        std::uint32_t firstCluster;
        std::uint64_t dataLength;
        RescueIntegrity integrity;
        std::vector<FileByteExtent> extents;  // empty: one run from the first cluster, no run list
        std::uint64_t bitmapLength = 8;       // 64 clusters
    };
    const std::uint64_t c = clusterBytes;
    auto run = [](std::uint32_t cluster, std::uint64_t length) {
        return FileByteExtent{clusterOffset(cluster), static_cast<std::int64_t>(length), false};
    };
    // Marks bits 14 to 23, so byte 2 of the bitmap is completely full. Free clusters before it are
    // 10 to 15, six in all; the remaining two of the eight are 26 and 27.
    std::vector<std::uint32_t> wholeByte;  // clusters 16...25: bits 14...23, bits 16...23 one byte
    for (std::uint32_t k = 16; k <= 25; ++k) wholeByte.push_back(k);
    // The FAT stays empty here, so the clusters must come from the bitmap. With 11, 13 and 14 in
    // use, a file from 10 takes 10, 12, 15 and 100 bytes of 16, and the last two merge. Such a
    // result is rated good, not excellent, since free clusters are only probably the file's. Seven
    // bitmap bytes cover 56 of 64 clusters, and that bitmap is not used even though clusters 10 to
    // 12 lie inside it.
    const Case cases[] = {
        {"free clusters from the first on", {}, 10, 3 * c, RescueIntegrity::good, {}},
        {"clusters of live files are skipped", {11, 13, 14}, 10, 3 * c + 100, RescueIntegrity::good,
         {run(10, c), run(12, c), run(15, c + 100)}},
        {"a byte of clusters in use at once", wholeByte, 10, 8 * c, RescueIntegrity::good,
         {run(10, 6 * c), run(26, 2 * c)}},
        {"first cluster in use again", {10}, 10, 3 * c, RescueIntegrity::partial, {}},
        {"free clusters run out before the length", {61, 62, 64, 65}, 60, 3 * c, RescueIntegrity::partial, {}},
        {"bitmap shorter than the heap", {}, 10, 3 * c, RescueIntegrity::partial, {}, 7},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        TemporaryFolder folder;
        ExFatImageBuilder builder;
        auto inUse = test.inUse;
        // The root and the bitmap's cluster are always in use. Slot 0 of the root goes to the
        // bitmap entry, so the file set starts at slot 1.
        inUse.insert(inUse.end(), {2, 63});
        builder.bitmap(0, 63, test.bitmapLength, inUse);
        builder.set(2, 1, {.name = "clip.mov", .noFatChain = false, .firstCluster = test.firstCluster,
                           .dataLength = test.dataLength});
        const auto items = scan(builder.write(folder));
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].integrity, test.integrity);
        EXPECT_EQ(items[0].byteOffset, clusterOffset(test.firstCluster));
        EXPECT_EQ(items[0].byteLength, static_cast<std::int64_t>(test.dataLength));
        if (test.extents.empty())
            EXPECT_FALSE(items[0].extents);
        else
            EXPECT_EQ(items[0].extents, test.extents);
    }

    // A chain still in the FAT is the file's own record and wins over the bitmap.
    TemporaryFolder folder;
    ExFatImageBuilder builder;
    // Cluster 11 is free here, so following the bitmap would give clusters 10 and 11. Runs at 10
    // and 20 prove that the FAT was used.
    builder.bitmap(0, 63, 8, {2, 63});
    builder.setNext(10, 20);
    builder.setNext(20, 0xFFFFFFFF);
    builder.set(2, 1, {.name = "kept.mov", .noFatChain = false, .firstCluster = 10, .dataLength = 2 * c});
    const auto items = scan(builder.write(folder));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].integrity, RescueIntegrity::excellent);
    EXPECT_EQ(items[0].extents, (std::vector<FileByteExtent>{run(10, c), run(20, c)}));
}

TEST(ExFATDeletedEntryScanner, FoldersLiveOrDeletedAreWalkedWithinBounds) {
    TemporaryFolder folder;
    ExFatImageBuilder builder;
    // A deleted folder with a FAT chain 4 -> 5 -> 4 (a loop).
    std::size_t slot = builder.set(2, 0, {.name = "Old Trip", .directory = true, .noFatChain = false, .firstCluster = 4});
    builder.setNext(4, 5);
    builder.setNext(5, 4);
    builder.set(4, 0, {.name = "beach.heic"});
    builder.set(5, 0, {.name = "sunset.heic"});
    // A contiguous folder of 40 clusters (8...47): only its first 32 are read.
    slot = builder.set(2, slot, {.name = "Big", .deleted = false, .directory = true, .firstCluster = 8,
                                 .dataLength = 40 * clusterBytes});
    // Cluster 8 is the first of the folder, so 39 is the thirty-second and 40 the thirty-third.
    // The files on both sides of the limit show exactly where reading stops.
    builder.set(8, 0, {.name = "first.txt"});
    builder.set(39, 0, {.name = "thirty-second.txt"});
    builder.set(40, 0, {.name = "thirty-third.txt"});
    // A live folder in one cluster whose chain claims cluster 2 (the root) again.
    builder.set(2, slot, {.name = "Live", .deleted = false, .directory = true, .noFatChain = false, .firstCluster = 50});
    // If the root were read again through this link, its folders would turn up a second time below
    // "Live".
    builder.setNext(50, 2);
    builder.set(50, 0, {.name = "inner.doc"});
    const auto items = scan(builder.write(folder));
    // The order shows that the walk goes level by level: the second cluster of "Old Trip", reached
    // through its chain, comes after the clusters of the folders listed later in the root. Each
    // file appears once despite the loop.
    EXPECT_EQ(pathsOf(items), (std::vector<std::string>{"Old Trip/beach.heic", "Big/first.txt", "Big/thirty-second.txt",
                                                        "Live/inner.doc", "Old Trip/sunset.heic"}));
    // One cluster allows only the root, which holds folders but no deleted file of its own, so
    // nothing is reported.
    const auto limited = scan(builder.write(folder), std::nullopt, 1);
    EXPECT_TRUE(limited.empty());
    // The last argument is asked whether to stop; answering true from the start leaves the result
    // empty.
    EXPECT_TRUE(ExFATDeletedEntryScanner::scanDeletedFiles(builder.write(folder), std::nullopt, std::nullopt, 2048,
                                                           [] { return true; })
                    .empty());
}

struct ReferenceRow {
    std::string path;
    std::uint64_t size;
    std::string sha256;
};

// Reads one file per line as path, size and SHA-256, separated by tabs. A file that cannot be
// opened gives an empty list, which the caller notices by checking the number of rows. A line
// without a number in the second field makes stoull throw, so blank lines are not allowed.
std::vector<lumbra::testing::ReferenceFile> readReference(const std::filesystem::path& tsv) {
    std::vector<lumbra::testing::ReferenceFile> rows;
    std::ifstream stream(tsv);
    std::string line;
    while (std::getline(stream, line)) {
        std::istringstream fields(line);
        lumbra::testing::ReferenceFile row;
        std::string size;
        std::getline(fields, row.path, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, row.sha256, '\t');
        row.size = std::stoull(size);
        rows.push_back(row);
    }
    return rows;
}

TEST(ExFATDeletedEntryScanner, AgreesWithTheSleuthKitOnTheExfatFuseFixture) {
    if (!lumbra::testing::toolsAvailable({"xz"})) GTEST_SKIP() << "needs xz (xz-utils) to unpack the fixture";
    TemporaryFolder folder;
    const std::filesystem::path data = std::filesystem::path(LUMBRA_TEST_DATA_DIR) / "exfat";
    const auto unpacked = lumbra::testing::runTool({"xz", "-dc", (data / "exfat-deleted.img.xz").string()});
    ASSERT_EQ(unpacked.exitCode, 0) << unpacked.errors;
    const auto image = folder / "exfat-deleted.img";
    lumbra::testing::writeFileBytes(image, std::vector<std::uint8_t>(unpacked.output.begin(), unpacked.output.end()));
    const auto reference = readReference(data / "exfat-deleted.reference.tsv");
    ASSERT_EQ(reference.size(), 7u);
    const auto items = scan(image.string());
    // The comparison returns a text describing the differences, so a failure prints them; an empty
    // text means agreement.
    EXPECT_EQ(lumbra::testing::compareWithReference(reference, items), "");
    EXPECT_EQ(items.size(), reference.size());
}

TEST(ExFATDeletedEntryScanner, AgreesWithTheSleuthKitOnAFreshExfatFuseVolume) {
    if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0 || access("/dev/fuse", F_OK) != 0)
        GTEST_SKIP() << "needs root, loop devices and FUSE to fill an exFAT volume through exfat-fuse";
    if (!lumbra::testing::toolsAvailable({"mkfs.exfat", "mount.exfat-fuse", "losetup", "fls", "icat", "xz"}))
        GTEST_SKIP() << "needs exfatprogs, exfat-fuse, util-linux, sleuthkit and xz-utils";
    TemporaryFolder folder;
    const std::filesystem::path script = std::filesystem::path(LUMBRA_TEST_DATA_DIR) / "exfat" / "make-fixture.sh";
    const auto made = lumbra::testing::runTool({"bash", script.string(), folder.path().string()});
    // A script that fails says something about the machine, such as a missing mount right, and not
    // about the scanner, so the test is skipped instead of failed.
    if (made.exitCode != 0) GTEST_SKIP() << "could not fill a volume through exfat-fuse here: " << made.errors;
    const auto unpacked = lumbra::testing::runTool({"xz", "-dc", (folder / "exfat-deleted.img.xz").string()});
    ASSERT_EQ(unpacked.exitCode, 0);
    const auto image = folder / "fresh.img";
    lumbra::testing::writeFileBytes(image, std::vector<std::uint8_t>(unpacked.output.begin(), unpacked.output.end()));
    const auto reference = lumbra::testing::sleuthKitDeletedFiles(image);
    ASSERT_EQ(reference.size(), 7u);
    EXPECT_EQ(lumbra::testing::compareWithReference(reference, scan(image.string())), "");
}

TEST(ExFATDeletedEntryScanner, AFragmentedFileWrittenInTurnsFollowsItsChainOrTheBitmap) {
    if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0 || access("/dev/fuse", F_OK) != 0)
        GTEST_SKIP() << "needs root, loop devices and FUSE to fill an exFAT volume through exfat-fuse";
    if (!lumbra::testing::toolsAvailable({"mkfs.exfat", "mount.exfat-fuse", "losetup", "fls", "icat"}))
        GTEST_SKIP() << "needs exfatprogs, exfat-fuse, util-linux and sleuthkit";
    TemporaryFolder folder;
    const std::filesystem::path script = std::filesystem::path(LUMBRA_TEST_DATA_DIR) / "exfat" / "make-fragmented.sh";
    const auto made = lumbra::testing::runTool({"bash", script.string(), folder.path().string()});
    if (made.exitCode != 0) GTEST_SKIP() << "could not fill a volume through exfat-fuse here: " << made.errors;
    // Twelve full clusters and 21 bytes of a thirteenth, so the end of the file also checks that
    // the last run is cut to length.
    const std::uint64_t size = 12 * clusterBytes + 21;

    // While the file lives, icat reads it through its FAT chain: the reference.
    const auto live = folder / "fragmented-live.img";
    const auto listing = lumbra::testing::runTool({"fls", live.string()});
    const std::size_t named = listing.output.find("interleaved.bin");
    ASSERT_NE(named, std::string::npos) << listing.output;
    // fls prints the type, the inode, a colon and then the name, as in "r/r 133: name". Searching
    // backwards from the name finds the colon, then the space before the number, and what lies
    // between them is the inode for icat.
    const std::size_t inodeEnd = listing.output.rfind(':', named);
    const std::size_t inodeStart = listing.output.rfind(' ', inodeEnd) + 1;
    const auto original =
        lumbra::testing::runTool({"icat", live.string(), listing.output.substr(inodeStart, inodeEnd - inodeStart)});
    ASSERT_EQ(original.output.size(), size);

    // Deleted by a driver that leaves the chain in the FAT: the entry set's
    // in-use bits cleared, nothing else touched.
    auto bytes = lumbra::testing::readFileBytes(live);
    // The name is searched for as UTF-16 little-endian bytes. "interleaved.bin" has exactly 15
    // units and so fills one name entry; a longer name would be split by the header of the next
    // entry and not be found as one piece.
    const auto units = ivra::utf16FromUtf8("interleaved.bin");
    std::vector<std::uint8_t> encoded;
    for (const auto unit : units) encoded.insert(encoded.end(), {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)});
    const auto name = std::search(bytes.begin(), bytes.end(), encoded.begin(), encoded.end());
    ASSERT_NE(name, bytes.end());
    // The units start at byte 2 of the name entry. The stream entry lies 32 bytes before it and
    // the file entry 64, and the type bytes are checked before anything is changed, so a chance
    // match elsewhere cannot be patched.
    const auto nameEntry = static_cast<std::size_t>(name - bytes.begin()) - 2;
    ASSERT_EQ(bytes[nameEntry], 0xC1);
    ASSERT_EQ(bytes[nameEntry - 32], 0xC0);
    ASSERT_EQ(bytes[nameEntry - 64], 0x85);
    ASSERT_EQ(bytes[nameEntry - 32 + 1] & 0x02, 0);  // NoFatChain clear: stored through the FAT
    bytes[nameEntry] = 0x41;
    bytes[nameEntry - 32] = 0x40;
    bytes[nameEntry - 64] = 0x05;
    const auto chainKept = folder / "chain-kept.img";
    lumbra::testing::writeFileBytes(chainKept, bytes);
    const auto followed = scan(chainKept.string());
    ASSERT_EQ(followed.size(), 1u);
    EXPECT_EQ(followed[0].integrity, RescueIntegrity::excellent);
    ASSERT_TRUE(followed[0].extents);
    // More than one run proves that the script really produced a fragmented file; in a single
    // piece the test would pass without using the chain.
    EXPECT_GT(followed[0].extents->size(), 1u);
    EXPECT_EQ(lumbra::testing::readItemBytes(followed[0]),
              std::vector<std::uint8_t>(original.output.begin(), original.output.end()));

    // exfat-fuse itself frees the chain when it deletes: the free clusters
    // from the first on, skipping the live neighbour's, are the file again.
    const auto cleared = scan((folder / "fragmented-deleted.img").string());
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0].integrity, RescueIntegrity::good);
    EXPECT_EQ(cleared[0].byteLength, static_cast<std::int64_t>(size));
    ASSERT_TRUE(cleared[0].extents);
    EXPECT_EQ(lumbra::testing::readItemBytes(cleared[0]),
              std::vector<std::uint8_t>(original.output.begin(), original.output.end()));
}

TEST(ExFATDeletedEntryScanner, AVideoWrittenBetweenPhotosIsReadAsTheSleuthKitReadsIt) {
    if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0)
        GTEST_SKIP() << "needs root and loop devices to write an exFAT card through a driver";
    if (!lumbra::testing::toolsAvailable({"mkfs.exfat", "losetup", "fls", "icat"}))
        GTEST_SKIP() << "needs exfatprogs, util-linux and sleuthkit";
    std::ostringstream filesystems;
    filesystems << std::ifstream("/proc/filesystems").rdbuf();
    // Lines in this list end with a tab, the name and a newline, so the search matches the whole
    // name only. Without the kernel driver, exfat-fuse will do.
    const bool kernelDriver = filesystems.str().find("\texfat\n") != std::string::npos;
    const bool fuseDriver =
        access("/dev/fuse", F_OK) == 0 && lumbra::testing::toolsAvailable({"mount.exfat-fuse"});
    if (!kernelDriver && !fuseDriver)
        GTEST_SKIP() << "needs the kernel exfat driver, or exfat-fuse with /dev/fuse";
    TemporaryFolder folder;
    const std::filesystem::path script = std::filesystem::path(LUMBRA_TEST_DATA_DIR) / "exfat" / "make-interleaved.sh";
    const auto made = lumbra::testing::runTool({"bash", script.string(), folder.path().string()});
    if (made.exitCode != 0) GTEST_SKIP() << "could not write a card through an exFAT driver here: " << made.errors;
    const auto card = folder / "interleaved-deleted.img";
    const auto video = lumbra::testing::readFileBytes(folder / "video.mp4");

    const auto reference = lumbra::testing::sleuthKitDeletedFiles(card);
    // The reference is checked against the original video first. If this fails, the tools or the
    // card are at fault, and the comparison with the scanner below would mean nothing.
    ASSERT_EQ(reference.size(), 1u);
    EXPECT_EQ(reference[0].path, "DCIM/100MEDIA/CLIP0001.MP4");
    EXPECT_EQ(reference[0].sha256, lumbra::testing::sha256Hex(video)) << "icat no longer recovers the video";

    const auto items = scan(card.string());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(lumbra::testing::compareWithReference(reference, items), "");
    EXPECT_EQ(items[0].integrity, RescueIntegrity::good);
    ASSERT_TRUE(items[0].extents);
    // The number of runs depends on how the script interleaves its writes, so its output is
    // printed when the count differs.
    EXPECT_EQ(items[0].extents->size(), 14u) << made.output;
    EXPECT_EQ(lumbra::testing::readItemBytes(items[0]), video);
}

}  // namespace
