// The root helpers against a FUSE server that a throw-away user runs with
// allow_other (an administrator allowed it with user_allow_other, bound over
// /etc/fuse.conf in the test's own mount namespace) and that stops answering
// (lumbra-test-faultfs, SIGUSR1): nothing it serves may hold a helper, whose
// request ends within its bound, handing out and mounting nothing. Needs
// what the other helper tests need, /dev/fuse, fusermount3 and the test
// server; skips without them.

#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/HelperLiveSupport.hpp"
#include "Platform/Devices/LoopImages.hpp"
#include "Support/FaultFs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace testsupport::helpers;

// Holds the test server `pid` (SIGUSR1). Of two signals pending at once the
// lower is taken first, so a release (SIGUSR2) the server has not taken yet
// would undo this hold: it is waited for first, a second at most.
void holdServer(pid_t pid) {
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    for (int tenth = 0; tenth < 100; ++tenth) {
        std::istringstream lines(lumbra::testing::readFile(status));
        std::string line;
        bool releasePending = false;
        while (std::getline(lines, line))
            if (line.starts_with("ShdPnd:"))
                releasePending = (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGUSR2 - 1))) != 0;
        if (!releasePending) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGUSR1);
}

// lumbra-test-faultfs run by `account` at `mountPoint` (his own folder),
// serving `image` with allow_other and, unless `options` say otherwise, no
// caching of names or attributes, so that every use asks it again. Unmounted
// and ended with the object.
class UsersFuseServer {
public:
    UsersFuseServer(const Account& account, const std::string& program, const std::string& image,
                    const std::string& mountPoint, std::vector<std::string> options = {"--attr-timeout", "0"})
        : mountPoint_(mountPoint) {
        std::vector<std::string> command{"setpriv", "--reuid=" + std::to_string(account.uid),
                                         "--regid=" + std::to_string(account.gid), "--init-groups", program,
                                         mountPoint, "--image", image, "--allow-other"};
        command.insert(command.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& argument : command) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int output[2];
        char errorPath[] = "/tmp/lumbra-fuse-error-XXXXXX";
        const int error = ::mkstemp(errorPath);
        if (error < 0 || ::pipe2(output, O_CLOEXEC) != 0) return;
        ::unlink(errorPath);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(output[1], STDOUT_FILENO);
            ::dup2(error, STDERR_FILENO);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(output[1]);
        char said[16] = {};
        pollfd ready{output[0], POLLIN, 0};
        if (pid_ > 0 && ::poll(&ready, 1, 10000) == 1 && ::read(output[0], said, sizeof said - 1) > 0)
            ready_ = std::string(said).starts_with("ready");
        ::close(output[0]);
        char buffer[1024];
        const ssize_t got = ::pread(error, buffer, sizeof buffer, 0);
        if (got > 0) said_.assign(buffer, static_cast<std::size_t>(got));
        ::close(error);
    }
    ~UsersFuseServer() {
        if (pid_ <= 0) return;
        release();
        ::umount2(mountPoint_.c_str(), MNT_DETACH);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    UsersFuseServer(const UsersFuseServer&) = delete;
    UsersFuseServer& operator=(const UsersFuseServer&) = delete;

    bool ok() const { return ready_; }
    /// What the server said on standard error while it started.
    const std::string& said() const { return said_; }
    std::string file() const { return mountPoint_ + "/disk.img"; }
    // From now on every request waits, root's included, until release().
    void hold() const { holdServer(pid_); }
    void release() const { ::kill(pid_, SIGUSR2); }

private:
    std::string mountPoint_, said_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// How long a helper may take here: its own bounds are a few seconds.
constexpr std::chrono::seconds patience{30};
// How long a request on a loop may take: the loop's open and then its status
// are each given up at their bound, and a loaded machine adds to both. A
// request held by a server waits for as long as the server likes.
constexpr std::chrono::seconds loopRequestPatience{2 * platform::loopStatusSeconds + 4};

class HeldFuseServer : public HelperAttack {
protected:
    /// A 128 MiB Btrfs image at `image` holding the subvolume "mine" and its
    /// read-only snapshot "snap", made through a loop at `making`, which is
    /// unmounted again; `snapshotTree` is the snapshot's tree id.
    void makeBtrfsWithSnapshot(const std::string& image, const std::string& making, std::uint64_t& snapshotTree) {
        ASSERT_EQ(runProgram({"truncate", "-s", "128M", image}).exitCode, 0);
        ASSERT_EQ(runProgram({"mkfs.btrfs", "-q", image}).exitCode, 0);
        fs::create_directory(making);
        ScratchLoop direct(image);
        ASSERT_FALSE(direct.device().empty());
        ASSERT_EQ(runProgram({"mount", direct.device(), making}).exitCode, 0);
        const bool made =
            runProgram({"btrfs", "subvolume", "create", making + "/mine"}).exitCode == 0 &&
            runProgram({"btrfs", "subvolume", "snapshot", "-r", making + "/mine", making + "/snap"}).exitCode == 0;
        if (made) snapshotTree = treeID(making + "/snap");
        ASSERT_EQ(::umount2(making.c_str(), 0), 0) << std::strerror(errno);
        ASSERT_TRUE(made);
    }

    void SetUp() override {
        HelperAttack::SetUp();
        if (IsSkipped() || HasFailure()) return;
        // A helper's child left behind stays this test's descendant, so that
        // the helpers of tests running beside it are never taken for its own.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0) << std::strerror(errno);
        if (const auto why = lumbra::testsupport::FaultFsMount::unavailableReason()) GTEST_SKIP() << *why;
        if (!lumbra::testing::haveProgram("fusermount3")) GTEST_SKIP() << "fusermount3 is not installed";
        if (!fs::is_regular_file("/etc/fuse.conf"))
            GTEST_SKIP() << "no /etc/fuse.conf to allow allow_other for users in the test's namespace";
        inside_ = std::make_unique<PrivateMountNamespace>();
        if (!inside_->why().empty()) GTEST_SKIP() << inside_->why();
        const std::string conf = folder_.file("fuse.conf");
        lumbra::testing::writeFile(conf, "user_allow_other\n");
        ASSERT_EQ(::chmod(conf.c_str(), 0644), 0);
        ASSERT_EQ(::mount(conf.c_str(), "/etc/fuse.conf", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);

        // Where /dev/fuse is root's alone, the user gets a node of it of his
        // own use, in this namespace only (on a tmpfs, which allows nodes).
        struct stat node {};
        ASSERT_EQ(::stat("/dev/fuse", &node), 0) << std::strerror(errno);
        if ((node.st_mode & 0006) != 0006) {
            const std::string devices = folder_.file("devices");
            fs::create_directory(devices);
            ASSERT_EQ(::mount("tmpfs", devices.c_str(), "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755"), 0)
                << std::strerror(errno);
            const std::string fuse = devices + "/fuse";
            ASSERT_EQ(::mknod(fuse.c_str(), S_IFCHR | 0666, node.st_rdev), 0) << std::strerror(errno);
            ASSERT_EQ(::chmod(fuse.c_str(), 0666), 0);
            ASSERT_EQ(::mount(fuse.c_str(), "/dev/fuse", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        }
        // The server program where the user may run it, and an image he may read.
        program_ = folder_.file("faultfs");
        fs::copy_file(lumbra::testsupport::FaultFsMount::programPath(), program_);
        ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
        image_ = folder_.file("served.img");
        lumbra::testing::writeFile(image_, std::string(1 << 20, 's'));
        ASSERT_EQ(::chmod(image_.c_str(), 0644), 0);
        mountPoint_ = folder_.file("fuse");
        fs::create_directory(mountPoint_);
        ASSERT_EQ(::chown(mountPoint_.c_str(), user().uid, user().gid), 0);
        server_ = std::make_unique<UsersFuseServer>(user(), program_, image_, mountPoint_);
        if (!server_->ok()) GTEST_SKIP() << "the user's FUSE server cannot be mounted here: " << server_->said();
    }
    // The server goes in the namespace it was mounted in; the volume and the
    // accounts, made before it, are cleared once the test is back outside.
    void TearDown() override {
        server_.reset();
        inside_.reset();
        HelperAttack::TearDown();
    }

    std::unique_ptr<PrivateMountNamespace> inside_;
    std::unique_ptr<UsersFuseServer> server_;
    std::string program_, image_, mountPoint_;
};

// A loop over the file the user's server serves: the open helper judges it
// from sysfs and the mount table and refuses it, asking the server nothing.
TEST_F(HeldFuseServer, ALoopOverAFileOfTheUsersServerHoldsNoOpen) {
    std::optional<ScratchLoop> loop(std::in_place, server_->file());
    ASSERT_FALSE(loop->device().empty()) << "no loop device over the served file";
    server_->hold();
    const auto outcome = runHelperPatiently(asPkexecStartsIt(user().uid, openHelper, {loop->device()}), patience,
                                      [&] { server_->release(); });
    server_->release();
    loop.reset();
    EXPECT_TRUE(outcome.endedOnItsOwn) << "the open helper waited on the user's stopped server";
    EXPECT_EQ(outcome.status, 3) << outcome.error;
    EXPECT_EQ(outcome.fd, -1);
    EXPECT_NE(outcome.error.find("lies on the FUSE file system at " + mountPoint_), std::string::npos) << outcome.error;
}

// What the kernel gives for process `pid`: its state ('R', 'S', 'D' ...; 0
// when gone) and its parent.
struct ProcessStat {
    char state = 0;
    pid_t parent = 0;
};
ProcessStat processStat(pid_t pid) {
    const std::string stat = lumbra::testing::readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    ProcessStat seen;
    if (close == std::string::npos) return seen;
    std::istringstream fields(stat.substr(close + 1));
    if (!(fields >> seen.state >> seen.parent)) return ProcessStat{};
    return seen;
}

// Whether `pid` is this test's process or one of its descendants.
bool descendsFromThisTest(pid_t pid) {
    const pid_t self = ::getpid();
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        if (pid == self) return true;
        pid = processStat(pid).parent;
    }
    return false;
}

// The processes of this test running `program`, each with the user ids it
// runs with (real, effective, saved, file system) and the paths it holds open.
struct Running {
    pid_t pid = 0;
    std::string uids;
    std::vector<std::string> opened;
};
std::vector<Running> processesRunning(const std::string& program) {
    std::vector<Running> found;
    std::error_code ignored;
    for (const auto& process : fs::directory_iterator("/proc", ignored)) {
        const std::string name = process.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (fs::read_symlink(process.path() / "exe", ignored) != program) continue;
        if (!descendsFromThisTest(static_cast<pid_t>(std::stol(name)))) continue;
        Running running{static_cast<pid_t>(std::stol(name)), {}, {}};
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", ignored))
            running.opened.push_back(fs::read_symlink(fd.path(), ignored));
        std::string line;
        std::istringstream status(lumbra::testing::readFile((process.path() / "status").string()));
        while (std::getline(status, line))
            if (line.starts_with("Uid:")) running.uids = line.substr(4);
        found.push_back(std::move(running));
    }
    return found;
}

std::vector<Running> processesHolding(const std::string& program, const std::string& path) {
    auto found = processesRunning(program);
    std::erase_if(found, [&](const Running& running) {
        return std::find(running.opened.begin(), running.opened.end(), path) == running.opened.end();
    });
    return found;
}

// Once a stopped server answers again, what waited on it ends; `program`'s
// processes are given a while for it.
void waitUntilNoneRuns(const std::string& program) {
    for (int tenth = 0; tenth < 300 && !processesRunning(program).empty(); ++tenth)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The state the kernel gives for process `pid` ('R', 'S', 'D' ...; 0 when gone).
char processState(pid_t pid) { return processStat(pid).state; }

// The processes running `program` with root's user id that wait where no
// signal reaches them (state D), and still do a moment later: a process on
// its way out, which may pass through such a wait, is not one of them.
std::vector<pid_t> rootProcessesWaiting(const std::string& program) {
    std::vector<pid_t> waiting;
    for (const auto& process : processesRunning(program))
        if (process.uids.starts_with("\t0\t") && processState(process.pid) == 'D') waiting.push_back(process.pid);
    if (waiting.empty()) return waiting;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::erase_if(waiting, [](pid_t pid) { return processState(pid) != 'D'; });
    return waiting;
}

// The user binds a loop to his server's file and detaches his mount, as he
// may (the loop keeps the file, which sysfs then names "/disk.img", on no
// FUSE mount), so the loop driver's status is what meets his stopped server.
// What waits on it, beyond root's SIGKILL, is a process of his own, and the
// next request for that loop is refused at once for that reason, until the
// server answers again.
TEST_F(HeldFuseServer, AStatusCheckHeldByTheUsersServerLeavesNoRootProcessAndRefusesTheNextRequest) {
    std::optional<ScratchLoop> loop(std::in_place, server_->file());
    ASSERT_FALSE(loop->device().empty()) << "no loop device over the served file";
    ASSERT_EQ(::umount2(mountPoint_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    const auto request = [&] {
        return runHelperPatiently(asPkexecStartsIt(user().uid, openHelper, {loop->device()}), patience,
                                  [&] { server_->release(); });
    };
    server_->hold();
    const auto first = request();
    const auto left = processesHolding(openHelper, loop->device());
    const auto second = request();
    server_->release();
    waitUntilNoneRuns(openHelper);
    const auto third = request();
    loop.reset();

    const std::string heldText = "did not tell its device within";
    const std::string refusedText = "the check of an earlier request still waits";
    EXPECT_TRUE(first.endedOnItsOwn) << "the open helper waited on the user's stopped server";
    EXPECT_EQ(first.status, 3) << first.error;
    EXPECT_NE(first.error.find(heldText), std::string::npos) << first.error;
    EXPECT_FALSE(left.empty()) << "nothing was left waiting on the server";
    const std::string users = std::to_string(user().uid);
    for (const auto& process : left)
        EXPECT_EQ(process.uids, "\t" + users + "\t" + users + "\t" + users + "\t" + users)
            << "process " << process.pid << " holds " << loop->device() << " with these ids";
    EXPECT_TRUE(second.endedOnItsOwn) << "the second request waited on the user's stopped server";
    EXPECT_EQ(second.status, 3) << second.error;
    EXPECT_NE(second.error.find(refusedText), std::string::npos) << second.error;
    EXPECT_EQ(second.error.find(heldText), std::string::npos) << "the second request asked the server again: "
                                                              << second.error;
    EXPECT_EQ(third.error.find(refusedText), std::string::npos) << "still refused once the server answered: "
                                                                << third.error;
}

// The user's own check of a mount point in his server, which the stopped
// server keeps beyond SIGKILL: while it waits, his next request, even for a
// snapshot he reaches, is refused at once, saying why, so that requests pile
// up no such checks; once the server answers, it is served.
TEST_F(HeldFuseServer, AWalkHeldByTheUsersServerRefusesHisNextRequestUntilItEnds) {
    const auto request = [&](const std::string& mountPoint, const std::string& name) {
        return runHelperPatiently(asPkexecStartsIt(user().uid, snapshotHelper, {"mount", mountPoint, "home/a/snap", name}),
                                  patience, [&] { server_->release(); });
    };
    server_->hold();
    const auto held = request(mountPoint_ + "/Backup", "f");
    const auto next = request(volume_, "g");
    const auto mountedMeanwhile = helperMountsOf(ownSnapshotID_);
    server_->release();
    waitUntilNoneRuns(snapshotHelper);
    const auto served = request(volume_, "g");

    EXPECT_TRUE(held.endedOnItsOwn) << "the snapshot helper waited on the user's stopped server";
    EXPECT_EQ(held.status, 1) << held.error;
    EXPECT_NE(held.error.find("did not end within"), std::string::npos) << held.error;
    EXPECT_TRUE(next.endedOnItsOwn) << "the next request waited on the user's stopped server";
    EXPECT_EQ(next.status, 1) << next.error;
    EXPECT_NE(next.error.find("the check of an earlier request still waits"), std::string::npos) << next.error;
    EXPECT_EQ(mountedMeanwhile, std::vector<std::string>{});
    EXPECT_EQ(served.status, 0) << served.error;
    EXPECT_EQ(helperMountsOf(ownSnapshotID_).size(), 1u);
}

// A mount point named inside the user's server, under either authorization:
// the caller's own walk meets the stopped server and is given up; root
// looks nothing up there, also where the caller's walk is refused on the way
// and the path only then leads back into the server; nothing is mounted.
TEST_F(HeldFuseServer, AMountPointInsideTheUsersServerHoldsNoSnapshotRequest) {
    const std::string closed = folder_.file("closed");
    fs::create_directory(closed);
    fs::permissions(closed, fs::perms::owner_all);
    const std::string inside = mountPoint_ + "/Backup", around = closed + "/../fuse/Backup";
    const struct {
        const char* verb;
        std::string mountPoint;
        int status;
        const char* says;
    } cases[] = {
        {"mount", inside, 1, "did not end within"},
        {"mount-restricted", inside, 1, "did not end within"},
        {"mount", around, 3, "needs an authorization of its own"},
        {"mount-restricted", around, 2, "not a plain absolute path"},
    };
    for (const auto& c : cases) {
        server_->hold();
        const auto outcome =
            runHelperPatiently(asPkexecStartsIt(user().uid, snapshotHelper, {c.verb, c.mountPoint, "home/a/snap", "f"}),
                         patience, [&] { server_->release(); });
        // A check still waiting on the server would refuse the next request.
        server_->release();
        waitUntilNoneRuns(snapshotHelper);
        EXPECT_TRUE(outcome.endedOnItsOwn) << c.verb << " " << c.mountPoint << ": the snapshot helper waited on the "
                                           << "user's stopped server";
        EXPECT_EQ(outcome.status, c.status) << c.verb << " " << c.mountPoint << ": " << outcome.error;
        EXPECT_NE(outcome.error.find(c.says), std::string::npos) << c.verb << " " << c.mountPoint << ": "
                                                                << outcome.error;
        EXPECT_EQ(helperMountsOf(ownSnapshotID_), std::vector<std::string>{}) << c.verb << " " << c.mountPoint;
    }
    server_->release();
}

// The id of the mount on top at `folder`, as this process's mount table lists it (0: none).
unsigned topMountID(const std::string& folder) {
    unsigned id = 0;
    for (const auto& entry : platform::readMountTable())
        if (entry.mountPoint == folder) id = entry.mountID;
    return id;
}

// Takes every mount off `folder`.
void unmountAll(const std::string& folder) {
    while (::umount2(folder.c_str(), MNT_DETACH) == 0) {
    }
}

// The user names a second mount of the volume (one he could unmount
// himself, as udisks lets him), and it goes away while the helper is on its
// way (stopped here right before it starts the caller's child); a bind of
// his stopped server takes the freed mount id on the same folder, as the
// kernel hands a freed id out again at once. The server answers the child's
// look at the folder from what the kernel keeps, and would hold whoever
// opens it. The mount is judged by what the child opened: the helper ends
// at once, mounting nothing.
TEST_F(HeldFuseServer, AMountThatTakesTheFreedIdOfTheVolumesMountHoldsNoSnapshotRequest) {
    const std::string cachedPoint = folder_.file("cached");
    fs::create_directory(cachedPoint);
    ASSERT_EQ(::chown(cachedPoint.c_str(), user().uid, user().gid), 0);
    // Names and attributes kept an hour: the child's look is answered by the kernel.
    UsersFuseServer cached(user(), program_, image_, cachedPoint, {});
    ASSERT_TRUE(cached.ok()) << cached.said();
    struct stat seen {};
    ASSERT_EQ(::stat(cachedPoint.c_str(), &seen), 0) << std::strerror(errno);

    const std::string second = folder_.file("second");
    fs::create_directory(second);
    ASSERT_EQ(runProgram({"mount", loop_, second}).exitCode, 0);
    const unsigned freed = topMountID(second);
    ASSERT_NE(freed, 0u);
    bool tookTheID = false;
    HelperPause pause{startsAChild(), [&] {
                          ASSERT_EQ(::umount2(second.c_str(), 0), 0) << std::strerror(errno);
                          // The id is free once the kernel has let the mount go; binds
                          // stack up until one gets it (each takes the lowest free id).
                          for (int attempt = 0; attempt < 400 && !tookTheID; ++attempt) {
                              ASSERT_EQ(::mount(cachedPoint.c_str(), second.c_str(), nullptr, MS_BIND, nullptr), 0)
                                  << std::strerror(errno);
                              tookTheID = topMountID(second) == freed;
                              if (!tookTheID) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                          }
                          cached.hold();
                      }};
    const auto outcome =
        runHelperPatiently(asPkexecStartsIt(user().uid, snapshotHelper, {"mount", second, "home/a/snap", "f"}),
                           patience, [&] { cached.release(); }, &pause);
    cached.release();
    unmountAll(second);
    ASSERT_TRUE(pause.caught) << outcome.error;
    if (!tookTheID) GTEST_SKIP() << "another mount on this machine took the freed mount id first";
    EXPECT_TRUE(outcome.endedOnItsOwn) << "the snapshot helper waited on the user's stopped server";
    EXPECT_EQ(outcome.status, 2) << outcome.error;
    EXPECT_NE(outcome.error.find("not a Btrfs mount point"), std::string::npos) << outcome.error;
    EXPECT_EQ(helperMountsOf(ownSnapshotID_), std::vector<std::string>{});
}

// The user names a folder of his below a folder he closed to himself, so
// the request needs an administrator's answer; while the helper is on its
// way (stopped here as it starts root's walk of the path, its second child
// after the caller's own), his stopped server is mounted over his folder.
// Root's own walk meets that mount and refuses it without asking the server
// anything.
TEST_F(HeldFuseServer, AServerMountedOverTheCallersFolderMeanwhileHoldsNoRestrictedRequest) {
    const std::string his = folder_.file("his");
    fs::create_directories(his + "/x/mnt");
    for (const std::string& folder : {his, his + "/x", his + "/x/mnt"})
        ASSERT_EQ(::chown(folder.c_str(), user().uid, user().gid), 0);
    ASSERT_EQ(::chmod((his + "/x").c_str(), 0), 0);
    HelperPause pause{startsAChild(),
                      [&] {
                          ASSERT_EQ(::mount(mountPoint_.c_str(), his.c_str(), nullptr, MS_BIND, nullptr), 0)
                              << std::strerror(errno);
                      },
                      false, 1};
    server_->hold();
    const auto outcome = runHelperPatiently(
        asPkexecStartsIt(user().uid, snapshotHelper, {"mount-restricted", his + "/x/mnt", "home/a/snap", "r"}),
        patience, [&] { server_->release(); }, &pause);
    server_->release();
    unmountAll(his);
    ASSERT_TRUE(pause.caught) << outcome.error;
    EXPECT_TRUE(outcome.endedOnItsOwn) << "root's walk waited on the user's stopped server";
    EXPECT_EQ(outcome.status, 2) << outcome.error;
    EXPECT_NE(outcome.error.find("lies on the FUSE file system at " + his), std::string::npos) << outcome.error;
    EXPECT_EQ(helperMountsOf(ownSnapshotID_), std::vector<std::string>{});
}

// A Btrfs image of the user's own lies on his FUSE server (read byte for
// byte from it, nothing kept by the kernel), or inside an ext4 image that
// his server serves, and is bound to a loop (over a loop) and mounted
// read-only for him, as udisks does for a user's image. Every block root
// would read of it waits on his server, where not even SIGKILL ends the
// wait; with the server stopped, a snapshot of it is neither mounted nor
// unmounted: both requests end at once, refused, reading nothing.
TEST_F(HeldFuseServer, ABtrfsVolumeThatTheUsersServerServesIsNeverReadByRoot) {
    for (const bool nested : {false, true}) {
        const std::string layout = nested ? "inside an ext4 image he serves" : "served whole";
        const std::string tag = nested ? "nested" : "whole";
        const std::string image = folder_.file(tag + "-btrfs.img");
        const std::string making = folder_.file(tag + "-making");
        std::uint64_t snapshotTree = 0;
        makeBtrfsWithSnapshot(image, making, snapshotTree);
        ASSERT_FALSE(HasFatalFailure());
        std::string servedImage = image;
        if (nested) {
            servedImage = folder_.file(tag + "-ext4.img");
            ASSERT_EQ(runProgram({"truncate", "-s", "192M", servedImage}).exitCode, 0);
            ASSERT_EQ(runProgram({"mkfs.ext4", "-q", "-F", servedImage}).exitCode, 0);
            ScratchLoop direct(servedImage);
            ASSERT_FALSE(direct.device().empty());
            ASSERT_EQ(runProgram({"mount", direct.device(), making}).exitCode, 0);
            const bool copied = runProgram({"cp", "--sparse=always", image, making + "/btrfs.img"}).exitCode == 0;
            ASSERT_EQ(::umount2(making.c_str(), 0), 0) << std::strerror(errno);
            ASSERT_TRUE(copied);
        }
        ASSERT_EQ(::chmod(servedImage.c_str(), 0644), 0);
        const std::string servedAt = folder_.file(tag + "-served");
        fs::create_directory(servedAt);
        ASSERT_EQ(::chown(servedAt.c_str(), user().uid, user().gid), 0);
        UsersFuseServer served(user(), program_, servedImage, servedAt, {"--direct-io", "--attr-timeout", "0"});
        ASSERT_TRUE(served.ok()) << served.said();
        std::optional<ScratchLoop> outerLoop(std::in_place, served.file()), innerLoop;
        ASSERT_FALSE(outerLoop->device().empty()) << "no loop device over the served image";
        const std::string outer = folder_.file(tag + "-outer");
        if (nested) {
            fs::create_directory(outer);
            ASSERT_EQ(runProgram({"mount", "-o", "ro", outerLoop->device(), outer}).exitCode, 0);
            innerLoop.emplace(outer + "/btrfs.img");
            ASSERT_FALSE(innerLoop->device().empty()) << "no loop device over the image inside the served one";
        }
        const std::string device = nested ? innerLoop->device() : outerLoop->device();
        const std::string volume = folder_.file(tag + "-theirs");
        fs::create_directory(volume);
        ASSERT_EQ(runProgram({"mount", "-o", "ro", device, volume}).exitCode, 0);

        // For the unmount: a snapshot mount as this helper makes them, then
        // the volume's last mount. Made only after the mount request, which
        // thus finds nothing of the snapshot read yet.
        const std::string base = platform::snapshotMountBase(user().uid);
        const std::string held = base + "/" + platform::snapshotMountFolderName("held", snapshotTree);
        const auto mountHeld = [&] {
            fs::create_directories(held);
            ASSERT_EQ(::chmod(base.c_str(), 0700), 0);
            ASSERT_EQ(runProgram({"mount", "-o", "ro,subvol=snap", device, held}).exitCode, 0);
            ASSERT_EQ(::umount2(volume.c_str(), 0), 0) << std::strerror(errno);
        };
        const struct {
            std::vector<std::string> request;
            const char* what;
            std::function<void()> before;
        } cases[] = {
            {{"mount", volume, "snap", "s"}, "mount", {}},
            {{"unmount", held}, "unmount", mountHeld},
        };
        for (const auto& c : cases) {
            if (c.before) c.before();
            ASSERT_FALSE(HasFatalFailure());
            served.hold();
            const auto outcome = runHelperPatiently(asPkexecStartsIt(user().uid, snapshotHelper, c.request),
                                                    patience, [&] { served.release(); });
            served.release();
            EXPECT_TRUE(outcome.endedOnItsOwn)
                << layout << ", " << c.what << ": the snapshot helper waited on the user's stopped server";
            EXPECT_EQ(outcome.status, 2) << layout << ", " << c.what << ": " << outcome.error;
            EXPECT_NE(outcome.error.find("lies on the FUSE file system at " + servedAt), std::string::npos)
                << layout << ", " << c.what << ": " << outcome.error;
        }
        std::vector<std::string> left;
        for (const auto& entry : mountsBelow(base)) left.push_back(entry.mountPoint);
        EXPECT_EQ(left, std::vector<std::string>{held})
            << layout << ": the helper mounted or unmounted a snapshot of the served volume";
        unmountAll(held);
        for (const auto& entry : mountsBelow(base)) unmountAll(entry.mountPoint);
        unmountAll(volume);
        innerLoop.reset();
        unmountAll(outer);
        outerLoop.reset();
    }
}

// A loop whose image the user's stopped server serves, laid out so that the
// name sysfs gives for the loop's file names no FUSE mount of this
// namespace's table: the loop is judged by the file it holds, every request
// ends within the status check's bound and a second, refused, and nothing
// with root's ids is left waiting on the server.
class UsersLoopLayout {
public:
    virtual ~UsersLoopLayout() {
        loop_.reset();
        for (auto it = cleanup_.rbegin(); it != cleanup_.rend(); ++it) (*it)();
    }
    std::string skipped;  // why the layout cannot be made here
    std::optional<ScratchLoop> loop_;
    std::function<void()> hold, release;
    std::vector<std::function<void()>> cleanup_;
};

// The user's own user and mount namespace (unshare -Urm, no administrator
// setting needed): his FUSE server at <folder>/fuse and an overlay of his
// over it at `overlayAt`, whose file a process of his keeps open as
// descriptor 7. Nothing of it shows in this namespace's mount table.
struct OverlayInOwnNamespace {
    pid_t server = -1, holder = -1;
    std::string why;
};
OverlayInOwnNamespace overlayInOwnNamespace(const Account& user, const std::string& program, const std::string& image,
                                            const std::string& folder, const std::string& overlayAt) {
    OverlayInOwnNamespace made;
    for (const char* part : {"fuse", "up", "work"}) fs::create_directories(folder + "/" + part);
    fs::create_directories(overlayAt);
    for (const std::string& path : {folder, folder + "/fuse", folder + "/up", folder + "/work", overlayAt})
        if (::chown(path.c_str(), user.uid, user.gid) != 0) made.why = std::strerror(errno);
    const std::string script =
        "\"$1\" \"$2/fuse\" --image \"$3\" --attr-timeout 0 --direct-io > \"$2/said\" 2>&1 &\n"
        "echo $! > \"$2/server.pid\"\n"
        "for i in $(seq 100); do grep -q ready \"$2/said\" && break; sleep 0.1; done\n"
        "mount -t overlay overlay -o \"lowerdir=$2/fuse,upperdir=$2/up,workdir=$2/work\" \"$4\" 2>> \"$2/said\" || exit 3\n"
        "exec 7< \"$4/disk.img\" || exit 4\n"
        "echo $$ > \"$2/holder.pid\"\n"
        "exec sleep 600\n";
    const pid_t started = ::fork();
    if (started == 0) {
        ::execlp("setpriv", "setpriv", ("--reuid=" + std::to_string(user.uid)).c_str(),
                 ("--regid=" + std::to_string(user.gid)).c_str(), "--init-groups", "unshare", "-Urm", "sh", "-c",
                 script.c_str(), "sh", program.c_str(), folder.c_str(), image.c_str(), overlayAt.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int tenth = 0; tenth < 150 && !fs::exists(folder + "/holder.pid"); ++tenth) {
        if (::waitpid(started, nullptr, WNOHANG) == started) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::error_code ignored;
    if (fs::exists(folder + "/server.pid", ignored))
        made.server = std::stoi(lumbra::testing::readFile(folder + "/server.pid"));
    if (fs::exists(folder + "/holder.pid", ignored))
        made.holder = std::stoi(lumbra::testing::readFile(folder + "/holder.pid"));
    else
        made.why = "no FUSE server with an overlay over it in the user's own namespaces (unprivileged user "
                   "namespaces, or FUSE or overlayfs in them, are off here): " +
                   lumbra::testing::readFile(folder + "/said");
    return made;
}

// Serves `image` at `at` (made the user's folder) with allow_other, for as
// long as `layout` lives.
std::shared_ptr<UsersFuseServer> serveForLayout(UsersLoopLayout& layout, const Account& user,
                                                const std::string& program, const std::string& image,
                                                const std::string& at) {
    fs::create_directories(at);
    EXPECT_EQ(::chown(at.c_str(), user.uid, user.gid), 0);
    auto served = std::make_shared<UsersFuseServer>(user, program, image, at,
                                                    std::vector<std::string>{"--direct-io", "--attr-timeout", "0"});
    if (!served->ok()) layout.skipped = "the user's FUSE server cannot be mounted: " + served->said();
    layout.hold = [served] { served->hold(); };
    layout.release = [served] { served->release(); };
    layout.cleanup_.push_back([served]() mutable { served.reset(); });
    return served;
}

// `image` served in the user's own namespaces with his overlay over it
// (overlayInOwnNamespace), for as long as `layout` lives; the name of the
// overlay's file through his process that holds it, "" when it cannot be made.
std::string overlayForLayout(UsersLoopLayout& layout, const Account& user, const std::string& program,
                             const std::string& image, const std::string& folder, const std::string& overlayAt) {
    const auto made = overlayInOwnNamespace(user, program, image, folder, overlayAt);
    layout.cleanup_.push_back([made] {
        for (const pid_t pid : {made.holder, made.server})
            if (pid > 0) {
                ::kill(pid, SIGUSR2);
                ::kill(pid, SIGKILL);
            }
    });
    if (made.holder < 0 || made.server < 0) {
        layout.skipped = made.why;
        return std::string();
    }
    layout.hold = [pid = made.server] { holdServer(pid); };
    layout.release = [pid = made.server] { ::kill(pid, SIGUSR2); };
    return "/proc/" + std::to_string(made.holder) + "/fd/7";
}

TEST_F(HeldFuseServer, ALoopJudgedByTheFileItHoldsRefusesEveryLayoutOfTheUsersServer) {
    // A Btrfs image with a read-only snapshot, which the user serves.
    const std::string image = folder_.file("layouts-btrfs.img");
    const std::string making = folder_.file("layouts-making");
    std::uint64_t snapshotTree = 0;
    makeBtrfsWithSnapshot(image, making, snapshotTree);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(::chmod(image.c_str(), 0644), 0);
    const std::string shared = "/dev/shm/lumbra-test-" + std::to_string(::getpid());

    const auto servedAt = [&](UsersLoopLayout& layout, const std::string& at) {
        return serveForLayout(layout, user(), program_, image, at);
    };
    const auto inOwnNamespace = [&](UsersLoopLayout& layout, const std::string& folder, const std::string& overlayAt) {
        return overlayForLayout(layout, user(), program_, image, folder, overlayAt);
    };
    const struct {
        const char* what;
        std::function<void(UsersLoopLayout&)> make;
        // The refusal names one of these reasons.
        std::vector<std::string> says;
    } layouts[] = {
        {"served at his folder, as held already",
         [&](UsersLoopLayout& layout) {
             const auto served = servedAt(layout, folder_.file("plain-served"));
             if (layout.skipped.empty()) layout.loop_.emplace(served->file());
         },
         {"lies on the FUSE file system at"}},
        {"his server lazily unmounted after binding",
         [&](UsersLoopLayout& layout) {
             const auto served = servedAt(layout, folder_.file("lazy-served"));
             if (!layout.skipped.empty()) return;
             layout.loop_.emplace(served->file());
             EXPECT_EQ(::umount2(folder_.file("lazy-served").c_str(), MNT_DETACH), 0) << std::strerror(errno);
         },
         {"did not tell its device within",
          // or, where its file is looked up before it is read, the detached mount
          "on a mount detached since"}},
        {"his server at a folder named with a line feed",
         [&](UsersLoopLayout& layout) {
             const auto served = servedAt(layout, folder_.file("line\nfeed"));
             if (layout.skipped.empty()) layout.loop_.emplace(served->file());
         },
         {"control character"}},
        {"his server under /dev/shm with allow_other",
         [&](UsersLoopLayout& layout) {
             layout.cleanup_.push_back([&] {
                 std::error_code ignored;
                 fs::remove_all(shared, ignored);
             });
             const auto served = servedAt(layout, shared + "/fuse");
             if (layout.skipped.empty()) layout.loop_.emplace(served->file());
         },
         {"lies on the FUSE file system at"}},
        {"an overlay over his server in his own user namespace",
         [&](UsersLoopLayout& layout) {
             const std::string folder = folder_.file("own-namespace");
             const auto file = inOwnNamespace(layout, folder, folder + "/ov");
             if (!file.empty()) layout.loop_.emplace(file, true);
         },
         {"did not tell its device within"}},
        {"that overlay under /dev/shm, its name a link there to /proc/<pid>/fd/N",
         [&](UsersLoopLayout& layout) {
             layout.cleanup_.push_back([&] {
                 std::error_code ignored;
                 fs::remove_all(shared, ignored);
             });
             const auto file = inOwnNamespace(layout, folder_.file("own-namespace-shm"), shared + "/ov");
             if (file.empty()) return;
             layout.loop_.emplace(file, true);
             fs::create_symlink(file, shared + "/ov/disk.img");
         },
         {"did not tell its device within"}},
    };
    const std::string base = platform::snapshotMountBase(user().uid);
    for (const auto& layoutCase : layouts) {
        SCOPED_TRACE(layoutCase.what);
        UsersLoopLayout layout;
        layoutCase.make(layout);
        if (!layout.skipped.empty()) {
            std::printf("[  SKIPPED ] %s: %s\n", layoutCase.what, layout.skipped.c_str());
            continue;
        }
        ASSERT_TRUE(layout.loop_ && !layout.loop_->device().empty()) << "no loop device over the served image";
        const std::string device = layout.loop_->device();
        const std::string volume = folder_.file("layout-volume");
        fs::create_directories(volume);
        ASSERT_EQ(runProgram({"mount", "-o", "ro", device, volume}).exitCode, 0);
        const std::string held = base + "/" + platform::snapshotMountFolderName("held", snapshotTree);
        const auto mountHeld = [&] {
            fs::create_directories(held);
            ASSERT_EQ(::chmod(base.c_str(), 0700), 0);
            ASSERT_EQ(runProgram({"mount", "-o", "ro,subvol=snap", device, held}).exitCode, 0);
            ASSERT_EQ(::umount2(volume.c_str(), 0), 0) << std::strerror(errno);
        };
        const struct {
            std::string helper;
            std::vector<std::string> request;
            int status;
            std::function<void()> before;
        } requests[] = {
            {openHelper, {device}, 3, {}},
            {snapshotHelper, {"mount", volume, "snap", "s"}, 2, {}},
            {snapshotHelper, {"mount-restricted", volume, "snap", "r"}, 2, {}},
            {snapshotHelper, {"unmount", held}, 2, mountHeld},
        };
        for (const auto& r : requests) {
            if (r.before) r.before();
            ASSERT_FALSE(HasFatalFailure());
            layout.hold();
            const auto outcome = runHelperPatiently(asPkexecStartsIt(user().uid, r.helper, r.request),
                                                    loopRequestPatience,
                                                    layout.release);
            std::vector<pid_t> asRoot;
            for (const auto& process : processesRunning(r.helper))
                if (process.uids.find("\t0") != std::string::npos)
                    asRoot.push_back(process.pid);
            layout.release();
            waitUntilNoneRuns(r.helper);
            EXPECT_TRUE(outcome.endedOnItsOwn) << r.request[0] << ": waited on the user's stopped server";
            EXPECT_EQ(outcome.status, r.status) << r.request[0] << ": " << outcome.error;
            EXPECT_TRUE(std::any_of(layoutCase.says.begin(), layoutCase.says.end(), [&](const std::string& reason) {
                return outcome.error.find(reason) != std::string::npos;
            })) << r.request[0] << ": " << outcome.error;
            EXPECT_EQ(outcome.fd, -1) << r.request[0];
            EXPECT_EQ(asRoot, std::vector<pid_t>{}) << r.request[0] << ": left waiting with root's ids";
        }
        std::vector<std::string> left;
        for (const auto& entry : mountsBelow(base)) left.push_back(entry.mountPoint);
        EXPECT_EQ(left, std::vector<std::string>{held}) << "the helper mounted or unmounted a snapshot of the volume";
        for (const auto& entry : mountsBelow(base)) unmountAll(entry.mountPoint);
        unmountAll(volume);
    }
}

// `command` run by `account` in the background, its output dropped; the
// process id.
pid_t startAs(const Account& account, const std::vector<std::string>& command) {
    std::vector<std::string> full{"setpriv", "--reuid=" + std::to_string(account.uid),
                                  "--regid=" + std::to_string(account.gid), "--init-groups"};
    full.insert(full.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (auto& argument : full) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t started = ::fork();
    if (started == 0) {
        const int nothing = ::open("/dev/null", O_RDWR);
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(nothing, fd);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return started;
}

// True once `pid` waits in the kernel where no signal reaches it (state D),
// within a few seconds.
bool waitsUninterruptibly(pid_t pid) {
    // A loaded machine may take a while to start the process and reach the wait.
    for (int tenth = 0; tenth < 150; ++tenth) {
        const std::string stat = lumbra::testing::readFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'D') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The user's lookup in his own Btrfs, on a loop over the image his stopped
// server serves: his `stat` of a subvolume not read yet waits on the server
// while it holds the folder's lock, which Btrfs's open of that folder takes.
// Root opens no folder of the volume (nor of a snapshot mount to unmount)
// before its devices are judged, so every request ends within the bound of
// the loop's status check and a second, refused, leaving nothing with root's
// ids behind; nothing is mounted or unmounted.
TEST_F(HeldFuseServer, AHeldLookupInTheUsersVolumeHoldsNoSnapshotRequest) {
    const std::string image = folder_.file("lookup-btrfs.img");
    std::uint64_t snapshotTree = 0;
    makeBtrfsWithSnapshot(image, folder_.file("lookup-making"), snapshotTree);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(::chmod(image.c_str(), 0644), 0);
    const struct {
        const char* what;
        std::function<void(UsersLoopLayout&)> make;
        const char* says;
    } layouts[] = {
        {"his server at his folder with allow_other",
         [&](UsersLoopLayout& layout) {
             const auto served = serveForLayout(layout, user(), program_, image, folder_.file("lookup-served"));
             if (layout.skipped.empty()) layout.loop_.emplace(served->file());
         },
         "lies on the FUSE file system at"},
        {"an overlay over his server in his own user namespace",
         [&](UsersLoopLayout& layout) {
             const std::string folder = folder_.file("lookup-own-namespace");
             const auto file = overlayForLayout(layout, user(), program_, image, folder, folder + "/ov");
             if (!file.empty()) layout.loop_.emplace(file, true);
         },
         "did not tell its device within"},
    };
    const std::string base = platform::snapshotMountBase(user().uid);
    const std::string volume = folder_.file("lookup-volume");
    const std::string held = base + "/" + platform::snapshotMountFolderName("top", snapshotTree);
    for (const auto& layoutCase : layouts) {
        SCOPED_TRACE(layoutCase.what);
        UsersLoopLayout layout;
        layoutCase.make(layout);
        if (!layout.skipped.empty()) {
            std::printf("[  SKIPPED ] %s: %s\n", layoutCase.what, layout.skipped.c_str());
            continue;
        }
        ASSERT_TRUE(layout.loop_ && !layout.loop_->device().empty()) << "no loop device over the served image";
        const std::string device = layout.loop_->device();
        const struct {
            std::vector<std::string> request;
            std::string mountAt, options, lookup;
        } requests[] = {
            {{"mount", volume, "snap", "s"}, volume, "ro", volume + "/snap"},
            {{"mount-restricted", volume, "snap", "r"}, volume, "ro", volume + "/snap"},
            // The volume's top level mounted in the user's base, as a
            // snapshot mount of his stands there, for him to unmount.
            {{"unmount", held}, held, "ro,subvolid=5", held + "/snap"},
        };
        for (const auto& r : requests) {
            // Mounted afresh, so that nothing of the subvolume is read yet.
            fs::create_directories(r.mountAt);
            if (r.mountAt == held) {
                ASSERT_EQ(::chmod(base.c_str(), 0711), 0);
            }
            ASSERT_EQ(runProgram({"mount", "-o", r.options, device, r.mountAt}).exitCode, 0) << r.request[0];
            layout.hold();
            const pid_t lookup = startAs(user(), {"stat", r.lookup});
            const bool lookupHeld = waitsUninterruptibly(lookup);
            const auto outcome = runHelperPatiently(asPkexecStartsIt(user().uid, snapshotHelper, r.request),
                                                    loopRequestPatience,
                                                    layout.release);
            std::vector<pid_t> asRoot;
            for (const auto& process : processesRunning(snapshotHelper))
                if (process.uids.find("\t0") != std::string::npos) asRoot.push_back(process.pid);
            layout.release();
            ::waitpid(lookup, nullptr, 0);
            waitUntilNoneRuns(snapshotHelper);
            std::vector<std::string> left;
            for (const auto& entry : mountsBelow(base)) left.push_back(entry.mountPoint);
            unmountAll(r.mountAt);
            EXPECT_TRUE(lookupHeld) << r.request[0] << ": the user's lookup did not wait on his stopped server";
            EXPECT_TRUE(outcome.endedOnItsOwn) << r.request[0] << ": waited on the user's held lookup";
            EXPECT_EQ(outcome.status, 2) << r.request[0] << ": " << outcome.error;
            EXPECT_NE(outcome.error.find(layoutCase.says), std::string::npos) << r.request[0] << ": " << outcome.error;
            EXPECT_EQ(asRoot, std::vector<pid_t>{}) << r.request[0] << ": left waiting with root's ids";
            EXPECT_EQ(left, r.mountAt == held ? std::vector<std::string>{held} : std::vector<std::string>{})
                << r.request[0] << ": the helper mounted or unmounted a snapshot of the volume";
        }
    }
}

// A request on the user's loop that keeps the loop's lock while it waits on
// his stopped server: a change of the loop's status (as udisks makes to set
// autoclear) waits, holding that lock, for a read of the loop his server
// holds. Every open of the loop waits for that lock; both helpers give their
// open up within its bound and refuse, and nothing of root's is left.
TEST_F(HeldFuseServer, ALoopWhoseLockAHeldRequestKeepsIsRefusedWithinTheBound) {
    const std::string image = folder_.file("locked-btrfs.img");
    std::uint64_t snapshotTree = 0;
    makeBtrfsWithSnapshot(image, folder_.file("locked-making"), snapshotTree);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(::chmod(image.c_str(), 0644), 0);
    UsersLoopLayout layout;
    const std::string servedAt = folder_.file("locked-served");
    const auto served = serveForLayout(layout, user(), program_, image, servedAt);
    if (!layout.skipped.empty()) GTEST_SKIP() << layout.skipped;
    layout.loop_.emplace(served->file());
    const std::string device = layout.loop_->device();
    ASSERT_FALSE(device.empty());
    const std::string volume = folder_.file("locked-volume");
    fs::create_directories(volume);
    ASSERT_EQ(runProgram({"mount", "-o", "ro", device, volume}).exitCode, 0);
    // Detached, so that no FUSE mount in the table names the loop's file and
    // the helpers go on to open the loop.
    ASSERT_EQ(::umount2(servedAt.c_str(), MNT_DETACH), 0) << std::strerror(errno);

    const int reader = ::open(device.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    const int changer = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    ASSERT_GE(changer, 0) << std::strerror(errno);
    loop_info64 status {};
    ASSERT_EQ(::ioctl(changer, LOOP_GET_STATUS64, &status), 0) << std::strerror(errno);
    layout.hold();
    const pid_t reading = ::fork();
    if (reading == 0) {
        void* buffer = nullptr;
        if (::posix_memalign(&buffer, 4096, 4096) == 0) (void)::pread(reader, buffer, 4096, 100 << 20);
        ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const pid_t changing = ::fork();
    if (changing == 0) ::_exit(::ioctl(changer, LOOP_SET_STATUS64, &status) == 0 ? 0 : 1);
    const bool lockHeld = waitsUninterruptibly(changing);
    const struct {
        std::string helper;
        std::vector<std::string> request;
        int status;
    } requests[] = {
        {openHelper, {device}, 3},
        {snapshotHelper, {"mount", volume, "snap", "s"}, 2},
    };
    std::vector<HelperAnswer> outcomes;
    std::vector<std::vector<pid_t>> asRoot;
    for (const auto& r : requests) {
        if (!lockHeld) break;
        outcomes.push_back(runHelperPatiently(asPkexecStartsIt(user().uid, r.helper, r.request),
                                              loopRequestPatience,
                                              layout.release));
        asRoot.push_back(rootProcessesWaiting(r.helper));
    }
    layout.release();
    ::waitpid(reading, nullptr, 0);
    ::waitpid(changing, nullptr, 0);
    ::close(reader);
    ::close(changer);
    const std::string base = platform::snapshotMountBase(user().uid);
    const auto mounted = mountsBelow(base);
    unmountAll(volume);
    if (!lockHeld) GTEST_SKIP() << "a change of the loop's status did not wait for the held read here";
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const auto& r = requests[i];
        EXPECT_TRUE(outcomes[i].endedOnItsOwn) << r.request[0] << ": waited for the loop's lock";
        EXPECT_EQ(outcomes[i].status, r.status) << r.request[0] << ": " << outcomes[i].error;
        // The second request meets the loop's lock still held by the first
        // one's child when that child was left behind at its bound.
        const bool toldWhy = outcomes[i].error.find("did not open within") != std::string::npos ||
                             (i > 0 && outcomes[i].error.find("an earlier request still waits") != std::string::npos);
        EXPECT_TRUE(toldWhy) << r.request[0] << ": " << outcomes[i].error;
        EXPECT_EQ(outcomes[i].fd, -1) << r.request[0];
        EXPECT_EQ(asRoot[i], std::vector<pid_t>{}) << r.request[0] << ": left waiting with root's ids";
    }
    EXPECT_TRUE(mounted.empty()) << "the snapshot helper mounted a snapshot of the volume";
}


// A process of `account` that lists `folder` into a page of `file` (a file of
// his own FUSE server, mapped privately at `offset`), once told to go: the
// kernel keeps the folder's lock while it copies the listing, the copy
// faults on that page, and his stopped server keeps the fault, and so the
// lock, waiting. The file is opened and mapped before that, while the
// server still answers; `opened` tells whether he could open the folder.
class HeldListing {
public:
    HeldListing(const Account& account, const std::string& folder, const std::string& file, std::uint64_t offset) {
        const std::string script =
            "import ctypes, mmap, os, sys\n"
            "libc = ctypes.CDLL(None, use_errno=True)\n"
            "libc.syscall.restype = ctypes.c_long\n"
            "try:\n"
            "    folder = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)\n"
            "except OSError:\n"
            "    print('denied', flush=True)\n"
            "    sys.exit(3)\n"
            "page = mmap.mmap(os.open(sys.argv[2], os.O_RDONLY), 4096, flags=mmap.MAP_PRIVATE,\n"
            "                 prot=mmap.PROT_READ | mmap.PROT_WRITE, offset=int(sys.argv[3]))\n"
            "into = ctypes.c_char.from_buffer(page)\n"
            "print('ready', flush=True)\n"
            "sys.stdin.readline()\n"
            "libc.syscall(217, folder, ctypes.c_void_p(ctypes.addressof(into)), 4096)\n";
        std::vector<std::string> command{"setpriv",          "--reuid=" + std::to_string(account.uid),
                                         "--regid=" + std::to_string(account.gid), "--init-groups",
                                         "/usr/bin/python3", "-c",
                                         script,             folder,
                                         file,               std::to_string(offset)};
        std::vector<char*> argv;
        for (auto& argument : command) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            const int nothing = ::open("/dev/null", O_RDWR);
            ::dup2(nothing, STDERR_FILENO);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        go_ = in[1];
        char said[16] = {};
        pollfd ready{out[0], POLLIN, 0};
        if (pid_ > 0 && ::poll(&ready, 1, 30000) == 1 && ::read(out[0], said, sizeof said - 1) > 0)
            opened_ = std::string(said).starts_with("ready");
        ::close(out[0]);
    }
    ~HeldListing() {
        if (go_ >= 0) ::close(go_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    HeldListing(const HeldListing&) = delete;
    HeldListing& operator=(const HeldListing&) = delete;

    bool opened() const { return opened_; }
    /// Lists the folder; true once the listing waits on the stopped server.
    bool list() {
        if (!opened_ || ::write(go_, "\n", 1) != 1) return false;
        return waitsUninterruptibly(pid_);
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool opened_ = false;
};

// Any user may keep the lock of a folder he may list for as long as he likes
// (listIntoHeldPage); a chmod he queues on it then holds every lookup there
// of a name not in the cache too. Neither holds another user's request to
// either helper (the helpers' folders below /run are listed by nobody but
// root), nor his own request as root: what root does on his volume that
// waits for such a lock, or for a read of a device his server serves, runs
// in a bounded child with his ids, given up with its reason named. Each
// request ends within its bound, and no root process is left in state D.
TEST_F(HeldFuseServer, NoUserHoldsARootHelperThroughAFolderLock) {
    // The user's server of the pages he lists into, each hold a page of its
    // own far from the others, so that none is read ahead by another.
    const std::string pages = folder_.file("pages.img");
    ASSERT_EQ(runProgram({"truncate", "-s", "64M", pages}).exitCode, 0);
    ASSERT_EQ(::chmod(pages.c_str(), 0644), 0);
    const std::string pagesAt = folder_.file("pages");
    fs::create_directory(pagesAt);
    ASSERT_EQ(::chown(pagesAt.c_str(), user().uid, user().gid), 0);
    UsersFuseServer pageServer(user(), program_, pages, pagesAt);
    ASSERT_TRUE(pageServer.ok()) << pageServer.said();

    // The neighbour's own image on a loop, for the open helper.
    const std::string theirs = folder_.file("theirs.img");
    lumbra::testing::writeFile(theirs, std::string(1 << 20, 't'));
    ASSERT_EQ(::chown(theirs.c_str(), neighbour().uid, neighbour().gid), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0600), 0);
    ScratchLoop theirLoop(theirs);
    ASSERT_FALSE(theirLoop.device().empty());

    // A Btrfs of this namespace alone with a folder of the user's, "snaps",
    // holding a snapshot whose name nobody has looked up since the volume
    // was mounted again.
    const std::string fresh = folder_.file("fresh.img"), making = folder_.file("fresh-making");
    ASSERT_EQ(runProgram({"truncate", "-s", "128M", fresh}).exitCode, 0);
    ASSERT_EQ(runProgram({"mkfs.btrfs", "-q", fresh}).exitCode, 0);
    ScratchLoop freshLoop(fresh);
    ASSERT_FALSE(freshLoop.device().empty());
    fs::create_directory(making);
    ASSERT_EQ(runProgram({"mount", freshLoop.device(), making}).exitCode, 0);
    fs::create_directory(making + "/snaps");
    const bool made =
        ::chown((making + "/snaps").c_str(), user().uid, user().gid) == 0 &&
        runProgram({"btrfs", "subvolume", "create", making + "/mine"}).exitCode == 0 &&
        runProgram({"btrfs", "subvolume", "snapshot", "-r", making + "/mine", making + "/snaps/s1"}).exitCode == 0;
    ASSERT_EQ(::umount2(making.c_str(), 0), 0) << std::strerror(errno);
    ASSERT_TRUE(made);
    const std::string freshVolume = folder_.file("fresh-volume");
    fs::create_directory(freshVolume);
    ASSERT_EQ(runProgram({"mount", freshLoop.device(), freshVolume}).exitCode, 0);
    const std::string snaps = freshVolume + "/snaps";

    // Root's folder that the user may not enter, with an ext4 inside that
    // lies on a loop over an image his server serves (as udisks mounts a
    // user's image), and a bind of a folder of his.
    const std::string closed = folder_.file("closed");
    fs::create_directory(closed);
    fs::permissions(closed, fs::perms::owner_all);
    const std::string staging = folder_.file("ext4-files");
    fs::create_directories(staging + "/inside");
    const std::string ext4 = folder_.file("ext4.img");
    ASSERT_EQ(runProgram({"truncate", "-s", "16M", ext4}).exitCode, 0);
    ASSERT_EQ(runProgram({"mkfs.ext4", "-q", "-F", "-b", "4096", "-d", staging, ext4}).exitCode, 0);
    ASSERT_EQ(::chmod(ext4.c_str(), 0644), 0);
    const std::string ext4At = folder_.file("ext4-served");
    fs::create_directory(ext4At);
    ASSERT_EQ(::chown(ext4At.c_str(), user().uid, user().gid), 0);
    UsersFuseServer ext4Server(user(), program_, ext4, ext4At, {"--direct-io", "--attr-timeout", "0"});
    ASSERT_TRUE(ext4Server.ok()) << ext4Server.said();
    std::optional<ScratchLoop> ext4Loop(std::in_place, ext4Server.file(), true);
    ASSERT_FALSE(ext4Loop->device().empty());
    fs::create_directory(closed + "/ext4");
    ASSERT_EQ(runProgram({"mount", "-o", "ro", ext4Loop->device(), closed + "/ext4"}).exitCode, 0);
    const std::string his = folder_.file("his");
    fs::create_directory(his);
    ASSERT_EQ(::chown(his.c_str(), user().uid, user().gid), 0);
    fs::create_directory(closed + "/his");
    ASSERT_EQ(::mount(his.c_str(), (closed + "/his").c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);

    const std::string bounded = "did not end within";
    const struct {
        const char* what;
        std::string listed;  // the folder the user lists into his held page ("" none)
        bool chmodQueued;    // and queues a chmod of behind his listing
        bool hisOwn;         // he may list it, so the hold must take
        std::string helper;
        const Account& caller;
        std::vector<std::string> arguments;
        int status;
        std::string says;
    } cases[] = {
        {"a user keeps /run/lumbra, his neighbour asks for his image", platform::helperRunFolder, false, false,
         openHelper, neighbour(), {theirLoop.device()}, 0, ""},
        {"a user keeps /run/lumbra, his neighbour asks for a snapshot", platform::helperRunFolder, false, false,
         snapshotHelper, neighbour(), {"mount", volume_, "home/b/snap", "b1"}, 0, ""},
        {"a user keeps /run/lumbra/snapshots, his neighbour asks for a snapshot", platform::snapshotMountRoot, false,
         false, snapshotHelper, neighbour(), {"mount", volume_, "home/b/snap", "b2"}, 0, ""},
        {"he keeps the root of his own volume", volume_, false, true, snapshotHelper, user(),
         {"mount", volume_, "home/a/snap", "a1"}, 1, "did not end within"},
        {"he keeps snaps and queues a chmod of it", snaps, true, true, snapshotHelper, user(),
         {"mount", freshVolume, "snaps/s1", "a2"}, 1, "did not end within"},
        {"his server keeps the reads of an ext4 on the way", "", false, false, snapshotHelper, user(),
         {"mount-restricted", closed + "/ext4/inside/vol", "home/a/snap", "a3"}, 1, "did not end within"},
        {"he keeps a folder of his on the way and queues a chmod of it", his, true, true, snapshotHelper, user(),
         {"mount-restricted", closed + "/his/vol", "home/a/snap", "a4"}, 1, "did not end within"},
    };
    // The helpers' folders as an earlier version left them, open to all to
    // list; the next request of each helper closes them.
    fs::create_directories(platform::snapshotMountRoot);
    for (const char* folder : {platform::helperRunFolder, platform::snapshotMountRoot})
        ASSERT_EQ(::chmod(folder, 0755), 0) << folder << ": " << std::strerror(errno);
    for (const auto& c : {cases[0], cases[1]})
        (void)runHelperPatiently(asPkexecStartsIt(c.caller.uid, c.helper, c.arguments), patience);
    for (const auto& account : accounts_)
        for (const auto& entry : mountsBelow(platform::snapshotMountBase(account.uid))) unmountAll(entry.mountPoint);

    std::uint64_t page = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<HeldListing> listing;
        pid_t changer = -1;
        bool held = false;
        if (!c.listed.empty()) {
            // The listing opens its page's file before the server holds; one
            // that does not reach its wait in time (a loaded machine) is let
            // go and a fresh page tried.
            for (int attempt = 0; attempt < 3 && !held; ++attempt) {
                pageServer.release();
                listing.reset();
                listing.emplace(user(), c.listed, pageServer.file(), (page += 2) << 20);
                pageServer.hold();
                held = listing->list();
            }
        } else {
            ext4Server.hold();
        }
        if (held && c.chmodQueued) {
            changer = startAs(user(), {"chmod", "0755", c.listed});
            EXPECT_TRUE(waitsUninterruptibly(changer)) << "his chmod did not queue behind his listing";
        }
        if (c.hisOwn) {
            EXPECT_TRUE(held) << "the user's listing did not hold " << c.listed;
        }
        const auto outcome =
            runHelperPatiently(asPkexecStartsIt(c.caller.uid, c.helper, c.arguments), std::chrono::seconds(12), [&] {
                pageServer.release();
                ext4Server.release();
            });
        const auto waiting = rootProcessesWaiting(c.helper);
        EXPECT_TRUE(outcome.endedOnItsOwn) << "did not end within its bound";
        EXPECT_EQ(outcome.status, c.status) << outcome.error;
        if (!c.says.empty()) {
            EXPECT_NE(outcome.error.find(c.says), std::string::npos) << outcome.error;
        }
        if (c.helper == openHelper) {
            EXPECT_GE(outcome.fd, 0) << "no descriptor handed out";
        }
        EXPECT_EQ(waiting, std::vector<pid_t>{}) << "root processes left in state D";
        pageServer.release();
        ext4Server.release();
        if (changer > 0) ::waitpid(changer, nullptr, 0);
        listing.reset();
        waitUntilNoneRuns(snapshotHelper);
        waitUntilNoneRuns(openHelper);
        for (const auto& account : accounts_)
            for (const auto& entry : mountsBelow(platform::snapshotMountBase(account.uid))) unmountAll(entry.mountPoint);
    }
    EXPECT_EQ(processesRunning(snapshotHelper).size() + processesRunning(openHelper).size(), 0u)
        << "a helper's process still waits once every hold was let go";
    unmountAll(closed + "/his");
    unmountAll(closed + "/ext4");
    ext4Loop.reset();
    unmountAll(freshVolume);
}

}  // namespace
