// The suite channel on a real session bus, run by ctest inside
// dbus-run-session: siblings are the fake sibling of this binary
// (FakeSibling.cpp), started directly or by `gio launch`.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "IvraKit/Foundation/MainQueue.hpp"
#include "IvraKit/System/IvraSuiteCommandBus.hpp"
#include "IvraKit/System/IvraSuiteFiles.hpp"
#include "IvraKit/System/IvraSuiteTelemetryBus.hpp"
#include "IvraKit/TestSupport.hpp"
#include "Platform/Bus/SessionBus.hpp"

// POSIX leaves it to the program to declare this. startProgram copies it at the call, so a child
// gets the environment as it stands at that moment.
extern char** environ;

namespace ivra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that does not exist or cannot be opened reads as an empty string. The pollers below count
// on that, since a log may not have been created yet when they first look.
std::string readText(const fs::path& path) {
    std::ifstream stream(path);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// Counts plain substring matches. The search restarts one character after each hit, so overlapping
// hits count too: "aa" is found twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

/// Polls `done` every 20 ms for up to 15 s of real time.
bool eventually(const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 750; ++attempt) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look covers a condition that came true during the final sleep.
    return done();
}

/// Starts `argv` with `extraEnvironment` added, standard output to `output`.
pid_t startProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
                   const fs::path& output = "/dev/null") {
    // The extra entries go before the inherited ones because glibc's getenv returns the first
    // match, so a value given here wins over one of the same name in this process.
    std::vector<std::string> environment(extraEnvironment);
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    // Both vectors hold bare pointers into the strings of environment and argCopies, so neither of
    // those may change once its pointers are taken.
    std::vector<char*> envp, args;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopies(argv);
    for (auto& a : argCopies) args.push_back(a.data());
    args.push_back(nullptr);
    // Strings are built before fork. If the process has other threads, the child may only make
    // async-signal-safe calls until execve, and allocating memory is not one of them.
    const std::string outputPath = output.string();
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) dup2(fd, 1);
        // execve does not search PATH, so the first argument has to be a path.
        execve(args[0], args.data(), envp.data());
        // _exit skips the exit handlers and stream flushes that the child inherited from the test
        // process. A program that cannot be started thus ends with 127, which a caller that waits
        // for it sees as a failure.
        _exit(127);
    }
    return child;
}

// The guard matters because fork returns -1 on failure, and kill(-1) would signal every process
// this user may signal. waitpid blocks until the child has ended and leaves no zombie behind.
void stopProgram(pid_t child) {
    if (child <= 0) return;
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
}

// Connects to the real bus and installs it as the shared one, together with a main queue that the
// test thread runs by hand. Home and data folders point into a scratch folder, so command files,
// desktop entries and the sibling's log stay apart from the user's own.
class SuiteBusLive : public ::testing::Test {
protected:
    // A skip here returns at once and the test body does not run, but GoogleTest still calls
    // TearDown. The old shared bus is saved before it is replaced.
    void SetUp() override {
        if (std::getenv("IVRA_TEST_PRIVATE_SESSION_BUS") == nullptr)
            GTEST_SKIP() << "needs a private session bus: ctest runs these inside dbus-run-session";
        bus_ = platform::SessionBus::connect();
        if (!bus_) GTEST_SKIP() << "no session bus to connect to";
        previousBus_ = platform::SessionBus::shared();
        platform::SessionBus::install(bus_);
        MainQueue::install(queue_);
    }
    void TearDown() override {
        for (pid_t child : children_) stopProgram(child);
        // Without a bus SetUp installed nothing, so there is nothing to put back.
        if (!bus_) return;
        MainQueue::install(nullptr);
        platform::SessionBus::install(previousBus_);
    }

    pid_t startSibling(const std::string& rawName) {
        const pid_t child = startProgram({self_.string()}, {"IVRA_TEST_FAKE_SIBLING=" + rawName,
                                                            "IVRA_TEST_FAKE_SIBLING_LOG=" + log_.string()});
        children_.push_back(child);
        return child;
    }
    // The line break is part of the search, so the text must end its line: "command x" is not
    // satisfied by "command x /dev/sdb". The start of the line is not checked.
    bool logged(const std::string& line, std::size_t times = 1) {
        return eventually([&] { return occurrences(readText(log_), line + "\n") >= times; });
    }
    // The test thread is also the one that runs the main queue, so it keeps the queue going until
    // the future is ready. Blocking in get() straight away would hold up any work posted there.
    IvraSuiteCommandResult wait(std::future<IvraSuiteCommandResult> future) {
        EXPECT_TRUE(queue_->runUntil([&] { return future.wait_for(0s) == std::future_status::ready; }));
        return future.get();
    }

    // Declared first because the initialisers of the paths and environment values below use it.
    testing::ScratchFolder scratch_;
    testing::ScopedEnvironment home_{"HOME", (scratch_ / "home").string()};
    testing::ScopedEnvironment dataHome_{"XDG_DATA_HOME", (scratch_ / "home/.local/share").string()};
    // With the system data folders pointed away, desktop entries installed there on the machine
    // cannot affect a test.
    testing::ScopedEnvironment dataDirs_{"XDG_DATA_DIRS", (scratch_ / "none").string()};
    const fs::path log_ = scratch_ / "sibling.log";
    const fs::path self_ = fs::read_symlink("/proc/self/exe");
    std::shared_ptr<platform::SessionBus> bus_;
    std::shared_ptr<platform::SessionBus> previousBus_;
    std::shared_ptr<ManualMainQueue> queue_ = std::make_shared<ManualMainQueue>();
    std::vector<pid_t> children_;
};

TEST_F(SuiteBusLive, CommandsReachARunningSiblingOnceWithOneSignalEach) {
    startSibling("Tessul");
    ASSERT_TRUE(logged("started"));
    // The sibling must count as running before the first send, because with launching not allowed
    // a stopped target only gets an "unavailable" result.
    ASSERT_TRUE(eventually([] { return suiteapp::isRunning(IvraSuiteApp::tessul); }));

    const auto monitorOutput = scratch_ / "monitor.txt";
    children_.push_back(startProgram(
        {"/usr/bin/dbus-monitor", "--session", "type='signal',interface='com.velloro.suite.Notification'"}, {},
        monitorOutput));
    // Signals sent before the monitor listens would be missing from its output, so its first
    // output is awaited.
    ASSERT_TRUE(eventually([&] { return !readText(monitorOutput).empty(); })) << "dbus-monitor did not start";

    const IvraSuiteCommandBus commands(suite::defaultSuiteDirectory());
    const auto first = wait(commands.execute(IvraSuiteCommandKind::tessulShowDisk, IvraSuiteApp::lumbra,
                                             IvraSuiteApp::tessul, {}, {}, "/dev/sdb", false, true));
    EXPECT_TRUE(first.succeeded);
    EXPECT_EQ(first.transport, IvraSuiteCommandTransport::liveDaemonSilentIPC());
    // Waiting here keeps the commands apart: each app has a single command file, and a second send
    // would replace a first one not yet read.
    ASSERT_TRUE(logged("command tessulShowDisk /dev/sdb"));
    EXPECT_TRUE(logged("activate"));  // open UI brought to the front
    const auto second = wait(commands.execute(IvraSuiteCommandKind::tessulOpenBenchmark, IvraSuiteApp::lumbra,
                                              IvraSuiteApp::tessul));
    EXPECT_TRUE(second.succeeded);
    // The blank before the line end stands before an empty payload.
    ASSERT_TRUE(logged("command tessulOpenBenchmark "));
    EXPECT_FALSE(fs::exists(commands.commandFile(IvraSuiteApp::tessul)));

    ASSERT_TRUE(eventually([&] { return occurrences(readText(monitorOutput), "member=Posted") >= 2; }));
    // Two signals have been seen by now. The extra pause gives a surplus third one time to show
    // up, so that the exact counts below mean something.
    std::this_thread::sleep_for(200ms);
    const std::string monitored = readText(monitorOutput);
    EXPECT_EQ(occurrences(monitored, "member=Posted"), 2U) << monitored;
    EXPECT_EQ(occurrences(monitored, "\"com.velloro.suite.command.tessul\""), 2U) << monitored;
    // Each command was handled once.
    EXPECT_EQ(occurrences(readText(log_), "command "), 2U);
}

TEST_F(SuiteBusLive, GdbusEmitReachesTheListenerAndTheTelemetryObserver) {
    std::vector<std::string> handled;
    int updates = 0;
    const IvraSuiteCommandBus commands(suite::defaultSuiteDirectory());
    auto listening = commands.startListening(IvraSuiteApp::lumbra, [&](const IvraSuiteCommandEnvelope& envelope) {
        handled.push_back(envelope.payload.value_or(""));
    });
    auto telemetry = IvraSuiteTelemetryBus(suite::defaultSuiteDirectory()).observeTelemetryUpdates([&] { ++updates; });
    ASSERT_TRUE(listening.isObserving());
    // The predicate is never true, so the queue runs for the full 500 ms. That outlasts the
    // start-up check, due after 350 ms, which would otherwise pick up the command queued below
    // before any signal was sent.
    queue_->runUntil([] { return false; }, 500ms);  // the start-up check finds nothing

    ASSERT_TRUE(commands.enqueue({Uuid::random(), wholeSeconds(std::chrono::system_clock::now()), IvraSuiteApp::tessul,
                                  IvraSuiteApp::lumbra, IvraSuiteCommandKind::lumbraOpenRepair, {}, {}, "/tmp/x.jpg"}));
    // Sends the signal from a separate process and waits for it to end. True means that gdbus ran
    // and exited with 0.
    const auto emit = [&](const std::string& name) {
        const pid_t child = startProgram({"/usr/bin/gdbus", "emit", "--session", "--object-path", "/com/velloro/suite",
                                          "--signal", "com.velloro.suite.Notification.Posted", name, ""},
                                         {});
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    ASSERT_TRUE(emit("com.velloro.suite.command.lumbra"));
    EXPECT_TRUE(queue_->runUntil([&] { return !handled.empty(); }, 10s));
    EXPECT_EQ(handled, std::vector<std::string>{"/tmp/x.jpg"});
    ASSERT_TRUE(emit("com.velloro.suite.telemetryUpdated"));
    EXPECT_TRUE(queue_->runUntil([&] { return updates == 1; }, 10s));
}

TEST_F(SuiteBusLive, GioLaunchStartsTheSiblingWhichFindsItsCommandAtStartUp) {
    const auto applications = scratch_ / "home/.local/share/applications";
    fs::create_directories(applications);
    // The sibling runs this test program under a name of its own, so that neither this
    // process nor any other started through env counts as the sibling running.
    const fs::path sibling = scratch_ / "bin/pellix-studio";
    fs::create_directories(sibling.parent_path());
    fs::create_symlink(self_, sibling);
    // The temporary stream is closed at the end of the statement, so the entry is complete before
    // the launch. Exec goes through env because the launched program does not get its variables
    // from startProgram.
    std::ofstream(applications / "com.velloro.pellix.desktop")
        << "[Desktop Entry]\nType=Application\nName=Pellix\nExec=env IVRA_TEST_FAKE_SIBLING=Pellix IVRA_TEST_FAKE_SIBLING_LOG="
        << log_.string() << " " << sibling.string() << "\n";
    ASSERT_FALSE(suiteapp::isRunning(IvraSuiteApp::pellix));
    // The processes' shared buses keep the folder of their first use; the
    // sibling's is this test's suite folder.
    const IvraSuiteCommandBus commands(suite::defaultSuiteDirectory());
    const auto result = wait(commands.execute(
        IvraSuiteCommandKind::pellixOpenPools, IvraSuiteApp::lumbra, IvraSuiteApp::pellix, {}, {}, "pool-a", true, true));
    EXPECT_EQ(result.transport, IvraSuiteCommandTransport::guiLaunch());
    EXPECT_TRUE(logged("started"));
    EXPECT_TRUE(logged("command pellixOpenPools pool-a")) << readText(log_);
    EXPECT_TRUE(eventually([] { return suiteapp::isRunning(IvraSuiteApp::pellix); }));
    // The launched sibling is not our child; it told us its process id.
    const std::string text = readText(log_);
    const auto at = text.find("pid ");
    ASSERT_NE(at, std::string::npos);
    // Skips the four characters of "pid ", and stoi stops at the first character that is not a
    // digit.
    const int pid = std::stoi(text.substr(at + 4));
    // Process ids of 0 or below would make kill address whole groups, so the number is checked
    // before it is used.
    ASSERT_GT(pid, 1);
    kill(pid, SIGTERM);
}

}  // namespace
}  // namespace ivra
