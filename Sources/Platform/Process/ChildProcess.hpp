#pragma once
// Starting programs with an argument vector (never a shell line) and waiting
// for them. Every descriptor made here is close-on-exec. A ChildProcess gets
// its three standard streams and, besides them, every descriptor this process
// left open without close-on-exec; it starts with an empty signal mask and the
// default action for every signal.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace platform {

/// What a finished tool run left: its exit status (128 + signal number when a
/// signal ended it) and its two output streams, in full.
struct CommandResult {
    int exitCode = 0;
    std::string standardOutput;
    std::string standardError;
};

/// Runs one tool to its end. Throws std::system_error when it cannot be
/// started; a non-zero exit status is returned, never thrown. The real one
/// goes through the kit's process runner; tests pass fakes.
using CommandRunner =
    std::function<CommandResult(const std::string& executable, const std::vector<std::string>& arguments)>;


/// A started child whose standard output is a descriptor the caller chose
/// (for example one end of a socket pair) and whose standard error is piped.
class ChildProcess {
public:
    /// Throws std::system_error when the child cannot be started.
    ChildProcess(const std::string& executable, const std::vector<std::string>& arguments, int standardOutputFd);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    /// Without blocking: has the child ended? Its status is kept.
    bool hasExited();
    /// Blocks until the child has ended.
    void waitForExit();
    /// SIGTERM, when it is still running.
    void terminate();
    /// Exit status after the end (128 + signal number for a signal).
    int exitStatus() const { return status_; }
    /// Reads the standard-error pipe to its end (call after the exit).
    std::string readStandardError();

private:
    pid_t pid_ = -1;
    int stderrFd_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

/// True when `path` names an executable regular file.
bool isExecutableFile(const std::string& path);

}  // namespace platform
