// The command bus with an in-process session bus: command files, the
// listener and its start-up check, and every row of the delivery table.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "IvraKit/Foundation/Clock.hpp"
#include "IvraKit/Foundation/MainQueue.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/System/BinaryLocator.hpp"
#include "IvraKit/System/IvraSuiteCommandBus.hpp"
#include "IvraKit/System/ProcessRunner.hpp"
#include "IvraKit/System/SuiteTestSupport.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = IvraSuiteCommandKind;
using App = IvraSuiteApp;

// Runs the command bus with a fake session bus, a fake clock and a main queue driven by hand.
// Delays pass only when a test advances the clock, and handlers run only when it drains the queue,
// so each test decides the exact order of events. PATH leads to a folder that is not created here;
// the tools a test needs are written to the scratch home's .local/bin.
class SuiteCommandBusTest : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so queue_ already exists here.
    SuiteCommandBusTest() { MainQueue::install(queue_); }
    ~SuiteCommandBusTest() override { MainQueue::install(nullptr); }

    // Builds a command from Tessul. The time is brought to whole seconds because the JSON form
    // carries no fraction; otherwise an envelope read back would not equal the one sent.
    IvraSuiteCommandEnvelope command(Kind kind, App target, Date when, std::optional<std::string> payload = {}) {
        return {Uuid::random(), wholeSeconds(when), App::tessul, target, kind, std::nullopt, std::nullopt, payload};
    }
    // The stream is a temporary that closes at the end of its statement, so the script is complete
    // before it is made executable.
    void writeTool(const std::string& name, const std::string& body) {
        const auto path = scratch_ / "home/.local/bin" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
    }
    // Makes an app count as installed by giving it a desktop entry named after its bundle
    // identifier. Exec is /bin/true, so a launch succeeds, but no app comes up to read the command
    // file.
    void install(App app) {
        const auto folder = scratch_ / "home/.local/share/applications";
        fs::create_directories(folder);
        std::ofstream(folder / (suiteapp::bundleIdentifier(app) + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << suiteapp::rawValue(app) << "\nExec=/bin/true\n";
    }
    // Drives the queue on this thread until the result is there, since work posted to the main
    // queue runs only when the test runs it.
    IvraSuiteCommandResult wait(std::future<IvraSuiteCommandResult> future) {
        EXPECT_TRUE(queue_->runUntil([&] { return future.wait_for(0s) == std::future_status::ready; }));
        return future.get();
    }
    std::size_t postsNamed(const std::string& name) const {
        std::size_t count = 0;
        for (const auto& post : fakeBus_->posts()) count += post.name == name;
        return count;
    }

    testing::ScratchFolder scratch_;
    testing::ScopedEnvironment home_{"HOME", (scratch_ / "home").string()};
    testing::ScopedEnvironment dataHome_{"XDG_DATA_HOME", (scratch_ / "home/.local/share").string()};
    testing::ScopedEnvironment dataDirs_{"XDG_DATA_DIRS", (scratch_ / "none").string()};
    testing::ScopedEnvironment path_{"PATH", (scratch_ / "none").string()};
    testing::ScopedFakeSessionBus fakeBus_;
    std::shared_ptr<ManualMainQueue> queue_ = std::make_shared<ManualMainQueue>();
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    // Declared last because it is built from scratch_ and clock_.
    IvraSuiteCommandBus bus_{scratch_ / "suite", clock_};
};

// Follows the single command file of an app through its life: enqueue writes it, peek reads it and
// leaves it, consume reads and removes it. Consume removes the file before it judges the content,
// so a rejected command is gone as well.
TEST_F(SuiteCommandBusTest, CommandFilesAreConsumedOnceAndJudgedAfterRemoval) {
    // A fixed time in whole seconds makes the ages below exact, so the limit itself can be tested.
    const Date now = testing::wholeNow();
    EXPECT_EQ(bus_.commandFile(App::lumbra), scratch_ / "suite/Commands/lumbra-cmd.json");
    EXPECT_EQ(IvraSuiteCommandBus::notificationName(App::lumbra), "com.velloro.suite.command.lumbra");
    EXPECT_EQ(IvraSuiteCommandBus().commandsDirectory(), scratch_ / "home/.local/share/Velloro/SuiteTelemetry/Commands");

    const auto fresh = command(Kind::lumbraOpenRepair, App::lumbra, now - 20s, "/tmp/a.jpg");
    ASSERT_TRUE(bus_.enqueue(fresh));
    EXPECT_EQ(bus_.peekPendingCommand(App::lumbra, now), fresh);
    // The second peek gives the same command, which shows that the first left the file in place.
    EXPECT_EQ(bus_.peekPendingCommand(App::lumbra, now), fresh);
    EXPECT_EQ(bus_.consumePendingCommand(App::lumbra, now), fresh);
    EXPECT_EQ(bus_.consumePendingCommand(App::lumbra, now), std::nullopt);

    struct Case {
        const char* what;
        IvraSuiteCommandEnvelope envelope;
    };
    // The limit lies at 30 s in both directions and is itself excluded: the command 20 s old above
    // was accepted, while exactly 30 s old or 30 s ahead is dropped.
    const Case dropped[] = {
        {"30 s old", command(Kind::lumbraOpenRepair, App::lumbra, now - 30s)},
        {"30 s ahead", command(Kind::lumbraOpenRepair, App::lumbra, now + 30s)},
    };
    for (const Case& c : dropped) {
        // Writing a stale command succeeds, because its age is judged only when it is read.
        ASSERT_TRUE(bus_.enqueue(c.envelope));
        EXPECT_EQ(bus_.consumePendingCommand(App::lumbra, now), std::nullopt) << c.what;
        EXPECT_FALSE(fs::exists(bus_.commandFile(App::lumbra))) << c.what;
    }
    // A file for another app placed in our slot is removed and not handled.
    ASSERT_TRUE(bus_.enqueue(command(Kind::tessulShowDisk, App::tessul, now)));
    // The envelope still names Tessul after the move, so the file name alone does not decide whom
    // a command is for.
    fs::rename(bus_.commandFile(App::tessul), bus_.commandFile(App::lumbra));
    EXPECT_EQ(bus_.consumePendingCommand(App::lumbra, now), std::nullopt);
    EXPECT_FALSE(fs::exists(bus_.commandFile(App::lumbra)));
    // Undecodable content: removed too.
    std::ofstream(bus_.commandFile(App::lumbra)) << "{not json";
    EXPECT_EQ(bus_.consumePendingCommand(App::lumbra, now), std::nullopt);
    // The slot also has to be empty for the next step, since mkfifo fails when the path exists.
    EXPECT_FALSE(fs::exists(bus_.commandFile(App::lumbra)));
    // A FIFO in our slot neither hangs the reader nor counts as a command.
    ASSERT_EQ(mkfifo(bus_.commandFile(App::lumbra).c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and here
    // nobody does. A reader that opened it like a plain file would never return.
    EXPECT_EQ(bus_.consumePendingCommand(App::lumbra, now), std::nullopt);
}

TEST_F(SuiteCommandBusTest, ListenerHandlesOnTheMainThreadAndChecksOnceAtStartUp) {
    const Date now = std::chrono::system_clock::now();
    // At 20 s old the command was written well before the listener starts, yet it is still inside
    // the 30 s limit when the start-up check reads it.
    const auto early = command(Kind::lumbraStartCarve, App::lumbra, now - 20s, "/dev/sdb");
    ASSERT_TRUE(bus_.enqueue(early));
    std::vector<IvraSuiteCommandEnvelope> handled;
    auto listening = bus_.startListening(App::lumbra, [&](const IvraSuiteCommandEnvelope& envelope) {
        EXPECT_TRUE(queue_->isMainThread());
        handled.push_back(envelope);
    });
    EXPECT_TRUE(listening.isObserving());
    // The start-up check is due 350 ms after listening began. At 349 ms draining the queue must
    // yield nothing, and the one further millisecond below makes the check due.
    clock_->advance(349ms);
    queue_->drain();
    EXPECT_TRUE(handled.empty());
    clock_->advance(1ms);
    queue_->drain();
    EXPECT_EQ(handled, std::vector{early});
    EXPECT_FALSE(fs::exists(bus_.commandFile(App::lumbra)));

    // Two sends before the target reads: only the second is handled; the
    // second wake-up finds no file.
    const auto first = command(Kind::lumbraOpenRepair, App::lumbra, now, "/a");
    const auto second = command(Kind::lumbraOpenRepair, App::lumbra, now, "/b");
    ASSERT_TRUE(bus_.enqueue(first));
    // Replaces the file written for first, as an app has just one slot.
    ASSERT_TRUE(bus_.enqueue(second));
    fakeBus_->post(IvraSuiteCommandBus::notificationName(App::lumbra));
    fakeBus_->post(IvraSuiteCommandBus::notificationName(App::lumbra));
    // A wake-up meant for another app must not make this listener read its file.
    fakeBus_->post(IvraSuiteCommandBus::notificationName(App::tessul));
    queue_->drain();
    // Three posts add a single entry. The first wake-up consumes the file with "/b", the second
    // finds none, and the one for Tessul is not ours.
    EXPECT_EQ(handled, (std::vector{early, second}));

    // Data-changed observers are called on the main thread; no file is read.
    int changes = 0;
    auto observing = bus_.observeDataChanged(App::lumbra, [&] { ++changes; });
    fakeBus_->post("com.velloro.suite.datachanged.lumbra");
    // Posting only queues the callback. It runs when the queue is drained, not inside post.
    EXPECT_EQ(changes, 0);
    queue_->drain();
    EXPECT_EQ(changes, 1);

    // Ending the observation stops the handler.
    listening.cancel();
    ASSERT_TRUE(bus_.enqueue(first));
    fakeBus_->post(IvraSuiteCommandBus::notificationName(App::lumbra));
    queue_->drain();
    // The count stays at the two earlier commands, although a valid file and a wake-up were both
    // there after the cancel.
    EXPECT_EQ(handled.size(), 2U);
}

// Walks through the outcomes in order, and the steps build on each other: installed apps, owned
// bus names, command files and recorded posts all carry over to the later checks.
TEST_F(SuiteCommandBusTest, ExecuteReportsEachWayACommandGoes) {
    const std::string lumbraFile = bus_.commandFile(App::lumbra).string();
    // A given process id must be above 1. For kill, 0 and negative numbers mean process groups,
    // and 1 is the init process.
    for (std::int32_t pid : {1, 0, -5}) {
        const auto result = wait(bus_.execute(Kind::pellixFreezeApp, App::lumbra, App::pellix, pid));
        EXPECT_EQ(result, (IvraSuiteCommandResult{false, 2, "", "Invalid target PID.", IvraSuiteCommandTransport::unavailable(),
                                                  ivraText("Invalid target process ID.", "Geçersiz hedef süreç kimliği.")}));
    }
    // The refusal comes before anything is written, so not even the folder exists.
    EXPECT_FALSE(fs::exists(bus_.commandsDirectory()));

    // Headless with a tool: the tool's result, whatever its status.
    writeTool("tessul-cli", "echo '{\"summary\":\"3 disks\"}'\nexit 5\n");
    auto ran = wait(bus_.execute(Kind::tessulListDisks, App::lumbra, App::tessul));
    // A failing tool still counts as the answer: its status 5 is passed on, and the bus does not
    // turn to another way of delivery.
    EXPECT_EQ(ran.exitCode, 5);
    EXPECT_EQ(ran.summary, "3 disks");
    EXPECT_EQ(ran.transport, IvraSuiteCommandTransport::cli("tessul-cli"));

    // Headless without a command line: silent delivery to a running target, else 127 (never a launch).
    install(App::pellix);
    // Pellix is installed and both flags are true, so launching would be possible and was asked
    // for. The result is still 127, as a headless command must not open an app.
    auto notRunning = wait(bus_.execute(Kind::pellixRefreshStatus, App::lumbra, App::pellix, {}, {}, {}, true, true));
    EXPECT_EQ(notRunning, (IvraSuiteCommandResult{false, 127, "", "Pellix CLI is unavailable and Pellix is not running.",
                                                  IvraSuiteCommandTransport::unavailable(),
                                                  ivraText("Pellix CLI not found and app is not running in background.",
                                                           "Pellix CLI bulunamadı ve arka planda çalışmıyor.")}));
    // Owning its bus name is what makes an app count as running, so from here on the same command
    // is delivered.
    fakeBus_->setNameOwned("com.velloro.pellix", true);
    auto silent = wait(bus_.execute(Kind::pellixRefreshStatus, App::lumbra, App::pellix));
    EXPECT_EQ(silent, (IvraSuiteCommandResult{true, 0, "", "", IvraSuiteCommandTransport::liveDaemonSilentIPC(),
                                              ivraText("Sent pellixRefreshStatus silently to running Pellix.",
                                                       "Pellix arka plan işlemine sessizce iletildi.")}));
    // Nobody listens for Pellix in this test, so the file stays where delivery put it, and peek
    // leaves it there.
    EXPECT_EQ(bus_.peekPendingCommand(App::pellix, std::chrono::system_clock::now())->kind, Kind::pellixRefreshStatus);
    EXPECT_EQ(postsNamed("com.velloro.suite.command.pellix"), 1U);

    // Overlay kinds never bring the target forward; open-UI kinds do when asked.
    auto overlay = wait(bus_.execute(Kind::pellixShowGauge, App::lumbra, App::pellix, {}, {}, {}, false, true));
    // Bringing to the front was asked for with the last argument, but the kind is an overlay, so
    // the list of activations below stays empty.
    EXPECT_EQ(overlay.transport, IvraSuiteCommandTransport::liveDaemonSilentIPC());
    EXPECT_TRUE(fakeBus_->activations().empty());
    auto front = wait(bus_.execute(Kind::pellixOpenPools, App::lumbra, App::pellix, {}, {}, {}, false, true));
    EXPECT_EQ(front, (IvraSuiteCommandResult{true, 0, "", "", IvraSuiteCommandTransport::liveDaemonSilentIPC(),
                                             ivraText("Dispatched pellixOpenPools to Pellix.", "Pellix uygulamasına iletildi.")}));
    EXPECT_EQ(fakeBus_->activations(), std::vector<std::string>{"com.velloro.pellix"});

    // A stopped target: unavailable unless asked to launch and installed.
    const IvraSuiteCommandResult notInstalled{false, 1, "", "Lumbra is not installed or unavailable.",
                                              IvraSuiteCommandTransport::unavailable(),
                                              ivraText("Lumbra is not installed.", "Lumbra kurulu değil.")};
    // Launching is allowed here, but there is no desktop entry for Lumbra yet.
    EXPECT_EQ(wait(bus_.execute(Kind::lumbraOpenRepair, App::tessul, App::lumbra, {}, {}, "/a", true, true)), notInstalled);
    install(App::lumbra);
    // Now the entry exists but launching is not allowed, and the same result comes back.
    EXPECT_EQ(wait(bus_.execute(Kind::lumbraOpenRepair, App::tessul, App::lumbra, {}, {}, "/a", false, true)), notInstalled);
    // Neither refusal may leave a file behind, because Lumbra would carry out the refused command
    // if it started soon after.
    EXPECT_FALSE(fs::exists(lumbraFile));
    auto launched = wait(bus_.execute(Kind::lumbraOpenRepair, App::tessul, App::lumbra, {}, {}, "/a", true, true));
    EXPECT_EQ(launched.transport, IvraSuiteCommandTransport::guiLaunch());
    EXPECT_TRUE(launched.succeeded);
    // The command waits in its file for the launched app, whose start-up check will read it.
    EXPECT_EQ(bus_.peekPendingCommand(App::lumbra, std::chrono::system_clock::now())->payload, "/a");
    EXPECT_EQ(postsNamed("com.velloro.suite.command.lumbra"), 0U);  // the launched app checks at start-up
}

TEST_F(SuiteCommandBusTest, SendHandsOnWithoutWaitingForTheTool) {
    const auto marker = scratch_ / "ran";
    // The tool takes at least a second before it can touch the marker, so a missing marker right
    // after send shows that send did not wait. Its exit code 9 therefore cannot show in the value
    // send returns.
    writeTool("lumbra-cli", "/bin/sleep 1\ntouch '" + marker.string() + "'\nexit 9\n");
    EXPECT_TRUE(bus_.send(Kind::lumbraScanSnapshots, App::tessul, App::lumbra));
    EXPECT_FALSE(fs::exists(marker));  // returned before the tool finished
    // The process id 0 is refused, as it is by execute.
    EXPECT_FALSE(bus_.send(Kind::lumbraOpenRepair, App::tessul, App::lumbra, 0));
    // Pellix has neither a tool nor a running process at this point, so there is nobody to hand
    // the command to.
    EXPECT_FALSE(bus_.send(Kind::pellixRefreshStatus, App::lumbra, App::pellix));
    fakeBus_->setNameOwned("com.velloro.pellix", true);
    EXPECT_TRUE(bus_.send(Kind::pellixRefreshStatus, App::lumbra, App::pellix));
    EXPECT_TRUE(bus_.send(Kind::pellixOpenPools, App::lumbra, App::pellix, std::nullopt, std::nullopt, "/x", true, true));
    // One post for each of the two successful sends to Pellix; the failed one before them posted
    // nothing.
    EXPECT_EQ(postsNamed("com.velloro.suite.command.pellix"), 2U);
}

// Checks the file format from both sides with jq as an independent program: first the bus reads
// what jq wrote, then jq examines what the bus wrote.
TEST_F(SuiteCommandBusTest, FilesOfAnotherWriterAreReadAndOursPassJqTypeChecks) {
    const auto jq = IvraBinaryLocator::locate("jq", std::nullopt);
    if (!jq) GTEST_SKIP() << "jq is not installed (scripts/deps/suite.txt)";
    // The real time is needed because the command is consumed against the system clock further
    // down and must be less than 30 s old.
    const std::string stamp = formatIsoDate(std::chrono::system_clock::now());
    const auto written = IvraProcessRunner::run(
        *jq, {"-nc", "--arg", "ts", stamp,
              R"({id: "0E4B5C1A-2F3D-4E5F-8A9B-0C1D2E3F4A5B", timestamp: $ts, sourceApp: "Tessul", targetApp: "Lumbra",)"
              R"( kind: "lumbraStartCarve", targetPID: 4242, targetName: null, payload: "/dev/sdb"})"});
    ASSERT_EQ(written.exitCode, 0) << written.stderrString();
    // The file is put in place without enqueue, so its folder has to be made by hand.
    fs::create_directories(bus_.commandsDirectory());
    std::ofstream(bus_.commandFile(App::lumbra)) << written.stdoutString();
    const auto consumed = bus_.consumePendingCommand(App::lumbra, std::chrono::system_clock::now());
    ASSERT_TRUE(consumed);
    EXPECT_EQ(consumed->kind, Kind::lumbraStartCarve);
    EXPECT_EQ(consumed->targetPID, 4242);
    // jq wrote this key with the value null, which reads the same as a missing key.
    EXPECT_EQ(consumed->targetName, std::nullopt);
    EXPECT_EQ(consumed->payload, "/dev/sdb");

    IvraSuiteCommandEnvelope ours = command(Kind::lumbraStartCarve, App::lumbra, std::chrono::system_clock::now(), "/dev/sdb");
    // Set so that the number check below has something to examine. targetName stays empty, and its
    // key must then be left out of the file, not written as null.
    ours.targetPID = 4242;
    ASSERT_TRUE(bus_.enqueue(ours));
    // With -e, jq exits with 0 only if its last output is neither false nor null, so the exit code
    // carries the verdict of the whole expression. JSON has no separate integer type, hence the
    // comparison with floor.
    const auto checked = IvraProcessRunner::run(
        *jq, {"-e",
              R"((.id | type == "string" and test("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")))"
              R"( and (.timestamp | test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$")))"
              R"( and (.sourceApp == "Tessul") and (.targetApp == "Lumbra") and (.kind == "lumbraStartCarve"))"
              R"( and (.targetPID | type == "number" and . == floor) and (.payload == "/dev/sdb"))"
              R"( and (has("targetName") | not))",
              bus_.commandFile(App::lumbra).string()});
    EXPECT_EQ(checked.exitCode, 0) << checked.stdoutString() << checked.stderrString();
}

}  // namespace
}  // namespace ivra
