/*
 * Builds a private X11 desktop out of child processes, runs the studio in it and takes it all down
 * again. start() sets variables in this process's own environment and spawn() passes them on, so
 * the order counts: the home folder and settings first, then the X server, then the bus and the
 * tray host, which inherit its display number. Short helper commands go through runBounded(),
 * which holds them to a time limit; capture() and readText() build on it. Stored process ids go
 * back to -1 once the process is reaped, and the destructor relies on this to stop just what is
 * left.
 */
#include "StudioDesktopSession.hpp"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "IvraKit/System/BinaryLocator.hpp"
#include "IvraKitUIDesktop/ReadLine.hpp"

namespace lumbra::app::testing {

using ivra::ui::testing::readLine;
using ivra::ui::testing::serverStartLimit;

std::string TextReading::describe() const {
    std::ostringstream line;
    // Three significant digits, not three decimals: 1.23456 prints as 1.23 and 12.345 as 12.3.
    line.precision(3);
    switch (outcome) {
    case Outcome::read:
        line << "read \"" << text << "\" in " << seconds << " s";
        break;
    case Outcome::timedOut:
        line << "timed out: the recognition did not end within "
             << std::chrono::duration<double>(recognitionLimit).count() << " s, so nothing was read";
        break;
    case Outcome::failed:
        line << "failed after " << seconds << " s: " << failure;
        break;
    }
    return line.str();
}


bool StudioDesktopSession::start() {
    // Checked before anything is created or set, so a skip here leaves the environment as it was
    // and no process behind.
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "trayer", "dbus-daemon", "xdg-open", "xdg-mime"}) {
        if (!ivra::IvraBinaryLocator::locate(tool, std::nullopt)) {
            skipReason_ = std::string(tool) + " is not installed (scripts/deps/desktop2.txt, studiodesktop.txt): "
                          "the studio's desktop tests are skipped";
            return false;
        }
    }
    const std::string studio = std::string(LUMBRA_BINARY_DIR) + "/lumbra-studio";
    if (access(studio.c_str(), X_OK) != 0) {
        skipReason_ = "lumbra-studio is not built";
        return false;
    }
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/lumbra-studio-desktop-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        skipReason_ = "no scratch folder";
        return false;
    }
    // From here on the destructor has a folder to remove, even when a later step returns false.
    home_ = pattern;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const std::string folder = home_ + "/" + name;
        std::filesystem::create_directories(folder);
        // XDG_RUNTIME_DIR has to be accessible to its owner alone; the other folders simply get
        // the same mode.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        setenv(name, folder.c_str(), 1);
    }
    setenv("HOME", home_.c_str(), 1);
    // The installed-entry test finds the program the way the desktop would: on the PATH.
    const char* path = std::getenv("PATH");
    setenv("PATH", (std::string(LUMBRA_BINARY_DIR) + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    setenv("LUMBRA_STUDIO_STATE_FILE", stateFile().c_str(), 1);
    // Qt is held to X11 and the Wayland socket name is dropped, so that the programs started later
    // connect to the private X server and not to the developer's compositor.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    // With these two set, xdg-open and xdg-mime would pick the handlers of the desktop the tests
    // were launched from.
    unsetenv("DESKTOP_SESSION");
    unsetenv("XDG_CURRENT_DESKTOP");

    // The X server: a screen larger than the window, so the window keeps its size.
    // No key repeats ("-r"): on a loaded machine a typed key may stay down
    // past the repeat delay before its release comes, and would be typed twice.
    int fds[2];
    if (pipe(fds) != 0) return false;
    // With -displayfd the server picks a free display number itself and writes it to the pipe once
    // it is ready. The last argument, -2 - fd, asks spawn() to leave that descriptor open in the
    // child.
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                   "-noreset", "-r"},
                  -2 - fds[1]);
    // The parent's copy of the write end must go before the read: if the server dies, the pipe
    // then has no writer left and reports its end.
    close(fds[1]);
    const std::string display = readLine(fds[0], static_cast<int>(serverStartLimit.count()));
    close(fds[0]);
    if (display.empty()) {
        skipReason_ = "Xvfb did not start";
        return false;
    }
    // The server writes the bare number, so 99 becomes ":99".
    setenv("DISPLAY", (":" + display).c_str(), 1);

    // A session bus of the test's own.
    if (pipe(fds) != 0) return false;
    // --nofork keeps the daemon as our direct child, so bus_ is the id that stop() can signal and
    // reap.
    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fds[1])}, -2 - fds[1]);
    close(fds[1]);
    const std::string address = readLine(fds[0], static_cast<int>(serverStartLimit.count()));
    close(fds[0]);
    if (address.empty()) {
        skipReason_ = "dbus-daemon did not start";
        return false;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    // The tray host; it owns the tray selection once its panel is mapped.
    tray_ = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                   "--SetDockType", "true"});
    // xdotool exits with an error while no window matches, which capture() turns into an empty
    // string, so any output means the panel exists.
    if (!waitUntil([this] { return capture({"xdotool", "search", "--classname", "panel"}).size() > 0; })) {
        skipReason_ = "trayer did not show its panel";
        return false;
    }
    skipReason_.clear();
    return true;
}

// Also runs after a start() that gave up halfway: ids still at -1 and an empty home_ are passed
// over. Clients are stopped before the X server they are connected to, and the folder goes last
// because the studios write into it. The error_code overload keeps a failed removal from throwing
// out of the destructor.
StudioDesktopSession::~StudioDesktopSession() {
    for (pid_t& pid : studios_) stop(pid);
    stop(tray_);
    stop(bus_);
    stop(xvfb_);
    if (!home_.empty()) {
        std::error_code error;
        std::filesystem::remove_all(home_, error);
    }
}

// Forks and executes a command, returning its id to the parent. outputFD has three meanings: 0 or
// more becomes the child's standard output, -1 discards the output, and anything lower discards it
// too but keeps descriptor -2 - outputFD open. For descriptor 5 the caller passes -7, and -2 -
// (-7) gives 5 again.
pid_t StudioDesktopSession::spawn(const std::vector<std::string>& command, int outputFD, const std::string& errorFile) {
    const pid_t child = fork();
    if (child != 0) return child;
    // A negative outputFD below -1 names a descriptor the child keeps (a pipe's write end).
    const int keep = outputFD < -1 ? -2 - outputFD : -1;
    if (outputFD >= 0) {
        dup2(outputFD, STDOUT_FILENO);
    } else {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
    }
    const int errors = errorFile.empty() ? open("/dev/null", O_WRONLY)
                                         : open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The copy made by dup2 does not carry O_CLOEXEC, so the error stream survives the exec.
    dup2(errors, STDERR_FILENO);
    // Drops inherited descriptors below 256, among them the pipe ends of the parent. A write end
    // left open in a child would keep the reader from seeing the end of the output.
    for (int fd = 3; fd < 256; ++fd)
        if (fd != keep) close(fd);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when the exec failed. _exit skips the exit handlers and stream buffers copied
    // from the parent; run() then reports 127, as a shell does for a command it cannot find.
    _exit(127);
}

// Asks with SIGTERM, checks every 100 ms for about 5 seconds (50 rounds), then uses SIGKILL and
// waits. The id is reset through the reference, so a second call does nothing and cannot signal an
// unrelated process that was given the same number.
void StudioDesktopSession::stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int wait = 0; wait < 50; ++wait) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

pid_t StudioDesktopSession::launchStudio(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{std::string(LUMBRA_BINARY_DIR) + "/lumbra-studio"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // What the studio says on its error stream is kept, to name the cause when it ends badly.
    const std::string errors = home_ + "/studio-" + std::to_string(errorFiles_.size()) + ".stderr";
    // The file number is the count of earlier launches, so the first studio writes
    // studio-0.stderr. Entries are never removed, which keeps the names distinct.
    const pid_t pid = spawn(command, -1, errors);
    studios_.push_back(pid);
    errorFiles_.emplace_back(pid, errors);
    return pid;
}

// Still works after the studio has ended, since its entry and file stay until the session is
// destroyed. An unknown id gives an empty string.
std::string StudioDesktopSession::studioErrors(pid_t pid) const {
    for (const auto& [launched, file] : errorFiles_) {
        if (launched != pid) continue;
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    return {};
}

// Returns the raw wait status, to be taken apart with WIFEXITED and the like, not an exit code.
// After a timeout the studio keeps running and stays listed for the destructor.
int StudioDesktopSession::waitForStudio(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The process is reaped and its id may be reused, so the destructor must not signal it.
    for (pid_t& studio : studios_)
        if (studio == pid) studio = -1;
    return status;
}

// Only sends the signal; xvfb_ keeps its value so that the destructor still reaps the server.
void StudioDesktopSession::endDisplay(int signal) const {
    if (xvfb_ > 0) kill(xvfb_, signal);
}

int StudioDesktopSession::run(const std::vector<std::string>& command, std::chrono::milliseconds limit,
                              std::string* output) {
    bool timedOut = false;
    return runBounded(command, limit, output, timedOut);
}

// Output is appended to the string, and is read while the command runs: a command that fills the
// pipe would otherwise block on writing and never end. A result of -1 covers a timeout as well as
// an end by signal, and timedOut tells them apart.
int StudioDesktopSession::runBounded(const std::vector<std::string>& command, std::chrono::milliseconds limit,
                                     std::string* output, bool& timedOut) {
    timedOut = false;
    int fds[2] = {-1, -1};
    if (output != nullptr && pipe(fds) != 0) return -1;
    pid_t pid = spawn(command, output != nullptr ? fds[1] : -1);
    // Without this the last read loop would never see the end of the pipe, as this process would
    // still count as a writer.
    if (output != nullptr) close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        if (output != nullptr) {
            pollfd waiting{fds[0], POLLIN, 0};
            if (poll(&waiting, 1, 20) > 0) {
                char buffer[4096];
                const ssize_t count = read(fds[0], buffer, sizeof buffer);
                if (count > 0) output->append(buffer, static_cast<std::size_t>(count));
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            stop(pid);
            if (output != nullptr) close(fds[0]);
            timedOut = true;
            return -1;
        }
    }
    // The command may have written more between the last poll and its end, so what is left in the
    // pipe is collected here.
    if (output != nullptr) {
        char buffer[4096];
        ssize_t count;
        while ((count = read(fds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<std::size_t>(count));
        close(fds[0]);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string StudioDesktopSession::capture(const std::vector<std::string>& command) {
    std::string output;
    if (run(command, commandLimit, &output) != 0) return {};
    return output;
}

TextReading StudioDesktopSession::readText(const std::string& image, const std::vector<std::string>& options) {
    std::vector<std::string> command{"env", ivra::ui::testing::recognitionEnvironment, "tesseract", image, "-"};
    command.insert(command.end(), options.begin(), options.end());
    TextReading reading;
    bool timedOut = false;
    // env replaces itself with tesseract, so the status and the time limit apply to tesseract
    // directly. The "-" sends the text to standard output.
    const auto started = std::chrono::steady_clock::now();
    const int status = runBounded(command, recognitionLimit, &reading.text, timedOut);
    reading.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (timedOut) {
        reading.outcome = TextReading::Outcome::timedOut;
        reading.text.clear();
    } else if (status != 0) {
        // outcome is already failed by default, so only the message is filled in. If env cannot
        // find tesseract, it reads "tesseract exited with status 127".
        reading.failure = status < 0 ? std::string("tesseract was ended by a signal")
                                     : "tesseract exited with status " + std::to_string(status);
        reading.text.clear();
    } else {
        reading.outcome = TextReading::Outcome::read;
        // Trims trailing line ends and form feeds. The cast matters because bytes of UTF-8 text
        // can be negative as char, which isspace does not accept.
        while (!reading.text.empty() && std::isspace(static_cast<unsigned char>(reading.text.back())))
            reading.text.pop_back();
    }
    return reading;
}

// Gives an empty string while the studio has not yet written the file.
std::string StudioDesktopSession::state() const {
    std::ifstream in(stateFile());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool StudioDesktopSession::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One last check after the deadline, so a condition met during the final sleep still counts,
    // and a limit of zero still tests it once.
    return condition();
}

}  // namespace lumbra::app::testing
