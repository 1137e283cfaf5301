#include <gtest/gtest.h>

#include "Platform/Devices/MountTable.hpp"
#include "Platform/LiveMachine.hpp"
#include "Platform/FakeSysfs.hpp"

namespace {

constexpr const char* mountInfo =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "23 22 259:1 / /boot/efi rw,relatime shared:2 - vfat /dev/nvme0n1p1 rw,fmask=0077\n"
    "24 22 0:21 / /sys rw,nosuid - sysfs sysfs rw\n"
    "40 22 8:17 / /media/ana/My\\040Stick rw,nosuid master:9 - vfat /dev/sdb1 rw\n"
    "41 22 254:0 / /media/ana/vault ro,relatime - ext4 /dev/mapper/luks-b4d2 rw\n"
    "not a mount line\n"
    "42 22 8:33 /sub /srv/bind rw - ext4 /dev/sdc1 ro,errors=remount-ro\n";

TEST(MountTable, ParsesFieldsEscapesAndOptionalTags) {
    const auto mounts = platform::parseMountInfo(mountInfo);
    ASSERT_EQ(mounts.size(), 6u);
    EXPECT_EQ(mounts[0].mountPoint, "/");
    EXPECT_EQ(mounts[0].major, 259u);
    EXPECT_EQ(mounts[0].minor, 2u);
    EXPECT_EQ(mounts[0].fileSystemType, "ext4");
    EXPECT_EQ(mounts[3].mountPoint, "/media/ana/My Stick");
    EXPECT_EQ(mounts[3].source, "/dev/sdb1");
    EXPECT_FALSE(mounts[3].isReadOnly());
    EXPECT_TRUE(mounts[4].isReadOnly());
    EXPECT_TRUE(mounts[5].isReadOnly()) << "a file system mounted read-only counts, whatever the mount's flag";
    EXPECT_EQ(mounts[5].root, "/sub");
}

TEST(MountTable, TheContainingMountIsTheLongestPrefixOnAComponentBoundary) {
    const auto mounts = platform::parseMountInfo(mountInfo);
    EXPECT_EQ(platform::mountContaining(mounts, "/media/ana/My Stick/DCIM")->source, "/dev/sdb1");
    EXPECT_EQ(platform::mountContaining(mounts, "/media/ana/My Sticker")->mountPoint, "/");
    EXPECT_EQ(platform::mountContaining(mounts, "/boot/efi")->mountPoint, "/boot/efi");
    EXPECT_EQ(platform::mountContaining(mounts, "relative/path"), std::nullopt);
}

TEST(MountTable, SwapAreasAreTheFirstColumnAfterTheHeader) {
    const auto areas = platform::parseSwapAreas(
        "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n/dev/nvme0n1p3                          partition\t16777212\t0\t-2\n"
        "/swap\\040file file 1024 0 -3\n");
    EXPECT_EQ(areas, (std::vector<std::string>{"/dev/nvme0n1p3", "/swap file"}));
}

TEST(MountTable, ProtectedDisksAreThoseUnderTheSystemMountsAndSwap) {
    testsupport::FakeSysfs sysfs;
    sysfs.addDisk("nvme0n1", "259:0");
    sysfs.addPartition("nvme0n1", "nvme0n1p1", "259:1");
    sysfs.addPartition("nvme0n1", "nvme0n1p2", "259:2");
    sysfs.addDisk("sdb", "8:16");
    sysfs.addPartition("sdb", "sdb1", "8:17");
    sysfs.addDisk("sdd", "8:48");
    sysfs.addPartition("sdd", "sdd1", "8:49");
    sysfs.addDisk("dm-2", "254:2");
    sysfs.addSlave("dm-2", "sdd1");
    const platform::BlockTopology topology(sysfs.root());
    // /var lives on an encrypted volume over sdd; sdb is an ordinary disk.
    auto mounts = platform::parseMountInfo(mountInfo);
    mounts.push_back(platform::parseMountInfo("50 22 254:2 / /var rw - ext4 /dev/mapper/var rw\n").front());
    const auto disks = platform::protectedSystemDisks(mounts, {}, topology);
    EXPECT_EQ(disks, (std::set<std::string>{"nvme0n1", "sdd"}));
    EXPECT_EQ(platform::mountsOnDisk(mounts, "sdb", topology).size(), 1u);
    EXPECT_EQ(platform::mountsOnDisk(mounts, "sdd", topology).front().mountPoint, "/var");
}

TEST(MountTable, TheLiveSystemDiskIsProtected) {
    if (const auto reason = testsupport::rootNotOnABlockDevice()) GTEST_SKIP() << *reason;
    const auto disks = platform::protectedSystemDisks();
    const auto mounts = platform::readMountTable();
    const auto root = platform::mountContaining(mounts, "/");
    ASSERT_TRUE(root.has_value());
    const auto device = platform::mountedDeviceName(*root, platform::BlockTopology());
    if (!device) GTEST_SKIP() << "the root file system is not on a block device here (" << root->source << ")";
    for (const auto& disk : platform::BlockTopology().physicalDisks(*device)) EXPECT_TRUE(disks.contains(disk)) << disk;
}

}  // namespace
