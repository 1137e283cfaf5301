#include "IvraKit/System/ProcessRunner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "Platform/Process/SpawnProgram.hpp"

extern char** environ;

namespace ivra {

namespace {

using Clock = std::chrono::steady_clock;

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

/// The kept bytes of one stream: everything, or only the last `tailLimit`.
class BoundedBuffer {
public:
    explicit BoundedBuffer(bool keepEverything) : keepEverything_(keepEverything) {}

    void append(const std::uint8_t* data, std::size_t count) {
        bytes_.insert(bytes_.end(), data, data + count);
        if (!keepEverything_ && bytes_.size() > IvraProcessRunner::tailLimit) {
            bytes_.erase(bytes_.begin(), bytes_.end() - static_cast<std::ptrdiff_t>(IvraProcessRunner::tailLimit));
        }
    }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }
    std::size_t size() const { return bytes_.size(); }
    void truncate(std::size_t count) {
        if (bytes_.size() > count) bytes_.resize(count);
    }

private:
    bool keepEverything_;
    std::vector<std::uint8_t> bytes_;
};

struct Pipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

Pipe makePipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "cannot create a pipe");
    Pipe result{UniqueFd(ends[0]), UniqueFd(ends[1])};
    // Only our end is non-blocking: the child writes to an ordinary blocking pipe.
    const int flags = fcntl(ends[0], F_GETFL);
    fcntl(ends[0], F_SETFL, flags | O_NONBLOCK);
    return result;
}

std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& overlay) {
    std::vector<std::string> merged;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string name(text.substr(0, text.find('=')));
        if (!overlay.contains(name)) merged.emplace_back(text);
    }
    for (const auto& [name, value] : overlay) merged.push_back(name + "=" + value);
    return merged;
}

/// A descriptor that becomes readable when the child exits, or none when the
/// kernel offers no pidfd; the run then checks the child between polls.
/// A pidfd is always close-on-exec.
UniqueFd openProcessDescriptor(pid_t processId) {
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, processId, 0);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
#else
    (void)processId;
#endif
    return UniqueFd();
}

/// The spawned child until it is reaped. Exiting leaves a zombie that keeps the
/// process id reserved; the token is detached before the zombie is reaped, so
/// no signal can reach a recycled process id. On an early exit from `run` (an
/// exception) the child is killed and reaped here.
class Child {
public:
    Child(pid_t processId, std::shared_ptr<IvraProcessCancellation> cancellation)
        : processId_(processId), cancellation_(std::move(cancellation)) {
        if (cancellation_) cancellation_->attach(processId_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (reaped_) return;
        if (!exited_) kill(processId_, SIGKILL);
        reap();
    }

    pid_t processId() const { return processId_; }

    /// True once the child has exited (not yet reaped). Blocks when `wait`.
    bool hasExited(bool wait = false) {
        if (exited_) return true;
        siginfo_t info{};
        const int options = WEXITED | WNOWAIT | (wait ? 0 : WNOHANG);
        int status;
        do status = waitid(P_PID, static_cast<id_t>(processId_), &info, options);
        while (status != 0 && errno == EINTR);
        // ECHILD: someone else reaped it (SIGCHLD ignored process-wide); it is gone.
        if ((status == 0 && info.si_pid == processId_) || (status != 0 && errno == ECHILD)) exited_ = true;
        return exited_;
    }

    void sendSignal(int signalNumber) {
        if (!exited_) kill(processId_, signalNumber);
    }

    /// Detaches the token, then reaps; returns the exit code, or the number of
    /// the signal that ended the child (then also stored in `signalNumber`).
    std::int32_t reap(std::int32_t* signalNumber = nullptr) {
        if (cancellation_) cancellation_->detach(processId_);
        int status = 0;
        pid_t result;
        do result = waitpid(processId_, &status, 0);
        while (result < 0 && errno == EINTR);
        reaped_ = exited_ = true;
        if (result < 0) return -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) {
            if (signalNumber != nullptr) *signalNumber = WTERMSIG(status);
            return WTERMSIG(status);
        }
        return status;
    }

private:
    pid_t processId_;
    std::shared_ptr<IvraProcessCancellation> cancellation_;
    bool exited_ = false;
    bool reaped_ = false;
};

pid_t spawnChild(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                 const std::optional<std::filesystem::path>& workingDirectory,
                 const std::optional<std::map<std::string, std::string>>& environment, int outFd, int errFd) {
    platform::SpawnOptions options;
    options.standardOutput = outFd;
    options.standardError = errFd;
    if (environment) options.environment = mergedEnvironment(*environment);
    options.workingDirectory = workingDirectory;
    try {
        return platform::spawnProgram(executable.string(), arguments, options);
    } catch (const std::system_error& error) {
        const int result = error.code().value();
        struct stat info {};
        if (result == ENOENT && stat(executable.c_str(), &info) != 0) {
            throw IvraProcessError::binaryNotFound(executable.string());
        }
        std::string what = "cannot start " + executable.string();
        if (workingDirectory) what += " in " + workingDirectory->string();
        throw std::system_error(result, std::generic_category(), what);
    }
}

}  // namespace

std::string IvraProcessResult::stdoutString() const {
    return sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(stdout.data()), stdout.size()));
}

std::string IvraProcessResult::stderrString() const {
    return sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(stderr.data()), stderr.size()));
}

IvraProcessResult IvraProcessRunner::run(const std::filesystem::path& executable,
                                         const std::vector<std::string>& arguments,
                                         const std::optional<std::filesystem::path>& workingDirectory,
                                         const std::optional<std::map<std::string, std::string>>& environment,
                                         bool captureFullStdout,
                                         const std::shared_ptr<IvraProcessCancellation>& cancellation,
                                         const std::function<void(std::string_view)>& onOutput,
                                         std::size_t stdoutLimit) {
    if (cancellation && cancellation->isCancelled()) throw IvraProcessError::cancelled();

    // A relative program path means the caller's folder, not the child's new one.
    const std::filesystem::path program =
        executable.is_absolute() || executable.empty() ? executable : std::filesystem::absolute(executable);

    Pipe outPipe = makePipe();
    Pipe errPipe = makePipe();
    const pid_t processId =
        spawnChild(program, arguments, workingDirectory, environment, outPipe.writeEnd.get(), errPipe.writeEnd.get());
    // Attached after the start, so a cancel that raced the start still reaches it.
    Child child(processId, cancellation);
    outPipe.writeEnd.reset();
    errPipe.writeEnd.reset();
    const UniqueFd exitDescriptor = openProcessDescriptor(processId);

    struct Stream {
        UniqueFd* fd;
        BoundedBuffer buffer;
    };
    Stream streams[2] = {{&outPipe.readEnd, BoundedBuffer(captureFullStdout)}, {&errPipe.readEnd, BoundedBuffer(false)}};

    std::vector<std::uint8_t> chunk(64 * 1024);
    std::optional<Clock::time_point> cancelSeenAt;
    bool killed = false;
    bool overflowed = false;
    while (true) {
        const bool exited = child.hasExited();
        // Too much output stops the child the way a cancel does.
        const bool cancelled = (cancellation && cancellation->isCancelled()) || overflowed;
        const bool pipesOpen = streams[0].fd->isOpen() || streams[1].fd->isOpen();
        // A cancelled run's output is discarded, so a grandchild that still holds
        // the pipes must not keep the caller waiting once the child is gone.
        if (exited && (!pipesOpen || cancelled)) break;

        if (cancelled && !exited) {
            const auto now = Clock::now();
            if (!cancelSeenAt) {
                cancelSeenAt = now;
            } else if (!killed && now - *cancelSeenAt >= std::chrono::milliseconds(terminationGraceMilliseconds)) {
                child.sendSignal(SIGKILL);
                killed = true;
            }
        }

        pollfd polled[3];
        Stream* polledStream[3] = {nullptr, nullptr, nullptr};
        nfds_t count = 0;
        for (Stream& stream : streams) {
            if (!stream.fd->isOpen()) continue;
            polledStream[count] = &stream;
            polled[count++] = {stream.fd->get(), POLLIN, 0};
        }
        if (!exited && exitDescriptor.isOpen()) polled[count++] = {exitDescriptor.get(), POLLIN, 0};

        if (!exited && count == 0 && !cancellation && !overflowed) {
            child.hasExited(/*wait=*/true);
            continue;
        }
        int timeoutMilliseconds = -1;
        if (cancellation || overflowed) timeoutMilliseconds = 50;
        if (!exited && !exitDescriptor.isOpen() && !pipesOpen) timeoutMilliseconds = 10;
        if (poll(polled, count, timeoutMilliseconds) < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }

        for (nfds_t index = 0; index < count; ++index) {
            Stream* stream = polledStream[index];
            if (stream == nullptr || polled[index].revents == 0) continue;
            const ssize_t received = read(stream->fd->get(), chunk.data(), chunk.size());
            if (received > 0) {
                const auto size = static_cast<std::size_t>(received);
                stream->buffer.append(chunk.data(), size);
                if (stream == &streams[0] && stdoutLimit > 0 && stream->buffer.size() > stdoutLimit && !overflowed) {
                    overflowed = true;
                    stream->buffer.truncate(stdoutLimit);
                    stream->fd->reset();
                    child.sendSignal(SIGTERM);
                    continue;
                }
                if (onOutput) {
                    const std::string_view text(reinterpret_cast<const char*>(chunk.data()), size);
                    if (isValidUtf8(text)) onOutput(text);
                }
            } else if (received == 0 || (errno != EAGAIN && errno != EINTR)) {
                stream->fd->reset();
            }
        }
    }

    IvraProcessResult result;
    result.exitCode = child.reap(&result.terminatingSignal);
    if (cancellation && cancellation->isCancelled()) throw IvraProcessError::cancelled();
    result.stdoutLimitExceeded = overflowed;
    result.stdout = streams[0].buffer.take();
    result.stderr = streams[1].buffer.take();
    return result;
}

}  // namespace ivra
