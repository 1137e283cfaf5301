/*
 * Holds steps that scanners of deleted entries have in common. scanVolumes opens the source,
 * settles which volume offsets to visit and hands them in turn to the scanner passed in,
 * collecting what it returns. The other functions serve such a scanner: range checks and reads
 * against the size of the source, then path, fingerprint and item building for an entry it found.
 */
#include "LumbraCore/Engine/FileSystems/DeletedEntryScanFrame.hpp"

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "LumbraCore/Engine/Partitions/PartitionTableScanner.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "LumbraCore/Engine/Source/SourceDescriptor.hpp"

namespace lumbra::DeletedEntryScanFrame {

std::vector<RecoverableFileItem> scanVolumes(const std::string& sourcePath, std::optional<int> sourceFD,
                                             std::optional<std::uint64_t> partitionOffset,
                                             const ShouldCancel& shouldCancel, const OnItemFound& onItemFound,
                                             const VolumeScan& scanSinglePartition) {
    // Empty callbacks are replaced here, so the volume scanner can call both without testing them.
    const ShouldCancel& cancel = shouldCancel ? shouldCancel : neverCancel;
    const OnItemFound& found = onItemFound ? onItemFound : ignoreItem;
    const SourceDescriptor source(sourcePath, sourceFD);
    if (!source.isOpen()) return {};
    std::vector<std::uint64_t> offsets;
    // A given offset is taken as it is, and the partition table is not consulted.
    if (partitionOffset) {
        offsets.push_back(*partitionOffset);
    } else {
        for (const auto& slice : PartitionTableScanner::discoverPartitionOffsets(source.get()))
            offsets.push_back(slice.byteOffset);
    }
    std::vector<RecoverableFileItem> items;
    for (std::uint64_t offset : offsets) {
        // Asked here only between volumes; within one, the scanner has to ask for itself. Items
        // already gathered are still returned.
        if (cancel()) break;
        auto scanned = scanSinglePartition(source.get(), offset, cancel, found);
        items.insert(items.end(), std::make_move_iterator(scanned.begin()), std::make_move_iterator(scanned.end()));
    }
    return items;
}

std::optional<std::uint64_t> absoluteRange(std::uint64_t partitionOffset, std::uint64_t relative, std::uint64_t count,
                                           std::uint64_t totalBytes) {
    if (relative > UINT64_MAX - partitionOffset) return std::nullopt;
    const std::uint64_t absolute = partitionOffset + relative;
    // The room left is found by subtraction, so no sum can wrap. With a partition at 1000,
    // relative 200 and count 100, the absolute start is 1200: a source of 1250 bytes has 50 left
    // and is refused, one of 1300 fits exactly.
    if (absolute > totalBytes || totalBytes - absolute < count) return std::nullopt;
    return absolute;
}

std::string joinedPath(const std::string& prefix, const std::string& name) {
    return prefix.empty() ? name : prefix + "/" + name;
}

std::optional<std::vector<std::uint8_t>> readBootSector(int fd, std::uint64_t volumeOffset, int blockSize,
                                                        std::uint64_t totalBytes) {
    if (volumeOffset > UINT64_MAX - 512 || volumeOffset + 512 > totalBytes) return std::nullopt;
    return RawSourceReader::readBytes(fd, volumeOffset, 512, true, blockSize);
}

StructureRead readStructure(int fd, std::uint64_t offset, std::uint64_t count, int blockSize,
                            std::uint64_t totalBytes) {
    StructureRead stretch;
    stretch.offset = offset;
    stretch.bytes.assign(static_cast<std::size_t>(count), 0);
    stretch.read = RawSourceReader::readAroundBadBlocks(fd, stretch.bytes.data(), static_cast<std::int64_t>(count),
                                                        offset, blockSize, totalBytes);
    // Cut to the bytes placed, so the result can be shorter than count, and is empty when the
    // number is negative; callers must check the size before reading fields.
    stretch.bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, stretch.read.bytesPlaced)));
    return stretch;
}

std::string fingerprint(int fd, std::uint64_t byteOffset, std::int64_t byteLength,
                        const std::optional<std::vector<FileByteExtent>>& extents, int blockSize) {
    // Extents, when present, decide what is hashed, and byteOffset and byteLength are then
    // ignored.
    if (extents) return RawSourceReader::computeSHA256(fd, *extents, fingerprintBytes, blockSize);
    return RawSourceReader::computeSHA256(fd, byteOffset, byteLength, fingerprintBytes, blockSize);
}

std::string extensionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    // "Report.PDF" gives "pdf", while ".profile", "README" and "draft." give nothing.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
    return ivra::asciiLowercased(std::string_view(name).substr(dot + 1));
}

RecoverableFileItem makeItem(const FoundEntry& entry, const std::string& sourcePath, int fd, int blockSize) {
    const std::string extension = extensionOf(entry.name);
    // Building an item also reads the source for its fingerprint. The entry's offset is used with
    // no partition offset added, so it must count from the start of the source.
    return RecoverableFileItem(Uuid::random(), entry.name, extension, FileSignatureCatalog::category(extension),
                               RescueSourceKind::rawCarve, sourcePath, entry.relativePath, entry.byteOffset,
                               entry.byteLength, entry.extents, entry.integrity,
                               fingerprint(fd, entry.byteOffset, entry.byteLength, entry.extents, blockSize),
                               entry.modifiedAt, entry.notes);
}

}  // namespace lumbra::DeletedEntryScanFrame
