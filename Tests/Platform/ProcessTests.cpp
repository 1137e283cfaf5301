/*
 * Runs real child processes and socket pairs through the platform layer and checks what arrives on
 * the other side. The process tests mostly let a shell script look at its own signals, descriptors
 * or environment and turn the finding into an exit status. The descriptor tests send open files
 * between two local sockets and compare the numbers the kernel hands out to tell what was kept or
 * closed. Those comparisons need a process where no other thread opens or closes descriptors
 * meanwhile.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "Platform/Process/ChildProcess.hpp"
#include "Platform/Process/DescriptorPassing.hpp"
#include "Platform/Process/SpawnProgram.hpp"

namespace {

// Waits for the child and folds both endings into one number, as a shell does: a normal exit gives
// its code, death by a signal gives 128 plus the signal, so SIGTERM (15) becomes 143. The wait
// reaps the child, so call this once per process.
int exitStatusOf(pid_t processId) {
    int status = 0;
    while (::waitpid(processId, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A signal the caller blocks or ignores must not stay blocked or ignored in the
// child, or the privilege launcher could not be stopped.
TEST(ChildProcess, StartsWithAnEmptyMaskAndDefaultSignalActions) {
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    struct sigaction ignore {}, previousTerm {};
    // Exec resets caught signals to their default but leaves ignored ones ignored, so SIG_IGN is
    // the case that could carry over into the child.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGTERM, &ignore, &previousTerm), 0);

    // If the signal were still blocked or ignored, kill would not end the shell and the script
    // would go on to exit with 3.
    const std::pair<const char*, int> cases[] = {{"kill -USR1 $$; exit 3", 128 + SIGUSR1},
                                                 {"kill -TERM $$; exit 3", 128 + SIGTERM}};
    for (const auto& [script, expected] : cases) {
        platform::ChildProcess child("/bin/sh", {"-c", script}, STDOUT_FILENO);
        child.waitForExit();
        EXPECT_EQ(child.exitStatus(), expected) << script;
    }
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

// A descriptor left open across exec reaches the child only when asked for
// (the privilege launcher); otherwise the child has its three streams alone.
TEST(SpawnProgram, OtherDescriptorsReachTheChildOnlyWhenKept) {
    // Opened without O_CLOEXEC, so exec alone would let it through and the option decides the
    // outcome.
    const int leftOpen = ::open("/dev/null", O_RDONLY);
    // A number from 0 to 2 would name one of the child's own streams, and the probe would succeed
    // either way.
    ASSERT_GT(leftOpen, STDERR_FILENO);
    const std::string probe = "[ -e /proc/self/fd/" + std::to_string(leftOpen) + " ]";
    for (const bool keep : {false, true}) {
        platform::SpawnOptions options;
        options.keepOtherDescriptors = keep;
        EXPECT_EQ(exitStatusOf(platform::spawnProgram("/bin/sh", {"-c", probe}, options)), keep ? 0 : 1) << keep;
    }
    ::close(leftOpen);
}

TEST(SpawnProgram, StreamsEnvironmentFolderAndPathSearch) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    platform::SpawnOptions options;
    options.standardOutput = out[1];
    options.environment = std::vector<std::string>{"ONLY=this"};
    options.workingDirectory = "/";
    options.searchPath = true;
    // The script reports through two channels: the pipe carries the variable and the folder, and
    // the exit status becomes 7 when read meets end of file on standard input.
    const pid_t processId = platform::spawnProgram("sh", {"-c", "printf '%s %s' \"$ONLY\" \"$(pwd)\"; read x || exit 7"}, options);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    // End of file comes only when no write end is open, hence the parent closes its own copy
    // first.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    EXPECT_EQ(exitStatusOf(processId), 7) << "standard input is /dev/null";
    EXPECT_EQ(text, "this /");

    try {
        platform::spawnProgram("/nonexistent/tool", {});
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

TEST(DescriptorPassing, ADescriptorAndDataCrossASocketPair) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const std::uint8_t bytes[] = {0, 1};
    ASSERT_EQ(platform::sendDescriptor(pair[0], bytes, file), 2);
    const auto received = platform::receiveDescriptor(pair[1]);
    EXPECT_FALSE(received.failed);
    ASSERT_GE(received.fd, 0);
    EXPECT_EQ(received.data, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_TRUE(::fcntl(received.fd, F_GETFD) & FD_CLOEXEC);
    struct stat a {}, b {};
    ::fstat(file, &a);
    ::fstat(received.fd, &b);
    EXPECT_EQ(a.st_ino, b.st_ino);
    ::close(received.fd);
    ::close(file);
    ::close(pair[0]);
    ::close(pair[1]);
}

// A peer that sends more descriptors than the control buffer holds: the
// message is cut short, which must fail and leave no descriptor open.
TEST(DescriptorPassing, TruncatedAncillaryDataFailsAndLeaksNothing) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    constexpr int count = 40;
    int fds[count];
    for (int& fd : fds) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
    std::uint8_t byte = 7;
    iovec block{&byte, 1};
    msghdr message{};
    message.msg_iov = &block;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(header), fds, sizeof fds);
    ASSERT_EQ(::sendmsg(pair[0], &message, 0), 1);
    // The message in flight holds its own references to the files, so closing here only frees the
    // numbers.
    for (int fd : fds) ::close(fd);

    // The kernel hands out the lowest free number, so this one marks what was free before the
    // message is received.
    const int before = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(before);
    const auto received = platform::receiveDescriptor(pair[1]);
    EXPECT_TRUE(received.failed);
    EXPECT_EQ(received.fd, -1);
    // The lowest free descriptor is the same as before: nothing was left open.
    const int after = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(after, before);
    ::close(after);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(DescriptorPassing, ExtraDescriptorsAreClosedAndOnlyTheFirstKept) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int fds[3];
    for (int& fd : fds) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
    std::uint8_t byte = 0;
    iovec block{&byte, 1};
    msghdr message{};
    message.msg_iov = &block;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fds);
    std::memcpy(CMSG_DATA(header), fds, sizeof fds);
    ASSERT_EQ(::sendmsg(pair[0], &message, 0), 1);
    for (int fd : fds) ::close(fd);
    const auto received = platform::receiveDescriptor(pair[1]);
    ASSERT_GE(received.fd, 0);
    const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // With the sockets on 3 and 4, say, the message takes 5, 6 and 7; once 6 and 7 are closed the
    // next open gives 6, otherwise 8.
    EXPECT_EQ(next, received.fd + 1) << "the two extra descriptors must have been closed";
    ::close(next);
    ::close(received.fd);
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace
