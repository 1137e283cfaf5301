/*
 * Decides whether recovered files may go to a destination without endangering the source being
 * scanned. Both paths are normalized as text, traced to their nearest existing folder, and
 * compared by path, file system device number and, for /dev/ sources, physical disk. judge makes
 * that decision for both entry points: assess returns it as a report, while validate turns it into
 * an exception and also checks that the folder can be written. The destination need not exist yet.
 * Mounts and disk topology come from a DeviceEnvironment, either the live one or one passed in.
 */
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/Devices/MountTable.hpp"

namespace lumbra::RecoverySafetyGuard {
namespace {

// The root "/" keeps its slash, as stripping it would leave an empty path.
std::string withoutTrailingSlash(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

// Works on the text alone apart from the current directory: "/mnt/a/../b/" becomes "/mnt/b"
// whether or not it exists. This overload throws when the absolute path cannot be formed.
std::string standardizedPath(const std::string& path) {
    return withoutTrailingSlash(std::filesystem::absolute(std::filesystem::path(path)).lexically_normal().string());
}

std::string standardizedPath(const std::string& path, std::error_code& error) {
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
    // On failure the path is normalized as given, so the result may be relative; the error stays
    // set for the caller.
    if (error) absolute = std::filesystem::path(path);
    return withoutTrailingSlash(absolute.lexically_normal().string());
}

namespace {

namespace fs = std::filesystem;

// Symbolic links are kept, as a file URL's standardized path keeps them.
std::string standardized(const std::string& path) {
    std::error_code error;
    return standardizedPath(path, error);
}

// Climbs until something exists, so a folder yet to be created is judged by where it would land:
// with only /mnt/usb present, /mnt/usb/new/sub gives /mnt/usb.
std::string existingAncestorPath(const std::string& standardizedPath) {
    fs::path at = standardizedPath;
    std::error_code error;
    for (;;) {
        // A failed lookup counts as missing and the climb goes on.
        if (fs::exists(at, error)) return at.string();
        const fs::path parent = at.parent_path();
        // The root is its own parent and a relative path runs out of parents; both end the loop.
        if (parent == at || parent.empty()) return "/";
        at = parent;
    }
}

std::optional<platform::MountEntry> mountOf(const std::string& standardizedPath,
                                            const platform::DeviceEnvironment& environment) {
    std::error_code error;
    // Links are resolved only here, so the mount found is that of the link's target, not of the
    // folder that holds the link.
    const auto resolved = fs::canonical(existingAncestorPath(standardizedPath), error);
    if (error) return std::nullopt;
    return platform::mountContaining(environment.mounts, resolved.string());
}

std::optional<std::uint64_t> deviceID(const std::string& standardizedPath) {
    struct stat info {};
    // stat follows links too, and the number names the file system that holds the path.
    if (::stat(existingAncestorPath(standardizedPath).c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_dev);
}

// The physical disks of a device source: the node the path leads to (by its
// device number, so /dev/disk/by-id links and /dev/mapper names count), else
// the kernel name the path spells.
std::set<std::string> sourceDisks(const std::string& sourcePath, const platform::DeviceEnvironment& environment) {
    struct stat info {};
    // st_rdev is the device the node stands for; st_dev would only name the file system the node
    // lies on.
    if (::stat(sourcePath.c_str(), &info) == 0 && S_ISBLK(info.st_mode)) {
        if (const auto name = environment.topology.nameForDeviceNumber(major(info.st_rdev), minor(info.st_rdev)))
            return environment.topology.physicalDisks(*name);
    }
    if (const auto name = platform::kernelNameFromDevicePath(sourcePath)) {
        // Disks from the topology take precedence; the name's spelling is used only for devices it
        // does not know.
        if (environment.topology.knows(*name)) return environment.topology.physicalDisks(*name);
        if (const auto disk = platform::wholeDiskNameBySpelling(*name)) return {*disk};
    }
    return {};
}

// Goes from path to mount, to device name, to physical disks. An empty set means that one of these
// steps gave no answer.
std::set<std::string> destinationDisks(const std::string& standardizedDestination,
                                       const platform::DeviceEnvironment& environment) {
    const auto mount = mountOf(standardizedDestination, environment);
    if (!mount) return {};
    const auto name = platform::mountedDeviceName(*mount, environment.topology);
    if (!name) return {};
    return environment.topology.physicalDisks(*name);
}

bool isWritableFolder(const std::string& path) {
    struct stat info {};
    // The folder test comes first because a regular file can be writable as well.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && ::access(path.c_str(), W_OK) == 0;
}

// Kept beside the assessment so that validate can choose its error by value instead of by warning
// text.
enum class Finding { none, imageOverwrite, inside, sameVolume, samePhysicalDisk };

std::pair<RecoveryDestinationAssessment, Finding> judge(const std::string& sourcePath,
                                                        const std::string& destinationDirectory, bool sourceIsImageFile,
                                                        const platform::DeviceEnvironment& environment);

}  // namespace

RecoveryDestinationAssessment assess(const std::string& sourcePath, const std::string& destinationDirectory,
                                     bool sourceIsImageFile) {
    return assess(sourcePath, destinationDirectory, sourceIsImageFile, platform::DeviceEnvironment::live());
}

RecoveryDestinationAssessment assess(const std::string& sourcePath, const std::string& destinationDirectory,
                                     bool sourceIsImageFile, const platform::DeviceEnvironment& environment) {
    // Only validate needs the finding, so it is dropped here.
    return judge(sourcePath, destinationDirectory, sourceIsImageFile, environment).first;
}

namespace {

std::pair<RecoveryDestinationAssessment, Finding> judge(const std::string& sourcePath,
                                                        const std::string& destinationDirectory, bool sourceIsImageFile,
                                                        const platform::DeviceEnvironment& environment) {
    const std::string source = standardized(sourcePath);
    const std::string destination = standardized(destinationDirectory);
    RecoveryDestinationAssessment result;
    const auto sourceMount = mountOf(source, environment);
    const auto destinationMount = mountOf(destination, environment);
    // Without a known mount the path itself stands in, so the warnings always have something to
    // name.
    result.sourceMountPoint = sourceMount ? sourceMount->mountPoint : source;
    result.destinationMountPoint = destinationMount ? destinationMount->mountPoint : destination;
    result.sourceDeviceID = deviceID(source);
    result.destinationDeviceID = deviceID(destination);

    // Returns a copy of result as it stands at the call, so any field that belongs in the report
    // must be set beforehand.
    const auto unsafe = [&](Finding finding, std::string en, std::string tr) {
        result.isSafe = false;
        result.warningEN = std::move(en);
        result.warningTR = std::move(tr);
        return std::pair{result, finding};
    };
    // For an image file only the image's own path is refused. Other folders on the same volume are
    // allowed, and the checks below are not reached.
    if (sourceIsImageFile) {
        if (destination == source)
            return unsafe(Finding::imageOverwrite, "Destination cannot overwrite the source disk image file.",
                          "Hedef yol, kaynak disk imaj dosyasının üzerine yazılamaz.");
        return std::pair{result, Finding::none};
    }
    // The added slash makes the prefix end at a folder boundary: source /mnt/a covers /mnt/a/x but
    // not /mnt/ab. The root already ends in one, and "//" would match no normalized path.
    const std::string sourceFolder = source == "/" ? source : source + "/";
    if (destination == source || destination.starts_with(sourceFolder))
        return unsafe(Finding::inside, "Destination is inside the scanned source path.", "Hedef klasör taranan kaynak yolun içinde.");
    // Compared only when both numbers are known, since two missing values would otherwise compare
    // equal.
    if (result.sourceDeviceID && result.destinationDeviceID && *result.sourceDeviceID == *result.destinationDeviceID)
        return unsafe(Finding::sameVolume, "Destination shares the same volume (" + result.destinationMountPoint + ") as the source (" +
                          result.sourceMountPoint +
                          "). Writing here can overwrite unallocated deleted sectors.",
                      "Hedef, kaynak diskle (" + result.sourceMountPoint + ") aynı birim (" +
                          result.destinationMountPoint +
                          ") üzerinde. Buraya yazmak silinmiş sektörlerin kalıcı olarak bozulmasına yol açabilir.");
    // A device node's st_dev belongs to the file system holding /dev, so the test above cannot
    // relate it to the destination. Physical disks can: scanning /dev/sdb1 and writing to a
    // mounted /dev/sdb2 conflict when both resolve to sdb.
    if (sourcePath.starts_with("/dev/")) {
        const auto scanned = sourceDisks(sourcePath, environment);
        const auto target = destinationDisks(destination, environment);
        for (const auto& disk : scanned) {
            if (!target.contains(disk)) continue;
            // Must precede the call to unsafe, which copies result; validate then names this disk
            // in its error.
            result.sourceMountPoint = "/dev/" + disk;
            return unsafe(Finding::samePhysicalDisk, "Destination (" + result.destinationMountPoint +
                              ") is mounted on the same physical drive (/dev/" + disk +
                              ") being scanned. Choose a different drive.",
                          "Hedef (" + result.destinationMountPoint + ") taranan fiziksel disk (/dev/" + disk +
                              ") üzerinde bağlı. Farklı bir disk seçin.");
        }
    }
    return std::pair{result, Finding::none};
}

}  // namespace

void validate(const std::string& sourcePath, const std::string& destinationDirectory, bool sourceIsImageFile,
              bool enforceSameVolumeGuard) {
    validate(sourcePath, destinationDirectory, sourceIsImageFile, enforceSameVolumeGuard,
             platform::DeviceEnvironment::live());
}

// Checks in order: blank destination, findings of judge, write access. With enforceSameVolumeGuard
// false no finding of judge leads to a refusal, but the other two checks still apply.
void validate(const std::string& sourcePath, const std::string& destinationDirectory, bool sourceIsImageFile,
              bool enforceSameVolumeGuard, const platform::DeviceEnvironment& environment) {
    if (platform::trimmed(destinationDirectory).empty()) throw RecoverySafetyError::invalidPath(destinationDirectory);
    const auto [assessment, finding] = judge(sourcePath, destinationDirectory, sourceIsImageFile, environment);
    if (enforceSameVolumeGuard && !assessment.isSafe) {
        // The finding that decided names the refusal: a destination inside the
        // source lies on its volume too, yet is refused as being inside it.
        if (finding == Finding::sameVolume || finding == Finding::samePhysicalDisk)
            throw RecoverySafetyError::destinationOnSameVolume(assessment.sourceMountPoint,
                                                               assessment.destinationMountPoint);
        throw RecoverySafetyError::destinationInsideSourceDirectory(sourcePath, destinationDirectory);
    }
    const std::string destination = standardized(destinationDirectory);
    std::error_code error;
    const bool exists = fs::exists(destination, error);
    // A missing destination is tested through its nearest existing parent, where it would have to
    // be created. If that parent is a regular file, the folder test refuses it.
    if (!isWritableFolder(exists ? destination : existingAncestorPath(destination)))
        throw RecoverySafetyError::destinationNotWritable(destinationDirectory);
}

}  // namespace lumbra::RecoverySafetyGuard
