/*
 * Starts one child with its standard error on a pipe and follows it until it has been waited for.
 * hasExited and waitForExit both set exited_; from then on no method waits for or signals the pid,
 * which the system may have given to another process. Reading standard error works once, because
 * it closes the pipe.
 */
#include "Platform/Process/ChildProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Platform/Process/SpawnProgram.hpp"

namespace platform {
namespace {

// Exit status 3 stays 3, while an end by SIGTERM (15) becomes 143.
int decodeStatus(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return raw;
}

void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// An interrupted wait is repeated; for another failure, such as no child with this pid, -1 becomes
// the status.
int waitBlocking(pid_t pid) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return decodeStatus(raw);
}

}  // namespace

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

ChildProcess::ChildProcess(const std::string& executable, const std::vector<std::string>& arguments,
                           int standardOutputFd) {
    int err[2] = {-1, -1};
    if (::pipe2(err, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    SpawnOptions options;
    options.standardOutput = standardOutputFd;
    options.standardError = err[1];
    // What this process deliberately left open across exec reaches the
    // launcher (a test's stand-in for pkexec passes such a descriptor on).
    options.keepOtherDescriptors = true;
    try {
        pid_ = spawnProgram(executable, arguments, options);
    } catch (...) {
        // The destructor does not run when a constructor throws, so both ends are closed here.
        closeQuietly(err[0]);
        closeQuietly(err[1]);
        throw;
    }
    // With a write end left open here, the pipe would never report end of file.
    closeQuietly(err[1]);
    stderrFd_ = err[0];
}

ChildProcess::~ChildProcess() {
    // Reaping keeps the child from staying a zombie; this blocks for as long as the child takes to
    // end after SIGTERM.
    if (!exited_ && pid_ > 0) {
        terminate();
        waitForExit();
    }
    closeQuietly(stderrFd_);
}

bool ChildProcess::hasExited() {
    if (exited_) return true;
    int raw = 0;
    // waitpid gives 0 while the child runs, which leaves exited_ false.
    const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
        exited_ = true;
        status_ = decodeStatus(raw);
    }
    return exited_;
}

void ChildProcess::waitForExit() {
    if (exited_) return;
    status_ = waitBlocking(pid_);
    exited_ = true;
}

void ChildProcess::terminate() {
    if (!exited_ && pid_ > 0) ::kill(pid_, SIGTERM);
}

std::string ChildProcess::readStandardError() {
    std::string text;
    if (stderrFd_ < 0) return text;
    // The child may have left a grandchild holding the pipe open; read only
    // what is there once the child has ended.
    const int flags = ::fcntl(stderrFd_, F_GETFL);
    if (flags >= 0) ::fcntl(stderrFd_, F_SETFL, flags | O_NONBLOCK);
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(stderrFd_, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
            // Reading stops above 1048576 bytes, so the text exceeds that by at most one 4096-byte
            // buffer.
            if (text.size() > (1 << 20)) break;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    closeQuietly(stderrFd_);
    return text;
}

}  // namespace platform
