// Ctrl-C and SIGTERM on a slow failing card: lumbra-cli scans an 8 MiB card
// served by lumbra-test-faultfs (direct I/O, so every read reaches it as
// asked) whose 256 KiB stretch inside a photo fails, each failing read taking
// 100 ms as a card reader's retries do. Asked sector by sector, the stretch
// alone would take close to a minute; the signal comes once its retries have
// begun. Needs FUSE.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>

#include "LumbraCLI/CardFixtures.hpp"
#include "LumbraCLI/RunningCli.hpp"
#include "LumbraCore/Engine/Imaging/ForensicImageEngine.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"
#include "Support/FaultFs.hpp"

namespace {

using lumbra::cli::testing::bitmap;
using lumbra::cli::testing::RunningCli;
using lumbra::cli::testing::waitFor;
using lumbra::testing::readFile;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// How many reads of the log failed, from its line `from` on.
int failedReads(const std::filesystem::path& log, std::size_t from = 0) {
    std::ifstream lines(log);
    std::string line;
    int failed = 0;
    for (std::size_t at = 0; std::getline(lines, line); ++at)
        if (at >= from && line.find("EIO") != std::string::npos) ++failed;
    return failed;
}

// How many reads the log holds.
/// Whether the process `pid` catches `signal` now (its handler is in place).
bool catchesSignal(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
        return ((caught >> (signal - 1)) & 1U) != 0;
    }
    return false;
}

/// The requests the block device `device` has under way (its sysfs inflight
/// counts), or 0 where they cannot be read.
int requestsInFlight(const std::string& device) {
    std::ifstream counts("/sys/block/" + device.substr(device.rfind('/') + 1) + "/inflight");
    int reads = 0;
    int writes = 0;
    counts >> reads >> writes;
    return reads + writes;
}

std::size_t loggedReads(const std::filesystem::path& log) {
    std::ifstream lines(log);
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) ++count;
    return count;
}

// Each signal during `scan` and during `scan --out`: the run ends within a
// few seconds (the stretch's retries alone would take close to a minute) with
// the status the README gives, killed by the signal for a plain scan, which
// keeps its default action, and leaves nothing half-copied behind.
TEST(FailingCardStop, ASignalEndsTheScanWithinAboutOneFailingRead) {
    if (const auto reason = lumbra::testsupport::FaultFsMount::unavailableReason()) GTEST_SKIP() << *reason;
    ScratchFolder folder;
    std::string card(8 * MiB, '\0');
    const std::string photo = bitmap(static_cast<std::size_t>(MiB), 7);
    card.replace(MiB, photo.size(), photo);
    writeFile(folder.file("card.img"), card);

    struct Case {
        const char* name;
        int signal;
        bool copies;
    };
    const Case cases[] = {
        {"SIGINT during scan", SIGINT, false},
        {"SIGTERM during scan", SIGTERM, false},
        {"SIGINT during scan --out", SIGINT, true},
        {"SIGTERM during scan --out", SIGTERM, true},
    };
    int run = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::filesystem::path mountpoint = folder.path() / ("mnt" + std::to_string(run));
        std::filesystem::create_directories(mountpoint);
        lumbra::testsupport::FaultFsOptions options;
        options.directIo = true;
        options.failing.emplace_back(MiB + 256 * KiB, 256 * KiB);
        options.failDelayMs = 100;
        options.log = folder.path() / ("reads" + std::to_string(run) + ".log");
        const lumbra::testsupport::FaultFsMount mount(folder.file("card.img"), mountpoint, options);
        ASSERT_TRUE(mount.ok()) << "lumbra-test-faultfs did not mount";
        const std::string out = folder.file("out" + std::to_string(run));
        std::vector<std::string> arguments{"scan", mount.file().string()};
        if (test.copies) arguments.insert(arguments.end(), {"--out", out});
        const std::string output = folder.file("run" + std::to_string(run) + ".log");
        ++run;
        RunningCli cli(arguments, output);
        // The whole window, a 64 KiB piece and a block have failed: the
        // stretch is being read again finer.
        ASSERT_TRUE(waitFor([&] { return failedReads(options.log) >= 3; })) << readFile(output);
        cli.signal(test.signal);
        ASSERT_TRUE(cli.endsWithin(std::chrono::seconds(10)))
            << "still running 10 s after the signal, " << failedReads(options.log) << " failing reads asked";
        const int status = cli.wait();
        if (test.copies) {
            EXPECT_EQ(status, 128 + test.signal) << readFile(output);
        } else {
            EXPECT_TRUE(status == -test.signal || status == 128 + test.signal) << status << "\n" << readFile(output);
        }
        EXPECT_LT(failedReads(options.log), 3 + 30) << "the retries went on after the signal";
        if (!test.copies || !std::filesystem::exists(out)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
            EXPECT_FALSE(entry.is_regular_file() && entry.path().filename().string().find(".lumbra-incomplete") == 0)
                << entry.path();
        }
    }
}

// Each signal during `scan --out`, `clone` and `resume-clone` of a card whose
// failing MiB inside a photo takes 1 s a failing read, served as a file and
// through a read-only loop device over it as users read /dev/sdX: the command
// ends after the failing read under way, asking the card for at most one
// more. The kernel's cache must not stand between a device's reads and its
// card: a buffered read over a failed page asks the rest of its readahead a
// page at a time, 1 s each, inside one read that no signal ends. The clone
// row leaves the map its resume-clone row resumes. Needs root and loop
// devices for the device rows.
TEST(FailingCardStop, ASignalEndsTheCommandAfterTheFailingReadUnderWayOnAFileAndADevice) {
    if (const auto reason = lumbra::testsupport::FaultFsMount::unavailableReason()) GTEST_SKIP() << *reason;
    ScratchFolder folder;
    std::string card(16 * MiB, '\0');
    const std::string photo = bitmap(static_cast<std::size_t>(4 * MiB), 9);
    card.replace(MiB, photo.size(), photo);
    writeFile(folder.file("card.img"), card);
    const bool devices = geteuid() == 0 && access("/dev/loop-control", F_OK) == 0 &&
                         lumbra::testsupport::toolExists("losetup");
    if (!devices) std::cout << "[ SKIPPED ROWS ] the loop device rows need root, loop devices and losetup\n";

    struct Command {
        const char* name;
        int signal;
    };
    const Command commands[] = {
        {"scan --out", SIGINT}, {"scan --out", SIGTERM}, {"clone", SIGINT},
        {"resume-clone", SIGINT}, {"clone", SIGTERM}, {"resume-clone", SIGTERM},
    };
    int run = 0;
    for (const bool device : {false, true}) {
        if (device && !devices) continue;
        SCOPED_TRACE(device ? "through a loop device" : "as a file");
        const std::filesystem::path mountpoint = folder.path() / ("mnt" + std::to_string(run));
        std::filesystem::create_directories(mountpoint);
        lumbra::testsupport::FaultFsOptions options;
        options.directIo = true;
        options.failing.emplace_back(2 * MiB, MiB);
        options.failDelayMs = 1000;
        options.log = folder.path() / ("reads" + std::to_string(run) + ".log");
        const lumbra::testsupport::FaultFsMount mount(folder.file("card.img"), mountpoint, options);
        ASSERT_TRUE(mount.ok()) << "lumbra-test-faultfs did not mount";
        std::optional<lumbra::testsupport::LoopDevice> loop;
        if (device) {
            loop.emplace(mount.file());
            ASSERT_FALSE(loop->device().empty()) << "no free loop device";
        }
        const std::string source = device ? loop->device() : mount.file().string();
        for (const Command& command : commands) {
            SCOPED_TRACE(std::string(command.name) + ", " + strsignal(command.signal));
            // The clone row's image, which the resume-clone row after it resumes.
            const std::string image =
                folder.file(std::string(device ? "device" : "file") + std::to_string(command.signal) + ".img");
            std::vector<std::string> arguments{"clone", source, image};
            if (std::string(command.name) == "scan --out")
                arguments = {"scan", source, "--out", folder.file("out" + std::to_string(run))};
            else if (std::string(command.name) == "resume-clone")
                arguments = {"resume-clone", lumbra::forensicMapPath(image)};
            const std::string output = folder.file("run" + std::to_string(run) + ".log");
            ++run;
            // A read the row before left queued on the loop device is
            // answered, 1 s a failing one, after that command ended: the
            // reads counted here are this command's own.
            if (device) waitFor([&] { return requestsInFlight(loop->device()) == 0; });
            const std::size_t before = loggedReads(options.log);
            RunningCli cli(arguments, output);
            // A failing read, then its finer reads, have begun, and the
            // command catches its stop signals.
            waitFor([&] {
                return (failedReads(options.log, before) >= 2 && catchesSignal(cli.pid(), command.signal)) ||
                       cli.endsWithin(std::chrono::milliseconds(0));
            });
            ASSERT_GE(failedReads(options.log, before), 2) << "no failing reads yet: " << readFile(output);
            // The file system answers one request at a time, a failing one
            // in 1 s, and logs each as it takes it up: requests the command's
            // readers asked before the signal may still wait on the loop
            // device behind the one being answered, and are logged after the
            // signal although they were not asked after it.
            const int queued = device ? std::max(requestsInFlight(loop->device()) - 1, 0) : 0;
            const std::size_t signalled = loggedReads(options.log);
            cli.signal(command.signal);
            // A guard against a hang only: what is checked is the reads asked.
            ASSERT_TRUE(cli.endsWithin(std::chrono::minutes(3)))
                << "still running 3 minutes after the signal, " << failedReads(options.log, signalled)
                << " failing reads asked since";
            EXPECT_EQ(cli.wait(), 128 + command.signal) << readFile(output);
            EXPECT_LE(failedReads(options.log, signalled), 1 + queued)
                << "failing reads asked after the signal (" << queued << " were waiting on the device then)";
        }
    }
}

}  // namespace
