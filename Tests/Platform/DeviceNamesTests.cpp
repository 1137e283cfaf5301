/*
 * Pins the spelling rules for block device names: which /dev paths are accepted, which whole disk
 * a partition name belongs to, and how loose input is reduced to a bare kernel name. The cases
 * work on spelling alone, so the named devices need not exist.
 */
#include <gtest/gtest.h>

#include "Platform/Devices/DeviceNames.hpp"

namespace {

TEST(DeviceNames, AcceptsTheKernelNamesOfEveryDiskKindAndNothingElse) {
    for (const char* path : {"/dev/sda", "/dev/sdb1", "/dev/sdaa12", "/dev/vda", "/dev/vda2", "/dev/xvdb1",
                             "/dev/nvme0n1", "/dev/nvme0n1p2", "/dev/mmcblk0", "/dev/mmcblk0p1", "/dev/loop3",
                             "/dev/loop3p1", "/dev/dm-0", "/dev/md127", "/dev/md0p1", "/dev/sr0", "/dev/sr1"})
        EXPECT_TRUE(platform::isAcceptedDevicePath(path)) << path;
    // Near misses matter most here: nvme0 lacks its namespace, nvme0n1p its partition number, and
    // a trailing newline is refused, not trimmed.
    for (const char* path : {"", "/dev/", "sdb", "/dev/sdb/", "/dev/../dev/sdb", "/dev/sdb;rm", "/dev/sdb 1",
                             "/dev/SDB", "/dev/nvme0", "/dev/nvme0n1p", "/dev/mmcblk0boot0", "/dev/dm-",
                             "/dev/mapper/root", "/dev/rdisk4", "/tmp/sdb", "/dev/sdb\n", "/dev/zram0", "/dev/sr",
                             "/dev/sr0p1", "/dev/scd0"})
        EXPECT_FALSE(platform::isAcceptedDevicePath(path)) << path;
}

TEST(DeviceNames, WholeDiskBySpellingFollowsTheKernelsPartitionSuffixRule) {
    // A disk name ending in a digit takes a "p" before the partition number, so loop3p1 gives
    // loop3 but sdb1 gives sdb. Names without a partition suffix, such as dm-3, come back
    // unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"sdb1", "sdb"},         {"sdb", "sdb"},         {"nvme0n1p2", "nvme0n1"}, {"nvme0n1", "nvme0n1"},
        {"mmcblk0p1", "mmcblk0"}, {"loop3p1", "loop3"},  {"md0p1", "md0"},         {"dm-3", "dm-3"},
        {"xvda12", "xvda"},      {"sr0", "sr0"}};
    for (const auto& [name, disk] : cases) EXPECT_EQ(platform::wholeDiskNameBySpelling(name), disk) << name;
    EXPECT_EQ(platform::wholeDiskNameBySpelling("disk4s1"), std::nullopt);
}

TEST(DeviceNames, SanitizingKeepsOnlyABareKernelName) {
    EXPECT_EQ(platform::sanitizeKernelName("/dev/sdb1"), "sdb1");
    EXPECT_EQ(platform::sanitizeKernelName("  sdb\n"), "sdb");
    EXPECT_EQ(platform::sanitizeKernelName(" /dev/nvme0n1p2 "), "nvme0n1p2");
    // An empty result means refusal: inner blanks or options are not cut away to rescue a name.
    for (const char* bad : {"", "   ", "sdb 1", "sdb;reboot", "--all", "/dev/../etc/passwd", "-b /dev/sda", "disk4s2"})
        EXPECT_EQ(platform::sanitizeKernelName(bad), "") << bad;
}

}  // namespace
