#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Process/ChildProcess.hpp"
#include "TessulCore/Disks/DiskDiscoveryEngine.hpp"

namespace {

// A loop device over a small image with one partition; detached at the end.
class LoopDevice {
public:
    LoopDevice() {
        if (::geteuid() != 0 || !platform::isExecutableFile("/usr/sbin/losetup") ||
            !std::filesystem::exists("/dev/loop-control"))
            return;
        char folder[] = "/tmp/lumbra-live-XXXXXX";
        if (::mkdtemp(folder) == nullptr) return;
        folder_ = folder;
        image_ = folder_ / "card.img";
        std::filesystem::resize_file((std::ofstream(image_), image_), 16 << 20);
        platform::runCommand("/usr/sbin/sfdisk", {"-q", image_.string()});
        const auto attached = platform::runCommand("/usr/sbin/losetup", {"--find", "--show", image_.string()});
        if (attached.exitCode == 0) device_ = attached.standardOutput.substr(0, attached.standardOutput.find('\n'));
    }
    ~LoopDevice() {
        if (!device_.empty()) platform::runCommand("/usr/sbin/losetup", {"--detach", device_});
        std::error_code error;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
    }
    const std::string& device() const { return device_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path image_;
    std::string device_;
};

TEST(LiveDiskListing, ShowsTheBootDiskWithItsBootVolumeAndAnAttachedLoopDevice) {
    if (!platform::isExecutableFile("/usr/bin/lsblk")) GTEST_SKIP() << "lsblk is not installed";
    LoopDevice loop;
    if (loop.device().empty()) GTEST_SKIP() << "loop devices are not available here (needs root and /dev/loop-control)";
    const std::string loopName = loop.device().substr(5);

    const auto disks = tessul::DiskDiscoveryEngine().scanAllDisks();
    ASSERT_FALSE(disks.empty());
    const tessul::PhysicalDiskInfo* boot = nullptr;
    const tessul::PhysicalDiskInfo* image = nullptr;
    for (const auto& disk : disks) {
        if (disk.containsBootVolume) boot = &disk;
        if (disk.id == loopName) image = &disk;
    }
    ASSERT_NE(boot, nullptr) << "no disk holds the volume mounted at /";
    bool hasRoot = false;
    for (const auto& volume : boot->volumes) hasRoot = hasRoot || (volume.mountPoint == "/" && volume.isBootVolume);
    EXPECT_TRUE(hasRoot);
    EXPECT_FALSE(boot->isExternalPhysical());

    ASSERT_NE(image, nullptr) << loopName << " is missing from the listing";
    EXPECT_TRUE(image->isDiskImage);
    EXPECT_EQ(image->busProtocol, tessul::DiskBusProtocol::diskImage);
    EXPECT_EQ(image->sizeBytes, 16 << 20);
    EXPECT_NE(image->mediaName.find("card.img"), std::string::npos) << image->mediaName;
}

}  // namespace
