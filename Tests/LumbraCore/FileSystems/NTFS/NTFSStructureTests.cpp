/*
 * Checks the NTFS parsing functions against small byte buffers built in memory, without writing a
 * volume to disk. The boot-sector cases patch a valid sector and expect either a record size or a
 * refusal; the update-sequence and run-list cases check both what is accepted and where decoding
 * must stop. The path cases climb a map of directory records from a file's parent towards the
 * root. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "LumbraCore/FileSystems/NTFS/NTFSTestVolume.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSBootSector.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDataRuns.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDirectoryPaths.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSUpdateSequence.hpp"

namespace lumbra {
namespace {

using namespace ntfstest;

TEST(NTFSBootSector, AcceptsAndRefusesGeometry) {
    struct Case {
        const char* description;
        std::size_t at;
        std::vector<std::uint8_t> patch;
        std::optional<int> recordSize;  // absent: not a volume
    };
    // A record code with its top bit set is a negative exponent: 0xF6 is -10, so 2^10 = 1024
    // bytes, while 0xF1 is -15 and its 32768 is above the 16384 limit. A positive code counts
    // clusters, so 5 x 4096 = 20480 is refused as well.
    const Case cases[] = {
        {"standard", 0, {}, 1024},
        {"OEM not exactly NTFS and four spaces", 3, {'N', 'T', 'F', 'S', ' ', ' ', ' ', '!'}, std::nullopt},
        {"sector size 520", 11, {0x08, 0x02}, std::nullopt},
        {"sector size 4096", 11, {0x00, 0x10}, 1024},
        {"zero sectors per cluster", 13, {0}, std::nullopt},
        {"three sectors per cluster", 13, {3}, std::nullopt},
        {"large-cluster code 0xF4", 13, {0xF4}, std::nullopt},
        {"MFT cluster 0", 48, {0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"record code 0", 64, {0x00}, 1024},
        {"record code 0xF6", 64, {0xF6}, 1024},
        {"record code 0xF2", 64, {0xF2}, 16384},
        {"record code 0xF7", 64, {0xF7}, 512},
        {"record code 0xF1", 64, {0xF1}, std::nullopt},
        {"record code 0x80", 64, {0x80}, std::nullopt},
        {"one cluster of 4096 per record", 64, {0x01}, 4096},
        {"five clusters is more than 16384", 64, {0x05}, std::nullopt},
        {"missing end-of-sector signature", 510, {0x00}, std::nullopt},
    };
    for (const auto& testCase : cases) {
        Bytes sector = bootSector();
        std::copy(testCase.patch.begin(), testCase.patch.end(), sector.begin() + static_cast<std::ptrdiff_t>(testCase.at));
        const auto vbr = N::parseVBR(sector);
        // Ends the test when acceptance differs from the table, so recordSize is dereferenced
        // below only when it holds a value.
        ASSERT_EQ(vbr.has_value(), testCase.recordSize.has_value()) << testCase.description;
        if (vbr) {
            EXPECT_EQ(vbr->mftRecordSize, *testCase.recordSize) << testCase.description;
        }
    }
    // 511 bytes lack the last signature byte, so the sector must be refused and not read past its
    // end.
    EXPECT_FALSE(N::parseVBR(std::span<const std::uint8_t>(bootSector()).first(511)).has_value());
    const auto vbr = N::parseVBR(bootSector());
    ASSERT_TRUE(vbr);
    EXPECT_EQ(vbr->clusterSizeBytes(), 4096);
    EXPECT_EQ(vbr->mftByteOffset(), 16384u);
    NTFSVBR huge = *vbr;
    // Nearly 2^63 clusters of 4096 bytes do not fit in 64 bits, so the offset must come back empty
    // instead of wrapping.
    huge.mftStartCluster = UINT64_MAX / 2;
    EXPECT_FALSE(huge.mftByteOffset().has_value());
}

// The array at offset 48 holds the sequence number 0x0101 and one saved value per 512-byte stride,
// hence a count of 3. Bytes 510-511 match the number and get 0xBEEF back; bytes 1022-1023 do not,
// so they keep 0x0202 and 0xCAFE goes unused.
TEST(NTFSUpdateSequence, FixesMatchingStridesAndLeavesTornOnes) {
    Bytes record(1024, 0);
    N::writeUInt16LE(record, 4, 48);
    N::writeUInt16LE(record, 6, 3);
    N::writeUInt16LE(record, 48, 0x0101);
    N::writeUInt16LE(record, 50, 0xBEEF);
    N::writeUInt16LE(record, 52, 0xCAFE);
    N::writeUInt16LE(record, 510, 0x0101);
    N::writeUInt16LE(record, 1022, 0x0202);  // torn
    const auto fixup = N::applyUSAFixup(record, 512);
    EXPECT_EQ(RawSourceReader::readUInt16LE(record, 510), 0xBEEF);
    EXPECT_EQ(RawSourceReader::readUInt16LE(record, 1022), 0x0202);
    ASSERT_EQ(fixup.sectorEnds.size(), 2u);
    EXPECT_TRUE(fixup.sectorEnds[0].replaced);
    EXPECT_FALSE(fixup.sectorEnds[1].replaced);

    struct Refused {
        const char* description;
        std::uint16_t offset;
        std::uint16_t count;
    };
    // A count of 1 leaves no saved values after the sequence number, and 1020 + 3 x 2 = 1026 lies
    // past the 1024-byte record.
    for (const Refused& refused : {Refused{"offset below 42", 40, 3}, Refused{"count 1", 48, 1},
                                   Refused{"array past the record", 1020, 3}}) {
        Bytes copy(1024, 0);
        N::writeUInt16LE(copy, 4, refused.offset);
        N::writeUInt16LE(copy, 6, refused.count);
        // Makes the first stride end equal to the value at the array's offset, so a mismatch there
        // cannot be the reason for the empty result.
        N::writeUInt16LE(copy, 510, RawSourceReader::readUInt16LE(copy, refused.offset));
        const Bytes before = copy;
        EXPECT_TRUE(N::applyUSAFixup(copy, 512).sectorEnds.empty()) << refused.description;
        EXPECT_EQ(copy, before) << refused.description;
    }
}

TEST(NTFSDataRuns, DecodesCheckedRunsAndStopsAtTheFirstBadOne) {
    // The volume starts 1 MiB into the source and has room for 100 clusters, so cluster 99 is the
    // last one a run may touch.
    const N::RunListGeometry geometry{1'048'576, 4096, 1'048'576 + 100 * 4096};
    auto decode = [&](const Bytes& runs, std::uint64_t realSize) {
        Bytes attribute(64, 0);
        attribute.insert(attribute.end(), runs.begin(), runs.end());
        return N::decodeDataRuns(attribute, 64, realSize, geometry);
    };
    struct Case {
        const char* description;
        Bytes runs;
        std::uint64_t realSize;
        std::vector<FileByteExtent> expected;
    };
    const std::uint64_t base = 1'048'576;
    // The low half of a run's first byte is the size of its length field, the high half that of
    // its signed cluster delta. 0x11 0x01 0xF0 is thus one cluster at delta -16, which takes
    // cluster 64 to 48. Runs decoded before a bad one are kept: 10 + 0x60 = 106 is past the
    // source, but the run at cluster 10 stays.
    const Case cases[] = {
        {"one run, tail cut to the real size", {0x11, 0x02, 0x0A, 0x00}, 5000, {{base + 40960, 5000, false}}},
        {"negative delta", {0x11, 0x01, 0x40, 0x11, 0x01, 0xF0, 0x00}, 8192,
         {{base + 64 * 4096, 4096, false}, {base + 48 * 4096, 4096, false}}},
        {"sparse run keeps the previous cluster", {0x11, 0x01, 0x0A, 0x01, 0x02, 0x11, 0x01, 0x01, 0x00}, 4 * 4096,
         {{base + 40960, 4096, false}, {0, 8192, true}, {base + 45056, 4096, false}}},
        {"cluster 0 ends the list", {0x11, 0x01, 0x0A, 0x11, 0x01, 0xF6, 0x00}, 8192, {{base + 40960, 4096, false}}},
        {"run past the source ends the list", {0x11, 0x01, 0x0A, 0x11, 0x01, 0x60, 0x00}, 8192,
         {{base + 40960, 4096, false}}},
        {"offset field above 8 bytes", {0x91, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 4096, {}},
        {"length field size 0", {0x10, 0x01}, 4096, {}},
        {"zero-length run", {0x11, 0x00, 0x0A}, 4096, {}},
        {"run bytes past the attribute", {0x44, 0x01, 0x00}, 4096, {}},
        {"length times cluster size overflows", {0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 4096, {}},
        {"cluster delta overflows", {0x11, 0x01, 0x0A, 0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00},
         8192, {{base + 40960, 4096, false}}},
        {"cluster byte offset overflows", {0x81, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 4096, {}},
    };
    for (const auto& testCase : cases) {
        const auto decoded = decode(testCase.runs, testCase.realSize);
        EXPECT_EQ(decoded.extents, testCase.expected) << testCase.description;
        // Sparse runs count as covered too: the sparse case gives 4096 + 8192 + 4096 = 16384.
        std::uint64_t covered = 0;
        for (const auto& extent : decoded.extents) covered += static_cast<std::uint64_t>(extent.length);
        EXPECT_EQ(decoded.coveredBytes, covered) << testCase.description;
    }

    // A list of 600 one-cluster sparse runs stops at 512.
    Bytes many;
    // The real size spans 600 clusters, so it cannot end the list before the run limit does.
    for (int i = 0; i < 600; ++i) many.insert(many.end(), {0x01, 0x01});
    EXPECT_EQ(decode(many, 600 * 4096).extents.size(), N::maximumDataRuns);
}

TEST(NTFSDirectoryPaths, RebuildsFromParentsWithLoopAndDepthGuards) {
    // Maps a record number to its name and parent; root 5 is its own parent and adds no path part.
    // Records 40 and 41 point at each other, so the climb must stop on meeting 40 again, and a
    // parent that is not in the map ends the path there.
    N::DirectoryMap map{{5, {".", 5}}, {20, {"A", 5}}, {21, {"B", 20}}, {40, {"L1", 41}}, {41, {"L2", 40}},
                        {50, {"Orphan", 999}}};
    EXPECT_EQ(N::reconstructRelativePath("f.txt", 5, map), "f.txt");
    EXPECT_EQ(N::reconstructRelativePath("f.txt", 21, map), "A/B/f.txt");
    EXPECT_EQ(N::reconstructRelativePath("f.txt", 40, map), "L2/L1/f.txt");
    EXPECT_EQ(N::reconstructRelativePath("f.txt", 50, map), "Orphan/f.txt");
    EXPECT_EQ(N::reconstructRelativePath("f.txt", 777, map), "f.txt");

    N::DirectoryMap chain;
    for (std::uint64_t i = 100; i < 120; ++i) chain[i] = {"d" + std::to_string(i), i == 100 ? 5 : i - 1};
    std::string expected;
    // Twenty nested directories are cut to the 16 nearest the file, 104 to 119; the ones closest
    // to the root are dropped.
    for (std::uint64_t i = 104; i < 120; ++i) expected += "d" + std::to_string(i) + "/";
    EXPECT_EQ(N::reconstructRelativePath("f.txt", 119, chain), expected + "f.txt");
}

}  // namespace
}  // namespace lumbra
