#include "XvfbSession.hpp"

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "IvraKit/System/BinaryLocator.hpp"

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
        execl(path.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
              "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd waiting{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&waiting, 1, 15000) > 0) {
        char buffer[16];
        const ssize_t count = read(fds[0], buffer, sizeof buffer);
        if (count <= 0) break;
        number.append(buffer, static_cast<std::size_t>(count));
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        skipReason_ = "Xvfb did not start (no display number within 15 s)";
        return false;
    }
    pid_ = child;
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    skipReason_.clear();
    return true;
}

XvfbSession::~XvfbSession() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace ivra::ui::testing
