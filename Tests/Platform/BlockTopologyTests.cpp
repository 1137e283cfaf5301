#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <fstream>
#include <atomic>

#include "Platform/Devices/BlockTopology.hpp"
#include "Platform/FakeSysfs.hpp"

namespace {

// sdb with two partitions; dm-0 (LUKS) over sdb1; sda1 and sdc1 assembled as
// md0, which has a partition md0p1; dm-1 (LVM) over md0p1.
class BlockTopologyTest : public ::testing::Test {
protected:
    void SetUp() override {
        sysfs.addDisk("sda", "8:0");
        sysfs.addPartition("sda", "sda1", "8:1");
        sysfs.addDisk("sdb", "8:16");
        sysfs.addPartition("sdb", "sdb1", "8:17");
        sysfs.addPartition("sdb", "sdb2", "8:18");
        sysfs.addDisk("sdc", "8:32");
        sysfs.addPartition("sdc", "sdc1", "8:33");
        sysfs.addDisk("dm-0", "254:0");
        sysfs.addSlave("dm-0", "sdb1");
        sysfs.addDisk("md0", "9:0");
        sysfs.addSlave("md0", "sda1");
        sysfs.addSlave("md0", "sdc1");
        sysfs.addPartition("md0", "md0p1", "259:0");
        sysfs.addDisk("dm-1", "254:1");
        sysfs.addSlave("dm-1", "md0p1");
    }
    testsupport::FakeSysfs sysfs;
    platform::BlockTopology topology{sysfs.root()};
};

TEST_F(BlockTopologyTest, WholeDiskOfAPartitionIsItsParentInTheDeviceTree) {
    EXPECT_EQ(topology.wholeDisk("sdb2"), "sdb");
    EXPECT_EQ(topology.wholeDisk("sdb"), "sdb");
    EXPECT_EQ(topology.wholeDisk("md0p1"), "md0");
    EXPECT_EQ(topology.wholeDisk("dm-0"), "dm-0");
    EXPECT_EQ(topology.wholeDisk("sdz"), std::nullopt);
    EXPECT_EQ(topology.wholeDisk("../sdb"), std::nullopt);
}

TEST_F(BlockTopologyTest, PhysicalDisksFollowSlavesThroughCryptAndRaidStacks) {
    EXPECT_EQ(topology.physicalDisks("sdb1"), (std::set<std::string>{"sdb"}));
    EXPECT_EQ(topology.physicalDisks("dm-0"), (std::set<std::string>{"sdb"}));
    EXPECT_EQ(topology.physicalDisks("md0"), (std::set<std::string>{"sda", "sdc"}));
    EXPECT_EQ(topology.physicalDisks("md0p1"), (std::set<std::string>{"sda", "sdc"}));
    EXPECT_EQ(topology.physicalDisks("dm-1"), (std::set<std::string>{"sda", "sdc"}));
    EXPECT_TRUE(topology.physicalDisks("sdz").empty());
}

TEST_F(BlockTopologyTest, DeviceNumbersAndAttributesResolve) {
    EXPECT_EQ(topology.nameForDeviceNumber(8, 17), "sdb1");
    EXPECT_EQ(topology.nameForDeviceNumber(254, 0), "dm-0");
    EXPECT_EQ(topology.nameForDeviceNumber(8, 99), std::nullopt);
    sysfs.write("sdb", "removable", "1");
    EXPECT_EQ(topology.attribute("sdb", "removable"), "1");
    EXPECT_EQ(topology.attribute("sdb", "../sda/removable"), std::nullopt);
    EXPECT_EQ(topology.holders("sdb1"), (std::vector<std::string>{"dm-0"}));
}

TEST_F(BlockTopologyTest, ASlavesLoopDoesNotHang) {
    sysfs.addDisk("dm-7", "254:7");
    sysfs.addDisk("dm-8", "254:8");
    sysfs.addSlave("dm-7", "dm-8");
    sysfs.addSlave("dm-8", "dm-7");
    EXPECT_TRUE(topology.physicalDisks("dm-7").empty());
}

}  // namespace

namespace {

// A loop device anywhere in a stack shows: a partition of one, a mapping over
// that partition, and the loop itself; a plain disk's stack holds none.
TEST(BlockTopologyStack, EveryDeviceOfAStackIsListedAndLoopsAreKnownByTheirMajor) {
    testsupport::FakeSysfs sysfs;
    sysfs.addDisk("loop5", "7:5");
    sysfs.addPartition("loop5", "loop5p1", "259:9");
    sysfs.addDisk("dm-3", "253:3");
    sysfs.addSlave("dm-3", "loop5p1");
    sysfs.addDisk("sdb", "8:16");
    sysfs.addPartition("sdb", "sdb1", "8:17");
    sysfs.addDisk("loopy", "8:64");  // a name is not a major
    const platform::BlockTopology topology(sysfs.root());
    EXPECT_EQ(topology.stackedDevices("dm-3"), (std::set<std::string>{"dm-3", "loop5", "loop5p1"}));
    EXPECT_EQ(topology.stackedDevices("loop5p1"), (std::set<std::string>{"loop5", "loop5p1"}));
    EXPECT_EQ(topology.stackedDevices("sdb1"), (std::set<std::string>{"sdb", "sdb1"}));
    EXPECT_EQ(topology.stackedDevices("sdq"), std::set<std::string>{});
    EXPECT_TRUE(topology.isLoopDevice("loop5"));
    EXPECT_FALSE(topology.isLoopDevice("loop5p1"));
    EXPECT_FALSE(topology.isLoopDevice("loopy"));
    EXPECT_FALSE(topology.isLoopDevice("sdb"));
}

}  // namespace

namespace {

// A loop's backing_file is the text of a path its binder shapes: naming a
// block node of /dev (here loop3's), it must not bring that device into the
// loop's stack. A mount's source is looked up in /dev alone: a link inside it
// is followed, one leading out of it is not, and only a block node counts.
TEST(BlockTopologyStack, ALoopIsNotFollowedByTheTextOfItsFileAndASourceStaysInsideDev) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make device nodes";
    testsupport::FakeSysfs sysfs;
    sysfs.addDisk("loop3", "7:3");
    sysfs.addDisk("loop4", "7:4");
    sysfs.addDisk("dm-0", "254:0");
    sysfs.write("loop4", "loop/backing_file", "/dev/loop3");
    const std::filesystem::path devices = sysfs.root() / "devnodes";
    std::filesystem::create_directories(devices / "mapper");
    ASSERT_EQ(::mknod((devices / "loop3").c_str(), S_IFBLK | 0600, makedev(7, 3)), 0) << std::strerror(errno);
    ASSERT_EQ(::mknod((devices / "dm-0").c_str(), S_IFBLK | 0600, makedev(254, 0)), 0) << std::strerror(errno);
    ASSERT_EQ(::mknod((devices / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0) << std::strerror(errno);
    std::filesystem::create_symlink("../dm-0", devices / "mapper" / "root");
    std::filesystem::create_symlink((devices / "dm-0").string(), devices / "outside");
    const platform::BlockTopology topology(sysfs.root(), devices);

    EXPECT_EQ(topology.stackedDevices("loop4"), std::set<std::string>{"loop4"});
    EXPECT_EQ(topology.deviceNodeName("/dev/loop3"), "loop3");
    EXPECT_EQ(topology.deviceNodeName("/dev/mapper/root"), "dm-0");
    EXPECT_EQ(topology.deviceNodeName("/dev/outside"), std::nullopt);
    EXPECT_EQ(topology.deviceNodeName("/dev/null"), std::nullopt);
    EXPECT_EQ(topology.deviceNodeName("/dev/../dev/loop3"), std::nullopt);
    EXPECT_EQ(topology.deviceNodeName("/tmp/loop3"), std::nullopt);
}

// A device-mapper link ("../dm-0") is followed by a walk that must stay
// inside /dev, which the kernel gives up with EAGAIN when a rename or a mount
// anywhere on the machine races its ".."; a busy machine renames all the
// time. The same link is told every time.
TEST(BlockTopologyStack, ADeviceMapperLinkIsToldWhileTheMachineRenamesFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make device nodes";
    testsupport::FakeSysfs sysfs;
    sysfs.addDisk("dm-0", "254:0");
    const std::filesystem::path devices = sysfs.root() / "devnodes";
    std::filesystem::create_directories(devices / "mapper");
    ASSERT_EQ(::mknod((devices / "dm-0").c_str(), S_IFBLK | 0600, makedev(254, 0)), 0) << std::strerror(errno);
    std::filesystem::create_symlink("../dm-0", devices / "mapper" / "root");
    const platform::BlockTopology topology(sysfs.root(), devices);

    std::atomic<bool> done = false;
    const std::filesystem::path renamed = sysfs.root() / "renamed";
    std::ofstream(renamed.string() + "-a") << "x";
    std::thread renaming([&] {
        for (bool there = false; !done; there = !there)
            std::filesystem::rename(renamed.string() + (there ? "-b" : "-a"), renamed.string() + (there ? "-a" : "-b"));
    });
    int untold = 0;
    for (int lookup = 0; lookup < 20000; ++lookup)
        if (topology.deviceNodeName("/dev/mapper/root") != std::optional<std::string>("dm-0")) ++untold;
    done = true;
    renaming.join();
    EXPECT_EQ(untold, 0) << "of 20000 lookups";
}

}  // namespace
