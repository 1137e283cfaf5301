/*
 * Owns one source descriptor: the constructor measures it, callers borrow or duplicate it under
 * descriptorLock_, and close swaps it for -1 under that lock, so a single caller gets to close it.
 */
#include "LumbraCore/Engine/Access/OpenedRawSource.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra {

OpenedRawSource::OpenedRawSource(int fd, std::string path, std::optional<std::string> wholeDiskID, bool didUnmountDisk,
                                 bool usedElevation, Remounter remount)
    : path(std::move(path)),
      wholeDiskID(std::move(wholeDiskID)),
      didUnmountDisk(didUnmountDisk),
      usedElevation(usedElevation),
      totalBytes(RawSourceReader::measureByteSize(fd)),
      blockSize(RawSourceReader::blockSize(fd)),
      fd_(fd),
      remount_(std::move(remount)) {}

// Destruction never remounts; an owner who wants the disk mounted again calls close(true) first.
OpenedRawSource::~OpenedRawSource() { close(false); }

int OpenedRawSource::fileDescriptor() const {
    std::lock_guard lock(descriptorLock_);
    return fd_;
}

int OpenedRawSource::duplicateDescriptor() const {
    std::lock_guard lock(descriptorLock_);
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    return fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

void OpenedRawSource::close(bool remountIfNeeded) {
    int taken;
    {
        std::lock_guard lock(descriptorLock_);
        taken = fd_;
        fd_ = -1;
    }
    if (taken >= 0) ::close(taken);
    // Judged apart from the descriptor, so close(true) after close(false) still remounts.
    if (!remountIfNeeded || !didUnmountDisk || !wholeDiskID) return;
    {
        std::lock_guard lock(remountLock_);
        if (remounted_) return;
        remounted_ = true;
    }
    // Runs outside both locks, so a slow mount does not block fileDescriptor().
    if (remount_) remount_(*wholeDiskID);
}

}  // namespace lumbra
