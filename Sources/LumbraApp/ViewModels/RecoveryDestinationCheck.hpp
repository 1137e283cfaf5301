#pragma once
// The view model's own refusal for folder scans: recovered files must not land
// in the scanned folder, also when the destination reaches it through a
// symbolic link or in another letter case on a file system that ignores case.

#include <string>
#include <string_view>

namespace lumbra::app {

/// vfat, exFAT and NTFS mounts (kernel or FUSE) find names whatever their case.
bool isCaseInsensitiveFileSystemType(std::string_view type);

/// Whether `destination` is `scannedFolder` or lies below it. Both are
/// resolved paths; with `ignoreCase` letters compare caselessly.
bool isInsideScannedFolder(const std::string& scannedFolder, const std::string& destination, bool ignoreCase);

/// The same for paths as typed: both are resolved (symbolic links, "." and
/// "..", missing tails kept), and case is ignored when the scanned folder
/// lies on a case-insensitive mount.
bool destinationIsInsideScannedFolder(const std::string& scannedFolder, const std::string& destination);

}  // namespace lumbra::app
