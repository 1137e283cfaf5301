#pragma once
// Deleted files of FAT32 volumes, found from the directory entries that
// deletion leaves behind (first byte 0xE5), with their long names and folders.
// Deletion frees the file's cluster chain, so a found file is taken to occupy
// consecutive clusters from its first cluster for its recorded size.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "LumbraCore/Engine/FileSystems/DeletedEntryScanFrame.hpp"
#include "LumbraCore/Engine/FileSystems/FAT32/FAT32BootSector.hpp"
#include "LumbraCore/Engine/FileSystems/FAT32/FATDirectoryEntries.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::FATDeletedEntryScanner {

/// Scans the FAT32 volumes of a source (see DeletedEntryScanFrame::scanVolumes
/// for how the source and its volumes are chosen). At most `maxClustersToScan`
/// directory clusters are read per volume. Never throws.
std::vector<RecoverableFileItem> scanDeletedFiles(
    const std::string& sourcePath, std::optional<int> sourceFD, std::optional<std::uint64_t> partitionOffset,
    int maxClustersToScan, const DeletedEntryScanFrame::ShouldCancel& shouldCancel = DeletedEntryScanFrame::neverCancel,
    const DeletedEntryScanFrame::OnItemFound& onItemFound = DeletedEntryScanFrame::ignoreItem);

/// Writes a 40,960-byte FAT32 image whose root directory holds one deleted
/// file named `fileName` with `payload` in cluster 3, creating missing parent
/// folders and replacing `at` atomically. Returns `at`. Throws
/// std::invalid_argument for a name of more than 255 UTF-16 units or a payload
/// of 4 GiB or more, std::filesystem::filesystem_error or std::runtime_error
/// when the folder or the file cannot be written.
std::filesystem::path createSyntheticDeletedFAT32Image(const std::filesystem::path& at, const std::string& fileName,
                                                       const std::vector<std::uint8_t>& payload);

}  // namespace lumbra::FATDeletedEntryScanner
