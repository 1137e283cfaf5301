#pragma once
// What the NTFS, FAT32, exFAT and ext4 deleted-entry scanners share: the entry
// point's open/volume/cancel loop, the boot-sector read and the item form.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::DeletedEntryScanFrame {

using ShouldCancel = std::function<bool()>;
using OnItemFound = std::function<void(const RecoverableFileItem&)>;

inline const ShouldCancel neverCancel = [] { return false; };
inline const OnItemFound ignoreItem = [](const RecoverableFileItem&) {};

/// Scans one volume at an absolute offset of an open source, asking and
/// telling through callbacks that are never empty.
using VolumeScan = std::function<std::vector<RecoverableFileItem>(
    int fd, std::uint64_t partitionOffset, const ShouldCancel& shouldCancel, const OnItemFound& onItemFound)>;

/// The shared entry point: uses `sourceFD` when present and not negative (never
/// closing it), else opens `sourcePath` read-only (an empty result when that
/// fails); scans `partitionOffset` alone when given, else every slice offset of
/// the partition table in order; asks `shouldCancel` before each volume. An
/// empty `shouldCancel` never cancels and an empty `onItemFound` ignores items.
std::vector<RecoverableFileItem> scanVolumes(const std::string& sourcePath, std::optional<int> sourceFD,
                                             std::optional<std::uint64_t> partitionOffset,
                                             const ShouldCancel& shouldCancel, const OnItemFound& onItemFound,
                                             const VolumeScan& scanSinglePartition);

/// Absolute position of a volume-relative offset, and whether `count` bytes
/// from there lie inside a source of `totalBytes`; absent otherwise or when
/// the sum overflows.
std::optional<std::uint64_t> absoluteRange(std::uint64_t partitionOffset, std::uint64_t relative, std::uint64_t count,
                                           std::uint64_t totalBytes);

/// A folder path and a name joined by "/" (the name alone at the top).
std::string joinedPath(const std::string& prefix, const std::string& name);

/// The 512-byte boot sector at `volumeOffset`, or nullopt when offset + 512
/// overflows, passes `totalBytes`, or fewer than 512 bytes arrive.
std::optional<std::vector<std::uint8_t>> readBootSector(int fd, std::uint64_t volumeOffset, int blockSize,
                                                        std::uint64_t totalBytes);

/// A stretch of a volume's structures (a folder's cluster, a block of its
/// allocation table) read around its bad blocks: the sectors that read are
/// there to parse, the unreadable ones are zeros and listed.
struct StructureRead {
    std::uint64_t offset = 0;          ///< absolute
    std::vector<std::uint8_t> bytes;   ///< up to the source's end
    RawSourceReader::RangeRead read;

    /// Whether bytes [at, at + length) of the stretch were read.
    bool readable(std::size_t at, std::size_t length) const {
        return !RawSourceReader::overlapsUnreadable(read, offset + at, length);
    }
};

/// Reads `count` bytes at the absolute `offset` with
/// RawSourceReader::readAroundBadBlocks; `totalBytes` is the source's size.
StructureRead readStructure(int fd, std::uint64_t offset, std::uint64_t count, int blockSize,
                            std::uint64_t totalBytes);

/// The fingerprint of an item: SHA-256 of at most its first 1,048,576 bytes,
/// through its runs when it has them.
inline constexpr std::int64_t fingerprintBytes = 1'048'576;
std::string fingerprint(int fd, std::uint64_t byteOffset, std::int64_t byteLength,
                        const std::optional<std::vector<FileByteExtent>>& extents, int blockSize);

/// Lower-cased path extension of a name ("" when it has none).
std::string extensionOf(const std::string& name);

struct FoundEntry {
    std::string name;                          ///< the entry's name, valid UTF-8
    std::optional<std::string> relativePath;   ///< folders joined by "/", ending with the name
    std::uint64_t byteOffset = 0;              ///< absolute, volume offset included
    std::int64_t byteLength = 0;
    std::optional<std::vector<FileByteExtent>> extents;
    RescueIntegrity integrity = RescueIntegrity::excellent;
    std::optional<Date> modifiedAt;
    std::string notes;
};

/// Builds the item of a found entry: fresh id, extension, catalog category,
/// rawCarve kind, the source path, and the fingerprint digest.
RecoverableFileItem makeItem(const FoundEntry& entry, const std::string& sourcePath, int fd, int blockSize);

}  // namespace lumbra::DeletedEntryScanFrame
