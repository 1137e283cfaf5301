/*
 * Checks how the text of a btrfs snapshot listing becomes rows, how local date fields become an
 * instant, and which names may serve as helper arguments and mount folders. The parser works on
 * fixed text, so these tests need neither root nor a btrfs file system. Listed times carry no
 * zone, so each test that converts one first pins the process's zone with ScopedTimeZone, which
 * must outlive the conversions.
 */
#include <gtest/gtest.h>

#include "IvraKit/Foundation/IsoDate.hpp"
#include "LumbraCore/ScopedTimeZone.hpp"
#include "Platform/Snapshots/BtrfsSnapshots.hpp"

namespace {

using platform::parseBtrfsSnapshotList;

// `btrfs subvolume list -s -r` of the snapshot fixture (a subvolume "data"
// with snapper-style snapshots 1 and 2 and a writable snapshot, which the
// read-only listing leaves out), recorded with TZ=Europe/Istanbul (UTC+3, read here as "TRT-3").
constexpr const char* recordedListing =
    "ID 257 gen 7 cgen 7 top level 256 otime 2026-12-13 15:45:21 path data/.snapshots/1/snapshot\n"
    "ID 258 gen 8 cgen 8 top level 256 otime 2026-12-13 15:45:23 path data/.snapshots/2/snapshot\n";

TEST(BtrfsSnapshotList, ReadsTheRecordedListingInTheLocalTimeZone) {
    // A POSIX TZ offset counts westward, so "TRT-3" lies three hours east of UTC: 15:45:21 in the
    // listing is 12:45:21Z.
    lumbra::testing::ScopedTimeZone zone("TRT-3");
    const auto rows = parseBtrfsSnapshotList(recordedListing);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].subvolumeID, 257u);
    EXPECT_EQ(rows[0].path, "data/.snapshots/1/snapshot");
    // The label keeps the listing's wall-clock digits; only createdAt is shifted to UTC.
    EXPECT_EQ(rows[0].createdLabel, "2026-12-13-154521");
    ASSERT_TRUE(rows[0].createdAt);
    EXPECT_EQ(ivra::formatIsoDate(*rows[0].createdAt), "2026-12-13T12:45:21Z");
    EXPECT_EQ(rows[1].subvolumeID, 258u);
    EXPECT_EQ(rows[1].path, "data/.snapshots/2/snapshot");
    EXPECT_EQ(ivra::formatIsoDate(*rows[1].createdAt), "2026-12-13T12:45:23Z");
}

TEST(BtrfsSnapshotList, KeepsOddPathsWholeAndSkipsWhatIsNoRow) {
    lumbra::testing::ScopedTimeZone zone("UTC0");
    const auto rows = parseBtrfsSnapshotList(
        "ERROR: not a btrfs filesystem\n"
        "ID\tgen\tcgen\ttop level\totime\tpath\n"
        "ID 300 gen 9 cgen 9 top level 5 otime 2024-03-05 10:11:12 path my path otime 2020-01-01 00:00:00 x\r\n"
        "ID 301 gen 9 cgen 9 top level 5 otime - path no-time\n"
        "ID 302 gen 9 cgen 9 top level 5 otime 2024-02-30 10:11:12 path bad-day\n"
        "ID x gen 9 path not-a-number\n"
        "ID 303 gen 9 cgen 9 top level 5 otime 2024-03-05 10:11:12 path \n"
        "ID 304 gen 9 cgen 9 top level 5 otime 2024-03-05 10:11:12\n");
    // Of the eight lines only IDs 300, 301 and 302 give rows: the error, the header, the
    // non-numeric ID, the empty path and the missing path are dropped.
    ASSERT_EQ(rows.size(), 3u);
    // The path runs from the first "path" field to the line's end, less the carriage return, so a
    // second "otime" inside it is not parsed.
    EXPECT_EQ(rows[0].path, "my path otime 2020-01-01 00:00:00 x");
    EXPECT_EQ(ivra::formatIsoDate(*rows[0].createdAt), "2024-03-05T10:11:12Z");
    EXPECT_EQ(rows[1].path, "no-time");
    // A missing or impossible time costs a row its createdAt, not its place in the list.
    EXPECT_FALSE(rows[1].createdAt);
    EXPECT_EQ(rows[1].createdLabel, "");
    EXPECT_EQ(rows[2].path, "bad-day");
    EXPECT_FALSE(rows[2].createdAt) << "30 February is no date";
}

TEST(BtrfsSnapshotList, LocalDateTimeRefusesFieldsThatNameNoTime) {
    lumbra::testing::ScopedTimeZone zone("UTC0");
    EXPECT_EQ(ivra::formatIsoDate(*platform::localDateTime(2024, 2, 29, 23, 59, 59)), "2024-02-29T23:59:59Z");
    // mktime alone would roll 29 February 2023 over to 1 March, so out-of-range fields have to be
    // refused explicitly.
    EXPECT_FALSE(platform::localDateTime(2023, 2, 29, 0, 0, 0));
    EXPECT_FALSE(platform::localDateTime(2024, 13, 1, 0, 0, 0));
    EXPECT_FALSE(platform::localDateTime(2024, 1, 1, 24, 0, 0));
    EXPECT_FALSE(platform::localDateTime(2024, 1, 1, 0, 60, 0));
    EXPECT_FALSE(platform::localDateTime(2024, 1, 1, 0, 0, 60));
}

TEST(SnapshotHelperRules, AcceptOnlyOnePlainPathComponent) {
    struct Case {
        const char* name;
        // Refused when empty, starting with a dash (it would read as an option) or holding a
        // control character.
        bool argument;
        // Stricter than argument: slashes, "." and ".." are refused too, since they would lead out
        // of the parent folder.
        bool component;
    };
    const Case cases[] = {
        {"Lumbra-Snapshot-2026-12-13-124521", true, true},
        {"with space, and comma", true, true},
        {"", false, false},
        {"-o", false, false},
        {"--help", false, false},
        {"a\nb", false, false},
        {"a\x1b[2Jb", false, false},
        {"a\x7f", false, false},
        {".", true, false},
        {"..", true, false},
        {"../x", true, false},
        {"a/b", true, false},
        {"/abs", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::isAcceptableHelperArgument(c.name), c.argument) << c.name;
        EXPECT_EQ(platform::isSinglePathComponent(c.name), c.component) << c.name;
    }
    EXPECT_FALSE(platform::isSinglePathComponent(std::string(201, 'a')));
    EXPECT_EQ(platform::snapshotMountBase(1000), "/run/lumbra/snapshots/1000");
    // The subvolume ID suffix keeps apart snapshots that share a name.
    EXPECT_EQ(platform::snapshotMountFolderName("Lumbra-Snapshot-x", 257), "Lumbra-Snapshot-x-257");
}

}  // namespace
