/*
 * Answers questions about block devices from the folders, links and attribute files of sysfs, read
 * anew on each call. Kernel names are checked to be single path components before they are joined
 * to a path. Two recursive walks build on the single lookups: one keeps the disks at the bottom of
 * a stack, the other gathers the devices met on the way. A path below the device folder is turned
 * into a device number first, and sysfs then gives the kernel name for it. Failed lookups yield
 * empty answers and pass through noteFailure, which can keep the first real failure for the
 * caller.
 */
#include "Platform/Devices/BlockTopology.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Platform/Devices/CheckedOpen.hpp"
#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/Devices/SmallFiles.hpp"

namespace platform {
namespace fs = std::filesystem;

namespace {
// Device stacks are shallow (partition, crypt, LVM, md); a deeper chain means a
// loop in a broken or hostile tree.
constexpr int maximumStackDepth = 16;

// Keeps a name from leaving the folder it is joined to: "sda1" passes, while "", ".." and "../sda"
// do not.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The one answer of a failed lookup that tells that nothing is there.
bool isAbsence(int error) { return error == ENOENT || error == ENOTDIR; }
}  // namespace

void BlockTopology::noteFailure(const fs::path& path, int error) const {
    // The first failure stays, since later ones may merely follow from it. It is stored in a
    // mutable member because the lookups are const.
    if (!noting_ || isAbsence(error) || untold_) return;
    untold_ = path.string() + ": " + (error != 0 ? std::strerror(error) : "the lookup failed");
}

fs::path BlockTopology::deviceFolder(std::string_view kernelName) const {
    return sysRoot_ / "class" / "block" / std::string(kernelName);
}

bool BlockTopology::knows(std::string_view kernelName) const {
    if (!isPlainName(kernelName)) return false;
    std::error_code error;
    const bool found = fs::exists(deviceFolder(kernelName), error);
    // `exists` reports a missing path as false with no error set, so an error here means that the
    // lookup itself failed.
    if (error) noteFailure(deviceFolder(kernelName), error.value());
    return found;
}

std::optional<std::string> BlockTopology::wholeDisk(std::string_view kernelName) const {
    if (!knows(kernelName)) return std::nullopt;
    const fs::path folder = deviceFolder(kernelName);
    std::error_code error;
    const bool partition = fs::exists(folder / "partition", error);
    if (error) noteFailure(folder / "partition", error.value());
    if (!partition) return std::string(kernelName);
    // A partition's folder sits inside its disk's folder in the device tree.
    const fs::path resolved = fs::canonical(folder, error);
    if (error) {
        noteFailure(folder, error.value());
        return std::nullopt;
    }
    // The class entry is a link into the device tree: for "sda1" it resolves to a path ending in
    // "block/sda/sda1", whose parent folder is named "sda".
    const std::string parent = resolved.parent_path().filename().string();
    if (!isPlainName(parent)) return std::nullopt;
    return parent;
}

std::vector<std::string> BlockTopology::listFolder(std::string_view kernelName, const char* folder) const {
    std::vector<std::string> names;
    if (!isPlainName(kernelName)) return names;
    std::error_code error;
    for (fs::directory_iterator it(deviceFolder(kernelName) / folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (isPlainName(name)) names.push_back(name);
    }
    // An error midway ends the loop, and the names read before it are still returned, so a short
    // list can be told from a whole one just through the noted failure. A folder that does not
    // exist gives an empty list and no note.
    if (error) noteFailure(deviceFolder(kernelName) / folder, error.value());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> BlockTopology::slaves(std::string_view kernelName) const {
    return listFolder(kernelName, "slaves");
}

std::vector<std::string> BlockTopology::holders(std::string_view kernelName) const {
    return listFolder(kernelName, "holders");
}

// A loop device over a block device (losetup of a disk or partition, often
// with an offset) stacks on that device although sysfs lists no slave for it.
// The name sysfs gives is the text of a path in whatever namespace bound the
// loop, and "/dev/shm" below it is anyone's: it is looked up only inside the
// device folder itself, without following any link or entering another
// mount, and never opened. A block node found there is the device; anything
// else (nothing, a link, a file on /dev/shm) makes the loop one over a file.
std::optional<std::string> BlockTopology::loopBackingDevice(const std::string& disk) const {
    const auto backing = attribute(disk, "loop/backing_file");
    if (!backing) return std::nullopt;
    return nodeBelowDevices(*backing, false);
}

std::optional<std::string> BlockTopology::deviceNodeName(std::string_view path) const {
    return nodeBelowDevices(path, true);
}

std::optional<std::string> BlockTopology::nodeBelowDevices(std::string_view path, bool followLinks) const {
    if (!path.starts_with("/dev/")) return std::nullopt;
    // "/dev/mapper/x" leaves "mapper/x". "/dev//sda" would leave the absolute path "/sda", which
    // is turned down on the next line.
    const std::string below(path.substr(5));
    if (below.empty() || below.starts_with('/')) return std::nullopt;
    const int folder = ::open(devices_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        noteFailure(devices_, errno);
        return std::nullopt;
    }
    open_how how{};
    // O_PATH gives a handle on the node without calling the driver's open, so looking at a device
    // has no effect on it.
    how.flags = O_PATH | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    // BENEATH refuses a walk that leaves the folder through ".." or an absolute link, and NO_XDEV
    // one that crosses into another mount. Without links, NO_SYMLINKS covers the whole path, where
    // O_NOFOLLOW concerns its last part.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV | (followLinks ? 0 : RESOLVE_NO_SYMLINKS);
    const int found = openat2Settled(folder, below.c_str(), how);
    // Saved at once, because the close that follows may change errno.
    const int error = errno;
    ::close(folder);
    if (found < 0) {
        // A link, or a mount on the way, is an answer: no node of the folder.
        if (error != ELOOP && error != EXDEV) noteFailure(devices_ / below, error);
        return std::nullopt;
    }
    const int node = found;
    struct stat info {};
    const bool described = ::fstat(node, &info) == 0;
    if (!described) noteFailure(devices_ / below, errno);
    const bool isBlock = described && S_ISBLK(info.st_mode);
    ::close(node);
    if (!isBlock) return std::nullopt;
    // The node's own name may differ from the kernel's, as with "/dev/mapper/x" for "dm-0", so the
    // device number decides.
    return nameForDeviceNumber(major(info.st_rdev), minor(info.st_rdev));
}

// Goes down to the disks with nothing beneath them. For "dm-0" over "sda2", the slave "sda2" leads
// to its disk "sda", which has no slaves and goes into the set. A loop over a file ends the walk
// too and counts as its own disk. Past the depth limit a branch adds nothing.
void BlockTopology::collectPhysical(const std::string& name, std::set<std::string>& into, int depth) const {
    if (depth > maximumStackDepth) return;
    const auto disk = wholeDisk(name);
    if (!disk) return;
    const auto lower = slaves(*disk);
    if (lower.empty()) {
        if (const auto backing = loopBackingDevice(*disk)) {
            collectPhysical(*backing, into, depth + 1);
            return;
        }
        into.insert(*disk);
        return;
    }
    for (const auto& slave : lower) collectPhysical(slave, into, depth + 1);
}

// Unlike collectPhysical, records each level on the way down: "dm-0" over "sda2" gives "dm-0",
// "sda2" and "sda". When a name is its own whole disk both slave lists are the same, and the set
// absorbs the repeats.
void BlockTopology::collectStack(const std::string& name, std::set<std::string>& into, int depth) const {
    if (depth > maximumStackDepth || !knows(name)) return;
    into.insert(name);
    const auto disk = wholeDisk(name);
    if (!disk) return;
    into.insert(*disk);
    for (const auto& slave : slaves(*disk)) collectStack(slave, into, depth + 1);
    for (const auto& slave : slaves(name)) collectStack(slave, into, depth + 1);
}

std::set<std::string> BlockTopology::stackedDevices(std::string_view kernelName) const {
    std::set<std::string> devices;
    collectStack(std::string(kernelName), devices, 0);
    return devices;
}

bool BlockTopology::isLoopDevice(std::string_view kernelName) const {
    // The "dev" attribute reads "major:minor". The colon belongs to the prefix, as a bare "7"
    // would also match "70:0".
    constexpr std::string_view loopMajor = "7:";
    const auto number = attribute(kernelName, "dev");
    return number && number->starts_with(loopMajor);
}

bool BlockTopology::isLoopOverFile(std::string_view kernelName) const {
    const std::string name(kernelName);
    // An unbound loop has no backing file and gives false. A backing path that could not be looked
    // up counts as a file, with the failure noted.
    return isLoopDevice(name) && attribute(name, "loop/backing_file").has_value() && !loopBackingDevice(name);
}

std::optional<std::string> BlockTopology::btrfsFileSystemOf(std::string_view kernelName) const {
    if (!isPlainName(kernelName)) return std::nullopt;
    std::error_code error;
    for (fs::directory_iterator it(sysRoot_ / "fs" / "btrfs", error), end; !error && it != end; it.increment(error)) {
        const std::string fsid = it->path().filename().string();
        // A separate error code, so that a failed check in one folder does not end the loop over
        // the others. Folders without a "devices" entry, such as "features", are passed over.
        std::error_code missing;
        if (isPlainName(fsid) && fs::exists(it->path() / "devices" / std::string(kernelName), missing))
            return fsid;
        if (missing) noteFailure(it->path() / "devices" / std::string(kernelName), missing.value());
    }
    if (error) noteFailure(sysRoot_ / "fs" / "btrfs", error.value());
    return std::nullopt;
}

std::vector<std::string> BlockTopology::btrfsDevices(std::string_view fsid) const {
    std::vector<std::string> names;
    if (!isPlainName(fsid)) return names;
    std::error_code error;
    // The reverse of btrfsFileSystemOf: the entries of this folder are named after the member
    // devices.
    for (fs::directory_iterator it(sysRoot_ / "fs" / "btrfs" / std::string(fsid) / "devices", error), end;
         !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (isPlainName(name)) names.push_back(name);
    }
    if (error) noteFailure(sysRoot_ / "fs" / "btrfs" / std::string(fsid) / "devices", error.value());
    std::sort(names.begin(), names.end());
    return names;
}

std::set<std::string> BlockTopology::physicalDisks(std::string_view kernelName) const {
    std::set<std::string> disks;
    collectPhysical(std::string(kernelName), disks, 0);
    return disks;
}

std::optional<std::string> BlockTopology::nameForDeviceNumber(unsigned major, unsigned minor) const {
    std::error_code error;
    const fs::path link = sysRoot_ / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
    // The link is read but not followed, since the last part of its text is the kernel name: "8:1"
    // may point to a path ending in "sda/sda1".
    const fs::path target = fs::read_symlink(link, error);
    if (error) {
        noteFailure(link, error.value());
        return std::nullopt;
    }
    const std::string name = target.filename().string();
    if (!isPlainName(name)) return std::nullopt;
    return name;
}

std::optional<std::string> BlockTopology::attribute(std::string_view kernelName, std::string_view relativePath) const {
    // Slashes are allowed in the relative path ("loop/backing_file"), so it is the ".." that has
    // to be kept out. The test is a plain text search and also refuses a name such as "a..b".
    if (!isPlainName(kernelName) || relativePath.find("..") != std::string_view::npos) return std::nullopt;
    const fs::path file = deviceFolder(kernelName) / std::string(relativePath);
    // Cleared so that an errno left by an earlier call is not noted as the reason if the read
    // fails without setting one.
    errno = 0;
    const auto text = readSmallFile(file, 65536);
    if (!text) {
        noteFailure(file, errno);
        return std::nullopt;
    }
    // Without a newline, find gives npos and the whole text is taken.
    return trimmed(text->substr(0, text->find('\n')));
}

}  // namespace platform
