/*
 * Runs a program while one poll loop feeds its standard input and drains both outputs. They are
 * served together because a child stuck on a full output pipe would stop reading its input, and
 * each side would wait for the other. Closing a Descriptor marks its stream as finished; once both
 * outputs are closed the loop ends and the child is reaped.
 */
#include "Platform/Process/InputProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Platform/Process/SpawnProgram.hpp"

namespace platform {
namespace {

// Owns one descriptor and closes it on each way out, throws included. It cannot be copied, so no
// number is closed twice.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Reads errno, so it must directly follow the call that failed.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

CommandResult runWithInput(const std::string& executable, const std::vector<std::string>& arguments,
                           std::string_view input) {
    // A socket, not a pipe, for standard input: MSG_NOSIGNAL turns a child
    // that exits without reading into an error instead of a SIGPIPE here.
    int inputPair[2], outputPipe[2], errorPipe[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inputPair) != 0) fail("socketpair");
    Descriptor inputOurs(inputPair[0]), inputTheirs(inputPair[1]);
    if (::pipe2(outputPipe, O_CLOEXEC) != 0) fail("pipe2");
    Descriptor outputOurs(outputPipe[0]), outputTheirs(outputPipe[1]);
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) fail("pipe2");
    Descriptor errorOurs(errorPipe[0]), errorTheirs(errorPipe[1]);

    SpawnOptions options;
    options.standardInput = inputTheirs.get();
    options.standardOutput = outputTheirs.get();
    options.standardError = errorTheirs.get();
    const pid_t child = spawnProgram(executable, arguments, options);
    // The child has its own copies now. While ours stayed open, the outputs would never reach end
    // of file and the loop would not finish.
    inputTheirs.reset();
    outputTheirs.reset();
    errorTheirs.reset();
    ::shutdown(inputOurs.get(), SHUT_RD);

    CommandResult result;
    std::size_t written = 0;
    // Nothing to write: closing at once gives the child its end of input.
    if (input.empty()) inputOurs.reset();
    char buffer[65536];
    while (outputOurs.get() >= 0 || errorOurs.get() >= 0) {
        pollfd fds[3];
        nfds_t count = 0;
        const auto add = [&](int fd, short events) {
            // Closed streams are left out, so a slot's position does not tell which stream it is;
            // the code below compares descriptors instead.
            if (fd >= 0) fds[count++] = {fd, events, 0};
        };
        add(outputOurs.get(), POLLIN);
        add(errorOurs.get(), POLLIN);
        add(inputOurs.get(), POLLOUT);
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == inputOurs.get()) {
                // Poll promises only some room. Without MSG_DONTWAIT a large rest could block here
                // while the outputs fill up.
                const ssize_t sent = ::send(inputOurs.get(), input.data() + written, input.size() - written,
                                            MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent > 0) written += static_cast<std::size_t>(sent);
                // EAGAIN and EINTR wait for the next round. Another error, such as EPIPE from a
                // child that stopped reading, drops the remaining input without failing the run.
                if ((sent < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) inputOurs.reset();
                continue;
            }
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            std::string& into = fds[i].fd == outputOurs.get() ? result.standardOutput : result.standardError;
            if (got <= 0) {
                (fds[i].fd == outputOurs.get() ? outputOurs : errorOurs).reset();
            } else {
                into.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    // A child may close its outputs and still read input; without this end of input the wait below
    // could hang.
    inputOurs.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return result;
}

}  // namespace platform
