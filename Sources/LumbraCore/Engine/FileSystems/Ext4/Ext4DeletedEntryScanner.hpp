#pragma once
// Deleted files of ext2/3/4 volumes, in three phases: a walk of the folder
// tree that collects live paths and the removed entries left in directory
// slack; a look at the inode of each removed entry; and a sweep of the first
// inodes for deleted regular files no entry names. Block maps are never
// rebuilt: a file whose inode lost its extents or block pointers gives nothing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "LumbraCore/Engine/FileSystems/DeletedEntryScanFrame.hpp"
#include "LumbraCore/Engine/FileSystems/Ext4/Ext4Superblock.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::Ext4DeletedEntryScanner {

/// Scans the ext2/3/4 volumes of a source (see DeletedEntryScanFrame::scanVolumes
/// for how the source and its volumes are chosen). At most
/// `maxDirectoriesToScan` folders are walked per volume. Never throws.
std::vector<RecoverableFileItem> scanDeletedFiles(
    const std::string& sourcePath, std::optional<int> sourceFD, std::optional<std::uint64_t> partitionOffset,
    int maxDirectoriesToScan,
    const DeletedEntryScanFrame::ShouldCancel& shouldCancel = DeletedEntryScanFrame::neverCancel,
    const DeletedEntryScanFrame::OnItemFound& onItemFound = DeletedEntryScanFrame::ignoreItem);

/// The demo's second part: a 32-byte, two-line configuration text.
std::vector<std::uint8_t> defaultDemoSecondPart();

/// Writes a 1,179,648-byte image with an MBR and one ext4 volume at 1 MiB
/// holding the folder `folderName` and, in the slack of that folder's ".."
/// record, the removed entry of `fileName`, whose inode keeps two one-block
/// extents (blocks 14 and 17) holding `part1` and `part2`. Creates missing
/// parent folders and replaces `at` atomically; returns `at`. Throws
/// std::invalid_argument for a name longer than 255 bytes or parts whose
/// total does not fit in 32 bits, std::filesystem::filesystem_error or
/// std::runtime_error when the folder or the file cannot be written.
std::filesystem::path createSyntheticDeletedExt4Image(const std::filesystem::path& at, const std::string& folderName,
                                                      const std::string& fileName,
                                                      const std::vector<std::uint8_t>& part1,
                                                      const std::vector<std::uint8_t>& part2 = defaultDemoSecondPart());

}  // namespace lumbra::Ext4DeletedEntryScanner
