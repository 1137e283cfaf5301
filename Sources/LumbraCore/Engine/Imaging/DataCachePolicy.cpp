#include "LumbraCore/Engine/Imaging/DataCachePolicy.hpp"

#include <fcntl.h>

namespace lumbra {

void switchOffDataCache(int fd) { posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

void dropFromCache(int fd, std::uint64_t offset, std::uint64_t length) {
    if (length == 0) return;
    // The kernel caches a file in folios of up to 2 MiB and drops only those
    // that lie wholly inside the range; starting at the 2 MiB boundary below
    // takes along the folio that the previous, adjacent range cut in two.
    constexpr std::uint64_t largestFolio = 2 * 1024 * 1024;
    const std::uint64_t start = offset - offset % largestFolio;
    posix_fadvise(fd, static_cast<off_t>(start), static_cast<off_t>(offset - start + length), POSIX_FADV_DONTNEED);
}

}  // namespace lumbra
