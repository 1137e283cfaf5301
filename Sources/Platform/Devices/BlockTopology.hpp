#pragma once
// How block devices stack, read from sysfs: the whole disk of a partition, and
// through device-mapper and md (the `slaves/` links) the physical disks under a
// volume. The sysfs root (and the folder of device nodes a loop's backing
// device is looked up in) are injectable so tests can lay out a fake tree.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class BlockTopology {
public:
    explicit BlockTopology(std::filesystem::path sysRoot = "/sys", std::filesystem::path devices = "/dev")
        : sysRoot_(std::move(sysRoot)), devices_(std::move(devices)) {}

    /// True when sysfs knows the kernel name.
    bool knows(std::string_view kernelName) const;

    /// The whole disk that carries `kernelName`: its parent for a partition,
    /// the name itself for a disk; nothing when sysfs does not know the name.
    std::optional<std::string> wholeDisk(std::string_view kernelName) const;

    /// The physical disks under `kernelName`: its whole disk, or, for a stacked
    /// device (dm, md, and the partitions of those), the whole disks reached
    /// through `slaves/`, and for a loop device over a block device, that
    /// device's disks. Empty when sysfs does not know the name.
    std::set<std::string> physicalDisks(std::string_view kernelName) const;

    /// Every device in the stack under `kernelName`, itself included: its whole
    /// disk, the devices reached through `slaves/` (device-mapper, md) and the
    /// whole disks of those. A loop device is not followed to what it is
    /// bound to: sysfs tells that only as the text of a path, which the one
    /// who bound the loop shapes (it may name another device here); only the
    /// loop driver's own status tells the device. Empty when sysfs does not
    /// know the name.
    std::set<std::string> stackedDevices(std::string_view kernelName) const;

    /// True for a loop device (block major 7), bound to an image or not.
    bool isLoopDevice(std::string_view kernelName) const;

    /// True for a loop device bound to a file rather than to a block device.
    /// A loop counts as bound to a block device only when the name sysfs
    /// gives for its file is a block node of the device folder itself (see
    /// loopBackingDevice); anything else is taken for a file.
    bool isLoopOverFile(std::string_view kernelName) const;

    /// The Btrfs file system (its UUID, as /sys/fs/btrfs names its folder)
    /// that has `kernelName` among its devices, if any.
    std::optional<std::string> btrfsFileSystemOf(std::string_view kernelName) const;

    /// The kernel names of every device of the Btrfs file system `fsid`,
    /// sorted; empty when sysfs lists none.
    std::vector<std::string> btrfsDevices(std::string_view fsid) const;

    /// The kernel name of the block device whose node `path` ("/dev/...")
    /// names, looked up only inside the device folder: links are followed
    /// while they stay inside it, no other mount below it (/dev/shm, anyone's)
    /// is entered and nothing is opened; the node is known by its device
    /// number. Nothing for anything else.
    std::optional<std::string> deviceNodeName(std::string_view path) const;

    /// Kernel name of the block device with this device number, if any.
    std::optional<std::string> nameForDeviceNumber(unsigned major, unsigned minor) const;

    /// Names listed in the device's `slaves/` or `holders/` folder, sorted.
    std::vector<std::string> slaves(std::string_view kernelName) const;
    std::vector<std::string> holders(std::string_view kernelName) const;

    /// One trimmed line of an attribute file below the device's folder
    /// (for example "removable", "size", "loop/backing_file", "device/model").
    std::optional<std::string> attribute(std::string_view kernelName, std::string_view relativePath) const;

    const std::filesystem::path& sysRoot() const { return sysRoot_; }

    /// A lookup that fails for another reason than the name not being there
    /// (anything but ENOENT and ENOTDIR: a limit of open files or of memory
    /// reached, an I/O error) answers as if nothing were there. A caller that
    /// must not take "cannot tell" for "not there" (a root helper) asks for
    /// such failures to be kept: after noteUntold(), untold() names the first
    /// one, the path and why. A topology that was not asked keeps nothing.
    void noteUntold() { noting_ = true; }
    const std::optional<std::string>& untold() const { return untold_; }

private:
    void noteFailure(const std::filesystem::path& path, int error) const;
    std::filesystem::path deviceFolder(std::string_view kernelName) const;
    void collectPhysical(const std::string& name, std::set<std::string>& into, int depth) const;
    void collectStack(const std::string& name, std::set<std::string>& into, int depth) const;
    std::optional<std::string> loopBackingDevice(const std::string& disk) const;
    std::optional<std::string> nodeBelowDevices(std::string_view path, bool followLinks) const;
    std::vector<std::string> listFolder(std::string_view kernelName, const char* folder) const;

    std::filesystem::path sysRoot_;
    std::filesystem::path devices_;
    bool noting_ = false;
    mutable std::optional<std::string> untold_;
};

}  // namespace platform
