// The snapshot folder diff on hand-made trees, and against what rsync would
// send from the snapshot side to the live side.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "LumbraCore/Engine/Snapshots/APFSSnapshotRescueEngine.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "LumbraCore/Snapshots/SnapshotDiffSupport.hpp"

namespace {

namespace fs = std::filesystem;
using lumbra::APFSSnapshotRescueEngine;
using lumbra::SnapshotDiffEntry;
using lumbra::testing::diffByStatus;
using lumbra::testing::rsyncWouldSend;
using lumbra::testing::setModificationTime;
using lumbra::testing::writeFile;
using Status = SnapshotDiffEntry::DiffStatus;

constexpr std::int64_t base = 1'600'000'000;  // a fixed past time, whole seconds

// Writes a file of the given size and creates its parent folders. The modification time is set
// last, because writing the content would move it to the present. Files of equal size have equal
// content, so only size and time can tell them apart.
void put(const fs::path& path, std::size_t size, std::int64_t seconds = base, long nanoseconds = 0) {
    fs::create_directories(path.parent_path());
    writeFile(path.string(), std::string(size, 'x'));
    setModificationTime(path, seconds, nanoseconds);
}

// Each file stands for one rule of the diff, and the sizes are chosen so that the order of the
// result can be checked as well.
TEST(SnapshotFolderDiff, ReportsDeletedAndModifiedFilesByTheirRules) {
    lumbra::testing::ScratchFolder folder;
    const fs::path snap = folder.path() / "snap", live = folder.path() / "live", outside = folder.path() / "outside";
    put(snap / "big.bin", 300);
    put(snap / "small.txt", 10);
    put(snap / ".hidden", 20);
    put(snap / "sub" / "inner.JPG", 40);
    put(snap / "twoSeconds.txt", 5);
    put(snap / "threeSeconds.txt", 5);
    // Half a second past base, against base + 2.6 s on the live side. Whole seconds alone would
    // differ by 2 and hide the change; with the fraction the gap is 2.1 s and counts.
    put(snap / "fraction.txt", 5, base, 500'000'000);
    put(snap / "resized.txt", 5);
    put(snap / "folderInLive.txt", 7);
    put(snap / "linkedInLive" / "kept.txt", 9);
    put(outside / "secret.txt", 11);
    // The links and the pipe are absent from the expected list: only regular files are reported,
    // and the walk does not follow the link out of the snapshot to secret.txt.
    fs::create_symlink(outside, snap / "escape");
    fs::create_symlink(outside / "secret.txt", snap / "secret-link.txt");
    ::mkfifo((snap / "pipe").c_str(), 0600);

    // Exactly two seconds apart is still within the tolerance, so this file is not reported.
    put(live / "twoSeconds.txt", 5, base + 2);
    // An older live file counts as modified just like a newer one; here the gap is 3 s.
    put(live / "threeSeconds.txt", 5, base - 3);
    put(live / "fraction.txt", 5, base + 2, 600'000'000);  // 2.1 s later
    // Same time but 6 bytes instead of 5, so size alone marks it as modified.
    put(live / "resized.txt", 6);
    fs::create_directories(live / "folderInLive.txt");
    // Same size and time as the snapshot's kept.txt, so following the link would make the file
    // look unchanged and drop it from the result.
    put(outside / "linked" / "kept.txt", 9);
    fs::create_symlink(outside / "linked", live / "linkedInLive");

    const auto entries = APFSSnapshotRescueEngine::diffSnapshotFolder("snap-1", snap.string(), live.string(), 5000);
    std::vector<std::tuple<std::string, Status, std::int64_t>> seen;
    for (const auto& entry : entries) seen.emplace_back(entry.relativePath, entry.status, entry.fileSize);
    // Deleted files come before modified ones, each group by falling size. The size is the
    // snapshot's: resized.txt shows 5, not the live 6.
    const std::vector<std::tuple<std::string, Status, std::int64_t>> expected{
        {"big.bin", Status::deletedFromLive, 300},
        {"sub/inner.JPG", Status::deletedFromLive, 40},
        {".hidden", Status::deletedFromLive, 20},
        {"small.txt", Status::deletedFromLive, 10},
        {"linkedInLive/kept.txt", Status::deletedFromLive, 9},  // a link in the live folder is not followed
        {"folderInLive.txt", Status::modifiedInLive, 7},        // a folder counts as present, size 0
        {"threeSeconds.txt", Status::modifiedInLive, 5},
        {"fraction.txt", Status::modifiedInLive, 5},
        {"resized.txt", Status::modifiedInLive, 5},
    };
    // Equal sizes keep the walk's order, which the platform decides: compare
    // the order of sizes and statuses, and the members as a set.
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(std::get<1>(seen[i]), std::get<1>(expected[i])) << i;
        EXPECT_EQ(std::get<2>(seen[i]), std::get<2>(expected[i])) << i;
    }
    EXPECT_EQ(std::set(seen.begin(), seen.end()), std::set(expected.begin(), expected.end()));

    const auto& jpeg = *std::find_if(entries.begin(), entries.end(),
                                     [](const SnapshotDiffEntry& e) { return e.relativePath == "sub/inner.JPG"; });
    EXPECT_EQ(jpeg.snapshotID, "snap-1");
    EXPECT_EQ(jpeg.snapshotFilePath, (snap / "sub" / "inner.JPG").string());
    EXPECT_EQ(jpeg.liveFilePath, (live / "sub" / "inner.JPG").string());
    // The extension is upper case in the tree, so the category lookup has to ignore case.
    EXPECT_EQ(jpeg.category, lumbra::RescueFileCategory::photo);
    ASSERT_TRUE(jpeg.modifiedAt);
    // The time is that of the snapshot copy; this file has no live counterpart.
    EXPECT_EQ(std::chrono::system_clock::to_time_t(*jpeg.modifiedAt), base);
    EXPECT_NE(entries[0].id, entries[1].id);
}

TEST(SnapshotFolderDiff, LimitsPathsAndMissingFolders) {
    lumbra::testing::ScratchFolder folder;
    const fs::path snap = folder.path() / "snap";
    // Sizes run from 10 to 15 and alternate between the folders: d0 gets 10, 12 and 14, d1 gets
    // 11, 13 and 15. Walking folder by folder therefore never yields the sorted order by itself.
    for (int i = 0; i < 6; ++i) put(snap / ("d" + std::to_string(i % 2)) / ("f" + std::to_string(i)), 10 + i);

    const std::string live = (folder.path() / "no-live").string();
    const auto all = APFSSnapshotRescueEngine::diffSnapshotFolder("s", snap.string(), live, 5000);
    ASSERT_EQ(all.size(), 6u) << "a missing live folder makes every file deleted";
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                               [](const auto& a, const auto& b) { return a.fileSize > b.fileSize; }));

    // A limit of zero or below gives an empty result, not an unlimited one.
    EXPECT_TRUE(APFSSnapshotRescueEngine::diffSnapshotFolder("s", snap.string(), live, 0).empty());
    EXPECT_TRUE(APFSSnapshotRescueEngine::diffSnapshotFolder("s", snap.string(), live, -1).empty());
    // A missing snapshot folder gives an empty result without throwing, whereas a missing live
    // folder marks everything as deleted.
    EXPECT_TRUE(APFSSnapshotRescueEngine::diffSnapshotFolder("s", (folder.path() / "none").string(), live, 9).empty());

    // Checks the count and the order only; which four of the six files are kept is left open.
    const auto limited = APFSSnapshotRescueEngine::diffSnapshotFolder("s", snap.string(), live, 4);
    EXPECT_EQ(limited.size(), 4u);
    EXPECT_TRUE(std::is_sorted(limited.begin(), limited.end(),
                               [](const auto& a, const auto& b) { return a.fileSize > b.fileSize; }));

    // A trailing "/" and "." / ".." components give the same paths.
    const std::string odd = (folder.path() / "snap" / "d0" / ".." / ".").string() + "/";
    const auto again = APFSSnapshotRescueEngine::diffSnapshotFolder("s", odd, live + "/", 5000);
    ASSERT_EQ(again.size(), all.size());
    // Comparing by index is valid because all six sizes differ, so no tie depends on the walk's
    // order.
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(again[i].relativePath, all[i].relativePath);
        EXPECT_EQ(again[i].snapshotFilePath, all[i].snapshotFilePath);
        EXPECT_EQ(again[i].liveFilePath, all[i].liveFilePath);
    }
}

// Trees from `cp -a`, then edits, deletions and `touch -d` shifts: the diff
// lists exactly what `rsync -rin --modify-window=2` would send from the
// snapshot side (new = deleted from live, changed = modified in live).
TEST(SnapshotFolderDiff, MatchesWhatRsyncWouldSend) {
    if (!lumbra::testing::haveProgram("rsync")) GTEST_SKIP() << "rsync is not installed";
    lumbra::testing::ScratchFolder folder;
    const fs::path snap = folder.path() / "snap", live = folder.path() / "live";
    for (int i = 0; i < 40; ++i)
        put(snap / ("dir" + std::to_string(i % 4)) / ("sub" + std::to_string(i % 3)) / ("file" + std::to_string(i) + ".txt"),
            100 + i);
    // A hidden folder, to confirm that both sides descend into it.
    put(snap / ".config" / "settings.json", 64);
    put(snap / "photo.jpg", 4096);
    // cp -a keeps the modification times, so the trees start out equal. The live folder must not
    // exist yet, or cp would place the copy inside it as live/snap.
    ASSERT_EQ(lumbra::testing::runProgram({"cp", "-a", snap.string(), live.string()}).exitCode, 0);

    // The size stays at 4096, so only the new modification time gives this edit away.
    writeFile((live / "photo.jpg").string(), std::string(4096, 'y'));                 // edited now
    writeFile((live / "dir0/sub0/file0.txt").string(), "shorter");                     // resized
    fs::remove(live / "dir1/sub1/file1.txt");                                          // deleted
    fs::remove_all(live / "dir2");                                                     // a whole folder deleted
    fs::remove(live / ".config/settings.json");                                        // hidden, deleted
    // These times are base + 2, base + 3 and base - 3. The first lies within the two-second window
    // and must stay unreported; the other two lie outside it, one on each side.
    ASSERT_EQ(lumbra::testing::runProgram({"touch", "-d", "@1600000002", (live / "dir3/sub0/file3.txt").string()}).exitCode, 0);
    ASSERT_EQ(lumbra::testing::runProgram({"touch", "-d", "@1600000003", (live / "dir3/sub2/file11.txt").string()}).exitCode, 0);
    ASSERT_EQ(lumbra::testing::runProgram({"touch", "-d", "@1599999997", (live / "dir0/sub1/file4.txt").string()}).exitCode, 0);
    // A file that exists only on the live side appears in neither set, since the comparison runs
    // from the snapshot to the live folder.
    put(live / "only-live.txt", 3);

    const auto reference = rsyncWouldSend(snap, live);
    ASSERT_TRUE(reference);
    const auto entries = APFSSnapshotRescueEngine::diffSnapshotFolder("s", snap.string(), live.string(), 5000);
    EXPECT_EQ(diffByStatus(entries), *reference);
    // Pins the reference itself, so the test cannot pass merely because both sides are empty or
    // wrong in the same way. file3.txt, shifted by 2 s, is absent.
    EXPECT_EQ(reference->at(Status::modifiedInLive),
              (std::set<std::string>{"photo.jpg", "dir0/sub0/file0.txt", "dir3/sub2/file11.txt", "dir0/sub1/file4.txt"}));
    // dir2 held ten of the forty files (i = 2, 6, ... 38); with file1.txt and settings.json that
    // makes 12.
    EXPECT_EQ(reference->at(Status::deletedFromLive).size(), 12u);
}

}  // namespace
