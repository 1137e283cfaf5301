#pragma once
// Suite commands between the suite's apps: a sender writes the target's
// command file (one slot per target) and wakes it with a session-bus post, or,
// for a headless kind, runs the target's tool instead. A target listens for
// its post and consumes its file: removed first, then checked for target and
// age (25 s), then handed to its handler on the main thread.

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IvraKit/Foundation/Clock.hpp"
#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/System/IvraSuiteCommand.hpp"
#include "IvraKit/System/IvraSuiteObservation.hpp"

namespace ivra {

class IvraSuiteCommandBus {
public:
    /// Age beyond which a listener drops a command, in either direction.
    static constexpr double listenerMaxAgeSeconds = 25;
    /// Delay of a listener's one check for a command written before it listened.
    static constexpr std::chrono::milliseconds startupCheckDelay{350};

    /// The process-wide bus on the default folder.
    static IvraSuiteCommandBus& shared();

    /// Commands live in `baseDirectory`/Commands (default: the suite folder's
    /// Commands). `clock` times the start-up check. Nothing is created here.
    explicit IvraSuiteCommandBus(const std::optional<std::filesystem::path>& baseDirectory = std::nullopt,
                                 std::shared_ptr<Clock> clock = Clock::steady());

    /// "com.velloro.suite.command." + the target's raw value lower-cased.
    static std::string notificationName(IvraSuiteApp app);

    const std::filesystem::path& commandsDirectory() const { return commandsDirectory_; }
    /// "<raw value lower-cased>-cmd.json" in the command folder.
    std::filesystem::path commandFile(IvraSuiteApp app) const;

    /// Writes the envelope into its target's command file, replacing any command waiting there.
    bool enqueue(const IvraSuiteCommandEnvelope& envelope) const;
    /// The app's pending command when it is for the app and fresh; the file stays.
    std::optional<IvraSuiteCommandEnvelope> peekPendingCommand(IvraSuiteApp app, Date now,
                                                               double maxAgeSeconds = listenerMaxAgeSeconds) const;
    /// Removes the app's command file and returns its command when it is for the app and fresh.
    std::optional<IvraSuiteCommandEnvelope> consumePendingCommand(IvraSuiteApp app, Date now,
                                                                  double maxAgeSeconds = listenerMaxAgeSeconds) const;

    /// Calls `handler` on the main thread with each fresh command for `app`:
    /// on each post of its notification, and once `startupCheckDelay` after listening.
    SuiteObservation startListening(IvraSuiteApp app, std::function<void(const IvraSuiteCommandEnvelope&)> handler) const;
    /// Calls `handler` on the main thread on each post of the app's data-changed notification.
    SuiteObservation observeDataChanged(IvraSuiteApp app, std::function<void()> handler) const;

    /// Delivers a command and reports how. The tool runs on the future's
    /// thread; the running check, the write, the post and a launch run on the
    /// main thread (the caller must keep its main queue turning while it waits).
    std::future<IvraSuiteCommandResult> execute(IvraSuiteCommandKind kind, IvraSuiteApp from, IvraSuiteApp to,
                                                std::optional<std::int32_t> targetPID = std::nullopt,
                                                std::optional<std::string> targetName = std::nullopt,
                                                std::optional<std::string> payload = std::nullopt,
                                                bool launchIfNeeded = false, bool bringToFront = false,
                                                std::vector<std::filesystem::path> extraCLISearchDirectories = {},
                                                double timeoutSeconds = 45) const;

    /// The same delivery on the calling (main) thread without waiting for a
    /// tool: true when the command was handed on.
    bool send(IvraSuiteCommandKind kind, IvraSuiteApp from, IvraSuiteApp to,
              std::optional<std::int32_t> targetPID = std::nullopt, std::optional<std::string> targetName = std::nullopt,
              std::optional<std::string> payload = std::nullopt, bool launchIfNeeded = false,
              bool bringToFront = false) const;

private:
    IvraSuiteCommandEnvelope makeEnvelope(IvraSuiteCommandKind kind, IvraSuiteApp from, IvraSuiteApp to,
                                          std::optional<std::int32_t> targetPID, std::optional<std::string> targetName,
                                          std::optional<std::string> payload) const;
    /// Step 4 of a delivery for overlay and open-UI kinds, on the main thread.
    IvraSuiteCommandResult dispatchToApp(const IvraSuiteCommandEnvelope& envelope, bool launchIfNeeded,
                                         bool bringToFront) const;
    std::optional<IvraSuiteCommandEnvelope> readPending(IvraSuiteApp app, Date now, double maxAgeSeconds,
                                                        bool remove) const;

    std::filesystem::path commandsDirectory_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace ivra
