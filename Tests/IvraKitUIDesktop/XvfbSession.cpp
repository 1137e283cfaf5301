#include "XvfbSession.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "IvraKit/System/BinaryLocator.hpp"
#include "IvraKitUIDesktop/DesktopBounds.hpp"
#include "IvraKitUIDesktop/ReadLine.hpp"

namespace ivra::ui::testing {


XvfbSession& XvfbSession::shared() {
    static XvfbSession session;
    return session;
}

bool XvfbSession::start() {
    const auto xvfb = IvraBinaryLocator::locate("Xvfb", std::nullopt);
    if (!xvfb) {
        skipReason_ = "Xvfb is not installed (Debian package xvfb): tests that need a real X server are skipped";
        return false;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        skipReason_ = "could not make a pipe for Xvfb";
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        skipReason_ = "could not start Xvfb";
        return false;
    }
    if (child == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        const std::string path = xvfb->string();
        // No key repeats ("-r"): a key held past the delay on a loaded machine is not typed twice.
        execl(path.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
              "-noreset", "-r", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    const std::string number = readLine(fds[0], static_cast<int>(serverStartLimit.count()));
    close(fds[0]);
    if (number.empty()) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        skipReason_ = "Xvfb did not start (no display number within " +
                      std::to_string(serverStartLimit.count() / 1000) + " s)";
        return false;
    }
    pid_ = child;
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    startSessionBus();
    skipReason_.clear();
    return true;
}

// Without a session bus, GDBus (GLib's settings back-end) and libdbus (Qt) autolaunch one through
// dbus-launch where dbus-x11 is installed, and that bus ends with the X server. GDBus ends the process
// with SIGTERM once its session bus goes away, even while the process exits (the settings back-end
// watches the bus from a thread of its own). So the bus started here outlives every test: nothing stops
// it before the process ends, and the kernel ends it then (PR_SET_PDEATHSIG). Without dbus-daemon the
// process gets no bus at all, rather than one tied to the X server.
void XvfbSession::startSessionBus() {
    const auto daemon = IvraBinaryLocator::locate("dbus-daemon", std::nullopt);
    int fds[2];
    if (daemon && pipe(fds) == 0) {
        const std::string path = daemon->string();
        const std::string print = "--print-address=" + std::to_string(fds[1]);
        const pid_t parent = getpid();
        const pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(0);
            close(fds[0]);
            // Its output (and that of the services it starts) stays out of the test's.
            const int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            execl(path.c_str(), "dbus-daemon", "--session", "--nofork", print.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        const std::string address =
            child > 0 ? readLine(fds[0], static_cast<int>(serverStartLimit.count())) : std::string();
        close(fds[0]);
        if (!address.empty()) {
            setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
            return;
        }
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

XvfbSession::~XvfbSession() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace ivra::ui::testing
