#pragma once
// What the live tests of the root helpers share: the helpers started the way
// pkexec starts them, loop devices and throw-away accounts of the test's own,
// and a Btrfs loop volume with snapshots of root, of a user and of that
// user's neighbour in the same group. Needs root, loop devices, btrfs-progs,
// useradd and setpriv; skips without them.

#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <algorithm>
#include <vector>

#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/Devices/MountTable.hpp"
#include "Platform/Process/DescriptorPassing.hpp"
#include "Platform/Snapshots/BtrfsSnapshots.hpp"

namespace testsupport::helpers {

namespace fs = std::filesystem;
using lumbra::testing::ProgramResult;
using lumbra::testing::runProgram;

inline const std::string openHelper = std::string(LUMBRA_BINARY_DIR) + "/lumbra-open-helper";
inline const std::string snapshotHelper = std::string(LUMBRA_BINARY_DIR) + "/lumbra-snapshot-helper";

inline std::vector<std::string> asPkexecStartsIt(uid_t caller, const std::string& helper,
                                                 const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                     "PKEXEC_UID=" + std::to_string(caller), helper};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

inline std::vector<platform::MountEntry> mountsBelow(const std::string& folder) {
    std::vector<platform::MountEntry> found;
    for (auto& entry : platform::readMountTable())
        if (entry.mountPoint == folder || entry.mountPoint.starts_with(folder + "/")) found.push_back(entry);
    return found;
}

// What the open helper did with standard output `output`: its exit status,
// what it said on standard error, and the descriptor it sent, if any.
struct HandOver {
    int status = -1;
    std::string error;
    int fd = -1;
    HandOver() = default;
    HandOver(HandOver&& other) noexcept : status(other.status), error(std::move(other.error)), fd(other.fd) {
        other.fd = -1;
    }
    HandOver& operator=(HandOver&&) = delete;
    ~HandOver() {
        if (fd >= 0) ::close(fd);
    }
};

inline std::pair<int, std::string> runWithOutput(const std::vector<std::string>& command, int output) {
    char errorPath[] = "/tmp/lumbra-helper-error-XXXXXX";
    const int error = ::mkstemp(errorPath);
    if (error < 0) return {-1, "mkstemp failed"};
    ::unlink(errorPath);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output, STDOUT_FILENO);
        ::dup2(error, STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    ::lseek(error, 0, SEEK_SET);
    while ((got = ::read(error, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::close(error);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// The helper with standard output a socket pair, as pkexec leaves it for the app.
inline HandOver handOver(const std::vector<std::string>& command) {
    HandOver result;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return result;
    std::tie(result.status, result.error) = runWithOutput(command, pair[1]);
    ::close(pair[1]);
    pollfd ready{pair[0], POLLIN, 0};
    if (::poll(&ready, 1, 0) > 0) result.fd = platform::receiveDescriptor(pair[0]).fd;
    ::close(pair[0]);
    return result;
}

// A loop device of the test's own, detached on every way out. Without an
// image it is a new, unbound device of a number far above the ones losetup
// hands out, made through the loop control and removed again, so that other
// tests binding loops at the same time neither take it nor lose theirs to it.
// A read-only loop opens its image for reading only (an overlay's file is then
// not copied up).
class ScratchLoop {
public:
    explicit ScratchLoop(const std::string& image = {}, bool readOnly = false) {
        if (!image.empty()) {
            std::vector<std::string> command{"losetup", "--find", "--show"};
            if (readOnly) command.push_back("--read-only");
            command.push_back(image);
            const auto found = runProgram(command);
            if (found.exitCode == 0) device_ = platform::trimmed(found.out);
            return;
        }
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) return;
        for (int number = 4000 + static_cast<int>(::getpid() % 1000); number < 6000; ++number) {
            if (::ioctl(control, LOOP_CTL_ADD, number) == number) {
                made_ = number;
                device_ = "/dev/loop" + std::to_string(number);
                break;
            }
            if (errno != EEXIST) break;
        }
        ::close(control);
    }
    ~ScratchLoop() {
        if (device_.empty()) return;
        if (made_ < 0) {
            runProgram({"losetup", "-d", device_});
            return;
        }
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control >= 0) {
            ::ioctl(control, LOOP_CTL_REMOVE, made_);
            ::close(control);
        }
    }
    ScratchLoop(const ScratchLoop&) = delete;
    ScratchLoop& operator=(const ScratchLoop&) = delete;
    const std::string& device() const { return device_; }
    /// The file the loop is bound to now, as losetup lists it ("" when unbound).
    std::string backingFile() const {
        return platform::trimmed(runProgram({"losetup", "--list", "--noheadings", "--output", "BACK-FILE", device_}).out);
    }

private:
    std::string device_;
    int made_ = -1;
};

// This process in a private copy of its mount namespace while the object
// lives; the original namespace and working folder come back at the end, and
// the copy, with every mount made in it, goes away.
class PrivateMountNamespace {
public:
    PrivateMountNamespace() {
        original_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
        workingFolder_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        rootFolder_ = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (original_ < 0 || workingFolder_ < 0 || rootFolder_ < 0) {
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
        // Entering a mount namespace sets the root folder to the namespace's
        // own: inside a chroot, the chroot's root is taken again.
        if (entered_ && (::setns(original_, CLONE_NEWNS) != 0 || ::fchdir(rootFolder_) != 0 || ::chroot(".") != 0 ||
                         ::fchdir(workingFolder_) != 0)) {
            // Every later test would run among this test's mounts.
            std::fprintf(stderr, "cannot return to the original mount namespace: %s\n", std::strerror(errno));
            std::abort();
        }
        if (original_ >= 0) ::close(original_);
        if (workingFolder_ >= 0) ::close(workingFolder_);
        if (rootFolder_ >= 0) ::close(rootFolder_);
    }
    PrivateMountNamespace(const PrivateMountNamespace&) = delete;
    PrivateMountNamespace& operator=(const PrivateMountNamespace&) = delete;

    /// Why the namespace could not be made, or "" when the test runs in it.
    const std::string& why() const { return why_; }

private:
    int original_ = -1;
    int workingFolder_ = -1;
    int rootFolder_ = -1;
    bool entered_ = false;
    std::string why_;
};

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

        // The neighbour's 0700 folder with a read-only snapshot of its own.
        fs::create_directories(home / "b");
        ASSERT_EQ(::chown((home / "b").c_str(), neighbour().uid, neighbour().gid), 0);
        fs::permissions(home / "b", fs::perms::owner_all);
        ASSERT_EQ(asUser(neighbour(), {"btrfs", "subvolume", "create", (home / "b" / "mine").string()}).exitCode, 0);
        ASSERT_EQ(asUser(neighbour(), {"sh", "-c", "echo theirs > " + (home / "b" / "mine" / "own.txt").string()})
                      .exitCode,
                  0);
        ASSERT_EQ(asUser(neighbour(), {"btrfs", "subvolume", "snapshot", "-r", (home / "b" / "mine").string(),
                                       (home / "b" / "snap").string()})
                      .exitCode,
                  0);
        // Root's folder that only the shared group may search (0710), with a snapshot.
        const fs::path team = fs::path(volume_) / "team";
        fs::create_directory(team);
        ASSERT_EQ(::chown(team.c_str(), 0, user().gid), 0);
        fs::permissions(team, fs::perms::owner_all | fs::perms::group_exec);
        ASSERT_EQ(runProgram({"btrfs", "subvolume", "snapshot", "-r", (home / "a" / "mine").string(),
                              (team / "snap").string()})
                      .exitCode,
                  0);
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

    // Starts a process of `account` that exchanges folders `a` and `b` (renameat2
    // RENAME_EXCHANGE) without a pause, until the fixture ends; give it a moment to start.
    void startExchanging(const Account& account, const fs::path& a, const fs::path& b) {
        const pid_t swapper = ::fork();
        ASSERT_GE(swapper, 0);
        if (swapper == 0) {
            ::execlp("setpriv", "setpriv", ("--reuid=" + std::to_string(account.uid)).c_str(),
                     ("--regid=" + std::to_string(account.gid)).c_str(), "--init-groups", "/usr/bin/python3", "-c",
                     "import ctypes, sys\n"
                     "libc = ctypes.CDLL(None, use_errno=True)\n"
                     "a, b = (p.encode() for p in sys.argv[1:3])\n"
                     "while True: libc.renameat2(-100, a, -100, b, 2)\n",
                     a.c_str(), b.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        holders_.push_back(swapper);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
    // The same with standard error folded into the output.
    ProgramResult snapshotsSaying(const Account& caller, const std::vector<std::string>& arguments) {
        std::vector<std::string> command{"sh", "-c", "exec \"$@\" 2>&1", "sh"};
        for (auto& part : asPkexecStartsIt(caller.uid, snapshotHelper, arguments)) command.push_back(part);
        return runProgram(command);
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

// What a helper answered: its exit status, what it said on standard error
// (and sent on standard output beside a descriptor), the descriptor it sent
// (if any), and whether it ended without what held it being let go.
struct HelperAnswer {
    int status = -1;
    std::string error;
    int fd = -1;
    bool endedOnItsOwn = true;
    HelperAnswer() = default;
    HelperAnswer(HelperAnswer&& other) noexcept
        : status(other.status), error(std::move(other.error)), fd(other.fd), endedOnItsOwn(other.endedOnItsOwn) {
        other.fd = -1;
    }
    HelperAnswer& operator=(HelperAnswer&&) = delete;
    ~HelperAnswer() {
        if (fd >= 0) ::close(fd);
    }
};

// Where a helper is stopped on its way, as a caller who stops it (or a slow
// machine) would: at the entry of its own first system call among `calls`
// (not one of its children's) after `passing` such calls, `meanwhile` runs;
// then the helper goes on, no longer traced. `caught` tells whether it got
// there.
struct ChildPause;
struct HelperPause {
    std::vector<long> calls;
    std::function<void()> meanwhile;
    bool caught = false;
    int passing = 0;
    /// With it, the child the helper starts there is followed in turn.
    ChildPause* child = nullptr;
};

// The child a paused helper starts right after its pause, stopped at the
// entry of its own first system call among `calls` (once it runs with the
// caller's ids, for a bounded child), where `meanwhile` runs with its
// process id; then it goes on, no longer traced. `caught` tells whether it
// got there.
struct ChildPause {
    std::vector<long> calls;
    std::function<void(pid_t)> meanwhile;
    bool caught = false;
};

// The system calls that start a child.
inline std::vector<long> startsAChild() { return {SYS_clone, SYS_clone3, SYS_fork, SYS_vfork}; }

// The traced helper `helper`, stopped at the entry of a call that starts a
// child: that child is attached as it starts, the helper let go, and the
// child followed until `pause` catches it. False when the helper ended
// meanwhile, with its wait status in `status`.
inline bool followStartedChild(pid_t helper, ChildPause& pause, int& status) {
    ::ptrace(PTRACE_SETOPTIONS, helper, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                 PTRACE_O_TRACECLONE);
    int signal = 0;
    unsigned long started = 0;
    for (;;) {
        if (::ptrace(PTRACE_CONT, helper, nullptr, signal) != 0) return true;
        if (::waitpid(helper, &status, __WALL) != helper) return true;
        if (!WIFSTOPPED(status)) return false;
        signal = 0;
        const int event = status >> 16;
        if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) {
            ::ptrace(PTRACE_GETEVENTMSG, helper, nullptr, &started);
            break;
        }
        if (WSTOPSIG(status) != SIGTRAP) signal = WSTOPSIG(status);
    }
    ::ptrace(PTRACE_DETACH, helper, nullptr, 0);
    const auto child = static_cast<pid_t>(started);
    int childStatus = 0;
    // Attached as it starts, it first stops with SIGSTOP.
    if (child <= 0 || ::waitpid(child, &childStatus, __WALL) != child || !WIFSTOPPED(childStatus)) return true;
    signal = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, child, nullptr, signal) != 0) return true;
        if (::waitpid(child, &childStatus, __WALL) != child || !WIFSTOPPED(childStatus)) return true;
        signal = 0;
        if (WSTOPSIG(childStatus) != (SIGTRAP | 0x80)) {
            if (WSTOPSIG(childStatus) != SIGTRAP && WSTOPSIG(childStatus) != SIGSTOP) signal = WSTOPSIG(childStatus);
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0 ||
            info.op != PTRACE_SYSCALL_INFO_ENTRY ||
            std::find(pause.calls.begin(), pause.calls.end(), static_cast<long>(info.entry.nr)) == pause.calls.end())
            continue;
        pause.caught = true;
        if (pause.meanwhile) pause.meanwhile(child);
        ::ptrace(PTRACE_DETACH, child, nullptr, 0);
        return true;
    }
}

// Follows the traced `child` (stopped at its first exec) from system call to
// system call until `pause` catches it; false when it ended meanwhile, with
// its wait status in `status`.
inline bool followUntilPaused(pid_t child, HelperPause& pause, int& status) {
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int signal = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, child, nullptr, signal) != 0) return true;
        if (::waitpid(child, &status, 0) != child) return true;
        if (!WIFSTOPPED(status)) return false;
        signal = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            // An exec stops the traced process with a SIGTRAP of its own.
            if (WSTOPSIG(status) != SIGTRAP) signal = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0 ||
            info.op != PTRACE_SYSCALL_INFO_ENTRY ||
            std::find(pause.calls.begin(), pause.calls.end(), static_cast<long>(info.entry.nr)) == pause.calls.end())
            continue;
        if (pause.passing-- > 0) continue;
        pause.caught = true;
        if (pause.meanwhile) pause.meanwhile();
        if (pause.child != nullptr) return followStartedChild(child, *pause.child, status);
        ::ptrace(PTRACE_DETACH, child, nullptr, 0);
        return true;
    }
}

// `command` with standard output a socket pair and standard error a file.
// Should it still run after `patience`, `release` (if any) lets go of what
// holds it and the answer says it did not end on its own. With `pause`, the
// helper is stopped there first.
inline HelperAnswer runHelperPatiently(const std::vector<std::string>& command, std::chrono::seconds patience,
                                       const std::function<void()>& release = {}, HelperPause* pause = nullptr) {
    HelperAnswer answer;
    int pair[2];
    char errorPath[] = "/tmp/lumbra-helper-error-XXXXXX";
    const int error = ::mkstemp(errorPath);
    if (error < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return answer;
    ::unlink(errorPath);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pair[1], STDOUT_FILENO);
        ::dup2(error, STDERR_FILENO);
        if (pause != nullptr) ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        std::vector<char*> argv;
        for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pair[1]);
    int status = 0;
    bool running = true;
    if (pause != nullptr && ::waitpid(child, &status, 0) == child && WIFSTOPPED(status))
        running = followUntilPaused(child, *pause, status);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (running && ::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            answer.endedOnItsOwn = false;
            if (release) release();
            ::waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    answer.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    char buffer[4096];
    ssize_t got = 0;
    ::lseek(error, 0, SEEK_SET);
    while ((got = ::read(error, buffer, sizeof buffer)) > 0) answer.error.append(buffer, static_cast<std::size_t>(got));
    ::close(error);
    pollfd ready{pair[0], POLLIN, 0};
    if (::poll(&ready, 1, 0) > 0) {
        auto message = platform::receiveDescriptor(pair[0]);
        answer.fd = message.fd;
        answer.error.append(message.data.begin(), message.data.end());
    }
    ::close(pair[0]);
    return answer;
}

}  // namespace testsupport::helpers
