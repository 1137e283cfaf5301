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
