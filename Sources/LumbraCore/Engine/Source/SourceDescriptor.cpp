#include "LumbraCore/Engine/Source/SourceDescriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Devices/DeviceChild.hpp"

namespace lumbra {

int openRawSource(const std::string& sourcePath, int* failure) {
    // O_NONBLOCK so that a FIFO with no writer cannot hold the open forever;
    // it is cleared again for the reads. A device's open waits on the device,
    // so it runs in a child given up at a bound.
    const platform::BoundedOpen opened = platform::openDeviceBounded(sourcePath, O_NONBLOCK, platform::deviceOpenSeconds);
    const int fd = opened.fd;
    if (fd < 0) {
        if (failure) *failure = opened.error;
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))) {
        const int reason = S_ISDIR(info.st_mode) ? EISDIR : ENOTBLK;
        close(fd);
        if (failure) *failure = reason;
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

SourceDescriptor::SourceDescriptor(const std::string& sourcePath, std::optional<int> borrowed) {
    if (borrowed && *borrowed >= 0) {
        fd_ = *borrowed;
        return;
    }
    fd_ = openRawSource(sourcePath, &openErrno_);
    owned_ = fd_ >= 0;
}

SourceDescriptor::~SourceDescriptor() {
    if (owned_) close(fd_);
}

}  // namespace lumbra
