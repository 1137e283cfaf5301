/*
 * Checks the partition scanner against disk images built in a scratch folder. Some tests write MBR
 * and GPT bytes by hand through the small builders below and compare the slices field by field, so
 * odd or broken tables can be made exactly. Others let sgdisk or sfdisk lay out the table and
 * compare the result with what sfdisk and mmls read from the same image. For that comparison both
 * sides are reduced to sorted byte extents, without the slice for the whole source. Tests that
 * need outside tools or a loop device skip themselves when these are not available.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "IvraKit/Foundation/Json.hpp"
#include "LumbraCore/Engine/Partitions/PartitionTableScanner.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra {
namespace {

using testsupport::LoopDevice;
using testsupport::makeSparseFile;
using testsupport::patchFile;
using testsupport::runTool;
using testsupport::ScratchFolder;
using testsupport::toolExists;

constexpr std::uint64_t MiB = 1024 * 1024;

// Passes no descriptor, so the scanner has to open the path itself. Tests that hand over an open
// descriptor call the scanner directly.
std::vector<DiscoveredPartitionSlice> scan(const std::filesystem::path& path) {
    return PartitionTableScanner::discoverPartitionOffsets(path.string(), std::nullopt);
}

// Writes the lowest byte first: 2048 (0x800) with width 4 becomes 00 08 00 00. The vector must
// already reach at + width, since the indexing is unchecked, and width must not exceed 8, the size
// of the value.
void putLE(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// An empty table that still counts as an MBR because of its 55 AA signature in the last two bytes.
std::vector<std::uint8_t> mbrSector() {
    std::vector<std::uint8_t> sector(512, 0);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

void setMbrEntry(std::vector<std::uint8_t>& sector, int index, std::uint8_t type, std::uint32_t start,
                 std::uint32_t count) {
    // The table starts at byte 446 with 16 bytes per entry, so index must be 0 to 3: entry 3
    // begins at 494 and ends at 510, right where the signature starts. The other bytes of an entry
    // are left as they were.
    const std::size_t base = 446 + 16 * static_cast<std::size_t>(index);
    sector[base + 4] = type;
    putLE(sector, base + 8, start, 4);
    putLE(sector, base + 12, count, 4);
}

// The index is the slot in the entry array, so a list may leave slots empty. lastLba is inclusive:
// 2048 to 4095 is 2048 sectors.
struct GptEntry {
    std::uint32_t index;
    std::uint64_t firstLba, lastLba;
    std::u16string name;
};

// A GPT header (no checksums: the scanner does not rely on them) and its entry
// array at LBA 2, for sector size `sector`.
void writeGpt(const std::filesystem::path& path, std::uint64_t sector, const std::vector<GptEntry>& entries,
              std::uint32_t entryCount = 128, std::uint32_t entrySize = 128) {
    std::vector<std::uint8_t> header(92, 0);
    std::copy_n("EFI PART", 8, header.begin());
    // Byte 72 holds the LBA of the entry array, 80 the number of entries and 84 the size of one
    // entry.
    putLE(header, 72, 2, 8);
    putLE(header, 80, entryCount, 4);
    putLE(header, 84, entrySize, 4);
    // The header belongs at LBA 1, which is the byte offset of exactly one sector.
    patchFile(path, sector, header);
    for (const auto& entry : entries) {
        // Never smaller than 128 bytes, because the name field ends there (56 + 72) and would
        // otherwise be written past the buffer. With an entry size below 128, neighbouring entries
        // would therefore overwrite each other.
        std::vector<std::uint8_t> bytes(std::max<std::uint32_t>(entrySize, 128), 0);
        bytes[0] = 0xAF;  // any non-zero type GUID marks the entry as used
        putLE(bytes, 32, entry.firstLba, 8);
        putLE(bytes, 40, entry.lastLba, 8);
        // The name field holds 36 UTF-16 units; a longer name is cut here, as it would otherwise
        // run past the end of the entry.
        for (std::size_t i = 0; i < entry.name.size() && i < 36; ++i) putLE(bytes, 56 + 2 * i, entry.name[i], 2);
        patchFile(path, 2 * sector + std::uint64_t{entry.index} * entrySize, bytes);
    }
}

// The defaulted comparison orders by offset, then length, and also supplies the equality that the
// vector comparisons need.
struct Extent {
    std::uint64_t offset, length;
    auto operator<=>(const Extent&) const = default;
};

// Leaves out raw-0, which stands for the whole source and has no row in the tools' listings.
// Sorting makes the comparison independent of the order in which either side reports.
std::vector<Extent> partitionExtents(const std::vector<DiscoveredPartitionSlice>& slices) {
    std::vector<Extent> extents;
    for (const auto& slice : slices)
        if (slice.id != "raw-0") extents.push_back({slice.byteOffset, slice.byteLength});
    std::sort(extents.begin(), extents.end());
    return extents;
}

// (offset, length) of every partition that `sfdisk -J` lists, in bytes.
std::vector<Extent> sfdiskExtents(const std::filesystem::path& image) {
    std::string output;
    // A non-fatal check, because the fatal ASSERT form cannot be used in a function that returns a
    // value.
    EXPECT_EQ(runTool({"sfdisk", "-J", image.string()}, &output), 0);
    const auto document = ivra::json::parse(output);
    const auto& table = document.at("partitiontable");
    // sfdisk gives start and size in sectors; 512 is assumed when the listing has no sector size.
    const std::uint64_t sector = table.value("sectorsize", 512);
    std::vector<Extent> extents;
    for (const auto& partition : table.at("partitions"))
        extents.push_back({partition.at("start").get<std::uint64_t>() * sector,
                           partition.at("size").get<std::uint64_t>() * sector});
    std::sort(extents.begin(), extents.end());
    return extents;
}

// Partition rows of `mmls` (meta and unallocated rows left out): slot -> extent in bytes.
std::map<std::string, Extent> mmlsExtents(const std::filesystem::path& image) {
    std::string output;
    EXPECT_EQ(runTool({"mmls", image.string()}, &output), 0);
    std::map<std::string, Extent> rows;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // "004:  000       0000002048   0000006143   0000004096   EFI sys"; the
        // slot is "Meta" or "-------" for rows that are not partitions.
        std::istringstream fields(line);
        std::string row, slot;
        std::uint64_t start = 0, end = 0, length = 0;
        // Title and column heading lines fail to parse as text, text and three numbers and are
        // passed over. The end column is read only to reach the length behind it.
        if (!(fields >> row >> slot >> start >> end >> length) || row.empty() || row.back() != ':') continue;
        if (slot.empty() || slot[0] < '0' || slot[0] > '9') continue;
        // The factor is fixed, so this helper suits only images with 512-byte sectors.
        rows[slot] = {start * 512, length * 512};
    }
    return rows;
}

std::vector<Extent> sorted(const std::map<std::string, Extent>& rows) {
    std::vector<Extent> extents;
    for (const auto& [slot, extent] : rows) extents.push_back(extent);
    std::sort(extents.begin(), extents.end());
    return extents;
}

// One byte less than a sector yields nothing, a blank full sector yields the slice for the whole
// source, and a missing file yields an empty list instead of an exception.
TEST(PartitionTableScanner, SmallAndBlankSources) {
    ScratchFolder folder;
    makeSparseFile(folder / "511.img", 511);
    EXPECT_TRUE(scan(folder / "511.img").empty());
    makeSparseFile(folder / "512.img", 512);
    const std::vector<DiscoveredPartitionSlice> expected{{"raw-0", "Superfloppy", "Offset 0", 0, 512}};
    EXPECT_EQ(scan(folder / "512.img"), expected);
    EXPECT_TRUE(scan(folder / "missing.img").empty());
}

TEST(PartitionTableScanner, GivenDescriptorIsUsedAndKeptOpen) {
    ScratchFolder folder;
    makeSparseFile(folder / "disk.img", 4096);
    const int fd = open((folder / "disk.img").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The path does not exist, so the one slice can only come from the descriptor.
    EXPECT_EQ(PartitionTableScanner::discoverPartitionOffsets("/nonexistent", fd).size(), 1u);
    // Succeeds only if the descriptor is still open, and the 0 shows that scanning left its file
    // position where it was.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    EXPECT_EQ(close(fd), 0);
}

TEST(PartitionTableScanner, MbrEntries) {
    ScratchFolder folder;
    const auto image = folder / "mbr.img";
    makeSparseFile(image, 100 * MiB);
    auto sector = mbrSector();
    setMbrEntry(sector, 0, 0x07, 2048, 409600);   // 200 MiB: clipped to the 100 MiB image
    setMbrEntry(sector, 1, 0xEE, 1, 1000);        // protective entry: skipped
    setMbrEntry(sector, 2, 0x83, 0, 100);         // start 0: skipped
    setMbrEntry(sector, 3, 0x0C, 2048, 16);       // same start as entry 0: the first one stays
    patchFile(image, 0, sector);
    // 2048 sectors of 512 bytes start at 1048576; the length is what remains of the image from
    // there, not the 200 MiB the entry claims.
    const std::vector<DiscoveredPartitionSlice> expected{
        {"raw-0", "Superfloppy", "Offset 0", 0, 100 * MiB},
        {"mbr-0", "MBR", "MBR Partition 1 (0x07)", 1048576, 100 * MiB - 1048576}};
    EXPECT_EQ(scan(image), expected);

    setMbrEntry(sector, 0, 0x07, 2048, 409600);
    // Sector 300000 is byte 153600000, beyond the 104857600 bytes of the image. Entries 1 and 2
    // still hold their skipped values, so raw-0 and mbr-0 remain.
    setMbrEntry(sector, 3, 0x83, 300000, 16);  // starts past the end: dropped
    patchFile(image, 0, sector);
    EXPECT_EQ(scan(image).size(), 2u);

    sector[511] = 0;  // no boot signature: no table at all
    patchFile(image, 0, sector);
    EXPECT_EQ(scan(image).size(), 1u);
}

TEST(PartitionTableScanner, GptEntriesNamesGapsAndClipping) {
    ScratchFolder folder;
    const auto image = folder / "gpt.img";
    makeSparseFile(image, 10 * MiB);  // 20480 sectors
    auto protective = mbrSector();
    setMbrEntry(protective, 0, 0xEE, 1, 20479);
    patchFile(image, 0, protective);
    writeGpt(image, 512,
             {{0, 2048, 4095, u"Data"},
              {2, 4096, 99999, u""},           // unnamed, runs past the end: clipped
              {3, 20480, 30000, u"Gone"},      // starts at the end: dropped
              {4, 4096, 5000, u"Twin"},        // same start as entry 2: dropped
              {5, 6000, 5999, u"Backwards"},   // last < first: dropped
              {6, 0, 10, u"Zero"},             // first LBA 0: dropped
              {7, 0x8000'0000'0000'0000ULL, 0x8000'0000'0000'0001ULL, u"Huge"},  // overflows: dropped
              {9, 10000, 10001, u"\u00C7ok uzun bir b\u00F6l\u00FCm ad\u0131 ki otuz alt\u0131 birimi a\u015F\u0131yor"}});
    const auto slices = scan(image);
    // The whole source plus slots 0, 2 and 9; the other five entries are dropped.
    ASSERT_EQ(slices.size(), 4u);
    EXPECT_EQ(slices[1], (DiscoveredPartitionSlice{"gpt-0", "GPT", "Data", 2048 * 512, 2048 * 512}));
    // An entry without a name is called after its slot counted from one, so id gpt-2 goes with
    // "GPT Partition 3". Its length ends at the image's 10 MiB, not at LBA 99999.
    EXPECT_EQ(slices[2], (DiscoveredPartitionSlice{"gpt-2", "GPT", "GPT Partition 3", 4096 * 512, 10 * MiB - 4096 * 512}));
    EXPECT_EQ(slices[3].id, "gpt-9");
    // The space that happens to be the 36th unit is kept, so names are not trimmed.
    EXPECT_EQ(slices[3].name, "\u00C7ok uzun bir b\u00F6l\u00FCm ad\u0131 ki otuz alt\u0131 ");  // cut at 36 units
}

TEST(PartitionTableScanner, ImplausibleGptHeadersFallBackToMbr) {
    struct Case {
        const char* what;
        std::uint32_t entryCount, entrySize;
        std::size_t expectedSlices;
    };
    // Two slices are raw-0 and the MBR entry, which means the GPT was rejected. 129 are raw-0 and
    // 128 GPT entries: once the header holds, the MBR entry is not reported beside them.
    const Case cases[] = {
        {"entry size 96 is invalid", 128, 96, 2},
        {"entry size 1024 is invalid", 128, 1024, 2},
        {"no entries", 0, 128, 2},
        {"1000 entries: at most 128 read, the header holds", 1000, 128, 129},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        ScratchFolder folder;
        const auto image = folder / "disk.img";
        makeSparseFile(image, 4 * MiB);
        auto sector = mbrSector();
        setMbrEntry(sector, 0, 0x83, 4096, 100);
        patchFile(image, 0, sector);
        std::vector<GptEntry> entries;
        // 200 one-sector entries with distinct starts, all inside the image, so none is dropped
        // for its position and the count of 128 can only come from the read limit.
        for (std::uint32_t i = 0; i < 200; ++i) entries.push_back({i, 100 + i, 100 + i, u"p"});
        // At a spacing of 96 bytes the 128-byte entries would overlap, so that case writes the
        // header alone.
        writeGpt(image, 512, testCase.entrySize == 96 ? std::vector<GptEntry>{} : entries, testCase.entryCount,
                 testCase.entrySize);
        EXPECT_EQ(scan(image).size(), testCase.expectedSlices);
    }
}

TEST(PartitionTableScanner, GptArrayPastTheEndIsIgnored) {
    ScratchFolder folder;
    const auto image = folder / "disk.img";
    makeSparseFile(image, 1 * MiB);
    std::vector<std::uint8_t> header(92, 0);
    std::copy_n("EFI PART", 8, header.begin());
    // 2^56 times 512 is 2^65, which wraps to 0 in 64 bits: an unchecked product would point at the
    // start of the image.
    putLE(header, 72, 0x0100'0000'0000'0000ULL, 8);  // array LBA whose byte offset overflows
    putLE(header, 80, 4, 4);
    putLE(header, 84, 128, 4);
    patchFile(image, 512, header);
    // Sector 0 is blank here, so there is no MBR to fall back on and just raw-0 is left.
    EXPECT_EQ(scan(image).size(), 1u);
    putLE(header, 72, 2047, 8);  // array runs past the end of the image
    patchFile(image, 512, header);
    EXPECT_EQ(scan(image).size(), 1u);
}

// An image copied from a disk with 4096-byte sectors carries its GPT header at
// byte 4096; the image file itself reports no block size.
TEST(PartitionTableScanner, GptOf4096ByteSectorsInAnImageFile) {
    ScratchFolder folder;
    const auto image = folder / "4k.img";
    makeSparseFile(image, 64 * MiB);
    auto protective = mbrSector();
    // 64 MiB are 16384 sectors of 4096 bytes; the protective entry covers all but the first. Byte
    // 512 stays zero, so a search with 512-byte sectors meets no header there.
    setMbrEntry(protective, 0, 0xEE, 1, 16383);
    patchFile(image, 0, protective);
    writeGpt(image, 4096, {{0, 256, 2303, u"Boot"}, {1, 2304, 16378, u"Data"}});
    const auto slices = scan(image);
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[1], (DiscoveredPartitionSlice{"gpt-0", "GPT", "Boot", 256 * 4096, 2048 * 4096}));
    // The last LBA 16378 is inclusive, hence 16379 - 2304 sectors.
    EXPECT_EQ(slices[2], (DiscoveredPartitionSlice{"gpt-1", "GPT", "Data", 2304 * 4096, (16379 - 2304) * 4096}));
}

TEST(PartitionTableScanner, SgdiskGptMatchesSfdiskAndMmls) {
    if (!toolExists("sgdisk") || !toolExists("sfdisk") || !toolExists("mmls"))
        GTEST_SKIP() << "sgdisk, sfdisk or mmls (The Sleuth Kit) is not installed";
    ScratchFolder folder;
    const auto image = folder / "gpt.img";
    makeSparseFile(image, 40 * MiB);
    // Entries 1, 3 and 6 (ids gpt-0, gpt-2, gpt-5), two of them without names, with gaps between.
    ASSERT_EQ(runTool({"sgdisk", "-n", "1:2048:+3M", "-c", "1:EFI system", "-n", "3:10240:+5M", "-n",
                       "6:30000:+2M", "-c", "6:D\u00E9p\u00F4t", image.string()}),
              0);
    const auto slices = scan(image);
    const auto ours = partitionExtents(slices);
    EXPECT_EQ(ours, sfdiskExtents(image));
    const auto rows = mmlsExtents(image);
    EXPECT_EQ(ours, sorted(rows));
    std::vector<std::string> ids, names;
    for (const auto& slice : slices) {
        ids.push_back(slice.id);
        names.push_back(slice.name);
        if (slice.id != "raw-0") {
            // mmls numbers GPT slots from zero with three digits: "gpt-2" gives "002". The two
            // fixed zeros work for slots 0 to 9 only.
            const std::string slot = "00" + slice.id.substr(4);
            ASSERT_TRUE(rows.count(slot)) << slot;
            EXPECT_EQ(rows.at(slot).offset, slice.byteOffset);
        }
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"raw-0", "gpt-0", "gpt-2", "gpt-5"}));
    EXPECT_EQ(names, (std::vector<std::string>{"Offset 0", "EFI system", "GPT Partition 3", "D\u00E9p\u00F4t"}));
}

TEST(PartitionTableScanner, SfdiskMbrMatchesSfdiskAndMmls) {
    if (!toolExists("sfdisk") || !toolExists("mmls")) GTEST_SKIP() << "sfdisk or mmls (The Sleuth Kit) is not installed";
    ScratchFolder folder;
    const auto image = folder / "mbr.img";
    makeSparseFile(image, 30 * MiB);
    // An sfdisk script names each partition by the image path followed by its number. Number 2 is
    // left out so that the ids must follow the table slots: mbr-0, mbr-2, mbr-3.
    const std::string script = "label: dos\n" + image.string() + "1 : start=2048, size=4096, type=7\n" +
                               image.string() + "3 : start=8192, size=20480, type=83\n" + image.string() +
                               "4 : start=40000, size=1000, type=c\n";
    std::filesystem::path scriptFile = folder / "layout.txt";
    patchFile(scriptFile, 0, std::vector<std::uint8_t>(script.begin(), script.end()));
    std::string ignored;
    // The shell is needed for the input redirection. The paths arrive as $1 and $2 and are quoted,
    // so special characters in them are not interpreted; the extra "sh" fills $0.
    ASSERT_EQ(runTool({"sh", "-c", "sfdisk --no-reread \"$1\" < \"$2\"", "sh", image.string(), scriptFile.string()},
                      &ignored),
              0);
    const auto slices = scan(image);
    EXPECT_EQ(partitionExtents(slices), sfdiskExtents(image));
    const auto rows = mmlsExtents(image);
    EXPECT_EQ(partitionExtents(slices), sorted(rows));
    ASSERT_EQ(slices.size(), 4u);
    EXPECT_EQ(slices[1].id, "mbr-0");
    EXPECT_EQ(slices[1].name, "MBR Partition 1 (0x07)");
    EXPECT_EQ(slices[2].id, "mbr-2");
    // For an MBR, mmls writes the slot as table and entry, both from zero, so 000:002 is the entry
    // with id mbr-2.
    EXPECT_EQ(rows.at("000:002").offset, slices[2].byteOffset);
    EXPECT_EQ(slices[3].name, "MBR Partition 4 (0x0C)");
}

// A real device with 4096-byte logical sectors: the second pass uses its block size.
TEST(PartitionTableScanner, GptOnA4096ByteSectorLoopDevice) {
    if (!toolExists("sgdisk")) GTEST_SKIP() << "sgdisk is not installed";
    ScratchFolder folder;
    const auto image = folder / "4k.img";
    makeSparseFile(image, 32 * MiB);
    LoopDevice writable(image, 4096, false);
    if (writable.device().empty()) GTEST_SKIP() << "loop devices are not available (needs root and the loop driver)";
    // Sector numbers count in 4096-byte units here, so 256 is byte 1048576, while +4M and +8M are
    // sizes in bytes whatever the sector size.
    ASSERT_EQ(runTool({"sgdisk", "-n", "1:256:+4M", "-c", "1:Four K", "-n", "2:2048:+8M", writable.device()}), 0);
    const int fd = open(writable.device().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(RawSourceReader::blockSize(fd), 4096);
    const auto slices = PartitionTableScanner::discoverPartitionOffsets(fd);
    close(fd);
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[1], (DiscoveredPartitionSlice{"gpt-0", "GPT", "Four K", 256 * 4096, 4 * MiB}));
    EXPECT_EQ(slices[2], (DiscoveredPartitionSlice{"gpt-1", "GPT", "GPT Partition 2", 2048 * 4096, 8 * MiB}));
    // The same bytes as an image file (block size 0) are found through the 4096 retry.
    const auto fromFile = scan(image);
    EXPECT_EQ(partitionExtents(fromFile), partitionExtents(slices));
}

TEST(PartitionTableScanner, DecodeNameStopsAtZeroUnitAndRepairsBadUtf16) {
    // The units are A, b, zero, C: what follows the zero must not show up in the name.
    const std::vector<std::uint8_t> name{'A', 0, 'b', 0, 0, 0, 'C', 0};
    EXPECT_EQ(PartitionTableScanner::decodeUTF16LEName(name), "Ab");
    // D800 without its second half becomes U+FFFD (EF BF BD in UTF-8), the x after it survives,
    // and the single y byte is no full unit and is dropped.
    const std::vector<std::uint8_t> lone{0x00, 0xD8, 'x', 0, 'y'};  // unpaired surrogate, odd trailing byte
    EXPECT_EQ(PartitionTableScanner::decodeUTF16LEName(lone), "\xEF\xBF\xBDx");
}

}  // namespace
}  // namespace lumbra
