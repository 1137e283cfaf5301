// The quit's keeping of block devices: from its start, a descriptor of a
// block device the program holds or receives stays open past the program's
// own close of it, so that the last close is left to the device child. The
// keeping lasts for the process's life, so each case runs in a process of
// its own. Needs root (a loop device); skips without it.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "Platform/Devices/DeviceChild.hpp"
#include "Platform/Devices/DeviceLastClose.hpp"

namespace {

/// The descriptors of this process that lead to block device `device`.
int descriptorsOf(dev_t device) {
    int found = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return -1;
    while (const dirent* entry = ::readdir(folder)) {
        struct stat seen {};
        if (entry->d_name[0] != '.' && ::fstatat(::dirfd(folder), entry->d_name, &seen, 0) == 0 &&
            S_ISBLK(seen.st_mode) && seen.st_rdev == device)
            ++found;
    }
    ::closedir(folder);
    return found;
}

/// The device opened through the device child (its descriptor received
/// over a socket, as the program's opens are), or -1.
int openThroughTheChild(const std::string& device) {
    return platform::openDeviceBounded(device, O_RDONLY, platform::deviceOpenSeconds).fd;
}

TEST(DeviceLastCloseKeeping, AQuitKeepsEveryBlockDeviceHeldOrReceivedPastTheProgramsOwnClose) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach a loop device";
    if (!lumbra::testing::haveProgram("losetup")) GTEST_SKIP() << "losetup is not installed (util-linux)";
    const lumbra::testing::ScratchFolder folder;
    const std::string image = folder.file("card.img");
    std::ofstream(image, std::ios::binary) << std::string(1 << 20, '\x5a');
    const auto attached = lumbra::testing::runProgram({"losetup", "--find", "--show", image});
    if (attached.exitCode != 0 || !attached.out.starts_with("/dev/loop"))
        GTEST_SKIP() << "no loop device could be attached";
    const std::string device = attached.out.substr(0, attached.out.find('\n'));
    struct Detach {
        const std::string& device;
        ~Detach() { lumbra::testing::runProgram({"losetup", "-d", device}); }
    } detach{device};
    struct stat seen {};
    ASSERT_EQ(::stat(device.c_str(), &seen), 0);
    const dev_t rdev = seen.st_rdev;

    const struct {
        const char* name;
        bool openedFirst;  ///< the device is open when the quit begins; else it arrives after
        bool quits;        ///< the quit's keeping begins
        int left;          ///< descriptors of the device left once the program closed its own
    } cases[] = {
        {"held when the quit begins, closed during it", true, true, 1},
        {"received during the quit, closed at once", false, true, 1},
        {"received and closed with no quit", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                int fd = c.openedFirst ? openThroughTheChild(device) : -1;
                if (c.quits) platform::keepBlockDevicesUntilTheEnd();
                if (!c.openedFirst) fd = openThroughTheChild(device);
                if (fd < 0) std::_Exit(2);
                ::close(fd);
                std::_Exit(descriptorsOf(rdev) == c.left ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
