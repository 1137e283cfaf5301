/*
 * Ties a source descriptor to an object's lifetime, throwing when it cannot be opened.
 */
#include "LumbraCLI/SourceOpening.hpp"

#include <unistd.h>

#include "LumbraCore/Engine/FileCarvingError.hpp"
#include "LumbraCore/Engine/Source/SourceDescriptor.hpp"

namespace lumbra::cli {

OpenedSource::OpenedSource(const std::string& path) {
    int failure = 0;
    fd_ = openRawSource(path, &failure);
    if (fd_ < 0) throw FileCarvingError::cannotOpenSource(path, failure);
}

// A constructor that throws never leads here, so fd_ is an open descriptor.
OpenedSource::~OpenedSource() { close(fd_); }

}  // namespace lumbra::cli
