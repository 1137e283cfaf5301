#pragma once
// One opened scan source: owns its read-only descriptor and closes it once.
// Engines borrow `fileDescriptor()` and never close it.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace lumbra {

class OpenedRawSource {
public:
    using Remounter = std::function<void(const std::string& wholeDiskID)>;

    /// Takes ownership of `fd` and measures its block size and byte size once.
    /// `remount` is what close(true) runs for a disk this opening unmounted.
    OpenedRawSource(int fd, std::string path, std::optional<std::string> wholeDiskID, bool didUnmountDisk,
                    bool usedElevation, Remounter remount = {});
    ~OpenedRawSource();
    OpenedRawSource(const OpenedRawSource&) = delete;
    OpenedRawSource& operator=(const OpenedRawSource&) = delete;

    const std::string path;
    const std::optional<std::string> wholeDiskID;
    const bool didUnmountDisk;
    const bool usedElevation;
    const std::uint64_t totalBytes;
    const int blockSize;

    /// The descriptor; -1 once closed.
    int fileDescriptor() const;
    bool isOpen() const { return fileDescriptor() >= 0; }
    /// A close-on-exec duplicate for one engine run, which that run closes; a
    /// release of the session then cannot pull the source from under it.
    /// -1 once closed (errno EBADF) or when the duplicate fails.
    int duplicateDescriptor() const;

    /// Closes the descriptor the first time; with `remountIfNeeded`, remounts
    /// a disk this opening unmounted, once, however often and from however
    /// many threads it is called.
    void close(bool remountIfNeeded);

private:
    mutable std::mutex descriptorLock_;
    int fd_;
    std::mutex remountLock_;
    bool remounted_ = false;
    Remounter remount_;
};

}  // namespace lumbra
