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

#include "Platform/Devices/MountTable.hpp"
#include "Platform/Devices/SmallFiles.hpp"
#include "Platform/HelperLiveSupport.hpp"
#include "Platform/Snapshots/BtrfsSnapshots.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testsupport::helpers;

// Longer than any table the helpers once read in part (they stopped at 4 MiB).
constexpr std::size_t longTableBytes = std::size_t{5} << 20;

// This process in a private copy of its mount namespace while the object
// lives; the original namespace and working folder come back at the end, and
// the copy, with every mount made in it, goes away.
class PrivateMountNamespace {
public:
    PrivateMountNamespace() {
        original_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        workingFolder_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (original_ < 0 || workingFolder_ < 0) {
            why_ = std::string("cannot hold on to the mount namespace: ") + std::strerror(errno);
            return;
        }
        // Refused while other threads share this process's file-system state.
        if (::unshare(CLONE_NEWNS) != 0) {
            why_ = std::string("cannot make a mount namespace here: ") + std::strerror(errno);
            return;
        }
        entered_ = true;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            why_ = std::string("cannot make the mount namespace private: ") + std::strerror(errno);
    }
    ~PrivateMountNamespace() {
        if (entered_ && (::setns(original_, CLONE_NEWNS) != 0 || ::fchdir(workingFolder_) != 0)) {
            // Every later test would run among this test's mounts.
            std::fprintf(stderr, "cannot return to the original mount namespace: %s\n", std::strerror(errno));
            std::abort();
        }
        if (original_ >= 0) ::close(original_);
        if (workingFolder_ >= 0) ::close(workingFolder_);
    }
    PrivateMountNamespace(const PrivateMountNamespace&) = delete;
    PrivateMountNamespace& operator=(const PrivateMountNamespace&) = delete;

    /// Why the namespace could not be made, or "" when the test runs in it.
    const std::string& why() const { return why_; }

private:
    int original_ = -1;
    int workingFolder_ = -1;
    bool entered_ = false;
    std::string why_;
};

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
// before /var is mounted.
TEST_F(LongMountTable, TheOpenHelperRefusesTheDeviceOfAVarMountedAfterALongTable) {
    if (!fs::is_directory("/var")) GTEST_SKIP() << "no /var folder to mount the volume on";
    PrivateMountNamespace inside;
    if (!inside.why().empty()) GTEST_SKIP() << inside.why();
    const std::size_t reached = lengthenMountTable(folder_.path(), longTableBytes);
    ASSERT_GT(reached, longTableBytes) << "the table could not be made long";

    const auto before = handOver(asPkexecStartsIt(user().uid, openHelper, {loop_}));
    EXPECT_EQ(before.status, 0) << "outside every system folder it opens: " << before.error;
    ASSERT_EQ(::mount(loop_.c_str(), "/var", "btrfs", MS_NOSUID | MS_NODEV, nullptr), 0) << std::strerror(errno);
    const auto after = handOver(asPkexecStartsIt(user().uid, openHelper, {loop_}));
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
