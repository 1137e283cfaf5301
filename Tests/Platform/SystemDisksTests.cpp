// The one rule by which the app and the root open helper refuse the disks of
// the running system, fed with a machine of our own making: a loop device
// that carries "/", a dm device over a partition of another disk that carries
// /var, and a stick that is mounted but no part of the system.

#include <gtest/gtest.h>

#include "Platform/Devices/MountTable.hpp"
#include "Platform/Devices/SystemDisks.hpp"
#include "Platform/FakeSysfs.hpp"

namespace {

TEST(SystemDisks, EveryNameThatLeadsToADiskOfTheRunningSystemIsRefused) {
    testsupport::FakeSysfs sysfs;
    sysfs.addDisk("loop4", "7:4");
    sysfs.addDisk("sdb", "8:16");
    sysfs.addPartition("sdb", "sdb1", "8:17");
    sysfs.addDisk("dm-1", "254:1");
    sysfs.addSlave("dm-1", "sdb1");
    sysfs.addDisk("nvme0n1", "259:0");
    sysfs.addPartition("nvme0n1", "nvme0n1p3", "259:3");
    sysfs.addDisk("sdc", "8:32");
    sysfs.addPartition("sdc", "sdc1", "8:33");
    const platform::BlockTopology topology(sysfs.root());
    const auto mounts = platform::parseMountInfo(
        "1 0 7:4 / / rw - ext4 /dev/loop4 rw\n"
        "2 1 254:1 / /var rw - ext4 /dev/mapper/var rw\n"
        "3 1 8:33 / /media/ana/stick rw - vfat /dev/sdc1 rw\n");
    const auto systemDisks = platform::protectedSystemDisks(mounts, {}, topology);
    ASSERT_EQ(systemDisks, (std::set<std::string>{"loop4", "sdb"}));

    const struct {
        const char* name;
        bool refused;
    } cases[] = {
        {"loop4", true},      // carries "/"
        {"sdb", true},        // under /var, through device-mapper
        {"sdb1", true},       // a partition of that disk
        {"dm-1", true},       // the mapped device itself
        {"sdc", false},       // a stick, mounted but not the system's
        {"sdc1", false},
        {"nvme0n1p3", false}, // no system mount, no swap
        {"sdz9", false},      // unknown to sysfs: its spelling names an ordinary disk
        {"", true},           // nothing vouches for an empty name
        {"../sda", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::holdsRunningSystem(c.name, systemDisks, topology), c.refused) << c.name;
    EXPECT_TRUE(platform::holdsRunningSystem("nvme0n1p3", {"nvme0n1"}, topology)) << "swap's disk, once listed";
}

}  // namespace
