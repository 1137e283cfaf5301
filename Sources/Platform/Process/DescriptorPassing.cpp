/*
 * Carries bytes and an open descriptor across a UNIX-domain socket, the descriptor travelling as
 * an SCM_RIGHTS control message. The sender's own descriptor stays open, and the one in
 * ReceivedMessage is a new descriptor for the caller to close. Each function repeats its call
 * after a signal but makes only one transfer, so a short send is the caller's to continue.
 */
#include "Platform/Process/DescriptorPassing.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/Devices/DeviceLastClose.hpp"

namespace platform {

// On a stream socket Linux needs at least one data byte to carry a descriptor, so data should not
// be empty when fd is given.
ssize_t sendDescriptor(int socketFd, std::span<const std::uint8_t> data, int fd) {
    iovec block{const_cast<std::uint8_t*>(data.data()), data.size()};
    msghdr message{};
    message.msg_iov = &block;
    message.msg_iovlen = 1;
    // CMSG_SPACE counts trailing padding and CMSG_LEN does not: for one int on 64-bit Linux they
    // are 24 and 20.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(socketFd, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

ReceivedMessage receiveDescriptor(int socketFd) {
    ReceivedMessage received;
    std::uint8_t buffer[1024];
    iovec block{buffer, sizeof buffer};
    // Room for more than one descriptor, so that extras sent by a confused or
    // hostile peer arrive (and are closed) instead of truncating the message.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)] = {};
    msghdr message{};
    message.msg_iov = &block;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        // Setting close-on-exec during the receive leaves no moment in which another thread's fork
        // and exec could inherit the descriptor.
        got = ::recvmsg(socketFd, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        received.failed = true;
        return received;
    }
    received.data.assign(buffer, buffer + got);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // Two descriptors on 64-bit Linux: cmsg_len 24 less the 16-byte header is 8, and 8 / 4
        // gives 2.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            if (received.fd < 0)
                received.fd = fd;
            else
                ::close(fd);
        }
    }
    // A device that arrives while the program quits is kept for its last close.
    keepReceivedBlockDevice(received.fd);
    if ((message.msg_flags & MSG_CTRUNC) != 0) {
        if (received.fd >= 0) ::close(received.fd);
        received.fd = -1;
        received.failed = true;
    }
    return received;
}

}  // namespace platform
