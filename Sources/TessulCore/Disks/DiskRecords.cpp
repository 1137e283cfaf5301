/*
 * Converts disk and volume records to JSON and back, sorts free text from system tools into
 * enumerations, and computes record hashes. The rawValue tables link the parts: toJson writes
 * their labels, and the readers find the enumerator again by running rawValue over the all...
 * arrays, so a value left out of its array could be written but not read. The detect functions
 * work on loose tool text instead and never fail. The full constructors raise negative sizes to 0
 * while the JSON readers assign fields directly, so the size arithmetic has to cope with negative
 * numbers itself.
 */
#include "TessulCore/Disks/DiskRecords.hpp"

#include <algorithm>
#include <limits>

#include "IvraKit/Foundation/HashCombine.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "Platform/Devices/DeviceNames.hpp"

namespace tessul {
namespace {

bool contains(std::string_view text, std::string_view keyword) { return text.find(keyword) != std::string_view::npos; }

// Reverse of rawValue by linear search, so a label is spelled in one place only. The match is
// exact and case-sensitive: "NTFS" is found, "ntfs" gives nullopt.
template <typename Enum, std::size_t Count>
std::optional<Enum> fromRaw(const std::array<Enum, Count>& cases, std::string_view text) {
    for (Enum value : cases)
        if (rawValue(value) == text) return value;
    return std::nullopt;
}

// Reads a stored label strictly: a text outside the table throws instead of falling back to
// unknown, and the message carries both the text and the key so the bad record can be traced.
template <typename Enum, std::size_t Count>
Enum requireEnum(const ivra::json::Value& object, std::string_view key, const std::array<Enum, Count>& cases) {
    const std::string text = ivra::json::requireString(object, key);
    const auto value = fromRaw(cases, text);
    if (!value) throw ivra::json::JsonError("unknown value \"" + text + "\" for key " + std::string(key));
    return *value;
}

}  // namespace

// These labels are also the stored form. Changing one makes records saved with the old text fail
// in requireEnum when they are read.
std::string_view rawValue(DiskFileSystemKind kind) {
    switch (kind) {
        case DiskFileSystemKind::apfs: return "APFS";
        case DiskFileSystemKind::exFAT: return "ExFAT";
        case DiskFileSystemKind::fat32: return "FAT32";
        case DiskFileSystemKind::ntfs: return "NTFS";
        case DiskFileSystemKind::hfsPlus: return "HFS+";
        case DiskFileSystemKind::udfIso: return "UDF/ISO";
        case DiskFileSystemKind::linuxExt: return "Linux";
        case DiskFileSystemKind::unknown: return "Other";
    }
    // Reached only when kind holds a number outside the enumerators, such as a cast integer. The
    // switch has no default, so a compiler can warn when a new enumerator lacks a case.
    return "Other";
}

// For stored labels only. "Other" gives unknown, while a text that is no label gives nullopt, so
// callers can tell the two apart.
std::optional<DiskFileSystemKind> diskFileSystemKindFromRawValue(std::string_view text) {
    return fromRaw(allDiskFileSystemKinds, text);
}

DiskFileSystemKind detectFileSystemKind(std::string_view text) {
    // Order matters because the keywords are searched as substrings. "exfat" contains "fat" and so
    // must come before it, or ExFAT volumes would be classed as FAT32. The short "fat" then
    // catches "vfat", and "ext" catches "ext4".
    static constexpr std::pair<std::string_view, DiskFileSystemKind> rules[] = {
        {"apfs", DiskFileSystemKind::apfs},       {"exfat", DiskFileSystemKind::exFAT},
        {"msdos", DiskFileSystemKind::fat32},     {"fat", DiskFileSystemKind::fat32},
        {"ntfs", DiskFileSystemKind::ntfs},       {"hfs", DiskFileSystemKind::hfsPlus},
        {"udf", DiskFileSystemKind::udfIso},      {"cd9660", DiskFileSystemKind::udfIso},
        {"iso", DiskFileSystemKind::udfIso},      {"ext", DiskFileSystemKind::linuxExt},
        {"btrfs", DiskFileSystemKind::linuxExt},  {"xfs", DiskFileSystemKind::linuxExt},
    };
    // The keywords are lower case, so the text is lowered first; "ExFAT" would match nothing
    // otherwise.
    const std::string lower = ivra::asciiLowercased(text);
    for (const auto& [keyword, kind] : rules)
        if (contains(lower, keyword)) return kind;
    // Empty text also ends here, since no keyword can be found in it.
    return DiskFileSystemKind::unknown;
}

// Stored in the busProtocol key of both record types, so these texts must stay stable. The label
// for unknown is "Storage", and that exact word is what reads back as unknown.
std::string_view rawValue(DiskBusProtocol bus) {
    switch (bus) {
        case DiskBusProtocol::appleFabric: return "Apple NVMe";
        case DiskBusProtocol::thunderbolt: return "Thunderbolt";
        case DiskBusProtocol::usb: return "USB";
        case DiskBusProtocol::sata: return "SATA";
        case DiskBusProtocol::sdCard: return "SD Card";
        case DiskBusProtocol::diskImage: return "Disk Image";
        case DiskBusProtocol::network: return "Network";
        case DiskBusProtocol::unknown: return "Storage";
    }
    return "Storage";
}

std::optional<DiskBusProtocol> diskBusProtocolFromRawValue(std::string_view text) {
    return fromRaw(allDiskBusProtocols, text);
}

// The first test that holds decides, so the order ranks the evidence: the disk image flag beats
// any bus text, the named buses beat the virtual flag, and the virtual flag beats the network
// names. With "usb" and isVirtual set the result is usb; with an empty text and isVirtual set it
// is diskImage; with an empty text and neither flag it is unknown.
DiskBusProtocol detectBusProtocol(std::string_view bus, bool isDiskImage, bool isVirtual) {
    if (isDiskImage) return DiskBusProtocol::diskImage;
    const std::string lower = ivra::asciiLowercased(bus);
    if (contains(lower, "apple fabric") || contains(lower, "nvme") || contains(lower, "pci-express"))
        return DiskBusProtocol::appleFabric;
    if (contains(lower, "thunderbolt")) return DiskBusProtocol::thunderbolt;
    if (contains(lower, "usb")) return DiskBusProtocol::usb;
    if (contains(lower, "sata")) return DiskBusProtocol::sata;
    // lsblk names the MMC/SD bus "mmc".
    if (contains(lower, "secure digital") || contains(lower, "sd") || contains(lower, "mmc"))
        return DiskBusProtocol::sdCard;
    if (contains(lower, "disk image")) return DiskBusProtocol::diskImage;
    // Placed after the named buses so that a virtual device reporting a real bus keeps it. It also
    // means a virtual device with "smb" in its text counts as a disk image and not as network.
    if (isVirtual) return DiskBusProtocol::diskImage;
    if (contains(lower, "smb") || contains(lower, "nfs") || contains(lower, "afp")) return DiskBusProtocol::network;
    return DiskBusProtocol::unknown;
}

// Unlike the two tables above, these labels equal the enumerator names. A value outside the
// enumeration falls back to the drives tab.
std::string_view rawValue(DiskWorkspaceTab tab) {
    switch (tab) {
        case DiskWorkspaceTab::drives: return "drives";
        case DiskWorkspaceTab::locks: return "locks";
        case DiskWorkspaceTab::flasher: return "flasher";
        case DiskWorkspaceTab::benchmark: return "benchmark";
        case DiskWorkspaceTab::vaults: return "vaults";
    }
    return "drives";
}

std::optional<DiskWorkspaceTab> diskWorkspaceTabFromRawValue(std::string_view text) {
    return fromRaw(allDiskWorkspaceTabs, text);
}

// Inside the initialisers each bracketed name is the parameter, which hides the member of the same
// name. Only the lower bound of the sizes is enforced: 120 free of 100 total is kept as given, and
// usedBytes answers 0 for it.
DiskVolumeInfo::DiskVolumeInfo(std::string id, std::string wholeDiskID, std::string name,
                               std::optional<std::string> mountPoint, std::string fileSystemRaw,
                               DiskFileSystemKind fileSystem, std::int64_t totalBytes, std::int64_t freeBytes,
                               bool isMounted, bool isReadOnly, bool isInternal, bool isRemovable, bool isEjectable,
                               bool isDiskImage, bool isBootVolume, DiskBusProtocol busProtocol,
                               std::optional<std::string> uuid, std::string deviceModel)
    : id(std::move(id)),
      wholeDiskID(std::move(wholeDiskID)),
      name(std::move(name)),
      mountPoint(std::move(mountPoint)),
      fileSystemRaw(std::move(fileSystemRaw)),
      fileSystem(fileSystem),
      totalBytes(std::max<std::int64_t>(0, totalBytes)),
      freeBytes(std::max<std::int64_t>(0, freeBytes)),
      isMounted(isMounted),
      isReadOnly(isReadOnly),
      isInternal(isInternal),
      isRemovable(isRemovable),
      isEjectable(isEjectable),
      isDiskImage(isDiskImage),
      isBootVolume(isBootVolume),
      busProtocol(busProtocol),
      uuid(std::move(uuid)),
      deviceModel(std::move(deviceModel)) {}

std::int64_t DiskVolumeInfo::usedBytes() const {
    // Decoded records may hold negative numbers; the subtraction must not overflow.
    if (freeBytes >= totalBytes) return 0;
    // Subtracting a negative free count adds to the total and could pass the 64-bit limit, so the
    // result is capped at the maximum. With the total at the maximum and -1 free, the right side
    // is the maximum minus 1, the total exceeds it, and the cap is returned. The test itself
    // cannot overflow because freeBytes is negative here.
    if (freeBytes < 0 && totalBytes > std::numeric_limits<std::int64_t>::max() + freeBytes)
        return std::numeric_limits<std::int64_t>::max();
    // Free is below total at this point, so the result is positive: 100 total and 30 free give 70,
    // and 100 total with -50 free gives 150.
    return totalBytes - freeBytes;
}

double DiskVolumeInfo::usedFraction() const {
    // Keeps a volume of unknown or zero size from causing a division by zero.
    if (totalBytes <= 0) return 0;
    const double fraction = static_cast<double>(usedBytes()) / static_cast<double>(totalBytes);
    // A negative free count can push the used amount above the total: 150 used of 100 is 1.5 and
    // is cut to 1.0.
    return std::clamp(fraction, 0.0, 1.0);
}

// The boot and internal flags veto before anything else is looked at, so even a mounted disk image
// is refused when isInternal is set. Past that, one of mounted, ejectable, disk image or removable
// is enough.
bool DiskVolumeInfo::canSafelyEject() const {
    if (isBootVolume || isInternal) return false;
    if (isMounted || isEjectable || isDiskImage) return true;
    return isRemovable;
}

// Nothing is derived from the volume list: containsBootVolume, the size and the bus are stored as
// passed, so the caller has to keep them in step with the volumes.
PhysicalDiskInfo::PhysicalDiskInfo(std::string id, std::string mediaName, std::string deviceModel,
                                   std::int64_t sizeBytes, bool isInternal, bool isRemovable, bool isEjectable,
                                   bool isDiskImage, bool isVirtualAPFSContainer, bool containsBootVolume,
                                   DiskBusProtocol busProtocol, std::string partitionScheme,
                                   std::string smartStatusText, std::vector<DiskVolumeInfo> volumes)
    : id(std::move(id)),
      mediaName(std::move(mediaName)),
      deviceModel(std::move(deviceModel)),
      sizeBytes(std::max<std::int64_t>(0, sizeBytes)),
      isInternal(isInternal),
      isRemovable(isRemovable),
      isEjectable(isEjectable),
      isDiskImage(isDiskImage),
      isVirtualAPFSContainer(isVirtualAPFSContainer),
      containsBootVolume(containsBootVolume),
      busProtocol(busProtocol),
      partitionScheme(std::move(partitionScheme)),
      smartStatusText(std::move(smartStatusText)),
      volumes(std::move(volumes)) {}

// Falls back from the media name to the device model and then to the id. The media name is trimmed
// before the test, so one made of blanks does not hide the model.
std::string PhysicalDiskInfo::displayTitle() const {
    const std::string title = platform::trimmed(mediaName);
    if (!title.empty()) return title;
    if (!deviceModel.empty()) return deviceModel;
    return id;
}

// The keys must match those in diskVolumeInfoFromJson, which treats every key except mountPoint
// and uuid as required.
ivra::json::Value toJson(const DiskVolumeInfo& volume) {
    ivra::json::Value value = {{"id", volume.id},
                               {"wholeDiskID", volume.wholeDiskID},
                               {"name", volume.name},
                               {"fileSystemRaw", volume.fileSystemRaw},
                               {"fileSystem", std::string(rawValue(volume.fileSystem))},
                               {"totalBytes", volume.totalBytes},
                               {"freeBytes", volume.freeBytes},
                               {"isMounted", volume.isMounted},
                               {"isReadOnly", volume.isReadOnly},
                               {"isInternal", volume.isInternal},
                               {"isRemovable", volume.isRemovable},
                               {"isEjectable", volume.isEjectable},
                               {"isDiskImage", volume.isDiskImage},
                               {"isBootVolume", volume.isBootVolume},
                               {"busProtocol", std::string(rawValue(volume.busProtocol))},
                               {"deviceModel", volume.deviceModel}};
    // An absent optional is left out as a key instead of being written as an empty text, which
    // keeps "no mount point" distinct from an empty one.
    if (volume.mountPoint) value["mountPoint"] = *volume.mountPoint;
    if (volume.uuid) value["uuid"] = *volume.uuid;
    return value;
}

ivra::json::Value toJson(const PhysicalDiskInfo& disk) {
    // Created as an array up front so that a disk without volumes stores an empty array; the
    // reader rejects any other type.
    ivra::json::Value volumes = ivra::json::Value::array();
    for (const auto& volume : disk.volumes) volumes.push_back(toJson(volume));
    return {{"id", disk.id},
            {"mediaName", disk.mediaName},
            {"deviceModel", disk.deviceModel},
            {"sizeBytes", disk.sizeBytes},
            {"isInternal", disk.isInternal},
            {"isRemovable", disk.isRemovable},
            {"isEjectable", disk.isEjectable},
            {"isDiskImage", disk.isDiskImage},
            {"isVirtualAPFSContainer", disk.isVirtualAPFSContainer},
            {"containsBootVolume", disk.containsBootVolume},
            {"busProtocol", std::string(rawValue(disk.busProtocol))},
            {"partitionScheme", disk.partitionScheme},
            {"smartStatusText", disk.smartStatusText},
            {"volumes", volumes}};
}

// Starts from a default record and fills it field by field, so the constructor's clamping does not
// apply and a stored -5 stays -5. The first bad field throws, so a half-filled volume is never
// returned.
DiskVolumeInfo diskVolumeInfoFromJson(const ivra::json::Value& value) {
    using namespace ivra::json;
    const Value& object = requireObject(value, "DiskVolumeInfo");
    DiskVolumeInfo volume;
    volume.id = requireString(object, "id");
    volume.wholeDiskID = requireString(object, "wholeDiskID");
    volume.name = requireString(object, "name");
    volume.mountPoint = optionalString(object, "mountPoint");
    volume.fileSystemRaw = requireString(object, "fileSystemRaw");
    // Taken from the stored label and not worked out again from fileSystemRaw, so a change to the
    // detection rules leaves saved records as they were.
    volume.fileSystem = requireEnum(object, "fileSystem", allDiskFileSystemKinds);
    volume.totalBytes = requireInt64(object, "totalBytes");
    volume.freeBytes = requireInt64(object, "freeBytes");
    volume.isMounted = requireBool(object, "isMounted");
    volume.isReadOnly = requireBool(object, "isReadOnly");
    volume.isInternal = requireBool(object, "isInternal");
    volume.isRemovable = requireBool(object, "isRemovable");
    volume.isEjectable = requireBool(object, "isEjectable");
    volume.isDiskImage = requireBool(object, "isDiskImage");
    volume.isBootVolume = requireBool(object, "isBootVolume");
    volume.busProtocol = requireEnum(object, "busProtocol", allDiskBusProtocols);
    volume.uuid = optionalString(object, "uuid");
    volume.deviceModel = requireString(object, "deviceModel");
    return volume;
}

PhysicalDiskInfo physicalDiskInfoFromJson(const ivra::json::Value& value) {
    using namespace ivra::json;
    const Value& object = requireObject(value, "PhysicalDiskInfo");
    PhysicalDiskInfo disk;
    disk.id = requireString(object, "id");
    disk.mediaName = requireString(object, "mediaName");
    disk.deviceModel = requireString(object, "deviceModel");
    // Assigned as stored, without the constructor's lower bound of 0, so code that uses the size
    // of a decoded disk must allow for a negative number.
    disk.sizeBytes = requireInt64(object, "sizeBytes");
    disk.isInternal = requireBool(object, "isInternal");
    disk.isRemovable = requireBool(object, "isRemovable");
    disk.isEjectable = requireBool(object, "isEjectable");
    disk.isDiskImage = requireBool(object, "isDiskImage");
    disk.isVirtualAPFSContainer = requireBool(object, "isVirtualAPFSContainer");
    disk.containsBootVolume = requireBool(object, "containsBootVolume");
    disk.busProtocol = requireEnum(object, "busProtocol", allDiskBusProtocols);
    disk.partitionScheme = requireString(object, "partitionScheme");
    disk.smartStatusText = requireString(object, "smartStatusText");
    const Value& volumes = requireMember(object, "volumes");
    // The key is required even for a disk without volumes, where it holds an empty array.
    if (!volumes.is_array()) throw JsonError("volumes must be an array");
    // Volumes keep their stored order, which == compares. One malformed volume throws and so
    // rejects the whole disk.
    for (const auto& element : volumes) disk.volumes.push_back(diskVolumeInfoFromJson(element));
    return disk;
}

}  // namespace tessul

// Equality is defaulted in the header, so a new member joins == by itself but must be added here
// by hand. The function is noexcept: an exception thrown inside it would end the program.
std::size_t std::hash<tessul::DiskVolumeInfo>::operator()(const tessul::DiskVolumeInfo& volume) const noexcept {
    using ivra::hashCombine;
    std::size_t seed = 0;
    hashCombine(seed, volume.id);
    hashCombine(seed, volume.wholeDiskID);
    hashCombine(seed, volume.name);
    hashCombine(seed, volume.mountPoint);
    hashCombine(seed, volume.fileSystemRaw);
    hashCombine(seed, volume.fileSystem);
    hashCombine(seed, volume.totalBytes);
    hashCombine(seed, volume.freeBytes);
    // These are the volume's boolean members; a new flag belongs in this list.
    for (bool flag : {volume.isMounted, volume.isReadOnly, volume.isInternal, volume.isRemovable, volume.isEjectable,
                      volume.isDiskImage, volume.isBootVolume})
        hashCombine(seed, flag);
    hashCombine(seed, volume.busProtocol);
    hashCombine(seed, volume.uuid);
    hashCombine(seed, volume.deviceModel);
    return seed;
}

std::size_t std::hash<tessul::PhysicalDiskInfo>::operator()(const tessul::PhysicalDiskInfo& disk) const noexcept {
    using ivra::hashCombine;
    std::size_t seed = 0;
    hashCombine(seed, disk.id);
    hashCombine(seed, disk.mediaName);
    hashCombine(seed, disk.deviceModel);
    hashCombine(seed, disk.sizeBytes);
    for (bool flag : {disk.isInternal, disk.isRemovable, disk.isEjectable, disk.isDiskImage,
                      disk.isVirtualAPFSContainer, disk.containsBootVolume})
        hashCombine(seed, flag);
    hashCombine(seed, disk.busProtocol);
    hashCombine(seed, disk.partitionScheme);
    hashCombine(seed, disk.smartStatusText);
    // Walks the volumes in list order, the order in which == compares them, so equal disks get
    // equal hashes. An empty list leaves the seed unchanged.
    for (const tessul::DiskVolumeInfo& volume : disk.volumes) hashCombine(seed, volume);
    return seed;
}
