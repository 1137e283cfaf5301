#include "Platform/Devices/MountTable.hpp"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>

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

std::vector<MountEntry> readMountTable(const char* path) {
    const auto text = readSmallFile(path);
    return text ? parseMountInfo(*text) : std::vector<MountEntry>{};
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

namespace {

// File systems that rest on no local block device: nothing below them to protect.
bool restsOnNoLocalDevice(std::string_view type) {
    for (const std::string_view deviceless : {"tmpfs", "ramfs", "nfs", "nfs4", "cifs", "smb3", "9p", "virtiofs"})
        if (type == deviceless) return true;
    return false;
}

// The devices a mount rests on, or nothing when they cannot be named.
std::optional<std::set<std::string>> devicesOfMount(const MountEntry& mount, const BlockTopology& topology,
                                                    const BtrfsFileSystemReader& btrfsFileSystem) {
    std::set<std::string> devices;
    const auto name = mountedDeviceName(mount, topology);
    if (name) devices.insert(*name);
    if (mount.fileSystemType == "btrfs") {
        // The table names one device of a Btrfs; the file system may span more.
        std::set<std::string> fileSystems;
        if (btrfsFileSystem)
            if (auto fsid = btrfsFileSystem(mount)) fileSystems.insert(*fsid);
        if (name)
            if (auto fsid = topology.btrfsFileSystemOf(*name)) fileSystems.insert(*fsid);
        for (const auto& fsid : fileSystems)
            for (auto& member : topology.btrfsDevices(fsid)) devices.insert(std::move(member));
    }
    if (devices.empty()) return std::nullopt;
    return devices;
}

}  // namespace

SystemDiskProtection systemDiskProtection(const std::vector<MountEntry>& mounts,
                                          const std::vector<std::string>& swapAreas, const BlockTopology& topology,
                                          const BtrfsFileSystemReader& btrfsFileSystem) {
    SystemDiskProtection protection;
    const auto unresolved = [&](const std::string& why) {
        if (!protection.unresolved) protection.unresolved = why;
    };
    const auto addMount = [&](const MountEntry& mount, const std::string& role) {
        if (restsOnNoLocalDevice(mount.fileSystemType)) return;
        const auto devices = devicesOfMount(mount, topology, btrfsFileSystem);
        if (!devices) {
            unresolved(role + " (" + mount.fileSystemType + " " + mount.source + ") rests on no device that can be named");
            return;
        }
        for (const auto& device : *devices) {
            const auto disks = topology.physicalDisks(device);
            if (disks.empty()) unresolved(role + ": the device " + device + " is unknown to sysfs");
            protection.disks.insert(disks.begin(), disks.end());
        }
    };
    for (const char* folder : {"/", "/boot", "/boot/efi", "/usr", "/var"}) {
        const MountEntry* top = nullptr;
        for (const auto& mount : mounts)
            if (mount.mountPoint == folder) top = &mount;
        if (top != nullptr) addMount(*top, folder);
        else if (std::string_view(folder) == "/") unresolved("no mount holds /");
    }
    for (const auto& area : swapAreas) {
        std::error_code error;
        const auto resolved = std::filesystem::canonical(area, error);
        if (error) {
            unresolved("the swap area " + area + " cannot be found");
            continue;
        }
        if (resolved.parent_path() == "/dev" && topology.knows(resolved.filename().string())) {
            const auto disks = topology.physicalDisks(resolved.filename().string());
            protection.disks.insert(disks.begin(), disks.end());
        } else if (auto mount = mountContaining(mounts, resolved.string())) {
            // A swap file lives on the disks of the file system that holds it.
            addMount(*mount, "the swap file " + area);
        } else {
            unresolved("the swap area " + area + " is on no mounted file system");
        }
    }
    return protection;
}

SystemDiskProtection systemDiskProtection() {
    const auto swaps = readSmallFile("/proc/swaps");
    const auto askTheKernel = [](const MountEntry& mount) -> std::optional<std::string> {
        if (mount.fileSystemType != "btrfs") return std::nullopt;
        const int folder = ::open(mount.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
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
    return systemDiskProtection(readMountTable(), swaps ? parseSwapAreas(*swaps) : std::vector<std::string>{},
                                BlockTopology(), askTheKernel);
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

std::optional<VolumeCapacity> volumeCapacity(const std::string& mountPoint) {
    struct statvfs info {};
    if (::statvfs(mountPoint.c_str(), &info) != 0) return std::nullopt;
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
