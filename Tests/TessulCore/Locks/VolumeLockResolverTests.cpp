/*
 * Checks how VolumeLockResolver turns lsof output into a list of processes holding a volume, and
 * when it agrees to end one of them. The parsing and release tests run on prepared output and a
 * FakeProcessHandles table, which also records the signals sent. The live tests start real
 * processes and run the real lsof on a file, a folder and, as root, a mounted tmpfs. A resolver
 * remembers what its scans listed, so scanLocks has to run before releaseProcess on the same
 * object. The test of a reused pid starts this same binary again inside a private pid namespace
 * and reads the outcome from its output.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "IvraKit/TestSupport.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "TessulCore/Locks/VolumeLockResolver.hpp"

namespace {

using tessul::VolumeLockProcess;
using tessul::VolumeLockResolver;

// The path of the running test binary, or an empty string on failure. The length returned by
// readlink is needed because the call does not add a terminating zero.
std::string selfExecutable() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// Filled field by field: g++ 12 at -O3 misreads a braced temporary of this
// nested record as partly uninitialised.
void addProcess(platform::FakeProcessHandles& handles, pid_t pid, const char* name, std::uint64_t startTime,
                const char* executable, bool alive) {
    // Creates the entry or overwrites the one already there; a second call for the same pid with
    // another start time therefore plays a pid that was handed to a new process.
    auto& process = handles.processes[pid];
    process.stat.name = name;
    process.stat.startTime = startTime;
    process.executable = executable;
    process.alive = alive;
}

TEST(VolumeLockParsing, RowsColumnsAndOrder) {
    auto processes = std::make_shared<platform::FakeProcessHandles>();
    addProcess(*processes, 412, "Finder", 1, "/usr/bin/nautilus", true);
    // Ten lines follow the header, the blank one included, and five rows must remain. The blank
    // line, the row without a NAME column and the row whose pid is no number are dropped, and the
    // second Finder row is the same as the first once its carriage return is gone.
    const std::string output =
        "COMMAND   PID USER   FD   TYPE DEVICE SIZE/OFF NODE NAME\n"
        "\n"
        "Preview   500 me     3r   REG  8,17   100      12   /media/me/My  Disk/file.txt\n"
        "launchd     1 root  cwd   DIR  8,17   4096     2    /media/me/Stick\n"
        "short     600 me     4r   REG  8,17   100      12\n"
        "nopid     abc me     4r   REG  8,17   100      12   /media/me/Stick/a\n"
        "Finder    412 me    cwd   DIR  8,17   4096     2    /media/me/Stick\n"
        "Finder    412 me    cwd   DIR  8,17   4096     2    /media/me/Stick\r\n"
        "mds       300 root  12r   REG  8,17   100      13   /media/me/Stick/.index\n"
        "Xorg      700 root  15u   REG  8,17   100      14   /media/me/Stick/x\n";
    const auto rows = VolumeLockResolver::parseLsofOutput(output, "/media/me/Stick", processes.get());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].processName, "Finder");
    // The path comes from the process table by pid, not from the lsof text. Pid 500 has no entry
    // there, so its path stays empty below.
    EXPECT_EQ(rows[0].executablePath, "/usr/bin/nautilus");
    EXPECT_EQ(rows[0].id(), "412-cwd-/media/me/Stick");
    // Case is ignored when sorting: plain byte order would put Preview before mds.
    EXPECT_EQ(rows[1].processName, "mds");
    EXPECT_EQ(rows[2].processName, "Preview");
    EXPECT_EQ(rows[2].lockedPath, "/media/me/My Disk/file.txt") << "runs of blanks in NAME collapse";
    EXPECT_EQ(rows[2].user, "me");
    EXPECT_EQ(rows[2].fileDescriptor, "3r");
    EXPECT_EQ(rows[2].executablePath, "");
    EXPECT_EQ(rows[3].processName, "launchd") << "protected rows come last";
    EXPECT_EQ(rows[4].processName, "Xorg");
    EXPECT_TRUE(rows[4].isProtectedSystemProcess());

    const auto roundTrip = tessul::volumeLockProcessFromJson(tessul::toJson(rows[2]));
    EXPECT_EQ(roundTrip, rows[2]);
}

TEST(VolumeLockParsing, NameLists) {
    const auto named = [](std::string name, std::int32_t pid = 4000) {
        VolumeLockProcess process;
        process.pid = pid;
        process.processName = std::move(name);
        return process;
    };
    // Linux cuts a process name to 15 characters, so the session worker of gdm shows up in this
    // shortened form and has to be recognised that way.
    for (const char* name : {"launchd", "WindowServer", "systemd", "Xorg", "Xwayland", "gnome-shell", "kwin_wayland",
                             "plasmashell", "gdm-session-wor", "sddm", "lightdm"})
        EXPECT_TRUE(named(name).isProtectedSystemProcess()) << name;
    // Pids 0 and 1 and the test's own pid are protected whatever the name is; the same name with
    // an ordinary pid is not.
    EXPECT_TRUE(named("bash", 1).isProtectedSystemProcess());
    EXPECT_TRUE(named("bash", 0).isProtectedSystemProcess());
    EXPECT_TRUE(named("bash", static_cast<std::int32_t>(getpid())).isProtectedSystemProcess());
    EXPECT_FALSE(named("bash").isProtectedSystemProcess());
    // The capitals in the first name check that the match ignores case.
    for (const char* name : {"MDS_STORES", "QuickLookUIService", "Finder", "tracker-miner-f", "tracker-extract",
                             "baloo_file", "localsearch-3", "nautilus", "nemo", "thunar", "dolphin"})
        EXPECT_TRUE(named(name).isSpotlightOrPreviewDaemon()) << name;
    EXPECT_FALSE(named("bash").isSpotlightOrPreviewDaemon());
}

TEST(VolumeLockParsing, ArgumentsByTargetKind) {
    // These switches turn off host and port lookups, ignore threads and widen the command column
    // to 15 characters, so that one process gives one set of rows and names are not cut to lsof's
    // shorter default.
    const std::vector<std::string> common{"-nP", "-K", "i", "+c", "15"};
    auto with = [&](std::vector<std::string> tail) {
        auto all = common;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // A mount point is asked for as a whole file system with +f, a plain folder with +d, which
    // looks at the folder and its direct entries without going deeper, and a single file by name
    // alone.
    EXPECT_EQ(VolumeLockResolver::lsofArguments("/media/me/Stick", true, true), with({"+f", "--", "/media/me/Stick"}));
    EXPECT_EQ(VolumeLockResolver::lsofArguments("/media/me/Stick/Photos", true, false),
              with({"+d", "/media/me/Stick/Photos"}));
    EXPECT_EQ(VolumeLockResolver::lsofArguments("/home/me/a.txt", false, false), with({"--", "/home/me/a.txt"}));
}

struct RecordedRun {
    std::vector<std::string> arguments;
};

TEST(VolumeLockResolver, MountPointsAreFoundInTheMountTableAndTargetsStandardised) {
    ivra::testing::ScratchFolder folder;
    std::filesystem::create_directories(folder / "vol" / "sub");
    auto runs = std::make_shared<std::vector<std::vector<std::string>>>();
    tessul::VolumeLockSetup setup = tessul::VolumeLockSetup::live();
    setup.lsofPath = [] { return std::optional<std::string>("/bin/true"); };
    setup.runner = [runs](const std::string&, const std::vector<std::string>& arguments) {
        runs->push_back(arguments);
        // lsof also exits with 1 when it finds nothing, so this answer has to read as an empty
        // list and not as an error.
        return platform::CommandResult{1, "", ""};
    };
    const std::string mountPoint = (folder / "vol").string();
    // The table holds this one mount, so the resolver must recognise the mount point by looking
    // here; the scratch folder is not really mounted.
    setup.mounts = [mountPoint] {
        platform::MountEntry entry;
        entry.mountPoint = mountPoint;
        return std::vector<platform::MountEntry>{entry};
    };
    const VolumeLockResolver resolver(setup);
    // The path "vol/sub/../" has to be reduced to "vol" before it is looked up; compared as
    // written, it would match no mount and be scanned as a plain folder.
    EXPECT_TRUE(resolver.scanLocks(mountPoint + "/sub/../").empty());
    EXPECT_TRUE(resolver.scanLocks(mountPoint + "/./sub/").empty());
    EXPECT_TRUE(resolver.scanLocks(mountPoint + "/missing").empty());
    // Stops here if the count is wrong, because the checks below index both runs.
    ASSERT_EQ(runs->size(), 2u) << "a missing target runs nothing";
    EXPECT_EQ(std::vector<std::string>(runs->at(0).end() - 2, runs->at(0).end()),
              (std::vector<std::string>{"--", mountPoint}));
    EXPECT_EQ(runs->at(0)[runs->at(0).size() - 3], "+f");
    EXPECT_EQ(runs->at(1).back(), mountPoint + "/sub");
    EXPECT_EQ(runs->at(1)[runs->at(1).size() - 2], "+d");

    // When lsof cannot be found, the scan gives an empty list and does not throw.
    setup.lsofPath = [] { return std::optional<std::string>(); };
    EXPECT_TRUE(VolumeLockResolver(setup).scanLocks(mountPoint).empty());
}

TEST(VolumeLockResolver, ReleaseOnlyListedUnchangedUnprotectedProcesses) {
    auto processes = std::make_shared<platform::FakeProcessHandles>();
    addProcess(*processes, 4000, "editor", 111, "/usr/bin/editor", true);
    addProcess(*processes, 4001, "worker", 222, "", true);
    addProcess(*processes, 4002, "renamed", 333, "", true);
    addProcess(*processes, 4005, "unlisted", 555, "", true);
    tessul::VolumeLockSetup setup;
    setup.lsofPath = [] { return std::optional<std::string>("/bin/true"); };
    setup.processes = processes;
    setup.mounts = [] { return std::vector<platform::MountEntry>{}; };
    setup.runner = [](const std::string&, const std::vector<std::string>&) {
        // Four processes are listed for /tmp. Pid 4005 exists in the process table but is absent
        // here, which makes it the case of a process that was never listed.
        return platform::CommandResult{0,
                                       "editor 4000 me 3r REG 8,1 1 2 /tmp\n"
                                       "worker 4001 me 3r REG 8,1 1 2 /tmp\n"
                                       "renamed 4002 me 3r REG 8,1 1 2 /tmp\n"
                                       "init 1 root cwd DIR 8,1 1 2 /tmp\n",
                                       ""};
    };
    const VolumeLockResolver resolver(setup);
    EXPECT_FALSE(resolver.releaseProcess(4000, false)) << "nothing listed yet";
    ASSERT_EQ(resolver.scanLocks("/tmp").size(), 4u);

    // 4001 ended and its pid went to a new process; 4002 now runs a display server.
    addProcess(*processes, 4001, "worker", 999, "", true);
    // The start time stays the same here, so the refusal must come from reading the name again at
    // release time instead of trusting the one from the scan.
    processes->processes[4002].stat.name = "Xorg";

    // Force does not lift the protection. Pid 0 matters in particular, since kill with pid 0
    // signals the caller's whole process group.
    EXPECT_FALSE(resolver.releaseProcess(0, true));
    EXPECT_FALSE(resolver.releaseProcess(1, true));
    EXPECT_FALSE(resolver.releaseProcess(static_cast<std::int32_t>(getpid()), true));
    EXPECT_FALSE(resolver.releaseProcess(4005, false)) << "never listed";
    EXPECT_FALSE(resolver.releaseProcess(4001, false)) << "pid reused";
    EXPECT_FALSE(resolver.releaseProcess(4002, false)) << "protected by its live name";
    // Without force the process gets SIGTERM and with force SIGKILL. The second call works without
    // a new scan, because the process is still listed and unchanged.
    EXPECT_TRUE(resolver.releaseProcess(4000, false));
    EXPECT_TRUE(resolver.releaseProcess(4000, true));
    // Exactly two signals went out, so none of the refused calls above sent one before returning
    // false.
    EXPECT_EQ(processes->delivered, (std::vector<std::pair<pid_t, int>>{{4000, SIGTERM}, {4000, SIGKILL}}));
}

// A process that holds files open in a folder: a name with blanks, its
// working folder, a deleted file, and a second thread.
class Holder {
public:
    // Returns once the script has printed its line, so the files are already open when a scan
    // starts. If the pipe, the fork or Python fails, ready() stays false; the constructor does not
    // throw, so callers have to check it.
    explicit Holder(const std::filesystem::path& folder) {
        const std::string script =
            "import os, sys, threading, time\n"
            "folder = sys.argv[1]\n"
            "a = open(os.path.join(folder, 'held file.txt'), 'w')\n"
            "d = open(os.path.join(folder, 'gone.txt'), 'w')\n"
            "os.unlink(os.path.join(folder, 'gone.txt'))\n"
            "os.chdir(folder)\n"
            "threading.Thread(target=lambda: time.sleep(120), daemon=True).start()\n"
            "print('ready', flush=True)\n"
            "time.sleep(120)\n";
        int pipeFds[2];
        // Close-on-exec keeps the two pipe ends out of Python, where they would appear as extra
        // descriptors. The copy that dup2 puts on stdout does not inherit the flag and stays open.
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pipeFds[1], STDOUT_FILENO);
            execlp("python3", "python3", "-c", script.c_str(), folder.c_str(), static_cast<char*>(nullptr));
            // Reached when python3 could not be started. Leaving through _exit keeps the child
            // from running the test program's own cleanup a second time.
            _exit(127);
        }
        // The parent has to drop its write end, otherwise the read below would wait forever if the
        // child died without printing.
        close(pipeFds[1]);
        // The read end stays open while the holder lives: Python may write the
        // line in more than one piece, and a closed pipe would end it with
        // a broken-pipe error before it is listed.
        output_ = pipeFds[0];
        std::string line;
        char byte = 0;
        while (line.find('\n') == std::string::npos && read(output_, &byte, 1) == 1) line += byte;
        ready_ = line == "ready\n";
    }
    ~Holder() {
        // After waitForEnd the pid is free and may belong to some other process, so it must not be
        // signalled again.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) close(output_);
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    /// Waits for the end; the signal that ended it, or 0.
    int waitForEnd() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    bool ready_ = false;
    bool reaped_ = false;
};

// Other processes may have the same folder open, so the checks look at the rows of one pid.
std::vector<VolumeLockProcess> rowsOf(const std::vector<VolumeLockProcess>& rows, pid_t pid) {
    std::vector<VolumeLockProcess> own;
    for (const auto& row : rows)
        if (row.pid == pid) own.push_back(row);
    return own;
}

/// The holder's rows of one real lsof run.
std::vector<VolumeLockProcess> heldRows(const VolumeLockResolver& resolver, const std::string& path, pid_t pid) {
    return rowsOf(resolver.scanLocks(path), pid);
}

TEST(VolumeLockLive, RealLsofFindsTheHolderOnAFileAFolderAndAMountAndEndsIt) {
    if (!lumbra::testing::haveProgram("lsof") || !lumbra::testing::haveProgram("python3"))
        GTEST_SKIP() << "lsof or python3 is not installed (scripts/deps/disktools.txt)";
    ivra::testing::ScratchFolder scratch;
    std::filesystem::path folder = scratch.path();
    bool mounted = false;
    if (geteuid() == 0) {
        std::filesystem::create_directories(scratch / "tmpfs");
        // A file system of its own gives the whole-mount scan something small and private to look
        // at. If mounting fails, the test goes on in the plain scratch folder.
        mounted = ::mount("lumbra-test", (scratch / "tmpfs").c_str(), "tmpfs", 0, "size=1m") == 0;
        if (mounted) folder = scratch / "tmpfs";
    }
    // Unmounted on every way out, a failed assertion's too, before the scratch folder goes.
    const std::unique_ptr<const std::filesystem::path, void (*)(const std::filesystem::path*)> unmount(
        mounted ? &folder : nullptr, [](const std::filesystem::path* mountPoint) { ::umount2(mountPoint->c_str(), MNT_DETACH); });
    {
        // The inner block ends the holder before the unmount runs, as locals are destroyed in
        // reverse order.
        Holder holder(folder);
        ASSERT_TRUE(holder.ready());
        const VolumeLockResolver resolver;

        const auto onFile = heldRows(resolver, (folder / "held file.txt").string(), holder.pid());
        ASSERT_EQ(onFile.size(), 1u);
        EXPECT_EQ(onFile[0].lockedPath, (folder / "held file.txt").string());
        EXPECT_EQ(onFile[0].processName, "python3");
        EXPECT_EQ(onFile[0].fileDescriptor.back(), 'w') << "open for writing";
        EXPECT_EQ(onFile[0].executablePath, std::filesystem::canonical("/proc/" + std::to_string(holder.pid()) + "/exe").string());

        const auto onFolder = heldRows(resolver, folder.string() + "/", holder.pid());
        bool sawCwd = false;
        // The folder was passed with a trailing slash, but the row must name it without one.
        for (const auto& row : onFolder) sawCwd = sawCwd || (row.fileDescriptor == "cwd" && row.lockedPath == folder.string());
        EXPECT_TRUE(sawCwd);

        if (mounted) {
            const auto onMount = heldRows(resolver, folder.string(), holder.pid());
            // Descriptor numbers depend on what the test runner left open: compare by kind.
            std::set<std::string> seen;
            for (const auto& row : onMount) {
                const bool isNumbered = !row.fileDescriptor.empty() && std::isdigit(static_cast<unsigned char>(row.fileDescriptor[0]));
                seen.insert((isNumbered ? std::string("n") + row.fileDescriptor.back() : row.fileDescriptor) + " " + row.lockedPath);
            }
            EXPECT_TRUE(seen.count("cwd " + folder.string()));
            EXPECT_TRUE(seen.count("nw " + (folder / "held file.txt").string()));
            // An unlinked file still holds the volume, and its path arrives with the suffix the
            // kernel adds. It shows up in the whole-mount scan, as no name in the folder leads to
            // it any more.
            EXPECT_TRUE(seen.count("nw " + (folder / "gone.txt").string() + " (deleted)"));
            EXPECT_EQ(onMount.size(), seen.size()) << "the second thread adds no rows";
        }

        EXPECT_TRUE(resolver.releaseProcess(holder.pid(), false));
        // Python leaves SIGTERM at its default action, so the process dies from the signal itself
        // and the wait status names it.
        EXPECT_EQ(holder.waitForEnd(), SIGTERM);
    }
    // The skip stands at the end so that the file and folder checks have already run and can still
    // fail the test.
    if (!mounted) GTEST_SKIP() << "the tmpfs mount case needs root; the file and folder cases ran";
}

// Runs inside a fresh pid namespace (see the test below): lists a holder,
// lets it die, puts a new process in its pid and tries to end the old one.
TEST(DISABLED_PidReuseChild, Run) {
    ivra::testing::ScratchFolder scratch;
    const std::string file = (scratch / "held").string();
    std::ofstream(file) << "x";
    // Forks a child that opens the file and then sleeps until a signal ends it.
    const auto startHolder = [&file] {
        const pid_t child = fork();
        if (child == 0) {
            const int fd = open(file.c_str(), O_RDONLY);
            (void)fd;
            pause();
            _exit(0);
        }
        return child;
    };
    const pid_t first = startHolder();
    const VolumeLockResolver resolver;
    bool listed = false;
    // The child may not have opened the file when the first scan runs, so the scan is repeated up
    // to 50 times, 20 ms apart.
    for (int attempt = 0; attempt < 50 && !listed; ++attempt) {
        listed = !rowsOf(resolver.scanLocks(file), first).empty();
        if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(first, SIGKILL);
    // A killed process keeps its pid until it has been waited for, so the number cannot be handed
    // out again before this call.
    waitpid(first, nullptr, 0);
    // The kernel gives out the next number after this one, so writing first - 1 makes the
    // following fork receive the old pid. The stream is a temporary and is closed at the end of
    // the statement, so the value is written before that fork.
    std::ofstream("/proc/sys/kernel/ns_last_pid") << (first - 1);
    const pid_t second = startHolder();
    std::string outcome;
    if (!listed) outcome = "not-listed";
    else if (second != first) outcome = "pid-not-reused";
    else {
        const bool released = resolver.releaseProcess(first, true);
        // Leaves time for a wrongly sent signal to take effect before the new process is examined.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // With WNOHANG a return of 0 means the child is still running; its pid would mean that it
        // had ended.
        const bool alive = waitpid(second, nullptr, WNOHANG) == 0;
        outcome = std::string(released ? "released" : "refused") + (alive ? "-alive" : "-dead");
    }
    kill(second, SIGKILL);
    waitpid(second, nullptr, 0);
    // The marker and outcome are read back from stdout by the test that started this process, so
    // both sides have to agree on the wording.
    std::cout << "REUSE-OUTCOME " << outcome << "\n";
}

TEST(VolumeLockLive, AReusedPidIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private pid namespace and ns_last_pid";
    if (!lumbra::testing::haveProgram("unshare") || !lumbra::testing::haveProgram("lsof"))
        GTEST_SKIP() << "unshare or lsof is not installed";
    // The --fork switch is needed because a new pid namespace applies to children and not to the
    // calling process, and --mount-proc makes /proc show the pids of that namespace, which the
    // resolver and lsof read.
    const auto result = lumbra::testing::runProgram({"unshare", "--pid", "--fork", "--mount-proc", selfExecutable(),
                                                     "--gtest_also_run_disabled_tests",
                                                     "--gtest_filter=DISABLED_PidReuseChild.*"});
    const auto at = result.out.find("REUSE-OUTCOME ");
    if (at == std::string::npos) GTEST_SKIP() << "this machine allows no private pid namespace";
    // The marker is 14 characters long with its blank, so the outcome runs from at + 14 to the end
    // of that line.
    const std::string outcome = result.out.substr(at + 14, result.out.find('\n', at) - at - 14);
    if (outcome == "pid-not-reused") GTEST_SKIP() << "the kernel did not hand the pid out again";
    // Both halves count: the release was refused, and the process that took over the pid is still
    // alive. An outcome of not-listed fails here as well, since nothing would have been tested.
    EXPECT_EQ(outcome, "refused-alive");
}

}  // namespace
