#include "Platform/Devices/MountTable.hpp"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/loop.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

#include "Platform/Devices/CheckedOpen.hpp"
#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/Devices/SmallFiles.hpp"

namespace platform {
namespace {

// The kernel writes space, tab, newline and backslash in these tables as
// three-digit octal escapes ("\040").
std::string unescapeOctal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto digit = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && digit(text[i + 1]) && digit(text[i + 2]) && digit(text[i + 3])) {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        if (at >= line.size()) break;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

bool parseUnsigned(std::string_view text, unsigned& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool hasOption(std::string_view options, std::string_view wanted) {
    std::size_t at = 0;
    while (at <= options.size()) {
        const std::size_t comma = options.find(',', at);
        const std::string_view option = options.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        if (option == wanted) return true;
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    return false;
}

bool pathIsUnder(std::string_view path, std::string_view folder) {
    if (folder == "/") return path.starts_with('/');
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

}  // namespace

bool hasMountOption(std::string_view options, std::string_view wanted) { return hasOption(options, wanted); }

bool MountEntry::isReadOnly() const { return hasOption(options, "ro") || hasOption(superOptions, "ro"); }

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> mounts;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const auto fields = splitFields(text.substr(at, end - at));
        at = end + 1;
        // id parent major:minor root mountpoint options [optional...] - type source superoptions
        std::size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-") ++separator;
        if (fields.size() < 6 || separator + 2 >= fields.size()) continue;
        MountEntry entry;
        if (!parseUnsigned(fields[0], entry.mountID) || !parseUnsigned(fields[1], entry.parentID)) continue;
        const auto colon = fields[2].find(':');
        if (colon == std::string_view::npos || !parseUnsigned(fields[2].substr(0, colon), entry.major) ||
            !parseUnsigned(fields[2].substr(colon + 1), entry.minor))
            continue;
        entry.root = unescapeOctal(fields[3]);
        entry.mountPoint = unescapeOctal(fields[4]);
        entry.options = std::string(fields[5]);
        entry.fileSystemType = unescapeOctal(fields[separator + 1]);
        entry.source = unescapeOctal(fields[separator + 2]);
        if (separator + 3 < fields.size()) entry.superOptions = std::string(fields[separator + 3]);
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

std::optional<std::vector<MountEntry>> readWholeMountTable(const char* path, std::size_t maximumBytes) {
    const auto text = readWholeFile(path, maximumBytes);
    if (!text) return std::nullopt;
    return parseMountInfo(*text);
}

std::vector<MountEntry> readMountTable(const char* path) {
    return readWholeMountTable(path).value_or(std::vector<MountEntry>{});
}

std::optional<MountEntry> mountWithID(const std::vector<MountEntry>& mounts, unsigned mountID) {
    for (const auto& mount : mounts)
        if (mount.mountID == mountID) return mount;
    return std::nullopt;
}

std::vector<std::string> parseSwapAreas(std::string_view text) {
    std::vector<std::string> areas;
    std::size_t at = text.find('\n');  // the first line is the header
    while (at != std::string_view::npos && at < text.size()) {
        ++at;
        std::size_t end = text.find('\n', at);
        const auto fields = splitFields(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (!fields.empty()) areas.push_back(unescapeOctal(fields[0]));
        at = end;
    }
    return areas;
}

std::optional<MountEntry> mountContaining(const std::vector<MountEntry>& mounts, std::string_view resolvedPath) {
    if (!resolvedPath.starts_with('/')) return std::nullopt;
    const MountEntry* best = nullptr;
    for (const auto& mount : mounts) {
        if (!pathIsUnder(resolvedPath, mount.mountPoint)) continue;
        if (best == nullptr || mount.mountPoint.size() >= best->mountPoint.size()) best = &mount;
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

std::optional<std::string> mountedDeviceName(const MountEntry& mount, const BlockTopology& topology) {
    if (mount.major != 0) {
        if (auto name = topology.nameForDeviceNumber(mount.major, mount.minor)) return name;
    }
    // Btrfs and a few others report an anonymous device number; their source
    // still names the node ("/dev/mapper/root" resolves to "/dev/dm-0").
    if (!mount.source.starts_with("/dev/")) return std::nullopt;
    std::error_code error;
    const auto resolved = std::filesystem::canonical(mount.source, error);
    // A node missing from this /dev (another namespace's) still names a device
    // sysfs may know.
    const std::filesystem::path node = error ? std::filesystem::path(mount.source) : resolved;
    if (node.parent_path() != "/dev") return std::nullopt;
    const std::string name = node.filename().string();
    if (!topology.knows(name)) return std::nullopt;
    return name;
}

bool isFuseFileSystem(std::string_view type) {
    return type == "fuse" || type == "fuseblk" || type.starts_with("fuse.");
}

std::optional<MountEntry> fuseMountOnTheWay(const std::vector<MountEntry>& mounts, unsigned major, unsigned minor,
                                            std::string_view path) {
    for (const auto& mount : mounts) {
        if (!isFuseFileSystem(mount.fileSystemType)) continue;
        if ((mount.major == major && mount.minor == minor) || pathIsUnder(path, mount.mountPoint)) return mount;
    }
    return std::nullopt;
}

std::optional<MountEntry> fuseMountOnThePath(const std::vector<MountEntry>& mounts, std::string_view path) {
    for (const auto& mount : mounts)
        if (isFuseFileSystem(mount.fileSystemType) && pathIsUnder(path, mount.mountPoint)) return mount;
    return std::nullopt;
}

namespace {

// systemd's escape of one byte of a unit name.
void appendEscaped(std::string& out, char c) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    out += "\\x";
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 0xF]);
}

bool isUnitNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
           c == '.';
}

std::string_view trimmedView(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// A mount point as systemd compares it: without repeated or trailing slashes.
std::string normalizedMountPoint(std::string_view path) {
    std::string out;
    for (const char c : path)
        if (c != '/' || out.empty() || out.back() != '/') out.push_back(c);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// udev's spelling of a label or an id in a link name: bytes outside a plain
// set are written as \xNN.
std::string udevLinkName(std::string_view value) {
    std::string out;
    for (const char c : value) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("#+-.:=@_").find(c) != std::string_view::npos ||
                           static_cast<unsigned char>(c) >= 0x80;
        if (plain) out.push_back(c);
        else appendEscaped(out, c);
    }
    return out;
}

}  // namespace

std::string mountUnitName(std::string_view mountPoint) {
    std::string path = normalizedMountPoint(mountPoint);
    while (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) return "-.mount";
    std::string name;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '/') name.push_back('-');
        else if (isUnitNameByte(c) && !(c == '.' && i == 0)) name.push_back(c);
        else appendEscaped(name, c);
    }
    return name + ".mount";
}

std::vector<std::string> fstabSources(std::string_view fstab, std::string_view mountPoint) {
    std::vector<std::string> sources;
    const std::string wanted = normalizedMountPoint(mountPoint);
    std::size_t at = 0;
    while (at < fstab.size()) {
        std::size_t end = fstab.find('\n', at);
        if (end == std::string_view::npos) end = fstab.size();
        const std::string_view line = trimmedView(fstab.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const auto fields = splitFields(line);
        if (fields.size() < 2 || normalizedMountPoint(unescapeOctal(fields[1])) != wanted) continue;
        sources.push_back(unescapeOctal(fields[0]));
    }
    return sources;
}

std::vector<std::string> mountUnitSources(std::string_view unit) {
    std::vector<std::string> sources;
    bool inMount = false;
    std::size_t at = 0;
    while (at < unit.size()) {
        std::size_t end = unit.find('\n', at);
        if (end == std::string_view::npos) end = unit.size();
        const std::string_view line = trimmedView(unit.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            inMount = line == "[Mount]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inMount || equals == std::string_view::npos || trimmedView(line.substr(0, equals)) != "What") continue;
        const std::string_view value = trimmedView(line.substr(equals + 1));
        if (value.empty()) sources.clear();
        else sources.emplace_back(value);
    }
    return sources;
}

std::optional<std::string> deviceOfMountSource(std::string_view source, const BlockTopology& topology,
                                               const std::filesystem::path& devices) {
    static constexpr struct {
        std::string_view tag;
        const char* folder;
    } tags[] = {{"UUID=", "by-uuid"}, {"LABEL=", "by-label"}, {"PARTUUID=", "by-partuuid"},
                {"PARTLABEL=", "by-partlabel"}};
    std::vector<std::filesystem::path> candidates;
    for (const auto& tag : tags) {
        if (!source.starts_with(tag.tag)) continue;
        std::string_view value = source.substr(tag.tag.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.empty()) return std::nullopt;
        const auto folder = devices / "disk" / tag.folder;
        candidates.push_back(folder / udevLinkName(value));
        // blkid writes the UUIDs of most file systems in small letters.
        std::string lower(value);
        for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != value) candidates.push_back(folder / udevLinkName(lower));
    }
    if (source.starts_with("/dev/")) candidates.push_back(devices / source.substr(5));
    std::error_code error;
    const auto folder = std::filesystem::canonical(devices, error);
    if (error) return std::nullopt;
    for (const auto& candidate : candidates) {
        const auto node = std::filesystem::canonical(candidate, error);
        if (error || node.parent_path() != folder) continue;
        const std::string name = node.filename().string();
        if (topology.knows(name)) return name;
    }
    return std::nullopt;
}

namespace {

// File systems that rest on no local block device: nothing below them to protect.
bool restsOnNoLocalDevice(std::string_view type) {
    for (const std::string_view deviceless : {"tmpfs", "ramfs", "nfs", "nfs4", "cifs", "smb3", "9p", "virtiofs"})
        if (type == deviceless) return true;
    return false;
}

// Devices met on the way down from a system folder; a chain of loops on
// images deeper than this is a loop in a hostile layout.
constexpr int maximumMountDepth = 8;

// The value of `key=` among comma-separated options, if present.
std::optional<std::string> optionValue(std::string_view options, std::string_view key) {
    std::size_t at = 0;
    while (at <= options.size()) {
        const std::size_t comma = options.find(',', at);
        const std::string_view option = options.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        if (option.size() > key.size() && option.starts_with(key) && option[key.size()] == '=')
            return std::string(option.substr(key.size() + 1));
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    return std::nullopt;
}

// The kernel name of a device given by its node's path ("/dev/sdc1").
std::optional<std::string> deviceNameOfNode(const std::string& path, const BlockTopology& topology) {
    MountEntry named;
    named.source = path;
    return mountedDeviceName(named, topology);
}

class ProtectionWalk {
public:
    ProtectionWalk(const std::vector<MountEntry>& mounts, const BlockTopology& topology,
                   const SystemDeviceReaders& readers, SystemDiskProtection& protection)
        : mounts_(mounts), topology_(topology), readers_(readers), protection_(protection) {}

    void addMount(const MountEntry& mount, const std::string& role, int depth = 0) {
        if (restsOnNoLocalDevice(mount.fileSystemType)) return;
        if (depth > maximumMountDepth) {
            unresolved(role + ": the devices beneath it nest too deep");
            return;
        }
        if (mount.fileSystemType == "autofs") {
            addAutomount(mount, role, depth);
            return;
        }
        const auto devices = devicesOfMount(mount, role);
        if (!devices) {
            unresolved(role + " (" + mount.fileSystemType + " " + mount.source + ") rests on no device that can be named");
            return;
        }
        for (const auto& device : *devices) addDevice(device, role, depth);
    }

    void addDevice(const std::string& device, const std::string& role, int depth) {
        const auto disks = topology_.physicalDisks(device);
        if (disks.empty()) unresolved(role + ": the device " + device + " is unknown to sysfs");
        protection_.disks.insert(disks.begin(), disks.end());
        // A loop device bound to an image file rests on the disks that hold
        // the file as well, whether it lies in the device's stack or below a
        // loop bound to another device.
        if (!readers_.loopImageFileSystem) return;
        auto beneath = topology_.stackedDevices(device);
        beneath.insert(disks.begin(), disks.end());
        for (const auto& stacked : beneath) {
            if (!topology_.isLoopOverFile(stacked)) continue;
            const auto holder = readers_.loopImageFileSystem(stacked);
            const MountEntry* holding = nullptr;
            if (holder)
                for (const auto& mount : mounts_)
                    if (mount.major == holder->major && mount.minor == holder->minor) holding = &mount;
            if (holding == nullptr) {
                unresolved(role + ": the file system holding the image of " + stacked + " cannot be found");
                continue;
            }
            addMount(*holding, role + " (the image of " + stacked + " on " + holding->mountPoint + ")", depth + 1);
        }
    }

    void unresolved(const std::string& why) {
        if (!protection_.unresolved) protection_.unresolved = why;
    }

private:
    // An automount not yet triggered (systemd's, for a folder mounted on
    // first use) lists no device; the device it would mount is the one its
    // fstab line or mount unit names. One that names none, a device that
    // cannot be found, or an automount that is not systemd's leaves the
    // layout unresolved.
    void addAutomount(const MountEntry& mount, const std::string& role, int depth) {
        // The fstab and the mount units say what systemd mounts there; another
        // automounter's maps may mount anything.
        if (mount.source != "systemd-1") {
            unresolved(role + " (autofs " + mount.source + ") is an automount of another automounter than systemd");
            return;
        }
        const auto named = readers_.automountSources ? readers_.automountSources(mount.mountPoint)
                                                     : AutomountSources{};
        const auto& sources = named.sources;
        if (named.untold) {
            unresolved(role + " (autofs " + mount.source + "): the device its automount would mount cannot be told (" +
                       *named.untold + ")");
            return;
        }
        if (sources.empty()) {
            unresolved(role + " (autofs " + mount.source + ") is an automount that names no device");
            return;
        }
        for (const auto& source : sources) {
            const auto device = deviceOfMountSource(source, topology_, readers_.devices);
            if (!device) {
                unresolved(role + ": the device " + source + " its automount would mount cannot be found");
                continue;
            }
            addDevice(*device, role, depth);
            // A Btrfs the kernel knows may span more devices than the one named.
            if (const auto fsid = topology_.btrfsFileSystemOf(*device))
                for (const auto& member : topology_.btrfsDevices(*fsid)) addDevice(member, role, depth);
        }
    }

    // The devices a mount rests on, or nothing when they cannot be named.
    std::optional<std::set<std::string>> devicesOfMount(const MountEntry& mount, const std::string& role) {
        std::set<std::string> devices;
        const auto name = mountedDeviceName(mount, topology_);
        if (name) devices.insert(*name);
        if (mount.fileSystemType == "btrfs") {
            // The table names one device of a Btrfs; the file system may span more.
            std::set<std::string> fileSystems;
            if (readers_.btrfsFileSystem)
                if (auto fsid = readers_.btrfsFileSystem(mount)) fileSystems.insert(*fsid);
            if (name)
                if (auto fsid = topology_.btrfsFileSystemOf(*name)) fileSystems.insert(*fsid);
            for (const auto& fsid : fileSystems)
                for (auto& member : topology_.btrfsDevices(fsid)) devices.insert(std::move(member));
        }
        if (devices.empty()) return std::nullopt;
        if (mount.fileSystemType == "xfs") {
            // The log and the realtime data may each live on a device of their own.
            for (const char* key : {"logdev", "rtdev"}) {
                const auto path = optionValue(mount.superOptions, key);
                if (!path) continue;
                const auto device = deviceNameOfNode(*path, topology_);
                if (device) devices.insert(*device);
                else unresolved(role + ": the XFS " + key + " " + *path + " cannot be named");
            }
        }
        if ((mount.fileSystemType == "ext4" || mount.fileSystemType == "ext3") && name && readers_.externalJournal) {
            const auto journal = readers_.externalJournal(mount, *name);
            if (!journal.known) {
                unresolved(role + ": the journal of " + *name + " cannot be told");
            }
            for (const auto& number : journal.devices) {
                const auto device = topology_.nameForDeviceNumber(number.major, number.minor);
                if (device) devices.insert(*device);
                else unresolved(role + ": the external journal of " + *name + " is on no device that can be named");
            }
        }
        return devices;
    }

    const std::vector<MountEntry>& mounts_;
    const BlockTopology& topology_;
    const SystemDeviceReaders& readers_;
    SystemDiskProtection& protection_;
};

}  // namespace

SystemDiskProtection systemDiskProtection(const std::vector<MountEntry>& mounts,
                                          const std::vector<std::string>& swapAreas, const BlockTopology& topology,
                                          const BtrfsFileSystemReader& btrfsFileSystem) {
    SystemDeviceReaders readers;
    readers.btrfsFileSystem = btrfsFileSystem;
    return systemDiskProtection(mounts, swapAreas, topology, readers);
}

SystemDiskProtection systemDiskProtection(const std::vector<MountEntry>& mounts,
                                          const std::vector<std::string>& swapAreas, const BlockTopology& topology,
                                          const SystemDeviceReaders& readers) {
    SystemDiskProtection protection;
    ProtectionWalk walk(mounts, topology, readers, protection);
    for (const char* folder : {"/", "/boot", "/boot/efi", "/usr", "/var"}) {
        const MountEntry* top = nullptr;
        for (const auto& mount : mounts)
            if (mount.mountPoint == folder) top = &mount;
        if (top != nullptr) walk.addMount(*top, folder);
        else if (std::string_view(folder) == "/") walk.unresolved("no mount holds /");
    }
    for (const auto& area : swapAreas) {
        std::error_code error;
        const auto resolved = std::filesystem::canonical(area, error);
        if (error) {
            walk.unresolved("the swap area " + area + " cannot be found");
            continue;
        }
        if (resolved.parent_path() == "/dev" && topology.knows(resolved.filename().string())) {
            walk.addDevice(resolved.filename().string(), "the swap area " + area, 0);
        } else if (auto mount = mountContaining(mounts, resolved.string())) {
            // A swap file lives on the disks of the file system that holds it.
            walk.addMount(*mount, "the swap file " + area);
        } else {
            walk.unresolved("the swap area " + area + " is on no mounted file system");
        }
    }
    return protection;
}

namespace {

// /proc/swaps lists at most a few dozen areas, each a line of a path.
constexpr std::size_t maximumSwapTableBytes = 4 << 20;
// An fstab, a mount unit or a drop-in: a few lines each.
constexpr std::size_t maximumUnitTableBytes = 4 << 20;

// A block device of this machine by its kernel name, opened read-only through
// its /dev node only when that node is the device sysfs gives the name.
int openKernelDevice(const std::string& name, const BlockTopology& topology, int& error) {
    const auto number = topology.attribute(name, "dev");
    const auto checked = platform::openChecked(AT_FDCWD, "/dev/" + name, O_RDONLY | O_NOCTTY, [&](const struct stat& seen) {
        return S_ISBLK(seen.st_mode) && number &&
               *number == std::to_string(major(seen.st_rdev)) + ":" + std::to_string(minor(seen.st_rdev));
    });
    error = checked.refused ? ENODEV : checked.error;
    return checked.fd;
}

std::uint32_t littleEndian32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The external journal an ext3/ext4 superblock names, by device number:
// the kernel finds an external journal by the number kept there. Nothing
// when the superblock cannot be read (a caller that may not open the device)
// it tells nothing.
ExternalJournal journalOfSuperblock(const std::string& device, const BlockTopology& topology) {
    const ExternalJournal untold{false, {}};
    int error = 0;
    const int fd = openKernelDevice(device, topology, error);
    if (fd < 0) return untold;
    unsigned char block[1024];
    const bool read = ::pread(fd, block, sizeof block, 1024) == static_cast<ssize_t>(sizeof block);
    ::close(fd);
    if (!read || block[0x38] != 0x53 || block[0x39] != 0xEF) return untold;
    constexpr std::uint32_t hasJournal = 0x4;
    const std::uint32_t compatible = littleEndian32(block + 0x5C);
    const std::uint32_t journalInode = littleEndian32(block + 0xE0);
    const std::uint32_t journalDevice = littleEndian32(block + 0xE4);
    if ((compatible & hasJournal) == 0 || journalInode != 0) return ExternalJournal{};
    // The kernel's encoding of a device number in 32 bits.
    return ExternalJournal{
        true, {DeviceNumber{(journalDevice & 0xFFF00u) >> 8, (journalDevice & 0xFFu) | ((journalDevice >> 12) & 0xFFF00u)}}};
}

// The journal the kernel runs for the ext3/ext4 on `device`: its journal
// thread is named "jbd2/" + the journal's device, followed by "-" and the
// journal's inode when the journal is a file inside. "<none>" when no journal
// runs. It tells nothing when the name was cut short or the thread is not seen;
// `failed` is set when a lookup on the way failed otherwise than by the name
// not being there, which may hide a journal other than the superblock's (one
// a mount named with journal_path= on a read-only device).
ExternalJournal journalOfKernel(const std::string& device, const BlockTopology& topology, bool& failed) {
    const ExternalJournal untold{false, {}};
    const auto absent = [](int error) { return error == ENOENT || error == ENOTDIR; };
    failed = false;
    const auto task = readSmallFile("/sys/fs/ext4/" + device + "/journal_task", 64);
    if (!task) {
        failed = !absent(errno);
        return untold;
    }
    const std::string pid = trimmed(*task);
    if (pid == "<none>") return ExternalJournal{};
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == "0") return untold;
    const auto comm = readSmallFile("/proc/" + pid + "/comm", 64);
    if (!comm) {
        failed = !absent(errno);
        return untold;
    }
    const std::string thread = trimmed(*comm);
    if (!thread.starts_with("jbd2/")) return untold;
    const std::string journal = thread.substr(5);
    const std::string inside = device + "-";
    if (journal.starts_with(inside) && journal.size() > inside.size() &&
        journal.find_first_not_of("0123456789", inside.size()) == std::string::npos)
        return ExternalJournal{};
    std::error_code missing;
    const auto number = topology.attribute(journal, "dev");
    const bool listed = std::filesystem::exists("/proc/fs/jbd2/" + journal, missing);
    if (missing) failed = !absent(missing.value());
    if (!number || !listed) return untold;
    DeviceNumber parsed;
    const auto colon = number->find(':');
    if (colon == std::string::npos || !parseUnsigned(std::string_view(*number).substr(0, colon), parsed.major) ||
        !parseUnsigned(std::string_view(*number).substr(colon + 1), parsed.minor))
        return untold;
    return ExternalJournal{true, {parsed}};
}

// Both sources, each where it can tell: the superblock for the layout on the
// disk, the kernel for the journal in use. A kernel that could not be asked
// leaves the journal untold, whatever the superblock says.
ExternalJournal readExternalJournal(const std::string& device, const BlockTopology& topology) {
    ExternalJournal journal = journalOfSuperblock(device, topology);
    bool failed = false;
    const ExternalJournal inUse = journalOfKernel(device, topology, failed);
    if (failed) return ExternalJournal{false, {}};
    journal.known = journal.known || inUse.known;
    journal.devices.insert(journal.devices.end(), inUse.devices.begin(), inUse.devices.end());
    return journal;
}

// The file system holding a loop's image, by the device number the loop
// itself reports; a caller who may not open the loop gets the one of the
// file sysfs names.
std::optional<DeviceNumber> readLoopImageFileSystem(const std::string& loop, const BlockTopology& topology) {
    int error = 0;
    const int fd = openKernelDevice(loop, topology, error);
    if (fd >= 0) {
        loop_info64 status{};
        const bool asked = ::ioctl(fd, LOOP_GET_STATUS64, &status) == 0;
        ::close(fd);
        if (!asked) return std::nullopt;
        const auto number = static_cast<dev_t>(status.lo_device);
        return DeviceNumber{major(number), minor(number)};
    }
    if (error != EACCES && error != EPERM) return std::nullopt;
    const auto image = topology.attribute(loop, "loop/backing_file");
    struct stat seen {};
    if (!image || ::stat(image->c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) return std::nullopt;
    return DeviceNumber{major(seen.st_dev), minor(seen.st_dev)};
}

}  // namespace

// A folder is protected by every device any fstab line or mount unit names:
// a table that is there but cannot be read (anything but ENOENT and ENOTDIR)
// may name one, and is kept as untold.
AutomountSources automountSourcesIn(const std::filesystem::path& root, const std::string& mountPoint) {
    AutomountSources found;
    const auto untold = [&](const std::filesystem::path& path, int error) {
        if (error == ENOENT || error == ENOTDIR || found.untold) return;
        found.untold = path.string() + ": " +
                       (error == EFBIG ? "longer than " + std::to_string(maximumUnitTableBytes >> 20) + " MiB"
                                       : std::string(std::strerror(error != 0 ? error : EIO)));
    };
    const auto read = [&](const std::filesystem::path& file) {
        int error = 0;
        auto text = readWholeFile(file, maximumUnitTableBytes, error);
        if (!text) untold(file, error);
        return text;
    };
    if (const auto fstab = read(root / "etc/fstab")) found.sources = fstabSources(*fstab, mountPoint);
    const std::string unit = mountUnitName(mountPoint);
    const auto add = [&](const std::filesystem::path& file) {
        if (const auto text = read(file))
            for (auto& source : mountUnitSources(*text)) found.sources.push_back(std::move(source));
    };
    for (const char* folder :
         {"etc/systemd/system.control", "run/systemd/system.control", "run/systemd/transient",
          "run/systemd/generator.early", "etc/systemd/system", "etc/systemd/system.attached", "run/systemd/system",
          "run/systemd/system.attached", "run/systemd/generator", "usr/local/lib/systemd/system",
          "usr/lib/systemd/system", "lib/systemd/system", "run/systemd/generator.late"}) {
        const std::filesystem::path base = root / folder;
        add(base / unit);
        const std::filesystem::path dropIns = base / (unit + ".d");
        std::error_code error;
        for (std::filesystem::directory_iterator entry(dropIns, error), end; !error && entry != end;
             entry.increment(error))
            if (entry->path().extension() == ".conf") add(entry->path());
        if (error) untold(dropIns, error.value());
    }
    return found;
}

SystemDiskProtection systemDiskProtection() { return systemDiskProtection(BlockTopology()); }

SystemDiskProtection systemDiskProtection(const BlockTopology& topology) {
    // Every active swap area is the system's: a table that cannot be read
    // (anything but a kernel without swap, which has none) leaves every
    // device a possible swap area.
    int swapsError = 0;
    const auto swaps = readWholeFile("/proc/swaps", maximumSwapTableBytes, swapsError);
    if (!swaps && swapsError != ENOENT && swapsError != ENOTDIR) {
        SystemDiskProtection unread;
        unread.unresolved = "the swap areas cannot be told (/proc/swaps: " +
                            (swapsError == EFBIG ? "longer than " + std::to_string(maximumSwapTableBytes >> 20) + " MiB"
                                                  : std::string(std::strerror(swapsError))) + ")";
        return unread;
    }
    SystemDeviceReaders readers;
    readers.btrfsFileSystem = [](const MountEntry& mount) -> std::optional<std::string> {
        if (mount.fileSystemType != "btrfs") return std::nullopt;
        const auto opened = platform::openChecked(AT_FDCWD, mount.mountPoint, O_RDONLY | O_DIRECTORY,
                                                  [](const struct stat& seen) { return S_ISDIR(seen.st_mode); });
        const int folder = opened.fd;
        if (folder < 0) return std::nullopt;
        struct statfs volume {};
        btrfs_ioctl_fs_info_args info{};
        const bool asked = ::fstatfs(folder, &volume) == 0 && volume.f_type == BTRFS_SUPER_MAGIC &&
                           ::ioctl(folder, BTRFS_IOC_FS_INFO, &info) == 0;
        ::close(folder);
        if (!asked) return std::nullopt;
        // sysfs names the folder by the UUID's usual text form.
        char text[37];
        const unsigned char* b = info.fsid;
        std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
        return std::string(text);
    };
    readers.externalJournal = [&topology](const MountEntry&, const std::string& device) {
        return readExternalJournal(device, topology);
    };
    readers.loopImageFileSystem = [&topology](const std::string& loop) {
        return readLoopImageFileSystem(loop, topology);
    };
    readers.automountSources = [](const std::string& mountPoint) { return automountSourcesIn("/", mountPoint); };
    const auto mounts = readWholeMountTable();
    if (!mounts) {
        SystemDiskProtection unread;
        unread.unresolved = "the mount table cannot be read whole (it is longer than " +
                            std::to_string(maximumMountTableBytes >> 20) + " MiB or unreadable)";
        return unread;
    }
    return systemDiskProtection(*mounts, swaps ? parseSwapAreas(*swaps) : std::vector<std::string>{}, topology,
                                readers);
}

std::set<std::string> protectedSystemDisks(const std::vector<MountEntry>& mounts,
                                           const std::vector<std::string>& swapAreas, const BlockTopology& topology) {
    return systemDiskProtection(mounts, swapAreas, topology).disks;
}

std::set<std::string> protectedSystemDisks() { return systemDiskProtection().disks; }

std::vector<MountEntry> mountsOnDisk(const std::vector<MountEntry>& mounts, std::string_view wholeDisk,
                                     const BlockTopology& topology) {
    std::vector<MountEntry> found;
    for (const auto& mount : mounts) {
        const auto name = mountedDeviceName(mount, topology);
        if (!name || !topology.physicalDisks(*name).contains(std::string(wholeDisk))) continue;
        bool repeated = false;
        for (const auto& earlier : found) repeated = repeated || earlier.mountPoint == mount.mountPoint;
        if (!repeated) found.push_back(mount);
    }
    return found;
}

std::optional<VolumeCapacity> volumeCapacity(const std::string& mountPoint, std::string_view deviceName) {
    // The folder is held first and every answer read from it: a volume let go
    // after it was listed leaves the folder on the file system beneath, whose
    // usage is not the volume's.
    const int folder = ::open(mountPoint.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return std::nullopt;
    struct statx seen {};
    const bool placed = ::statx(folder, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &seen) == 0 &&
                        (seen.stx_mask & STATX_MNT_ID) != 0;
    struct statvfs info {};
    const bool measured = placed && ::fstatvfs(folder, &info) == 0;
    ::close(folder);
    if (!measured) return std::nullopt;
    const auto mounts = readWholeMountTable();
    if (!mounts) return std::nullopt;
    const auto mount = mountWithID(*mounts, static_cast<unsigned>(seen.stx_mnt_id));
    if (!mount || mount->mountPoint != mountPoint) return std::nullopt;
    if (mountedDeviceName(*mount, BlockTopology()) != std::optional<std::string>(std::string(deviceName)))
        return std::nullopt;
    const auto clampProduct = [](unsigned long long count, unsigned long long unit) -> std::int64_t {
        constexpr auto largest = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
        if (unit != 0 && count > largest / unit) return std::numeric_limits<std::int64_t>::max();
        return static_cast<std::int64_t>(count * unit);
    };
    const unsigned long long unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
    return VolumeCapacity{clampProduct(info.f_blocks, unit), clampProduct(info.f_bavail, unit),
                          (info.f_flag & ST_RDONLY) != 0};
}

}  // namespace platform
