/*
 * Turns lsblk output into disk records with their volumes, and mounts, unmounts or ejects devices
 * by running command-line tools. A scan runs the tool once for the list and once more per disk,
 * wraps each output in an adapter that answers with dictionaries, and hands those to static
 * builders. Missing or mistyped fields fall back to defaults, so an odd value degrades a record
 * instead of stopping the scan. The operations are strict instead: they reduce the identifier to a
 * bare kernel name, run their tool directly and throw when it exits with a nonzero code. The setup
 * is the only state they share.
 */
#include "TessulCore/Disks/DiskDiscoveryEngine.hpp"

#include "IvraKit/Foundation/TextEncoding.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/Devices/MountTable.hpp"
#include "TessulCore/Disks/DiskImageNames.hpp"

namespace tessul {
namespace {

using platform::trimmed;

// A non-object, an absent key and a value of another type all give nullopt, so callers can chain
// fallbacks without meeting a type error. An empty text is still a value and ends such a chain.
std::optional<std::string> textValue(const DiskToolDictionary& dictionary, const char* key) {
    if (!dictionary.is_object()) return std::nullopt;
    const auto found = dictionary.find(key);
    if (found == dictionary.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The media name shown for a disk, and for a volume without a name: an image
// attached from a file is named in the interface language, from the file
// alone; anything else as its record names it.
std::optional<std::string> shownMediaName(const DiskToolDictionary& info) {
    // Presence alone decides: an empty file name still yields the general image label and not
    // MediaName.
    if (const auto imageFile = textValue(info, "DiskImageFile")) return diskImageMediaName(trimmed(*imageFile));
    return textValue(info, "MediaName");
}

// Accepts JSON booleans only. A number 1 or the text "true" counts as absent, which lets callers
// tell an unknown flag from a false one.
std::optional<bool> flagValue(const DiskToolDictionary& dictionary, const char* key) {
    if (!dictionary.is_object()) return std::nullopt;
    const auto found = dictionary.find(key);
    if (found == dictionary.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

// The returned pointer refers into `dictionary`, so it is usable only while that object lives
// unchanged. Null covers a missing key as well as a value that is not an array.
const DiskToolDictionary* arrayMember(const DiskToolDictionary& dictionary, const char* key) {
    if (!dictionary.is_object()) return nullptr;
    const auto found = dictionary.find(key);
    if (found == dictionary.end() || !found->is_array()) return nullptr;
    return &*found;
}

// Output the adapter does not accept becomes an empty object, which the parsers below turn into an
// empty list of identifiers.
DiskToolDictionary listFromOutput(std::string_view output) {
    // Reading the list needs no machine state: sysfs and the probe only refine
    // per-device details.
    platform::DeviceEnvironment bare{platform::BlockTopology("/nonexistent-sysfs"), {}, nullptr};
    platform::DiskToolAdapter adapter(output, std::move(bare));
    return adapter.isValid() ? adapter.listDictionary() : DiskToolDictionary::object();
}

// Standard error is preferred, and standard output stands in when the former is blank. Only eject
// asks for that fallback to be trimmed; mount and unmount report it as printed.
std::string failureReason(const platform::CommandResult& result, bool trimOutput) {
    const std::string error = trimmed(result.standardError);
    if (!error.empty()) return error;
    return trimOutput ? trimmed(result.standardOutput) : result.standardOutput;
}

}  // namespace

// The daemon's runtime directory is taken as the sign that it runs, and the client tool must be
// there too because the operations go through it. The error_code overload makes a failed lookup
// answer false instead of throwing.
bool DiskToolSetup::defaultUdisksRuns() {
    std::error_code error;
    return std::filesystem::is_directory("/run/udisks2", error) && platform::isExecutableFile("/usr/bin/udisksctl");
}

// Walks both texts together, comparing digit runs as numbers and other characters singly. For
// "sdb2" and "sdb10" the letters match, then "2" is shorter than "10", so the first precedes.
bool identifierPrecedes(std::string_view leftText, std::string_view rightText) {
    // Letters compare without case, A-Z only whatever the process locale.
    const std::string left = ivra::asciiLowercased(leftText), right = ivra::asciiLowercased(rightText);
    std::size_t i = 0, j = 0;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < left.size() && j < right.size()) {
        if (digit(left[i]) && digit(right[j])) {
            std::size_t iEnd = i, jEnd = j;
            while (iEnd < left.size() && digit(left[iEnd])) ++iEnd;
            while (jEnd < right.size() && digit(right[jEnd])) ++jEnd;
            // With leading zeros removed, and one digit kept for zero itself, a shorter run is the
            // smaller number and runs of equal length compare as text. Nothing is converted to an
            // integer, so a long run cannot overflow.
            std::string_view a = std::string_view(left).substr(i, iEnd - i), b = std::string_view(right).substr(j, jEnd - j);
            while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
            while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
            if (a.size() != b.size()) return a.size() < b.size();
            if (a != b) return a < b;
            // Equal numbers can differ in width, as "02" and "2" do, so each index moves to the
            // end of its own run.
            i = iEnd;
            j = jEnd;
            continue;
        }
        if (left[i] != right[j]) return left[i] < right[j];
        ++i;
        ++j;
    }
    // At least one text is used up here, and the one with less left precedes: "sda" comes before
    // "sda1". Equal remainders give false, as the strict ordering required by std::stable_sort
    // demands.
    return left.size() - i < right.size() - j;
}

// WholeDisks is taken when it is an array of strings only, even an empty one. Otherwise the
// identifiers come from the entries of AllDisksAndPartitions.
std::vector<std::string> DiskDiscoveryEngine::parseWholeDiskIdentifiers(const DiskToolDictionary& list) {
    std::vector<std::string> identifiers;
    if (!list.is_object()) return identifiers;
    if (const auto* whole = arrayMember(list, "WholeDisks")) {
        bool allText = true;
        for (const auto& element : *whole) allText = allText && element.is_string();
        if (allText) {
            for (const auto& element : *whole) identifiers.push_back(element.get<std::string>());
            return identifiers;
        }
    }
    const auto* all = arrayMember(list, "AllDisksAndPartitions");
    if (all == nullptr) return identifiers;
    // One entry that is not an object voids the whole result, whereas an object without a
    // DeviceIdentifier is merely skipped in the next loop.
    for (const auto& entry : *all) {
        if (!entry.is_object()) return {};
    }
    for (const auto& entry : *all)
        if (const auto identifier = textValue(entry, "DeviceIdentifier")) identifiers.push_back(*identifier);
    return identifiers;
}

std::vector<std::string> DiskDiscoveryEngine::parseWholeDiskIdentifiersFromOutput(std::string_view listRunOutput) {
    return parseWholeDiskIdentifiers(listFromOutput(listRunOutput));
}

// Gives the disk's partitions first, then its APFS volumes, each in listing order, and leaves out
// service volumes that are not mounted. A disk that is not in the list gives an empty result.
std::vector<std::string> DiskDiscoveryEngine::parsePartitionIdentifiers(const DiskToolDictionary& list,
                                                                        std::string_view wholeDisk) {
    const auto* all = arrayMember(list, "AllDisksAndPartitions");
    if (all == nullptr) return {};
    for (const auto& entry : *all)
        if (!entry.is_object()) return {};
    const DiskToolDictionary* disk = nullptr;
    for (const auto& entry : *all) {
        // The match is exact, case included. An entry without an identifier cannot match, because
        // an empty optional is unequal to every string.
        if (textValue(entry, "DeviceIdentifier") == std::string(wholeDisk)) {
            disk = &entry;
            break;
        }
    }
    if (disk == nullptr) return {};
    const auto mounted = [](const DiskToolDictionary& element) {
        const auto mountPoint = textValue(element, "MountPoint");
        return mountPoint && !mountPoint->empty();
    };
    // One element that is not an object empties its own array only, so bad partitions do not hide
    // the APFS volumes. The pointers refer into `list`, which outlives them here.
    const auto elements = [](const DiskToolDictionary* array) {
        std::vector<const DiskToolDictionary*> items;
        if (array == nullptr) return items;
        for (const auto& element : *array)
            if (!element.is_object()) return std::vector<const DiskToolDictionary*>{};
        for (const auto& element : *array) items.push_back(&element);
        return items;
    };
    std::vector<std::string> identifiers;
    for (const auto* partition : elements(arrayMember(*disk, "Partitions"))) {
        const auto identifier = textValue(*partition, "DeviceIdentifier");
        if (!identifier) continue;
        const std::string content = ivra::asciiLowercased(textValue(*partition, "Content").value_or(""));
        // The content "efi" has to match as a whole, while the two Apple types may appear anywhere
        // in the text. A mounted partition is listed whatever its type.
        const bool hiddenWhenUnmounted = content == "efi" || content.find("apple_apfs_isc") != std::string::npos ||
                                         content.find("apple_apfs_recovery") != std::string::npos;
        if (!hiddenWhenUnmounted || mounted(*partition)) identifiers.push_back(*identifier);
    }
    for (const auto* volume : elements(arrayMember(*disk, "APFSVolumes"))) {
        const auto identifier = textValue(*volume, "DeviceIdentifier");
        if (!identifier) continue;
        if (mounted(*volume)) {
            identifiers.push_back(*identifier);
            continue;
        }
        // Unmounted volumes are judged by their full name without case: "VM" is dropped, "VM Data"
        // stays. A volume with no name is kept.
        const std::string name = ivra::asciiLowercased(textValue(*volume, "VolumeName").value_or(""));
        if (name != "preboot" && name != "recovery" && name != "vm" && name != "update")
            identifiers.push_back(*identifier);
    }
    return identifiers;
}

std::vector<std::string> DiskDiscoveryEngine::parsePartitionIdentifiersFromOutput(std::string_view listRunOutput,
                                                                        std::string_view wholeDisk) {
    return parsePartitionIdentifiers(listFromOutput(listRunOutput), wholeDisk);
}

// DeviceIdentifier is the one field a record must have; without it, or with an empty one, there is
// no volume. Everything else has a default.
std::optional<DiskVolumeInfo> DiskDiscoveryEngine::buildVolumeInfo(const DiskToolDictionary& info,
                                                                   std::string_view fallbackWholeDisk) {
    const auto identifier = textValue(info, "DeviceIdentifier");
    if (!identifier || identifier->empty()) return std::nullopt;
    DiskVolumeInfo volume;
    volume.id = *identifier;
    volume.wholeDiskID = textValue(info, "ParentWholeDisk").value_or(std::string(fallbackWholeDisk));
    // A mount point made of white space counts as none, which keeps isMounted, derived from this
    // field below, false.
    if (const auto mountPoint = textValue(info, "MountPoint")) {
        const std::string trimmedMount = trimmed(*mountPoint);
        if (!trimmedMount.empty()) volume.mountPoint = trimmedMount;
    }
    // The first field present wins, even when it is empty: an empty FilesystemName keeps
    // FilesystemType and Content from being looked at.
    volume.fileSystemRaw = textValue(info, "FilesystemName")
                               .value_or(textValue(info, "FilesystemType").value_or(textValue(info, "Content").value_or("")));
    volume.fileSystem = detectFileSystemKind(volume.fileSystemRaw);
    volume.totalBytes = std::max<std::int64_t>(0, platform::dictionaryNumber(info, "TotalSize").value_or(platform::dictionaryNumber(info, "Size").value_or(0)));
    // APFS volumes draw on the free space of their shared container, so that figure is asked for
    // first. A present 0 is an answer and ends the search; a negative number is stored as 0.
    std::optional<std::int64_t> free = platform::dictionaryNumber(info, "APFSContainerFree");
    if (!free) free = platform::dictionaryNumber(info, "FreeSpace");
    if (!free) free = platform::dictionaryNumber(info, "VolumeFreeSpace");
    volume.freeBytes = std::max<std::int64_t>(0, free.value_or(0));
    volume.isMounted = volume.mountPoint.has_value();
    // An optional equals false only when the flag is present and false. A record with neither flag
    // therefore counts as writable, and a single false flag is enough for read-only.
    volume.isReadOnly = flagValue(info, "WritableVolume") == false || flagValue(info, "Writable") == false;
    volume.isInternal = flagValue(info, "Internal").value_or(false);
    volume.isRemovable = flagValue(info, "RemovableMedia").value_or(flagValue(info, "Removable").value_or(false));
    volume.isEjectable = flagValue(info, "Ejectable").value_or(false);
    const std::string bus = textValue(info, "BusProtocol").value_or("");
    // A virtual device counts as an image only if it names no bus; with a bus, the bus or the
    // media name has to say "disk image".
    volume.isDiskImage = platform::containsIgnoringCase(bus, "disk image") ||
                         platform::containsIgnoringCase(textValue(info, "MediaName").value_or(""), "disk image") ||
                         (platform::containsIgnoringCase(textValue(info, "VirtualOrPhysical").value_or(""), "virtual") && bus.empty());
    volume.busProtocol = detectBusProtocol(bus, volume.isDiskImage, volume.isDiskImage);
    const std::string volumeName = trimmed(textValue(info, "VolumeName").value_or(""));
    const std::string mediaName = textValue(info, "MediaName").value_or("");
    // The name falls from the trimmed volume name to the media name and then to the identifier.
    // Since the identifier was checked above, the name is not left empty.
    const std::string shown = !volumeName.empty() ? volumeName : shownMediaName(info).value_or("");
    volume.name = !shown.empty() ? shown : volume.id;
    // On macOS the user data of the system disk is mounted at the second path, so either mount
    // point marks the boot volume. An unmounted volume matches neither.
    volume.isBootVolume = volume.mountPoint == "/" || volume.mountPoint == "/System/Volumes/Data";
    volume.uuid = textValue(info, "VolumeUUID");
    volume.deviceModel = textValue(info, "IORegistryEntryName").value_or(mediaName);
    return volume;
}

// Takes finished volumes by value, because the disk's boot flag is derived from theirs and the
// record then keeps them.
std::optional<PhysicalDiskInfo> DiskDiscoveryEngine::buildPhysicalDiskInfo(const DiskToolDictionary& info,
                                                                           std::vector<DiskVolumeInfo> volumes) {
    const auto identifier = textValue(info, "DeviceIdentifier");
    if (!identifier || identifier->empty()) return std::nullopt;
    PhysicalDiskInfo disk;
    disk.id = *identifier;
    const auto shown = shownMediaName(info);
    disk.mediaName = shown ? trimmed(*shown) : disk.id;
    disk.deviceModel = textValue(info, "IORegistryEntryName").value_or(disk.mediaName);
    disk.sizeBytes = std::max<std::int64_t>(0, platform::dictionaryNumber(info, "TotalSize").value_or(platform::dictionaryNumber(info, "Size").value_or(0)));
    disk.isInternal = flagValue(info, "Internal").value_or(false);
    disk.isRemovable = flagValue(info, "RemovableMedia").value_or(flagValue(info, "Removable").value_or(false));
    disk.isEjectable = flagValue(info, "Ejectable").value_or(false);
    const std::string bus = textValue(info, "BusProtocol").value_or("");
    disk.isDiskImage = platform::containsIgnoringCase(bus, "disk image") || platform::containsIgnoringCase(disk.mediaName, "disk image");
    // Any one of three signs makes the disk virtual: listed physical stores, the media name, or
    // the VirtualOrPhysical text. An image may show them too, so the container flag below excludes
    // images.
    const bool isVirtual = (info.is_object() && info.contains("APFSPhysicalStores")) ||
                           platform::containsIgnoringCase(disk.mediaName, "apple apfs media") ||
                           ivra::asciiLowercased(textValue(info, "VirtualOrPhysical").value_or("")) == "virtual";
    disk.isVirtualAPFSContainer = isVirtual && !disk.isDiskImage;
    disk.busProtocol = detectBusProtocol(bus, disk.isDiskImage, isVirtual);
    disk.partitionScheme = textValue(info, "Content").value_or("");
    disk.smartStatusText = textValue(info, "SMARTStatus").value_or("");
    // The volumes have to be examined before the move below takes them away. The identifier
    // "disk0" sets the flag even without volumes.
    disk.containsBootVolume =
        disk.id == "disk0" || std::any_of(volumes.begin(), volumes.end(), [](const auto& v) { return v.isBootVolume; });
    disk.volumes = std::move(volumes);
    return disk;
}

void DiskDiscoveryEngine::sortDisks(std::vector<PhysicalDiskInfo>& disks) {
    std::stable_sort(disks.begin(), disks.end(), [](const PhysicalDiskInfo& a, const PhysicalDiskInfo& b) {
        // Each test decides only when the two disks differ in it, so identifiers are compared only
        // within one group. Disks that tie keep their order of discovery.
        if (a.isExternalPhysical() != b.isExternalPhysical()) return a.isExternalPhysical();
        if (a.isInternal != b.isInternal) return !a.isInternal;
        return identifierPrecedes(a.id, b.id);
    });
}

// Folds a nonzero exit and an exception from the runner into nullopt, so a scan can pass over a
// disk that went away after the list was read. The operations call the runner themselves because
// they have to report the reason.
std::optional<platform::CommandResult> DiskDiscoveryEngine::runTool(const std::string& executable,
                                                                    const std::vector<std::string>& arguments) const {
    try {
        auto result = setup_.runner(executable, arguments);
        if (result.exitCode != 0) return std::nullopt;
        return result;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<PhysicalDiskInfo> DiskDiscoveryEngine::scanAllDisks() const {
    if (!platform::isExecutableFile(setup_.lsblkPath)) return {};
    const auto listRun = runTool(setup_.lsblkPath, platform::DiskToolAdapter::lsblkArguments());
    if (!listRun) return {};
    const std::string& listOutput = listRun->standardOutput;
    // Obtained once and given to the adapter of each disk, so one environment describes the whole
    // scan.
    const auto environment = setup_.environment();

    std::vector<PhysicalDiskInfo> disks;
    for (const auto& wholeDisk : parseWholeDiskIdentifiersFromOutput(listOutput)) {
        // The info run of a device is the listing of the disk that carries it,
        // which holds the device together with the disk's bus and placement:
        // one run per disk serves the disk and all its volumes.
        const auto infoRun = runTool(setup_.lsblkPath, platform::DiskToolAdapter::lsblkArguments(wholeDisk));
        if (!infoRun) continue;
        const platform::DiskToolAdapter adapter(infoRun->standardOutput, environment);
        const auto diskInfo = adapter.info(wholeDisk);
        if (!diskInfo) continue;
        std::vector<DiskVolumeInfo> volumes;
        // The first listing decides which partitions belong to the disk, and the disk's own run
        // describes them. A partition that the second one does not know is left out.
        for (const auto& partition : parsePartitionIdentifiersFromOutput(listOutput, wholeDisk)) {
            const auto partitionInfo = adapter.info(partition);
            if (!partitionInfo) continue;
            if (auto volume = buildVolumeInfo(*partitionInfo, wholeDisk)) volumes.push_back(std::move(*volume));
        }
        // A disk can carry a file system directly, without a partition table, as a stick mounted
        // from /dev/sdb does. It is then recorded as its own single volume, but only if its
        // partitions produced none.
        const auto ownMount = textValue(*diskInfo, "MountPoint");
        if (volumes.empty() && ownMount && !ownMount->empty()) {
            if (auto volume = buildVolumeInfo(*diskInfo, wholeDisk)) volumes.push_back(std::move(*volume));
        }
        if (auto disk = buildPhysicalDiskInfo(*diskInfo, std::move(volumes))) disks.push_back(std::move(*disk));
    }
    sortDisks(disks);
    return disks;
}

std::string DiskDiscoveryEngine::sanitizeDiskIdentifier(std::string_view identifier) {
    return platform::sanitizeKernelName(identifier);
}

// Unmounts one volume, or every mounted volume of a whole disk, through
// udisksctl when `udisks` else through umount. Returns the trimmed output of the
// last tool run; throws ejectFailed on the first failure.
std::string DiskDiscoveryEngine::unmountVolumes(const std::string& identifier, bool wholeDisk, bool udisks) const {
    std::vector<std::string> targets;
    if (wholeDisk) {
        const auto environment = setup_.environment();
        for (const auto& mount : platform::mountsOnDisk(environment.mounts, identifier, environment.topology)) {
            if (udisks) {
                const auto device = platform::mountedDeviceName(mount, environment.topology);
                // A device mounted in two places appears twice in the mount table, yet udisksctl
                // is given the device, so it is listed once. umount is given mount points, so
                // there each mount keeps its own entry.
                if (device && std::find(targets.begin(), targets.end(), "/dev/" + *device) == targets.end())
                    targets.push_back("/dev/" + *device);
            } else {
                targets.push_back(mount.mountPoint);
            }
        }
        // Inner mounts first, so a volume mounted inside another comes off before it.
        if (!udisks) std::reverse(targets.begin(), targets.end());
    } else {
        // A single volume is passed as its device node to either tool, without consulting the
        // mount table.
        targets.push_back("/dev/" + identifier);
    }
    std::string output;
    // A failure leaves the volumes already unmounted as they are and the remaining targets
    // untried. With no targets, no tool runs and the returned text is empty.
    for (const auto& target : targets) {
        const auto result =
            udisks ? setup_.runner(setup_.udisksctlPath, {"unmount", "--no-user-interaction", "--block-device", target})
                   : setup_.runner(setup_.umountPath, {"--", target});
        if (result.exitCode != 0) throw DiskOperationError::ejectFailed(identifier, failureReason(result, false));
        output = trimmed(result.standardOutput);
    }
    return output;
}

// The identifier is validated before any device path is built from it, and the error for a refused
// one quotes the caller's text, not the reduced name.
std::string DiskDiscoveryEngine::eject(std::string_view identifier) const {
    const std::string name = sanitizeDiskIdentifier(identifier);
    if (name.empty()) throw DiskOperationError::invalidDiskIdentifier(std::string(identifier));
    platform::CommandResult result;
    if (setup_.udisksRuns()) {
        // UDisks powers a drive off only once its volumes are unmounted.
        unmountVolumes(name, true, true);
        // Reached only when every unmount succeeded, since a failed one has already thrown. The
        // other branch unmounts nothing itself and leaves the device to the eject tool.
        result = setup_.runner(setup_.udisksctlPath, {"power-off", "--no-user-interaction", "--block-device", "/dev/" + name});
    } else {
        result = setup_.runner(setup_.ejectPath, {"/dev/" + name});
    }
    if (result.exitCode != 0) throw DiskOperationError::ejectFailed(name, failureReason(result, true));
    return trimmed(result.standardOutput);
}

// A failed unmount is reported as ejectFailed, because the helper is shared with eject.
std::string DiskDiscoveryEngine::unmount(std::string_view identifier, bool wholeDisk) const {
    const std::string name = sanitizeDiskIdentifier(identifier);
    if (name.empty()) throw DiskOperationError::invalidDiskIdentifier(std::string(identifier));
    return unmountVolumes(name, wholeDisk, setup_.udisksRuns());
}

std::string DiskDiscoveryEngine::mount(std::string_view identifier) const {
    const std::string name = sanitizeDiskIdentifier(identifier);
    if (name.empty()) throw DiskOperationError::invalidDiskIdentifier(std::string(identifier));
    // Neither tool is told a mount point. udisksctl leaves the choice to the daemon, while plain
    // mount looks the device up in fstab.
    const auto result =
        setup_.udisksRuns()
            ? setup_.runner(setup_.udisksctlPath, {"mount", "--no-user-interaction", "--block-device", "/dev/" + name})
            : setup_.runner(setup_.mountPath, {"--", "/dev/" + name});
    if (result.exitCode != 0) throw DiskOperationError::mountFailed(name, failureReason(result, false));
    return trimmed(result.standardOutput);
}

// Handles the external physical disks one after another and keeps going after a failure. An
// exception from one disk, a tool that could not be started included, becomes an identifier and
// reason pair in `failed`.
DiskDiscoveryEngine::EjectAllResult DiskDiscoveryEngine::ejectAllExternal(
    const std::vector<PhysicalDiskInfo>& disks) const {
    EjectAllResult outcome;
    for (const auto& disk : disks) {
        if (!disk.isExternalPhysical()) continue;
        try {
            eject(disk.id);
            outcome.ejected.push_back(disk.id);
        } catch (const std::exception& error) {
            outcome.failed.emplace_back(disk.id, error.what());
        }
    }
    return outcome;
}

}  // namespace tessul
