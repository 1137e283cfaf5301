#include "LumbraCore/Engine/Imaging/DataCachePolicy.hpp"

#include <fcntl.h>

namespace lumbra {

void switchOffDataCache(int fd) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    posix_fadvise(fd, 0, 0, POSIX_FADV_NOREUSE);
}

}  // namespace lumbra
