#pragma once
// A private desktop for one test: Xvfb, a session bus, an XEmbed tray host
// (trayer) and a home of its own, then the real lumbra-studio started in it.
// Everything is stopped at the end; nothing reaches the developer's session.

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <csignal>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <sys/types.h>
#include <vector>

#include "IvraKitUIDesktop/DesktopBounds.hpp"

extern char** environ;

namespace lumbra::app::testing {

using ivra::ui::testing::commandLimit;
using ivra::ui::testing::reactionLimit;
using ivra::ui::testing::recognitionLimit;

/// What text recognition made of an image. A reading that did not end in time
/// says so, so that a failure tells a slow machine from a screen that shows
/// something else.
struct TextReading {
    enum class Outcome { read, timedOut, failed };
    Outcome outcome = Outcome::failed;
    std::string text;
    /// Why there is no text (a failed step), for the message.
    std::string failure;
    double seconds = 0;

    bool contains(const std::string& words) const { return text.find(words) != std::string::npos; }
    /// One line for a failure message: the text read, or why there is none.
    std::string describe() const;
};

class StudioDesktopSession {
public:
    /// Starts the desktop; on failure `skipReason` says what is missing.
    bool start();
    ~StudioDesktopSession();

    const std::string& skipReason() const { return skipReason_; }
    const std::string& home() const { return home_; }
    std::string stateFile() const { return home_ + "/studio-state.json"; }

    /// Starts lumbra-studio in the background with `arguments`.
    pid_t launchStudio(const std::vector<std::string>& arguments = {});
    /// Waits for a studio started here to end: its wait status, or -1 when it did not end within `limit`.
    int waitForStudio(pid_t pid, std::chrono::milliseconds limit);
    /// What a studio started here wrote on its error stream.
    std::string studioErrors(pid_t pid) const;
    /// Ends the X server, as a logout does (SIGKILL: at once, without closing its clients).
    void endDisplay(int signal = SIGTERM) const;
    /// Runs a program to its end: its exit status, or -1 when it did not end within `limit`.
    int run(const std::vector<std::string>& command, std::chrono::milliseconds limit = commandLimit,
            std::string* output = nullptr);
    /// The whole standard output of a short command (empty on failure).
    std::string capture(const std::vector<std::string>& command);
    /// The text tesseract reads in `image`, with `options` after the image and output names.
    TextReading readText(const std::string& image, const std::vector<std::string>& options = {});
    /// The state the running studio last wrote.
    std::string state() const;

    static bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = reactionLimit);

private:
    /// `run`, also saying whether the command was stopped at its limit.
    int runBounded(const std::vector<std::string>& command, std::chrono::milliseconds limit, std::string* output,
                   bool& timedOut);
    pid_t spawn(const std::vector<std::string>& command, int outputFD = -1, const std::string& errorFile = {});
    void stop(pid_t& pid);

    std::string skipReason_ = "the private desktop was not started";
    std::string home_;
    pid_t xvfb_ = -1;
    pid_t bus_ = -1;
    pid_t tray_ = -1;
    std::vector<pid_t> studios_;
    std::vector<std::pair<pid_t, std::string>> errorFiles_;
};

/// Starts a command with its output and errors in `outputFile`: its id, or -1.
/// (posix_spawn, not fork: the studio's side runs it beside Qt's threads.)
inline pid_t spawnWithOutput(const std::vector<std::string>& command, const std::string& outputFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

/// The child's wait status, or -1 when it did not end within `limit`.
inline int waitFor(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

/// The studio window's title, which the X tools find it by.
inline constexpr const char* windowTitle = "Lumbra — by Velloro";

/// From the studio's own process: whether its window came on screen (xdotool
/// finds it only once the event loop has shown it).
inline bool studioWindowShown() {
    return StudioDesktopSession::waitUntil([] {
        const pid_t search =
            spawnWithOutput({"/usr/bin/env", "xdotool", "search", "--onlyvisible", "--name", windowTitle}, "/dev/null");
        const int status = search > 0 ? waitFor(search, commandLimit) : -1;
        return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    });
}

inline std::string contents(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace lumbra::app::testing
