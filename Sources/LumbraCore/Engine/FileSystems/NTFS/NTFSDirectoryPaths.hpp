#pragma once
// Folder paths of deleted files, rebuilt from the parent references of the
// directory records seen in one pass over the $MFT.

#include <cstdint>
#include <string>
#include <unordered_map>

namespace lumbra::NTFSDeletedEntryScanner {

inline constexpr std::uint64_t rootDirectoryRecordIndex = 5;
/// Folder names kept in front of a file name; deeper chains keep the nearest.
inline constexpr int maximumPathFolders = 16;

struct DirectoryEntry {
    std::string name;
    std::uint64_t parent = 0;
};
using DirectoryMap = std::unordered_map<std::uint64_t, DirectoryEntry>;

/// "folder/…/fileName" from the nearest folders up to the root, a missing
/// folder, a loop or 16 folders, whichever comes first.
std::string reconstructRelativePath(const std::string& fileName, std::uint64_t parentRef,
                                    const DirectoryMap& directoryMap);

}  // namespace lumbra::NTFSDeletedEntryScanner
