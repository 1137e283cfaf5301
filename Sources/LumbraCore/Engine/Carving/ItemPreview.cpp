// First bytes of a found item, wherever they live.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "LumbraCore/Engine/Source/SourceDescriptor.hpp"

namespace lumbra {

namespace {

// Fetches the leading bytes of a found item, up to a caller's limit. readPreviewData picks the
// route by source kind: a raw-carved item is read from its source at byte offsets, through its
// extent list when it has one, and any other item is opened as a file by path. Both routes may
// return fewer bytes than asked for, and nullopt means no preview could be made.
std::optional<std::vector<std::uint8_t>> previewRawItem(const RecoverableFileItem& item, int fd,
                                                        std::int64_t maxBytes) {
    const std::int64_t amount = std::min(item.byteLength, maxBytes);
    if (amount <= 0) return std::nullopt;
    const int blockSize = RawSourceReader::blockSize(fd);
    if (item.extents && !item.extents->empty()) {
        std::vector<std::uint8_t> gathered;
        std::int64_t wanted = amount;
        for (const FileByteExtent& extent : *item.extents) {
            if (wanted <= 0) break;
            if (extent.length <= 0) continue;
            // With 512 bytes wanted and runs of 300 and 500, this takes 300 and then 212.
            const std::int64_t take = std::min(extent.length, wanted);
            if (extent.isSparse) {
                // A sparse run is filled with zeros without touching the source, and they count
                // towards the amount.
                gathered.insert(gathered.end(), static_cast<std::size_t>(take), 0);
                wanted -= take;
                continue;
            }
            // An unreadable run adds nothing; the runs after it may still read.
            if (auto bytes = RawSourceReader::readBytes(fd, extent.offset, take, false, blockSize)) {
                gathered.insert(gathered.end(), bytes->begin(), bytes->end());
                // Counts what arrived, not what was asked, so a later run can make up for a short
                // or failed one.
                wanted -= static_cast<std::int64_t>(bytes->size());
            }
        }
        if (gathered.empty()) return std::nullopt;
        return gathered;
    }
    return RawSourceReader::readBytes(fd, item.byteOffset, amount, false, blockSize);
}

std::optional<std::vector<std::uint8_t>> previewFileItem(const RecoverableFileItem& item, std::int64_t maxBytes) {
    // A limit of zero gives an empty preview here, while the raw route answers nullopt.
    if (maxBytes <= 0) return std::vector<std::uint8_t>{};
    const int fd = open(item.sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // A regular file is never read past its size, so a small file does not
    // cost a buffer of the whole preview limit.
    std::int64_t wanted = maxBytes;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) wanted = std::min<std::int64_t>(wanted, info.st_size);
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(wanted));
    } catch (const std::exception&) {
        // The descriptor is a plain int, so each way out after the open has to close it.
        close(fd);
        return std::nullopt;
    }
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return std::nullopt;
        }
        // The file can end before the size fstat gave, for instance if it shrank meanwhile.
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    close(fd);
    // Cuts off the zeros that resize put past the last byte read.
    bytes.resize(filled);
    return bytes;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> FileCarvingEngine::readPreviewData(const RecoverableFileItem& item,
                                                                            std::optional<int> sourceFD,
                                                                            std::int64_t maxBytes) const {
    // sourceFD plays no part on this route.
    if (item.sourceKind != RescueSourceKind::rawCarve) return previewFileItem(item, maxBytes);
    const SourceDescriptor source(item.sourcePath, sourceFD);
    if (!source.isOpen()) return std::nullopt;
    return previewRawItem(item, source.get(), maxBytes);
}

}  // namespace lumbra
