#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "Platform/Process/ChildProcess.hpp"
#include "Platform/Process/DescriptorPassing.hpp"

namespace {

TEST(RunCommand, CapturesBothStreamsAndTheExitStatusWithoutAShell) {
    const auto result = platform::runCommand("/bin/sh", {"-c", "printf 'out'; printf 'err' >&2; exit 3"});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.standardOutput, "out");
    EXPECT_EQ(result.standardError, "err");
    // Arguments reach the program as they are: nothing is interpreted.
    const auto echoed = platform::runCommand("/bin/echo", {"$HOME;", "a b"});
    EXPECT_EQ(echoed.standardOutput, "$HOME; a b\n");
}

TEST(RunCommand, AMissingProgramThrowsAndASignalGives128PlusItsNumber) {
    EXPECT_THROW(platform::runCommand("/nonexistent/tool", {}), std::system_error);
    EXPECT_EQ(platform::runCommand("/bin/sh", {"-c", "kill -TERM $$"}).exitCode, 128 + SIGTERM);
}

TEST(RunCommand, TheChildInheritsNoDescriptorOfOurs) {
    const int ours = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ours, 3);
    const auto result = platform::runCommand("/bin/sh", {"-c", "test -e /proc/self/fd/" + std::to_string(ours) + " && echo leaked"});
    ::close(ours);
    EXPECT_EQ(result.standardOutput, "");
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
    for (int fd : fds) ::close(fd);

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
    EXPECT_EQ(next, received.fd + 1) << "the two extra descriptors must have been closed";
    ::close(next);
    ::close(received.fd);
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace
