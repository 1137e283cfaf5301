// The lock a root helper gives the bounded child it starts for one thing (a
// loop device, a user): only that child inherits it, another request waits
// for a child that is still within its bound, and no name leads out of the
// lock folder. Needs root (the folder below /run is root's); skips without.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <filesystem>
#include <string>
#include <thread>

#include "Platform/Devices/CheckedOpen.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "Support/FaultFs.hpp"

namespace {

namespace fs = std::filesystem;

class BoundedChildLock : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: the lock folder below /run is root's";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove(fs::path(platform::childLockFolder) / name_, ignored);
    }
    const std::string name_ = "test-" + std::to_string(::getpid());
};

TEST_F(BoundedChildLock, OnlyTheChildItIsGivenToHoldsItInRootsOwnFolder) {
    for (const bool given : {true, false}) {
        std::string why;
        const auto lock = platform::lockForChild(name_, 5, why);
        ASSERT_TRUE(lock) << why;
        const auto answer = platform::runInBoundedChild(
            std::nullopt, {},
            [&] {
                const bool holds = ::fcntl(lock.fd(), F_GETFD) != -1;
                return platform::ChildMessage{{static_cast<std::uint8_t>(holds)}, -1};
            },
            5, given ? &lock : nullptr);
        ASSERT_TRUE(answer.answered) << (given ? "given" : "not given");
        EXPECT_EQ(answer.data, std::vector<std::uint8_t>{given}) << (given ? "given" : "not given");
    }
    const struct stat folder = [] {
        struct stat seen {};
        ::lstat(platform::childLockFolder, &seen);
        return seen;
    }();
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, 0u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

// Another request's child that ends within its bound is waited for, not
// taken for one left behind.
TEST_F(BoundedChildLock, AChildOfAnotherRequestWithinItsBoundIsWaitedFor) {
    int started[2];
    ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::close(started[0]);
        std::string why;
        const auto lock = platform::lockForChild(name_, 5, why);
        if (!lock) ::_exit(2);
        const char taken = 't';
        if (::write(started[1], &taken, 1) != 1) ::_exit(3);
        ::close(started[1]);
        const auto answer = platform::runInBoundedChild(
            std::nullopt, {},
            [] {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                return platform::ChildMessage{{1}, -1};
            },
            5, &lock);
        ::_exit(answer.answered ? 0 : 1);
    }
    ::close(started[1]);
    char taken = 0;
    const bool otherTookIt = ::read(started[0], &taken, 1) == 1;
    ::close(started[0]);
    std::string why;
    const auto lock = platform::lockForChild(name_, 5, why);
    int status = -1;
    ::waitpid(other, &status, 0);
    ASSERT_TRUE(otherTookIt) << "the other request took no lock";
    EXPECT_TRUE(lock) << why;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other request's child did not answer";
}

// A child that answered in time but is slow to go (as on a busy machine)
// was not left behind: its lock carries no such mark. Here its exit waits
// on a thread of its own that a stopped FUSE server keeps in the kernel
// for a second and a half, far longer than a child that was killed is
// given to go.
TEST_F(BoundedChildLock, AChildThatAnsweredButIsSlowToEndIsNotMarkedLeftBehind) {
    if (const auto why = lumbra::testsupport::FaultFsMount::unavailableReason()) GTEST_SKIP() << *why;
    lumbra::testing::ScratchFolder folder;
    const std::string image = folder.file("served.img"), mountPoint = folder.file("fuse");
    lumbra::testing::writeFile(image, std::string(4096, 's'));
    fs::create_directory(mountPoint);
    const lumbra::testsupport::FaultFsMount server(image, mountPoint, {});
    if (!server.ok()) GTEST_SKIP() << "no FUSE mount can be made here";
    const pid_t serverPid = server.pid();
    const std::string unseen = mountPoint + "/not-looked-up-yet";

    std::string why;
    const auto lock = platform::lockForChild(name_, 5, why);
    ASSERT_TRUE(lock) << why;
    const auto answer = platform::runInBoundedChild(
        std::nullopt, {},
        [&] {
            ::kill(serverPid, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (::fork() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                ::kill(serverPid, SIGUSR2);
                ::_exit(0);
            }
            std::thread([&] {
                struct stat seen {};
                ::stat(unseen.c_str(), &seen);
            }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return platform::ChildMessage{{1}, -1};
        },
        5, &lock);
    server.release();
    char mark[32] = {};
    const ssize_t marked = ::pread(lock.fd(), mark, sizeof mark, 0);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(marked, 0) << "the lock says: " << std::string(mark, marked > 0 ? static_cast<std::size_t>(marked) : 0);
}

// A process with about a thousand descriptors open under a large limit of
// open files gives a child a descriptor above 1023: the child's lock goes
// above it, and the child holds that lock. Only a limit that leaves no
// number above the descriptor refuses, saying that too many files are open.
TEST_F(BoundedChildLock, TheLockGoesAboveEveryDescriptorTheChildKeeps) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 2048) GTEST_SKIP() << "the hard limit of open files is below 2048";
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};
    std::string why;
    const auto lock = platform::lockForChild(name_, 5, why);
    ASSERT_TRUE(lock) << why;
    struct stat lockFile {};
    ASSERT_EQ(::fstat(lock.fd(), &lockFile), 0);
    const struct {
        const char* name;
        rlim_t limit;
        bool answered;
    } cases[] = {
        {"room above the kept descriptor", 2048, true},
        {"the kept descriptor the last one the limit allows", 1501, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rlimit limit = saved;
        limit.rlim_cur = c.limit;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
        const int kept = ::fcntl(lock.fd(), F_DUPFD_CLOEXEC, 1500);
        ASSERT_EQ(kept, 1500);
        const int keep[] = {kept};
        const auto answer = platform::runInBoundedChild(
            std::nullopt, keep,
            [&] {
                // The highest descriptor open, and whether it is the lock.
                int highest = -1;
                for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
                    const int fd = std::stoi(entry.path().filename().string());
                    struct stat seen {};
                    if (::fstat(fd, &seen) == 0 && fd > highest) highest = fd;
                }
                struct stat seen {};
                const bool isLock = ::fstat(highest, &seen) == 0 && seen.st_ino == lockFile.st_ino &&
                                    seen.st_dev == lockFile.st_dev;
                return platform::ChildMessage{{static_cast<std::uint8_t>(highest > kept), static_cast<std::uint8_t>(isLock)},
                                              -1};
            },
            5, &lock);
        ::close(kept);
        EXPECT_EQ(answer.answered, c.answered) << std::strerror(answer.error);
        if (c.answered) {
            EXPECT_EQ(answer.data, (std::vector<std::uint8_t>{1, 1})) << "the lock is not above the kept descriptor";
        } else {
            EXPECT_EQ(answer.error, EMFILE);
        }
    }
}

// A child that looks at a user's volume for root has his ids and keeps
// root's right to read and search folders, and nothing else: it lists a
// folder only root may read, but may not write there, and its effective
// capabilities are that one alone.
TEST_F(BoundedChildLock, AChildThatReadsEveryFolderHasTheCallersIdsAndThatRightAlone) {
    lumbra::testing::ScratchFolder folder;
    const std::string closed = folder.file("closed");
    fs::create_directory(closed);
    fs::permissions(closed, fs::perms::owner_all);
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::others_exec);
    constexpr uid_t nobody = 65534;
    const auto answer = platform::runInBoundedChild(
        platform::CallerIds{nobody, nobody, {}, true}, {},
        [&] {
            const int listed = ::open(closed.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const int made = ::open((closed + "/new").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            std::string effective;
            std::istringstream status(lumbra::testing::readFile("/proc/self/status"));
            for (std::string line; std::getline(status, line);)
                if (line.starts_with("CapEff:")) effective = line.substr(7);
            const bool onlyReadSearch = std::stoull(effective, nullptr, 16) == (1ull << 2);  // CAP_DAC_READ_SEARCH
            return platform::ChildMessage{{static_cast<std::uint8_t>(listed >= 0), static_cast<std::uint8_t>(made >= 0),
                                           static_cast<std::uint8_t>(::geteuid() == nobody),
                                           static_cast<std::uint8_t>(onlyReadSearch)},
                                          -1};
        },
        5);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.data, (std::vector<std::uint8_t>{1, 0, 1, 1})) << "listed, made, caller's id, one right";
}

TEST_F(BoundedChildLock, ANameThatLeadsOutOfTheLockFolderIsRefused) {
    for (const std::string name : {"", ".", "..", "../lumbra", "a/b"}) {
        std::string why;
        EXPECT_FALSE(platform::lockForChild(name, 5, why)) << "\"" << name << "\"";
        EXPECT_NE(why.find("not a single file name"), std::string::npos) << "\"" << name << "\": " << why;
    }
}

}  // namespace
