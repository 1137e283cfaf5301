#pragma once
// The one way commands open the image or device they read: without blocking,
// read-only, and only a regular file or a block device.

#include <string>

namespace lumbra::cli {

class OpenedSource {
public:
    /// Throws FileCarvingError::cannotOpenSource when `path` cannot be opened
    /// or is a folder, FIFO, socket or character device.
    explicit OpenedSource(const std::string& path);
    ~OpenedSource();
    OpenedSource(const OpenedSource&) = delete;
    OpenedSource& operator=(const OpenedSource&) = delete;

    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace lumbra::cli
