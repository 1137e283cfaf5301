#pragma once
// The machine's disks as the rest of the system reads them: dictionaries keyed
// by the disk tool's own key names ("DeviceIdentifier", "Partitions",
// "MountPoint", "BusProtocol" ...) and by the disk-description keys
// ("DAVolumePath", "DAMediaSize" ...), built from one `lsblk --json --bytes`
// listing, sysfs, the mount table and libblkid. The discovery code maps those
// keys onto its records and never sees where they came from.
//
// How Linux devices become disk-tool entries:
// - Whole disks are the top-level disk, loop and rom devices of the listing
//   (memory-backed zram/ram devices and empty card readers are left out), plus
//   every md array, which is listed as a disk of its own whose
//   "APFSPhysicalStores" name its member devices (a synthesized container).
// - "Partitions" are a disk's partitions; volumes stacked on the disk or its
//   partitions (dm-crypt/LUKS, LVM) are listed under "APFSVolumes".
// - Identifiers are kernel names ("sdb1", "dm-0").

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Devices/BlockTopology.hpp"
#include "Platform/Devices/CheckedOpen.hpp"
#include "Platform/Devices/MountTable.hpp"

namespace platform {

using DiskToolDictionary = nlohmann::json;

/// A number member of a disk-tool dictionary as a signed 64-bit value:
/// unsigned values above the signed range and large fractions clamp, NaN is 0,
/// a missing or non-number member is absent.
std::optional<std::int64_t> dictionaryNumber(const DiskToolDictionary& dictionary, const char* key);

/// ASCII case-insensitive substring test, for the free text disk tools report.
bool containsIgnoringCase(std::string_view text, std::string_view keyword);

/// What libblkid reads from a device's superblock and partition table.
struct FileSystemProbe {
    std::string type;   ///< blkid TYPE ("vfat", "ext4", "crypto_LUKS")
    std::string label;  ///< LABEL
    std::string uuid;   ///< UUID
    std::string partitionTableType;  ///< PTTYPE of a whole disk ("gpt", "dos")
};

/// Probes a device read-only, in a child process; nothing when it cannot be
/// read or does not answer within a few seconds (the child is then given up,
/// and the device is not probed again until that child has ended). A call
/// that finds the same device under probe for another takes that answer.
/// Nothing either while another program holds the device's node, or its
/// whole disk's, under an exclusive flock (the lock of a program at work on
/// the disk, which probes leave alone).
std::optional<FileSystemProbe> probeFileSystem(const std::string& devicePath);
/// The probe itself, as the device child answers it (DeviceChild.hpp).
ChildMessage fileSystemProbeMessage(const std::string& devicePath);
/// From now on, probes give nothing at once and listings waiting on a probe
/// under way stop waiting: a program that is quitting lists its disks
/// without their file systems rather than wait on a device.
void giveUpFileSystemProbes();

/// The machine around the listing. Tests pass a fake sysfs tree, a mount table
/// and no probe.
struct DeviceEnvironment {
    BlockTopology topology;
    std::vector<MountEntry> mounts;
    /// Asked from several threads at once: a listing probes its devices side by side.
    std::function<std::optional<FileSystemProbe>(const std::string& kernelName)> probe;

    /// The running system: /sys, /proc/self/mountinfo and libblkid.
    static DeviceEnvironment live();
};

class DiskToolAdapter {
public:
    static constexpr const char* lsblkExecutable = "/usr/bin/lsblk";
    /// Arguments of the listing run; with an identifier, the run for one device.
    static std::vector<std::string> lsblkArguments(std::optional<std::string> kernelName = std::nullopt);

    /// Reads a listing. Unreadable text leaves the adapter empty (isValid false).
    DiskToolAdapter(std::string_view lsblkJson, DeviceEnvironment environment);

    bool isValid() const { return valid_; }

    /// The list: "WholeDisks" (identifiers) and "AllDisksAndPartitions" (one
    /// entry per whole disk with "DeviceIdentifier", "Content", "Size",
    /// "Partitions", "APFSVolumes" and, for md arrays, "APFSPhysicalStores").
    DiskToolDictionary listDictionary() const;

    /// The info dictionary of one device, as the disk tool's info run prints
    /// it; nothing when the listing does not hold the identifier.
    std::optional<DiskToolDictionary> info(std::string_view identifier) const;

    /// The disk description of one device (keys "DAVolumePath" ...); nothing
    /// when the listing does not hold the identifier.
    std::optional<DiskToolDictionary> description(std::string_view identifier) const;

private:
    struct Node {
        std::string name;  ///< kernel name
        std::string type;  ///< lsblk TYPE
        nlohmann::json fields;
        std::vector<std::size_t> children;
        std::vector<std::size_t> parents;
    };

    struct Facts;  // everything both dictionary forms need about one node
    Facts factsFor(std::size_t index) const;
    /// Probes, side by side, every device whose file system lsblk left empty
    /// and that was not probed yet.
    void probeTheUnprobed() const;
    std::optional<std::size_t> find(std::string_view identifier) const;
    std::optional<std::size_t> carryingDisk(std::size_t index) const;
    std::vector<std::string> wholeDisks() const;
    void collectStackedVolumes(std::size_t index, std::vector<std::string>& into) const;
    /// True when `candidate` lies above `of` (through any chain of parents).
    bool isAncestor(std::size_t candidate, std::size_t of) const;
    std::size_t addNode(const nlohmann::json& node, std::optional<std::size_t> parent);

    bool valid_ = false;
    DeviceEnvironment environment_;
    std::vector<Node> nodes_;
    std::vector<std::size_t> roots_;
    mutable std::vector<std::optional<FileSystemProbe>> probes_;
    mutable std::vector<bool> probed_;
};

}  // namespace platform
