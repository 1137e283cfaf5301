#pragma once
// One line from a pipe within a time limit: how the desktop tests read the
// display number Xvfb prints and the address a private dbus-daemon prints.

#include <poll.h>
#include <unistd.h>

#include <string>

namespace ivra::ui::testing {

/// One line from `fd` within `limit` milliseconds, without its line end (empty when none came).
inline std::string readLine(int fd, int limit) {
    std::string text;
    pollfd waiting{fd, POLLIN, 0};
    while (text.find('\n') == std::string::npos && poll(&waiting, 1, limit) > 0) {
        char buffer[256];
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace ivra::ui::testing
