/*
 * Scans the disks of the machine it runs on, after attaching a scratch image as a loop device, so
 * that one disk of known name and size must appear. The test skips itself where lsblk, a block
 * device under / or loop devices are lacking. The image is declared before the loop device and is
 * therefore removed after it.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "LumbraCore/Access/AccessTestSupport.hpp"
#include "Platform/LiveMachine.hpp"
#include "TessulCore/Disks/DiskDiscoveryEngine.hpp"

namespace {

// A small image in a folder of its own, removed at the end.
class ScratchImage {
public:
    ScratchImage() {
        char folder[] = "/tmp/lumbra-live-XXXXXX";
        // On failure folder_ stays empty, and the destructor then removes nothing.
        if (::mkdtemp(folder) == nullptr) return;
        folder_ = folder;
        // The temporary stream creates the file before it is resized to 16 << 20 = 16,777,216
        // bytes.
        std::filesystem::resize_file((std::ofstream(folder_ / "card.img"), folder_ / "card.img"), 16 << 20);
    }
    ~ScratchImage() {
        std::error_code error;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
    }
    std::string path() const { return (folder_ / "card.img").string(); }

private:
    std::filesystem::path folder_;
};

TEST(LiveDiskListing, ShowsTheBootDiskWithItsBootVolumeAndAnAttachedLoopDevice) {
    if (!platform::isExecutableFile("/usr/bin/lsblk")) GTEST_SKIP() << "lsblk is not installed";
    if (const auto reason = testsupport::rootNotOnABlockDevice()) GTEST_SKIP() << *reason;
    const ScratchImage card;
    const testsupport::LoopDevice loop(card.path());
    if (loop.device().empty()) GTEST_SKIP() << "loop devices are not available here (needs root and /dev/loop-control)";
    // Cuts off the five characters of "/dev/", so /dev/loop7 becomes loop7, the form of a disk's
    // id.
    const std::string loopName = loop.device().substr(5);

    const auto disks = tessul::DiskDiscoveryEngine().scanAllDisks();
    ASSERT_FALSE(disks.empty());
    const tessul::PhysicalDiskInfo* boot = nullptr;
    const tessul::PhysicalDiskInfo* image = nullptr;
    for (const auto& disk : disks) {
        if (disk.containsBootVolume) boot = &disk;
        if (disk.id == loopName) image = &disk;
    }
    // Stops the test here, because the pointer is used below.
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
