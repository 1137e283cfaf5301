#include "LumbraCore/Engine/Source/SourceDescriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace lumbra {

SourceDescriptor::SourceDescriptor(const std::string& sourcePath, std::optional<int> borrowed) {
    if (borrowed && *borrowed >= 0) {
        fd_ = *borrowed;
        return;
    }
    fd_ = open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) openErrno_ = errno;
    owned_ = fd_ >= 0;
}

SourceDescriptor::~SourceDescriptor() {
    if (owned_) close(fd_);
}

}  // namespace lumbra
