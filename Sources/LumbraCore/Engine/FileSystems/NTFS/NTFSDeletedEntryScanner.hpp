#pragma once
// Deleted files of NTFS volumes, found by reading the $MFT record by record:
// records no longer in use that keep a name and an unnamed data stream, with
// the folder path rebuilt from the directory records of the same pass.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LumbraCore/Engine/FileSystems/DeletedEntryScanFrame.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSBootSector.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::NTFSDeletedEntryScanner {

/// Records read per positional read of the $MFT are taken from this many bytes.
inline constexpr std::int64_t mftBatchBytes = 262'144;
/// Consecutive slots without a "FILE" signature that end the pass.
inline constexpr int maximumConsecutiveNonRecords = 64;

/// Scans the volume at `partitionOffset`, or every volume the partition table
/// lists, examining at most `maxMFTRecords` records per volume. Never throws;
/// an unreadable source or volume gives nothing.
std::vector<RecoverableFileItem> scanDeletedFiles(const std::string& sourcePath, std::optional<int> sourceFD,
                                                  std::optional<std::uint64_t> partitionOffset, int maxMFTRecords,
                                                  const DeletedEntryScanFrame::ShouldCancel& shouldCancel =
                                                      DeletedEntryScanFrame::neverCancel,
                                                  const DeletedEntryScanFrame::OnItemFound& onItemFound =
                                                      DeletedEntryScanFrame::ignoreItem);

}  // namespace lumbra::NTFSDeletedEntryScanner
