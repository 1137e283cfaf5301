// The root helpers against a mount table made long on purpose, a mount point
// the caller cannot reach and a caller who keeps making snapshot mounts. The
// long tables are made in a mount namespace of the test's own (bind mounts of
// a folder with a long path onto itself), which the test leaves again before
// it ends; the helpers started meanwhile see that table. Needs what the other
// helper tests need; skips without it.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Devices/MountTable.hpp"
#include "Platform/Devices/SmallFiles.hpp"
#include "Platform/HelperLiveSupport.hpp"
#include "Platform/Snapshots/BtrfsSnapshots.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testsupport::helpers;

// Longer than any table the helpers once read in part (they stopped at 4 MiB).
constexpr std::size_t longTableBytes = std::size_t{5} << 20;

std::size_t mountTableBytes() {
    return platform::readWholeFile("/proc/self/mountinfo", std::size_t{1} << 30).value_or("").size();
}

// Bind mounts of one folder with a path of 3.5 KB onto itself (each adds
// about 7 KB to the table: the folder's root and its mount point) until the
// table holds more than `bytes`. The size reached, or 0 when a mount failed.
std::size_t lengthenMountTable(const fs::path& scratch, std::size_t bytes) {
    fs::path deep = scratch / "long";
    for (int level = 0; level < 14; ++level) deep /= std::string(250, static_cast<char>('a' + level));
    fs::create_directories(deep);
    for (int mount = 0; mount < 20000; ++mount) {
        if (mount % 64 == 0) {
            if (const std::size_t reached = mountTableBytes(); reached > bytes) return reached;
        }
        if (::mount(deep.c_str(), deep.c_str(), nullptr, MS_BIND, nullptr) != 0) return 0;
    }
    return 0;
}

class LongMountTable : public HelperAttack {
protected:
    std::string snapshotFolder(const Account& account, const std::string& name, std::uint64_t tree) const {
        return platform::snapshotMountBase(account.uid) + "/" + platform::snapshotMountFolderName(name, tree);
    }

    // The neighbour's read-only snapshot "snaps/photos-1" behind ordinary
    // 0755 folders of the volume, which the user reaches; its tree id.
    std::uint64_t neighboursPhotos() {
        const fs::path snaps = fs::path(volume_) / "snaps";
        fs::create_directory(snaps);
        EXPECT_EQ(::chown(snaps.c_str(), neighbour().uid, neighbour().gid), 0);
        EXPECT_EQ(asUser(neighbour(), {"btrfs", "subvolume", "snapshot", "-r", volume_ + "/home/b/mine",
                                       (snaps / "photos-1").string()})
                      .exitCode,
                  0);
        return treeID((snaps / "photos-1").string());
    }

    // The volume mounted a second time at `folder`/Backup, `folder` being the
    // neighbour's 0700 folder, as a desktop mounts a removable disk below
    // /media/<user> (TearDown unmounts it).
    std::string mountInNeighboursFolder(const fs::path& folder) {
        const fs::path backup = folder / "Backup";
        fs::create_directories(backup);
        EXPECT_EQ(::chown(folder.c_str(), neighbour().uid, neighbour().gid), 0);
        fs::permissions(folder, fs::perms::owner_all);
        EXPECT_EQ(::mount(loop_.c_str(), backup.c_str(), "btrfs", MS_NOSUID | MS_NODEV, nullptr), 0)
            << std::strerror(errno);
        return backup.string();
    }
};

// /var mounted after the table grew past what the helpers once read: the
// open helper still finds it and refuses its device, which it hands out
// before /var is mounted. The volume's loop is bound from inside the test's
// namespace: the kernel names a loop's image by its path from the root of the
// namespace that bound it, and inside a chroot a loop bound before entering
// the namespace names a path the helper there rightly cannot open.
TEST_F(LongMountTable, TheOpenHelperRefusesTheDeviceOfAVarMountedAfterALongTable) {
    if (!fs::is_directory("/var")) GTEST_SKIP() << "no /var folder to mount the volume on";
    PrivateMountNamespace inside;
    if (!inside.why().empty()) GTEST_SKIP() << inside.why();
    const std::string image = folder_.file("var.img");
    ASSERT_EQ(runProgram({"truncate", "-s", "256M", image}).exitCode, 0);
    ASSERT_EQ(runProgram({"mkfs.btrfs", "-q", image}).exitCode, 0);
    const ScratchLoop var(image);
    if (var.device().empty()) GTEST_SKIP() << "no free loop device";
    const std::size_t reached = lengthenMountTable(folder_.path(), longTableBytes);
    ASSERT_GT(reached, longTableBytes) << "the table could not be made long";

    const auto before = handOver(asPkexecStartsIt(user().uid, openHelper, {var.device()}));
    EXPECT_EQ(before.status, 0) << "outside every system folder it opens: " << before.error;
    ASSERT_EQ(::mount(var.device().c_str(), "/var", "btrfs", MS_NOSUID | MS_NODEV, nullptr), 0) << std::strerror(errno);
    const auto after = handOver(asPkexecStartsIt(user().uid, openHelper, {var.device()}));
    ::umount2("/var", MNT_DETACH);
    EXPECT_EQ(after.status, 2) << "with " << reached << " bytes of mount table: " << after.error;
    EXPECT_EQ(after.fd, -1);
    EXPECT_NE(after.error.find("holds the running system"), std::string::npos) << after.error;
}

// A snapshot mount made after a long table is unmounted again; a Btrfs
// volume mounted after it is found as a Btrfs mount point.
TEST_F(LongMountTable, ASnapshotMountedAfterALongTableIsMountedAndUnmounted) {
    const std::string late = folder_.file("late");
    fs::create_directory(late);
    PrivateMountNamespace inside;
    if (!inside.why().empty()) GTEST_SKIP() << inside.why();
    ASSERT_GT(lengthenMountTable(folder_.path(), longTableBytes), longTableBytes) << "the table could not be made long";
    ASSERT_EQ(::mount(loop_.c_str(), late.c_str(), "btrfs", MS_NOSUID | MS_NODEV, nullptr), 0) << std::strerror(errno);

    const struct {
        std::string volume;
        std::string name;
        const char* why;
    } cases[] = {
        {volume_, "early", "the volume was mounted before the table grew"},
        {late, "late", "the volume was mounted after the table grew"},
    };
    for (const auto& c : cases) {
        const std::string path = snapshotFolder(user(), c.name, ownSnapshotID_);
        const auto mounted = snapshotsSaying(user(), {"mount", c.volume, "home/a/snap", c.name});
        EXPECT_EQ(mounted.exitCode, 0) << c.why << ": " << mounted.out;
        EXPECT_EQ(mounted.out, path + "\n") << c.why;
        EXPECT_EQ(asUser(user(), {"cat", path + "/own.txt"}).out, "mine\n") << c.why;
        const auto unmounted = snapshotsSaying(user(), {"unmount", path});
        EXPECT_EQ(unmounted.exitCode, 0) << c.why << ": " << unmounted.out;
        EXPECT_EQ(mountsBelow(platform::snapshotMountBase(user().uid)).size(), 0u) << c.why;
        EXPECT_FALSE(fs::exists(path)) << c.why;
    }
}

// The volume mounted a second time behind the neighbour's 0700 folder: a
// snapshot that lies behind open folders of the volume is still out of the
// user's reach there.
TEST_F(LongMountTable, ASnapshotBehindAMountPointTheCallerCannotReachIsNotMountedForHim) {
    const fs::path backup = mountInNeighboursFolder(fs::path(folder_.file("media")) / "b");
    const std::uint64_t photos = neighboursPhotos();
    ASSERT_FALSE(HasFailure());
    ASSERT_NE(asUser(user(), {"stat", backup.string()}).exitCode, 0) << "the user cannot even see the mount point";

    const struct {
        const Account* caller;
        std::string volume;
        int status;
        const char* why;
    } cases[] = {
        {&user(), backup.string(), 3, "the user through the neighbour's mount point"},
        {&user(), volume_, 0, "the user through a mount point he reaches"},
        {&neighbour(), backup.string(), 0, "the neighbour through her own mount point"},
    };
    for (const auto& c : cases) {
        const auto outcome = snapshotsSaying(*c.caller, {"mount", c.volume, "snaps/photos-1", "x"});
        EXPECT_EQ(outcome.exitCode, c.status) << c.why << ": " << outcome.out;
        const std::string path = snapshotFolder(*c.caller, "x", photos);
        if (c.status == 0) {
            EXPECT_EQ(outcome.out, path + "\n") << c.why;
            EXPECT_EQ(asUser(*c.caller, {"cat", path + "/own.txt"}).out, "theirs\n") << c.why;
            ASSERT_EQ(snapshots(*c.caller, {"unmount", path}).exitCode, 0) << c.why;
        } else {
            EXPECT_NE(outcome.out.find("needs an authorization of its own"), std::string::npos) << outcome.out;
            EXPECT_EQ(helperMountsOf(photos), std::vector<std::string>{}) << c.why;
            EXPECT_FALSE(fs::exists(path)) << c.why;
        }
    }
}

// The neighbour's disk is mounted in her 0700 folder, as a desktop mounts
// one, and nothing else of it is in the user's reach but other mounts of the
// same volume: its subvolume "shared" mounted on its own, a bind of that
// mount, and a snapshot of hers an administrator once mounted for him. Named
// as the mount point with her snapshot's path, none of them leads to it; a
// snapshot below the subvolume he names is his to mount.
TEST_F(LongMountTable, ASnapshotIsReachedOnlyThroughTheMountTheCallerNames) {
    const fs::path backup = mountInNeighboursFolder(fs::path(folder_.file("media")) / "b");
    const std::uint64_t photos = neighboursPhotos();
    ASSERT_EQ(asUser(neighbour(), {"btrfs", "subvolume", "snapshot", "-r", volume_ + "/home/b/mine",
                                   volume_ + "/snaps/public-1"})
                  .exitCode,
              0);
    ASSERT_EQ(runProgram({"btrfs", "subvolume", "create", volume_ + "/shared"}).exitCode, 0);
    ASSERT_EQ(runProgram({"btrfs", "subvolume", "snapshot", "-r", volume_ + "/home/a/mine",
                          volume_ + "/shared/mine-1"})
                  .exitCode,
              0);
    const std::uint64_t sharedSnapshot = treeID(volume_ + "/shared/mine-1");
    const std::uint64_t publicSnapshot = treeID(volume_ + "/snaps/public-1");

    // Mounts the user reaches, in a folder of their own.
    lumbra::testing::ScratchFolder srv;
    fs::permissions(srv.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const std::string shared = srv.file("shared"), bound = srv.file("bound");
    fs::create_directories(shared);
    fs::create_directories(bound);
    // Gone before the folder is removed, however the test ends.
    struct Unmount {
        std::vector<std::string> paths;
        ~Unmount() {
            for (const auto& path : paths) ::umount2(path.c_str(), MNT_DETACH);
        }
    } unmount{{bound, shared}};
    ASSERT_EQ(::mount(loop_.c_str(), shared.c_str(), "btrfs", MS_NOSUID | MS_NODEV, "subvol=shared"), 0)
        << std::strerror(errno);
    ASSERT_EQ(::mount(shared.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    const auto approved = snapshotsSaying(user(), {"mount-restricted", backup.string(), "snaps/public-1", "p"});
    ASSERT_EQ(approved.exitCode, 0) << approved.out;
    const std::string approvedPath = snapshotFolder(user(), "p", publicSnapshot);
    // The volume's own mount point is as closed to him as the neighbour's.
    fs::permissions(folder_.path(), fs::perms::owner_all);
    ASSERT_NE(asUser(user(), {"stat", volume_ + "/snaps/photos-1"}).exitCode, 0);
    ASSERT_FALSE(HasFailure());

    const struct {
        std::string mountPoint;
        std::string snapshot;
        int status;
        std::uint64_t tree;
        const char* why;
    } cases[] = {
        {shared, "snaps/photos-1", 3, photos, "a mount of the subvolume shared"},
        {bound, "snaps/photos-1", 3, photos, "a bind of the subvolume's mount"},
        {approvedPath, "snaps/photos-1", 2, photos, "a snapshot this helper mounted for him before"},
        {approvedPath, "snaps/public-1", 2, publicSnapshot, "the approved snapshot through its own mount"},
        {shared, "shared/mine-1", 0, sharedSnapshot, "a snapshot below the subvolume he names"},
        {bound, "shared/mine-1", 0, sharedSnapshot, "the same through the bind"},
    };
    for (const auto& c : cases) {
        const auto outcome = snapshotsSaying(user(), {"mount", c.mountPoint, c.snapshot, "x"});
        EXPECT_EQ(outcome.exitCode, c.status) << c.why << ": " << outcome.out;
        const std::string path = snapshotFolder(user(), "x", c.tree);
        if (c.status == 0) {
            EXPECT_EQ(outcome.out, path + "\n") << c.why;
            EXPECT_EQ(asUser(user(), {"cat", path + "/own.txt"}).out, "mine\n") << c.why;
            EXPECT_EQ(snapshots(user(), {"unmount", path}).exitCode, 0) << c.why;
        } else {
            EXPECT_FALSE(fs::exists(path)) << c.why;
        }
    }
    EXPECT_EQ(helperMountsOf(photos), std::vector<std::string>{});
    EXPECT_EQ(helperMountsOf(publicSnapshot), std::vector<std::string>{approvedPath});
}

// The neighbour's folder holding the mount point sits in a shared group folder
// (2775, no sticky bit), and the user keeps exchanging it with a folder of his
// own that holds a plain "Backup" (renameat2 RENAME_EXCHANGE). Whichever
// moment each request meets, what the user opens at the path is never the
// root of the mount that was checked, and nothing is mounted for him.
TEST_F(LongMountTable, AFolderExchangedAboveTheMountPointMountsNothing) {
    const fs::path shared = fs::path(folder_.file("shared"));
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), 0, user().gid), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    const std::string backup = mountInNeighboursFolder(shared / "theirs");
    const fs::path decoy = shared / "decoy";
    fs::create_directories(decoy / "Backup");
    for (const auto& path : {decoy, decoy / "Backup"}) ASSERT_EQ(::chown(path.c_str(), user().uid, user().gid), 0);
    const std::uint64_t photos = neighboursPhotos();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(snapshots(user(), {"mount", backup, "snaps/photos-1", "x"}).exitCode, 3);

    startExchanging(user(), shared / "theirs", decoy);
    ASSERT_FALSE(HasFailure());
    int mounted = 0, checked = 0;
    for (int request = 0; request < 200; ++request) {
        const auto outcome = snapshots(user(), {"mount", backup, "snaps/photos-1", "x"});
        if (outcome.exitCode == 0) ++mounted;
        if (outcome.exitCode == 3) ++checked;  // root found the mount; the user's walk did not reach it
    }
    EXPECT_EQ(helperMountsOf(photos), std::vector<std::string>{})
        << "the neighbour's snapshot was mounted for the user (" << mounted << " requests succeeded)";
    EXPECT_EQ(mounted, 0);
    RecordProperty("refused_after_the_check", checked);
}

// One user holds a bounded number of snapshot mounts: the next is refused
// with its own status and nothing is mounted; the same mount asked for again,
// another user's mounts, and a new mount after an unmount are not held back.
TEST_F(LongMountTable, OneUserHoldsNoMoreThanTheLimitOfSnapshotMounts) {
    const std::string base = platform::snapshotMountBase(user().uid);
    for (int held = 0; held < platform::maximumSnapshotMountsPerUser; ++held)
        ASSERT_EQ(snapshots(user(), {"mount", volume_, "home/a/snap", "m" + std::to_string(held)}).exitCode, 0)
            << held;
    ASSERT_EQ(mountsBelow(base).size(), static_cast<std::size_t>(platform::maximumSnapshotMountsPerUser));

    const auto beyond = snapshotsSaying(user(), {"mount", volume_, "home/a/snap", "over"});
    EXPECT_EQ(beyond.exitCode, platform::snapshotHelperTooManyMounts) << beyond.out;
    EXPECT_NE(beyond.out.find("as many as one user may"), std::string::npos) << beyond.out;
    EXPECT_FALSE(fs::exists(snapshotFolder(user(), "over", ownSnapshotID_)));
    EXPECT_EQ(mountsBelow(base).size(), static_cast<std::size_t>(platform::maximumSnapshotMountsPerUser));

    const std::string first = snapshotFolder(user(), "m0", ownSnapshotID_);
    EXPECT_EQ(snapshots(user(), {"mount", volume_, "home/a/snap", "m0"}).out, first + "\n")
        << "a mount held already is handed back";
    EXPECT_EQ(snapshots(neighbour(), {"mount", volume_, "home/b/snap", "own"}).exitCode, 0)
        << "the neighbour's mounts are counted apart";
    ASSERT_EQ(snapshots(user(), {"unmount", first}).exitCode, 0);
    EXPECT_EQ(snapshots(user(), {"mount", volume_, "home/a/snap", "over"}).exitCode, 0) << "below the limit again";
}

}  // namespace
