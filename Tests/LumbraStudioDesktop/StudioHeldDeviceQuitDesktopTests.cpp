// A quit while the carver waits on a device that does not answer: a loop
// device over a file whose FUSE server (lumbra-test-faultfs) holds every
// request, scanned from the studio. The read waits in the kernel, where no
// signal reaches it, so the process cannot end before the device answers;
// but the quit must still end the program within its bound and leave the
// session free: the process ends (the last close of the device, which waits
// for the read, is left to a child of its own), the window goes, and the next
// start owns the single-instance name and opens its window at once.
//
// The program's own main (LumbraMain::main) runs in a child of this program on
// a private display, with a thread beside it that starts the scan through the
// view model; the next start is the real lumbra-studio. Needs root (a loop
// device), /dev/fuse and the test server; skips without them.

#include <gtest/gtest.h>

#include <QApplication>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LumbraApp/App/LumbraMain.hpp"
#include "LumbraApp/App/StudioInstanceService.hpp"
#include "LumbraApp/App/StudioShellRules.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraCore/Engine/Access/PrivilegedRawDeviceAccess.hpp"
#include "StudioDesktopSession.hpp"
#include "Support/FaultFs.hpp"

extern char** environ;

namespace lumbra::app::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* deviceVariable = "LUMBRA_HELD_QUIT_DEVICE";
constexpr const char* readyVariable = "LUMBRA_HELD_QUIT_READY";
constexpr const char* ownerVariable = "LUMBRA_NAME_OWNER_READY";
constexpr const char* ownerEndsVariable = "LUMBRA_NAME_OWNER_ENDS";
/// The most resident memory a process left by the quit may hold: a small
/// program's, far from the studio's some 40 MB.
constexpr long leftResidentLimitKiB = 6 * 1024;

/// A file of /proc read to its end, or as far as it could be read: a process
/// may end between the open and the read (which then fails with ESRCH).
std::string procFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

/// Whether the program `pid` has ended as far as it can: reaped, or its main
/// thread gone (a zombie) while another still waits in the kernel.
bool mainThreadEnded(pid_t pid, int& status) {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::istringstream lines(procFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("State:")) return line.find_first_of("ZX") != std::string::npos;
    return false;
}

/// Each thread of `pid` that has not ended: its name, state and where in the
/// kernel it waits, with the kernel's stack where it can be read (as root).
std::string threadsOf(pid_t pid) {
    std::ostringstream described;
    std::error_code gone;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, gone)) {
        const std::string text = procFile(task.path().string() + "/stat");
        const auto close = text.rfind(')');
        const auto open = text.find('(');
        if (close == std::string::npos || open == std::string::npos || close + 2 >= text.size()) continue;
        described << "  thread " << task.path().filename().string() << " " << text.substr(open, close - open + 1) << " "
                  << text[close + 2] << " in " << procFile(task.path().string() + "/wchan") << "\n"
                  << procFile(task.path().string() + "/stack");
    }
    return described.str();
}

/// The visible studio windows on the private display.
int visibleStudioWindows(StudioDesktopSession& session) {
    std::istringstream lines(session.capture({"xdotool", "search", "--onlyvisible", "--name", windowTitle}));
    int windows = 0;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) ++windows;
    return windows;
}

/// A process as its stat tells it: its folder in /proc, state ('R', 'S',
/// 'D' ...), parent and group.
struct Process {
    std::filesystem::path folder;
    char state = 0;
    long parent = 0;
    long group = 0;
};

/// Every process of the machine whose stat could be read.
std::vector<Process> processes() {
    std::vector<Process> found;
    std::error_code gone;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", gone)) {
        if (entry.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = procFile(entry.path().string() + "/stat");
        const auto close = text.rfind(')');
        if (close == std::string::npos || close + 2 > text.size()) continue;
        std::istringstream fields(text.substr(close + 2));
        Process process{entry.path()};
        if (fields >> process.state >> process.parent >> process.group) found.push_back(std::move(process));
    }
    return found;
}

/// A process's command line, its arguments apart by spaces.
std::string commandLine(const std::filesystem::path& folder) {
    std::string command = procFile(folder.string() + "/cmdline");
    std::replace(command.begin(), command.end(), '\0', ' ');
    return command;
}

/// State `state` of process `pid` ('R', 'S', 'D' ...) from its stat, 0 when gone.
char processState(pid_t pid) {
    const std::string text = procFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

/// The reads of `device` under way in the kernel (its sysfs "inflight").
long readsInFlight(const std::string& device) {
    std::istringstream counts(
        procFile("/sys/class/block/" + std::filesystem::path(device).filename().string() + "/inflight"));
    long reads = 0;
    return counts >> reads ? reads : 0;
}

/// Whether the process at `process` (its folder in /proc) holds `device`
/// open. Told by the device's number, not its path: a process in a root of
/// its own (another suite in a chroot) shows its open under that root's path.
bool holdsTheDevice(const std::filesystem::path& process, const std::string& device) {
    struct stat wanted {};
    if (::stat(device.c_str(), &wanted) != 0 || !S_ISBLK(wanted.st_mode)) return false;
    std::error_code gone;
    for (const auto& descriptor : std::filesystem::directory_iterator(process / "fd", gone)) {
        struct stat held {};
        if (::stat(descriptor.path().c_str(), &held) == 0 && S_ISBLK(held.st_mode) && held.st_rdev == wanted.st_rdev)
            return true;
    }
    return false;
}

/// Whether the process at `process` (its folder in /proc) asks `device`:
/// holds it open, or was started to open or probe it.
bool asksTheDevice(const std::filesystem::path& process, const std::string& device) {
    if (holdsTheDevice(process, device)) return true;
    std::istringstream arguments(procFile((process / "cmdline").string()));
    for (std::string argument; std::getline(arguments, argument, '\0');)
        if (argument == device) return true;
    return false;
}

/// The processes that wait in the kernel (state D) for `device`, of group
/// `group` (a studio started as the group's leader, and whatever it left
/// behind) or children of `parent`, a line each: id, parent, group, command
/// line and where in the kernel it waits. (Other tests' devices that do not
/// answer may be listed and probed too, under locks of their own sessions.)
std::vector<std::string> waitingInTheKernel(const std::string& device, pid_t group, pid_t parent) {
    std::vector<std::string> waiting;
    for (const Process& process : processes()) {
        if (process.state != 'D' || (process.group != group && process.parent != parent) ||
            !asksTheDevice(process.folder, device))
            continue;
        waiting.push_back(process.folder.filename().string() + " (parent " + std::to_string(process.parent) +
                          ", group " + std::to_string(process.group) + ") " + commandLine(process.folder) +
                          " waits in " + procFile(process.folder.string() + "/wchan"));
    }
    return waiting;
}

/// Whether program `pid` reads `device` and a thread of it waits in the
/// kernel (state D): its read is on the device, which holds it.
bool aThreadWaitsOnTheDevice(pid_t pid, const std::string& device) {
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    if (!holdsTheDevice(process, device)) return false;
    std::error_code gone;
    for (const auto& task : std::filesystem::directory_iterator(process / "task", gone)) {
        const std::string text = procFile(task.path().string() + "/stat");
        const auto close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'D') return true;
    }
    return false;
}

/// Whether a child of this program (a device child of the studio: a probe,
/// an open) asks `device`.
bool aChildAsks(const std::string& device) {
    for (const Process& process : processes())
        if (process.parent == getpid() && process.state != 'Z' && asksTheDevice(process.folder, device)) return true;
    return false;
}

/// What is left of group `group` (a studio started as the group's leader):
/// each process still there, with its resident memory in KiB (VmRSS; a
/// process whose memory is gone counts 0).
struct LeftProcess {
    std::string described;
    long residentKiB = 0;
};
std::vector<LeftProcess> leftInGroup(pid_t group) {
    std::vector<LeftProcess> left;
    for (const Process& one : processes()) {
        if (one.group != group || one.state == 'Z') continue;
        LeftProcess process;
        std::istringstream lines(procFile(one.folder.string() + "/status"));
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("VmRSS:")) process.residentKiB = std::atol(line.c_str() + 6);
        process.described = one.folder.filename().string() + " (" + std::string(1, one.state) + ", " +
                            std::to_string(process.residentKiB) + " KiB resident) " + commandLine(one.folder);
        left.push_back(std::move(process));
    }
    return left;
}

/// The processes outside group `group` and its children (whatever this test
/// started) that hold `device` open or were started to probe it, a line
/// each: another program's listing that opened the card once the test let
/// listings in (a second suite's studio, say, in a root of its own), whose
/// close of it is then the last one.
std::vector<std::string> otherHoldersOf(const std::string& device, pid_t group) {
    std::vector<std::string> holders;
    for (const Process& process : processes()) {
        if (process.group == group || process.parent == ::getpid() || process.state == 'Z' ||
            process.folder.filename() == std::to_string(::getpid()))
            continue;
        if (asksTheDevice(process.folder, device))
            holders.push_back(process.folder.filename().string() + " (" + std::string(1, process.state) + ") " +
                              commandLine(process.folder));
    }
    return holders;
}

/// A process whose last close of `device` waits for a read the device holds:
/// it keeps the device's open lock, so every later open of the device waits
/// behind it in the kernel. A buffered read of the first block that waits,
/// then killed: its exit is that last close, unless another reader of the
/// new device (udev's probe) still has it open, whose close then is. Its id,
/// or -1.
pid_t holdTheDevicesOpenLock(const std::string& device, const std::string& output) {
    const pid_t reader = spawnWithOutput({"/usr/bin/env", "dd", "if=" + device, "of=/dev/null", "bs=4096", "count=1"}, output);
    if (reader <= 0) return -1;
    std::this_thread::sleep_for(1s);
    kill(reader, SIGKILL);
    // Seen waiting where no signal reaches it for a while on end, or ended.
    int seen = 0;
    StudioDesktopSession::waitUntil([&] {
        const char state = processState(reader);
        seen = state == 'D' ? seen + 1 : 0;
        return seen >= 5 || state == 'Z' || state == 0;
    });
    return reader;
}

/// The FUSE server the studio holds right before its scan opens the card:
/// a card that stops answering under a scan. One held from the start keeps
/// the listing's probe waiting on it, and the scan's open is then refused.
constexpr const char* holdServerVariable = "LUMBRA_HELD_QUIT_SERVER";
/// A file the studio's opener writes once the device is open; the opener then
/// returns only when the quit stops the scan, so that the open ends during the quit.
constexpr const char* openedVariable = "LUMBRA_HELD_QUIT_OPENED";

/// A read of the device's block at `block` (4 KiB) that the held card leaves
/// waiting, killed once seen waiting: while the studio holds the device, its
/// close is not the last, so it ends at once and leaves the read under way
/// with nobody waiting for it. Whether it ended.
bool leaveAReadUnderWay(const std::string& device, int block, const std::string& output) {
    const pid_t reader = spawnWithOutput({"/usr/bin/env", "dd", "if=" + device, "of=/dev/null", "bs=4096", "count=1",
                                          "skip=" + std::to_string(block)},
                                         output);
    if (reader <= 0) return false;
    // Killed only once its read has reached the device: a reader still
    // waiting to open the device (behind a probe's open on a loaded machine)
    // waits as well, but would leave nothing under way.
    int seen = 0;
    StudioDesktopSession::waitUntil([&] {
        seen = processState(reader) == 'D' && readsInFlight(device) > 0 ? seen + 1 : 0;
        return seen >= 5;
    });
    kill(reader, SIGKILL);
    return waitFor(reader, reactionLimit) != -1 && readsInFlight(device) > 0;
}

TEST(StudioDesktopHeldDeviceQuit, AQuitWhileTheScanWaitsOnTheDeviceEndsAndTheNextStartOpensItsWindow) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to attach and read a loop device";
    if (const auto why = lumbra::testsupport::FaultFsMount::unavailableReason()) GTEST_SKIP() << *why;
    const struct {
        const char* name;
        bool openWaits;     ///< the scan's open of the device waits; else its first read does
        bool displayEnds;   ///< the quit is the display's end (a logout); else SIGTERM
        bool openEnds;      ///< the scan's open ends during the quit, a read of the device under way
    } cases[] = {
        {"the scan's read waits on the device", false, false, false},
        {"the scan's open waits behind the device's last close", true, false, false},
        {"the display ends while the scan's read waits on the device", false, true, false},
        {"the scan's open ends during the quit while a read of the device waits", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StudioDesktopSession session;
        if (!session.start()) GTEST_SKIP() << session.skipReason();
        if (session.run({"sh", "-c", "command -v losetup"}) != 0) GTEST_SKIP() << "losetup is not installed (util-linux)";

        // A card of noise served through FUSE, read directly (no page cache to answer for it).
        const std::string folder = session.home() + "/held";
        std::filesystem::create_directories(folder + "/served");
        {
            std::mt19937_64 random(31);
            std::string bytes(16 << 20, '\0');
            for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
            std::ofstream(folder + "/card.img", std::ios::binary) << bytes;
        }
        lumbra::testsupport::FaultFsOptions options;
        options.directIo = true;
        const lumbra::testsupport::FaultFsMount served(folder + "/card.img", folder + "/served", options);
        ASSERT_TRUE(served.ok()) << "the FUSE server did not start";
        std::string attached;
        if (session.run({"losetup", "--find", "--show", served.file().string()}, commandLimit, &attached) != 0 ||
            !attached.starts_with("/dev/loop"))
            GTEST_SKIP() << "no loop device could be attached over the FUSE file";
        const std::string device = attached.substr(0, attached.find('\n'));
        // Until the row comes to the device's last close, listings of other
        // programs on the machine (another suite's studios) leave the card
        // alone: a probe of theirs caught by the held card would keep the
        // device's child lock, and the studio's open refused, for as long as
        // the card holds it. The lock is let go before the last close matters.
        int keptFromListings = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (keptFromListings >= 0) ::flock(keptFromListings, LOCK_EX);
        const auto letListingsIn = [&keptFromListings] {
            if (keptFromListings >= 0) ::close(keptFromListings);
            keptFromListings = -1;
        };

        // However the test ends, the device answers again, the first studio
        // and the reader holding the device are waited for (their waits then
        // end) and the loop goes.
        pid_t first = -1;
        pid_t holder = -1;
        struct Ending {
            const lumbra::testsupport::FaultFsMount& served;
            const std::string& device;
            pid_t& first;
            pid_t& holder;
            StudioDesktopSession& session;
            int& keptFromListings;
            ~Ending() {
                if (keptFromListings >= 0) ::close(keptFromListings);
                served.release();
                for (pid_t* waited : {&first, &holder}) {
                    if (*waited > 0 && waitFor(*waited, 60s) == -1) {
                        kill(*waited, SIGKILL);
                        waitFor(*waited, 60s);
                    }
                }
                session.run({"losetup", "-d", device});
            }
        } ending{served, device, first, holder, session, keptFromListings};

        const std::string opened = folder + "/opened";
        if (c.openWaits) letListingsIn();
        if (c.openWaits) served.hold();
        else if (c.openEnds) setenv(openedVariable, opened.c_str(), 1);
        else setenv(holdServerVariable, std::to_string(served.pid()).c_str(), 1);
        if (c.openWaits) {
            holder = holdTheDevicesOpenLock(device, folder + "/holder.txt");
            ASSERT_GT(holder, 0) << "no reader of the device could be started";
        }
        const std::string ready = folder + "/scanning";
        const std::string output = folder + "/first-studio.txt";
        setenv(deviceVariable, device.c_str(), 1);
        setenv(readyVariable, ready.c_str(), 1);
        first = spawnWithOutput({"/proc/self/exe", "--gtest_filter=StudioDesktopHeldDeviceQuitStudio.*"}, output);
        unsetenv(deviceVariable);
        unsetenv(readyVariable);
        unsetenv(holdServerVariable);
        unsetenv(openedVariable);
        ASSERT_GT(first, 0) << "the studio could not be started";
        const pid_t studioGroup = first;
        ASSERT_TRUE(StudioDesktopSession::waitUntil([&] { return std::filesystem::exists(ready); }, reactionLimit))
            << "the scan of " << device << " did not start; the studio said:\n" << contents(output);
        if (c.openEnds) {
            // The studio holds the device from its open on; the card then
            // holds a read that nobody waits for any more, so the last close
            // of the device waits for it.
            ASSERT_TRUE(StudioDesktopSession::waitUntil([&] {
                return std::filesystem::exists(opened) && asksTheDevice("/proc/" + std::to_string(first), device);
            }))
                << "the studio did not open " << device << "; it said:\n" << contents(output);
            letListingsIn();
            served.hold();
            ASSERT_TRUE(leaveAReadUnderWay(device, 2048, folder + "/reader.txt"))
                << "a read of " << device << " beside the studio's open did not end when killed, or left no read "
                << "under way";
        } else if (!c.openWaits) {
            // The quit comes once the scan's read is seen waiting on the
            // device for a while on end, not at a guess of when it should: on
            // a loaded machine the open or the first read may come late.
            int seen = 0;
            ASSERT_TRUE(StudioDesktopSession::waitUntil([&] {
                seen = aThreadWaitsOnTheDevice(first, device) ? seen + 1 : 0;
                return seen >= 5;
            }))
                << "no thread of the studio waited on " << device << "; its threads:\n" << threadsOf(first)
                << "; it said:\n" << contents(output);
        }

        // The quit, as the session's end asks it (the same clean-up as "Stop & Quit"),
        // or the display's end, after which Qt ends the program on its own.
        letListingsIn();
        if (c.displayEnds) session.endDisplay(SIGKILL);
        else kill(first, SIGTERM);
        const int status = waitFor(first, quitEngineStopLimit + reactionLimit);
        if (status == -1) {
            int unused = 0;
            ADD_FAILURE() << "the studio did not end after the quit"
                          << (mainThreadEnded(first, unused) ? " (its main thread did: a thread of it waits on the device)"
                                                             : "")
                          << "; its threads:\n" << threadsOf(first)
                          << "; it said:\n" << contents(output);
        } else {
            first = -1;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (c.displayEnds ? 1 : 0))
                << "it said:\n" << contents(output);
        }
        if (!c.openWaits) {
            // The studio held the device when it ended: what makes its last
            // close is left, and holds no copy of the studio's memory, only
            // the little a small program needs.
            const std::vector<LeftProcess> left = leftInGroup(studioGroup);
            std::ostringstream listed;
            for (const LeftProcess& one : left) listed << "  " << one.described << "\n";
            // Unless another program on the machine holds the device: the
            // last close is then that program's, and the studio's close ends
            // at once.
            const std::vector<std::string> others = left.empty() ? otherHoldersOf(device, studioGroup)
                                                                 : std::vector<std::string>{};
            for (const std::string& other : others)
                std::cout << "[   NOTE   ] the last close of " << device << " is another program's: " << other << "\n";
            EXPECT_TRUE(!left.empty() || !others.empty())
                << "nothing of the studio is left to make the last close of " << device
                << " (reads under way: " << readsInFlight(device) << "); it said:\n" << contents(output);
            for (const LeftProcess& one : left)
                EXPECT_LE(one.residentKiB, leftResidentLimitKiB) << "left after the quit:\n" << listed.str();
        }
        if (c.displayEnds) continue;
        if (!c.openWaits && !c.openEnds) {
            EXPECT_NE(contents(output).find("still waiting on a device"), std::string::npos)
                << "the scan was not waiting on the device at the quit; the studio said:\n" << contents(output);
        }
        EXPECT_TRUE(StudioDesktopSession::waitUntil([&] { return visibleStudioWindows(session) == 0; }))
            << "the window of the studio that quit is still shown";

        // The next start owns the name and opens its window, while the device
        // still holds the read.
        const pid_t next = session.launchStudio();
        int nextStatus = 0;
        const bool shown = StudioDesktopSession::waitUntil(
            [&] { return visibleStudioWindows(session) == 1 || waitpid(next, &nextStatus, WNOHANG) == next; });
        EXPECT_TRUE(shown && visibleStudioWindows(session) == 1)
            << "the next start opened no window; it said:\n" << session.studioErrors(next);
        if (!c.openWaits) {
            // The last close the quit left behind waits on the device and
            // keeps its open lock; the next start's listing must not add a
            // probe that waits behind it. One process at most waits in the
            // kernel for the device: the first studio's leftovers and the
            // next start's children together.
            std::vector<std::string> most;
            const auto watched = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - watched < 8s) {
                std::vector<std::string> waiting = waitingInTheKernel(device, studioGroup, next);
                if (waiting.size() > most.size()) most = std::move(waiting);
                std::this_thread::sleep_for(100ms);
            }
            std::ostringstream listed;
            for (const std::string& one : most) listed << "  " << one << "\n";
            EXPECT_LE(most.size(), 1U) << "processes waiting in the kernel for " << device << ":\n" << listed.str();
        }
    }
}

/// The child's half: the program, and a thread that starts the scan of the
/// held device once the window is up. Skipped unless the test above started it.
TEST(StudioDesktopHeldDeviceQuitStudio, ScansTheHeldDeviceUntilTheQuit) {
    const char* device = std::getenv(deviceVariable);
    if (device == nullptr) GTEST_SKIP() << "runs only inside StudioDesktopHeldDeviceQuit";
    const std::string source = device;
    const std::string ready = std::getenv(readyVariable);
    // A group of its own, which whatever the studio leaves behind stays in.
    setpgid(0, 0);
    if (const char* opened = std::getenv(openedVariable)) {
        LumbraAppDelegate::adjustEnvironment = [opened = std::string(opened)](StudioEnvironment& environment) {
            environment.openRawSource = [opened](const std::string& path, const std::set<std::string>& bootIDs,
                                                 bool allowUnmount, const std::function<bool()>& shouldCancel) {
                auto session = PrivilegedRawDeviceAccess::openReadOnly(path, bootIDs, allowUnmount, shouldCancel);
                std::ofstream(opened) << "opened\n";
                StudioDesktopSession::waitUntil(shouldCancel, std::chrono::minutes(5));
                return session;
            };
        };
    }

    std::thread driver([source, ready] {
        if (!studioWindowShown()) {
            ADD_FAILURE() << "the studio showed no window";
            return;
        }
        const auto onMain = [](const std::function<void()>& work) {
            QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection);
        };
        const char* server = std::getenv(holdServerVariable);
        for (int attempt = 1;; ++attempt) {
            if (server != nullptr || std::getenv(openedVariable) != nullptr) {
                // The listing's probe of the card, while it answers, ends first:
                // held under it, the probe would wait on the card and the scan's
                // open would be refused.
                std::this_thread::sleep_for(1s);
                int quiet = 0;
                StudioDesktopSession::waitUntil([&] {
                    quiet = aChildAsks(source) ? 0 : quiet + 1;
                    return quiet >= 5;
                });
            }
            if (server != nullptr) kill(static_cast<pid_t>(std::atol(server)), SIGUSR1);
            onMain([&] {
                RescueStudioViewModel& model = LumbraMain::strongDelegate->viewModel();
                model.selectCarveDevice(source);
                model.startDeepCarveScan();
            });
            // Under way from the open of the device on, or refused: an open that
            // a device left waiting by an earlier request would only wait beside.
            std::optional<std::string> refused;
            const bool carving = StudioDesktopSession::waitUntil([&] {
                bool running = false;
                onMain([&] {
                    const RescueStudioViewModel& model = LumbraMain::strongDelegate->viewModel();
                    running = model.isCarving.get() || model.isUnlockingRawDevice.get() ||
                              model.lastActionError.get().has_value();
                    refused = model.isCarving.get() ? std::nullopt : model.lastActionError.get();
                });
                return running;
            });
            if (!carving) {
                ADD_FAILURE() << "the scan did not start";
                return;
            }
            if (!refused) break;
            std::cerr << "the scan's open was refused (attempt " << attempt << "): " << *refused << "\n";
            if (server == nullptr || attempt == 3) break;
            // A listing (a volume mounted elsewhere lists the disks again)
            // probed the card after it was held, and the open was refused
            // behind that probe: the card answers again until no probe asks it.
            kill(static_cast<pid_t>(std::atol(server)), SIGUSR2);
        }
        // The scan's first read is on its way to the device, which holds it.
        std::this_thread::sleep_for(1s);
        std::ofstream(ready) << "scanning\n";
    });
    char program[] = "lumbra-studio";
    char* argv[] = {program, nullptr};
    const int status = LumbraMain::main(1, argv);
    driver.join();
    EXPECT_EQ(status, 0);
}

/// A start that finds the single-instance name owned by a process that does
/// not answer: it takes the name over when that process is ending (its main
/// thread gone, another thread keeping its connection), never from one that is
/// alive, which keeps it.
TEST(StudioDesktopInstanceTakeOver, AStartTakesTheNameOnlyFromAnOwnerThatIsEnding) {
    const struct {
        const char* name;
        bool ends;  ///< the owner's main thread ends; else it lives on without answering
        StudioInstanceService::Outcome outcome;
    } cases[] = {
        {"the owner's main thread has ended", true, StudioInstanceService::Outcome::primary},
        {"the owner lives but does not answer", false, StudioInstanceService::Outcome::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StudioDesktopSession session;
        if (!session.start()) GTEST_SKIP() << session.skipReason();
        const std::string ready = session.home() + "/owner-ready";
        const std::string output = session.home() + "/owner.txt";
        setenv(ownerVariable, ready.c_str(), 1);
        setenv(ownerEndsVariable, c.ends ? "1" : "0", 1);
        const pid_t owner = spawnWithOutput({"/proc/self/exe", "--gtest_filter=StudioDesktopInstanceOwner.*"}, output);
        unsetenv(ownerVariable);
        unsetenv(ownerEndsVariable);
        ASSERT_GT(owner, 0);
        const bool owning = StudioDesktopSession::waitUntil([&] { return std::filesystem::exists(ready); });
        int status = 0;
        const bool settled = owning && (!c.ends || StudioDesktopSession::waitUntil([&] {
                                            return mainThreadEnded(owner, status);
                                        }));
        StudioInstanceService::Outcome outcome = StudioInstanceService::Outcome::noBus;
        std::string failure;
        std::unique_ptr<StudioInstanceService> claimed;
        if (settled) claimed = StudioInstanceService::claim({}, outcome, failure);
        kill(owner, SIGKILL);
        waitFor(owner, 60s);
        ASSERT_TRUE(settled) << "the owner did not take the name; it said:\n" << contents(output);
        EXPECT_EQ(outcome, c.outcome) << failure;
        EXPECT_EQ(claimed != nullptr, c.outcome == StudioInstanceService::Outcome::primary);
    }
}

/// The owner's half: takes the name and answers nothing; then, when asked to,
/// its main thread ends while another thread keeps the process and its
/// connection.
TEST(StudioDesktopInstanceOwner, OwnsTheNameWhileItsMainThreadEnds) {
    const char* ready = std::getenv(ownerVariable);
    if (ready == nullptr) GTEST_SKIP() << "runs only inside StudioDesktopInstanceTakeOver";
    StudioInstanceService::Outcome outcome = StudioInstanceService::Outcome::noBus;
    std::string failure;
    static std::unique_ptr<StudioInstanceService> owned = StudioInstanceService::claim({}, outcome, failure);
    ASSERT_EQ(outcome, StudioInstanceService::Outcome::primary) << failure;
    std::thread([] {
        for (;;) pause();
    }).detach();
    std::ofstream(ready) << "owning\n";
    if (std::string(std::getenv(ownerEndsVariable)) == "1") syscall(SYS_exit, 0);
    for (;;) pause();
}

}  // namespace
}  // namespace lumbra::app::testing
