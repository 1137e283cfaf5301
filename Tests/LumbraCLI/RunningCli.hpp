#pragma once
// lumbra-cli started in the background as a shell starts a command, for the
// tests that signal a run, watch what it holds, or wait for it to end.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "LumbraCLI/CardFixtures.hpp"

namespace lumbra::cli::testing {

// Its output goes to a file; it is killed with the test.
class RunningCli {
public:
    using Environment = std::map<std::string, std::string>;

    RunningCli(const std::vector<std::string>& arguments, const std::string& log)
        : RunningCli(arguments, Environment{}, log) {}
    RunningCli(const std::vector<std::string>& arguments, const Environment& environment, const std::string& log) {
        // Everything the child needs is made before the fork.
        std::vector<std::string> words{cliBinary()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ != 0) return;
        const int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (output < 0 || input < 0) _exit(127);
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        // Started as a shell starts a command, whatever the test process does with signals.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ~RunningCli() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    RunningCli(const RunningCli&) = delete;
    RunningCli& operator=(const RunningCli&) = delete;

    void signal(int number) const { kill(pid_, number); }
    pid_t pid() const { return pid_; }
    /// The exit status, or -signal when a signal ended it.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    /// Whether it has `path` open.
    bool holdsOpen(const std::string& path) const {
        namespace fs = std::filesystem;
        std::error_code error;
        // Between fork and exec the child still holds the test's own descriptors.
        if (!fs::equivalent("/proc/" + std::to_string(pid_) + "/exe", cliBinary(), error)) return false;
        const std::string descriptors = "/proc/" + std::to_string(pid_) + "/fd";
        for (fs::directory_iterator entry(descriptors, error), end; !error && entry != end; entry.increment(error))
            if (fs::read_symlink(entry->path(), error) == path) return true;
        return false;
    }
    /// Whether it ended within `limit`.
    bool endsWithin(std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    bool waited_ = false;
};

// Whether `condition` came true within a minute.
inline bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace lumbra::cli::testing
