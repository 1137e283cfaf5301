#include "LumbraCore/Engine/Imaging/DataCachePolicy.hpp"

#include <fcntl.h>

#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra {

// Recorded with the reader, so that retries of failed reads, which switch
// readahead off, put this advice back afterwards.
void switchOffDataCache(int fd) { RawSourceReader::adviseSequentialReads(fd); }

void dropFromCache(int fd, std::uint64_t offset, std::uint64_t length) {
    if (length == 0) return;
    // The kernel caches a file in folios of up to 2 MiB and drops only those
    // that lie wholly inside the range; starting at the 2 MiB boundary below
    // takes along the folio that the previous, adjacent range cut in two.
    constexpr std::uint64_t largestFolio = 2 * 1024 * 1024;
    const std::uint64_t start = offset - offset % largestFolio;
    posix_fadvise(fd, static_cast<off_t>(start), static_cast<off_t>(offset - start + length), POSIX_FADV_DONTNEED);
}

void readAhead(int fd, std::uint64_t offset, std::uint64_t length) {
    if (length == 0 || offset > static_cast<std::uint64_t>(INT64_MAX) ||
        length > static_cast<std::uint64_t>(INT64_MAX) - offset)
        return;
    // A block device read directly reads ahead on its own.
    if (RawSourceReader::readAheadDirectly(fd, offset, length)) return;
    posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

}  // namespace lumbra
