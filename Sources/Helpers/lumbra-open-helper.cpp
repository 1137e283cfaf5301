// lumbra-open-helper: run as root by pkexec, opens one block device read-only
// and passes the descriptor back over standard output, which must be a
// connected UNIX-domain stream socket. It takes exactly one argument, "/dev/"
// + the kernel name of a disk or partition, and opens nothing else by that
// name: no symbolic link, no regular file, never for writing. What one authorization
// may reach stops short of:
//   - every device beneath the running system (/, /boot, /boot/efi, /usr,
//     /var, swap): all devices of a multi-device Btrfs, every slave under
//     device-mapper and md, and their whole disks, judged by the name it was
//     given and again by the device it opened. When a system mount rests on
//     devices that cannot all be named (ZFS, an overlay), it opens nothing.
//   - loop devices as such: the kernel lets any holder of a loop descriptor,
//     even a read-only one, detach the loop or bind another file to it. For
//     a loop bound to an image file that it maps whole (no offset, no size
//     limit, and the file holds no byte beyond what the loop serves: its size
//     in whole sectors of the loop), the helper hands out a read-only
//     descriptor of that file, opened with the rights of the user who asks
//     (PKEXEC_UID), since a descriptor of a file keeps reading whatever the
//     file holds later; the loop ioctls do not work on it. Unbound loops,
//     loops bound to part of a file or to a device, images that hold more
//     than the loop serves, images the user may not read himself or that lie
//     on or behind a FUSE file system, their partitions and anything stacked
//     on a loop are refused with status 3: the image is opened as a file
//     instead, which needs no helper.
// No path is opened before it is known what is there: the device path and the
// image path (which sysfs gives and a user may shape) are resolved with O_PATH
// and no symbolic link, judged by kind, device number or the loop's device
// and inode, and only then that same inode is opened read-only; the node's
// own open runs in a child given up after a few seconds (a loop's open waits
// for a lock that a request waiting on its image may hold, and every later
// open of it waits behind that one where no signal reaches it), with the
// user's ids and root's right to read files alone, so that what such a wait
// keeps is the user's own. A loop is
// judged from sysfs and the whole mount table before anything asks its
// image's file system; the loop driver's status (which does ask it) comes
// from a child with the user's ids given up after a few seconds, and the
// image is walked and opened by a child with the user's ids, given up
// likewise, so a file system that stops answering holds nothing here, and
// what it keeps is the user's own. While a status child of an earlier request
// still waits, the loop is refused at once.
//
// A limit of open files its caller set and root may not raise (no
// CAP_SYS_RESOURCE) below what its checks need is refused before anything is
// looked at, saying "cannot tell" (status 2).
// Exit status: 0 sent; 2 bad usage, not a device path, not a block device,
// a disk of the running system, cannot tell, or standard output is not a
// connected stream socket; 3 a loop device that cannot be handed out; 13 EACCES/EPERM; 16
// EBUSY; 1 any other failure. A failure is explained on standard error.

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Devices/CheckedOpen.hpp"
#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/Devices/LoopImages.hpp"
#include "Platform/Devices/MountTable.hpp"
#include "Platform/Devices/SystemDisks.hpp"
#include "Platform/Process/DescriptorPassing.hpp"

namespace {

int fail(const char* path, const char* reason, int status) {
    std::fprintf(stderr, "lumbra-open-helper: %s: %s\n", path, reason);
    return status;
}

constexpr const char* systemDiskText = "holds the running system and is never opened raw";

// A connected stream socket of the UNIX domain: anything else could not carry
// the descriptor back, and the caller would see success without one.
bool isConnectedUnixStream(int fd) {
    struct stat seen {};
    if (::fstat(fd, &seen) != 0 || !S_ISSOCK(seen.st_mode)) return false;
    int domain = 0, type = 0;
    socklen_t size = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX) return false;
    size = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return false;
    sockaddr_storage peer {};
    socklen_t peerSize = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0;
}

constexpr int statusRefused = 2;
constexpr int statusLoopRefused = 3;

constexpr const char* openTheImageText =
    "a descriptor of a loop device could detach it or bind another file to it; open the image file itself instead";

struct Refusal {
    std::string why;
    int status = statusRefused;
};

// The refusals that hold for a device whatever name led to it. A whole loop
// device passes here; what it is bound to decides later.
std::optional<Refusal> refusal(const std::string& name, const std::set<std::string>& systemDisks,
                               const platform::BlockTopology& topology) {
    if (platform::holdsRunningSystem(name, systemDisks, topology)) return Refusal{systemDiskText};
    const bool wholeLoop = topology.isLoopDevice(name) && topology.wholeDisk(name) == name;
    for (const auto& device : topology.stackedDevices(name)) {
        if (topology.isLoopDevice(device) && !(wholeLoop && device == name))
            return Refusal{"rests on the loop device " + device + ": " + openTheImageText, statusLoopRefused};
    }
    return std::nullopt;
}

// How long the open of the device node may take.
constexpr int deviceOpenSeconds = platform::loopStatusSeconds;

// The group of a caller the account database does not know: it holds
// nothing of root's.
constexpr gid_t overflowGroup = 65534;

int openFailureStatus(int error) { return error == EBUSY ? 16 : (error == EACCES || error == EPERM) ? 13 : 1; }

// How long the open of a loop's image with the caller's ids may take. The
// file system on the way may be one that never answers.
constexpr int imageOpenSeconds = 5;

// For an open loop device: a read-only descriptor of the image file it maps
// whole, opened with the caller's own rights. A descriptor of a file cannot
// be held to the part the loop mapped: the file may grow, or be reused once
// the loop is let go, and the descriptor reads on. So what is handed out is
// what the caller could have opened himself, needing no authorization at all;
// an image he may not read is refused. The loop is judged first by what asks
// nothing of its file: its sysfs attributes (the image's path, offset and
// size limit) and the whole mount table, where a FUSE file system holding the
// image's path refuses it. Only then is the loop driver asked for the file's
// device and inode, in a child that is given up after a few seconds, since
// that request reaches the image's file system; a FUSE file system on that
// device refuses it too. Nothing on the path sysfs gives (the user's to
// shape) is walked while a FUSE file system holds the image or lies on the
// way, and the walk itself runs in a child with the caller's ids that is let
// go after a few seconds; what it opens must be the file the loop holds, by
// device and inode (a name from another namespace, or of a mount detached
// since, names another file or none). A file that holds more than the loop serves (it
// grew after binding, or its size is no whole number of the loop's sectors)
// is refused. Else the reason it is refused.
int imageOfLoop(int loop, const std::string& name, const platform::BlockTopology& topology, std::string& why) {
    const auto table = platform::readWholeMountTable();
    if (!table) {
        const auto image = topology.attribute(name, "loop/backing_file");
        why = "a loop device over " + image.value_or(name) + ", and the mount table cannot be read whole to tell "
              "where it lies; open the image file itself instead";
        return -1;
    }
    const auto judged = platform::judgeLoopImage(topology, name, *table);
    if (!judged.image) {
        const bool nameless = judged.problem == platform::LoopImageProblem::unbound ||
                              judged.problem == platform::LoopImageProblem::unnamed;
        why = judged.why + (nameless ? std::string(": ") + openTheImageText
                                     : std::string("; open the image file itself instead"));
        return -1;
    }
    const std::string* image = &judged.image->path;
    if (judged.image->offset != 0) {
        why = "a loop device that maps only part of " + *image + " (an offset); open the image file itself instead";
        return -1;
    }
    // The status check and the open of the image both run as the caller.
    const auto uid = platform::helperCallerUid();
    const auto caller = uid ? platform::callerIdsOf(*uid) : std::nullopt;
    if (!caller) {
        why = "a loop device over " + *image + ", and the user who asks is not known; open the image file itself "
              "instead";
        return -1;
    }
    const auto asked = platform::askLoopStatus(loop, name, *image, *caller, why);
    if (!asked) {
        why += "; open the image file itself instead";
        return -1;
    }
    const platform::LoopStatus status = *asked;
    if (status.offset != 0) {
        why = "a loop device that maps only part of " + *image + " (an offset); open the image file itself instead";
        return -1;
    }
    // Wherever the file lies (a Btrfs subvolume, a tmpfs, an overlay), it is
    // opened only by the caller's own child and only when it is the very
    // file the loop holds, so no file system but a FUSE one needs refusing.
    const auto holder = platform::judgeLoopFile(*judged.image, status, *table, topology);
    if (!holder.holder) {
        why = holder.why + "; open the image file itself instead";
        return -1;
    }
    if (holder.holder->boundDevice) {
        why = "a loop device bound to the device " + *holder.holder->boundDevice + ", not to an image file: " +
              openTheImageText;
        return -1;
    }
    const auto opened = platform::openCheckedAs(*caller, AT_FDCWD, *image, O_RDONLY | O_NOCTTY | O_NONBLOCK,
                                                [&](const struct stat& seen) {
                                                    return S_ISREG(seen.st_mode) && seen.st_ino == status.inode &&
                                                           static_cast<std::uint64_t>(seen.st_dev) == status.device;
                                                },
                                                imageOpenSeconds);
    const int fd = opened.fd;
    // What the child's open found, as the kernel holds it (root asks the
    // image's file system nothing).
    const struct stat& file = opened.seen;
    if (fd < 0) {
        if (opened.timedOut)
            why = "a loop device whose image " + *image + " did not open within " + std::to_string(imageOpenSeconds) +
                  " seconds (a file system on the way does not answer)";
        else if (opened.error == EACCES || opened.error == EPERM)
            why = "a loop device over " + *image + ", which you may not read yourself: what is handed out for a "
                  "loop is the image as you could open it";
        else
            why = "a loop device whose image " + *image + " cannot be opened as the file it is bound to; open the "
                  "image file itself instead";
        return -1;
    }
    const auto fileSize = static_cast<std::uint64_t>(file.st_size);
    const std::uint64_t limit = status.sizeLimit != 0 ? status.sizeLimit : judged.image->sizeLimit;
    if (limit != 0 && limit < fileSize) {
        ::close(fd);
        why = "a loop device that maps only part of " + *image + " (a size limit); open the image file itself instead";
        return -1;
    }
    // The loop keeps the size the file had when it was bound, in whole
    // 512-byte units, and serves only whole sectors of its own of that.
    std::uint64_t loopSize = 0;
    int sector = 0;
    if (::ioctl(loop, BLKGETSIZE64, &loopSize) != 0 || ::ioctl(loop, BLKSSZGET, &sector) != 0 || sector <= 0) {
        ::close(fd);
        why = "a loop device whose size cannot be read; open the image file itself instead";
        return -1;
    }
    const auto unit = static_cast<std::uint64_t>(sector);
    const std::uint64_t served = loopSize / unit * unit;
    if (fileSize > served) {
        ::close(fd);
        const std::string holds = "a loop device whose image " + *image + " holds " + std::to_string(fileSize) +
                                  " bytes, more than the " + std::to_string(served) + " bytes the loop serves";
        if (fileSize / 512 * 512 > loopSize)
            why = holds + " (it grew after it was bound)";
        else
            why = holds + " (its size is not a whole number of the loop's " + std::to_string(unit) + "-byte sectors)";
        why += "; open the image file itself instead";
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    const auto limited = platform::raiseHelperOpenFileLimit();
    if (argc != 2) return fail("usage", "lumbra-open-helper /dev/<device>", statusRefused);
    const char* path = argv[1];
    if (limited) return fail(path, limited->c_str(), statusRefused);
    if (!platform::isAcceptedDevicePath(path)) return fail(path, "not an accepted device path", statusRefused);
    if (!isConnectedUnixStream(STDOUT_FILENO))
        return fail(path, "standard output is not a connected UNIX-domain stream socket", statusRefused);

    // Every sysfs lookup here that fails for another reason than the name not
    // being there is kept, and refuses the request: it cannot tell what it
    // looked for, so nothing it would have refused for can be ruled out.
    platform::BlockTopology topology;
    topology.noteUntold();
    const auto untold = [&]() -> std::optional<Refusal> {
        if (!topology.untold()) return std::nullopt;
        return Refusal{"cannot tell whether it may be opened (" + *topology.untold() + ")"};
    };
    const auto protection = platform::systemDiskProtection(topology);
    if (protection.unresolved) {
        const std::string why = "no device is opened while the disks of the running system are not all known: " +
                                *protection.unresolved;
        return fail(path, why.c_str(), statusRefused);
    }
    const auto callerUid = platform::helperCallerUid();
    const std::string named = platform::kernelNameFromDevicePath(path).value_or(std::string());
    if (auto refused = refusal(named, protection.disks, topology); refused || (refused = untold()))
        return fail(path, refused->why.c_str(), refused->status);

    // The node is judged by the device it is before anything opens it: no
    // driver's open runs for a device that is refused.
    std::optional<std::string> opened;
    std::optional<Refusal> refused;
    const auto found = platform::resolveChecked(AT_FDCWD, path, [&](const struct stat& seen) {
        if (!S_ISBLK(seen.st_mode)) {
            refused = Refusal{"not a block device"};
            return false;
        }
        // The node found counts, whatever name led to it.
        opened = topology.nameForDeviceNumber(major(seen.st_rdev), minor(seen.st_rdev));
        refused = opened ? refusal(*opened, protection.disks, topology) : std::optional<Refusal>(Refusal{systemDiskText});
        if (!refused) refused = untold();
        return !refused;
    });
    if (found.refused) return fail(path, refused ? refused->why.c_str() : "changed while it was opened",
                                   refused ? refused->status : statusRefused);
    if (found.fd < 0) return fail(path, std::strerror(found.error), openFailureStatus(found.error));
    // The open itself runs in a child that is given up after a few seconds:
    // a loop's open waits for the loop's lock, which a request on the loop
    // keeps while it waits on its image's file system, for as long as that
    // file system (a user's server, perhaps) likes.
    const bool isLoop = topology.isLoopDevice(*opened);
    platform::CheckedOpen checked;
    {
        std::string busy;
        const auto lock = platform::lockForChild(*opened, deviceOpenSeconds, busy);
        if (!lock) {
            ::close(found.fd);
            const std::string why = "not opened now: " + busy;
            return fail(path, why.c_str(), isLoop ? statusLoopRefused : 1);
        }
        // Opened by a child with the caller's ids that may read the node as
        // root would: one that an open of the device keeps beyond its bound
        // (waiting for the device's open lock, where no signal reaches it)
        // is the caller's own process.
        auto opener = callerUid ? platform::callerIdsOf(*callerUid) : std::nullopt;
        if (callerUid && !opener) opener = platform::CallerIds{*callerUid, overflowGroup, {}};
        if (opener) opener->readsEveryFolder = true;
        checked = platform::openResolvedBounded(found, O_RDONLY | O_NOCTTY, deviceOpenSeconds, &lock, opener);
        ::close(found.fd);
    }
    if (checked.timedOut) {
        const std::string why = "did not open within " + std::to_string(deviceOpenSeconds) +
                                " seconds (a request that holds the device waits on something that does not "
                                "answer)" + (isLoop ? std::string("; open the image file itself instead") : std::string());
        return fail(path, why.c_str(), isLoop ? statusLoopRefused : 1);
    }
    if (checked.refused) return fail(path, "changed while it was opened", statusRefused);
    int fd = checked.fd;
    if (fd < 0) return fail(path, std::strerror(checked.error), openFailureStatus(checked.error));
    if (topology.isLoopDevice(*opened)) {
        std::string why;
        const int image = imageOfLoop(fd, *opened, topology, why);
        ::close(fd);
        if (image < 0) return fail(path, why.c_str(), statusLoopRefused);
        fd = image;
    }
    if (const auto refused = untold()) {
        ::close(fd);
        return fail(path, refused->why.c_str(), refused->status);
    }
    const unsigned char marker = 0;
    const ssize_t sent = platform::sendDescriptor(STDOUT_FILENO, {&marker, 1}, fd);
    const int error = errno;
    ::close(fd);
    if (sent <= 0) return fail(path, std::strerror(error), 1);
    return 0;
}
