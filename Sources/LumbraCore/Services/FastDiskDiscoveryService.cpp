/*
 * Lists the disks and their volumes from one run of the listing tool. scanAllDisks builds a
 * DiskToolAdapter from that run's output, asks it for a description of each whole disk and
 * partition, and passes these to buildVolumeInfo and buildPhysicalDiskInfo before sortDisks sets
 * the order. When descriptions are unavailable, the work goes to DiskDiscoveryEngine instead. The
 * volumes have to be built before their disk, because the disk's boot flag depends on them.
 */
#include "LumbraCore/Services/FastDiskDiscoveryService.hpp"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <map>

#include "IvraKit/Foundation/AppPaths.hpp"
#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/Process/ChildProcess.hpp"
#include "TessulCore/Disks/DiskImageNames.hpp"

namespace lumbra {
namespace {

using tessul::DiskToolDictionary;
using platform::trimmed;

// A missing key, a value that is not a string and a dictionary that is not an object all read as
// an empty string, which the callers treat as not given.
std::string text(const DiskToolDictionary& dictionary, const char* key) {
    if (!dictionary.is_object()) return {};
    const auto found = dictionary.find(key);
    return found != dictionary.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A flag stored as a number counts by its boolean value.
bool flag(const DiskToolDictionary& dictionary, const char* key) {
    if (!dictionary.is_object()) return false;
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return false;
    if (found->is_boolean()) return found->get<bool>();
    if (found->is_number()) return found->get<double>() != 0;
    return false;
}

// A disk image by its description: the protocol, the model or the media name says so.
bool describesDiskImage(const std::string& protocol, const std::string& model, const std::string& mediaName) {
    // "virtual" is looked for in the protocol alone; a model or media name has to say "disk
    // image". Case does not matter.
    return platform::containsIgnoringCase(protocol, "virtual") || platform::containsIgnoringCase(protocol, "disk image") ||
           platform::containsIgnoringCase(model, "disk image") || platform::containsIgnoringCase(mediaName, "disk image");
}

// The media name shown for a disk, and for a volume without a label: an
// image attached from a file is named in the interface language, from the
// file alone; anything else as its description names it.
std::string shownMediaName(const DiskToolDictionary& desc) {
    if (desc.is_object() && desc.contains("DADiskImageFile") && desc.at("DADiskImageFile").is_string())
        return tessul::diskImageMediaName(trimmed(text(desc, "DADiskImageFile")));
    return trimmed(text(desc, "DAMediaName"));
}

// The partition type of an APFS container.
constexpr const char* apfsContainerType = "EF57347C-0000-11AA-AA11-00306543ECAC";

}  // namespace

// Looks for the directory in which Linux lists its block devices. The error_code overload makes a
// failed check return false instead of throwing.
bool FastDiskDiscoveryService::defaultDescriptionsAvailable() {
    std::error_code error;
    return std::filesystem::is_directory("/sys/class/block", error);
}

// Tests access by opening the "Trash" folder under the application support directory.
bool FastDiskDiscoveryService::hasFullDiskAccess() {
    const auto trash = ivra::paths::applicationSupportDirectory("Trash");
    DIR* folder = ::opendir(trash.c_str());
    if (folder != nullptr) {
        ::closedir(folder);
        return true;
    }
    // Only a refusal counts as no access; a folder that does not exist (ENOENT) still returns
    // true. errno must be read before another call can overwrite it.
    return errno != EACCES && errno != EPERM;
}

// Describes one volume from its description, and from a measurement when it is mounted. A whole
// disk without partitions is passed as its own volume, with the same name for both identifiers.
tessul::DiskVolumeInfo FastDiskDiscoveryService::buildVolumeInfo(const std::string& bsdName,
                                                                 const std::string& fallbackWholeDisk,
                                                                 const DiskToolDictionary& desc,
                                                                 const CapacityQuery& capacity) {
    tessul::DiskVolumeInfo volume;
    volume.id = bsdName;
    volume.wholeDiskID = fallbackWholeDisk;
    std::string path = text(desc, "DAVolumePath");
    // Drops one trailing slash, so "/media/usb/" becomes "/media/usb". The length check keeps the
    // root "/" intact, which the boot test below compares against.
    if (path.size() >= 2 && path.back() == '/') path.pop_back();
    if (!path.empty()) volume.mountPoint = path;

    const std::string kind = trimmed(text(desc, "DAVolumeKind"));
    const std::string type = trimmed(text(desc, "DAVolumeType"));
    // Takes the first that is not empty: volume kind, volume type, then media content.
    volume.fileSystemRaw = !kind.empty() ? kind : !type.empty() ? type : trimmed(text(desc, "DAMediaContent"));
    volume.fileSystem = tessul::detectFileSystemKind(volume.fileSystemRaw);

    const std::int64_t baseSize = platform::dictionaryNumber(desc, "DAMediaSize").value_or(0);
    // A volume counts as writable unless the description holds a boolean saying otherwise; a
    // missing or differently typed value does not make it read-only.
    bool readOnly = false;
    if (desc.is_object() && desc.contains("DAMediaWritable") && desc.at("DAMediaWritable").is_boolean())
        readOnly = !desc.at("DAMediaWritable").get<bool>();
    volume.totalBytes = std::max<std::int64_t>(0, baseSize);
    // Free space is known only through a measurement, so an unmounted volume reports 0.
    volume.freeBytes = 0;
    if (volume.mountPoint) {
        // The capacity query may be an empty function, and it may return no result; in both cases
        // the values from the description stay.
        if (const auto measured = capacity ? capacity(*volume.mountPoint, bsdName) : std::nullopt) {
            // A measured total below 1 is not used: with 0 measured and a media size of 500, the
            // total stays 500.
            volume.totalBytes = std::max<std::int64_t>(0, measured->totalBytes >= 1 ? measured->totalBytes : baseSize);
            volume.freeBytes = std::max<std::int64_t>(0, measured->availableBytes);
            // Either source can make the volume read-only, but a writable measurement does not
            // cancel a read-only medium.
            readOnly = readOnly || measured->isReadOnly;
        }
    }
    volume.isReadOnly = readOnly;
    volume.isMounted = volume.mountPoint.has_value();
    volume.isInternal = flag(desc, "DADeviceInternal");
    volume.isRemovable = flag(desc, "DAMediaRemovable");
    volume.isEjectable = flag(desc, "DAMediaEjectable");
    const std::string protocol = text(desc, "DADeviceProtocol");
    const std::string model = trimmed(text(desc, "DADeviceModel"));
    const std::string mediaName = trimmed(text(desc, "DAMediaName"));
    volume.isDiskImage = describesDiskImage(protocol, model, mediaName);
    volume.busProtocol = tessul::detectBusProtocol(protocol, volume.isDiskImage, volume.isDiskImage);
    const std::string name = trimmed(text(desc, "DAVolumeName"));
    const std::string shown = name.empty() ? shownMediaName(desc) : name;
    // Falls back from the volume's label to the shown media name and then to the device
    // identifier, so that there is a name to display.
    volume.name = !shown.empty() ? shown : volume.id;
    // An unset mount point compares unequal to both paths, so an unmounted volume is never the
    // boot volume.
    volume.isBootVolume = volume.mountPoint == "/" || volume.mountPoint == "/System/Volumes/Data";
    const std::string uuid = text(desc, "DAVolumeUUID");
    if (!uuid.empty()) volume.uuid = uuid;
    volume.deviceModel = !model.empty() ? model : mediaName;
    return volume;
}

// listEntry is the disk's entry in the listing and may be null. It fills in for a size or
// partition scheme that the description lacks, and helps to recognise APFS containers.
tessul::PhysicalDiskInfo FastDiskDiscoveryService::buildPhysicalDiskInfo(const std::string& bsdName,
                                                                         const DiskToolDictionary& desc,
                                                                         const DiskToolDictionary* listEntry,
                                                                         std::vector<tessul::DiskVolumeInfo> volumes) {
    tessul::PhysicalDiskInfo disk;
    disk.id = bsdName;
    const std::string vendor = trimmed(text(desc, "DADeviceVendor"));
    const std::string model = trimmed(text(desc, "DADeviceModel"));
    const std::string mediaName = trimmed(text(desc, "DAMediaName"));
    // Avoids naming the vendor twice: vendor "ABC" with model "ABC X1" gives "ABC X1", while model
    // "X1" gives "ABC X1" as well. Without both parts, the shown media name comes first, then the
    // model, then the identifier.
    if (!vendor.empty() && !model.empty())
        disk.mediaName = platform::containsIgnoringCase(model, vendor) ? model : vendor + " " + model;
    else if (std::string shown = shownMediaName(desc); !shown.empty())
        disk.mediaName = std::move(shown);
    else
        disk.mediaName = model.empty() ? bsdName : model;
    disk.deviceModel = !model.empty() ? model : mediaName;
    std::optional<std::int64_t> size = platform::dictionaryNumber(desc, "DAMediaSize");
    // Asked only when the description has no size at all; a size of 0 there is kept.
    if (!size && listEntry != nullptr) size = platform::dictionaryNumber(*listEntry, "Size");
    disk.sizeBytes = std::max<std::int64_t>(0, size.value_or(0));
    disk.isInternal = flag(desc, "DADeviceInternal");
    disk.isRemovable = flag(desc, "DAMediaRemovable");
    disk.isEjectable = flag(desc, "DAMediaEjectable");
    const std::string protocol = text(desc, "DADeviceProtocol");
    disk.isDiskImage = describesDiskImage(protocol, model, mediaName);
    std::string scheme = text(desc, "DAMediaContent");
    // Tests for the presence of a string, not for its content, so an empty scheme in the
    // description is not replaced by the listing's.
    if (!(desc.is_object() && desc.contains("DAMediaContent") && desc.at("DAMediaContent").is_string()) &&
        listEntry != nullptr)
        scheme = text(*listEntry, "Content");
    disk.partitionScheme = scheme;
    // One sign is enough: physical stores in the listing, either spelling in the media name, or
    // the container's partition type.
    const bool isVirtual = (listEntry != nullptr && listEntry->is_object() && listEntry->contains("APFSPhysicalStores")) ||
                           platform::containsIgnoringCase(mediaName, "appleapfsmedia") ||
                           platform::containsIgnoringCase(mediaName, "apple apfs media") || scheme == apfsContainerType;
    // A disk image is not reported as a container even when it shows one of those signs, while the
    // bus detection below gets the unfiltered result.
    disk.isVirtualAPFSContainer = isVirtual && !disk.isDiskImage;
    disk.busProtocol = tessul::detectBusProtocol(protocol, disk.isDiskImage, isVirtual);
    disk.smartStatusText = "";
    // Has to run before the volumes are moved into the disk, since the moved-from vector could no
    // longer be searched.
    disk.containsBootVolume = bsdName == "disk0" || std::any_of(volumes.begin(), volumes.end(),
                                                                [](const auto& v) { return v.isBootVolume; });
    disk.volumes = std::move(volumes);
    return disk;
}

// Compares by external physical disks first, then real disks before images, then external before
// internal, and last by identifier. When neither disk is external physical, an internal disk
// therefore precedes even an external image. Each key decides only when the two differ, which
// keeps the order consistent as std::stable_sort requires.
void FastDiskDiscoveryService::sortDisks(std::vector<tessul::PhysicalDiskInfo>& disks) {
    std::stable_sort(disks.begin(), disks.end(), [](const auto& a, const auto& b) {
        if (a.isExternalPhysical() != b.isExternalPhysical()) return a.isExternalPhysical();
        if (a.isDiskImage != b.isDiskImage) return !a.isDiskImage;
        if (a.isInternal != b.isInternal) return !a.isInternal;
        return tessul::identifierPrecedes(a.id, b.id);
    });
}

// An empty result can mean no disks, a missing tool, a runner that threw or a non-zero exit code;
// the caller cannot tell these apart.
std::vector<tessul::PhysicalDiskInfo> FastDiskDiscoveryService::scanAllDisks() const {
    if (!platform::isExecutableFile(setup_.lsblkPath)) return {};
    // Decided before the listing run: the tool-only discovery makes its own.
    if (!descriptionsAvailable_()) return tessul::DiskDiscoveryEngine(setup_).scanAllDisks();
    platform::CommandResult listRun;
    try {
        listRun = setup_.runner(setup_.lsblkPath, platform::DiskToolAdapter::lsblkArguments());
    } catch (const std::exception&) {
        return {};
    }
    if (listRun.exitCode != 0) return {};

    // The adapter works from the listing captured above, so the list and the descriptions are
    // asked of the same run.
    const platform::DiskToolAdapter session(listRun.standardOutput, setup_.environment());
    // The map below stores pointers into this value, so it must stay alive and unchanged until the
    // loop over the disks is done.
    const auto list = session.listDictionary();
    // A repeated identifier keeps its first entry.
    std::map<std::string, const DiskToolDictionary*> entries;
    if (list.contains("AllDisksAndPartitions") && list.at("AllDisksAndPartitions").is_array())
        for (const auto& entry : list.at("AllDisksAndPartitions")) {
            const std::string identifier = text(entry, "DeviceIdentifier");
            if (!identifier.empty()) entries.emplace(identifier, &entry);
        }

    std::vector<tessul::PhysicalDiskInfo> disks;
    std::vector<std::string> seen;
    for (const auto& wholeDisk : tessul::DiskDiscoveryEngine::parseWholeDiskIdentifiers(list)) {
        // The listing may name a whole disk more than once; the first mention counts and the order
        // is kept.
        if (std::find(seen.begin(), seen.end(), wholeDisk) != seen.end()) continue;
        seen.push_back(wholeDisk);
        const auto desc = session.description(wholeDisk);
        // A disk without a usable description is left out, even if the listing has an entry for
        // it.
        if (!desc || !desc->is_object()) continue;
        const auto found = entries.find(wholeDisk);
        const DiskToolDictionary* listEntry = found == entries.end() ? nullptr : found->second;
        std::vector<tessul::DiskVolumeInfo> volumes;
        for (const auto& partition : tessul::DiskDiscoveryEngine::parsePartitionIdentifiers(list, wholeDisk)) {
            const auto partitionDesc = session.description(partition);
            // Skips this partition alone; the disk and its other partitions remain.
            if (!partitionDesc || !partitionDesc->is_object()) continue;
            volumes.push_back(buildVolumeInfo(partition, wholeDisk, *partitionDesc, capacity_));
        }
        // Covers a file system that sits directly on the disk. With no volume from the partitions
        // and a mount path in the disk's own description, the disk is listed as its own volume;
        // without such a path it stays without volumes.
        if (volumes.empty() && !text(*desc, "DAVolumePath").empty())
            volumes.push_back(buildVolumeInfo(wholeDisk, wholeDisk, *desc, capacity_));
        disks.push_back(buildPhysicalDiskInfo(wholeDisk, *desc, listEntry, std::move(volumes)));
    }
    sortDisks(disks);
    return disks;
}

}  // namespace lumbra
