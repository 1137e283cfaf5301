/*
 * Carries commands from one suite app to another, with one JSON file per target as the mailbox and
 * a session-bus post as the wake-up. Both execute and send refuse a bad PID, build an envelope and
 * branch on whether its kind is headless. Headless kinds try a command-line tool first and fall
 * back to the file if the target is running; other kinds go through dispatchToApp, which may
 * launch the target. The file has to be written before the post, because the listener reads it on
 * waking. A listener consumes the file on the main queue and drops foreign or stale commands.
 */
#include "IvraKit/System/IvraSuiteCommandBus.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include "IvraKit/Foundation/MainQueue.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/System/IvraSuiteCLIBridge.hpp"
#include "IvraKit/System/IvraSuiteFiles.hpp"
#include "Platform/Bus/SessionBus.hpp"

namespace ivra {

namespace fs = std::filesystem;

namespace {

/// Runs `work` on the main thread and returns its result; at once when the
/// caller is the main thread.
template <class Work>
auto onMainThread(Work work) -> decltype(work()) {
    using Result = decltype(work());
    const auto queue = MainQueue::shared();
    // Posting and then waiting here would block the very thread that has to run the task.
    if (queue->isMainThread()) return work();
    // A packaged_task can only be moved, so the shared pointer is what lets the posted lambda be
    // copied.
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    auto future = task->get_future();
    queue->post([task] { (*task)(); });
    // Blocks until the main queue has run the work, which keeps the callers' by-reference captures
    // alive; an exception thrown by the work comes out here.
    return future.get();
}

fs::path commandFileIn(const fs::path& folder, IvraSuiteApp app) {
    return folder / (suiteapp::lowercasedName(app) + "-cmd.json");
}

// Takes the folder instead of a bus, so a listener's callback can use it with no bus object at
// hand. An absent result can mean no file, unreadable JSON, another target or a bad age.
std::optional<IvraSuiteCommandEnvelope> readPendingIn(const fs::path& folder, IvraSuiteApp app, Date now,
                                                      double maxAgeSeconds, bool remove) {
    const fs::path file = commandFileIn(folder, app);
    const auto contents = suite::readSuiteFile(file);
    if (!contents) return std::nullopt;
    // Removed before it is judged, so a bad or foreign command is not read again.
    if (remove) suite::removeSuiteFile(file);
    auto envelope = IvraSuiteCommandEnvelope::fromJson(*contents);
    if (!envelope || envelope->targetApp != app) return std::nullopt;
    const double age = std::chrono::duration<double>(now - envelope->timestamp).count();
    // The limit holds both ways: with 25, a command 20 s old or stamped 20 s ahead passes, and one
    // 30 s off is refused. The negated form also refuses when the limit is NaN, as a plain
    // "greater than" test would not.
    if (!(std::fabs(age) <= maxAgeSeconds)) return std::nullopt;
    return envelope;
}

std::string appName(IvraSuiteApp app) { return std::string(suiteapp::rawValue(app)); }

IvraSuiteCommandResult invalidPID() {
    // The values are matched to the result's fields by position, so reordering those fields would
    // silently swap stdout, stderr or summary.
    return {false, 2, "", "Invalid target PID.", IvraSuiteCommandTransport::unavailable(),
            ivraText("Invalid target process ID.", "Geçersiz hedef süreç kimliği.")};
}

// dispatchToApp also returns this when the command file cannot be written or the launch fails, so
// exit code 1 covers more than a missing app.
IvraSuiteCommandResult unavailable(IvraSuiteApp target) {
    const std::string a = appName(target);
    return {false, 1, "", a + " is not installed or unavailable.", IvraSuiteCommandTransport::unavailable(),
            ivraText(a + " is not installed.", a + " kurulu değil.")};
}

// Success here means the command was handed on, not that the target has acted on it.
IvraSuiteCommandResult dispatched(const IvraSuiteCommandEnvelope& envelope, IvraSuiteCommandTransport transport) {
    const std::string a = appName(envelope.targetApp);
    const std::string k(suitecommand::rawValue(envelope.kind));
    return {true, 0, "", "", std::move(transport), ivraText("Dispatched " + k + " to " + a + ".", a + " uygulamasına iletildi.")};
}

}  // namespace

IvraSuiteCommandBus& IvraSuiteCommandBus::shared() {
    static IvraSuiteCommandBus bus;
    return bus;
}

// The folder and the clock pointer are the whole state, so the copy of the bus that execute takes
// works on the same command files.
IvraSuiteCommandBus::IvraSuiteCommandBus(const std::optional<fs::path>& baseDirectory, std::shared_ptr<Clock> clock)
    : commandsDirectory_(baseDirectory.value_or(suite::defaultSuiteDirectory()) / "Commands"), clock_(std::move(clock)) {}

std::string IvraSuiteCommandBus::notificationName(IvraSuiteApp app) {
    return "com.velloro.suite.command." + suiteapp::lowercasedName(app);
}

fs::path IvraSuiteCommandBus::commandFile(IvraSuiteApp app) const { return commandFileIn(commandsDirectory_, app); }

bool IvraSuiteCommandBus::enqueue(const IvraSuiteCommandEnvelope& envelope) const {
    std::string text;
    // An envelope that cannot be turned into JSON counts as a failed write, and a command already
    // waiting in the file stays untouched.
    try {
        text = envelope.toJson();
    } catch (const std::exception&) {
        return false;
    }
    return suite::writeSuiteFile(commandFile(envelope.targetApp), text);
}

std::optional<IvraSuiteCommandEnvelope> IvraSuiteCommandBus::readPending(IvraSuiteApp app, Date now,
                                                                         double maxAgeSeconds, bool remove) const {
    return readPendingIn(commandsDirectory_, app, now, maxAgeSeconds, remove);
}

std::optional<IvraSuiteCommandEnvelope> IvraSuiteCommandBus::peekPendingCommand(IvraSuiteApp app, Date now,
                                                                                double maxAgeSeconds) const {
    return readPending(app, now, maxAgeSeconds, false);
}

// A stale, foreign or unreadable command is removed too, so an absent result does not mean that
// the file was missing.
std::optional<IvraSuiteCommandEnvelope> IvraSuiteCommandBus::consumePendingCommand(IvraSuiteApp app, Date now,
                                                                                   double maxAgeSeconds) const {
    return readPending(app, now, maxAgeSeconds, true);
}

SuiteObservation IvraSuiteCommandBus::startListening(
    IvraSuiteApp app, std::function<void(const IvraSuiteCommandEnvelope&)> handler) const {
    // Captures the folder and not the bus, so listening does not depend on this object's lifetime.
    // The post observer and the start-up check share one handler through the pointer.
    auto consumeAndHandle = [folder = commandsDirectory_, app,
                             shared = std::make_shared<std::function<void(const IvraSuiteCommandEnvelope&)>>(
                                 std::move(handler))] {
        MainQueue::shared()->post([folder, app, shared] {
            // Age is measured when this task runs, not when the post arrived: if the main queue is
            // busy for 30 s, the command is over the 25 s limit and is dropped. Two quick sends
            // may leave one file and two posts; the first task then takes the newer command and
            // the second finds nothing.
            if (auto envelope = readPendingIn(folder, app, std::chrono::system_clock::now(), listenerMaxAgeSeconds, true))
                (*shared)(*envelope);
        });
    };
    auto bus = platform::SessionBus::shared();
    // Observing starts before the check is scheduled, so a command written in between is still
    // noticed. The post's own arguments are ignored because the command is in the file.
    const auto token = bus->observe(notificationName(app), [consumeAndHandle](const std::string&, const std::string&) {
        consumeAndHandle();
    });
    // A sender that launched us wrote its command before we listened.
    Timer startupCheck = clock_->schedule(startupCheckDelay, consumeAndHandle);
    return SuiteObservation(std::move(bus), token, std::move(startupCheck));
}

// Unlike startListening this makes no start-up check, so a change posted before the call is not
// reported.
SuiteObservation IvraSuiteCommandBus::observeDataChanged(IvraSuiteApp app, std::function<void()> handler) const {
    auto bus = platform::SessionBus::shared();
    const auto token = bus->observe(IvraSuiteCLIBridge::dataChangedNotificationName(app),
                                    [shared = std::make_shared<std::function<void()>>(std::move(handler))](
                                        const std::string&, const std::string&) {
                                        MainQueue::shared()->post([shared] { (*shared)(); });
                                    });
    return SuiteObservation(std::move(bus), token);
}

IvraSuiteCommandEnvelope IvraSuiteCommandBus::makeEnvelope(IvraSuiteCommandKind kind, IvraSuiteApp from,
                                                           IvraSuiteApp to, std::optional<std::int32_t> targetPID,
                                                           std::optional<std::string> targetName,
                                                           std::optional<std::string> payload) const {
    // Command files hold whole-second dates, so the timestamp is brought to that precision here.
    // Ages measured from it can therefore be off by a fraction of a second.
    return {Uuid::random(), wholeSeconds(std::chrono::system_clock::now()), from, to, kind, targetPID,
            std::move(targetName), std::move(payload)};
}

IvraSuiteCommandResult IvraSuiteCommandBus::dispatchToApp(const IvraSuiteCommandEnvelope& envelope,
                                                          bool launchIfNeeded, bool bringToFront) const {
    const IvraSuiteApp target = envelope.targetApp;
    // Overlay kinds do not bring the target forward, even when the caller asks for it.
    const bool front = bringToFront && suitecommand::executionStyle(envelope.kind) == IvraSuiteCommandExecutionStyle::openUI;
    if (suiteapp::isRunning(target)) {
        // The file must be in place before the post, or the target could wake, find nothing and
        // leave the command waiting.
        if (!enqueue(envelope)) return unavailable(target);
        platform::SessionBus::shared()->post(notificationName(target));
        if (front) suiteapp::launch(target);
        return dispatched(envelope, IvraSuiteCommandTransport::liveDaemonSilentIPC());
    }
    // The write comes last in the condition, so no file is left for an app that is not installed
    // or may not be launched. The launched app has to listen in time: starting after 20 s, it
    // checks at 20.35 s and accepts the command, but after 26 s it drops it.
    if (launchIfNeeded && suiteapp::isInstalled(target) && enqueue(envelope)) {
        // No post: the launched app finds the file in its start-up check.
        if (!suiteapp::launch(target)) return unavailable(target);
        return dispatched(envelope, IvraSuiteCommandTransport::guiLaunch());
    }
    return unavailable(target);
}

// Apart from the invalid-PID case the future comes from std::async, so destroying it waits for the
// task. Discarding it on the main thread can hang, since the task may itself be waiting for the
// main queue.
std::future<IvraSuiteCommandResult> IvraSuiteCommandBus::execute(
    IvraSuiteCommandKind kind, IvraSuiteApp from, IvraSuiteApp to, std::optional<std::int32_t> targetPID,
    std::optional<std::string> targetName, std::optional<std::string> payload, bool launchIfNeeded, bool bringToFront,
    std::vector<fs::path> extraCLISearchDirectories, double timeoutSeconds) const {
    // PID 1 is the init process, and zero or negative values do not name a single process. An
    // absent PID is allowed.
    if (targetPID && *targetPID <= 1) {
        std::promise<IvraSuiteCommandResult> done;
        done.set_value(invalidPID());
        return done.get_future();
    }
    const IvraSuiteCommandEnvelope envelope =
        makeEnvelope(kind, from, to, targetPID, std::move(targetName), std::move(payload));
    // The task keeps its own copy of the bus: the caller's may be gone before the tool ends.
    return std::async(std::launch::async, [bus = *this, envelope, launchIfNeeded, bringToFront,
                                           folders = std::move(extraCLISearchDirectories), timeoutSeconds] {
        if (!suitecommand::isHeadlessFeature(envelope.kind)) {
            return onMainThread([&] { return bus.dispatchToApp(envelope, launchIfNeeded, bringToFront); });
        }
        // Once the bridge returns a result it is final, even a failed one; the file route is taken
        // only when it returns nothing.
        if (auto ran = IvraSuiteCLIBridge::runCLI(envelope, folders, timeoutSeconds)) return *ran;
        const std::string a = appName(envelope.targetApp);
        const std::string k(suitecommand::rawValue(envelope.kind));
        // A headless command never launches its target.
        if (!onMainThread([&] { return suiteapp::isRunning(envelope.targetApp); })) {
            return IvraSuiteCommandResult{false, 127, "", a + " CLI is unavailable and " + a + " is not running.",
                                          IvraSuiteCommandTransport::unavailable(),
                                          ivraText(a + " CLI not found and app is not running in background.",
                                                   a + " CLI bulunamadı ve arka planda çalışmıyor.")};
        }
        // Write and post share one main-thread task, which keeps their order and lets no other
        // main-queue work of this process come between them.
        const bool written = onMainThread([&] {
            if (!bus.enqueue(envelope)) return false;
            platform::SessionBus::shared()->post(notificationName(envelope.targetApp));
            return true;
        });
        if (!written) {
            // The transport names the route that was tried, although nothing was delivered.
            return IvraSuiteCommandResult{false, 1, "", "Failed to enqueue silent IPC command.",
                                          IvraSuiteCommandTransport::liveDaemonSilentIPC(),
                                          ivraText("Failed to send command to " + a + ".",
                                                   a + " uygulamasına komut gönderilemedi.")};
        }
        return IvraSuiteCommandResult{true, 0, "", "", IvraSuiteCommandTransport::liveDaemonSilentIPC(),
                                      ivraText("Sent " + k + " silently to running " + a + ".",
                                               a + " arka plan işlemine sessizce iletildi.")};
    });
}

bool IvraSuiteCommandBus::send(IvraSuiteCommandKind kind, IvraSuiteApp from, IvraSuiteApp to,
                               std::optional<std::int32_t> targetPID, std::optional<std::string> targetName,
                               std::optional<std::string> payload, bool launchIfNeeded, bool bringToFront) const {
    if (targetPID && *targetPID <= 1) return false;
    const IvraSuiteCommandEnvelope envelope =
        makeEnvelope(kind, from, to, targetPID, std::move(targetName), std::move(payload));
    if (!suitecommand::isHeadlessFeature(kind)) return dispatchToApp(envelope, launchIfNeeded, bringToFront).succeeded;
    // Without a command line for this kind, or without an installed tool, control falls through to
    // the command file.
    if (const auto commandLine = IvraSuiteCLIBridge::invocation(envelope)) {
        if (auto tool = suiteapp::cliExecutableURL(commandLine->targetApp)) {
            // The outcome is not awaited and is dropped. The thread is given
            // everything it needs: it may still start while the process ends,
            // when the suite's tables are being destroyed.
            std::thread([tool = std::move(*tool), arguments = commandLine->arguments] {
                IvraSuiteCLIBridge::runExecutable(tool, arguments, 45);
            }).detach();
            // True says only that the thread was started; a tool that fails later is not reported.
            return true;
        }
    }
    // The running check comes first, so a target that is not running gets no file and, as in
    // execute, is not launched for a headless kind.
    if (!suiteapp::isRunning(to) || !enqueue(envelope)) return false;
    platform::SessionBus::shared()->post(notificationName(to));
    return true;
}

}  // namespace ivra
