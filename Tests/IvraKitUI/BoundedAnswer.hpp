#pragma once
// A question that might never return, asked in a child of the test process:
// a test can show that it hangs (and fail) without hanging the suite.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace ivra::ui::testing {

/// What `ask` returns, asked in a forked child of this process (which shares
/// its state as it was at the fork and keeps what it changes to itself); the
/// child is killed and nothing is returned when it does not answer within
/// `bound`. `ask` runs on the child's only thread and must not use the test
/// framework's checks: the parent checks what it answered.
inline std::optional<std::string> answerWithin(const std::function<std::string()>& ask, std::chrono::seconds bound) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(ends[0]);
        close(ends[1]);
        return std::nullopt;
    }
    if (child == 0) {
        close(ends[0]);
        const std::string answer = ask();
        for (std::size_t written = 0; written < answer.size();) {
            const ssize_t count = write(ends[1], answer.data() + written, answer.size() - written);
            if (count <= 0 && errno != EINTR) _exit(1);
            if (count > 0) written += static_cast<std::size_t>(count);
        }
        _exit(0);
    }
    close(ends[1]);
    std::string answer;
    bool whole = false;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{ends[0], POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[4096];
        const ssize_t count = read(ends[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) break;
        if (count == 0) {
            whole = true;
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(count));
    }
    close(ends[0]);
    if (!whole) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!whole || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return answer;
}

}  // namespace ivra::ui::testing
