// On a real Btrfs volume (root and loop devices): the snapshots command, the
// root snapshot helper run as root, and the diff of a mounted snapshot.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "LumbraCLI/Dispatcher.hpp"
#include "LumbraCore/Engine/Snapshots/APFSSnapshotRescueEngine.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "LumbraCore/Snapshots/SnapshotDiffSupport.hpp"
#include "Platform/Devices/MountTable.hpp"
#include "Platform/Snapshots/BtrfsSnapshots.hpp"

namespace {

namespace fs = std::filesystem;
using lumbra::testing::runProgram;

std::string helperBinary() { return std::string(LUMBRA_BINARY_DIR) + "/lumbra-snapshot-helper"; }
std::string cliBinary() { return std::string(LUMBRA_BINARY_DIR) + "/lumbra-cli"; }

// Counts entries in the mount table, because a second mount on the same folder hides the first and
// could not be noticed by looking at the folder itself.
std::size_t mountsAt(const std::string& path) {
    std::size_t count = 0;
    for (const auto& entry : platform::readMountTable())
        if (entry.mountPoint == path) ++count;
    return count;
}

// The added slash keeps neighbours out: without it "/a/b" would also match a mount at "/a/bc". The
// folder's own mount is not counted.
std::size_t mountsBelow(const std::string& folder) {
    std::size_t count = 0;
    for (const auto& entry : platform::readMountTable())
        if (entry.mountPoint.starts_with(folder + "/")) ++count;
    return count;
}

// One Btrfs volume per test: a subvolume "data" with snapper-style read-only
// snapshots 1 and 2 and a writable snapshot beside it; a test user id of its own
// for the helper's mounts.
class BtrfsSnapshotVolume : public ::testing::Test {
protected:
    // The checks for what the machine lacks come first and skip the test, leaving nothing mounted.
    // Later steps assert, because their failure is a real one.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a Btrfs image";
        if (!lumbra::testing::haveProgram("mkfs.btrfs") || !lumbra::testing::haveProgram("btrfs"))
            GTEST_SKIP() << "btrfs-progs is not installed";
        if (!fs::exists("/dev/loop-control")) GTEST_SKIP() << "no loop devices";
        // One test runs the command-line program as an ordinary user, who has to be able to pass
        // through this folder to reach the volume inside it.
        fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                                            fs::perms::group_read | fs::perms::group_exec);
        image_ = folder_.file("btrfs.img");
        mount_ = folder_.file("volume");
        fs::create_directory(mount_);
        ASSERT_EQ(runProgram({"truncate", "-s", "256M", image_}).exitCode, 0);
        ASSERT_EQ(runProgram({"mkfs.btrfs", "-q", image_}).exitCode, 0);
        if (runProgram({"mount", "-o", "loop", image_, mount_}).exitCode != 0)
            GTEST_SKIP() << "cannot loop-mount a Btrfs image here (no btrfs module or loop device)";
        // Set directly after the mount, so TearDown still unmounts the volume when one of the
        // assertions below ends SetUp early.
        mounted_ = true;

        const fs::path data = fs::path(mount_) / "data";
        ASSERT_EQ(runProgram({"btrfs", "subvolume", "create", data.string()}).exitCode, 0);
        for (int i = 0; i < 12; ++i)
            lumbra::testing::writeFile((data / ("file" + std::to_string(i) + ".txt")).string(),
                                       std::string(100 + i, 'a'));
        fs::create_directories(data / "photos");
        lumbra::testing::writeFile((data / "photos" / "holiday.jpg").string(), std::string(5000, 'j'));
        lumbra::testing::writeFile((data / ".hidden").string(), "hidden");
        // All files get one fixed past time before the first snapshot. The untouched ones then
        // match the live copy exactly, while the photo rewritten later differs in time as well as
        // in size.
        for (const auto& entry : fs::recursive_directory_iterator(data))
            lumbra::testing::setModificationTime(entry.path(), 1'600'000'000);
        fs::create_directories(data / ".snapshots" / "1");
        fs::create_directories(data / ".snapshots" / "2");
        ASSERT_EQ(runProgram({"btrfs", "subvolume", "snapshot", "-r", data.string(),
                              (data / ".snapshots/1/snapshot").string()})
                      .exitCode,
                  0);
        // Whole seconds apart, so the newest-first order is certain.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        // These changes fall between the two snapshots: two files disappear and the photo shrinks
        // from 5000 to 4000 bytes. Snapshot 1 keeps the old state, and the diff test expects
        // exactly these three differences.
        fs::remove(data / "file3.txt");
        fs::remove(data / ".hidden");
        lumbra::testing::writeFile((data / "photos" / "holiday.jpg").string(), std::string(4000, 'k'));
        ASSERT_EQ(runProgram({"btrfs", "subvolume", "snapshot", "-r", data.string(),
                              (data / ".snapshots/2/snapshot").string()})
                      .exitCode,
                  0);
        // Made without "-r", so it is a snapshot but not a read-only one; both the listing and the
        // helper have to leave it out.
        ASSERT_EQ(runProgram({"btrfs", "subvolume", "snapshot", data.string(), mount_ + "/writable"}).exitCode, 0);
        // Process 4321, for example, gets user id 64321, and the tests use 65321 where they need a
        // second user. Runs side by side are thus unlikely to share a mount folder.
        uid_ = 64000 + static_cast<uid_t>(::getpid() % 1000);
    }

    void TearDown() override {
        for (const uid_t uid : {uid_, uid_ + 1000}) {
            if (uid == 0) continue;
            const std::string base = platform::snapshotMountBase(uid);
            for (const auto& entry : platform::readMountTable())
                if (entry.mountPoint.starts_with(base + "/")) runProgram({"umount", entry.mountPoint});
            std::error_code ignored;
            fs::remove_all(base, ignored);
        }
        // TearDown runs after a skipped or failed SetUp too, so the flags tell what was really
        // mounted. The volumes must be gone before the scratch folder is deleted, which would
        // otherwise reach into them.
        if (mounted_) runProgram({"umount", mount_});
        if (ext4Mounted_) runProgram({"umount", folder_.file("ext4")});
    }

    // The test's user ids have no account, so nothing vouches for the folders
    // they could reach: the helper mounts for them only under the action that
    // asks every time ("mount-restricted"), which the mounts here stand for.
    lumbra::testing::ProgramResult helper(std::vector<std::string> arguments, uid_t uid = 0) {
        // The tests can keep writing the plain mount verb; the exchange happens here, and other
        // verbs pass through unchanged.
        if (!arguments.empty() && arguments[0] == platform::snapshotHelperMountVerb)
            arguments[0] = platform::snapshotHelperRestrictedMountVerb;
        std::vector<std::string> command{helperBinary()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        // pkexec puts the calling user's id in this variable. The helper is started directly here,
        // so the test supplies it; a uid of 0 stands for the fixture's own test user.
        return runProgram(command, {{"PKEXEC_UID", std::to_string(uid == 0 ? uid_ : uid)}});
    }

    // Id and "yyyy-MM-dd-HHmmss" of each row of btrfs's own listing.
    std::vector<std::pair<std::string, std::string>> referenceRows() {
        // "-s" limits the listing to snapshots and "-r" to read-only subvolumes, so the plain
        // subvolume "data" and the writable snapshot stay out.
        const auto listing = runProgram({"btrfs", "subvolume", "list", "-s", "-r", mount_});
        std::vector<std::pair<std::string, std::string>> rows;
        // The date is one group and the time three, so that the colons can be left out:
        // "2026-12-13 08:00:05" becomes "2026-12-13-080005". The fifth group is the path, which
        // serves as the id.
        static const std::regex row(R"(^ID \d+ .* otime (\d{4}-\d{2}-\d{2}) (\d{2}):(\d{2}):(\d{2}) path (.*)$)");
        std::istringstream lines(listing.out);
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            if (std::regex_match(line, match, row))
                rows.emplace_back(match[5], match[1].str() + "-" + match[2].str() + match[3].str() + match[4].str());
        }
        return rows;
    }

    lumbra::testing::ScratchFolder folder_;
    std::string image_, mount_;
    bool mounted_ = false, ext4Mounted_ = false;
    uid_t uid_ = 0;
};

TEST_F(BtrfsSnapshotVolume, SnapshotsCommandListsExactlyTheReadOnlySnapshots) {
    // The expected text is built from btrfs's own listing, since the creation times differ on
    // every run.
    auto rows = referenceRows();
    ASSERT_EQ(rows.size(), 2u) << "the writable snapshot is not listed";
    std::reverse(rows.begin(), rows.end());  // btrfs lists oldest first
    // Confirms that the reversed rows really start with the newest snapshot before the output is
    // compared against them.
    ASSERT_EQ(rows[0].first, "data/.snapshots/2/snapshot");
    std::string expected;
    for (const auto& [id, label] : rows) expected += "[" + label + "] Btrfs Local Snapshot \xE2\x80\x94 " + id + "\n";

    std::ostringstream out, err;
    EXPECT_EQ(lumbra::cli::runCommand({"snapshots", mount_}, out, err), 0);
    EXPECT_EQ(out.str(), expected);

    std::ostringstream jsonOut;
    EXPECT_EQ(lumbra::cli::runCommand({"snapshots", "--json", mount_}, jsonOut, err), 0);
    const auto json = nlohmann::json::parse(jsonOut.str());
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[0]["id"], "data/.snapshots/2/snapshot");
    EXPECT_EQ(json[0]["volumeMountPoint"], mount_);
    EXPECT_EQ(json[0]["kindLabel"], "Btrfs Local Snapshot");
    // Only the presence of the creation time is checked here; the text output above already covers
    // its value to the second.
    EXPECT_TRUE(json[0].contains("createdAt"));
}

TEST_F(BtrfsSnapshotVolume, SnapshotsCommandPrintsTheEmptyLineWhereNothingIsListed) {
    // A small ext4 volume stands for a valid mount point that cannot hold Btrfs snapshots. That is
    // an ordinary answer with exit code 0, unlike the missing path further down, which gives 1 and
    // writes to the error stream.
    const std::string ext4Image = folder_.file("ext4.img"), ext4 = folder_.file("ext4");
    fs::create_directory(ext4);
    ASSERT_EQ(runProgram({"truncate", "-s", "8M", ext4Image}).exitCode, 0);
    ASSERT_EQ(runProgram({"mkfs.ext4", "-q", "-F", ext4Image}).exitCode, 0);
    ASSERT_EQ(runProgram({"mount", "-o", "loop", ext4Image, ext4}).exitCode, 0);
    ext4Mounted_ = true;

    std::ostringstream out, err;
    EXPECT_EQ(lumbra::cli::runCommand({"snapshots", ext4}, out, err), 0);
    EXPECT_EQ(out.str(), "No local Btrfs snapshots found on " + ext4 + ".\n");
    // A mistyped path is not a volume without snapshots.
    const std::string missing = folder_.file("missing");
    std::ostringstream missingOut, missingErr;
    EXPECT_EQ(lumbra::cli::runCommand({"snapshots", missing}, missingOut, missingErr), 1);
    EXPECT_EQ(missingOut.str(), "");
    EXPECT_EQ(missingErr.str(), "Error: Invalid path: " + missing + "\n");
    // The kernel lists snapshots only for root: an ordinary user sees none.
    if (!lumbra::testing::haveProgram("setpriv")) GTEST_SKIP() << "setpriv is not installed";
    // The built program is started as a separate process because runCommand would run inside this
    // test, which is root. Clearing the groups removes what root's memberships could still allow.
    const auto asUser = runProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", cliBinary(),
                                    "snapshots", mount_});
    EXPECT_EQ(asUser.exitCode, 0);
    EXPECT_EQ(asUser.out, "No local Btrfs snapshots found on " + mount_ + ".\n");
}

TEST_F(BtrfsSnapshotVolume, HelperMountsAListedSnapshotReadOnlyByIdAndOnce) {
    // The rows keep btrfs's order, oldest first, so rows[0] is snapshot 1 and rows[1] is snapshot
    // 2.
    const auto rows = platform::parseBtrfsSnapshotList(runProgram({"btrfs", "subvolume", "list", "-s", "-r", mount_}).out);
    ASSERT_EQ(rows.size(), 2u);
    const auto first = helper({"mount", mount_, "data/.snapshots/1/snapshot", "Lumbra-Snapshot-x"});
    ASSERT_EQ(first.exitCode, 0);
    // The folder name is the requested label followed by the subvolume id. The id is what keeps
    // two snapshots with the same label apart, as the second mount below shows.
    const std::string path = platform::snapshotMountBase(uid_) + "/Lumbra-Snapshot-x-" + std::to_string(rows[0].subvolumeID);
    EXPECT_EQ(first.out, path + "\n");

    const auto shown = nlohmann::json::parse(runProgram({"findmnt", "-J", path}).out);
    const std::string options = shown["filesystems"][0]["options"];
    EXPECT_TRUE(options.starts_with("ro,nosuid,nodev,noexec,")) << options;
    // Commas are added around the options and the value so that the whole number must match;
    // otherwise "subvolid=25" would also be found in "subvolid=257".
    EXPECT_NE(("," + options + ",").find(",subvolid=" + std::to_string(rows[0].subvolumeID) + ","), std::string::npos)
        << options;
    errno = 0;
    // The test is root, so file permissions would not stop the write. EROFS shows that the mount
    // itself is read-only.
    EXPECT_LT(::open((path + "/new.txt").c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600), 0);
    EXPECT_EQ(errno, EROFS);
    // This file was deleted from the live folder before snapshot 2, so finding it proves that the
    // older snapshot is the one mounted.
    EXPECT_TRUE(fs::exists(path + "/file3.txt"));

    EXPECT_EQ(helper({"mount", mount_, "data/.snapshots/1/snapshot", "Lumbra-Snapshot-x"}).out, path + "\n");
    EXPECT_EQ(mountsAt(path), 1u) << "the same snapshot twice is one mount";
    const auto other = helper({"mount", mount_, "data/.snapshots/2/snapshot", "Lumbra-Snapshot-x"});
    EXPECT_EQ(other.out, platform::snapshotMountBase(uid_) + "/Lumbra-Snapshot-x-" +
                             std::to_string(rows[1].subvolumeID) + "\n")
        << "two snapshots with one label never share a folder";

    // The diff of the mounted snapshot against the live subvolume.
    const std::string live = mount_ + "/data";
    const auto entries = lumbra::APFSSnapshotRescueEngine::diffSnapshotFolder("data/.snapshots/1/snapshot", path, live, 5000);
    // rsync works out the same comparison independently, so the engine's result is held against
    // another program and not against its own logic.
    const auto reference = lumbra::testing::rsyncWouldSend(path, live);
    ASSERT_TRUE(reference);
    EXPECT_EQ(lumbra::testing::diffByStatus(entries), *reference);
    // The reference is checked against the changes made in SetUp as well. Two empty results would
    // agree with each other, but they would fail here.
    EXPECT_EQ(reference->at(lumbra::SnapshotDiffEntry::DiffStatus::deletedFromLive),
              (std::set<std::string>{"file3.txt", ".hidden"}));
    EXPECT_EQ(reference->at(lumbra::SnapshotDiffEntry::DiffStatus::modifiedInLive),
              (std::set<std::string>{"photos/holiday.jpg"}));

    // The refusal is tried first, while the mount exists, and the count shows that it survived.
    // The owner's request then removes it, so the earlier failure was about the user and not the
    // path.
    EXPECT_NE(helper({"unmount", path}, uid_ + 1000).exitCode, 0) << "another user's mount";
    EXPECT_EQ(mountsAt(path), 1u);
    EXPECT_EQ(helper({"unmount", path}).exitCode, 0);
    EXPECT_EQ(mountsAt(path), 0u);
}

TEST_F(BtrfsSnapshotVolume, HelperRefusesWhatItCannotVouchFor) {
    const std::string base = platform::snapshotMountBase(uid_);
    // Each row spoils a request in its own way: the snapshot, the volume, the label, the number of
    // arguments or the verb. A value starting with "-" could be taken for an option, and a line
    // break in a label would split the one-line answer. The unmount row with "/../" begins with
    // the user's base folder as text but leads to another user's.
    const std::vector<std::vector<std::string>> refused{
        {"mount", mount_, "writable", "n"},                   // listed, but not read-only
        {"mount", mount_, "data", "n"},                       // not a snapshot
        {"mount", mount_, "data/.snapshots/9/snapshot", "n"}, // not listed at all
        {"mount", mount_, "-o", "n"},
        {"mount", mount_, "data/.snapshots/1/snapshot", "-o"},
        {"mount", "-o", "data/.snapshots/1/snapshot", "n"},
        {"mount", mount_, "data/.snapshots/1/snapshot", "../x"},
        {"mount", mount_, "data/.snapshots/1/snapshot", "a/b"},
        {"mount", mount_, "data/.snapshots/1/snapshot", "a\nb"},
        {"mount", mount_ + "/data", "data/.snapshots/1/snapshot", "n"},  // not a mount point
        {"mount", folder_.path().string(), "data/.snapshots/1/snapshot", "n"},
        {"mount", mount_, "data/.snapshots/1/snapshot"},
        {"unmount", mount_},                                  // the volume's own mount
        {"unmount", base + "/../" + std::to_string(uid_ + 1) + "/x-257"},
        {"remove", mount_},
    };
    for (const auto& arguments : refused) {
        // On success the helper prints the mounted path, so a refusal must leave the output empty
        // as well as return a failure code.
        const auto outcome = helper(arguments);
        std::string shown;
        for (const auto& argument : arguments) shown += argument + " ";
        EXPECT_NE(outcome.exitCode, 0) << shown;
        EXPECT_EQ(outcome.out, "") << shown;
    }
    // Checked once after all rows, so a mount left behind by any refused request shows up here.
    EXPECT_EQ(mountsBelow(base), 0u);
    EXPECT_EQ(mountsAt(mount_), 1u) << "the fixture's own mount stays";

    // A symbolic link planted where the user's base folder belongs.
    const uid_t planted = uid_ + 1000;
    // Success here also shows that the arguments are good, so the refusal of the same request
    // below can be put down to the planted link.
    ASSERT_EQ(helper({"mount", mount_, "data/.snapshots/1/snapshot", "n"}).exitCode, 0);  // makes the parents
    const fs::path elsewhere = folder_.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, platform::snapshotMountBase(planted));
    EXPECT_NE(helper({"mount", mount_, "data/.snapshots/1/snapshot", "n"}, planted).exitCode, 0);
    EXPECT_EQ(mountsBelow(elsewhere.string()), 0u);
    // The mount count alone would miss a folder created through the link and then left unused, so
    // the target must also still be empty.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

}  // namespace
