#pragma once
// The descriptor an engine reads a source through: the caller's own when it
// passes one (never closed here), otherwise the source path opened read-only
// here and closed when the engine is done, on every way out.

#include <optional>
#include <string>

namespace lumbra {

/// Opens a raw source read-only without blocking: a descriptor when it is a
/// regular file or a block device, else -1 with the reason in `failure`
/// (the open's errno, EISDIR for a folder, ENOTBLK for a FIFO, socket or
/// character device).
int openRawSource(const std::string& sourcePath, int* failure);

class SourceDescriptor {
public:
    /// Uses `borrowed` when present and not negative; otherwise opens
    /// `sourcePath` with openRawSource. Check `isOpen()`; `openErrno()`
    /// tells why an open failed.
    SourceDescriptor(const std::string& sourcePath, std::optional<int> borrowed);
    ~SourceDescriptor();
    SourceDescriptor(const SourceDescriptor&) = delete;
    SourceDescriptor& operator=(const SourceDescriptor&) = delete;

    int get() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    int openErrno() const { return openErrno_; }

private:
    int fd_ = -1;
    bool owned_ = false;
    int openErrno_ = 0;
};

}  // namespace lumbra
