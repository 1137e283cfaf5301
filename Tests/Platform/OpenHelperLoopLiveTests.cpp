// The open helper asked for loop devices by a throw-away user, started the way
// pkexec starts it: images that grow or are let go after it judged them,
// images with a tail the loop does not serve, and images on or behind a FUSE
// file system that stops answering (lumbra-test-faultfs). Needs root, loop
// devices and useradd; the FUSE cases need /dev/fuse and the test server as
// well. Skips without them.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "Platform/Devices/CheckedOpen.hpp"
#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/Devices/MountTable.hpp"
#include "Platform/HelperLiveSupport.hpp"
#include "Platform/Process/DescriptorPassing.hpp"
#include "Support/FaultFs.hpp"

namespace {

namespace fs = std::filesystem;
using lumbra::testing::runProgram;

const std::string openHelper = std::string(LUMBRA_BINARY_DIR) + "/lumbra-open-helper";

constexpr std::size_t mebibyte = 1 << 20;

using Answer = testsupport::helpers::HelperAnswer;

// The helper for `device` as pkexec starts it for `caller`, with standard
// output a socket pair. Should it still run after `patience`, `release` lets
// go of what holds it and the answer says it did not end on its own.
Answer askHelper(uid_t caller, const std::string& device, std::chrono::seconds patience = std::chrono::seconds(60),
                 const std::function<void()>& release = {}) {
    return testsupport::helpers::runHelperPatiently(
        testsupport::helpers::asPkexecStartsIt(caller, openHelper, {device}), patience, release);
}

// A loop device bound by losetup (with a logical sector size when given),
// detached on every way out.
class Loop {
public:
    explicit Loop(const std::string& image, int sectorSize = 0) {
        std::vector<std::string> command{"losetup", "--find", "--show"};
        if (sectorSize > 0) {
            command.push_back("--sector-size");
            command.push_back(std::to_string(sectorSize));
        }
        command.push_back(image);
        const auto bound = runProgram(command);
        if (bound.exitCode == 0) device_ = platform::trimmed(bound.out);
    }
    ~Loop() { detach(); }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    const std::string& device() const { return device_; }
    void detach() {
        if (!device_.empty()) runProgram({"losetup", "-d", device_});
        device_.clear();
    }

private:
    std::string device_;
};

class OpenHelperLoops : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: it makes an account and binds loop devices";
        for (const char* tool : {"losetup", "useradd", "userdel"})
            if (!lumbra::testing::haveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
        if (!fs::exists("/dev/loop-control")) GTEST_SKIP() << "no loop devices";
        fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
        const std::string name = "lumbrao" + std::to_string(::getpid() % 100000);
        ASSERT_EQ(runProgram({"useradd", "-M", "-N", "-g", "nogroup", "-d", "/nonexistent", "-s",
                              "/usr/sbin/nologin", name})
                      .exitCode,
                  0);
        account_ = name;
        uid_ = static_cast<uid_t>(std::stoul(runProgram({"id", "-u", name}).out));
        gid_ = static_cast<gid_t>(std::stoul(runProgram({"id", "-g", name}).out));
    }
    void TearDown() override {
        if (!account_.empty()) runProgram({"userdel", account_});
    }

    // A file of `size` bytes of `fill`, with `mode`, the user's or root's.
    std::string image(const std::string& name, std::size_t size, char fill, mode_t mode, bool users) const {
        const std::string path = folder_.file(name);
        fs::create_directories(fs::path(path).parent_path());
        lumbra::testing::writeFile(path, std::string(size, fill));
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        if (users) {
            EXPECT_EQ(::chown(path.c_str(), uid_, gid_), 0);
        }
        return path;
    }

    lumbra::testing::ScratchFolder folder_;
    std::string account_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

std::string bytesAt(int fd, off_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), count, offset);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

// Root's 0600 image behind a loop: what the user is handed must not read the
// bytes root appends later, nor the file once the loop is let go and root
// reuses it. A descriptor of the file would read both, so none is handed out.
TEST_F(OpenHelperLoops, NothingBeyondTheLoopIsReadThroughWhatIsHandedOut) {
    const std::string path = image("roots.img", mebibyte, 'r', 0600, false);
    Loop loop(path);
    ASSERT_FALSE(loop.device().empty());
    const auto handed = askHelper(uid_, loop.device());
    EXPECT_EQ(handed.status, 3) << handed.error;
    EXPECT_EQ(handed.fd, -1);
    EXPECT_NE(handed.error.find("which you may not read yourself"), std::string::npos) << handed.error;

    const int appending = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(appending, 0);
    const std::string secret(26, 'x');
    ASSERT_EQ(::write(appending, secret.data(), secret.size()), 26);
    ::close(appending);
    if (handed.fd >= 0) {
        EXPECT_EQ(bytesAt(handed.fd, mebibyte, 64), "") << "root's appended bytes were read";
    }
    loop.detach();
    lumbra::testing::writeFile(path, std::string(mebibyte, 's'));
    if (handed.fd >= 0) {
        EXPECT_NE(bytesAt(handed.fd, 0, 1), "s") << "the file root reused after the loop was read";
    }
}

// Who is handed what: the image as the user could open it himself, or nothing.
TEST_F(OpenHelperLoops, AnImageIsHandedOutOnlyWhereTheUserCouldOpenItHimself) {
    const fs::path closed = folder_.file("roots-folder");
    fs::create_directory(closed);
    fs::permissions(closed, fs::perms::owner_all);
    const struct {
        const char* why;
        std::string image;
        bool handedOut;
    } cases[] = {
        {"the user's own 0600 image", image("own.img", mebibyte, 'u', 0600, true), true},
        {"root's 0644 image in a folder open to all", image("open.img", mebibyte, 'o', 0644, false), true},
        {"root's 0644 image in root's 0700 folder", image("roots-folder/hidden.img", mebibyte, 'h', 0644, false),
         false},
        {"root's 0600 image", image("private.img", mebibyte, 'p', 0600, false), false},
    };
    for (const auto& c : cases) {
        const Loop loop(c.image);
        ASSERT_FALSE(loop.device().empty()) << c.why;
        const auto handed = askHelper(uid_, loop.device());
        if (c.handedOut) {
            EXPECT_EQ(handed.status, 0) << c.why << ": " << handed.error;
            ASSERT_GE(handed.fd, 0) << c.why;
            EXPECT_EQ(::fcntl(handed.fd, F_GETFL) & O_ACCMODE, O_RDONLY) << c.why;
            EXPECT_EQ(bytesAt(handed.fd, 0, 1), std::string(1, lumbra::testing::readFile(c.image)[0])) << c.why;
        } else {
            EXPECT_EQ(handed.status, 3) << c.why << ": " << handed.error;
            EXPECT_EQ(handed.fd, -1) << c.why;
            EXPECT_NE(handed.error.find("which you may not read yourself"), std::string::npos)
                << c.why << ": " << handed.error;
        }
    }
}

// An image whose size is no whole number of the loop's sectors holds a tail
// the loop never serves: it is refused for that reason, also with 4096-byte
// sectors, where the tail is longer than 512 bytes.
TEST_F(OpenHelperLoops, AnImageWithATailTheLoopDoesNotServeIsRefusedForThatReason) {
    const struct {
        std::size_t size;
        int sectorSize;
        const char* says;  // the reason given, or nullptr when it is handed out
    } cases[] = {
        {mebibyte + 100, 512, "not a whole number of the loop's 512-byte sectors"},
        {mebibyte + 600, 4096, "not a whole number of the loop's 4096-byte sectors"},
        {mebibyte, 4096, nullptr},
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.size) + " bytes in " + std::to_string(c.sectorSize) + "-byte sectors";
        const Loop loop(image("tail.img", c.size, 't', 0600, true), c.sectorSize);
        ASSERT_FALSE(loop.device().empty()) << what;
        const auto handed = askHelper(uid_, loop.device());
        if (handed.fd >= 0) {
            EXPECT_EQ(bytesAt(handed.fd, static_cast<off_t>(mebibyte), 4096), "")
                << what << ": bytes the loop does not serve were readable";
        }
        if (c.says == nullptr) {
            EXPECT_EQ(handed.status, 0) << what << ": " << handed.error;
            EXPECT_GE(handed.fd, 0) << what;
            continue;
        }
        EXPECT_EQ(handed.status, 3) << what << ": " << handed.error;
        EXPECT_EQ(handed.fd, -1) << what;
        EXPECT_NE(handed.error.find(c.says), std::string::npos) << what << ": " << handed.error;
        EXPECT_EQ(handed.error.find("grew"), std::string::npos) << what << ": " << handed.error;
    }
}

// Images on file systems that give no block device of their own to tie the
// file to its mount: a file of a Btrfs subvolume (which reports a device
// number of the subvolume's own) and a file on a tmpfs. The helper opens the
// image as the user, matched to the loop's file by device and inode, so it
// hands these out like any other image the user may read.
TEST_F(OpenHelperLoops, AnImageOnABtrfsSubvolumeOrATmpfsIsHandedOut) {
    testsupport::helpers::PrivateMountNamespace inside;
    if (!inside.why().empty()) GTEST_SKIP() << inside.why();
    const std::string tmpfs = folder_.file("tmpfs");
    fs::create_directories(tmpfs);
    ASSERT_EQ(runProgram({"mount", "-t", "tmpfs", "-o", "mode=0755,size=8m", "tmpfs", tmpfs}).exitCode, 0);
    std::optional<Loop> btrfsLoop;
    const std::string btrfs = folder_.file("btrfs");
    if (lumbra::testing::haveProgram("mkfs.btrfs") && lumbra::testing::haveProgram("btrfs")) {
        const std::string volume = folder_.file("btrfs.img");
        ASSERT_EQ(runProgram({"truncate", "-s", "128M", volume}).exitCode, 0);
        ASSERT_EQ(runProgram({"mkfs.btrfs", "-q", volume}).exitCode, 0);
        btrfsLoop.emplace(volume);
        ASSERT_FALSE(btrfsLoop->device().empty());
        fs::create_directories(btrfs);
        if (runProgram({"mount", btrfsLoop->device(), btrfs}).exitCode != 0) btrfsLoop.reset();
    }
    if (btrfsLoop) {
        ASSERT_EQ(runProgram({"btrfs", "subvolume", "create", btrfs + "/sub"}).exitCode, 0);
        ::chmod(btrfs.c_str(), 0755);
    }
    const struct {
        const char* why;
        std::string folder;
        bool made;
    } cases[] = {
        {"a file of a Btrfs subvolume", btrfs + "/sub", btrfsLoop.has_value()},
        {"a file on a tmpfs", tmpfs, true},
    };
    for (const auto& c : cases) {
        if (!c.made) {
            std::printf("[  SKIPPED ] %s: no Btrfs loop volume can be mounted here\n", c.why);
            continue;
        }
        const std::string path = c.folder + "/disk.img";
        lumbra::testing::writeFile(path, std::string(mebibyte, 'b'));
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        const Loop loop(path);
        ASSERT_FALSE(loop.device().empty()) << c.why;
        const auto handed = askHelper(uid_, loop.device());
        EXPECT_EQ(handed.status, 0) << c.why << ": " << handed.error;
        ASSERT_GE(handed.fd, 0) << c.why;
        EXPECT_EQ(bytesAt(handed.fd, 0, 1), "b") << c.why;
        struct stat handedOut {}, file {};
        ASSERT_EQ(::fstat(handed.fd, &handedOut), 0);
        ASSERT_EQ(::stat(path.c_str(), &file), 0);
        EXPECT_TRUE(handedOut.st_dev == file.st_dev && handedOut.st_ino == file.st_ino) << c.why;
    }
    if (btrfsLoop) {
        EXPECT_EQ(::umount2(btrfs.c_str(), 0), 0) << std::strerror(errno);
    }
    EXPECT_EQ(::umount2(tmpfs.c_str(), 0), 0) << std::strerror(errno);
}

// A loop over a file served by FUSE, or over a file whose folder a FUSE
// mount then covers: with the server holding every request, the helper
// refuses without walking into it, and ends on its own.
TEST_F(OpenHelperLoops, AnImageOnOrBehindAFuseFileSystemThatStopsAnsweringIsRefused) {
    using lumbra::testsupport::FaultFsMount;
    if (const auto why = FaultFsMount::unavailableReason()) GTEST_SKIP() << *why;
    const std::string served = image("served.img", mebibyte, 'f', 0644, true);
    lumbra::testsupport::FaultFsOptions options;
    options.allowOther = true;
    const struct {
        const char* why;
        bool imageOnFuse;  // the loop maps the file FUSE serves; else a file the mount covers later
    } cases[] = {{"a loop over a file on FUSE", true}, {"a loop over a file in a folder FUSE then covers", false}};
    for (const auto& c : cases) {
        const fs::path mountPoint = folder_.file(c.imageOnFuse ? "fuse" : "covered");
        fs::create_directories(mountPoint);
        std::optional<Loop> loop;
        if (!c.imageOnFuse) loop.emplace(image("covered/disk.img", mebibyte, 'c', 0600, true));
        FaultFsMount server(served, mountPoint, options);
        if (!server.ok()) GTEST_SKIP() << "cannot mount the test FUSE server here";
        if (c.imageOnFuse) loop.emplace(server.file().string());
        ASSERT_FALSE(loop->device().empty()) << c.why;
        server.hold();
        const auto handed = askHelper(uid_, loop->device(), std::chrono::seconds(30), [&] { server.release(); });
        server.release();
        loop.reset();
        EXPECT_TRUE(handed.endedOnItsOwn) << c.why << ": the helper waited on the stopped file system";
        EXPECT_EQ(handed.status, 3) << c.why << ": " << handed.error;
        EXPECT_EQ(handed.fd, -1) << c.why;
        EXPECT_NE(handed.error.find("lies on the FUSE file system at " + mountPoint.string()), std::string::npos)
            << c.why << ": " << handed.error;
    }
}

// Should a FUSE mount appear on the way after the table was read, the open
// with the user's ids still ends: the child that walks is given up.
TEST_F(OpenHelperLoops, AnOpenWithTheCallersIdsGivesUpOnAFileSystemThatStopsAnswering) {
    using lumbra::testsupport::FaultFsMount;
    if (const auto why = FaultFsMount::unavailableReason()) GTEST_SKIP() << *why;
    const fs::path mountPoint = folder_.file("late");
    fs::create_directories(mountPoint);
    lumbra::testsupport::FaultFsOptions options;
    options.allowOther = true;
    FaultFsMount server(image("served.img", mebibyte, 'f', 0644, true), mountPoint, options);
    if (!server.ok()) GTEST_SKIP() << "cannot mount the test FUSE server here";
    server.hold();
    // Should the open not give up, the server is let go after a minute so
    // that the test ends, failing.
    const pid_t watchdog = ::fork();
    if (watchdog == 0) {
        ::sleep(60);
        ::kill(server.pid(), SIGUSR2);
        ::_exit(0);
    }
    const auto caller = platform::callerIdsOf(uid_);
    ASSERT_TRUE(caller.has_value());
    const auto opened = platform::openCheckedAs(*caller, AT_FDCWD, server.file().string(), O_RDONLY,
                                                [](const struct stat&) { return true; }, 2);
    const bool letGo = ::waitpid(watchdog, nullptr, WNOHANG) == watchdog;
    ::kill(watchdog, SIGKILL);
    ::waitpid(watchdog, nullptr, 0);
    server.release();
    EXPECT_FALSE(letGo) << "the open waited on the stopped file system";
    EXPECT_TRUE(opened.timedOut);
    EXPECT_EQ(opened.fd, -1);
}

}  // namespace
