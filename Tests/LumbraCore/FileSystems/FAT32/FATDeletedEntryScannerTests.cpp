/*
 * Exercises the FAT32 deleted-entry scanner on the demo image, on volumes assembled entry by entry
 * in memory, and on a volume made by mtools when the tools are present. FatImageBuilder writes a
 * minimal boot sector, one FAT copy and raw directory slots; a test fills the slots, saves the
 * image, scans the file and compares the reported paths, which come in the order of the walk. A
 * removed entry loses its first name byte, so the expected short names start with "_" unless a
 * long name survives. Time zone tests change process-wide state through a scoped object, so the
 * decoding must happen while it is alive.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "LumbraCore/Engine/FileSystems/FAT32/FATDeletedEntryScanner.hpp"
#include "LumbraCore/FileSystems/FAT32/ScanTestSupport.hpp"
#include "LumbraCore/ScopedTimeZone.hpp"

namespace {

using namespace lumbra;
using lumbra::testing::TemporaryFolder;

constexpr std::uint64_t clusterBytes = 4096;
// Derived from the boot sector that the builder writes: 32 reserved sectors put the FAT at 32 *
// 512 = 16'384, and two FATs of 8 sectors each put the data at (32 + 16) * 512 = 24'576. Changing
// a geometry field means changing these constants too.
constexpr std::uint64_t dataRegion = 24'576;
constexpr std::uint64_t fatRegion = 16'384;

// Cluster numbering starts at 2, so cluster 3 lies at 24'576 + 4096 = 28'672. The argument must be
// at least 2, because the unsigned subtraction wraps below that.
std::uint64_t clusterOffset(std::uint32_t cluster) { return dataRegion + (cluster - 2) * clusterBytes; }

/// A FAT32 volume of the demo's geometry (512-byte sectors, 4096-byte
/// clusters, root in cluster 2) with room for `clusters` clusters, whose
/// folders are written entry by entry.
class FatImageBuilder {
public:
    // The count covers clusters 2 to clusters + 1, so the default 16 ends at cluster 17 and gives
    // 90'112 bytes. The fields set are bytes per sector (11), sectors per cluster (13), reserved
    // sectors (14), FAT count (16), FAT size in sectors (36), root cluster (44) and the closing
    // signature; the rest stays zero.
    explicit FatImageBuilder(std::uint32_t clusters = 16) : bytes_(dataRegion + clusters * clusterBytes, 0) {
        bytes_[0] = 0xEB;
        put16(11, 512);
        bytes_[13] = 8;
        put16(14, 32);
        bytes_[16] = 2;
        put32(36, 8);
        put32(44, 2);
        bytes_[510] = 0x55;
        bytes_[511] = 0xAA;
    }

    // Writes to the first FAT copy; the second stays zero. Clusters without a call keep the value
    // 0, and the tests expect a folder with such an entry to be read as a single cluster. The FAT
    // has room for clusters below 1024.
    void setNext(std::uint32_t cluster, std::uint32_t next) { put32(fatRegion + 4 * cluster, next); }

    /// A short entry at slot `slot` of `cluster`: 11 name bytes (8 + 3, space padded).
    void shortEntry(std::uint32_t cluster, std::size_t slot, const std::string& name11, std::uint8_t attributes,
                    std::uint32_t firstCluster, std::uint32_t size, bool deleted, std::uint16_t time = 0,
                    std::uint16_t date = 0) {
        // A slot is 32 bytes, so a cluster has slots 0 to 127; a higher number would land in the
        // next cluster. The name must supply 11 bytes.
        const std::uint64_t at = clusterOffset(cluster) + 32 * slot;
        for (std::size_t i = 0; i < 11; ++i) bytes_[at + i] = static_cast<std::uint8_t>(name11[i]);
        // Has to follow the name copy: the deletion mark overwrites the first character, which is
        // why that character cannot be recovered from the short entry.
        if (deleted) bytes_[at] = 0xE5;
        bytes_[at + 11] = attributes;
        // FAT32 splits the first cluster into a high half at 20 and a low half at 26: 0x0FFFFFFF
        // is stored as 0x0FFF and 0xFFFF.
        put16(at + 20, static_cast<std::uint16_t>(firstCluster >> 16));
        put16(at + 26, static_cast<std::uint16_t>(firstCluster));
        put32(at + 28, size);
        put16(at + 22, time);
        put16(at + 24, date);
    }

    /// Long-name entries for `units` starting at `slot`; returns the slot after them.
    std::size_t longName(std::uint32_t cluster, std::size_t slot, std::vector<std::uint16_t> units, bool deleted) {
        // A long-name slot keeps its 13 UTF-16 units in three groups of 5, 6 and 2, placed around
        // the attribute, type, checksum and cluster fields.
        static constexpr std::size_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        units.push_back(0);
        // Rounds up with the zero terminator included: the 18 characters of "Holiday photo.jpeg"
        // make 19 units and (19 + 12) / 13 = 2 slots.
        const std::size_t fragments = (units.size() + 12) / 13;
        // Stores the fragments last to first, as FAT does, so the start of the name ends up next
        // to the short entry that follows.
        for (std::size_t fragment = fragments; fragment-- > 0; ++slot) {
            const std::uint64_t at = clusterOffset(cluster) + 32 * slot;
            // Filling with 0xFF first leaves 0xFFFF in the units behind the terminator. The header
            // bytes set below must come afterwards or they would be overwritten.
            std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(at), bytes_.begin() + static_cast<std::ptrdiff_t>(at + 32), 0xFF);
            // A live slot carries its 1-based number, with 0x40 added on the fragment that ends
            // the name. A deleted slot holds 0xE5 there instead, so its number is gone and just
            // the position on disk tells the order.
            bytes_[at] = deleted ? 0xE5 : static_cast<std::uint8_t>(fragment + 1 + (fragment + 1 == fragments ? 0x40 : 0));
            bytes_[at + 11] = 0x0F;
            bytes_[at + 12] = 0;
            // The checksum that would tie a fragment to its short entry is left at 0, so these
            // names can be matched by their position alone.
            bytes_[at + 13] = 0;
            put16(at + 26, 0);
            for (std::size_t i = 0; i < 13; ++i)
                if (fragment * 13 + i < units.size()) put16(at + offsets[i], units[fragment * 13 + i]);
        }
        return slot;
    }
    // For ASCII text: each char is widened to one unit, and where char is signed a byte above 0x7F
    // would turn into a unit of the form 0xFFxx.
    std::size_t longName(std::uint32_t cluster, std::size_t slot, const std::string& ascii, bool deleted) {
        return longName(cluster, slot, std::vector<std::uint16_t>(ascii.begin(), ascii.end()), deleted);
    }

    void setByte(std::uint32_t cluster, std::size_t slot, std::size_t offset, std::uint8_t value) {
        bytes_[clusterOffset(cluster) + 32 * slot + offset] = value;
    }

    void fill(std::uint32_t cluster, std::uint8_t value) {
        std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(clusterOffset(cluster)), clusterBytes, value);
    }

    // Leaves the builder unchanged, so the same volume can be saved again, or patched on disk
    // without touching the bytes held here.
    std::string write(const TemporaryFolder& folder, const std::string& name = "volume.img") const {
        const auto path = folder / name;
        lumbra::testing::writeFileBytes(path, bytes_);
        return path.string();
    }

private:
    void put16(std::uint64_t at, std::uint16_t value) {
        bytes_[at] = static_cast<std::uint8_t>(value);
        bytes_[at + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    // Little-endian like the format itself, whatever the host's byte order. Neither helper checks
    // its range, so the offset and its following bytes must lie inside the image.
    void put32(std::uint64_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    std::vector<std::uint8_t> bytes_;
};

std::vector<RecoverableFileItem> scan(const std::string& path, int maxClusters = 2048) {
    return FATDeletedEntryScanner::scanDeletedFiles(path, std::nullopt, std::nullopt, maxClusters);
}

std::vector<std::string> pathsOf(const std::vector<RecoverableFileItem>& items) {
    std::vector<std::string> paths;
    for (const auto& item : items) paths.push_back(item.relativeOriginalPath.value_or("<none>"));
    return paths;
}

using lumbra::testing::ScopedTimeZone;

std::int64_t secondsSinceEpoch(const std::optional<ivra::Date>& date) {
    // Reads the optional without a check, so the caller must know that it holds a date.
    return std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count();
}

TEST(FATDeletedEntryScanner, DemoImageGivesExactlyTheDeletedLongNamedFile) {
    TemporaryFolder folder;
    std::vector<std::uint8_t> payload(5000);
    // A pattern that changes from byte to byte makes the hash sensitive to a wrong offset, which a
    // constant fill would not reveal. The 5000 bytes also run into a second cluster.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    const std::string name = "Quarterly Report – Final Version 2026.PDF";
    // The folders nested/demo do not exist beforehand, so the image builder has to create them.
    const auto image = FATDeletedEntryScanner::createSyntheticDeletedFAT32Image(folder / "nested/demo/fat.img", name, payload);
    EXPECT_EQ(image, folder / "nested/demo/fat.img");
    // 24'576 bytes before the data plus four clusters: the root in cluster 2 and three for the
    // payload, 24'576 + 4 * 4096 = 40'960.
    ASSERT_EQ(std::filesystem::file_size(image), 40'960u);

    std::vector<RecoverableFileItem> seen;
    const auto items = FATDeletedEntryScanner::scanDeletedFiles(image.string(), std::nullopt, std::nullopt, 2048,
                                                                [] { return false; },
                                                                [&](const RecoverableFileItem& item) { seen.push_back(item); });
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(seen, items);
    const RecoverableFileItem& item = items[0];
    EXPECT_EQ(item.displayName, name);
    EXPECT_EQ(item.relativeOriginalPath, name);
    EXPECT_EQ(item.fileExtension, "pdf");
    EXPECT_EQ(item.sourceKind, RescueSourceKind::rawCarve);
    EXPECT_EQ(item.sourcePath, image.string());
    EXPECT_EQ(item.byteOffset, 28'672u);
    EXPECT_EQ(item.byteLength, 5000);
    // Without extents the item is a single contiguous stretch from the first cluster: 5000 bytes
    // from 28'672, crossing from cluster 3 into cluster 4.
    EXPECT_FALSE(item.extents);
    EXPECT_EQ(item.integrity, RescueIntegrity::excellent);
    EXPECT_FALSE(item.modifiedAt);
    EXPECT_EQ(item.notes, "FAT32 Deleted Entry (Original Filename \u00B7 Cluster #3)");
    EXPECT_EQ(item.sha256, lumbra::testing::sha256Hex(payload));
    // Empty callbacks are allowed: they never cancel and ignore the items.
    EXPECT_EQ(FATDeletedEntryScanner::scanDeletedFiles(image.string(), std::nullopt, std::nullopt, 2048, {}, {}).size(),
              1u);
}

TEST(FATDeletedEntryScanner, DemoImageBytesAreLaidOutAsDocumented) {
    TemporaryFolder folder;
    // 13 units: the name plus its terminating zero unit need two fragments.
    const auto image = FATDeletedEntryScanner::createSyntheticDeletedFAT32Image(folder / "fat.img", "ABCDEFGHIJKLM",
                                                                                {1, 2, 3});
    // The root cluster starts at 24'576 and slots take 32 bytes, so the two long-name slots are at
    // 24'576 and 24'608 and the short entry is at 24'640.
    const auto bytes = lumbra::testing::readFileBytes(image);
    const auto at = [&](std::size_t offset) { return static_cast<int>(bytes[offset]); };
    EXPECT_EQ(at(0), 0xEB);
    EXPECT_EQ(at(13), 8);
    EXPECT_EQ(at(14), 32);
    EXPECT_EQ(at(36), 8);
    EXPECT_EQ(at(44), 2);
    // Second fragment first: the zero unit, then 0xFFFF padding.
    EXPECT_EQ(at(24'576), 0xE5);
    EXPECT_EQ(at(24'576 + 11), 0x0F);
    EXPECT_EQ(at(24'576 + 1), 0x00);
    EXPECT_EQ(at(24'576 + 3), 0xFF);
    EXPECT_EQ(at(24'576 + 26), 0x00);
    // First fragment: "A" at offset 1, "M" at offset 30.
    EXPECT_EQ(at(24'608 + 1), 'A');
    EXPECT_EQ(at(24'608 + 30), 'M');
    // Short entry.
    const std::string shortName(bytes.begin() + 24'640, bytes.begin() + 24'640 + 32);
    // The literal is split because a hex escape takes in every hex digit that follows, and the "E"
    // would become part of it. The 12 bytes compared are the 11 name bytes and the attribute 0x20.
    EXPECT_EQ(shortName.substr(0, 12), "\xE5" "ELETED~1PD\x20");
    EXPECT_EQ(at(24'640 + 12), 0x20);
    EXPECT_EQ(at(24'640 + 26), 3);
    EXPECT_EQ(at(24'640 + 28), 3);
    EXPECT_EQ(at(28'672), 1);
}

TEST(FATDeletedEntryScanner, DemoImageRefusesWhatItCannotStore) {
    TemporaryFolder folder;
    // FAT long names stop at 255 characters, so 256 must be refused.
    EXPECT_THROW(FATDeletedEntryScanner::createSyntheticDeletedFAT32Image(folder / "a.img", std::string(256, 'x'), {1}),
                 std::invalid_argument);
    // "file" is a regular file, so no folder can be created below it and the call has to throw.
    lumbra::testing::writeFileBytes(folder / "file", {1});
    EXPECT_ANY_THROW(FATDeletedEntryScanner::createSyntheticDeletedFAT32Image(folder / "file/below/a.img", "a.txt", {1}));
    // A payload past the image's end is cut, so its entry claims bytes the image lacks.
    const auto image = FATDeletedEntryScanner::createSyntheticDeletedFAT32Image(folder / "big.img", "big.bin",
                                                                                std::vector<std::uint8_t>(12'289, 9));
    EXPECT_TRUE(scan(image.string()).empty());
    // The three payload clusters hold 3 * 4096 = 12'288 bytes. This is the largest payload that
    // fits; the image above asked for one byte more.
    const auto fits = FATDeletedEntryScanner::createSyntheticDeletedFAT32Image(folder / "fits.img", "fits.bin",
                                                                               std::vector<std::uint8_t>(12'288, 9));
    EXPECT_EQ(scan(fits.string()).size(), 1u);
}

TEST(FATDeletedEntryScanner, NamesComeFromSurvivingLongNamesOrTheShortEntry) {
    TemporaryFolder folder;
    FatImageBuilder builder;
    std::size_t slot = 0;
    // longName returns the slot after its fragments, so the short entry that owns them is written
    // right behind. Any entry in between would use them up instead.
    slot = builder.longName(2, slot, "Holiday photo.jpeg", true);
    builder.shortEntry(2, slot++, "HOLIDA~1JPE", 0x20, 5, 100, true);
    builder.shortEntry(2, slot++, "NOTES   TXT", 0x20, 6, 10, true);                // long name gone
    // The literals are split so that the "A" is not read as part of the hex escape. The byte 0x80
    // further on survives the deletion mark and makes the base unusable, so "FILE" takes its place
    // while the extension is kept.
    builder.shortEntry(2, slot++, "\xC7" "AFE\x80   DOC", 0x20, 6, 10, true);      // base not ASCII
    builder.shortEntry(2, slot++, "LIVE    TXT", 0x20, 7, 10, false);              // live: not reported
    builder.shortEntry(2, slot++, "EMPTY   TXT", 0x20, 7, 0, true);                // size 0
    builder.shortEntry(2, slot++, "LOWCL   TXT", 0x20, 1, 10, true);               // first cluster below 2
    slot = builder.longName(2, slot, "stale fragment", true);                      // then a volume label
    // The label takes the pending fragments with it. AFTERLBL must therefore fall back to its
    // short name and not turn into "stale fragment".
    builder.shortEntry(2, slot++, "LABEL      ", 0x08, 0, 0, false);
    builder.shortEntry(2, slot++, "AFTERLBLBIN", 0x20, 8, 10, true);
    // Fragments go to the next short entry whatever it is: no checksum test.
    slot = builder.longName(2, slot, "borrowed.name", true);
    builder.shortEntry(2, slot++, "OTHER   DAT", 0x20, 8, 10, true);
    // A bad surrogate in a long name becomes U+FFFD.
    slot = builder.longName(2, slot, std::vector<std::uint16_t>{'a', 0xD800, 'b', '.', 't', 'x', 't'}, true);
    builder.shortEntry(2, slot++, "A_B     TXT", 0x20, 8, 10, true);
    // Lower-case bits of byte 12 (base 0x08, extension 0x10) stand in for a long name.
    builder.shortEntry(2, slot, "INNER   BIN", 0x20, 8, 10, true);
    // 0x18 sets both bits and gives "_nner.bin"; 0x10 on the next entry lowers the extension alone
    // and gives "_EADME.md". The slot advances here because shortEntry and setByte address the
    // same one.
    builder.setByte(2, slot++, 12, 0x18);
    builder.shortEntry(2, slot, "README  MD ", 0x20, 8, 10, true);
    builder.setByte(2, slot++, 12, 0x10);
    const auto items = scan(builder.write(folder));
    // The list follows slot order. LIVE, EMPTY and LOWCL are missing from it: a live entry, a size
    // of 0 and a first cluster below 2 each rule an entry out.
    EXPECT_EQ(pathsOf(items), (std::vector<std::string>{"Holiday photo.jpeg", "_OTES.TXT", "FILE.DOC", "_FTERLBL.BIN",
                                                        "borrowed.name", "a\uFFFDb.txt", "_nner.bin", "_EADME.md"}));
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].fileExtension, "jpeg");
    EXPECT_EQ(items[0].byteOffset, clusterOffset(5));
}

TEST(FATDeletedEntryScanner, OverlongLongNameRunsKeepTheFragmentsNearestTheShortEntry) {
    TemporaryFolder folder;
    FatImageBuilder builder;
    // 25 fragments; a name ends after 20 (260 units), the ones the short entry follows.
    std::string units;
    // 25 * 13 - 1 = 324 characters plus the terminator fill 25 slots exactly. The repeating
    // alphabet makes a shifted or reordered fragment visible in the result.
    for (std::size_t i = 0; i < 25 * 13 - 1; ++i) units += static_cast<char>('a' + i % 26);
    const std::size_t slot = builder.longName(2, 0, units, true);
    builder.shortEntry(2, slot, "LONGNA~1   ", 0x20, 5, 10, true);
    // Since the fragments are stored last to first, the 20 nearest the short entry hold the start
    // of the name, hence the first 20 * 13 = 260 characters.
    EXPECT_EQ(pathsOf(scan(builder.write(folder))), (std::vector<std::string>{units.substr(0, 260)}));
}

TEST(FATDeletedEntryScanner, LongNamesDoNotCarryAcrossClusters) {
    TemporaryFolder folder;
    FatImageBuilder builder;
    builder.setNext(2, 3);
    builder.setNext(3, 0x0FFFFFFF);
    // The long name fills the end of cluster 2; its short entry opens cluster 3.
    builder.longName(2, 126, "split long name.txt", true);
    builder.shortEntry(3, 0, "SPLITL~1TXT", 0x20, 9, 10, true);
    const auto items = scan(builder.write(folder));
    EXPECT_EQ(pathsOf(items), (std::vector<std::string>{"_PLITL~1.TXT"}));
}

TEST(FATDeletedEntryScanner, DeletedFoldersAreWalkedAndLoopsAreReadOnce) {
    TemporaryFolder folder;
    FatImageBuilder builder;
    // Root: a live folder and a deleted folder with a long name.
    builder.shortEntry(2, 0, "LIVE       ", 0x10, 3, 0, false);
    std::size_t slot = builder.longName(2, 1, "Old Projects", true);
    builder.shortEntry(2, slot, "OLDPRO~1   ", 0x10, 4, 0, true);
    builder.setNext(2, 2);  // a chain pointing at itself
    // LIVE (cluster 3): "." and "..", a subfolder pointing back at the root, and a deleted file.
    builder.shortEntry(3, 0, ".          ", 0x10, 3, 0, false);
    builder.shortEntry(3, 1, "..         ", 0x10, 0, 0, false);
    builder.shortEntry(3, 2, "BACK       ", 0x10, 2, 0, false);
    builder.shortEntry(3, 3, "GONE    TXT", 0x20, 6, 20, true);
    builder.setNext(3, 4);  // a corrupt chain into the deleted folder's cluster
    // Old Projects (cluster 4): a deleted file and a folder pointing at LIVE.
    builder.shortEntry(4, 0, "PLAN    DOC", 0x20, 7, 30, true);
    builder.shortEntry(4, 1, "AGAIN      ", 0x10, 3, 0, false);
    builder.setNext(4, 3);  // and back again
    const auto items = scan(builder.write(folder));
    // GONE and PLAN must each appear once despite the loops. LIVE's chain also leads into cluster
    // 4, yet PLAN is listed under Old Projects, the folder whose entry points there.
    EXPECT_EQ(pathsOf(items), (std::vector<std::string>{"LIVE/_ONE.TXT", "Old Projects/_LAN.DOC"}));
}

TEST(FATDeletedEntryScanner, ClusterLimitAndCancellationStopTheWalk) {
    TemporaryFolder folder;
    FatImageBuilder builder;
    // The subfolder comes before the file in the root, so a limit of 1 also shows that the rest of
    // the root's cluster is still read when no cluster is left for the subfolder.
    builder.shortEntry(2, 0, "SUB        ", 0x10, 3, 0, false);
    builder.shortEntry(2, 1, "ROOTFILETXT", 0x20, 5, 10, true);
    builder.shortEntry(3, 0, "SUBFILE TXT", 0x20, 6, 10, true);
    const auto path = builder.write(folder);
    EXPECT_EQ(pathsOf(scan(path, 1)), (std::vector<std::string>{"_OOTFILE.TXT"}));
    // The limit counts folder clusters: the root and SUB use one each, so 2 is just enough for
    // both files.
    EXPECT_EQ(scan(path, 2).size(), 2u);
    EXPECT_TRUE(scan(path, 0).empty());
    EXPECT_TRUE(FATDeletedEntryScanner::scanDeletedFiles(path, std::nullopt, std::nullopt, 2048, [] { return true; })
                    .empty());
}

TEST(FATDeletedEntryScanner, OutOfRangeGeometryAndEntriesAreSkipped) {
    TemporaryFolder folder;
    {
        FatImageBuilder builder;
        // Data that would run past the source, and a first cluster whose offset overflows.
        builder.shortEntry(2, 0, "PASTEND BIN", 0x20, 10, 60'000, true);
        builder.shortEntry(2, 1, "HUGE    BIN", 0x20, 0x0FFFFFFF, 10, true);
        builder.shortEntry(2, 2, "FAR        ", 0x10, 0x0FFFFFF0, 0, false);
        builder.shortEntry(2, 3, "OK      BIN", 0x20, 3, 10, true);
        builder.setNext(2, 0x0FFFFFF7);  // bad-cluster mark ends the chain
        EXPECT_EQ(pathsOf(scan(builder.write(folder))), (std::vector<std::string>{"_K.BIN"}));
    }
    {
        // The FAT (8 sectors) has entries for clusters below 1024; the source
        // goes on past them, as a disk goes on past one of its volumes.
        FatImageBuilder builder(1030);
        builder.shortEntry(2, 0, "LAST    BIN", 0x20, 1023, 10, true);
        builder.shortEntry(2, 1, "BEYOND  BIN", 0x20, 1024, 10, true);
        builder.shortEntry(2, 2, "BEYONDD    ", 0x10, 1025, 0, true);
        // These entries would be reported if the scanner followed the folder at 1025 or the chain
        // to 1026, so their absence shows that neither is entered.
        builder.shortEntry(1025, 0, "INSIDE  BIN", 0x20, 3, 10, true);
        builder.setNext(2, 1026);  // a chain leading out of the volume
        builder.shortEntry(1026, 0, "CHAINED BIN", 0x20, 3, 10, true);
        EXPECT_EQ(pathsOf(scan(builder.write(folder, "beyond.img"))), (std::vector<std::string>{"_AST.BIN"}));
    }
    struct BootCase {
        const char* what;
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<BootCase> invalid = {
        {"missing signature", 510, {0, 0}},
        {"sector size 256", 11, {0x00, 0x01}},
        {"cluster size not a power of two", 13, {3}},
        {"no FATs", 16, {0}},
        {"five FATs", 16, {5}},
        {"16-bit FAT size of FAT16", 22, {1, 0}},
        {"32-bit FAT size 0", 36, {0, 0, 0, 0}},
        {"root cluster 1", 44, {1, 0, 0, 0}},
    };
    for (const auto& boot : invalid) {
        FatImageBuilder builder;
        // A recoverable entry in each image makes the empty result meaningful: it has to come from
        // the broken boot field, not from an empty root.
        builder.shortEntry(2, 0, "FILE    BIN", 0x20, 3, 10, true);
        const auto path = builder.write(folder, "boot.img");
        lumbra::testing::patchFile(path, boot.offset, boot.bytes);
        EXPECT_TRUE(scan(path).empty()) << boot.what;
    }
    // A volume offset within 512 bytes of the end gives nothing.
    FatImageBuilder builder;
    const auto path = builder.write(folder, "short.img");
    const auto size = std::filesystem::file_size(path);
    // From size - 511 just 511 bytes remain, one short of a boot sector.
    EXPECT_TRUE(FATDeletedEntryScanner::scanDeletedFiles(path, std::nullopt, size - 511, 2048).empty());
}

TEST(FATDeletedEntryScanner, DosTimesAreReadInTheLocalTimeZone) {
    // 2021-03-04 05:06:08 local: date (41 << 9) | (3 << 5) | 4, time (5 << 11) | (6 << 5) | 4.
    const std::uint16_t date = (41 << 9) | (3 << 5) | 4;
    const std::uint16_t time = (5 << 11) | (6 << 5) | 4;
    {
        ScopedTimeZone zone("UTC");
        EXPECT_EQ(secondsSinceEpoch(FATDeletedEntryScanner::decodeDOSTimestamp(time, date)), 1'614'834'368);
    }
    {
        ScopedTimeZone zone("TRT-3");  // POSIX form of UTC+3, no zone database needed
        // Local time is three hours ahead of UTC here, so the same wall-clock reading is an
        // instant 3 * 3600 = 10'800 seconds earlier.
        EXPECT_EQ(secondsSinceEpoch(FATDeletedEntryScanner::decodeDOSTimestamp(time, date)), 1'614'834'368 - 3 * 3600);
    }
    // Lives until the end of the test, so both the table below and the scan after it are decoded
    // in UTC.
    ScopedTimeZone zone("UTC");
    struct Case {
        const char* what;
        std::uint16_t time, date;
        std::optional<std::int64_t> expected;
    };
    const std::uint16_t jan1 = (41 << 9) | (1 << 5) | 1;  // 2021-01-01 = 1609459200
    // A month or day outside the calendar gives no date, while a time field out of range is cut to
    // its highest value. Such values are possible because the bit fields are wider than needed: 5
    // bits for the hour reach 31, 6 for the minute 63. A two-second field of 30 would mean 60 and
    // becomes 59.
    const std::vector<Case> cases = {
        {"date word 0", 0, 0, std::nullopt},
        {"month 0", 0, (41 << 9) | 1, std::nullopt},
        {"month 13", 0, (41 << 9) | (13 << 5) | 1, std::nullopt},
        {"day 0", 0, (41 << 9) | (1 << 5), std::nullopt},
        {"midnight", 0, jan1, 1'609'459'200},
        {"hour 24 reads as 23", 24 << 11, jan1, 1'609'459'200 + 23 * 3600},
        {"minute 60 reads as 59", 60 << 5, jan1, 1'609'459'200 + 59 * 60},
        {"two-second field 30 reads as 59 s", 30, jan1, 1'609'459'200 + 59},
        {"two-second field 29 reads as 58 s", 29, jan1, 1'609'459'200 + 58},
    };
    for (const auto& c : cases) {
        const auto decoded = FATDeletedEntryScanner::decodeDOSTimestamp(c.time, c.date);
        if (!c.expected) {
            EXPECT_FALSE(decoded) << c.what;
        } else {
            ASSERT_TRUE(decoded) << c.what;
            EXPECT_EQ(secondsSinceEpoch(decoded), *c.expected) << c.what;
        }
    }
    // The scanner dates its items the same way.
    TemporaryFolder folder;
    FatImageBuilder builder;
    builder.shortEntry(2, 0, "DATED   TXT", 0x20, 3, 10, true, time, date);
    const auto items = scan(builder.write(folder));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(secondsSinceEpoch(items[0].modifiedAt), 1'614'834'368);
}

TEST(FATDeletedEntryScanner, AgreesWithTheSleuthKitOnAnMtoolsVolume) {
    using lumbra::testing::runTool;
    if (!lumbra::testing::toolsAvailable({"mkfs.fat", "mmd", "mcopy", "mdel", "mdeltree", "fls", "icat"}))
        GTEST_SKIP() << "needs dosfstools, mtools and sleuthkit (mkfs.fat, mmd, mcopy, mdel, mdeltree, fls, icat)";
    TemporaryFolder folder;
    const std::string image = (folder / "fat32.img").string();
    ASSERT_EQ(runTool({"truncate", "-s", "48M", image}).exitCode, 0);
    ASSERT_EQ(runTool({"mkfs.fat", "-F", "32", "-n", "LUMBRA", image}).exitCode, 0);
    // The UTF-8 locale lets mtools take the non-ASCII file names from the command line.
    const std::map<std::string, std::string> env = {{"MTOOLS_SKIP_CHECK", "1"}, {"LC_ALL", "C.UTF-8"}};
    const auto mtool = [&](std::vector<std::string> arguments) {
        // The image option goes right after the program name, ahead of the other arguments:
        // {"mdel", "::/A.BIN"} becomes mdel -i image ::/A.BIN.
        arguments.insert(arguments.begin() + 1, {"-i", image});
        const auto result = runTool(arguments, env);
        // An ASSERT inside a lambda returns from the lambda alone. A failed command marks the test
        // as failed, but the steps after it still run.
        ASSERT_EQ(result.exitCode, 0) << arguments[0] << ": " << result.errors;
    };
    // Files of assorted sizes (a cluster is 512 bytes here), names long,
    // short, lower-case 8.3 and non-ASCII, in nested folders.
    struct SourceFile {
        std::string name;
        std::size_t size;
    };
    const std::vector<SourceFile> files = {
        {"A.BIN", 10'000},
        {"Long name document with spaces.docx", 70'000},
        {"caf\u00E9 r\u00E9sum\u00E9 \u65E5\u672C.txt", 5},
        {"inner.bin", 4'096},
        {"keep.txt", 300},
        {"photo_2026-01-01 12.00.00.jpeg", 123'457},
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::vector<std::uint8_t> content(files[i].size);
        // Each file starts from a different state, so two files do not share their content and a
        // mix-up between them shows in the comparison.
        std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(i + 1);
        for (auto& byte : content) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        lumbra::testing::writeFileBytes(folder / files[i].name, content);
    }
    const auto local = [&](const std::string& name) { return (folder / name).string(); };
    // Parent folders come before their children, because each mmd target needs its parent to
    // exist.
    mtool({"mmd", "::/Docs", "::/Docs/Sub", "::/Gone Folder", "::/Gone Folder/Deeper"});
    mtool({"mcopy", local(files[0].name), "::/A.BIN"});
    mtool({"mcopy", local(files[1].name), "::/Docs/"});
    mtool({"mcopy", local(files[2].name), "::/Docs/Sub/"});
    mtool({"mcopy", local(files[3].name), "::/Gone Folder/"});
    mtool({"mcopy", local(files[5].name), "::/Gone Folder/Deeper/"});
    // keep.txt is the one file that is not deleted, so Docs remains a live folder with both a live
    // and a deleted entry.
    mtool({"mcopy", local(files[4].name), "::/Docs/"});
    mtool({"mdel", "::/A.BIN", "::/Docs/" + files[1].name, "::/Docs/Sub/" + files[2].name});
    mtool({"mdeltree", "::/Gone Folder"});

    const auto reference = lumbra::testing::sleuthKitDeletedFiles(image);
    // Five files were removed: three by mdel and two along with Gone Folder. The minimum keeps a
    // reference that is empty or too short from making the comparison below pass trivially.
    ASSERT_GE(reference.size(), 5u) << "fls found fewer deleted files than were deleted";
    const auto items = scan(image);
    EXPECT_EQ(lumbra::testing::compareWithReference(reference, items), "");
    // Equal counts also rule out extra items, such as keep.txt or one file reported twice.
    EXPECT_EQ(items.size(), reference.size());
}

}  // namespace
