// The two root helpers attacked as a local user would: throw-away accounts
// (made and removed here), a Btrfs loop volume, and the helpers started the
// way pkexec starts them (an empty environment with PKEXEC_UID). Needs root,
// loop devices, btrfs-progs, useradd and setpriv; skips without them.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/loop.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <thread>
#include <tuple>

#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/Devices/MountTable.hpp"
#include "Platform/Process/DescriptorPassing.hpp"
#include "Platform/Snapshots/BtrfsSnapshots.hpp"
#include "Platform/HelperLiveSupport.hpp"

namespace {

namespace fs = std::filesystem;
using lumbra::testing::ProgramResult;
using lumbra::testing::runProgram;

using namespace testsupport::helpers;

// Binds a socket file over `file` (in a private mount namespace), so that
// every open of it fails with ENXIO: a lookup that fails for another reason
// than the name not being there. What went wrong, or nothing.
std::string answerEnxioAt(const std::string& socketPath, const std::string& file) {
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return std::string("socket: ") + std::strerror(errno);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) return "the socket's path is too long";
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const bool bound = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const int error = errno;
    ::close(listener);
    if (!bound) return std::string("bind: ") + std::strerror(error);
    if (::mount(socketPath.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return std::string("mount: ") + std::strerror(errno);
    return {};
}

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
    ASSERT_EQ(snapshots(user(), {"mount-restricted", volume_, "vault/secret-ro", "s"}).exitCode, 0);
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

// A kept authorization reaches only snapshots the caller could reach through
// the volume's own folders; any other is mounted only under its own action.
TEST_F(HelperAttack, ASnapshotBeyondTheCallersFoldersNeedsItsOwnAuthorization) {
    const std::string base = platform::snapshotMountBase(user().uid);
    struct Case {
        std::string snapshot;
        int status;
        const char* why;
    };
    const Case cases[] = {
        {"home/b/snap", 3, "inside the neighbour's 0700 folder"},
        {"vault/secret-ro", 3, "inside root's 0700 folder"},
        {"home/a/snap", 0, "inside the caller's own folder"},
        {"team/snap", 0, "behind a folder the caller's group may search"},
    };
    for (const Case& c : cases) {
        const auto outcome = snapshotsSaying(user(), {"mount", volume_, c.snapshot, "k"});
        EXPECT_EQ(outcome.exitCode, c.status) << c.why << ": " << outcome.out;
        if (c.status == 3) {
            EXPECT_NE(outcome.out.find("needs an authorization of its own (mount-restricted)"), std::string::npos)
                << outcome.out;
            EXPECT_EQ(helperMountsOf(treeID(volume_ + "/" + c.snapshot)), std::vector<std::string>{}) << c.why;
        }
    }
    // The neighbour reaches its own snapshot with the kept authorization.
    EXPECT_EQ(snapshots(neighbour(), {"mount", volume_, "home/b/snap", "own"}).exitCode, 0);

    // Its own action mounts it, and the file unreadable before can be read.
    const std::string theirs = volume_ + "/home/b/snap/own.txt";
    EXPECT_NE(asUser(user(), {"cat", theirs}).exitCode, 0);
    const auto restricted = snapshots(user(), {"mount-restricted", volume_, "home/b/snap", "r"});
    ASSERT_EQ(restricted.exitCode, 0);
    const std::string path = base + "/r-" + treeIDText("home/b/snap");
    EXPECT_EQ(restricted.out, path + "\n");
    EXPECT_EQ(asUser(user(), {"cat", path + "/own.txt"}).out, "theirs\n");
}

// A shared group folder (2775, no sticky bit) holds the neighbour's 0700
// folder with a snapshot; the user keeps exchanging that folder with a decoy
// of his own (renameat2 RENAME_EXCHANGE) while he asks for the neighbour's
// snapshot. Whatever moment each request meets, the neighbour's snapshot is
// never mounted for him: what is mounted is what his own walk reached.
TEST_F(HelperAttack, AFolderExchangedDuringTheCallersCheckMountsNothingOfTheNeighbours) {
    const fs::path shared = fs::path(volume_) / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), 0, user().gid), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    for (const Account* owner : {&user(), &neighbour()}) {
        const fs::path own = shared / (owner == &user() ? "decoy" : "theirs");
        fs::create_directory(own);
        ASSERT_EQ(::chown(own.c_str(), owner->uid, owner->gid), 0);
        ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
        const std::string from = volume_ + (owner == &user() ? "/home/a/mine" : "/home/b/mine");
        ASSERT_EQ(asUser(*owner, {"btrfs", "subvolume", "snapshot", "-r", from, (own / "snap").string()}).exitCode, 0);
    }
    const std::uint64_t theirs = treeID((shared / "theirs" / "snap").string());
    // Without the exchange the neighbour's snapshot needs its own authorization.
    ASSERT_EQ(snapshots(user(), {"mount", volume_, "shared/theirs/snap", "x"}).exitCode, 3);

    startExchanging(user(), shared / "theirs", shared / "decoy");
    ASSERT_FALSE(HasFailure());
    int mounted = 0;
    for (int request = 0; request < 300; ++request) {
        if (snapshots(user(), {"mount", volume_, "shared/theirs/snap", "x"}).exitCode == 0) ++mounted;
    }
    const auto leaked = helperMountsOf(theirs);
    EXPECT_EQ(leaked, std::vector<std::string>{}) << "the neighbour's snapshot was mounted for the user ("
                                                  << mounted << " requests succeeded)";
    for (const auto& path : leaked) EXPECT_NE(asUser(user(), {"cat", path + "/own.txt"}).out, "theirs\n");
}

// The user exchanges two folders of his own, each holding a read-only
// snapshot of his, while he asks for the one in the first: a walk that met
// the exchange is asked again (status 1, saying so); the request never asks
// for an administrator's answer (status 3) for what he reaches himself.
TEST_F(HelperAttack, AFolderTheUserExchangesDuringTheCheckIsAskedAgainNotEscalated) {
    const fs::path home = fs::path(volume_) / "home" / "a";
    for (const char* folder : {"one", "two"}) {
        ASSERT_EQ(asUser(user(), {"mkdir", (home / folder).string()}).exitCode, 0);
        ASSERT_EQ(asUser(user(), {"btrfs", "subvolume", "snapshot", "-r", (home / "mine").string(),
                                  (home / folder / "snap").string()})
                      .exitCode,
                  0);
    }
    startExchanging(user(), home / "one", home / "two");
    ASSERT_FALSE(HasFailure());
    for (int request = 0; request < 40; ++request) {
        const auto outcome = snapshotsSaying(user(), {"mount", volume_, "home/a/one/snap", "x"});
        EXPECT_TRUE(outcome.exitCode == 0 || outcome.exitCode == 1) << outcome.out;
        if (outcome.exitCode == 1) {
            EXPECT_NE(outcome.out.find("changed while it was checked"), std::string::npos) << outcome.out;
        }
    }
}

// An administrator hid a folder inside a snapshot by mounting over it, or
// mounted over the snapshot itself or a folder above it: the helper's copy of
// the snapshot would show what the mount hides, so nothing is mounted, under
// either authorization, and the refusal says why.
TEST_F(HelperAttack, ASnapshotWithAMountOnItOrInsideIsNotMounted) {
    const PrivateMountNamespace inside;
    if (!inside.why().empty()) GTEST_SKIP() << inside.why();
    const fs::path home = fs::path(volume_) / "home" / "a";
    ASSERT_EQ(asUser(user(), {"mkdir", (home / "mine" / "hidden").string()}).exitCode, 0);
    const std::string under = (home / "mine" / "hidden" / "under.txt").string();
    ASSERT_EQ(asUser(user(), {"sh", "-c", "echo under > " + under}).exitCode, 0);
    ASSERT_EQ(asUser(user(), {"btrfs", "subvolume", "snapshot", "-r", (home / "mine").string(),
                              (home / "covered").string()})
                  .exitCode,
              0);
    const std::uint64_t covered = treeID((home / "covered").string());
    const struct {
        std::string over;
        std::string snapshot;
    } cases[] = {
        {(home / "covered" / "hidden").string(), "home/a/covered"},
        {(home / "covered" / "hidden").string(), "home/a/./covered/"},
        {(home / "covered").string(), "home/a/covered"},
    };
    for (const char* verb : {"mount", "mount-restricted"}) {
        for (const auto& c : cases) {
            ASSERT_EQ(::mount("tmpfs", c.over.c_str(), "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
            const auto outcome = snapshotsSaying(user(), {verb, volume_, c.snapshot, "c"});
            EXPECT_EQ(outcome.exitCode, 2) << verb << ", " << c.over << ": " << outcome.out;
            EXPECT_NE(outcome.out.find(c.over + " has a mount on it"), std::string::npos)
                << verb << ", " << c.over << ": " << outcome.out;
            EXPECT_EQ(helperMountsOf(covered), std::vector<std::string>{}) << verb << ", " << c.over;
            ASSERT_EQ(::umount2(c.over.c_str(), 0), 0) << std::strerror(errno);
        }
    }
    // A mount over a folder above the snapshot hides it all: an
    // administrator's answer does not mount it either.
    ASSERT_EQ(::mount("tmpfs", home.c_str(), "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    const auto above = snapshotsSaying(user(), {"mount-restricted", volume_, "home/a/covered", "c"});
    ASSERT_EQ(::umount2(home.c_str(), 0), 0) << std::strerror(errno);
    EXPECT_EQ(above.exitCode, 2) << above.out;
    EXPECT_NE(above.out.find("a mount lies on it or on a folder on the way to it"), std::string::npos) << above.out;
    EXPECT_EQ(helperMountsOf(covered), std::vector<std::string>{});
    // Without the mount, the same snapshot mounts, its folder and all.
    const auto mounted = snapshots(user(), {"mount", volume_, "home/a/covered", "c"});
    ASSERT_EQ(mounted.exitCode, 0);
    EXPECT_EQ(asUser(user(), {"cat", platform::trimmed(mounted.out) + "/hidden/under.txt"}).out, "under\n");
}

// The user asks the kept authorization for names inside the neighbour's 0700
// folder, which he may not search, and for names on the volume that the
// mount he names does not show: whatever lies there (a file, nothing, a
// folder, a link, a snapshot), he gets one status and one text, so the
// refusal tells him nothing of what the folder holds.
TEST_F(HelperAttack, APathTheCallerDoesNotReachTellsNothingOfWhatLiesThere) {
    const fs::path theirs = fs::path(volume_) / "home" / "b";
    ASSERT_EQ(asUser(neighbour(), {"sh", "-c", "echo plan > " + (theirs / "secret-plan.txt").string()}).exitCode, 0);
    ASSERT_EQ(asUser(neighbour(), {"mkdir", (theirs / "sub").string()}).exitCode, 0);
    ASSERT_EQ(asUser(neighbour(), {"ln", "-s", "snap", (theirs / "link").string()}).exitCode, 0);
    // A mount of the user's own subvolume alone, which shows nothing of the rest.
    const PrivateMountNamespace inside;
    if (!inside.why().empty()) GTEST_SKIP() << inside.why();
    const std::string own = folder_.file("own");
    fs::create_directory(own);
    ASSERT_EQ(runProgram({"mount", "-o", "subvol=home/a/mine", loop_, own}).exitCode, 0);

    struct Case {
        std::string mountPoint, snapshot;
        const char* what;
    };
    const Case cases[] = {
        {volume_, "home/b/snap", "a snapshot in the neighbour's folder"},
        {volume_, "home/b/secret-plan.txt", "a file there"},
        {volume_, "home/b/no-such-name", "a missing name there"},
        {volume_, "home/b/sub", "a folder there"},
        {volume_, "home/b/link", "a symbolic link there"},
        {volume_, "home/b/sub/no-such-name", "a missing name further down"},
        {volume_, "home/b/secret-plan.txt/x", "a name below a file there"},
        {own, "vault/secret-ro", "root's snapshot, not shown by the mount named"},
        {own, "vault/no-such-name", "a missing name not shown by the mount named"},
        {own, "home/b/sub", "the neighbour's folder, not shown by the mount named"},
    };
    // The texts are compared with the mount point and the path taken out.
    const auto told = [&](const Case& c) {
        const auto outcome = snapshotsSaying(user(), {"mount", c.mountPoint, c.snapshot, "t"});
        std::string text = outcome.out;
        for (const std::string& named : {c.mountPoint, c.snapshot})
            for (std::size_t at = 0; (at = text.find(named)) != std::string::npos;) text.replace(at, named.size(), "<>");
        return std::pair{outcome.exitCode, text};
    };
    const auto first = told(cases[0]);
    EXPECT_EQ(first.first, 3) << first.second;
    EXPECT_NE(first.second.find("needs an authorization of its own (mount-restricted)"), std::string::npos)
        << first.second;
    for (const Case& c : cases) EXPECT_EQ(told(c), first) << c.what;
    EXPECT_EQ(helperMountsOf(treeID((theirs / "snap").string())), std::vector<std::string>{});
}

// The user asks for a clean snapshot of his own; while the request is
// stopped (here as the helper starts each of its children in turn, as he
// may stop any child that runs with his ids), he exchanges it with another
// snapshot of his, one folder of which an administrator hid by mounting
// over it. Whatever moment the exchange meets, the request is refused or
// mounts the clean snapshot, never the one with the mount inside, under
// the kept authorization and under an administrator's answer alike.
TEST_F(HelperAttack, ASnapshotExchangedForOneWithAMountInsideWhileTheRequestIsStoppedIsNeverMounted) {
    const PrivateMountNamespace inside;
    if (!inside.why().empty()) GTEST_SKIP() << inside.why();
    const fs::path home = fs::path(volume_) / "home" / "a";
    ASSERT_EQ(asUser(user(), {"mkdir", (home / "mine" / "hidden").string()}).exitCode, 0);
    ASSERT_EQ(asUser(user(), {"sh", "-c", "echo under > " + (home / "mine" / "hidden" / "under.txt").string()})
                  .exitCode,
              0);
    for (const char* name : {"clean", "covered"})
        ASSERT_EQ(asUser(user(), {"btrfs", "subvolume", "snapshot", "-r", (home / "mine").string(),
                                  (home / name).string()})
                      .exitCode,
                  0);
    const std::uint64_t clean = treeID((home / "clean").string());
    const std::uint64_t covered = treeID((home / "covered").string());
    ASSERT_EQ(::mount("tmpfs", (home / "covered" / "hidden").c_str(), "tmpfs", 0, "mode=0755"), 0)
        << std::strerror(errno);
    const auto exchange = [&] {
        ASSERT_EQ(::syscall(SYS_renameat2, AT_FDCWD, (home / "clean").c_str(), AT_FDCWD, (home / "covered").c_str(),
                            RENAME_EXCHANGE),
                  0)
            << std::strerror(errno);
    };
    // The kept authorization mounts the folder the caller reached; an
    // administrator's answer, the folder root opened on the top level.
    for (const char* verb : {"mount", "mount-restricted"}) {
        int stops = 0;
        for (int passing = 0;; ++passing) {
            HelperPause pause{startsAChild(), exchange, false, passing};
            const auto outcome =
                runHelperPatiently(asPkexecStartsIt(user().uid, snapshotHelper, {verb, volume_, "home/a/clean", "x"}),
                                   std::chrono::seconds(60), {}, &pause);
            if (pause.caught) exchange();  // each name back on its own snapshot
            const auto leaked = helperMountsOf(covered);
            const auto mounted = helperMountsOf(clean);
            const std::string where = std::string(verb) + ", exchanged before child " + std::to_string(passing) + ": ";
            EXPECT_EQ(leaked, std::vector<std::string>{}) << where << outcome.error;
            EXPECT_TRUE(outcome.status == 0 || outcome.status == 1 || outcome.status == 2)
                << where << "status " << outcome.status << ": " << outcome.error;
            if (outcome.status == 0) {
                EXPECT_EQ(mounted.size(), 1u) << where << outcome.error;
            }
            if (outcome.status == 2) {
                EXPECT_NE(outcome.error.find("has a mount on it"), std::string::npos) << where << outcome.error;
            }
            for (const auto& path : leaked) runProgram({"umount", "-l", path});
            for (const auto& path : mounted) runProgram({"umount", path});
            if (!pause.caught || HasFatalFailure()) break;
            ++stops;
        }
        EXPECT_GE(stops, 4) << verb << ": the request starts a child for each look at the user's volume";
    }
}

// The caller takes away the open-file limit of a child of his request (each
// in turn, as it starts its work with his ids: prlimit, run as he may on his
// own process) just after an administrator has mounted over a folder inside
// the snapshot asked for, where the paths in the mount table showed none.
// Every lookup of that child then fails with EMFILE, which tells nothing
// (the check for mounts inside the held snapshot, for one, finds none):
// whichever child it is, the request is
// refused and nothing is mounted, under the kept authorization and under an
// administrator's answer alike. Untouched, the same request mounts.
TEST_F(HelperAttack, AChildWhoseOpenFileLimitTheCallerTakesAwayMountsNothing) {
    const PrivateMountNamespace inside;
    if (!inside.why().empty()) GTEST_SKIP() << inside.why();
    if (!lumbra::testing::haveProgram("prlimit")) GTEST_SKIP() << "prlimit is not installed (util-linux)";
    const fs::path home = fs::path(volume_) / "home" / "a";
    ASSERT_EQ(asUser(user(), {"mkdir", (home / "mine" / "hidden").string()}).exitCode, 0);
    ASSERT_EQ(asUser(user(), {"btrfs", "subvolume", "snapshot", "-r", (home / "mine").string(),
                              (home / "clean").string()})
                  .exitCode,
              0);
    const std::uint64_t clean = treeID((home / "clean").string());
    const std::string hidden = (home / "clean" / "hidden").string();
    // A mount elsewhere on the volume, so that the mounts inside the held
    // snapshot are looked for by a child of their own in every request.
    const std::string elsewhere = volume_ + "/elsewhere";
    fs::create_directory(elsewhere);
    ASSERT_EQ(::mount("tmpfs", elsewhere.c_str(), "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    for (const char* verb : {"mount", "mount-restricted"}) {
        int limited = 0;
        for (int passing = 0;; ++passing) {
            std::string prlimitSaid;
            ChildPause child{{SYS_openat2}, [&](pid_t pid) {
                                 const auto set = asUser(user(), {"prlimit", "--pid", std::to_string(pid),
                                                                  "--nofile=0:0"});
                                 prlimitSaid = set.exitCode == 0 ? "" : "prlimit failed: " + set.out;
                             }};
            HelperPause pause{startsAChild(),
                              [&] { ASSERT_EQ(::mount("tmpfs", hidden.c_str(), "tmpfs", 0, "mode=0755"), 0); }, false,
                              passing, &child};
            const auto outcome =
                runHelperPatiently(asPkexecStartsIt(user().uid, snapshotHelper, {verb, volume_, "home/a/clean", "x"}),
                                   std::chrono::seconds(60), {}, &pause);
            if (pause.caught) ::umount2(hidden.c_str(), MNT_DETACH);
            const auto mounted = helperMountsOf(clean);
            for (const auto& path : mounted) runProgram({"umount", path});
            const std::string where = std::string(verb) + ", child " + std::to_string(passing) + ": ";
            if (!pause.caught) {
                EXPECT_EQ(outcome.status, 0) << where << "untouched: " << outcome.error;
                EXPECT_EQ(mounted.size(), 1u) << where << "untouched: " << outcome.error;
                break;
            }
            EXPECT_EQ(prlimitSaid, "") << where << "the caller could not limit his own process";
            EXPECT_NE(outcome.status, 0) << where << (child.caught ? "limited" : "not limited") << ": "
                                         << outcome.error;
            EXPECT_EQ(mounted, std::vector<std::string>{}) << where << outcome.error;
            if (child.caught) ++limited;
            if (HasFatalFailure()) break;
        }
        EXPECT_GE(limited, 3) << verb << ": the request starts a child with the caller's ids for each look";
    }
}

// A bind of a plain folder of the volume (not a subvolume's root) is refused,
// saying which mounts are accepted.
TEST_F(HelperAttack, ABindOfAPlainFolderIsRefusedSayingWhichMountsAreAccepted) {
    const PrivateMountNamespace inside;
    if (!inside.why().empty()) GTEST_SKIP() << inside.why();
    const std::string bound = folder_.file("bound");
    fs::create_directory(bound);
    ASSERT_EQ(::mount((volume_ + "/home").c_str(), bound.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    const auto outcome = snapshotsSaying(user(), {"mount", bound, "home/a/snap", "b"});
    EXPECT_EQ(outcome.exitCode, 2) << outcome.out;
    EXPECT_NE(outcome.out.find("only mounts of a subvolume's root are accepted"), std::string::npos) << outcome.out;
    EXPECT_EQ(helperMountsOf(ownSnapshotID_), std::vector<std::string>{});
}

// The user stops every process of his as soon as it is his (kill(-1,
// SIGSTOP) in a loop), which catches the child that walks with his ids now
// and then. A request whose walk he stopped ends all the same, mounting
// nothing, and leaves no stopped child behind.
TEST_F(HelperAttack, ACallerWhoStopsTheWalkWithHisIdsHoldsNoRequest) {
    const pid_t stopper = ::fork();
    ASSERT_GE(stopper, 0);
    if (stopper == 0) {
        ::execlp("setpriv", "setpriv", ("--reuid=" + std::to_string(user().uid)).c_str(),
                 ("--regid=" + std::to_string(user().gid)).c_str(), "--init-groups", "/usr/bin/python3", "-c",
                 "import os, signal\n"
                 "while True:\n"
                 "    try: os.kill(-1, signal.SIGSTOP)\n"
                 "    except OSError: pass\n",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    holders_.push_back(stopper);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto command = asPkexecStartsIt(user().uid, snapshotHelper, {"mount", volume_, "home/a/snap", "w"});
    bool stopped = false;
    for (int request = 0; request < 40 && !stopped; ++request) {
        char outputPath[] = "/tmp/lumbra-helper-output-XXXXXX";
        const int output = ::mkstemp(outputPath);
        ASSERT_GE(output, 0);
        ::unlink(outputPath);
        const pid_t helper = ::fork();
        ASSERT_GE(helper, 0);
        if (helper == 0) {
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
            std::vector<char*> argv;
            for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        // Far beyond the helper's own bound: only a request held for good gets here.
        int status = 0;
        pid_t ended = 0;
        for (int tenth = 0; tenth < 600 && (ended = ::waitpid(helper, &status, WNOHANG)) == 0; ++tenth)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (ended == 0) {
            ::kill(helper, SIGKILL);
            ::waitpid(helper, nullptr, 0);
            ::close(output);
            FAIL() << "a request was held for a minute by a stopped walk";
        }
        std::string said(4096, '\0');
        said.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(output, said.data(), said.size(), 0))));
        ::close(output);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 0) {  // the walk ended before it was stopped
            ASSERT_EQ(runProgram({"umount", platform::trimmed(said)}).exitCode, 0) << said;
            continue;
        }
        stopped = true;
        // Stopped in the walk, or in the open of the loop or the check of its
        // status that follow it (each in a child with his ids): any bounded
        // refusal will do.
        const bool walkStopped = WEXITSTATUS(status) == 1 && said.find("did not end within") != std::string::npos;
        const bool loopStopped =
            WEXITSTATUS(status) == 2 && (said.find("did not tell its device within") != std::string::npos ||
                                         said.find("did not open within") != std::string::npos);
        EXPECT_TRUE(walkStopped || loopStopped) << "status " << WEXITSTATUS(status) << ": " << said;
        EXPECT_EQ(helperMountsOf(ownSnapshotID_), std::vector<std::string>{}) << said;
    }
    if (!stopped) GTEST_SKIP() << "no walk was caught stopped in 40 requests";
    // The stopped child was killed, not left behind.
    const auto left = runProgram({"pgrep", "-U", std::to_string(user().uid), "-f", "lumbra-snapshot-helper"});
    EXPECT_EQ(platform::trimmed(left.out), "");
}

// PKEXEC_UID as pkexec writes it, plain digits, or the helper refuses to act.
TEST_F(HelperAttack, ACallerIdThatIsNotPlainDigitsIsRefused) {
    const std::string uid = std::to_string(user().uid);
    const struct {
        std::string text;
        const char* why;
    } forms[] = {
        {" " + uid, "a leading blank"},
        {"\t" + uid, "a leading tab"},
        {"+" + uid, "a plus sign"},
        {uid + " ", "a trailing blank"},
        {"", "nothing"},
        {std::to_string(4294967296ull + user().uid), "beyond 32 bits, wrapping to the user's id"},
        {"18446744073709551616", "beyond 64 bits"},
        {"4294967295", "the id that means none"},
    };
    for (const auto& form : forms) {
        const auto outcome = runProgram({"sh", "-c", "exec \"$@\" 2>&1", "sh", "env", "-i",
                                         "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PKEXEC_UID=" + form.text,
                                         snapshotHelper, "mount", volume_, "home/a/snap", "p"});
        EXPECT_EQ(outcome.exitCode, 2) << form.why << ": " << outcome.out;
        EXPECT_NE(outcome.out.find("PKEXEC_UID is not a user id"), std::string::npos) << form.why << ": " << outcome.out;
    }
    EXPECT_EQ(mountsBelow(platform::snapshotMountBase(user().uid)).size(), 0u);
    EXPECT_EQ(snapshots(user(), {"mount", volume_, "home/a/snap", "p"}).exitCode, 0) << "plain digits are taken";
}

TEST_F(HelperAttack, ASnapshotNameMayUseAllTwoHundredBytes) {
    const std::string longest(200, 'n');
    const auto mounted = snapshotsSaying(user(), {"mount", volume_, "home/a/snap", longest});
    EXPECT_EQ(mounted.exitCode, 0) << mounted.out;
    EXPECT_EQ(mounted.out, platform::snapshotMountBase(user().uid) + "/" + longest + "-" +
                               std::to_string(ownSnapshotID_) + "\n");
    const auto refused = snapshotsSaying(user(), {"mount", volume_, "home/a/snap", longest + "n"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.out.find("not a single folder name of at most 200 bytes"), std::string::npos) << refused.out;
}

// What the user receives for a loop device changes no loop: a bound loop comes
// back as its image file, on which the loop ioctls fail; an unbound one is
// refused.
TEST_F(HelperAttack, NoLoopIoctlWorksThroughWhatTheOpenHelperHandsOut) {
    const std::string rootsImage = folder_.file("roots.img");
    lumbra::testing::writeFile(rootsImage, std::string(1 << 20, 'r'));
    ASSERT_EQ(::chmod(rootsImage.c_str(), 0644), 0);  // root's, which the user may read
    const std::string usersImage = folder_.file("users.img");
    lumbra::testing::writeFile(usersImage, std::string(1 << 20, 'u'));
    ASSERT_EQ(::chown(usersImage.c_str(), user().uid, user().gid), 0);
    const ScratchLoop bound(rootsImage);
    ASSERT_FALSE(bound.device().empty());

    // As the user, with the descriptor it received: detach the loop, bind its
    // own file to it. Each answer, "ok" or the errno's name.
    const auto tamper = [&](int received) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(user().gid) != 0 || ::setuid(user().uid) != 0) ::_exit(100);
            const int own = ::open(usersImage.c_str(), O_RDONLY | O_CLOEXEC);
            if (own < 0) ::_exit(101);
            const bool cleared = ::ioctl(received, LOOP_CLR_FD, 0) == 0;
            const bool set = ::ioctl(received, LOOP_SET_FD, own) == 0;
            ::_exit((cleared ? 1 : 0) | (set ? 2 : 0));
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    const auto handed = handOver(asPkexecStartsIt(user().uid, openHelper, {bound.device()}));
    ASSERT_EQ(handed.status, 0) << handed.error;
    ASSERT_GE(handed.fd, 0);
    EXPECT_EQ(::fcntl(handed.fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    char first = 0;
    EXPECT_EQ(::pread(handed.fd, &first, 1, 0), 1);
    EXPECT_EQ(first, 'r') << "the descriptor reads the loop's image";
    EXPECT_EQ(tamper(handed.fd), 0) << "neither LOOP_CLR_FD nor LOOP_SET_FD succeeded";
    EXPECT_EQ(bound.backingFile(), rootsImage) << "the loop still shows root's image";

    const ScratchLoop unbound;
    ASSERT_FALSE(unbound.device().empty());
    const auto refused = handOver(asPkexecStartsIt(user().uid, openHelper, {unbound.device()}));
    EXPECT_EQ(refused.status, 3) << refused.error;
    EXPECT_EQ(refused.fd, -1);
    EXPECT_NE(refused.error.find("open the image file itself instead"), std::string::npos) << refused.error;
    EXPECT_EQ(unbound.backingFile(), "") << "the free loop stays free";
}

// The loop's image lies in a folder of the user's, who keeps exchanging that
// folder with a symbolic link to a folder holding a root-only character
// device of the same name. The helper never opens the device: inotify sees
// no open of it in any of the requests.
TEST_F(HelperAttack, TheOpenHelperNeverOpensWhatAUserSwapsIntoTheImagesPath) {
    const fs::path own = folder_.file("own");
    fs::create_directories(own / "images");
    lumbra::testing::writeFile((own / "images" / "disk.img").string(), std::string(1 << 20, 'u'));
    for (const auto& path : {own, own / "images", own / "images" / "disk.img"})
        ASSERT_EQ(::chown(path.c_str(), user().uid, user().gid), 0);
    const fs::path decoys = folder_.file("decoys");
    fs::create_directory(decoys);
    const fs::path node = decoys / "disk.img";
    if (::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    ASSERT_EQ(asUser(user(), {"ln", "-s", decoys.string(), (own / "elsewhere").string()}).exitCode, 0);
    const ScratchLoop bound((own / "images" / "disk.img").string());
    ASSERT_FALSE(bound.device().empty());

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, node.c_str(), IN_OPEN), 0);
    startExchanging(user(), own / "images", own / "elsewhere");
    ASSERT_FALSE(HasFailure());
    // Read after every request: inotify folds an event into an unread one
    // just like it.
    int opens = 0;
    const auto countOpens = [&] {
        alignas(inotify_event) char events[4096];
        ssize_t got = 0;
        while ((got = ::read(watch, events, sizeof events)) > 0)
            for (char* at = events; at < events + got;
                 at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
                if (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) ++opens;
    };
    int handedOut = 0, other = 0;
    for (int request = 0; request < 300; ++request) {
        const auto handed = handOver(asPkexecStartsIt(user().uid, openHelper, {bound.device()}));
        if (handed.status == 0 && handed.fd >= 0) {
            struct stat seen {};
            EXPECT_EQ(::fstat(handed.fd, &seen), 0);
            EXPECT_TRUE(S_ISREG(seen.st_mode)) << "only the loop's own image is handed out";
            ++handedOut;
        } else if (handed.status != 3) {
            ++other;
        }
        countOpens();
    }
    ::close(watch);
    EXPECT_EQ(opens, 0) << "the root-only device node was opened as root in " << opens << " of 300 requests";
    EXPECT_EQ(other, 0) << "every request ends in the image or a loop refusal";
    RecordProperty("handed_out", handedOut);
}

// A root-owned image that grew after it was bound: the loop holds only the
// first size, and the file is not handed out, so no byte beyond it is readable.
TEST_F(HelperAttack, AnImageThatGrewPastItsLoopIsNotHandedOut) {
    const struct {
        std::size_t bound;
        std::size_t appended;
        const char* why;
    } cases[] = {
        {1 << 20, 32, "32 bytes appended after binding"},
        {1 << 20, 1 << 20, "a second megabyte appended after binding"},
        {(1 << 20) + 100, 0, "a tail shorter than a sector, which the loop never maps"},
    };
    for (const auto& c : cases) {
        const std::string image = folder_.file("grown.img");
        lumbra::testing::writeFile(image, std::string(c.bound, 'r'));
        ASSERT_EQ(::chmod(image.c_str(), 0644), 0);  // readable by the user: only the size refuses it
        const ScratchLoop bound(image);
        ASSERT_FALSE(bound.device().empty());
        if (c.appended > 0) {
            const int appending = ::open(image.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(appending, 0);
            const std::string secret(c.appended, 's');
            ASSERT_EQ(::write(appending, secret.data(), secret.size()), static_cast<ssize_t>(secret.size()));
            ::close(appending);
        }
        const auto handed = handOver(asPkexecStartsIt(user().uid, openHelper, {bound.device()}));
        EXPECT_EQ(handed.status, 3) << c.why << ": " << handed.error;
        EXPECT_EQ(handed.fd, -1) << c.why;
        if (handed.fd >= 0) {
            char beyond[64];
            EXPECT_EQ(::pread(handed.fd, beyond, sizeof beyond, static_cast<off_t>(c.bound / 512 * 512)), 0)
                << c.why << ": bytes the loop does not hold were readable";
        }
        EXPECT_NE(handed.error.find("more than the"), std::string::npos) << c.why << ": " << handed.error;
        EXPECT_NE(handed.error.find("open the image file itself instead"), std::string::npos) << c.why;
    }
    // Bound and unchanged, the same image is handed out.
    const std::string image = folder_.file("kept.img");
    lumbra::testing::writeFile(image, std::string(1 << 20, 'k'));
    const ScratchLoop kept(image);
    ASSERT_FALSE(kept.device().empty());
    const auto handed = handOver(asPkexecStartsIt(user().uid, openHelper, {kept.device()}));
    EXPECT_EQ(handed.status, 0) << handed.error;
    EXPECT_GE(handed.fd, 0);
}

// A two-device Btrfs mounted at /boot in a private mount namespace: the
// helper, started in that namespace, refuses both devices; outside it, where
// they hold no system folder, the same devices open. A system folder on
// devices that cannot be named closes every device.
TEST_F(HelperAttack, EveryDeviceBeneathASystemFolderIsRefusedAndAnUnnamedOneClosesAll) {
    if (!fs::is_directory("/boot")) GTEST_SKIP() << "no /boot folder to mount the volume on";
    if (!lumbra::testing::haveProgram("unshare")) GTEST_SKIP() << "unshare is not installed";
    const std::string first = folder_.file("raid-a.img"), second = folder_.file("raid-b.img");
    for (const auto& image : {first, second}) ASSERT_EQ(runProgram({"truncate", "-s", "160M", image}).exitCode, 0);
    const ScratchLoop a(first), b(second);
    ASSERT_FALSE(a.device().empty());
    ASSERT_FALSE(b.device().empty());
    ASSERT_EQ(runProgram({"mkfs.btrfs", "-q", "-f", "-d", "raid1", "-m", "raid1", a.device(), b.device()}).exitCode, 0);

    for (const auto& member : {a.device(), b.device()}) {
        const auto outside = handOver(asPkexecStartsIt(user().uid, openHelper, {member}));
        EXPECT_EQ(outside.status, 0) << member << ": " << outside.error;
        std::vector<std::string> inside{"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                        "mount -t btrfs -o \"device=$2\" \"$1\" /boot || exit 99; shift 2; "
                                        "exec \"$@\"",
                                        "sh", a.device(), b.device()};
        for (auto& part : asPkexecStartsIt(user().uid, openHelper, {member})) inside.push_back(part);
        const auto refused = handOver(inside);
        if (refused.status == 99) GTEST_SKIP() << "cannot mount a two-device Btrfs here: " << refused.error;
        EXPECT_EQ(refused.status, 2) << member << ": " << refused.error;
        EXPECT_EQ(refused.fd, -1) << member;
        EXPECT_NE(refused.error.find("holds the running system"), std::string::npos) << member << ": " << refused.error;
    }

    // /usr as an overlay (of itself, so that programs still run) rests on no
    // device that can be named: then no device is opened at all, and the
    // helper says why.
    const std::string empty = folder_.file("empty");
    fs::create_directory(empty);
    std::vector<std::string> overlaid{"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                      "mount -t overlay overlay -o \"lowerdir=/usr:$1\" /usr || exit 99; shift; "
                                      "exec \"$@\"",
                                      "sh", empty};
    for (auto& part : asPkexecStartsIt(user().uid, openHelper, {loop_})) overlaid.push_back(part);
    const auto closed = handOver(overlaid);
    if (closed.status == 99) GTEST_SKIP() << "cannot mount an overlay here: " << closed.error;
    EXPECT_EQ(closed.status, 2) << closed.error;
    EXPECT_EQ(closed.fd, -1);
    EXPECT_NE(closed.error.find("not all known: /usr (overlay overlay) rests on no device that can be named"),
              std::string::npos)
        << closed.error;
}

// /var in a private mount namespace on layouts where the file system rests on
// a device its mount does not name: an ext4 with an external journal, a loop
// over an image kept on another disk, an XFS with an external log. Each such
// device is refused inside the namespace, and handed out outside it.
TEST_F(HelperAttack, TheDevicesBeneathAFileSystemThatItsMountDoesNotNameAreRefused) {
    if (!fs::is_directory("/var")) GTEST_SKIP() << "no /var folder to mount the volume on";
    for (const char* tool : {"unshare", "mkfs.ext4", "mke2fs", "mkfs.xfs"})
        if (!lumbra::testing::haveProgram(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps/helpers.txt)";
    // Unmounted before the loops beneath it are let go.
    struct Unmount {
        std::string path;
        ~Unmount() {
            if (!path.empty()) runProgram({"umount", "-l", path});
        }
    };
    const auto image = [&](const std::string& name, const char* size) {
        const std::string path = folder_.file(name);
        EXPECT_EQ(runProgram({"truncate", "-s", size, path}).exitCode, 0);
        return path;
    };

    // ext4 whose journal is a device of its own.
    const ScratchLoop journal(image("journal.img", "16M")), journaled(image("journaled.img", "64M"));
    ASSERT_FALSE(journal.device().empty());
    ASSERT_FALSE(journaled.device().empty());
    ASSERT_EQ(runProgram({"mke2fs", "-q", "-F", "-O", "journal_dev", "-b", "4096", journal.device()}).exitCode, 0);
    ASSERT_EQ(runProgram({"mkfs.ext4", "-q", "-F", "-b", "4096", "-J", "device=" + journal.device(),
                          journaled.device()})
                  .exitCode,
              0);
    // The image of /var kept on another disk, mounted outside the namespace.
    const ScratchLoop disk(image("disk.img", "64M"));
    ASSERT_FALSE(disk.device().empty());
    ASSERT_EQ(runProgram({"mkfs.ext4", "-q", "-F", disk.device()}).exitCode, 0);
    const std::string holder = folder_.file("holder");
    fs::create_directory(holder);
    ASSERT_EQ(runProgram({"mount", disk.device(), holder}).exitCode, 0);
    const Unmount holderMount{holder};
    const std::string inner = holder + "/var.img";
    ASSERT_EQ(runProgram({"truncate", "-s", "32M", inner}).exitCode, 0);
    ASSERT_EQ(runProgram({"mkfs.ext4", "-q", "-F", inner}).exitCode, 0);
    const ScratchLoop onDisk(inner);
    ASSERT_FALSE(onDisk.device().empty());
    // XFS whose log is a device of its own (a log needs 64 MiB, the volume 300).
    const ScratchLoop log(image("log.img", "80M")), logged(image("logged.img", "320M"));
    ASSERT_FALSE(log.device().empty());
    ASSERT_FALSE(logged.device().empty());
    ASSERT_EQ(runProgram({"mkfs.xfs", "-q", "-f", "-l", "logdev=" + log.device(), logged.device()}).exitCode, 0);

    const struct {
        std::string mount;  // the mount command's arguments after "mount"
        std::string refused;
        const char* why;
    } layouts[] = {
        {"-t ext4 " + journaled.device() + " /var", journal.device(), "the external journal of ext4 at /var"},
        {onDisk.device() + " /var", disk.device(), "the disk holding the image file /var is mounted from"},
        {"-t xfs -o logdev=" + log.device() + " " + logged.device() + " /var", log.device(),
         "the external log of XFS at /var"},
    };
    for (const auto& layout : layouts) {
        const auto outside = handOver(asPkexecStartsIt(user().uid, openHelper, {layout.refused}));
        EXPECT_EQ(outside.status, 0) << layout.why << " outside the namespace: " << outside.error;
        std::vector<std::string> inside{"unshare", "--mount", "--propagation", "private", "sh", "-c",
                                        "mount " + layout.mount + " || exit 99; exec \"$@\"", "sh"};
        for (auto& part : asPkexecStartsIt(user().uid, openHelper, {layout.refused})) inside.push_back(part);
        const auto refused = handOver(inside);
        if (refused.status == 99) GTEST_SKIP() << "cannot mount " << layout.why << " here: " << refused.error;
        EXPECT_EQ(refused.status, 2) << layout.why << ": " << refused.error;
        EXPECT_EQ(refused.fd, -1) << layout.why;
        EXPECT_NE(refused.error.find("holds the running system"), std::string::npos) << layout.why << ": "
                                                                                      << refused.error;
    }
}

// With standard output anything but a connected UNIX-domain stream socket, the
// helper fails: a TCP connection cannot carry the descriptor back.
TEST_F(HelperAttack, TheOpenHelperFailsWhenItsOutputCannotCarryADescriptor) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);
    int datagrams[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, datagrams), 0);
    const int unconnected = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    const struct {
        int output;
        const char* what;
    } outputs[] = {{client, "a TCP connection"}, {datagrams[1], "a UNIX datagram socket"},
                   {unconnected, "an unconnected UNIX stream socket"}};
    for (const auto& o : outputs) {
        const auto [status, error] = runWithOutput(asPkexecStartsIt(user().uid, openHelper, {loop_}), o.output);
        EXPECT_EQ(status, 2) << o.what << ": " << error;
        EXPECT_NE(error.find("not a connected UNIX-domain stream socket"), std::string::npos) << o.what;
    }
    pollfd waiting{server, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "nothing reached the other end";
    for (const int fd : {listener, client, server, datagrams[0], datagrams[1], unconnected}) ::close(fd);
}

// The open helper's own lookups in sysfs fail closed. Under every limit of
// open files the caller may set before he starts it (the soft limit alone, or
// soft and hard), from none up to what the helper needs: a disk of the running
// system is never handed out, nor the loop volume as a device (only its image
// file is, as without a limit); a soft limit the caller lowered does not reach
// the helper's lookups at all. A lookup that fails for another reason than
// the name not being there (here the loop's `dev` attribute answering ENXIO,
// a socket bound over it in a private mount namespace, as a limit of memory
// or of open files makes every lookup fail) tells nothing: the loop, which
// sysfs then cannot tell to be one, is refused, not handed out raw.
TEST_F(HelperAttack, TheOpenHelperHandsOutNothingItsLookupsCannotTell) {
    if (!lumbra::testing::haveProgram("prlimit")) GTEST_SKIP() << "prlimit is not installed (util-linux)";
    const auto systemDisks = platform::protectedSystemDisks();
    struct Answer {
        int status = -1;
        std::string kind;  // of the descriptor handed out: "none", "file", "device"
        std::string error;
    };
    const auto open = [&](const std::string& device, const std::string& limit) {
        std::vector<std::string> command;
        if (!limit.empty()) command = {"prlimit", "--nofile=" + limit, "--"};
        for (auto& part : asPkexecStartsIt(user().uid, openHelper, {device})) command.push_back(part);
        const auto handed = handOver(command);
        struct stat seen {};
        Answer answer{handed.status, "none", handed.error};
        if (handed.fd >= 0)
            answer.kind = ::fstat(handed.fd, &seen) != 0 ? "unknown"
                          : S_ISREG(seen.st_mode)        ? "file"
                          : S_ISBLK(seen.st_mode)        ? "device"
                                                         : "other";
        return answer;
    };
    const Answer normal = open(loop_, "");
    ASSERT_EQ(normal.status, 0) << normal.error;
    ASSERT_EQ(normal.kind, "file") << "the loop volume comes back as its image file";
    for (const auto& disk : systemDisks) EXPECT_EQ(open("/dev/" + disk, "").kind, "none") << disk;

    // Whether the loop volume must still come back as its image file: a
    // program's loader needs a descriptor of its own before the helper runs,
    // and a hard limit below what the helper needs stays where root may not
    // raise it (a container that withholds that right).
    struct Limit {
        const char* nofile;
        bool opens;
    };
    const Limit limits[] = {{"0:", false},  {"3:", false},  {"4:", true},   {"5:", true},  {"6:", true},
                            {"8:", true},   {"16:", true},  {"4:64", true}, {"0:0", false}, {"4:4", false},
                            {"5:5", false}, {"6:6", false}, {"8:8", false}, {"16:16", false}};
    for (const auto& limit : limits) {
        const Answer loop = open(loop_, limit.nofile);
        EXPECT_NE(loop.kind, "device") << limit.nofile << ": the loop itself was handed out";
        // Status 127: the loader found no descriptor left for the C library
        // (the descriptors this process lets its children inherit count), so
        // the helper never ran and its limit tells nothing.
        if (loop.kind != "none" || (limit.opens && loop.status != 127)) {
            EXPECT_EQ(loop.status, 0) << limit.nofile << ": " << loop.error;
            EXPECT_EQ(loop.kind, "file") << limit.nofile << ": " << loop.error;
        }
        for (const auto& disk : systemDisks) {
            const Answer refused = open("/dev/" + disk, limit.nofile);
            EXPECT_EQ(refused.kind, "none") << limit.nofile << ", " << disk;
            EXPECT_NE(refused.status, 0) << limit.nofile << ", " << disk;
        }
    }

    const PrivateMountNamespace inside;
    if (!inside.why().empty()) GTEST_SKIP() << inside.why();
    const std::string attribute = "/sys/class/block/" + fs::path(loop_).filename().string() + "/dev";
    ASSERT_EQ(answerEnxioAt(folder_.file("answers-enxio"), attribute), "");
    const Answer untold = open(loop_, "");
    EXPECT_EQ(untold.kind, "none") << "handed out while sysfs could not tell what it is";
    EXPECT_EQ(untold.status, 2) << untold.error;
    EXPECT_NE(untold.error.find("cannot tell whether it may be opened (" + attribute + ": "), std::string::npos)
        << untold.error;
}

// Root that may not raise its hard limit of open files (as in a container
// that withholds CAP_SYS_RESOURCE; here it is dropped from the bounding set)
// under a limit its caller set below what the helpers' checks need: each
// helper looks at nothing, hands out and mounts nothing, and says it cannot
// tell, not that the request is at fault (status 2). Where the limit leaves
// the checks enough, without that right as well, both act as they always do.
TEST_F(HelperAttack, AHelperThatMayNotRaiseItsOpenFileLimitSaysItCannotTell) {
    for (const char* tool : {"prlimit", "setpriv"})
        if (!lumbra::testing::haveProgram(tool)) GTEST_SKIP() << tool << " is not installed (util-linux)";
    const auto limited = [&](const std::string& nofile, const std::vector<std::string>& helperCommand) {
        std::vector<std::string> command{"prlimit", "--nofile=" + nofile, "--", "setpriv", "--bounding-set",
                                         "-sys_resource", "--"};
        command.insert(command.end(), helperCommand.begin(), helperCommand.end());
        return command;
    };
    const std::string cannotTell = "cannot tell: this helper may open no more than ";
    struct Row {
        const char* nofile;
        bool tells;  ///< too few to check: "cannot tell"
    };
    const Row rows[] = {{"4:4", true}, {"5:5", true},   {"6:6", true},   {"7:7", true},
                        {"9:9", true}, {"16:16", true}, {"64:64", false}, {"4:64", false}};
    int told = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.nofile);
        const auto handed = handOver(limited(row.nofile, asPkexecStartsIt(user().uid, openHelper, {loop_})));
        const bool sent = handed.fd >= 0;
        if (sent) ::close(handed.fd);
        // Status 127: the loader found no descriptor left, and the helper never ran.
        if (handed.status != 127) {
            if (row.tells) {
                EXPECT_FALSE(sent) << "a descriptor was handed out";
                EXPECT_EQ(handed.status, 2) << handed.error;
                EXPECT_NE(handed.error.find(cannotTell), std::string::npos) << handed.error;
                EXPECT_EQ(handed.error.find("Too many open files"), std::string::npos) << handed.error;
                ++told;
            } else {
                EXPECT_EQ(handed.status, 0) << handed.error;
                EXPECT_TRUE(sent);
            }
        }

        std::vector<std::string> saying{"sh", "-c", "exec \"$@\" 2>&1", "sh"};
        for (auto& part : limited(row.nofile, asPkexecStartsIt(user().uid, snapshotHelper,
                                                                {"mount", volume_, "home/a/snap", "limited"})))
            saying.push_back(part);
        const auto mounted = runProgram(saying);
        const auto mounts = helperMountsOf(ownSnapshotID_);
        if (mounted.exitCode != 127) {
            if (row.tells) {
                EXPECT_EQ(mounted.exitCode, 2) << mounted.out;
                EXPECT_NE(mounted.out.find(cannotTell), std::string::npos) << mounted.out;
                EXPECT_EQ(mounted.out.find("not a Btrfs mount point"), std::string::npos) << mounted.out;
                EXPECT_EQ(mounts, std::vector<std::string>{}) << mounted.out;
            } else {
                EXPECT_EQ(mounted.exitCode, 0) << mounted.out;
                EXPECT_EQ(mounts.size(), 1u) << mounted.out;
            }
        }
        for (const auto& path : mounts) runProgram({"umount", path});
    }
    EXPECT_GE(told, 4) << "the open helper ran under most of the limits too low for its checks";
}

// The tables the walk of the running system's disks reads beside sysfs fail
// closed as well. Each answers ENXIO (a socket bound over it in a private
// mount namespace): /proc/swaps, without which no device can be told apart
// from a swap area, and the journal thread the kernel names for the ext4 at
// /var, mounted with its journal on a copy of the device its superblock names
// (journal_path=), where only the kernel tells which journal is in use. Either
// way nothing is handed out and the helper says why; with the table readable,
// the same request hands out the loop volume's image, or refuses the journal
// as the system's.
TEST_F(HelperAttack, TheOpenHelperHandsOutNothingWhileATableOfTheSystemsDisksCannotBeRead) {
    for (const char* tool : {"mke2fs", "mkfs.ext4"})
        if (!lumbra::testing::haveProgram(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps/helpers.txt)";
    const auto image = [&](const std::string& name, const char* size) {
        const std::string path = folder_.file(name);
        EXPECT_EQ(runProgram({"truncate", "-s", size, path}).exitCode, 0);
        return path;
    };
    // The file system's device is read-only, so the kernel keeps the journal
    // device its superblock names as it was: the copy is the kernel's alone.
    const ScratchLoop named(image("journal.img", "16M"));
    ASSERT_FALSE(named.device().empty());
    ASSERT_EQ(runProgram({"mke2fs", "-q", "-F", "-O", "journal_dev", "-b", "4096", named.device()}).exitCode, 0);
    const std::string journaledImage = image("journaled.img", "64M");
    ASSERT_EQ(
        runProgram({"mkfs.ext4", "-q", "-F", "-b", "4096", "-J", "device=" + named.device(), journaledImage}).exitCode,
        0);
    const ScratchLoop journaled(journaledImage, true);
    ASSERT_FALSE(journaled.device().empty());
    ASSERT_EQ(runProgram({"cp", folder_.file("journal.img"), folder_.file("copy.img")}).exitCode, 0);
    const ScratchLoop copy(folder_.file("copy.img"));
    ASSERT_FALSE(copy.device().empty());
    const std::string journaledName = fs::path(journaled.device()).filename().string();

    const struct {
        const char* why;
        std::string mount;  // the mount command's arguments after "mount", if any
        std::string table;  // the file that answers ENXIO
        std::string asked;  // none: a loop bound inside the namespace
        int statusUntouched;
        std::string untold;
    } cases[] = {
        {"the swap areas", "", "/proc/swaps", "", 0, "the swap areas cannot be told (/proc/swaps: "},
        {"the ext4 journal in use", "-t ext4 -o ro,journal_path=" + copy.device() + " " + journaled.device() + " /var",
         "/sys/fs/ext4/" + journaledName + "/journal_task", copy.device(), 2,
         "the journal of " + journaledName + " cannot be told"},
    };
    for (const auto& c : cases) {
        const PrivateMountNamespace inside;
        if (!inside.why().empty()) GTEST_SKIP() << inside.why();
        if (!c.mount.empty()) {
            const auto mounted = runProgram({"sh", "-c", "exec mount " + c.mount});
            if (mounted.exitCode != 0) GTEST_SKIP() << "cannot mount " << c.why << " here: " << mounted.out;
        }
        // The kernel names a loop's image by its path from the root of the
        // namespace it was bound in: bound here, that path is one the helper
        // reaches, inside a chroot too.
        std::optional<ScratchLoop> inner;
        std::string asked = c.asked;
        if (asked.empty()) {
            inner.emplace(image("inside.img", "16M"));
            ASSERT_FALSE(inner->device().empty()) << c.why << ": no free loop device";
            asked = inner->device();
        }
        const auto untouched = handOver(asPkexecStartsIt(user().uid, openHelper, {asked}));
        if (untouched.fd >= 0) ::close(untouched.fd);
        EXPECT_EQ(untouched.status, c.statusUntouched) << c.why << ", readable: " << untouched.error;
        EXPECT_EQ(untouched.fd >= 0, c.statusUntouched == 0) << c.why << ", readable";

        // A kernel without swap, or one that names no journal thread in sysfs,
        // has no such table to answer.
        if (!fs::exists(c.table)) GTEST_SKIP() << c.table << " is not there on this kernel";
        ASSERT_EQ(answerEnxioAt(folder_.file("answers-enxio"), c.table), "") << c.why;
        const auto untold = handOver(asPkexecStartsIt(user().uid, openHelper, {asked}));
        if (untold.fd >= 0) ::close(untold.fd);
        EXPECT_EQ(untold.fd, -1) << c.why << ": handed out while the table could not be read";
        EXPECT_EQ(untold.status, 2) << c.why << ": " << untold.error;
        EXPECT_NE(untold.error.find(c.untold), std::string::npos) << c.why << ": " << untold.error;
        fs::remove(folder_.file("answers-enxio"));
    }
}

// The snapshot helper's judgement of a volume's devices fails closed too: with
// the `dev` attribute of the volume's loop answering ENXIO (a socket bound
// over it in a private mount namespace), sysfs cannot tell that the volume
// rests on a loop, whose image would have to be judged before root reads the
// volume; the request is refused and nothing is mounted. Untouched, the same
// request mounts.
TEST_F(HelperAttack, TheSnapshotHelperMountsNothingOfAVolumeWhoseDevicesItsLookupsCannotTell) {
    const fs::path home = fs::path(volume_) / "home" / "a";
    ASSERT_EQ(asUser(user(), {"btrfs", "subvolume", "snapshot", "-r", (home / "mine").string(),
                              (home / "clean").string()})
                  .exitCode,
              0);
    const std::uint64_t clean = treeID((home / "clean").string());
    const auto request = [&] { return snapshotsSaying(user(), {"mount", volume_, "home/a/clean", "x"}); };
    const auto untouched = request();
    EXPECT_EQ(untouched.exitCode, 0) << untouched.out;
    for (const auto& path : helperMountsOf(clean)) runProgram({"umount", path});

    const PrivateMountNamespace inside;
    if (!inside.why().empty()) GTEST_SKIP() << inside.why();
    const std::string attribute = "/sys/class/block/" + fs::path(loop_).filename().string() + "/dev";
    ASSERT_EQ(answerEnxioAt(folder_.file("answers-enxio"), attribute), "");
    const auto untold = request();
    const auto mounted = helperMountsOf(clean);
    for (const auto& path : mounted) runProgram({"umount", path});
    EXPECT_EQ(untold.exitCode, 2) << untold.out;
    EXPECT_EQ(mounted, std::vector<std::string>{}) << untold.out;
    EXPECT_NE(untold.out.find("cannot all be told (" + attribute + ": "), std::string::npos) << untold.out;
}

// A Btrfs whose loop image lies where the device walk cannot follow it to a
// disk (a file of a Btrfs subvolume reports a device number of the
// subvolume's own; a tmpfs rests on no device): the snapshot helper refuses
// it and says what to do instead, and mounts nothing.
TEST_F(HelperAttack, ASnapshotOfAVolumeWhoseImageTheWalkCannotFollowIsRefusedSayingWhatToDo) {
    PrivateMountNamespace inside;
    if (!inside.why().empty()) GTEST_SKIP() << inside.why();
    const std::string tmpfs = folder_.file("image-tmpfs");
    fs::create_directories(tmpfs);
    ASSERT_EQ(runProgram({"mount", "-t", "tmpfs", "-o", "mode=0755,size=160m", "tmpfs", tmpfs}).exitCode, 0);
    ASSERT_EQ(runProgram({"btrfs", "subvolume", "create", volume_ + "/images"}).exitCode, 0);
    const struct {
        const char* what;
        std::string image;
    } cases[] = {
        {"an image in a Btrfs subvolume", volume_ + "/images/inner.img"},
        {"an image on a tmpfs", tmpfs + "/inner.img"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(runProgram({"truncate", "-s", "128M", c.image}).exitCode, 0) << c.what;
        ASSERT_EQ(runProgram({"mkfs.btrfs", "-q", c.image}).exitCode, 0) << c.what;
        const ScratchLoop loop(c.image);
        ASSERT_FALSE(loop.device().empty()) << c.what;
        const std::string mounted = folder_.file("inner-volume");
        fs::create_directories(mounted);
        ASSERT_EQ(runProgram({"mount", "-o", "ro", loop.device(), mounted}).exitCode, 0) << c.what;
        const auto outcome = snapshotsSaying(user(), {"mount", mounted, "snap", "inner"});
        EXPECT_EQ(::umount2(mounted.c_str(), 0), 0) << std::strerror(errno);
        EXPECT_EQ(outcome.exitCode, 2) << c.what << ": " << outcome.out;
        EXPECT_NE(outcome.out.find("move the image to such a file system and bind it to a loop again, or have an "
                                   "administrator mount the snapshot"),
                  std::string::npos)
            << c.what << ": " << outcome.out;
        EXPECT_TRUE(mountsBelow(platform::snapshotMountBase(user().uid)).empty()) << c.what;
    }
    // Detached: a loop device lets go of its image only once the last
    // opener (udev's probe, late on a busy machine) has closed it.
    EXPECT_EQ(::umount2(tmpfs.c_str(), MNT_DETACH), 0) << std::strerror(errno);
}

}  // namespace
