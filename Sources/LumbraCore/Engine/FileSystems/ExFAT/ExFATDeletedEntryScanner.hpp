#pragma once
// Deleted files of exFAT volumes: entry sets whose File entry has lost its
// in-use bit still hold the name, first cluster, length and time stamp. A
// file marked contiguous is read from its first cluster on; one stored
// through the FAT follows its chain, or, when the deleting driver freed the
// chain, takes the clusters the allocation bitmap marks free from its first
// cluster on (graded Good); where neither decides, the consecutive clusters
// from the first are only a guess (Partial).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "LumbraCore/Engine/FileSystems/DeletedEntryScanFrame.hpp"
#include "LumbraCore/Engine/FileSystems/ExFAT/ExFATBootSector.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::ExFATDeletedEntryScanner {

/// Scans the exFAT volumes of a source (see DeletedEntryScanFrame::scanVolumes
/// for how the source and its volumes are chosen). At most `maxClustersToScan`
/// directory clusters are read per volume. Never throws.
std::vector<RecoverableFileItem> scanDeletedFiles(
    const std::string& sourcePath, std::optional<int> sourceFD, std::optional<std::uint64_t> partitionOffset,
    int maxClustersToScan, const DeletedEntryScanFrame::ShouldCancel& shouldCancel = DeletedEntryScanFrame::neverCancel,
    const DeletedEntryScanFrame::OnItemFound& onItemFound = DeletedEntryScanFrame::ignoreItem);

/// The 52-byte minimal MP4 the demo stores when no payload is given.
std::vector<std::uint8_t> defaultDemoPayload();

/// Writes a 1,097,728-byte image with an MBR and one exFAT volume at 1 MiB
/// whose root directory holds one deleted file named `fileName` with
/// `payload` in cluster 3, creating missing parent folders and replacing `at`
/// atomically. Returns `at`. Throws std::invalid_argument for a name of more
/// than 255 UTF-16 units, std::filesystem::filesystem_error or
/// std::runtime_error when the folder or the file cannot be written.
std::filesystem::path createSyntheticDeletedExFATMBRImage(const std::filesystem::path& at, const std::string& fileName,
                                                          const std::vector<std::uint8_t>& payload = defaultDemoPayload());

}  // namespace lumbra::ExFATDeletedEntryScanner
