// lumbra-snapshot-helper: run as root by pkexec, mounts one read-only Btrfs
// snapshot of a mounted volume for the calling user, or unmounts one such
// mount again. No argument is trusted:
//
//   lumbra-snapshot-helper mount <mount point> <snapshot path> <name>
//     The mount point must be a Btrfs mount point of this process's mount
//     table; the snapshot path must be listed, read-only, by
//     `btrfs subvolume list -s -r <mount point>`; the name must be one path
//     component. The snapshot is mounted by its numeric subvolume id with
//     ro,nosuid,nodev,noexec at /run/lumbra/snapshots/<uid>/<name>-<id>, a
//     folder made here inside root-owned folders, and that path is printed.
//     A snapshot mounted there already is not mounted twice.
//   lumbra-snapshot-helper unmount <path>
//     Unmounts a read-only Btrfs mount directly below the caller's own folder.
//
// <uid> is PKEXEC_UID, else the real user id. Exit status: 0 done; 2 bad usage
// or a refused argument; 1 any other failure, explained on standard error.

#include <fcntl.h>
#include <linux/btrfs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/Devices/MountTable.hpp"
#include "Platform/Process/ChildProcess.hpp"
#include "Platform/Snapshots/BtrfsSnapshots.hpp"

namespace {

constexpr int statusFailed = 1;
constexpr int statusRefused = 2;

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

uid_t callerUid() {
    const char* text = std::getenv("PKEXEC_UID");
    if (text == nullptr || *text == '\0') return ::getuid();
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || *text == '-' || value > 0xFFFFFFFEul) return static_cast<uid_t>(-1);
    return static_cast<uid_t>(value);
}

// The topmost mount at exactly `path`.
std::optional<platform::MountEntry> mountAt(const std::string& path) {
    std::optional<platform::MountEntry> found;
    for (auto& entry : platform::readMountTable())
        if (entry.mountPoint == path) found = std::move(entry);
    return found;
}

// A folder below `parent` that only root can change; made (with `mode`, and
// handed to `group`) when missing. Refused when anything else stands there:
// a symbolic link, a file, or a folder someone else owns or may write.
Descriptor rootOwnedFolder(int parent, const char* name, mode_t mode, gid_t group, bool create, std::string& why) {
    if (create && ::mkdirat(parent, name, mode) == 0) {
        if (::fchownat(parent, name, 0, group, AT_SYMLINK_NOFOLLOW) != 0 ||
            ::fchmodat(parent, name, mode, 0) != 0) {
            why = std::string(name) + ": " + std::strerror(errno);
            return Descriptor();
        }
    } else if (create && errno != EEXIST) {
        why = std::string(name) + ": " + std::strerror(errno);
        return Descriptor();
    }
    struct stat seen {};
    if (::fstatat(parent, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        why = std::string(name) + ": " + std::strerror(errno);
        return Descriptor();
    }
    if (!S_ISDIR(seen.st_mode) || seen.st_uid != 0 || (seen.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = std::string(name) + ": not a folder that only root may change";
        return Descriptor();
    }
    Descriptor folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!folder || ::fstat(folder.get(), &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
        why = std::string(name) + ": changed while it was checked";
        return Descriptor();
    }
    return folder;
}

// The caller's base folder, /run/lumbra/snapshots/<uid>: /run/lumbra and its
// "snapshots" are readable by all; the base only by root and the caller's group.
Descriptor callerBase(uid_t uid, bool create, std::string& why) {
    Descriptor run(::open("/run", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!run) {
        why = std::string("/run: ") + std::strerror(errno);
        return Descriptor();
    }
    Descriptor lumbra = rootOwnedFolder(run.get(), "lumbra", 0755, 0, create, why);
    if (!lumbra) return Descriptor();
    Descriptor snapshots = rootOwnedFolder(lumbra.get(), "snapshots", 0755, 0, create, why);
    if (!snapshots) return Descriptor();
    const passwd* account = ::getpwuid(uid);
    const gid_t group = account ? account->pw_gid : 0;
    return rootOwnedFolder(snapshots.get(), std::to_string(uid).c_str(), 0750, group, create, why);
}

std::optional<std::string> locateBtrfs() {
    for (const char* candidate : {"/usr/bin/btrfs", "/bin/btrfs", "/usr/sbin/btrfs", "/sbin/btrfs"})
        if (platform::isExecutableFile(candidate)) return std::string(candidate);
    return std::nullopt;
}

// The helper's own listing of the read-only snapshots of `mountPoint`.
std::optional<std::vector<platform::BtrfsSnapshotRow>> listReadOnlySnapshots(const std::string& mountPoint,
                                                                             std::string& why) {
    const auto btrfs = locateBtrfs();
    if (!btrfs) {
        why = "btrfs is not installed";
        return std::nullopt;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    Descriptor reading(ends[0]);
    std::string text;
    int status = 0;
    try {
        platform::ChildProcess child(*btrfs, {"subvolume", "list", "-s", "-r", mountPoint}, ends[1]);
        ::close(ends[1]);
        char buffer[8192];
        ssize_t got;
        while ((got = ::read(reading.get(), buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
            if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
        child.waitForExit();
        status = child.exitStatus();
        if (status != 0) why = platform::trimmed(child.readStandardError());
    } catch (const std::exception& error) {
        ::close(ends[1]);
        why = error.what();
        return std::nullopt;
    }
    if (status != 0) {
        if (why.empty()) why = "btrfs exited with status " + std::to_string(status);
        return std::nullopt;
    }
    return platform::parseBtrfsSnapshotList(text);
}

struct SubvolumeFacts {
    std::vector<std::uint8_t> fsid;
    std::uint64_t treeID = 0;
    bool readOnly = false;
};

std::optional<SubvolumeFacts> subvolumeFacts(int folder) {
    SubvolumeFacts facts;
    btrfs_ioctl_fs_info_args info{};
    if (::ioctl(folder, BTRFS_IOC_FS_INFO, &info) < 0) return std::nullopt;
    facts.fsid.assign(info.fsid, info.fsid + BTRFS_FSID_SIZE);
    btrfs_ioctl_get_subvol_info_args subvolume{};
    if (::ioctl(folder, BTRFS_IOC_GET_SUBVOL_INFO, &subvolume) < 0) return std::nullopt;
    facts.treeID = subvolume.treeid;
    __u64 flags = 0;
    if (::ioctl(folder, BTRFS_IOC_SUBVOL_GETFLAGS, &flags) < 0) return std::nullopt;
    facts.readOnly = (flags & BTRFS_SUBVOL_RDONLY) != 0;
    return facts;
}

bool isOurSnapshotMount(const platform::MountEntry& entry, std::uint64_t subvolumeID) {
    return entry.fileSystemType == "btrfs" && platform::hasMountOption(entry.options, "ro") &&
           platform::hasMountOption(entry.superOptions, "subvolid=" + std::to_string(subvolumeID));
}

int mountSnapshot(const std::string& mountPoint, const std::string& snapshotPath, const std::string& name, uid_t uid) {
    if (!mountPoint.starts_with("/")) return fail(mountPoint + ": not an absolute path", statusRefused);
    if (!platform::isSinglePathComponent(name)) return fail(name + ": not a single folder name", statusRefused);
    const auto volume = mountAt(mountPoint);
    if (!volume || volume->fileSystemType != "btrfs")
        return fail(mountPoint + ": not a Btrfs mount point", statusRefused);

    Descriptor volumeFolder(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const auto volumeFacts = volumeFolder ? subvolumeFacts(volumeFolder.get()) : std::nullopt;
    if (!volumeFacts) return fail(mountPoint + ": not a Btrfs mount point", statusRefused);

    std::string why;
    const auto rows = listReadOnlySnapshots(mountPoint, why);
    if (!rows) return fail(mountPoint + ": " + why, statusFailed);
    const platform::BtrfsSnapshotRow* row = nullptr;
    for (const auto& candidate : *rows)
        if (candidate.path == snapshotPath) row = &candidate;
    if (row == nullptr) return fail(snapshotPath + ": not a read-only snapshot of " + mountPoint, statusRefused);
    const std::uint64_t subvolumeID = row->subvolumeID;

    struct stat device {};
    if (::stat(volume->source.c_str(), &device) != 0 || !S_ISBLK(device.st_mode))
        return fail(volume->source + ": not a block device", statusFailed);

    Descriptor base = callerBase(uid, true, why);
    if (!base) return fail(why, statusFailed);
    const std::string folderName = platform::snapshotMountFolderName(name, subvolumeID);
    if (!platform::isSinglePathComponent(folderName)) return fail(name + ": not a single folder name", statusRefused);
    const std::string targetPath = platform::snapshotMountBase(uid) + "/" + folderName;
    if (const auto present = mountAt(targetPath)) {
        if (!isOurSnapshotMount(*present, subvolumeID))
            return fail(targetPath + ": something else is mounted there", statusFailed);
        std::printf("%s\n", targetPath.c_str());
        return 0;
    }
    Descriptor target = rootOwnedFolder(base.get(), folderName.c_str(), 0755, 0, true, why);
    if (!target) return fail(why, statusFailed);

    // Mount by id, never by a path inside the option string; through the
    // opened folder, so nothing can swap the target in between.
    const std::string options = "subvolid=" + std::to_string(subvolumeID);
    const std::string through = "/proc/self/fd/" + std::to_string(target.get());
    if (::mount(volume->source.c_str(), through.c_str(), "btrfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                options.c_str()) != 0)
        return fail(targetPath + ": " + std::strerror(errno), statusFailed);

    // What got mounted must be that read-only snapshot of that volume, even if
    // the volume's folders were renamed while the listing ran.
    Descriptor mounted(::openat(base.get(), folderName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const auto mountedFacts = mounted ? subvolumeFacts(mounted.get()) : std::nullopt;
    if (!mountedFacts || mountedFacts->fsid != volumeFacts->fsid || mountedFacts->treeID != subvolumeID ||
        !mountedFacts->readOnly) {
        mounted = Descriptor();
        ::umount2(targetPath.c_str(), UMOUNT_NOFOLLOW);
        return fail(snapshotPath + ": the mounted subvolume is not the listed read-only snapshot", statusFailed);
    }
    std::printf("%s\n", targetPath.c_str());
    return 0;
}

int unmountSnapshot(const std::string& path, uid_t uid) {
    const std::string prefix = platform::snapshotMountBase(uid) + "/";
    if (!path.starts_with(prefix) || !platform::isSinglePathComponent(path.substr(prefix.size())))
        return fail(path + ": not a snapshot folder of this user", statusRefused);
    std::string why;
    Descriptor base = callerBase(uid, false, why);
    if (!base) return fail(why, statusRefused);
    const auto present = mountAt(path);
    if (!present || present->fileSystemType != "btrfs" || !platform::hasMountOption(present->options, "ro"))
        return fail(path + ": no read-only Btrfs snapshot is mounted there", statusRefused);
    if (::umount2(path.c_str(), UMOUNT_NOFOLLOW) != 0) return fail(path + ": " + std::strerror(errno), statusFailed);
    return 0;
}

constexpr const char* usage =
    "usage: lumbra-snapshot-helper mount <mount point> <snapshot path> <name> | unmount <path>";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) return fail(usage, statusRefused);
    for (const auto& argument : arguments)
        if (!platform::isAcceptableHelperArgument(argument))
            return fail("refused argument (empty, leading \"-\" or a control character)", statusRefused);
    const uid_t uid = callerUid();
    if (uid == static_cast<uid_t>(-1)) return fail("PKEXEC_UID is not a user id", statusRefused);
    if (arguments[0] == "mount" && arguments.size() == 4)
        return mountSnapshot(arguments[1], arguments[2], arguments[3], uid);
    if (arguments[0] == "unmount" && arguments.size() == 2) return unmountSnapshot(arguments[1], uid);
    return fail(usage, statusRefused);
}
