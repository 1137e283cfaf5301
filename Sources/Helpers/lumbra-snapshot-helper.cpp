// lumbra-snapshot-helper: run as root by pkexec, mounts one read-only Btrfs
// snapshot of a mounted volume for the calling user, or unmounts one such
// mount again. No argument is trusted, and no listing is read whose names a
// user could shape:
//
//   lumbra-snapshot-helper mount|mount-restricted <mount point> <snapshot path> <name>
//     The mount point must be the root of a Btrfs mount: the folder opened at
//     that path is asked for its mount id (statx), and that mount is looked up
//     in this process's whole mount table (never a part of it: a table too
//     long to read whole refuses every request). The snapshot path is the
//     subvolume's path below the volume's top level, as `btrfs subvolume
//     list` names it; it is resolved on a private, detached mount of that top
//     level (never following a symbolic link or leaving the file system) and
//     must name the root of a read-only snapshot of that same file system. The name must be one path component. A
//     detached copy of that very folder (open_tree of the descriptor that was
//     checked; before Linux 6.15, its tree mounted by id and shown to be that
//     same folder) is checked again and only then attached with
//     ro,nosuid,nodev,noexec at /run/lumbra/snapshots/<uid>/<name>-<id>; that
//     path is printed. A snapshot mounted there already is not mounted twice.
//     The mount point is opened first by a child with the caller's user id
//     and groups (from the account database), given up after 5 seconds (a
//     folder of a FUSE server he runs could hold it): root looks up no path
//     he names. The mount is judged by what that child opened, in the mount
//     table read while that folder is held, and a mount this helper made
//     (below /run/lumbra/snapshots) never stands for the volume (status 2).
//     Before root opens the volume's folder or asks the volume anything that
//     could read it, every device of the Btrfs (found from the mount's source
//     device, by its number, in sysfs) is judged: a loop whose image lies on
//     or behind a FUSE file system (or cannot be told) refuses it (status 2),
//     and so does one whose file, as the loop driver tells it to a child with
//     the caller's ids, is not on the mount that holds the name sysfs gives
//     (a file of a Btrfs subvolume, which gives its files a device of its
//     own, among them), or lies on a file system without a block device (a
//     tmpfs, an overlay), or a loop that does not open within a few seconds
//     (its open waits for a lock a request on it may keep). So does a mount
//     on the snapshot or on a folder inside it, which its copy would not show:
//     judged by the path from the table first, then by the snapshot's own
//     folder on the mount named, held (the folder the caller reached, or for
//     mount-restricted the one root opened, found again below the mount
//     point, where a mount on the way refuses it), whatever its path has
//     become meanwhile.
//     Even then, what root asks of the volume that may wait for the lock of a
//     folder the user keeps (the open of a folder and the ioctls asked of it,
//     a lookup on the detached top level, root's walk for mount-restricted)
//     runs in a child with the caller's ids and root's right to read and
//     search folders alone, given up after 5 seconds (status 1).
//     "mount" runs under an authorization that polkit keeps for a while, so it
//     mounts only a snapshot that the caller reaches through the mount he
//     named: the snapshot must lie below the subvolume or folder that mount
//     shows (a mount of the top level shows all), and a second child with his
//     ids walks to it from the mount point it opened, never leaving that
//     mount, so every folder on the way must be searchable by him. That walk
//     comes first: root looks at nothing on the volume's top level for a
//     path he does not reach, and such a path gets one status and one text
//     whatever lies there, so nothing is told of another user's folders. It
//     hands back the folder it opened, which must be the snapshot that root
//     then opens at that path on the top level; that descriptor is what gets
//     mounted, so a folder exchanged during the walk cannot bring in another
//     user's snapshot, and the mounts inside that very folder are judged
//     while it is held (the mount table read then, each mount on its mount
//     looked for below the folder), so a snapshot exchanged with one that
//     has a mount inside is refused. A child that does not answer in time is
//     killed and nothing is mounted (status 1); one that a file system keeps
//     even from SIGKILL is left behind, and while it lives the user's next
//     request is refused at once (status 1). Any snapshot the caller does not reach
//     that way, or a mount point he cannot open, is refused with status 3;
//     "mount-restricted", a polkit action of its own that asks every time,
//     mounts it (a mount point the caller cannot reach is walked for root,
//     by such a child, one folder at a time, entering no FUSE file system on
//     the way). One user
//     holds at most maximumSnapshotMountsPerUser snapshot mounts; a further
//     one is refused with status 4 (requests of one user are taken one at a
//     time, so the count holds).
//   lumbra-snapshot-helper unmount <path>
//     Unmounts a read-only Btrfs mount directly below the caller's own folder
//     and removes the folder it was mounted on. The mount is found by what the
//     kernel says of that folder (its mount id, asked without opening it), not
//     by a name; its devices are judged as for a mount, since the unmount of
//     a volume's last mount reads it.
//
// /run/lumbra/snapshots/<uid> is root's, and only root and <uid> may enter
// it, <uid> only to reach his mounts by their names (an access list, --x; the
// group gets nothing); nobody but root lists /run/lumbra or its snapshots
// (0711), nor so keeps the lock of one of them. Empty folders left there are
// removed at the next mount. <uid> is PKEXEC_UID (plain decimal digits, or
// the helper refuses to act), else the real user id. Paths given as
// arguments are opened without following any symbolic link (O_PATH first,
// then the same inode).
// A limit of open files its caller set and root may not raise (no
// CAP_SYS_RESOURCE) below what its checks need is refused before anything is
// looked at, saying "cannot tell" (status 2), as is a check the limits of
// its own process stopped.
// Exit status: 0 done; 2 bad usage, a refused argument, or cannot tell; 3 the snapshot needs
// "mount-restricted"; 4 the caller holds as many snapshot mounts as one user
// may; 1 any other failure, explained on standard error.

#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Devices/BlockTopology.hpp"
#include "Platform/Devices/CheckedOpen.hpp"
#include "Platform/Devices/LoopImages.hpp"
#include "Platform/Devices/MountTable.hpp"
#include "Platform/Snapshots/BtrfsSnapshots.hpp"

namespace {

constexpr int statusFailed = 1;
constexpr int statusRefused = 2;
constexpr const char* snapshotMountRootText = platform::snapshotMountRoot;

int fail(const std::string& reason, int status) {
    std::fprintf(stderr, "lumbra-snapshot-helper: %s\n", reason.c_str());
    return status;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// What the kernel says of the mount an open descriptor lies on.
struct MountFacts {
    unsigned mountID = 0;
    std::uint32_t deviceMajor = 0, deviceMinor = 0;
    std::uint64_t inode = 0;
    bool isMountRoot = false;  // the descriptor is the root folder of its mount

    bool sameObject(const MountFacts& other) const {
        return mountID == other.mountID && deviceMajor == other.deviceMajor && deviceMinor == other.deviceMinor &&
               inode == other.inode && isMountRoot == other.isMountRoot;
    }
};

// Nothing when the kernel cannot tell the mount id or whether the object is
// a mount's root (before Linux 5.8): then no mount is judged at all. Asked of
// what the kernel holds, so a FUSE server is not asked with root's ids.
std::optional<MountFacts> mountFacts(int fd) {
    struct statx seen {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_INO | STATX_MNT_ID, &seen) !=
            0 ||
        (seen.stx_mask & (STATX_INO | STATX_MNT_ID)) != (STATX_INO | STATX_MNT_ID) ||
        (seen.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0)
        return std::nullopt;
    return MountFacts{static_cast<unsigned>(seen.stx_mnt_id), seen.stx_dev_major, seen.stx_dev_minor, seen.stx_ino,
                      (seen.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0};
}

// True when `folder` is the root of a read-only Btrfs mount.
bool isReadOnlyBtrfsMountRoot(int folder) {
    const auto facts = mountFacts(folder);
    struct statfs fileSystem {};
    struct statvfs volume {};
    return facts && facts->isMountRoot && ::fstatfs(folder, &fileSystem) == 0 &&
           fileSystem.f_type == BTRFS_SUPER_MAGIC && ::fstatvfs(folder, &volume) == 0 &&
           (volume.f_flag & ST_RDONLY) != 0;
}

// A folder below `parent` that only root can change, opened (and made, with
// `mode`, when missing and `create`) as platform::openRootsFolder does: an
// existing folder is never made again, since a mkdir waits for the parent's
// lock, which anyone who may list the parent can keep.
Descriptor rootOwnedFolder(int parent, const char* name, const std::string& path, mode_t mode, bool create,
                           std::string& why) {
    return Descriptor(platform::openRootsFolder(parent, name, path, mode, create, why));
}

// An access list that lets root and `uid` in and nobody else, and `uid` only
// through (he may not list it): the bytes of "system.posix_acl_access"
// (version 2; user::rwx, user:<uid>:--x, group::---, mask::--x, other::---),
// little-endian as the kernel reads them.
std::vector<unsigned char> ownerAndUserOnlyACL(uid_t uid) {
    std::vector<unsigned char> bytes;
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    constexpr std::uint32_t undefinedID = 0xFFFFFFFFu;
    put(2, 4);
    const std::array<std::array<std::uint32_t, 3>, 5> entries{{
        {0x01, 07, undefinedID},  // the owner (root)
        {0x02, 01, uid},          // the caller
        {0x04, 00, undefinedID},  // the owning group
        {0x10, 01, undefinedID},  // the mask
        {0x20, 00, undefinedID},  // everyone else
    }};
    for (const auto& [tag, permissions, id] : entries) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    }
    return bytes;
}

// The caller's base folder, /run/lumbra/snapshots/<uid>. Nobody but root may
// list /run/lumbra, its "snapshots" or the base, nor so keep the lock of one
// (a listing copied into a page his own file system holds) that a mkdir or
// rmdir of root's there waits for: the base is root's, and only root and the
// caller may enter it, the caller only to reach his mounts by their names.
// Folders made before with other rights (0755, or an access list that let
// the caller list his base) are brought to that state whenever they are used.
Descriptor callerBase(uid_t uid, bool create, std::string& why) {
    Descriptor run(::open("/run", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!run) {
        why = std::string("/run: ") + std::strerror(errno);
        return Descriptor();
    }
    Descriptor lumbra =
        rootOwnedFolder(run.get(), "lumbra", platform::helperRunFolder, platform::helperRunFolderMode, create, why);
    if (!lumbra) return Descriptor();
    Descriptor snapshots =
        rootOwnedFolder(lumbra.get(), "snapshots", snapshotMountRootText, platform::helperRunFolderMode, create, why);
    if (!snapshots) return Descriptor();
    const std::string name = std::to_string(uid);
    const std::string basePath = std::string(snapshotMountRootText) + "/" + name;
    // 0710 is what the access list below shows as the folder's mode.
    Descriptor base = rootOwnedFolder(snapshots.get(), name.c_str(), basePath, 0710, create, why);
    if (!base) return base;
    const auto acl = ownerAndUserOnlyACL(uid);
    std::vector<unsigned char> present(acl.size() + 1);
    const ssize_t size = ::fgetxattr(base.get(), "system.posix_acl_access", present.data(), present.size());
    if (size == static_cast<ssize_t>(acl.size()) && std::equal(acl.begin(), acl.end(), present.begin())) return base;
    if (::fchown(base.get(), 0, 0) != 0 ||
        ::fsetxattr(base.get(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        why = basePath + ": cannot limit it to its user: " + std::strerror(errno);
        return Descriptor();
    }
    return base;
}

// Folders left empty in the caller's base (a mount that went away without
// this helper) are removed; a folder that is still a mount point or holds
// anything stays, as rmdir refuses it.
void removeStaleFolders(int base) {
    const int listed = ::dup(base);
    if (listed < 0) return;
    DIR* folder = ::fdopendir(listed);
    if (folder == nullptr) {
        ::close(listed);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && entry->d_type == DT_DIR) names.push_back(name);
    }
    ::closedir(folder);
    for (const auto& name : names) ::unlinkat(base, name.c_str(), AT_REMOVEDIR);
}

// Takes the caller's base for this request; a request of the same user that
// holds it (its children may take up to callerWalkSeconds each) is waited
// for, within a bound: the caller could hold the lock himself with a
// descriptor of his base opened while an earlier version let him list it.
bool lockBase(int base) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::flock(base, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// How many mounts stand directly in the caller's base, as the kernel tells
// for each folder there; -1 when it cannot be told.
int mountsHeld(int base) {
    const int listed = ::dup(base);
    if (listed < 0) return -1;
    DIR* folder = ::fdopendir(listed);
    if (folder == nullptr) {
        ::close(listed);
        return -1;
    }
    ::rewinddir(folder);
    int held = 0;
    bool told = true;
    for (;;) {
        // A listing that breaks off counts as untold, not as its end.
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            told = told && errno == 0;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct statx seen {};
        if (::statx(base, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &seen) != 0) {
            told = told && errno == ENOENT;  // gone meanwhile: not held
            continue;
        }
        if ((seen.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) {
            told = false;
            continue;
        }
        if ((seen.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) ++held;
    }
    ::closedir(folder);
    return told ? held : -1;
}

struct SubvolumeFacts {
    std::vector<std::uint8_t> fsid;
    std::uint64_t treeID = 0;
    bool readOnly = false;
    bool isSnapshot = false;      // made as a snapshot of another subvolume
    bool isSubvolumeRoot = false; // the folder is the subvolume's own root
};

std::optional<SubvolumeFacts> subvolumeFacts(int folder) {
    SubvolumeFacts facts;
    btrfs_ioctl_fs_info_args info{};
    if (::ioctl(folder, BTRFS_IOC_FS_INFO, &info) < 0) return std::nullopt;
    facts.fsid.assign(info.fsid, info.fsid + BTRFS_FSID_SIZE);
    btrfs_ioctl_get_subvol_info_args subvolume{};
    if (::ioctl(folder, BTRFS_IOC_GET_SUBVOL_INFO, &subvolume) < 0) return std::nullopt;
    facts.treeID = subvolume.treeid;
    facts.isSnapshot = std::any_of(std::begin(subvolume.parent_uuid), std::end(subvolume.parent_uuid),
                                   [](std::uint8_t byte) { return byte != 0; });
    __u64 flags = 0;
    if (::ioctl(folder, BTRFS_IOC_SUBVOL_GETFLAGS, &flags) < 0) return std::nullopt;
    facts.readOnly = (flags & BTRFS_SUBVOL_RDONLY) != 0;
    struct stat seen {};
    if (::fstat(folder, &seen) != 0) return std::nullopt;
    facts.isSubvolumeRoot = seen.st_ino == BTRFS_FIRST_FREE_OBJECTID;
    return facts;
}

// A Btrfs file system id as /sys/fs/btrfs names its folder.
std::string fileSystemName(const std::vector<std::uint8_t>& fsid) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string name;
    for (std::size_t i = 0; i < fsid.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) name.push_back('-');
        name.push_back(hex[fsid[i] >> 4]);
        name.push_back(hex[fsid[i] & 0xF]);
    }
    return name;
}

// The Btrfs file system a mount of root's table comes from (its UUID, as
// /sys/fs/btrfs names its folder), told without asking the volume anything:
// no open, lookup or ioctl of it runs, since any of them may wait on a
// lookup of the user's that waits on a device that never answers. The node
// the mount's source names is looked up beneath /dev alone and found, by its
// device number, among the devices sysfs lists for each Btrfs.
std::optional<std::string> btrfsOfMount(const platform::MountEntry& mount, const platform::BlockTopology& topology) {
    const auto device = topology.deviceNodeName(mount.source);
    if (!device) return std::nullopt;
    return topology.btrfsFileSystemOf(*device);
}

// How long the open of a loop device may take: it waits for the loop's lock,
// which a request on the loop keeps while it waits on the loop's image.
constexpr int loopOpenSeconds = platform::loopStatusSeconds;

// The loop device `name` opened read-only, found only inside /dev (no link
// followed, no other mount entered) and only when it is the block device
// sysfs numbers so. The open runs in a child with `opener`'s ids (the
// caller's, who may read the node there as root would), given up after
// loopOpenSeconds (`timedOut`); opening a loop asks nothing of its image.
platform::CheckedOpen openLoopDevice(const std::string& name, const platform::BlockTopology& topology,
                                     const platform::CallerIds& opener, std::string& busy) {
    platform::CheckedOpen none;
    const auto number = topology.attribute(name, "dev");
    const std::size_t colon = number ? number->find(':') : std::string::npos;
    if (colon == std::string::npos) return none;
    unsigned wantedMajor = 0, wantedMinor = 0;
    try {
        wantedMajor = static_cast<unsigned>(std::stoul(number->substr(0, colon)));
        wantedMinor = static_cast<unsigned>(std::stoul(number->substr(colon + 1)));
    } catch (const std::exception&) {
        return none;
    }
    const Descriptor devices(::open("/dev", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!devices) return none;
    const auto found = platform::resolveChecked(
        devices.get(), name,
        [&](const struct stat& seen) {
            return S_ISBLK(seen.st_mode) && major(seen.st_rdev) == wantedMajor && minor(seen.st_rdev) == wantedMinor;
        },
        RESOLVE_BENEATH | RESOLVE_NO_XDEV);
    if (found.fd < 0) return found;
    const Descriptor pathOnly(found.fd);
    const auto lock = platform::lockForChild(name, loopOpenSeconds, busy);
    if (!lock) return none;
    return platform::openResolvedBounded(found, O_RDONLY | O_NOCTTY | O_NONBLOCK, loopOpenSeconds, &lock, opener);
}

// What to do about a loop image whose file system the device walk cannot
// follow down to a block device it judges.
const std::string unfollowedImageAdvice =
    "this helper mounts snapshots only of a Btrfs whose loop images lie on a file system of a disk it can follow "
    "(such as ext4 or XFS; not a Btrfs subvolume, a tmpfs or an overlay); move the image to such a file system and "
    "bind it to a loop again, or have an administrator mount the snapshot";

// Why root may not read the Btrfs file system `name` (its UUID), or nothing. Every
// block of it comes from its devices: when one of them is a loop (followed
// down through device-mapper and md) whose image lies on or behind a FUSE
// file system, every read that misses the cache waits on the program serving
// it, in the block layer, where no bound and not even SIGKILL ends the wait.
// So every device is judged before root asks the volume anything that could
// read it or wait on a reader (an open, a lookup, an ioctl, open_tree, the
// sync of an unmount):
// a loop first from sysfs and the whole mount table, then by the file it
// holds, as the loop driver tells it to a child with the caller's ids that
// is given up after a few seconds (the name sysfs gives may be a path of
// another namespace, or of a mount detached since); the devices of the file
// system holding a loop's image are judged in turn, since every read of the
// loop reads them. Devices that cannot be told refuse it.
std::optional<std::string> volumeDevicesRefusal(const std::string& name,
                                                std::optional<std::vector<platform::MountEntry>>& table, uid_t uid,
                                                const platform::BlockTopology& topology) {
    std::vector<std::string> pending = topology.btrfsDevices(name);
    if (pending.empty()) return "the devices of the Btrfs file system " + name + " cannot be told";
    // No real stack comes near this; a loop over an image on its own volume
    // would lead round for ever.
    constexpr std::size_t maximumDevices = 256;
    std::set<std::string> judged;
    std::optional<platform::CallerIds> caller;
    while (!pending.empty()) {
        const std::string device = pending.back();
        pending.pop_back();
        if (!judged.insert(device).second) continue;
        if (judged.size() > maximumDevices)
            return "the devices beneath the Btrfs file system " + name + " are too many to judge";
        const auto stack = topology.stackedDevices(device);
        if (stack.empty()) return "the device " + device + " beneath the Btrfs file system " + name + " cannot be told";
        for (const auto& stacked : stack) {
            if (!topology.isLoopDevice(stacked)) continue;
            if (!table) table = platform::readWholeMountTable();
            if (!table)
                return "it rests on the loop device " + stacked + ", and the mount table cannot be read whole to "
                       "tell where its image lies";
            const auto image = platform::judgeLoopImage(topology, stacked, *table);
            if (!image.image)
                return "it rests on " + image.why + " (" + stacked +
                       "): root does not read a volume whose blocks may wait on a program for good";
            // The loop's status is asked with the caller's ids, so a child held
            // by his file system is his own process. A caller the account
            // database does not know is asked with his user id alone and the
            // overflow group, which hold nothing of root's.
            constexpr gid_t overflowGroup = 65534;
            if (!caller) caller = platform::callerIdsOf(uid).value_or(platform::CallerIds{uid, overflowGroup, {}});
            platform::CallerIds opener = *caller;
            opener.readsEveryFolder = true;
            std::string busy;
            const auto opened = openLoopDevice(stacked, topology, opener, busy);
            if (opened.timedOut)
                return "it rests on the loop device " + stacked + ", which did not open within " +
                       std::to_string(loopOpenSeconds) + " seconds (a request on it waits on its image)";
            if (!busy.empty()) return "it rests on the loop device " + stacked + ", which is not opened now: " + busy;
            const Descriptor loop(opened.fd);
            if (!loop) return "it rests on the loop device " + stacked + ", which cannot be opened to ask what it holds";
            std::string why;
            const auto status = platform::askLoopStatus(loop.get(), stacked, image.image->path, *caller, why);
            if (!status) return "it rests on " + why + " (" + stacked + ")";
            const auto holder = platform::judgeLoopHolder(*image.image, *status, *table, topology);
            if (!holder.holder && holder.problem == platform::LoopImageProblem::onFuse)
                return "it rests on " + holder.why + " (" + stacked +
                       "): root does not read a volume whose blocks may wait on a program for good";
            if (!holder.holder)
                return "it rests on " + holder.why + " (" + stacked + "): " + unfollowedImageAdvice;
            if (holder.holder->boundDevice) {
                pending.push_back(*holder.holder->boundDevice);
                continue;
            }
            const std::string& below = holder.holder->mountDevice;
            pending.push_back(below);
            if (const auto btrfs = topology.btrfsFileSystemOf(below))
                for (const auto& member : topology.btrfsDevices(*btrfs)) pending.push_back(member);
        }
    }
    // A lookup that failed for another reason than absence may have hidden a
    // loop, or a device beneath one.
    if (topology.untold()) return "its devices cannot all be told (" + *topology.untold() + ")";
    return std::nullopt;
}

// A private mount of one tree of the Btrfs file system on `device`: read-only
// on every level, attached nowhere, so nobody but this process can reach it.
// The file system is asked for read-only too, so that a volume mounted
// read-only is never switched to writing.
Descriptor detachedBtrfsMount(const std::string& device, std::uint64_t treeID, std::string& why) {
    Descriptor context(static_cast<int>(::fsopen("btrfs", FSOPEN_CLOEXEC)));
    if (!context) {
        why = std::string("fsopen: ") + std::strerror(errno);
        return Descriptor();
    }
    const std::string tree = std::to_string(treeID);
    if (::fsconfig(context.get(), FSCONFIG_SET_STRING, "source", device.c_str(), 0) != 0 ||
        ::fsconfig(context.get(), FSCONFIG_SET_STRING, "subvolid", tree.c_str(), 0) != 0 ||
        ::fsconfig(context.get(), FSCONFIG_SET_FLAG, "ro", nullptr, 0) != 0 ||
        ::fsconfig(context.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0) {
        why = device + ": " + std::strerror(errno);
        return Descriptor();
    }
    Descriptor mount(static_cast<int>(::fsmount(context.get(), FSMOUNT_CLOEXEC,
                                                MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV |
                                                    MOUNT_ATTR_NOEXEC)));
    if (!mount) why = device + ": " + std::strerror(errno);
    return mount;
}

// How long the walk with the caller's ids may take. It runs as the caller,
// who may stop it; a few lookups need a tiny part of this.
constexpr int callerWalkSeconds = 5;

// The lock every child with a user's ids holds while it lives: one such child
// still waiting on a file system that does not answer refuses that user's
// next request at once, so requests cannot pile up children that never end.
std::string callersChildLock(uid_t uid) { return "user-" + std::to_string(uid); }

// Everything root does on a user's volume that may wait for a folder's lock
// or for a read runs in a child given up after callerWalkSeconds: the open
// of one of its folders (Btrfs's takes the folder's lock), the ioctls asked
// of it, a lookup of a name not in the cache (it waits behind a chmod the
// user queued on a folder he keeps listing into a page his own FUSE file
// holds) and root's walk to a mount point, which may enter a mount whose
// device waits on his server. The child has the caller's ids but keeps
// root's right to read and search every folder (CAP_DAC_READ_SEARCH) and no
// other, so it reaches what root would, yet whatever keeps it, even from
// SIGKILL, keeps a process of his own, which holds his child lock and so
// refuses his next request at once until it ends. Nothing when the child did
// not answer; then `why` says so, and `status` is the exit status.
std::optional<platform::ChildAnswer> onUsersVolume(uid_t uid, const std::string& what, std::span<const int> keep,
                                                   const std::function<platform::ChildMessage()>& work,
                                                   std::string& why, int& status) {
    status = statusFailed;
    std::string busy;
    const auto lock = platform::lockForChild(callersChildLock(uid), callerWalkSeconds, busy);
    if (!lock) {
        why = what + ": not looked at now: " + busy;
        return std::nullopt;
    }
    // A caller the account database does not know gets his user id alone and
    // the overflow group, which hold nothing of root's.
    constexpr gid_t overflowGroup = 65534;
    auto reader = platform::callerIdsOf(uid).value_or(platform::CallerIds{uid, overflowGroup, {}});
    reader.readsEveryFolder = true;
    auto answer = platform::runInBoundedChild(reader, keep, work, callerWalkSeconds, &lock);
    if (answer.answered) return answer;
    why = what + (answer.timedOut ? ": root's look at it did not end within " + std::to_string(callerWalkSeconds) +
                                        " s and was stopped (a folder or a device on the way does not answer)"
                                  : ": root's look at it could not be made: " +
                                        std::string(std::strerror(answer.error != 0 ? answer.error : EIO)));
    return std::nullopt;
}

// What a child tells of a folder it opened: the open's errno (0 when it
// opened), the folder's device and inode, whether its mount is read-only,
// and its Btrfs subvolume, when Btrfs tells it.
struct FolderLook {
    int error = 0;
    std::uint64_t device = 0, inode = 0;
    bool mountReadOnly = false;
    std::optional<SubvolumeFacts> facts;
};

// The folder `path` below `at` (never through a symbolic link, "..", or
// another mount), opened in the child and looked at; `opened` keeps it.
FolderLook lookAtFolder(int at, const char* path, Descriptor* opened = nullptr) {
    FolderLook look;
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    Descriptor folder(static_cast<int>(::syscall(SYS_openat2, at, path, &how, sizeof how)));
    struct stat seen {};
    struct statvfs volume {};
    if (!folder || ::fstat(folder.get(), &seen) != 0 || ::fstatvfs(folder.get(), &volume) != 0) {
        look.error = errno != 0 ? errno : EIO;
        return look;
    }
    look.device = seen.st_dev;
    look.inode = seen.st_ino;
    look.mountReadOnly = (volume.f_flag & ST_RDONLY) != 0;
    look.facts = subvolumeFacts(folder.get());
    if (opened != nullptr) *opened = std::move(folder);
    return look;
}

void putNumber(std::vector<std::uint8_t>& bytes, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads what putNumber wrote at `at`, moving on; false past the end.
bool takeNumber(const std::vector<std::uint8_t>& bytes, std::size_t& at, std::uint64_t& value) {
    if (bytes.size() - std::min(at, bytes.size()) < 8) return false;
    value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
    at += 8;
    return true;
}

void putLook(std::vector<std::uint8_t>& bytes, const FolderLook& look) {
    putNumber(bytes, static_cast<std::uint32_t>(look.error));
    putNumber(bytes, look.device);
    putNumber(bytes, look.inode);
    const auto& facts = look.facts;
    putNumber(bytes, (look.mountReadOnly ? 1u : 0u) | (facts ? 2u : 0u) | (facts && facts->readOnly ? 4u : 0u) |
                         (facts && facts->isSnapshot ? 8u : 0u) | (facts && facts->isSubvolumeRoot ? 16u : 0u));
    putNumber(bytes, facts ? facts->treeID : 0);
    std::uint8_t fsid[BTRFS_FSID_SIZE] = {};
    if (facts) std::copy_n(facts->fsid.begin(), std::min<std::size_t>(facts->fsid.size(), sizeof fsid), fsid);
    bytes.insert(bytes.end(), std::begin(fsid), std::end(fsid));
}

bool takeLook(const std::vector<std::uint8_t>& bytes, std::size_t& at, FolderLook& look) {
    std::uint64_t error = 0, flags = 0, tree = 0;
    if (!takeNumber(bytes, at, error) || !takeNumber(bytes, at, look.device) || !takeNumber(bytes, at, look.inode) ||
        !takeNumber(bytes, at, flags) || !takeNumber(bytes, at, tree) || bytes.size() - at < BTRFS_FSID_SIZE)
        return false;
    look.error = static_cast<int>(error);
    look.mountReadOnly = (flags & 1) != 0;
    if ((flags & 2) != 0)
        look.facts = SubvolumeFacts{{bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(at + BTRFS_FSID_SIZE)},
                                    tree, (flags & 4) != 0, (flags & 8) != 0, (flags & 16) != 0};
    at += BTRFS_FSID_SIZE;
    return true;
}

// The folders `paths` below `at` looked at in one bounded child
// (onUsersVolume); the last one's descriptor comes back in `last` when
// asked for. Nothing, with `why` and `status`, when the child did not
// answer or its answer cannot be read.
std::optional<std::vector<FolderLook>> lookOnUsersVolume(uid_t uid, const std::string& what, int at,
                                                         const std::vector<std::string>& paths, std::string& why,
                                                         int& status, Descriptor* last = nullptr) {
    const int keep[] = {at};
    auto answer = onUsersVolume(
        uid, what, keep,
        [&] {
            platform::ChildMessage message;
            Descriptor opened;
            for (const auto& path : paths) {
                opened = Descriptor();
                putLook(message.data, lookAtFolder(at, path.c_str(), &opened));
            }
            if (last != nullptr) message.fd = ::dup(opened.get());
            return message;
        },
        why, status);
    if (!answer) return std::nullopt;
    Descriptor received(answer->fd);
    std::vector<FolderLook> looks(paths.size());
    std::size_t offset = 0;
    for (auto& look : looks)
        if (!takeLook(answer->data, offset, look)) {
            why = what + ": root's look at it gave no answer that can be read";
            status = statusFailed;
            return std::nullopt;
        }
    if (last != nullptr) *last = std::move(received);
    return looks;
}

// An absolute path with no ".", ".." or empty component and no trailing "/".
bool isPlainAbsolutePath(std::string_view path) {
    if (!path.starts_with('/')) return false;
    if (path == "/") return true;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// The mount an open descriptor lies on, from the whole mount table read now.
// The descriptor pins its mount, so the id the kernel gives for it belongs to
// no other mount while it is held: the table, read after the descriptor was
// opened, lists that very mount under it (a mount id that is freed is handed
// out again at once, so a table read before the open could name another).
// Nothing when the id is not listed; `tableRead` is false when the table
// cannot be read whole.
std::optional<platform::MountEntry> heldMount(int fd, bool& tableRead) {
    tableRead = true;
    const auto facts = mountFacts(fd);
    if (!facts) return std::nullopt;
    const auto table = platform::readWholeMountTable();
    if (!table) {
        tableRead = false;
        return std::nullopt;
    }
    return platform::mountWithID(*table, facts->mountID);
}

// What root's own walk of a mount point reached.
struct RootWalk {
    Descriptor folder;
    std::string why;  // when `folder` is empty
    int status = statusRefused;
    int error = 0;    // errno of a step that failed
};

// Root's own walk of the plain absolute `path`, one folder at a time, for a
// mount point the caller may not open: each step stays on the file system of
// the folder it starts from (RESOLVE_NO_XDEV), so a step that would enter
// another mount stops before that mount is asked anything. The mount is then
// entered by its root alone (no lookup runs in it) and judged by the table
// read while it is held: a FUSE file system, whose server may never answer,
// ends the walk there. A mount placed on a folder after the walk passed it is
// never entered: the next step starts from the folder below it.
RootWalk walkAsRoot(const std::string& path) {
    RootWalk walk;
    const auto judge = [&](Descriptor& at) {
        bool tableRead = true;
        const auto mount = heldMount(at.get(), tableRead);
        if (!tableRead) {
            walk.why = "the mount table cannot be read whole (longer than " +
                       std::to_string(platform::maximumMountTableBytes >> 20) + " MiB, or unreadable)";
            walk.status = statusFailed;
            return false;
        }
        if (!mount) {
            walk.why = path + ": a mount on the way is not in the mount table";
            return false;
        }
        if (platform::isFuseFileSystem(mount->fileSystemType)) {
            walk.why = path + ": lies on the FUSE file system at " + mount->mountPoint + " (" +
                       mount->fileSystemType + "), which may never answer";
            return false;
        }
        return true;
    };
    Descriptor at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at) {
        walk.error = errno;
        return walk;
    }
    if (!judge(at)) return walk;
    std::size_t start = 1;
    while (start < path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string component = path.substr(start, end - start);
        start = end + 1;
        open_how how{};
        how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
        Descriptor next(static_cast<int>(::syscall(SYS_openat2, at.get(), component.c_str(), &how, sizeof how)));
        if (!next && errno == EXDEV) {
            how.resolve &= ~static_cast<std::uint64_t>(RESOLVE_NO_XDEV);
            next = Descriptor(static_cast<int>(::syscall(SYS_openat2, at.get(), component.c_str(), &how, sizeof how)));
            if (next && !judge(next)) return walk;
        }
        if (!next) {
            walk.error = errno;
            return walk;
        }
        at = std::move(next);
    }
    walk.folder = std::move(at);
    return walk;
}

// walkAsRoot in a bounded child (onUsersVolume): a folder on the way that the
// user keeps, or a mount entered on the way whose device waits on his
// server, holds that child, never root.
RootWalk walkAsRootBounded(uid_t uid, const std::string& path) {
    RootWalk walk;
    std::string why;
    int status = statusFailed;
    auto answer = onUsersVolume(
        uid, path, {},
        [&] {
            RootWalk walked = walkAsRoot(path);
            platform::ChildMessage message;
            putNumber(message.data, static_cast<std::uint32_t>(walked.status));
            putNumber(message.data, static_cast<std::uint32_t>(walked.error));
            message.data.insert(message.data.end(), walked.why.begin(), walked.why.end());
            message.fd = walked.folder ? ::dup(walked.folder.get()) : -1;
            return message;
        },
        why, status);
    if (!answer) {
        walk.why = why;
        walk.status = status;
        return walk;
    }
    walk.folder = Descriptor(answer->fd);
    std::size_t at = 0;
    std::uint64_t walkedStatus = 0, error = 0;
    if (!takeNumber(answer->data, at, walkedStatus) || !takeNumber(answer->data, at, error)) {
        walk.folder = Descriptor();
        walk.why = path + ": root's walk gave no answer that can be read";
        walk.status = statusFailed;
        return walk;
    }
    walk.status = static_cast<int>(walkedStatus);
    walk.error = static_cast<int>(error);
    walk.why.assign(answer->data.begin() + static_cast<std::ptrdiff_t>(at), answer->data.end());
    if (walk.folder) walk.why.clear();
    return walk;
}

// `path` (relative, never leaving where it starts) with no empty or "."
// component and each ".." taken with the name before it: the path the walk
// reaches, as no symbolic link is followed. A ".." above the start stays.
std::string lexicallyNormal(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == ".." && !parts.empty() && parts.back() != "..")
            parts.pop_back();
        else
            parts.push_back(part);
    }
    std::string joined;
    for (const auto& part : parts) joined += (joined.empty() ? "" : "/") + part;
    return joined.empty() ? std::string(".") : joined;
}

// A mount placed on the snapshot's folder, or on a folder inside it, on the
// mount `volume` that shows the snapshot at `below` (relative to its root):
// the copy of the snapshot that gets mounted would show what it hides.
std::optional<platform::MountEntry> mountInsideSnapshot(const std::vector<platform::MountEntry>& table,
                                                        const platform::MountEntry& volume, const std::string& below) {
    std::string shown = volume.mountPoint;
    if (below != ".") shown += (shown.ends_with('/') ? "" : "/") + below;
    for (const auto& entry : table) {
        if (entry.parentID != volume.mountID || entry.mountID == volume.mountID) continue;
        if (entry.mountPoint == shown || (entry.mountPoint.starts_with(shown) &&
                                          (shown.ends_with('/') || entry.mountPoint[shown.size()] == '/')))
            return entry;
    }
    return std::nullopt;
}

// The snapshot path (below the volume's top level) as it lies below the
// root of a mount that shows the subvolume or folder `mountRoot` (the mount
// table's root field, "/" for the top level); nothing when it lies elsewhere.
std::optional<std::string> pathBelowMountRoot(const std::string& mountRoot, std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (mountRoot == "/") return path;
    if (!mountRoot.starts_with("/")) return std::nullopt;
    const std::string shown = mountRoot.substr(1);
    if (path == shown) return std::string(".");
    if (path.size() > shown.size() + 1 && path.starts_with(shown) && path[shown.size()] == '/')
        return path.substr(shown.size() + 1);
    return std::nullopt;
}

bool sameInode(int a, int b) {
    struct stat first {}, second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// True when `fd` is the folder `look` tells of, as the kernel holds it.
bool sameObject(int fd, const FolderLook& look) {
    struct stat seen {};
    return platform::statHeld(fd, seen) == 0 && seen.st_dev == look.device && seen.st_ino == look.inode;
}

struct ResolvedSnapshot {
    SubvolumeFacts facts;
    Descriptor top;       // the detached top level, which `object` lies on
    Descriptor object;    // what is mounted: the caller's own open, or root's
    bool callerReaches = false;
};

// The snapshot at `path` below the volume's top level, resolved on a
// detached mount of that top level, never through a symbolic link, "..", or
// another mount, by a bounded child (onUsersVolume): its facts, and the
// object to mount. When `asCaller`, the caller (`uid`) walks first, from the
// mount point he named and opened (`mountPoint`, a mount showing `mountRoot`
// of the volume), and root looks only at what he reached: a path he does not
// reach (a name below a folder he may not search, or outside what that mount
// shows) comes back as not reached, whatever lies there, so that nothing of
// another user's folders is told. What he reached is the object to mount;
// without `asCaller` it is the folder root's child opened. Nothing, with the
// reason and the exit status (1 when a child did not end in time), when it
// is no read-only snapshot of the volume.
std::optional<ResolvedSnapshot> resolveSnapshot(const std::string& device, const std::vector<std::uint8_t>& fsid,
                                                int mountPoint, const std::string& mountRoot, const std::string& path,
                                                uid_t uid, const std::optional<platform::CallerIds>& caller,
                                                bool asCaller, std::string& why, int& status) {
    Descriptor reached;
    if (asCaller) {
        // The walk starts at the mount point the caller opened and stays below
        // it, on that mount: a snapshot outside the subvolume that mount shows
        // is out of his way, whatever other mount of the volume leads to it.
        const auto below = pathBelowMountRoot(mountRoot, path);
        if (!below || !caller) return std::make_optional<ResolvedSnapshot>();
        const auto lock = platform::lockForChild(callersChildLock(caller->uid), callerWalkSeconds, why);
        if (!lock) {
            why = path + ": not checked now: " + why;
            status = statusFailed;
            return std::nullopt;
        }
        const auto walk = platform::openCheckedAs(
            *caller, mountPoint, *below, O_PATH | O_DIRECTORY,
            [](const struct stat& seen) { return S_ISDIR(seen.st_mode); }, callerWalkSeconds,
            RESOLVE_BENEATH | RESOLVE_NO_XDEV, &lock);
        reached = Descriptor(walk.fd);
        if (walk.timedOut) {
            why = path + ": the check with this user's ids did not end within " + std::to_string(callerWalkSeconds) +
                  " s and was stopped";
            status = statusFailed;
            return std::nullopt;
        }
        if (!reached) return std::make_optional<ResolvedSnapshot>();
    }
    Descriptor top = detachedBtrfsMount(device, BTRFS_FS_TREE_OBJECTID, why);
    if (!top) return std::nullopt;
    Descriptor snapshot;
    const auto looks = lookOnUsersVolume(uid, path, top.get(), {".", path}, why, status, &snapshot);
    if (!looks) return std::nullopt;
    status = statusRefused;
    const auto& topFacts = (*looks)[0].facts;
    if (!topFacts || topFacts->fsid != fsid || topFacts->treeID != BTRFS_FS_TREE_OBJECTID) {
        why = device + ": not the file system of the volume";
        return std::nullopt;
    }
    const FolderLook& look = (*looks)[1];
    if (reached && (look.error != 0 || !snapshot || !sameInode(reached.get(), snapshot.get()))) {
        // Root found another object at the path than the caller reached: a
        // folder on the way was exchanged meanwhile (the user may swap his
        // own folders). Asking again may succeed, and an administrator's
        // answer is no cure for it. What root found is not told.
        struct stat seen {};
        const bool subvolumeRoot = ::fstat(reached.get(), &seen) == 0 && seen.st_ino == BTRFS_FIRST_FREE_OBJECTID;
        why = path + (subvolumeRoot ? ": changed while it was checked; ask again"
                                    : ": not a read-only snapshot of the volume");
        status = subvolumeRoot ? statusFailed : statusRefused;
        return std::nullopt;
    }
    if (look.error != 0 || !snapshot) {
        why = path + ": " + std::strerror(look.error != 0 ? look.error : EIO);
        return std::nullopt;
    }
    const auto& facts = look.facts;
    if (!facts || facts->fsid != fsid || !facts->isSubvolumeRoot || !facts->isSnapshot || !facts->readOnly ||
        facts->treeID <= BTRFS_FS_TREE_OBJECTID || !sameObject(snapshot.get(), look)) {
        why = path + ": not a read-only snapshot of the volume";
        return std::nullopt;
    }
    if (!asCaller) return ResolvedSnapshot{*facts, std::move(top), std::move(snapshot), false};
    return ResolvedSnapshot{*facts, std::move(top), std::move(reached), true};
}

// The folder `below` the folder `at` on the user's volume, resolved with
// O_PATH (no open runs) in a bounded child (onUsersVolume), never through a
// symbolic link, "..", or another mount: its descriptor, or the errno of the
// lookup (EXDEV for a mount on the way or on the folder itself). Nothing,
// with `why` and `status`, when the child did not answer.
struct FoundFolder {
    int error = 0;
    int fd = -1;
};
std::optional<FoundFolder> openOnUsersVolume(uid_t uid, const std::string& what, int at, const std::string& below,
                                             std::string& why, int& status) {
    const int keep[] = {at};
    auto answer = onUsersVolume(
        uid, what, keep,
        [&] {
            open_how how{};
            how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
            how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
            platform::ChildMessage message;
            message.fd = platform::openat2Settled(at, below.c_str(), how);
            putNumber(message.data, static_cast<std::uint32_t>(message.fd >= 0 ? 0 : errno));
            return message;
        },
        why, status);
    if (!answer) return std::nullopt;
    FoundFolder found{0, answer->fd};
    std::size_t offset = 0;
    std::uint64_t error = 0;
    if (!takeNumber(answer->data, offset, error)) {
        if (found.fd >= 0) ::close(found.fd);
        why = what + ": root's look at it gave no answer that can be read";
        status = statusFailed;
        return std::nullopt;
    }
    found.error = static_cast<int>(error);
    return found;
}

// A mount placed on a folder inside the snapshot folder `held` (what the
// caller's walk reached), judged by that very folder and not by a path: the
// user may exchange the folder a path names with another of his while a
// child of the request is stopped, so a name leads elsewhere by the time it
// is looked at again. The mount table is read while `held` is held; each
// mount placed on the mount `held` lies on is looked for below `held` by
// every tail of its mount point's path (the rest of that path is where the
// folder lies now, whatever it was when it was reached). A tail that crosses
// into a mount below `held` (RESOLVE_NO_XDEV refuses it) shows a mount
// inside the folder; that the snapshot is read-only keeps its own names
// still. Only a name that is not there (or a file or a link where the path
// goes on) tells that no folder of that path lies there: any other failure
// of a lookup (a limit of open files the caller set on the child, which runs
// with his ids) leaves it untold. The lookups run in a bounded child
// (onUsersVolume). Nothing, with `why` and `status`, when this cannot be
// told; otherwise the mount found, if any.
std::optional<std::optional<platform::MountEntry>> mountInsideFolder(uid_t uid, const std::string& what, int held,
                                                                     std::string& why, int& status) {
    status = statusFailed;
    const auto facts = mountFacts(held);
    if (!facts) {
        why = what + ": the kernel does not tell which mount it lies on";
        return std::nullopt;
    }
    const auto table = platform::readWholeMountTable();
    if (!table) {
        why = "the mount table cannot be read whole (longer than " +
              std::to_string(platform::maximumMountTableBytes >> 20) + " MiB, or unreadable)";
        return std::nullopt;
    }
    // (entry, offset of a tail in its mount point): no tail is copied, so a
    // table of long mount points costs no more than the table itself.
    std::vector<std::pair<std::size_t, std::size_t>> tails;
    for (std::size_t entry = 0; entry < table->size(); ++entry) {
        const auto& mount = (*table)[entry];
        if (mount.parentID != facts->mountID || mount.mountID == facts->mountID) continue;
        for (std::size_t slash = mount.mountPoint.find('/'); slash != std::string::npos;
             slash = mount.mountPoint.find('/', slash + 1))
            if (slash + 1 < mount.mountPoint.size()) tails.emplace_back(entry, slash + 1);
    }
    if (tails.empty()) return std::optional<platform::MountEntry>();
    constexpr std::uint64_t noneFound = ~std::uint64_t{0};
    const int keep[] = {held};
    const auto answer = onUsersVolume(
        uid, what, keep,
        [&] {
            std::uint64_t found = noneFound;
            std::uint64_t untold = 0;  // the errno of a lookup that did not tell
            for (std::size_t at = 0; at < tails.size() && found == noneFound && untold == 0; ++at) {
                open_how how{};
                how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
                how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
                const auto& [entry, offset] = tails[at];
                const int opened = platform::openat2Settled(held, (*table)[entry].mountPoint.c_str() + offset, how);
                const int error = errno;
                if (opened >= 0)
                    ::close(opened);
                else if (error == EXDEV)
                    found = entry;
                else if (error != ENOENT && error != ENOTDIR && error != ELOOP)
                    untold = error != 0 ? static_cast<std::uint64_t>(error) : EIO;
            }
            platform::ChildMessage message;
            putNumber(message.data, found);
            putNumber(message.data, untold);
            return message;
        },
        why, status);
    if (!answer) return std::nullopt;
    std::size_t at = 0;
    std::uint64_t found = 0;
    std::uint64_t untold = 0;
    if (!takeNumber(answer->data, at, found) || !takeNumber(answer->data, at, untold) ||
        (found != noneFound && found >= table->size()) || untold > 0xFFFF) {
        why = what + ": root's look at it gave no answer that can be read";
        status = statusFailed;
        return std::nullopt;
    }
    if (found == noneFound && untold != 0) {
        why = what + ": whether a mount lies on a folder inside it cannot be told (" +
              std::strerror(static_cast<int>(untold)) + "); it is not mounted";
        status = statusFailed;
        return std::nullopt;
    }
    if (found == noneFound) return std::optional<platform::MountEntry>();
    return std::optional<platform::MountEntry>((*table)[found]);
}

// True when `look` (of the root folder of a mount) shows exactly the
// read-only snapshot `treeID` of `fsid`, mounted read-only.
bool showsSnapshot(const FolderLook& look, const std::vector<std::uint8_t>& fsid, std::uint64_t treeID) {
    const auto& facts = look.facts;
    return look.error == 0 && facts && facts->fsid == fsid && facts->treeID == treeID && facts->readOnly &&
           facts->isSubvolumeRoot && look.mountReadOnly;
}

int mountSnapshot(const std::string& mountPoint, const std::string& snapshotPath, const std::string& name, uid_t uid,
                  bool askedAfresh) {
    if (!mountPoint.starts_with("/")) return fail(mountPoint + ": not an absolute path", statusRefused);
    if (!platform::isSinglePathComponent(name))
        return fail(name + ": not a single folder name of at most 200 bytes", statusRefused);
    if (snapshotPath.starts_with("/")) return fail(snapshotPath + ": not a path below the top level", statusRefused);

    const std::string needsOwnAuthorization =
        "mounting it needs an authorization of its own (" + std::string(platform::snapshotHelperRestrictedMountVerb) +
        ")";
    const std::string tableUnread = "the mount table cannot be read whole (longer than " +
                                    std::to_string(platform::maximumMountTableBytes >> 20) + " MiB, or unreadable)";

    // The mount point is resolved by the caller's child first, so that no
    // path he names is looked up with root's ids (a folder of his FUSE
    // server could hold root for good); what the child opened is what is
    // judged. Only under an authorization asked for this request, for a
    // mount point the caller does not reach, does root walk to it, one
    // folder at a time, entering no FUSE file system.
    const auto caller = platform::callerIdsOf(uid);
    const auto isFolder = [](const struct stat& seen) { return S_ISDIR(seen.st_mode); };
    platform::CheckedOpen named;
    if (caller) {
        std::string busy;
        const auto lock = platform::lockForChild(callersChildLock(uid), callerWalkSeconds, busy);
        if (!lock) return fail(mountPoint + ": not checked now: " + busy, statusFailed);
        named = platform::openCheckedAs(*caller, AT_FDCWD, mountPoint, O_PATH | O_DIRECTORY, isFolder,
                                        callerWalkSeconds, 0, &lock);
        if (named.timedOut)
            return fail(mountPoint + ": the check with this user's ids did not end within " +
                            std::to_string(callerWalkSeconds) + " s and was stopped",
                        statusFailed);
    }
    const bool callerIsDenied = !caller || (named.fd < 0 && (named.error == EACCES || named.error == EPERM));
    if (named.fd < 0 && callerIsDenied) {
        if (!askedAfresh)
            return fail(snapshotPath + " (" + mountPoint + "): this user may not open the mount point; " +
                            needsOwnAuthorization,
                        platform::snapshotHelperNeedsOwnAuthorization);
        // Walked one name at a time, so only a plain path: no ".", "..",
        // empty component or trailing "/" (and no symbolic link on the way).
        if (!isPlainAbsolutePath(mountPoint))
            return fail(mountPoint + ": not a plain absolute path (\".\", \"..\" or an empty component)",
                        statusRefused);
        RootWalk walk = walkAsRootBounded(uid, mountPoint);
        if (!walk.folder && !walk.why.empty()) return fail(walk.why, walk.status);
        named.fd = walk.folder ? ::dup(walk.folder.get()) : -1;
        named.error = walk.folder ? 0 : walk.error;
    }
    Descriptor mountPointPath(named.fd);
    // A lookup its own limits stopped tells nothing of the mount point.
    if (!mountPointPath && platform::isOwnLimit(named.error))
        return fail(mountPoint + ": cannot tell whether it is a Btrfs mount point (" +
                        std::string(std::strerror(named.error)) + " in the check with this user's ids)",
                    statusRefused);
    if (!mountPointPath)
        return fail(mountPoint + ": not a Btrfs mount point" +
                        (named.error != 0 ? " (" + std::string(std::strerror(named.error)) + ")" : std::string()),
                    statusRefused);

    // The mount is the one the opened folder is the root of, found in the
    // table read now, by the id the kernel gives for that folder, before
    // anything else is asked of it.
    const auto volumeMount = mountFacts(mountPointPath.get());
    if (!volumeMount || !volumeMount->isMountRoot) return fail(mountPoint + ": not a Btrfs mount point", statusRefused);
    const auto table = platform::readWholeMountTable();
    if (!table) return fail(tableUnread, statusFailed);
    const auto volume = platform::mountWithID(*table, volumeMount->mountID);
    if (!volume || volume->fileSystemType != "btrfs") return fail(mountPoint + ": not a Btrfs mount point", statusRefused);
    // This helper's own mounts show one snapshot each; they never stand for
    // the volume.
    const std::string ownMounts = std::string(snapshotMountRootText) + "/";
    if (volume->mountPoint == snapshotMountRootText || volume->mountPoint.starts_with(ownMounts))
        return fail(mountPoint + ": a snapshot mounted by this helper, not a mount of the volume; name the volume's "
                    "own mount point",
                    statusRefused);
    // Every device is judged before root opens the volume's folder: Btrfs's
    // open of a folder takes the folder's lock, which a lookup of the user's
    // may hold while it waits on a device of his that never answers.
    platform::BlockTopology topology;
    topology.noteUntold();
    const auto fileSystem = btrfsOfMount(*volume, topology);
    if (!fileSystem)
        return fail(mountPoint + ": the Btrfs file system of " + volume->source + " cannot be told", statusRefused);
    std::optional<std::vector<platform::MountEntry>> judgedTable = table;
    if (const auto refused = volumeDevicesRefusal(*fileSystem, judgedTable, uid, topology))
        return fail(mountPoint + ": " + *refused, statusRefused);
    // Its folder is opened and asked in a bounded child: Btrfs's open of a
    // folder takes the folder's lock, which the user keeps for as long as he
    // likes while he lists that folder into a page his own FUSE file holds.
    std::string why;
    int status = statusFailed;
    const auto volumeLook = lookOnUsersVolume(uid, mountPoint, mountPointPath.get(), {"."}, why, status);
    if (!volumeLook) return fail(why, status);
    const FolderLook& volumeFolder = volumeLook->front();
    if (volumeFolder.error != 0) return fail(mountPoint + ": " + std::strerror(volumeFolder.error), statusFailed);
    const auto& volumeFacts = volumeFolder.facts;
    if (volumeFacts && fileSystemName(volumeFacts->fsid) != *fileSystem)
        return fail(mountPoint + ": not the Btrfs file system whose devices were judged", statusFailed);
    if (!volumeFacts && volumeFolder.inode != BTRFS_FIRST_FREE_OBJECTID)
        return fail(mountPoint + ": a mount of a plain folder of a Btrfs volume; only mounts of a subvolume's root "
                    "are accepted (the volume's own mount, a subvol= mount, or a bind of a subvolume)",
                    statusRefused);
    if (!volumeFacts) return fail(mountPoint + ": not a Btrfs mount point", statusRefused);

    // The copy mounted below carries no mount placed inside the snapshot (a
    // recursive copy would carry the user's own FUSE mounts along): a folder
    // an administrator hid by mounting over it would show what it hides.
    // Judged here by the path, from the table; the folder the caller reaches
    // is judged again once it is held.
    if (const auto below = pathBelowMountRoot(volume->root, lexicallyNormal(snapshotPath))) {
        if (const auto inside = mountInsideSnapshot(*table, *volume, *below))
            return fail(snapshotPath + " (" + mountPoint + "): " + inside->mountPoint + " has a mount on it (" +
                            inside->fileSystemType + "); a snapshot with a mount on it or on a folder inside it is "
                            "not mounted, as its copy would show what that mount hides",
                        statusRefused);
    }

    status = statusRefused;
    const auto snapshot = resolveSnapshot(volume->source, volumeFacts->fsid, mountPointPath.get(), volume->root,
                                          snapshotPath, uid, caller, !askedAfresh, why, status);
    if (!snapshot) return fail(why + " (" + mountPoint + ")", status);
    if (!snapshot->callerReaches && !askedAfresh)
        return fail(snapshotPath + " (" + mountPoint + "): not reached through that mount point, or behind folders "
                    "this user may not open (the snapshot must lie below what that mount shows); " +
                        needsOwnAuthorization,
                    platform::snapshotHelperNeedsOwnAuthorization);
    // The mounts inside the snapshot are judged again by its own folder on
    // the mount named, whatever its path has become: the folder the caller
    // reached, or for an administrator's request (which mounts the folder
    // root opened on the top level) that same snapshot found again below the
    // mount point and held. Mounts are placed on folders, and every mount of
    // the volume shares them, so its mounts are those of the folder mounted.
    Descriptor foundAgain;
    int judged = snapshot->object.get();
    if (askedAfresh) {
        if (const auto below = pathBelowMountRoot(volume->root, lexicallyNormal(snapshotPath))) {
            const auto found = openOnUsersVolume(uid, snapshotPath, mountPointPath.get(), *below, why, status);
            if (!found) return fail(why, status);
            if (found->error == EXDEV)
                return fail(snapshotPath + " (" + mountPoint + "): a mount lies on it or on a folder on the way to "
                                "it; its copy would show what that mount hides",
                            statusRefused);
            foundAgain = Descriptor(found->fd);
            if (found->error != 0 || !foundAgain || !sameInode(foundAgain.get(), snapshot->object.get()))
                return fail(snapshotPath + " (" + mountPoint + "): changed while it was checked; ask again",
                            statusFailed);
            judged = foundAgain.get();
        } else {
            judged = -1;  // the mount named does not show it, nor so a mount on it
        }
    }
    if (judged >= 0) {
        const auto inside = mountInsideFolder(uid, snapshotPath, judged, why, status);
        if (!inside) return fail(why, status);
        if (*inside)
            return fail(snapshotPath + " (" + mountPoint + "): " + (*inside)->mountPoint + " has a mount on it (" +
                            (*inside)->fileSystemType + "); a snapshot with a mount on it or on a folder inside it "
                            "is not mounted, as its copy would show what that mount hides",
                        statusRefused);
    }
    const std::uint64_t subvolumeID = snapshot->facts.treeID;

    Descriptor base = callerBase(uid, true, why);
    if (!base) return fail(why, statusFailed);
    // One request of this user at a time from here on, so that the count
    // below and the mount that follows it stay true together.
    if (!lockBase(base.get()))
        return fail(std::string(snapshotMountRootText) + "/" + std::to_string(uid) +
                        ": another request of this user did not end in time",
                    statusFailed);
    removeStaleFolders(base.get());
    const std::string folderName = platform::snapshotMountFolderName(name, subvolumeID);
    const std::string targetPath = platform::snapshotMountBase(uid) + "/" + folderName;
    // Found without opening it (what is mounted there is asked by a child).
    Descriptor present(::openat(base.get(), folderName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const auto presentMount = present ? mountFacts(present.get()) : std::nullopt;
    if (present && (!presentMount || presentMount->isMountRoot)) {
        if (!presentMount) return fail(targetPath + ": something else is mounted there", statusFailed);
        const auto shown = lookOnUsersVolume(uid, targetPath, present.get(), {"."}, why, status);
        if (!shown) return fail(why, status);
        if (!showsSnapshot(shown->front(), volumeFacts->fsid, subvolumeID))
            return fail(targetPath + ": something else is mounted there", statusFailed);
        std::printf("%s\n", targetPath.c_str());
        return 0;
    }
    present = Descriptor();
    const int held = mountsHeld(base.get());
    if (held < 0) return fail(targetPath + ": the mounts this user holds cannot be counted", statusFailed);
    if (held >= platform::maximumSnapshotMountsPerUser)
        return fail("this user holds " + std::to_string(held) + " snapshot mounts, as many as one user may (" +
                        std::to_string(platform::maximumSnapshotMountsPerUser) + "); unmount one first",
                    platform::snapshotHelperTooManyMounts);

    // A detached copy of the very folder that was checked (the one the
    // caller's walk reached), checked again before anyone can reach it.
    // Kernels before 6.15 copy no folder of a detached mount: there the tree
    // is mounted by its id, and must show that same folder (a subvolume's
    // device number and inode are the same in every mount of the volume).
    why.clear();
    Descriptor mounted(::open_tree(snapshot->object.get(), "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_EMPTY_PATH));
    if (!mounted && errno == EINVAL) mounted = detachedBtrfsMount(volume->source, subvolumeID, why);
    if (!mounted) return fail(targetPath + ": " + (why.empty() ? std::strerror(errno) : why), statusFailed);
    mount_attr locked{};
    locked.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC;
    if (::mount_setattr(mounted.get(), "", AT_EMPTY_PATH, &locked, sizeof locked) != 0)
        return fail(targetPath + ": " + std::strerror(errno), statusFailed);
    const auto mountedLook = lookOnUsersVolume(uid, targetPath, mounted.get(), {"."}, why, status);
    if (!mountedLook) return fail(why, status);
    if (!sameObject(snapshot->object.get(), mountedLook->front()) ||
        !showsSnapshot(mountedLook->front(), volumeFacts->fsid, subvolumeID))
        return fail(snapshotPath + ": the mounted subvolume is not the checked read-only snapshot", statusFailed);

    // Root's alone (what is mounted on it shows its own rights): nobody else
    // may open it, nor so keep the lock the mount and its removal take.
    Descriptor target = rootOwnedFolder(base.get(), folderName.c_str(), targetPath, 0700, true, why);
    if (!target) return fail(why, statusFailed);
    // Attached through the opened folder, so nothing can swap the target in
    // between. When that fails, closing the descriptor drops the mount.
    if (::move_mount(mounted.get(), "", target.get(), "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0) {
        const std::string reason = targetPath + ": " + std::strerror(errno);
        target = Descriptor();
        ::unlinkat(base.get(), folderName.c_str(), AT_REMOVEDIR);
        return fail(reason, statusFailed);
    }
    std::printf("%s\n", targetPath.c_str());
    return 0;
}

int unmountSnapshot(const std::string& path, uid_t uid) {
    const std::string prefix = platform::snapshotMountBase(uid) + "/";
    if (!path.starts_with(prefix) || !platform::isSinglePathComponent(path.substr(prefix.size())))
        return fail(path + ": not a snapshot folder of this user", statusRefused);
    const std::string folderName = path.substr(prefix.size());
    std::string why;
    Descriptor base = callerBase(uid, false, why);
    if (!base) return fail(why, statusRefused);
    // Asked of the kernel for that very folder: whatever the mount table
    // holds, and however long it is.
    // Found without opening the mounted folder (Btrfs's open of a folder
    // waits for its lock, which a lookup of the user's may hold): its mount,
    // and that mount's file system by its source device.
    {
        const Descriptor present(
            ::openat(base.get(), folderName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!present || !isReadOnlyBtrfsMountRoot(present.get()))
            return fail(path + ": no read-only Btrfs snapshot is mounted there", statusRefused);
        std::optional<std::vector<platform::MountEntry>> table = platform::readWholeMountTable();
        if (!table)
            return fail("the mount table cannot be read whole (longer than " +
                            std::to_string(platform::maximumMountTableBytes >> 20) + " MiB, or unreadable)",
                        statusFailed);
        const auto facts = mountFacts(present.get());
        const auto mount = facts ? platform::mountWithID(*table, facts->mountID) : std::nullopt;
        platform::BlockTopology topology;
        topology.noteUntold();
        const auto fileSystem = mount && mount->fileSystemType == "btrfs" ? btrfsOfMount(*mount, topology) : std::nullopt;
        if (!fileSystem)
            return fail(path + ": the Btrfs file system mounted there cannot be told; an administrator must unmount it",
                        statusRefused);
        // The unmount of a volume's last mount syncs and reads it.
        if (const auto refused = volumeDevicesRefusal(*fileSystem, table, uid, topology))
            return fail(path + ": " + *refused + "; an administrator must unmount it", statusRefused);
    }
    // A folder the user still holds open keeps the mount busy: it is then
    // detached, which takes it out of the tree at once.
    if (::umount2(path.c_str(), UMOUNT_NOFOLLOW) != 0) {
        if (errno != EBUSY || ::umount2(path.c_str(), UMOUNT_NOFOLLOW | MNT_DETACH) != 0)
            return fail(path + ": " + std::strerror(errno), statusFailed);
    }
    if (::unlinkat(base.get(), folderName.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return fail(path + ": unmounted, but the folder stays: " + std::strerror(errno), statusFailed);
    return 0;
}

constexpr const char* usage =
    "usage: lumbra-snapshot-helper mount|mount-restricted <mount point> <snapshot path> <name> | unmount <path>";

}  // namespace

int main(int argc, char** argv) {
    const auto limited = platform::raiseHelperOpenFileLimit();
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) return fail(usage, statusRefused);
    if (limited) return fail(*limited, statusRefused);
    for (const auto& argument : arguments)
        if (!platform::isAcceptableHelperArgument(argument))
            return fail("refused argument (empty, leading \"-\" or a control character)", statusRefused);
    const auto caller = platform::helperCallerUid();
    if (!caller) return fail("PKEXEC_UID is not a user id", statusRefused);
    const uid_t uid = *caller;
    const bool mount = arguments[0] == platform::snapshotHelperMountVerb;
    const bool restricted = arguments[0] == platform::snapshotHelperRestrictedMountVerb;
    if ((mount || restricted) && arguments.size() == 4)
        return mountSnapshot(arguments[1], arguments[2], arguments[3], uid, restricted);
    if (arguments[0] == platform::snapshotHelperUnmountVerb && arguments.size() == 2)
        return unmountSnapshot(arguments[1], uid);
    return fail(usage, statusRefused);
}
