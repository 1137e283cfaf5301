#pragma once
// Mounted volumes as the kernel lists them in /proc/self/mountinfo, the active
// swap areas of /proc/swaps, and the protected system disks derived from both.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Devices/BlockTopology.hpp"

namespace platform {

struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;            ///< the mounted folder inside its file system
    std::string mountPoint;      ///< unescaped
    std::string options;         ///< per-mount options ("rw,relatime")
    std::string fileSystemType;  ///< "ext4", "vfat", "fuseblk" ...
    std::string source;          ///< mounted-from name, unescaped ("/dev/sdb1")
    std::string superOptions;
    unsigned mountID = 0;  ///< the kernel's id of this mount (statx STATX_MNT_ID gives the same)
    unsigned parentID = 0; ///< the id of the mount this one is placed on (itself for a namespace's root)

    /// Mounted read-only (per-mount or file-system option "ro").
    bool isReadOnly() const;
};

/// True when the comma-separated mount `options` hold `wanted` exactly.
bool hasMountOption(std::string_view options, std::string_view wanted);

/// Parses mountinfo text; malformed lines are skipped. Order is kept (later
/// lines are mounted on top of earlier ones).
std::vector<MountEntry> parseMountInfo(std::string_view text);

/// No system has a mount table nearly this long; one that is longer is not
/// read at all rather than read in part (new mounts are listed last, so a
/// table cut short would hide exactly those).
inline constexpr std::size_t maximumMountTableBytes = std::size_t{64} << 20;

/// The current process's whole mount table; nothing when it cannot be read
/// to its end or is longer than `maximumBytes`.
std::optional<std::vector<MountEntry>> readWholeMountTable(const char* path = "/proc/self/mountinfo",
                                                           std::size_t maximumBytes = maximumMountTableBytes);

/// The same for callers that only list or mark mounts; empty when the whole
/// table cannot be read.
std::vector<MountEntry> readMountTable(const char* path = "/proc/self/mountinfo");

/// The mount with the kernel's id `mountID` (as statx STATX_MNT_ID gives it
/// for an open descriptor).
std::optional<MountEntry> mountWithID(const std::vector<MountEntry>& mounts, unsigned mountID);

/// The file names of the active swap areas in /proc/swaps text.
std::vector<std::string> parseSwapAreas(std::string_view text);

/// The mount whose mount point is the longest prefix of an absolute, resolved
/// path (the topmost one when several share it); nothing for a relative path.
std::optional<MountEntry> mountContaining(const std::vector<MountEntry>& mounts, std::string_view resolvedPath);

/// The kernel name of the block device a mount comes from: by its device
/// number through sysfs, else by its "/dev/..." source resolved to the node.
std::optional<std::string> mountedDeviceName(const MountEntry& mount, const BlockTopology& topology);

/// True for the FUSE file systems ("fuse", "fuseblk", "fuse.sshfs" ...): their
/// files are served by a program, which may stop answering for good.
bool isFuseFileSystem(std::string_view type);

/// A FUSE mount that a file at the absolute `path`, on the file system of
/// device number `major`:`minor`, lies on or is reached through: the file
/// system itself, or a FUSE mount on the path or any folder above it (even
/// one covered since). Nothing when there is none in `mounts`.
std::optional<MountEntry> fuseMountOnTheWay(const std::vector<MountEntry>& mounts, unsigned major, unsigned minor,
                                            std::string_view path);

/// A FUSE mount on the absolute `path` or any folder above it (even one
/// covered since), judged from the table alone: nothing on the way is asked.
std::optional<MountEntry> fuseMountOnThePath(const std::vector<MountEntry>& mounts, std::string_view path);

/// The name systemd gives the mount unit of `mountPoint` ("/boot/efi" ->
/// "boot-efi.mount").
std::string mountUnitName(std::string_view mountPoint);

/// What the lines of an fstab name as the source of `mountPoint` ("UUID=...",
/// "/dev/sda1"), in the order they come.
std::vector<std::string> fstabSources(std::string_view fstab, std::string_view mountPoint);

/// The What= values of the [Mount] section of a mount unit or a drop-in of
/// one; an empty What= drops those before it.
std::vector<std::string> mountUnitSources(std::string_view unit);

/// What an automount's mount would use: the sources the fstab lines and the
/// mount units name for its folder, or, when one of those tables is there
/// but cannot be read, which and why (`untold`): a source it names may be
/// missing. Made from the sources alone where a caller has them.
struct AutomountSources {
    AutomountSources(std::vector<std::string> named = {}) : sources(std::move(named)) {}
    std::vector<std::string> sources;
    std::optional<std::string> untold;
};

/// The sources `root`/etc/fstab and the mount units for `mountPoint` (with
/// their drop-ins) name, in every folder below `root` that systemd loads
/// units from.
AutomountSources automountSourcesIn(const std::filesystem::path& root, const std::string& mountPoint);

/// The kernel name of the device a mount source names: a path below
/// `devices` ("/dev/sdb1", "/dev/disk/by-id/..."), or UUID=, LABEL=, PARTUUID=,
/// PARTLABEL= through the links kept under `devices`/disk/by-*. Nothing when
/// it leads to no device sysfs knows.
std::optional<std::string> deviceOfMountSource(std::string_view source, const BlockTopology& topology,
                                               const std::filesystem::path& devices = "/dev");

/// What the running system's disks are, for those who must never hand them out.
struct SystemDiskProtection {
    /// The physical disks under "/", "/boot", "/boot/efi", "/usr", "/var" and
    /// the active swap areas: every device of a multi-device Btrfs, every
    /// slave under device-mapper and md, an external log or journal, the disks
    /// holding the image of a loop device, and their whole disks.
    std::set<std::string> disks;
    /// Set when a system mount rests on devices that could not all be named
    /// (a ZFS pool, an overlay, a missing "/", a mount table that cannot be
    /// read whole): then no device may be treated
    /// as outside the system, and this says why.
    std::optional<std::string> unresolved;
};

/// The UUID of the mounted Btrfs file system, read from the kernel rather than
/// from a table; nothing when it is no Btrfs or cannot be asked.
using BtrfsFileSystemReader = std::function<std::optional<std::string>(const MountEntry&)>;

struct DeviceNumber {
    unsigned major = 0;
    unsigned minor = 0;
};

/// Where an ext3/ext4 file system keeps its journal.
struct ExternalJournal {
    bool known = true;                  ///< false: neither its superblock nor the kernel could tell
    std::vector<DeviceNumber> devices;  ///< the devices of an external journal (none when it is inside)
};

/// What only the kernel or the devices themselves can tell about the devices
/// beneath a system folder; a reader left empty is not asked.
struct SystemDeviceReaders {
    BtrfsFileSystemReader btrfsFileSystem;
    /// The journal of the ext3/ext4 file system of `mount` on `device`.
    std::function<ExternalJournal(const MountEntry& mount, const std::string& device)> externalJournal;
    /// The device number of the file system that holds the image file the loop
    /// device `loop` is bound to; nothing when it cannot be told.
    std::function<std::optional<DeviceNumber>(const std::string& loop)> loopImageFileSystem;
    /// For an automount (autofs) at `mountPoint`: the sources its mount would
    /// use, as the fstab lines and the mount units for that folder name them.
    std::function<AutomountSources(const std::string& mountPoint)> automountSources;
    /// Where the device nodes and their links are found (deviceOfMountSource).
    std::filesystem::path devices = "/dev";
};

SystemDiskProtection systemDiskProtection(const std::vector<MountEntry>& mounts,
                                          const std::vector<std::string>& swapAreas, const BlockTopology& topology,
                                          const BtrfsFileSystemReader& btrfsFileSystem = {});
/// The same with every reader: besides the devices a mount names, an XFS's
/// external log and realtime devices (logdev=, rtdev=), an ext3/ext4's
/// external journal, and, for a loop device bound to an image file, the
/// devices of the file system that holds the file, followed as far as they go.
SystemDiskProtection systemDiskProtection(const std::vector<MountEntry>& mounts,
                                          const std::vector<std::string>& swapAreas, const BlockTopology& topology,
                                          const SystemDeviceReaders& readers);
/// The same for the running system, asking each mounted Btrfs for its UUID.
SystemDiskProtection systemDiskProtection();
/// The same, with the topology given (one that keeps the lookups it could
/// not tell, for a root helper).
SystemDiskProtection systemDiskProtection(const BlockTopology& topology);

/// The disks of systemDiskProtection, for callers that list or mark them.
std::set<std::string> protectedSystemDisks(const std::vector<MountEntry>& mounts,
                                           const std::vector<std::string>& swapAreas, const BlockTopology& topology);
/// The same for the running system.
std::set<std::string> protectedSystemDisks();

/// Mount points of every volume whose physical disks include `wholeDisk`, in
/// mount-table order, without repeats.
std::vector<MountEntry> mountsOnDisk(const std::vector<MountEntry>& mounts, std::string_view wholeDisk,
                                     const BlockTopology& topology);

struct VolumeCapacity {
    std::int64_t totalBytes = 0;
    std::int64_t availableBytes = 0;
    bool isReadOnly = false;
};

/// statvfs of the folder `mountPoint` while it is where the device
/// `deviceName` (a kernel name) is mounted; nothing when it is not (the volume
/// was let go since it was listed, or another is mounted there) or cannot be told.
std::optional<VolumeCapacity> volumeCapacity(const std::string& mountPoint, std::string_view deviceName);

}  // namespace platform
