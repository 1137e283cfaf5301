/*
 * Checks how a disk or image is opened for reading, directly or through a privileged launcher, and
 * how the opened source is closed again. Most tests replace the launcher with a small script in a
 * temporary folder, which plays back an exit status, an error text or a descriptor sent over the
 * socket on its standard output. Failures arrive as RawDeviceAccessError or FileCarvingError, and
 * the tests compare their kind, text or errno. Tests that depend on root, loop devices or Python
 * skip themselves where these are lacking. The message language is shared state, so the test that
 * switches it sets English again at the end.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/System/ProcessRunner.hpp"
#include "LumbraCore/Access/AccessTestSupport.hpp"
#include "LumbraCore/Engine/Access/PrivilegedRawDeviceAccess.hpp"
#include "LumbraCore/Engine/FileCarvingError.hpp"

namespace {

namespace access = lumbra::PrivilegedRawDeviceAccess;
using lumbra::RawDeviceAccessError;
using Kind = RawDeviceAccessError::Kind;
using testsupport::TemporaryFolder;

// Builds a setup that starts the given script in place of pkexec. The set of protected disks is
// empty so that results do not depend on the machine: /dev/sdb, used by many tests, might be a
// protected disk on the host.
lumbra::RawDeviceAccessSetup setupWithLauncher(const std::filesystem::path& launcher) {
    lumbra::RawDeviceAccessSetup setup;
    setup.launcherPath = launcher.string();
    setup.helperPath = "/bin/true";  // stands for the installed helper; the fake launcher ignores it
    setup.protectedDisks = [] { return std::set<std::string>{}; };
    return setup;
}

// Replaces the folder's mode with 0755, so that a user other than the owner can enter it and read
// the names in it, but not change them.
void openFolderToEveryone(const std::filesystem::path& folder) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
}

TEST(OpenReadOnly, AnImageOpensDirectlyWithoutElevation) {
    TemporaryFolder folder;
    testsupport::writeImage(folder / "card.img", 64 * 1024);
    // The blanks in front and the newline behind are deliberate: the path reported below must be
    // the trimmed one.
    const auto source = access::openReadOnly("  " + (folder / "card.img").string() + "\n", {}, true, nullptr);
    EXPECT_EQ(source->path, (folder / "card.img").string());
    EXPECT_FALSE(source->usedElevation);
    EXPECT_FALSE(source->didUnmountDisk);
    EXPECT_EQ(source->wholeDiskID, std::nullopt);
    EXPECT_EQ(source->blockSize, 0);
    EXPECT_EQ(source->totalBytes, 64u * 1024);
    // O_NONBLOCK is part of the mask, so equality with O_RDONLY shows both that the descriptor
    // cannot write and that no non-blocking flag is left on it.
    EXPECT_EQ(::fcntl(source->fileDescriptor(), F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDONLY);
    // Close-on-exec keeps the descriptor from leaking into programs started later.
    EXPECT_TRUE(::fcntl(source->fileDescriptor(), F_GETFD) & FD_CLOEXEC);
}

TEST(OpenReadOnly, SourcesThatAreNotFilesOrDevicesAreRefusedWithoutBlocking) {
    TemporaryFolder folder;
    // Nobody ever opens this pipe for writing. A plain blocking open for reading would wait for a
    // writer, so a regression here shows up as a hanging test and not as a failed check.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    struct Case {
        std::string path;
        int errnoValue;
    };
    // Only the missing file fails by its absence. A pipe and a folder can both be opened for
    // reading, so EINVAL and EISDIR have to come from looking at the type of the source.
    const Case cases[] = {{(folder / "missing.img").string(), ENOENT},
                          {(folder / "pipe").string(), EINVAL},
                          {folder.path().string(), EISDIR}};
    for (const auto& c : cases) {
        try {
            access::openReadOnly(c.path, {}, true, nullptr);
            FAIL() << c.path;
        } catch (const lumbra::FileCarvingError& error) {
            EXPECT_EQ(error.kind(), lumbra::FileCarvingError::Kind::cannotOpenSource);
            EXPECT_EQ(error.errnoValue(), c.errnoValue) << c.path;
            EXPECT_EQ(error.path(), c.path);
        }
    }
}

TEST(OpenReadOnly, DevicePathsAreCheckedBeforeAnyElevation) {
    // No launcher exists at this path, so an attempt to elevate cannot succeed and would show up
    // as a different result from those expected below.
    const auto setup = setupWithLauncher("/nonexistent/pkexec");
    // Turns the outcome into text that names the exception type along with its value, such as
    // "carving:" followed by ENOENT. One comparison then tells a refusal by policy from a failed
    // open.
    const auto kindOf = [&](const std::string& path, const std::set<std::string>& boot) -> std::string {
        try {
            access::openReadOnly(path, boot, true, nullptr, setup);
            return "opened";
        } catch (const RawDeviceAccessError& error) {
            return "access:" + std::to_string(static_cast<int>(error.kind()));
        } catch (const lumbra::FileCarvingError& error) {
            return "carving:" + std::to_string(error.errnoValue());
        }
    };
    EXPECT_EQ(kindOf("  \n", {}), "access:" + std::to_string(static_cast<int>(Kind::invalidDevicePath)));
    // Not a disk node: refused whatever the errno.
    EXPECT_EQ(kindOf("/dev/rdisk4", {}), "access:" + std::to_string(static_cast<int>(Kind::invalidDevicePath)));
    EXPECT_EQ(kindOf("/dev/mapper/nothing", {}), "access:" + std::to_string(static_cast<int>(Kind::invalidDevicePath)));
    // A disk that does not exist: ENOENT, not an elevation.
    EXPECT_EQ(kindOf("/dev/sdzz3", {}), "carving:" + std::to_string(ENOENT));
    // A protected disk is refused before errno is looked at.
    EXPECT_EQ(kindOf("/dev/sdzz3", {"sdzz"}), "access:" + std::to_string(static_cast<int>(Kind::sipProtectedBootDisk)));
    try {
        access::openReadOnly("  \n", {}, true, nullptr, setup);
    } catch (const RawDeviceAccessError& error) {
        EXPECT_EQ(error.subject(), "  \n") << "the empty path is reported as given";
    }
}

TEST(OpenReadOnly, WholeDiskIdentifiersAndProtection) {
    // The partition suffix depends on the disk's name. A name ending in a digit puts a p before
    // the partition number, so nvme0n1p2 gives nvme0n1, while sdzz12 simply loses its digits and
    // gives sdzz.
    EXPECT_EQ(access::wholeDiskIdentifier("/dev/nvme0n1p2"), "nvme0n1");
    EXPECT_EQ(access::wholeDiskIdentifier("/dev/sdzz12"), "sdzz");
    EXPECT_EQ(access::wholeDiskIdentifier("/dev/rdisk4s1"), std::nullopt);
    EXPECT_EQ(access::wholeDiskIdentifier("/tmp/sdb"), std::nullopt);
    lumbra::RawDeviceAccessSetup setup;
    // Protection has two sources, this callback and the set passed with the call, and a match in
    // either is enough. The partition's whole disk is what gets compared, so nvme0n1p3 is covered
    // by the entry nvme0n1.
    setup.protectedDisks = [] { return std::set<std::string>{"nvme0n1"}; };
    EXPECT_TRUE(access::isProtectedBootDisk("/dev/nvme0n1p3", {}, setup));
    EXPECT_TRUE(access::isProtectedBootDisk("/dev/sdzz1", {"sdzz"}, setup));
    EXPECT_FALSE(access::isProtectedBootDisk("/dev/sdzz1", {}, setup));
    EXPECT_FALSE(access::isProtectedBootDisk("/tmp/x.img", {"sdzz"}, setup));
}

// Each status and message of the launcher, and the failure it stands for.
TEST(PrivilegedRoute, LauncherStatusesAndMessagesMapOntoTheFailureTable) {
    // What detail is compared with depends on expected: the error's subject for elevationFailed,
    // its detail for deviceBusy and tccPermissionRequired. For userCancelled it is not compared at
    // all.
    struct Row {
        int status;
        const char* message;
        double sleepSeconds;
        Kind expected;
        const char* detail;
    };
    // The status alone does not decide. Status 1 appears here as a cancellation, a busy device and
    // a missing permission, depending on the message, and the upper-case row shows that letter
    // case is ignored. A silent exit with 1 at once counts as a missing permission, a silent 255
    // after a second as a cancellation.
    const Row rows[] = {
        {126, "", 0, Kind::userCancelled, ""},
        {127, "Error executing command as another user: Not authorized", 0, Kind::userCancelled, ""},
        {127, "", 0, Kind::userCancelled, ""},
        {1, "Request dismissed: Cancelled", 0, Kind::userCancelled, ""},
        {1, "kullanıcı vazgeçti", 0, Kind::userCancelled, ""},
        {1, "Authorization failed", 0, Kind::userCancelled, ""},
        {16, "", 0, Kind::deviceBusy, ""},
        {1, "lumbra-open-helper: /dev/sdb: Device or resource busy", 0, Kind::deviceBusy,
         "lumbra-open-helper: /dev/sdb: Device or resource busy"},
        {1, "OPERATION NOT PERMITTED", 0, Kind::tccPermissionRequired, "OPERATION NOT PERMITTED"},
        {13, "lumbra-open-helper: /dev/sdb: Permission denied", 0, Kind::tccPermissionRequired,
         "lumbra-open-helper: /dev/sdb: Permission denied"},
        {13, "", 0, Kind::tccPermissionRequired, ""},
        {2, "lumbra-open-helper: /dev/sdb: not a block device", 0, Kind::elevationFailed,
         "lumbra-open-helper: /dev/sdb: not a block device"},
        {1, "", 0.0, Kind::tccPermissionRequired, "Operation not permitted"},
        {255, "", 1.0, Kind::userCancelled, ""},
        {5, "", 0, Kind::elevationFailed, "pkexec exited with status 5"},
        // A loop device the helper will not hand out: the user is sent to the image file.
        {3, "lumbra-open-helper: /dev/sdb: an unbound loop device", 0, Kind::elevationFailed,
         "/dev/sdb is a loop device that cannot be opened read-only through the helper. Open its image file "
         "instead; that needs no administrator authorization."},
    };
    // The expected details are literal English sentences, so the language is fixed before the
    // first row runs.
    ivra::IvraLanguage::setCurrent(ivra::IvraLanguage::en);
    TemporaryFolder folder;
    int index = 0;
    for (const auto& row : rows) {
        const auto script = folder / ("launcher" + std::to_string(index++));
        std::string text = "#!/bin/sh\n";
        if (row.sleepSeconds > 0) text += "sleep " + std::to_string(row.sleepSeconds) + "\n";
        // The message is placed between single quotes in the script, so a row containing an
        // apostrophe would end the quoting early and break it.
        text += "printf '%s\\n' '" + std::string(row.message) + "' >&2\nexit " + std::to_string(row.status) + "\n";
        // A row without a message gets a script with no printf, because even an empty one would
        // write a newline to the error output. Any positive sleepSeconds becomes one second in
        // this form.
        if (*row.message == '\0') text = (row.sleepSeconds > 0 ? "#!/bin/sh\nsleep 1\n" : "#!/bin/sh\n") +
                                         std::string("exit ") + std::to_string(row.status) + "\n";
        testsupport::writeScript(script, text);
        SCOPED_TRACE(std::to_string(row.status) + " '" + row.message + "'");
        try {
            access::detail::openThroughHelper("/dev/sdb", nullptr, setupWithLauncher(script));
            FAIL();
        } catch (const RawDeviceAccessError& error) {
            EXPECT_EQ(error.kind(), row.expected) << error.what();
            if (row.expected == Kind::elevationFailed) {
                EXPECT_EQ(error.subject(), row.detail);
            }
            if (row.expected == Kind::deviceBusy || row.expected == Kind::tccPermissionRequired) {
                EXPECT_EQ(error.detail(), row.detail);
            }
        }
    }
    ivra::IvraLanguage::setCurrent(ivra::IvraLanguage::tr);
    try {
        // Reuses the script of the last row, launcher15 with the present 16 rows, so the loop
        // device row has to stay last. That script still prints /dev/sdb while the text expected
        // below names /dev/loop7, which shows that the name comes from the request and not from
        // the helper's output.
        access::detail::openThroughHelper("/dev/loop7", nullptr, setupWithLauncher(folder / ("launcher" + std::to_string(std::size(rows) - 1))));
        FAIL();
    } catch (const RawDeviceAccessError& error) {
        EXPECT_NE(std::string(error.what()).find("/dev/loop7 bir döngü aygıtıdır"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("kalıp dosyasını açın"), std::string::npos) << error.what();
    }
    ivra::IvraLanguage::setCurrent(ivra::IvraLanguage::en);
}

TEST(PrivilegedRoute, CancellingStopsTheWaitAndTheLauncher) {
    TemporaryFolder folder;
    const auto marker = folder / "still-running";
    // exec lets sleep take over the shell's process, so stopping the launcher stops the sleep
    // itself and leaves no child running behind it.
    testsupport::writeScript(folder / "launcher", "#!/bin/sh\nexec sleep 30\ntouch '" + marker.string() + "'\n");
    const auto started = std::chrono::steady_clock::now();
    std::atomic<int> polls = 0;
    try {
        // The callback answers false three times and true on the fourth call, so the cancellation
        // arrives while the wait is already under way.
        access::detail::openThroughHelper("/dev/sdb", [&] { return ++polls > 3; },
                                          setupWithLauncher(folder / "launcher"));
        FAIL();
    } catch (const RawDeviceAccessError& error) {
        EXPECT_EQ(error.kind(), Kind::userCancelled);
    }
    // The launcher would sleep for 30 seconds. Returning within 10 shows that the wait was cut
    // short, with ample room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    auto setup = setupWithLauncher(folder / "launcher");
    // Without a cancel callback, only this limit can end the wait early. Running out of time must
    // be reported as a failed elevation, not as a cancellation by the user.
    setup.authorizationTimeout = std::chrono::milliseconds(300);
    try {
        access::detail::openThroughHelper("/dev/sdb", nullptr, setup);
        FAIL();
    } catch (const RawDeviceAccessError& error) {
        EXPECT_EQ(error.kind(), Kind::elevationFailed);
        EXPECT_EQ(error.subject(), "Timed out waiting for administrator authorization.");
    }
}

TEST(PrivilegedRoute, AWritableDescriptorFromTheHelperIsRefusedAndClosed) {
    if (!platform::isExecutableFile("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    TemporaryFolder folder;
    testsupport::writeImage(folder / "target", 4096);
    // The script opens the file for writing as well and sends that descriptor over the socket it
    // finds as its standard output. The transfer itself therefore succeeds, and the refusal has to
    // come from checking the access mode.
    testsupport::writeScript(folder / "launcher",
                             "#!/usr/bin/python3\nimport os, socket\n"
                             "fd = os.open('" + (folder / "target").string() + "', os.O_RDWR)\n"
                             "socket.send_fds(socket.socket(fileno=1), [b'\\0'], [fd])\n");
    // The system hands out the lowest free descriptor number, so opening and closing a file at
    // once reveals which number is next.
    const int before = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(before);
    try {
        access::detail::openThroughHelper("/dev/sdb", nullptr, setupWithLauncher(folder / "launcher"));
        FAIL();
    } catch (const RawDeviceAccessError& error) {
        EXPECT_EQ(error.kind(), Kind::elevationFailed);
        EXPECT_EQ(error.subject(), "Refused non-read-only file descriptor from the open helper.");
    }
    // A descriptor left open by the refused attempt would occupy the number noted before and push
    // this one higher.
    const int after = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(after, before) << "the refused descriptor and both socket ends are closed";
    ::close(after);
}

// The real root helper, started without pkexec (the test runs as root).
TEST(OpenHelper, OpensOnlyBlockDevicesReadOnlyAndSendsTheDescriptor) {
    if (!testsupport::canUseLoopDevices()) GTEST_SKIP() << "needs root and loop devices";
    const std::string helper = std::string(LUMBRA_BINARY_DIR) + "/lumbra-open-helper";
    if (!platform::isExecutableFile(helper)) GTEST_SKIP() << "helper not built: " << helper;
    TemporaryFolder folder;
    testsupport::writeImage(folder / "disk.img", 1 << 20);
    testsupport::LoopDevice loop((folder / "disk.img").string());
    ASSERT_FALSE(loop.device().empty());
    lumbra::RawDeviceAccessSetup setup;
    // The launcher is started with the helper's path and then the device as its arguments. env
    // simply runs them as a command, so the real helper sees the same device argument and the same
    // socket.
    setup.launcherPath = "/usr/bin/env";  // runs the helper as it is, in place of pkexec
    setup.helperPath = helper;
    // A loop device comes back as its image file: the loop ioctls do not
    // reach the loop through that descriptor.
    const int fd = access::detail::openThroughHelper(loop.device(), nullptr, setup);
    // The descriptor must be a regular file with the inode number of the image. A descriptor of
    // the loop device would fail the type check, as that is a block device.
    struct stat info {}, image {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    ASSERT_EQ(::stat((folder / "disk.img").c_str(), &image), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_ino, image.st_ino);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    ::close(fd);

    // The helper's own error text has to reach the caller: the reason for the missing device is
    // looked for in the final message.
    try {
        access::detail::openThroughHelper("/dev/sdzz9", nullptr, setup);
        FAIL();
    } catch (const RawDeviceAccessError& error) {
        EXPECT_EQ(error.kind(), Kind::elevationFailed);
        EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos);
    }
    // Anything but a device path, and output that is not a socket, are refused.
    EXPECT_EQ(ivra::IvraProcessRunner::run(helper, {(folder / "disk.img").string()}).exitCode, 2);
    // The argument is an acceptable device this time, so the refusal comes from the output: the
    // process runner does not give the helper the socket it expects. The last call leaves out the
    // device altogether.
    EXPECT_EQ(ivra::IvraProcessRunner::run(helper, {loop.device()}).exitCode, 2);
    EXPECT_EQ(ivra::IvraProcessRunner::run(helper, {}).exitCode, 2);
}

// A root-only device opened by a user who may not read it goes through the
// privileged route. The fake launcher stands for pkexec and the helper: it
// sends a read-only descriptor of the device that the test opened as root.
TEST(OpenReadOnly, ARootOnlyDeviceOpensThroughTheHelperForAnOrdinaryUser) {
    if (!testsupport::canUseLoopDevices()) GTEST_SKIP() << "needs root and loop devices";
    if (!platform::isExecutableFile("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
    TemporaryFolder folder;
    // The code below runs as another user, who must be able to reach the launcher script in this
    // folder.
    openFolderToEveryone(folder.path());
    testsupport::writeImage(folder / "disk.img", 1 << 20);
    testsupport::LoopDevice loop((folder / "disk.img").string());
    ASSERT_FALSE(loop.device().empty());
    ::chmod(loop.device().c_str(), 0600);
    // The first argument is the helper's path, so the device is the second. If it is not the one
    // requested, the assertion ends the script before a descriptor is sent, and the open fails.
    testsupport::writeScript(folder / "launcher",
                             "#!/usr/bin/python3\nimport os, socket, sys\n"
                             "assert sys.argv[2] == '" + loop.device() + "'\n"
                             "socket.send_fds(socket.socket(fileno=1), [b'\\0'], [int(os.environ['LUMBRA_FAKE_FD'])])\n");
    testsupport::writeScript(folder / "missing-helper-launcher", "#!/bin/sh\nexit 0\n");
    // Left open across exec on purpose: the fake launcher inherits it.
    const int granted = ::open(loop.device().c_str(), O_RDONLY);
    ASSERT_GE(granted, 0);
    // The inherited descriptor is of use only if the script knows its number, which travels in the
    // environment.
    setenv("LUMBRA_FAKE_FD", std::to_string(granted).c_str(), 1);

    // Root may open the device whatever its mode, so the privileged route is reached only after
    // giving up root. The findings are collected in one string, which is compared once the block
    // has returned.
    const auto outcome = testsupport::runAsNobody([&] {
        std::string report;
        const int direct = ::open(loop.device().c_str(), O_RDONLY | O_CLOEXEC);
        // Confirms the premise first: the direct open must fail with EACCES, or the result would
        // say nothing about the elevated route.
        report += direct < 0 && errno == EACCES ? "denied;" : "readable;";
        auto setup = setupWithLauncher(folder / "launcher");
        const auto source = access::openReadOnly(loop.device(), {}, true, nullptr, setup);
        report += source->usedElevation ? "elevated;" : "direct;";
        report += (::fcntl(source->fileDescriptor(), F_GETFL) & O_ACCMODE) == O_RDONLY ? "readonly;" : "writable;";
        report += source->wholeDiskID.value_or("-") + ";" + std::to_string(source->totalBytes) + ";";
        report += source->didUnmountDisk ? "unmounted;" : "mounted;";
        // Repeats the same open with a launcher that does not exist. This must be reported as
        // helperBinaryMissing, even though the helper path in the setup is unchanged.
        setup.launcherPath = "/nonexistent/pkexec";
        try {
            access::openReadOnly(loop.device(), {}, true, nullptr, setup);
        } catch (const RawDeviceAccessError& error) {
            report += error.kind() == Kind::helperBinaryMissing ? "missing" : error.what();
        }
        return report;
    });
    ::close(granted);
    unsetenv("LUMBRA_FAKE_FD");
    if (!outcome) GTEST_SKIP() << "cannot drop to uid 65534 here";
    // The seven parts follow the order in which the block adds them. The size is that of the
    // image, 1 << 20 or 1048576 bytes, and the disk name is the loop device's own.
    EXPECT_EQ(*outcome, "denied;elevated;readonly;" + loop.name() + ";1048576;mounted;missing");
}

TEST(OpenedRawSource, ClosesOnceAndRemountsOnceFromAnyThread) {
    TemporaryFolder folder;
    testsupport::writeImage(folder / "x.img", 4096);
    // Atomic because the callback runs on whichever thread wins the race to close.
    std::atomic<int> remounts = 0;
    const auto counting = [&](const std::string& disk) {
        EXPECT_EQ(disk, "sdq");
        ++remounts;
    };
    {
        // The fourth argument says that the disk was unmounted for this source, which is the
        // condition for mounting it again. The callback counts the remounts.
        lumbra::OpenedRawSource source(::open((folder / "x.img").c_str(), O_RDONLY | O_CLOEXEC), "/dev/sdq", "sdq",
                                       true, true, counting);
        EXPECT_TRUE(source.isOpen());
        // Closing without a remount gives up the descriptor but does not use up the remount: a
        // later close(true) still performs it, although nothing is left to close.
        source.close(false);
        EXPECT_EQ(source.fileDescriptor(), -1);
        std::vector<std::thread> closers;
        // Eight threads ask for the remount at the same time, and exactly one of them may carry it
        // out. A check and a change of the flag in two separate steps could let two through.
        for (int i = 0; i < 8; ++i) closers.emplace_back([&] { source.close(true); });
        for (auto& closer : closers) closer.join();
        EXPECT_EQ(remounts, 1);
    }
    {
        // Goes out of scope without a call to close, so the count stays at 1 unless the destructor
        // remounts.
        lumbra::OpenedRawSource dropped(::open((folder / "x.img").c_str(), O_RDONLY | O_CLOEXEC), "/dev/sdq", "sdq",
                                        true, true, counting);
    }
    EXPECT_EQ(remounts, 1) << "destruction never remounts";
    // Here the fourth argument is false. Since nothing was unmounted, even an explicit close(true)
    // has nothing to mount again and the count remains 1.
    lumbra::OpenedRawSource notUnmounted(::open((folder / "x.img").c_str(), O_RDONLY | O_CLOEXEC), "/dev/sdq", "sdq",
                                         false, true, counting);
    notUnmounted.close(true);
    EXPECT_EQ(remounts, 1);
}

}  // namespace
