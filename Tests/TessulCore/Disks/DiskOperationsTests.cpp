/*
 * Checks which commands the engine issues for mount, unmount and eject, and what it makes of the
 * tool's answer. A fake runner records the command lines and gives back a settable answer, so
 * nothing real is mounted. For whole disks a fake sysfs tree and a mount table tell the engine
 * which volumes belong to the disk. A flag chooses between udisksctl and the plain tools. Two
 * tests stand apart: one runs real shell scripts through the default runner, the other looks only
 * at message texts.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "Platform/FakeSysfs.hpp"
#include "TessulCore/Disks/DiskDiscoveryEngine.hpp"

namespace {

using tessul::DiskDiscoveryEngine;
using tessul::DiskOperationError;

// The answer is read at the moment of a call, so a test can change it between operations on the
// same engine. The default is a success whose text ends in a newline, which shows whether output
// is trimmed.
struct Recorder {
    std::vector<std::vector<std::string>> calls;
    platform::CommandResult answer{0, "done\n", ""};
};

// The environment lambda holds the fake sysfs by shared pointer, so the tree lives as long as the
// setup does, and it parses the mount text anew whenever it is asked. Without a tree the topology
// gets a path that is not meant to exist.
tessul::DiskToolSetup setupWith(std::shared_ptr<Recorder> recorder, bool udisks,
                                std::shared_ptr<testsupport::FakeSysfs> sysfs = nullptr,
                                std::string mountInfo = {}) {
    tessul::DiskToolSetup setup;
    setup.runner = [recorder](const std::string& executable, const std::vector<std::string>& arguments) {
        std::vector<std::string> call{executable};
        call.insert(call.end(), arguments.begin(), arguments.end());
        recorder->calls.push_back(call);
        return recorder->answer;
    };
    setup.environment = [sysfs, mountInfo] {
        return platform::DeviceEnvironment{
            platform::BlockTopology(sysfs ? sysfs->root() : std::filesystem::path("/nonexistent-sysfs")),
            platform::parseMountInfo(mountInfo), nullptr};
    };
    setup.udisksRuns = [udisks] { return udisks; };
    return setup;
}

TEST(DiskOperations, IdentifiersFromOutsideAreReducedBeforeAnyToolRuns) {
    auto recorder = std::make_shared<Recorder>();
    const DiskDiscoveryEngine engine(setupWith(recorder, false));
    // Blank text, a shell separator, an inner space, a partition name of another style, and
    // leading dashes that a tool would take for options. The three operations must refuse them
    // alike.
    for (const char* bad : {"   ", "sdb;reboot", "sdb 1", "disk4s2", "--all", "-a"}) {
        try {
            engine.mount(bad);
            FAIL() << bad;
        } catch (const DiskOperationError& error) {
            EXPECT_EQ(error.kind(), DiskOperationError::Kind::invalidDiskIdentifier);
            EXPECT_EQ(error.identifier(), bad) << "the text is carried exactly as given";
        }
        EXPECT_THROW(engine.eject(bad), DiskOperationError);
        EXPECT_THROW(engine.unmount(bad, false), DiskOperationError);
    }
    // Six texts through three operations make 18 refusals, and none of them may reach the runner.
    EXPECT_TRUE(recorder->calls.empty());
    // Surrounding blanks and the /dev/ prefix are taken off, and the path is then rebuilt from the
    // bare name. The tool's closing newline is gone from the returned text.
    EXPECT_EQ(engine.mount(" /dev/sdb1\n"), "done");
    EXPECT_EQ(recorder->calls.back(), (std::vector<std::string>{"/usr/bin/mount", "--", "/dev/sdb1"}));
}

TEST(DiskOperations, ToolsAndArgumentsWithAndWithoutUDisks) {
    auto recorder = std::make_shared<Recorder>();
    const DiskDiscoveryEngine utilLinux(setupWith(recorder, false));
    utilLinux.eject("/dev/sdb");
    utilLinux.unmount("sdb1", false);
    // Whole command lines are compared, so the order of arguments counts. Here umount gets "--"
    // before the device and eject does not.
    EXPECT_EQ(recorder->calls[0], (std::vector<std::string>{"/usr/bin/eject", "/dev/sdb"}));
    EXPECT_EQ(recorder->calls[1], (std::vector<std::string>{"/usr/bin/umount", "--", "/dev/sdb1"}));

    recorder->calls.clear();
    const DiskDiscoveryEngine udisks(setupWith(recorder, true));
    udisks.mount("sdb1");
    udisks.unmount("sdb1", false);
    udisks.eject("sdb");
    EXPECT_EQ(recorder->calls[0], (std::vector<std::string>{"/usr/bin/udisksctl", "mount", "--no-user-interaction",
                                                            "--block-device", "/dev/sdb1"}));
    EXPECT_EQ(recorder->calls[1], (std::vector<std::string>{"/usr/bin/udisksctl", "unmount", "--no-user-interaction",
                                                            "--block-device", "/dev/sdb1"}));
    // With udisks an eject becomes a power-off of the whole disk. No unmount comes before it here,
    // because this setup has an empty mount table.
    EXPECT_EQ(recorder->calls[2], (std::vector<std::string>{"/usr/bin/udisksctl", "power-off",
                                                            "--no-user-interaction", "--block-device", "/dev/sdb"}));
}

TEST(DiskOperations, WholeDiskUnmountTakesOffEveryMountedVolumeOfTheDisk) {
    auto sysfs = std::make_shared<testsupport::FakeSysfs>();
    sysfs->addDisk("sdb", "8:16");
    sysfs->addPartition("sdb", "sdb1", "8:17");
    sysfs->addPartition("sdb", "sdb2", "8:18");
    sysfs->addDisk("dm-0", "254:0");
    // Places dm-0 on top of sdb2, so the volume mounted from dm-0 belongs to sdb although its
    // mount line never names that disk.
    sysfs->addSlave("dm-0", "sdb2");
    sysfs->addDisk("sdc", "8:32");
    // The third field, major:minor, ties a mount line to a fake device: 8:17 is sdb1, 254:0 is
    // dm-0, and 8:32 is sdc, whose mount must be left alone.
    const std::string mounts =
        "40 22 8:17 / /media/ana/A rw - vfat /dev/sdb1 rw\n"
        "41 22 254:0 / /media/ana/vault rw - ext4 /dev/mapper/v rw\n"
        "42 22 8:32 / /media/ana/other rw - ext4 /dev/sdc rw\n";
    auto recorder = std::make_shared<Recorder>();
    DiskDiscoveryEngine(setupWith(recorder, false, sysfs, mounts)).unmount("sdb", true);
    // The later line of the mount table comes off first, vault before A. Such an order matters
    // when one mount lies inside another, since the outer one stays busy until the inner one is
    // gone. The plain tool is given mount points.
    EXPECT_EQ(recorder->calls, (std::vector<std::vector<std::string>>{
                                   {"/usr/bin/umount", "--", "/media/ana/vault"},
                                   {"/usr/bin/umount", "--", "/media/ana/A"}}));
    recorder->calls.clear();
    DiskDiscoveryEngine(setupWith(recorder, true, sysfs, mounts)).unmount("sdb", true);
    EXPECT_EQ(recorder->calls.size(), 2u);
    // With udisks the tool is given devices instead of mount points, and dm-0 comes second here,
    // not first.
    EXPECT_EQ(recorder->calls[1].back(), "/dev/dm-0");
}

TEST(DiskOperations, EachOperationAsksOnceWhetherUDisksRuns) {
    auto sysfs = std::make_shared<testsupport::FakeSysfs>();
    sysfs->addDisk("sdb", "8:16");
    sysfs->addPartition("sdb", "sdb1", "8:17");
    sysfs->addPartition("sdb", "sdb2", "8:18");
    const std::string mounts = "40 22 8:17 / /media/ana/A rw - vfat /dev/sdb1 rw\n"
                               "41 22 8:18 / /media/ana/B rw - ext4 /dev/sdb2 rw\n";
    for (const bool udisks : {false, true}) {
        SCOPED_TRACE(udisks ? "udisks" : "util-linux");
        auto recorder = std::make_shared<Recorder>();
        auto setup = setupWith(recorder, udisks, sysfs, mounts);
        auto asked = std::make_shared<int>(0);
        // Counts the question, then gives the fixed answer. The counter is shared, so copies of
        // the lambda held by the setup and the engine count together. One answer has to serve a
        // whole operation, or its steps could be split between two sets of tools.
        setup.udisksRuns = [asked, udisks] { return ++*asked, udisks; };
        const DiskDiscoveryEngine engine(setup);
        engine.unmount("sdb", true);
        EXPECT_EQ(*asked, 1);
        *asked = 0;
        engine.eject("sdb");
        EXPECT_EQ(*asked, 1);
        // The unmount makes two calls in both modes. The eject adds one with the plain tools,
        // giving 3; with udisks it first unmounts both volumes and then powers off, giving 2 + 3 =
        // 5.
        EXPECT_EQ(recorder->calls.size(), udisks ? 5u : 3u);
    }
}

// The documented contract of CommandResult: a signal gives 128 + its number.
TEST(DiskToolRunner, ExitStatusOrOneHundredTwentyEightPlusTheSignal) {
    // In the scripts $$ is the shell's own process number, so the signal ends the very process the
    // runner waits for. A normal exit with 15 must stay 15, while an end by SIGTERM, which is
    // signal 15, gives 143.
    const std::pair<const char*, int> cases[] = {{"exit 0", 0}, {"exit 15", 15}, {"kill -TERM $$", 128 + SIGTERM},
                                                 {"kill -KILL $$", 128 + SIGKILL}};
    const auto runner = tessul::defaultCommandRunner();
    for (const auto& [script, expected] : cases) EXPECT_EQ(runner("/bin/sh", {"-c", script}).exitCode, expected) << script;
}

TEST(DiskOperations, FailuresCarryTheToolsReason) {
    auto recorder = std::make_shared<Recorder>();
    const DiskDiscoveryEngine engine(setupWith(recorder, false));
    // Both streams have text: the error stream wins, loses its outer blanks and follows the
    // identifier in the message. A failed unmount is reported with the same kind as a failed
    // eject.
    recorder->answer = {32, "out text\n", "  umount: /dev/sdb1: target is busy.\n"};
    try {
        engine.unmount("sdb1", false);
        FAIL();
    } catch (const DiskOperationError& error) {
        EXPECT_EQ(error.kind(), DiskOperationError::Kind::ejectFailed);
        EXPECT_STREQ(error.what(), "Could not eject sdb1: umount: /dev/sdb1: target is busy.");
    }
    // With an empty error stream the ordinary output becomes the reason. This answer serves both
    // the mount and the eject below.
    recorder->answer = {1, "out text\n", ""};
    try {
        engine.mount("sdb1");
        FAIL();
    } catch (const DiskOperationError& error) {
        EXPECT_EQ(error.kind(), DiskOperationError::Kind::mountFailed);
        EXPECT_EQ(error.reason(), "out text\n") << "mount keeps the output as it is";
    }
    try {
        engine.eject("sdb");
        FAIL();
    } catch (const DiskOperationError& error) {
        EXPECT_EQ(error.reason(), "out text") << "eject trims it";
    }
}

TEST(DiskOperations, EjectAllSkipsInternalImagesAndBootDisksAndGoesOnAfterAFailure) {
    auto recorder = std::make_shared<Recorder>();
    const DiskDiscoveryEngine engine(setupWith(recorder, false));
    const auto disk = [](std::string id, bool internal, bool image, bool boot) {
        tessul::PhysicalDiskInfo d;
        d.id = std::move(id);
        d.isInternal = internal;
        d.isDiskImage = image;
        d.containsBootVolume = boot;
        return d;
    };
    // Each of the three disks has exactly one flag set, so each flag has to be enough by itself to
    // keep a disk out.
    auto none = engine.ejectAllExternal({disk("sda", true, false, false), disk("loop0", false, true, false),
                                         disk("sdb", false, false, true)});
    EXPECT_TRUE(none.ejected.empty());
    EXPECT_TRUE(none.failed.empty());
    EXPECT_TRUE(recorder->calls.empty());

    // The name with a space fails the identifier check in the middle of the list, so sdd shows
    // that the loop goes on afterwards. The failure is kept with its message text.
    std::vector<tessul::PhysicalDiskInfo> disks = {disk("sdc", false, false, false), disk("bad id", false, false, false),
                                                   disk("sdd", false, false, false)};
    const auto result = engine.ejectAllExternal(disks);
    EXPECT_EQ(result.ejected, (std::vector<std::string>{"sdc", "sdd"}));
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].second, "Invalid disk identifier: bad id");
}

}  // namespace

namespace {

TEST(DiskOperationError, MessagesOfTheCasesWithoutATool) {
    // Sizes are counted in thousands, not in 1024s: 5,500,000,000 bytes read as 5.50 GB and 2000
    // bytes as 2.0 KB, with two decimals for the first and one for the second.
    EXPECT_STREQ(DiskOperationError::insufficientDiskSpace(5'500'000'000, 2000).what(),
                 "Insufficient free space (need 5.50 GB, available 2.0 KB).");
    EXPECT_STREQ(DiskOperationError::unsafeFlashTarget({"boot disk", "internal"}).what(), "boot disk · internal");
    EXPECT_STREQ(DiskOperationError::vaultOperationFailed("locked").what(), "locked");
}

}  // namespace
