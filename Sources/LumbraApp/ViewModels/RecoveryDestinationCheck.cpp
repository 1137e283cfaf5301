/*
 * Decides whether a destination lies in the scanned folder: both paths are resolved, the mount
 * holding the scanned folder tells whether letter case counts, and a prefix comparison of the
 * resulting strings gives the answer.
 */
#include "LumbraApp/ViewModels/RecoveryDestinationCheck.hpp"

#include <array>
#include <filesystem>

#include "IvraKit/Foundation/Unicode.hpp"
#include "Platform/Devices/MountTable.hpp"

namespace lumbra::app {

bool isCaseInsensitiveFileSystemType(std::string_view type) {
    static constexpr std::array<std::string_view, 6> types = {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk"};
    for (auto known : types)
        if (type == known) return true;
    return false;
}

bool isInsideScannedFolder(const std::string& scannedFolder, const std::string& destination, bool ignoreCase) {
    const std::string scanned = ignoreCase ? ivra::unicode::caseFolded(scannedFolder) : scannedFolder;
    const std::string target = ignoreCase ? ivra::unicode::caseFolded(destination) : destination;
    if (target == scanned) return true;
    // The closing slash keeps siblings apart: with /data/a scanned, /data/a/b matches the prefix
    // /data/a/ but /data/ab does not. A scanned "/" already ends in one and gets no second.
    const std::string prefix = !scanned.empty() && scanned.back() == '/' ? scanned : scanned + "/";
    return target.rfind(prefix, 0) == 0;
}

bool destinationIsInsideScannedFolder(const std::string& scannedFolder, const std::string& destination) {
    std::error_code error;
    const std::string scanned = std::filesystem::weakly_canonical(scannedFolder, error).string();
    if (error) return true;  // a folder that cannot be resolved is not known to be elsewhere
    const std::string target = std::filesystem::weakly_canonical(destination, error).string();
    if (error) return true;
    const auto mount = platform::mountContaining(platform::readMountTable(), scanned);
    // When no mount is found, letter case counts.
    const bool ignoreCase = mount && isCaseInsensitiveFileSystemType(mount->fileSystemType);
    return isInsideScannedFolder(scanned, target, ignoreCase);
}

}  // namespace lumbra::app
