#pragma once
// Handing an open descriptor to another process over a UNIX-domain stream
// socket (SCM_RIGHTS).

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <vector>

namespace platform {

/// One sendmsg of `data` with, when `fd` >= 0, the descriptor as SCM_RIGHTS
/// ancillary data. Returns what sendmsg returned (-1 on failure, errno set).
/// MSG_NOSIGNAL: a vanished peer is an error, not a SIGPIPE.
ssize_t sendDescriptor(int socketFd, std::span<const std::uint8_t> data, int fd);

struct ReceivedMessage {
    /// The first descriptor passed, close-on-exec; -1 when none (or refused).
    int fd = -1;
    /// The data bytes received (empty when the peer closed without sending).
    std::vector<std::uint8_t> data;
    /// recvmsg failed, or the ancillary data was cut short (MSG_CTRUNC): any
    /// descriptor that did arrive has been closed.
    bool failed = false;
};

/// One recvmsg (up to 1024 data bytes). Descriptors arrive close-on-exec; only
/// the first is kept, any others are closed at once.
ReceivedMessage receiveDescriptor(int socketFd);

}  // namespace platform
