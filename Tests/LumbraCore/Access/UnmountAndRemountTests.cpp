/*
 * Checks how volumes of a disk are unmounted before a raw read-only opening and mounted again
 * afterwards, without running a real mount command. The setup built by `recordingSetup` replaces
 * the command runner, the block topology and the mount table; each command becomes a line in a
 * shared log that the tests compare as text. That log also drives the fake state: once it holds an
 * umount line, the mount table reads as empty. The opening tests add a real loop device and run as
 * an unprivileged user, because root would pass the device's 0600 mode and never need
 * authorization.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "LumbraCore/Access/AccessTestSupport.hpp"
#include "LumbraCore/Engine/Access/PrivilegedRawDeviceAccess.hpp"
#include "Platform/FakeSysfs.hpp"

namespace {

namespace access = lumbra::PrivilegedRawDeviceAccess;
using testsupport::TemporaryFolder;

// A disk tool setup whose runs are recorded as text lines; lsblk answers with
// `listing`, everything else succeeds; the mount table is `mountInfo` until
// an unmount runs.
lumbra::RawDeviceAccessSetup recordingSetup(std::shared_ptr<std::string> log, std::string listing,
                                            std::shared_ptr<testsupport::FakeSysfs> sysfs, std::string mountInfo) {
    lumbra::RawDeviceAccessSetup setup;
    setup.protectedDisks = [] { return std::set<std::string>{}; };
    // No waiting after an unmount: the fake mount table changes as soon as the log does.
    setup.settleAfterUnmount = std::chrono::milliseconds(0);
    setup.disks.lsblkPath = "/usr/bin/lsblk";
    // With udisks reported as not running, the expected logs hold plain umount and mount commands.
    setup.disks.udisksRuns = [] { return false; };
    setup.disks.runner = [log, listing](const std::string& executable, const std::vector<std::string>& arguments) {
        // Only the file name is logged, so expectations don't depend on where a tool is installed.
        std::string line = std::filesystem::path(executable).filename().string();
        if (line == "lsblk") {
            // Of an lsblk call only the last argument, the device, is kept; its options can change
            // without breaking the expected logs.
            line += " " + arguments.back();
        } else {
            for (const auto& argument : arguments) line += " " + argument;
        }
        *log += line + "\n";
        // `line` has its arguments appended by now, hence the prefix test instead of a comparison
        // with "lsblk".
        return platform::CommandResult{0, line.starts_with("lsblk") ? listing : "", ""};
    };
    // Once an unmount has run, the disk's mounts are gone.
    setup.disks.environment = [sysfs, mountInfo, log] {
        // The log is read at each call, not when the setup is built. A remount line such as "mount
        // -- /dev/sdq1" does not contain "umount ", so it cannot trigger this by itself.
        const bool unmounted = log->find("umount ") != std::string::npos;
        return platform::DeviceEnvironment{platform::BlockTopology(sysfs->root()),
                                           platform::parseMountInfo(unmounted ? "" : mountInfo), nullptr};
    };
    return setup;
}

// The disk holds a second file system that was not mounted: it must stay so.
std::string listingOf(const std::string& disk) {
    return R"({"blockdevices":[{"name":")" + disk + R"(","type":"loop","size":1048576,"fstype":"ext4","mountpoint":null,
        "children":[{"name":")" + disk + R"(p1","type":"part","size":4096,"fstype":"ext4","mountpoint":null}]},
        {"name":"other","type":"disk","size":1}]})";
}

TEST(RemountDisk, MountsTheFileSystemsOfAWholeDiskOnly) {
    auto sysfs = std::make_shared<testsupport::FakeSysfs>();
    sysfs->addDisk("sdq", "8:64");
    sysfs->addPartition("sdq", "sdq1", "8:65");
    auto log = std::make_shared<std::string>();
    const std::string listing = R"({"blockdevices":[{"name":"sdq","type":"disk","size":100,"children":[
        {"name":"sdq1","type":"part","size":50,"fstype":"vfat"},
        {"name":"sdq2","type":"part","size":40,"fstype":"swap"},
        {"name":"sdq3","type":"part","size":10,"fstype":"ext4","mountpoint":"/already"}]}]})";
    // The mount table is empty here, so the listing's "/already" is the sole sign that sdq3 is
    // mounted.
    const auto setup = recordingSetup(log, listing, sysfs, "");
    // A partition and a name that is no disk are both turned down before lsblk is even asked.
    access::remountDisk("sdq1", setup);
    access::remountDisk("sdq;x", setup);
    EXPECT_EQ(*log, "") << "only a whole disk is remounted";
    access::remountDisk("sdq", setup);
    // Of the three partitions only sdq1 is mounted: sdq2 is swap and sdq3 already has a mount
    // point.
    EXPECT_EQ(*log, "lsblk /dev/sdq\nmount -- /dev/sdq1\n");
}

TEST(RemountVolumes, MountsAgainOnlyWhatWasTakenOffAndIsStillUnmounted) {
    auto sysfs = std::make_shared<testsupport::FakeSysfs>();
    sysfs->addDisk("sdq", "8:64");
    sysfs->addPartition("sdq", "sdq1", "8:65");
    sysfs->addPartition("sdq", "sdq2", "8:66");
    sysfs->addPartition("sdq", "sdq3", "8:67");
    auto log = std::make_shared<std::string>();
    // sdq1 is mounted twice, sdq3 not at all (mounting it could replay its journal).
    const std::string before = "2 1 8:65 / /media/ana/A rw - vfat /dev/sdq1 rw\n"
                               "3 1 8:66 / /media/ana/B rw - ext4 /dev/sdq2 rw\n"
                               "4 1 8:65 / /mnt/again rw - vfat /dev/sdq1 rw\n";
    // Two mount lines for sdq1 give one entry, so it would be remounted once.
    EXPECT_EQ(access::mountedVolumesOf("sdq", recordingSetup(log, "", sysfs, before)),
              (std::vector<std::string>{"sdq1", "sdq2"}));
    // Something mounted sdq2 again meanwhile.
    access::remountVolumes({"sdq1", "sdq2"},
                           recordingSetup(log, "", sysfs, "3 1 8:66 / /media/ana/B rw - ext4 /dev/sdq2 rw\n"));
    // Both setups share this log, so it also proves that listing the mounted volumes ran no
    // command.
    EXPECT_EQ(*log, "mount -- /dev/sdq1\n");
}

// A mounted, root-only disk opened by an ordinary user: its volumes are
// unmounted before the authorization, and mounted again when it fails.
TEST(OpenReadOnly, ADiskUnmountedForTheOpeningIsRemountedWhenTheOpeningFails) {
    if (!testsupport::canUseLoopDevices()) GTEST_SKIP() << "needs root and loop devices";
    TemporaryFolder folder;
    // The launcher script lies in this folder and must be reachable for uid 65534.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                                    std::filesystem::perms::others_exec);
    testsupport::writeImage(folder / "disk.img", 1 << 20);
    testsupport::LoopDevice loop((folder / "disk.img").string());
    ASSERT_FALSE(loop.device().empty());
    ::chmod(loop.device().c_str(), 0600);
    // Stands in for the authorization launcher: exit status 126 is what the opening reports as a
    // cancelled authorization.
    testsupport::writeScript(folder / "dismissed", "#!/bin/sh\nexit 126\n");
    auto sysfs = std::make_shared<testsupport::FakeSysfs>();
    // The number 7:99 is invented, but must match the one in the mount line below, which ties the
    // mount to this disk.
    sysfs->addDisk(loop.name(), "7:99");
    sysfs->addPartition(loop.name(), loop.name() + "p1", "7:100");
    // The topology is read from this tree after privileges are dropped, so others need access to
    // it as well.
    std::filesystem::permissions(sysfs->root(), std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                                    std::filesystem::perms::others_exec);
    const std::string mounts = "5 1 7:99 / /media/ana/IMG rw - ext4 " + loop.device() + " rw\n";

    const auto outcome = testsupport::runAsNobody([&] {
        std::string report;
        for (bool allowUnmount : {true, false}) {
            // Each pass needs its own log: an umount line left from the first would make the
            // second start with an empty mount table.
            auto log = std::make_shared<std::string>();
            auto setup = recordingSetup(log, listingOf(loop.name()), sysfs, mounts);
            setup.launcherPath = (folder / "dismissed").string();
            // Never reached in this test, as the launcher script exits without running its
            // arguments.
            setup.helperPath = "/bin/true";
            try {
                access::openReadOnly(loop.device(), {}, allowUnmount, nullptr, setup);
                report += "opened|";
            } catch (const lumbra::RawDeviceAccessError& error) {
                report += std::string(error.what()) + "|" + *log;
            }
        }
        return report;
    });
    if (!outcome) GTEST_SKIP() << "cannot drop to uid 65534 here";
    // With unmounting allowed, the volume is taken off by mount point and put back by device, and
    // p1 stays unmounted. Without it the log after the second message is empty: nothing was
    // touched.
    EXPECT_EQ(*outcome, "Administrator authorization was cancelled.|umount -- /media/ana/IMG\nmount -- " +
                            loop.device() + "\nAdministrator authorization was cancelled.|");
}

TEST(OpenReadOnly, AFailedUnmountIsReportedAsABusyDevice) {
    if (!testsupport::canUseLoopDevices()) GTEST_SKIP() << "needs root and loop devices";
    TemporaryFolder folder;
    testsupport::writeImage(folder / "disk.img", 1 << 20);
    testsupport::LoopDevice loop((folder / "disk.img").string());
    ASSERT_FALSE(loop.device().empty());
    ::chmod(loop.device().c_str(), 0600);
    auto sysfs = std::make_shared<testsupport::FakeSysfs>();
    sysfs->addDisk(loop.name(), "7:99");
    std::filesystem::permissions(sysfs->root(), std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                                    std::filesystem::perms::others_exec);
    const std::string mounts = "5 1 7:99 / /media/ana/IMG rw - ext4 " + loop.device() + " rw\n";
    const auto outcome = testsupport::runAsNobody([&] {
        auto setup = recordingSetup(std::make_shared<std::string>(), "", sysfs, mounts);
        // Launcher and helper would both succeed, so the error can come only from the unmount.
        setup.launcherPath = "/bin/true";
        setup.helperPath = "/bin/true";
        // Replaces the recording runner, so nothing is logged and the volume goes on being
        // reported as mounted. Every command fails with status 32 and umount's own message.
        setup.disks.runner = [](const std::string&, const std::vector<std::string>&) {
            return platform::CommandResult{32, "", "umount: /media/ana/IMG: target is busy.\n"};
        };
        try {
            access::openReadOnly(loop.device(), {}, true, nullptr, setup);
            return std::string("opened");
        } catch (const lumbra::RawDeviceAccessError& error) {
            return std::string(error.what());
        }
    });
    if (!outcome) GTEST_SKIP() << "cannot drop to uid 65534 here";
    // The tool's error text is quoted in parentheses without its trailing newline.
    EXPECT_EQ(*outcome, "Device " + loop.device() +
                            " is busy because a volume on it is in use (umount: /media/ana/IMG: target is busy.). "
                            "Close file manager windows or apps using the drive and try again.");
}

}  // namespace
