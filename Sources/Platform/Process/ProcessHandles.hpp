#pragma once
// Signalling another process without racing pid reuse: a pidfd pins the
// process it was opened for, so facts read after opening it (its start time
// in /proc/<pid>/stat) describe the process the signal reaches. The real
// implementation uses pidfd_open and pidfd_send_signal; tests use the fake.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// The parts of /proc/<pid>/stat the lock resolver needs.
struct ProcessStat {
    std::string name;              ///< the kernel's command name (comm), at most 15 bytes
    std::uint64_t startTime = 0;   ///< clock ticks after boot (field 22)
};

/// Parses the text of /proc/<pid>/stat; the name may hold blanks and ")".
std::optional<ProcessStat> parseProcessStat(std::string_view text);

class ProcessHandles {
public:
    virtual ~ProcessHandles() = default;
    /// A handle pinned to the process now holding `pid`; -1 when there is none.
    virtual int open(pid_t pid) = 0;
    /// /proc/<pid>/stat of the process now holding `pid`.
    virtual std::optional<ProcessStat> stat(pid_t pid) = 0;
    /// The executable's path (/proc/<pid>/exe); none when it cannot be read.
    virtual std::optional<std::string> executablePath(pid_t pid) = 0;
    /// Delivers `signal` through the handle; false when that fails.
    virtual bool sendSignal(int handle, int signal) = 0;
    virtual void close(int handle) = 0;
};

class LinuxProcessHandles final : public ProcessHandles {
public:
    explicit LinuxProcessHandles(std::string procRoot = "/proc") : procRoot_(std::move(procRoot)) {}
    int open(pid_t pid) override;
    std::optional<ProcessStat> stat(pid_t pid) override;
    std::optional<std::string> executablePath(pid_t pid) override;
    bool sendSignal(int handle, int signal) override;
    void close(int handle) override;

private:
    std::string procRoot_;
};

/// Processes as a table; `replace` stands a new process in an old one's pid.
class FakeProcessHandles final : public ProcessHandles {
public:
    struct Process {
        ProcessStat stat;
        std::string executable;
        bool alive = true;
    };
    std::map<pid_t, Process> processes;
    /// (pid, signal) of every signal delivered.
    std::vector<std::pair<pid_t, int>> delivered;

    int open(pid_t pid) override;
    std::optional<ProcessStat> stat(pid_t pid) override;
    std::optional<std::string> executablePath(pid_t pid) override;
    bool sendSignal(int handle, int signal) override;
    void close(int handle) override;

private:
    std::map<int, std::pair<pid_t, std::uint64_t>> handles_;
    int nextHandle_ = 100;
};

}  // namespace platform
