#pragma once
// A depth-first walk of a folder tree that never follows a symbolic link: every
// entry is judged by lstat (relative to its open parent folder), so a link
// planted anywhere below the root can neither redirect the walk nor pass for a
// file. Hidden entries are walked like any other; Linux has no packages.

#include <functional>
#include <string>
#include <string_view>

#include "Platform/Files/FileStatus.hpp"

namespace platform {

struct WalkEntry {
    const std::string& path;  ///< root + "/" + the names below it
    std::string_view name;
    /// Absent when the entry could not be examined (it vanished, or a folder
    /// refused the lookup).
    const std::optional<FileStatus>& status;
};

enum class WalkDecision {
    proceed,       ///< go on; a folder's entries follow right after it
    skipContents,  ///< do not enter this folder
    stop,          ///< end the whole walk
};

enum class WalkRoot {
    followLink,  ///< the root itself may be a link to a folder (a folder the user chose)
    noLink,      ///< the root must itself be a folder, not a link to one
};

/// Walks the entries below the folder `root` in the order the system lists
/// them, each folder's contents right after the folder. Folders that cannot
/// be opened or read are passed over silently. Returns false when the root
/// itself cannot be opened as a folder (errno tells why), true otherwise,
/// also when the walk was stopped.
bool walkFolderTree(const std::string& root, WalkRoot rootMode,
                    const std::function<WalkDecision(const WalkEntry&)>& visit);

}  // namespace platform
