// The device child and its lock as a user meets them: a block device opened
// and probed under a small limit of open files, and root run with another
// user's run-time folder. The opens need root (a loop device); the tests skip
// without it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "Platform/Devices/CheckedOpen.hpp"
#include "Platform/Devices/DeviceChild.hpp"
#include "Platform/Devices/DiskToolAdapter.hpp"
#include "Support/FaultFs.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* lowLimitDeviceVariable = "LUMBRA_LOW_LIMIT_DEVICE";

// A small FAT card ("LOWLIMIT") on a loop device, let go at the end.
class LoopCard {
public:
    explicit LoopCard(const lumbra::testing::ScratchFolder& folder) {
        if (::geteuid() != 0) {
            missing_ = "needs root to attach a loop device";
            return;
        }
        for (const char* tool : {"mkfs.vfat", "losetup"})
            if (!lumbra::testing::haveProgram(tool)) {
                missing_ = std::string(tool) + " is not installed (dosfstools, util-linux)";
                return;
            }
        const std::string image = folder.file("card.img");
        if (lumbra::testing::runProgram({"mkfs.vfat", "-C", "-n", "LOWLIMIT", image, "4096"}).exitCode != 0) {
            missing_ = "mkfs.vfat could not make the card";
            return;
        }
        const auto attached = lumbra::testing::runProgram({"losetup", "--find", "--show", image});
        if (attached.exitCode != 0 || !attached.out.starts_with("/dev/loop")) {
            missing_ = "no loop device could be attached";
            return;
        }
        device_ = attached.out.substr(0, attached.out.find('\n'));
    }
    ~LoopCard() {
        if (!device_.empty()) lumbra::testing::runProgram({"losetup", "-d", device_});
    }
    const std::string& missing() const { return missing_; }
    const std::string& device() const { return device_; }

private:
    std::string missing_;
    std::string device_;
};

// An open and a probe of a block device each run in a child that keeps the
// device's lock above every descriptor its work opens; under a soft limit of
// 64 open files (as `ulimit -n 64` gives) both still work, and so does a
// bounded child given a lock of root's. The limit is set in a child process
// of this program, which runs the half below.
TEST(DeviceChildUnderALowLimit, OpensAndProbesABlockDeviceUnderASoftLimitOf64) {
    const lumbra::testing::ScratchFolder folder;
    const LoopCard card(folder);
    if (!card.missing().empty()) GTEST_SKIP() << card.missing();
    const auto result = lumbra::testing::runProgram(
        {"/proc/self/exe", "--gtest_filter=DeviceChildUnderALowLimitChild.*"}, {{lowLimitDeviceVariable, card.device()}});
    EXPECT_EQ(result.exitCode, 0) << result.out;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

TEST(DeviceChildUnderALowLimitChild, OpensAndProbes) {
    const char* device = std::getenv(lowLimitDeviceVariable);
    if (device == nullptr) GTEST_SKIP() << "runs only inside DeviceChildUnderALowLimit";
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    const platform::BoundedOpen opened = platform::openDeviceBounded(device, O_RDONLY, platform::deviceOpenSeconds);
    ASSERT_GE(opened.fd, 0) << "the open failed: " << std::strerror(opened.error);
    struct stat seen {};
    EXPECT_EQ(::fstat(opened.fd, &seen), 0);
    EXPECT_TRUE(S_ISBLK(seen.st_mode));
    const platform::BoundedOpen again = platform::reopenDeviceBounded(opened.fd, O_RDONLY, platform::deviceOpenSeconds);
    EXPECT_GE(again.fd, 0) << "the second open failed: " << std::strerror(again.error);
    if (again.fd >= 0) ::close(again.fd);
    ::close(opened.fd);

    const auto probed = platform::probeFileSystem(device);
    ASSERT_TRUE(probed.has_value()) << "the probe gave nothing";
    EXPECT_EQ(probed->type, "vfat");
    EXPECT_EQ(probed->label, "LOWLIMIT");

    std::string why;
    const platform::ChildLock lock = platform::lockForChild("low-limit-" + std::to_string(::getpid()), 5, why);
    ASSERT_TRUE(lock) << why;
    const auto answer = platform::runInBoundedChild(
        std::nullopt, {}, [] { return platform::ChildMessage{{1}, -1}; }, 5, &lock);
    EXPECT_TRUE(answer.answered) << "a bounded child given a lock did not answer";
    std::error_code ignored;
    fs::remove(fs::path(platform::childLockFolder) / ("low-limit-" + std::to_string(::getpid())), ignored);
}

// Where a descriptor leads, as the kernel names it.
std::string pathOf(int fd) {
    std::error_code error;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

// Root keeps one folder of device locks below /run, whatever its
// environment names: a run-time folder handed on by a user (su without -,
// sudo -E), one a user's FUSE server serves and says is root's, root's own
// (su -) or none (sudo). It makes nothing in that folder, takes no lock
// there, and leaves a user's lock, marked by a child of his left behind, as
// it was; a lock held in one of those environments is held in all of them.
TEST(DeviceChildLock, RootKeepsOneLockFolderWhateverItsRunTimeFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the folder below /run is root's";
    const struct {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool usersLockThere;  ///< the folder holds the user's lock of the device, marked
        bool served;          ///< a FUSE file system whose root says it is root's, 0755
        bool unset;           ///< no XDG_RUNTIME_DIR at all
    } cases[] = {
        {"another user's folder holding his marked lock", 65534, 0700, true, false, false},
        {"another user's folder without locks", 65534, 0700, false, false, false},
        {"a folder anyone may write", 0, 01777, false, false, false},
        {"a FUSE folder that says it is root's", 0, 0755, false, true, false},
        {"root's own folder", 0, 0700, false, false, false},
        {"no run-time folder", 0, 0700, false, false, true},
    };
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    const dev_t device = makedev(7, 240);
    const std::string name = "block-7:240";
    const std::string rootsLock = std::string(platform::childLockFolder) + "/" + name;
    std::optional<platform::ChildLock> first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const lumbra::testing::ScratchFolder folder;
        const std::string runtime = folder.file("run");
        fs::create_directory(runtime);
        std::unique_ptr<lumbra::testsupport::FaultFsMount> served;
        if (c.served) {
            if (const auto why = lumbra::testsupport::FaultFsMount::unavailableReason()) {
                std::printf("skipping the case: %s\n", why->c_str());
                continue;
            }
            lumbra::testing::writeFile(folder.file("image"), std::string(4096, '\0'));
            served = std::make_unique<lumbra::testsupport::FaultFsMount>(folder.file("image"), runtime,
                                                                        lumbra::testsupport::FaultFsOptions{});
            ASSERT_TRUE(served->ok()) << "the FUSE server did not start";
            struct stat seen {};
            ASSERT_EQ(::stat(runtime.c_str(), &seen), 0);
            ASSERT_EQ(seen.st_uid, 0u);
            ASSERT_EQ(seen.st_mode & 07777, 0755u);
        }
        const std::string usersLock = runtime + "/lumbra/device-locks/" + name;
        const std::string mark = "left behind\n1 1\n";
        if (c.usersLockThere) {
            fs::create_directories(runtime + "/lumbra/device-locks");
            lumbra::testing::writeFile(usersLock, mark);
            for (const std::string& path : {runtime + "/lumbra", runtime + "/lumbra/device-locks", usersLock})
                ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
        }
        if (!c.served) {
            ASSERT_EQ(::chown(runtime.c_str(), c.owner, c.owner), 0);
            ASSERT_EQ(::chmod(runtime.c_str(), c.mode), 0);
        }
        if (c.unset) ::unsetenv("XDG_RUNTIME_DIR");
        else ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

        std::string why;
        bool leftBehind = false;
        if (first) {
            // Held already, taken in another environment: the same lock.
            EXPECT_FALSE(platform::lockForDeviceChild(device, 0, why, leftBehind));
            EXPECT_NE(why.find(rootsLock), std::string::npos) << why;
        } else {
            platform::ChildLock lock = platform::lockForDeviceChild(device, 0, why, leftBehind);
            ASSERT_TRUE(lock) << why;
            EXPECT_EQ(pathOf(lock.fd()), rootsLock);
            first.emplace(std::move(lock));
        }
        EXPECT_FALSE(leftBehind);
        const int file = platform::deviceLockFile(device);
        EXPECT_EQ(pathOf(file), rootsLock) << "the lock file a quit takes";
        if (file >= 0) ::close(file);
        if (c.usersLockThere) {
            EXPECT_EQ(lumbra::testing::readFile(usersLock), mark) << "the user's lock was changed";
            struct stat seen {};
            EXPECT_EQ(::stat(usersLock.c_str(), &seen), 0);
            EXPECT_EQ(seen.st_uid, c.owner);
        } else if (!c.unset) {
            EXPECT_FALSE(fs::exists(runtime + "/lumbra")) << "root made its folder in a run-time folder";
        }
    }
    first.reset();
    std::error_code ignored;
    fs::remove(rootsLock, ignored);
    if (before) ::setenv("XDG_RUNTIME_DIR", before->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
