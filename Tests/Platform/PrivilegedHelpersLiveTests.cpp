// The two root helpers attacked as a local user would: throw-away accounts
// (made and removed here), a Btrfs loop volume, and the helpers started the
// way pkexec starts them (an empty environment with PKEXEC_UID). Needs root,
// loop devices, btrfs-progs, useradd and setpriv; skips without them.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/Devices/MountTable.hpp"
#include "Platform/Process/DescriptorPassing.hpp"
#include "Platform/Snapshots/BtrfsSnapshots.hpp"

namespace {

namespace fs = std::filesystem;
using lumbra::testing::ProgramResult;
using lumbra::testing::runProgram;

const std::string openHelper = std::string(LUMBRA_BINARY_DIR) + "/lumbra-open-helper";
const std::string snapshotHelper = std::string(LUMBRA_BINARY_DIR) + "/lumbra-snapshot-helper";

std::vector<std::string> asPkexecStartsIt(uid_t caller, const std::string& helper,
                                          const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                     "PKEXEC_UID=" + std::to_string(caller), helper};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::vector<platform::MountEntry> mountsBelow(const std::string& folder) {
    std::vector<platform::MountEntry> found;
    for (auto& entry : platform::readMountTable())
        if (entry.mountPoint == folder || entry.mountPoint.starts_with(folder + "/")) found.push_back(entry);
    return found;
}

// A throw-away account: made with useradd in a group of its own choosing,
// removed with userdel when the test ends.
struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// One Btrfs volume on a loop device, a group with two members, a root-only
// subvolume and read-only snapshot behind a 0700 folder, and a folder of
// the first member's own.
class HelperAttack : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: it makes accounts and mounts a Btrfs loop volume";
        for (const char* tool : {"mkfs.btrfs", "btrfs", "useradd", "userdel", "groupadd", "groupdel", "setpriv",
                                 "losetup", "findmnt"})
            if (!lumbra::testing::haveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
        if (!fs::exists("/dev/loop-control")) GTEST_SKIP() << "no loop devices";
        if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is not installed";
        fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
        const std::string image = folder_.file("btrfs.img");
        volume_ = folder_.file("volume");
        fs::create_directory(volume_);
        ASSERT_EQ(runProgram({"truncate", "-s", "256M", image}).exitCode, 0);
        ASSERT_EQ(runProgram({"mkfs.btrfs", "-q", image}).exitCode, 0);
        // losetup picks a free device; other tests use loop devices at the same time.
        const auto attached = runProgram({"losetup", "--find", "--show", image});
        if (attached.exitCode != 0) GTEST_SKIP() << "no free loop device";
        loop_ = platform::trimmed(attached.out);
        if (runProgram({"mount", loop_, volume_}).exitCode != 0)
            GTEST_SKIP() << "cannot mount a Btrfs loop volume here (no btrfs module)";
        mounted_ = true;

        const std::string suffix = std::to_string(::getpid() % 100000);
        group_ = "lumbrat" + suffix;
        ASSERT_EQ(runProgram({"groupadd", group_}).exitCode, 0);
        groupMade_ = true;
        for (const char* who : {"a", "b"}) {
            Account account{"lumbrat" + suffix + who};
            ASSERT_EQ(runProgram({"useradd", "-M", "-N", "-g", group_, "-d", "/nonexistent", "-s", "/usr/sbin/nologin",
                                  account.name})
                          .exitCode,
                      0);
            accounts_.push_back(account);
            const auto id = runProgram({"id", "-u", account.name});
            accounts_.back().uid = static_cast<uid_t>(std::stoul(id.out));
            accounts_.back().gid = static_cast<gid_t>(std::stoul(runProgram({"id", "-g", account.name}).out));
        }
        ASSERT_EQ(accounts_[0].gid, accounts_[1].gid);

        // Root's own: a subvolume and a read-only snapshot behind a 0700 folder.
        const fs::path vault = fs::path(volume_) / "vault";
        fs::create_directory(vault);
        fs::permissions(vault, fs::perms::owner_all);
        ASSERT_EQ(runProgram({"btrfs", "subvolume", "create", (vault / "secret").string()}).exitCode, 0);
        lumbra::testing::writeFile((vault / "secret" / "root-only.txt").string(), "root only");
        ASSERT_EQ(runProgram({"btrfs", "subvolume", "snapshot", "-r", (vault / "secret").string(),
                              (vault / "secret-ro").string()})
                      .exitCode,
                  0);
        secretID_ = treeID((vault / "secret").string());

        // The first member's folder, subvolume and read-only snapshot, made as that user.
        const fs::path home = fs::path(volume_) / "home";
        fs::create_directories(home / "a");
        ASSERT_EQ(::chown((home / "a").c_str(), user().uid, user().gid), 0);
        ASSERT_EQ(asUser(user(), {"btrfs", "subvolume", "create", (home / "a" / "mine").string()}).exitCode, 0);
        ASSERT_EQ(asUser(user(), {"sh", "-c", "echo mine > " + (home / "a" / "mine" / "own.txt").string()}).exitCode, 0);
        ASSERT_EQ(asUser(user(), {"btrfs", "subvolume", "snapshot", "-r", (home / "a" / "mine").string(),
                                  (home / "a" / "snap").string()})
                      .exitCode,
                  0);
        ownSnapshotID_ = treeID((home / "a" / "snap").string());
    }

    void TearDown() override {
        for (const pid_t holder : holders_) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        for (const auto& account : accounts_) {
            const std::string base = platform::snapshotMountBase(account.uid);
            for (const auto& entry : mountsBelow(base)) runProgram({"umount", "-l", entry.mountPoint});
            std::error_code ignored;
            fs::remove_all(base, ignored);
        }
        for (const auto& entry : platform::readMountTable())
            if (entry.source == loop_ && entry.mountPoint != volume_) runProgram({"umount", "-l", entry.mountPoint});
        if (mounted_) runProgram({"umount", volume_});
        if (!loop_.empty()) runProgram({"losetup", "-d", loop_});
        for (const auto& account : accounts_) runProgram({"userdel", account.name});
        if (groupMade_) runProgram({"groupdel", group_});
    }

    const Account& user() const { return accounts_[0]; }
    const Account& neighbour() const { return accounts_[1]; }

    static ProgramResult asUser(const Account& account, const std::vector<std::string>& command) {
        std::vector<std::string> full{"setpriv", "--reuid=" + std::to_string(account.uid),
                                      "--regid=" + std::to_string(account.gid), "--init-groups"};
        full.insert(full.end(), command.begin(), command.end());
        return runProgram(full);
    }

    static std::uint64_t treeID(const std::string& path) {
        return std::stoull(runProgram({"btrfs", "inspect-internal", "rootid", path}).out);
    }
    std::string treeIDText(const std::string& below) const {
        return std::to_string(treeID(volume_ + "/" + below));
    }

    ProgramResult snapshots(const Account& caller, const std::vector<std::string>& arguments) {
        return runProgram(asPkexecStartsIt(caller.uid, snapshotHelper, arguments));
    }

    // Mounts of this volume anywhere but its own mount point.
    std::vector<std::string> helperMountsOf(std::uint64_t tree) const {
        std::vector<std::string> found;
        for (const auto& entry : platform::readMountTable())
            if (entry.source == loop_ && entry.mountPoint != volume_ &&
                platform::hasMountOption(entry.superOptions, "subvolid=" + std::to_string(tree)))
                found.push_back(entry.mountPoint);
        return found;
    }

    lumbra::testing::ScratchFolder folder_;
    std::string volume_, loop_, group_;
    bool mounted_ = false, groupMade_ = false;
    std::vector<Account> accounts_;
    std::vector<pid_t> holders_;
    std::uint64_t secretID_ = 0, ownSnapshotID_ = 0;
};

TEST_F(HelperAttack, ANamedSnapshotMountsOnlyThatReadOnlySnapshotAndARefusalLeavesNoMount) {
    // A snapshot of the user's own whose name forges a listing row pointing at
    // root's subvolume.
    const std::string forged =
        "x\nID " + std::to_string(secretID_) + " gen 1 top level 5 path fake";
    const fs::path mine = fs::path(volume_) / "home" / "a";
    ASSERT_EQ(asUser(user(), {"btrfs", "subvolume", "snapshot", "-r", (mine / "mine").string(), (mine / forged).string()})
                  .exitCode,
              0);
    // The user keeps trying to enter the folder the forged row would be mounted
    // on, so that an unmount after the mount finds it busy.
    const std::string base = platform::snapshotMountBase(user().uid);
    const std::string target = base + "/n-" + std::to_string(secretID_);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::execlp("setpriv", "setpriv", ("--reuid=" + std::to_string(user().uid)).c_str(),
                 ("--regid=" + std::to_string(user().gid)).c_str(), "--init-groups", "/usr/bin/python3", "-c",
                 "import os, sys\n"
                 "t = sys.argv[1]\n"
                 "while True:\n"
                 "    try:\n"
                 "        os.chdir(t)\n"
                 "        if os.stat('.').st_dev != os.stat('..').st_dev:\n"
                 "            while True: os.listdir('.')\n"
                 "        os.chdir('/')\n"
                 "    except OSError:\n"
                 "        pass\n",
                 target.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    holders_.push_back(holder);

    struct Case {
        std::string snapshot;
        const char* why;
    };
    const Case refused[] = {
        {"fake", "the forged row's path"},
        {"home/a/" + forged, "a control character"},
        {"vault/secret", "root's writable subvolume"},
        {"home/a/mine", "the user's writable subvolume"},
        {".", "the top level"},
        {"vault/..", "the top level again"},
        {"../vault/secret-ro", "a path leaving the top level"},
        {"home/a/link", "a symbolic link to root's snapshot"},
        {"vault/secret-ro/root-only.txt", "a file inside a snapshot"},
    };
    ASSERT_EQ(asUser(user(), {"ln", "-s", "../../vault/secret-ro", (mine / "link").string()}).exitCode, 0);
    for (const Case& c : refused) {
        const auto outcome = snapshots(user(), {"mount", volume_, c.snapshot, "n"});
        EXPECT_NE(outcome.exitCode, 0) << c.why;
        EXPECT_EQ(outcome.out, "") << c.why;
    }
    // The forged row again and again, while the user holds on to the folder.
    for (int round = 0; round < 30; ++round) EXPECT_NE(snapshots(user(), {"mount", volume_, "fake", "n"}).exitCode, 0);
    EXPECT_EQ(helperMountsOf(secretID_), std::vector<std::string>{}) << "root's subvolume stays unmounted";
    EXPECT_EQ(helperMountsOf(5), std::vector<std::string>{}) << "the top level stays unmounted";
    EXPECT_EQ(mountsBelow(base).size(), 0u);
    EXPECT_EQ(platform::trimmed(runProgram({"findmnt", "-n", "-S", loop_, "-o", "TARGET"}).out), volume_);

    // The user's own read-only snapshot mounts, by its own tree id and nothing else.
    const auto own = snapshots(user(), {"mount", volume_, "home/a/snap", "n"});
    ASSERT_EQ(own.exitCode, 0);
    const std::string path = base + "/n-" + std::to_string(ownSnapshotID_);
    EXPECT_EQ(own.out, path + "\n");
    EXPECT_EQ(helperMountsOf(ownSnapshotID_), std::vector<std::string>{path});
    EXPECT_EQ(asUser(user(), {"cat", path + "/own.txt"}).out, "mine\n");
    EXPECT_EQ(snapshots(user(), {"mount", volume_, "home/a/snap", "n"}).out, path + "\n");
    EXPECT_EQ(mountsBelow(path).size(), 1u) << "the same snapshot twice is one mount";
}

TEST_F(HelperAttack, OnlyTheCallerEntersItsMountsAndAnUnmountTakesTheFolderAway) {
    const std::string base = platform::snapshotMountBase(user().uid);
    // A folder a mount left behind before: the next mount removes it.
    ASSERT_EQ(snapshots(user(), {"mount", volume_, "home/a/snap", "n"}).exitCode, 0);
    const std::string path = base + "/n-" + std::to_string(ownSnapshotID_);
    ASSERT_EQ(runProgram({"umount", path}).exitCode, 0);
    ASSERT_TRUE(fs::is_directory(path));
    ASSERT_EQ(snapshots(user(), {"mount", volume_, "vault/secret-ro", "s"}).exitCode, 0);
    EXPECT_FALSE(fs::exists(path)) << "an empty folder left behind is removed at the next mount";
    const std::string secret = base + "/s-" + treeIDText("vault/secret-ro");

    // The owner reads its mount; a member of the same primary group neither lists nor reads it.
    EXPECT_EQ(asUser(user(), {"cat", secret + "/root-only.txt"}).out, "root only");
    EXPECT_NE(asUser(neighbour(), {"ls", base}).exitCode, 0);
    EXPECT_NE(asUser(neighbour(), {"cat", secret + "/root-only.txt"}).exitCode, 0);
    EXPECT_EQ(asUser(neighbour(), {"cat", secret + "/root-only.txt"}).out, "");
    // Nor may the neighbour unmount it.
    EXPECT_NE(snapshots(neighbour(), {"unmount", secret}).exitCode, 0);
    EXPECT_EQ(mountsBelow(secret).size(), 1u);

    // Unmounted, even while the owner holds it open, and its folder is gone.
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        if (::setgid(user().gid) != 0 || ::setuid(user().uid) != 0 || ::chdir(secret.c_str()) != 0) ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    holders_.push_back(holder);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(snapshots(user(), {"unmount", secret}).exitCode, 0);
    EXPECT_EQ(mountsBelow(base).size(), 0u);
    EXPECT_FALSE(fs::exists(secret));
}

TEST_F(HelperAttack, TheOpenHelperRefusesTheDiskOfTheRunningSystem) {
    const auto systemDisks = platform::protectedSystemDisks();
    // The helper's answer and whether a descriptor came back, with standard
    // output a socket as pkexec leaves it for the app.
    const auto open = [&](const std::string& device) {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const auto command = asPkexecStartsIt(user().uid, openHelper, {device});
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pair[1], STDOUT_FILENO);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            std::vector<char*> argv;
            for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pair[1]);
        int status = 0;
        ::waitpid(child, &status, 0);
        const auto message = platform::receiveDescriptor(pair[0]);
        ::close(pair[0]);
        if (message.fd >= 0) ::close(message.fd);
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, message.fd >= 0);
    };
    // A disk that is not the system's opens: the refusal below is the rule's.
    EXPECT_EQ(open(loop_), std::make_pair(0, true));
    if (systemDisks.empty()) GTEST_SKIP() << "no disk of this machine holds / (a container root?)";
    for (const auto& disk : systemDisks) {
        EXPECT_EQ(open("/dev/" + disk), std::make_pair(2, false)) << disk;
    }
}

}  // namespace
