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
//     limit), the helper hands out a read-only descriptor of that file,
//     checked against the inode the loop reports; the loop ioctls do not work
//     on it. Unbound loops, loops bound to part of a file or to a device, their
//     partitions and anything stacked on a loop are refused with status 3: the
//     image is opened as a file instead, which needs no helper.
//
// Exit status: 0 sent; 2 bad usage, not a device path, not a block device,
// a disk of the running system, or standard output is not a connected stream
// socket; 3 a loop device that cannot be handed out; 13 EACCES/EPERM; 16
// EBUSY; 1 any other failure. A failure is explained on standard error.

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "Platform/Devices/DeviceNames.hpp"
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

// For an open loop device: a read-only descriptor of the image file it maps
// whole, opened by the path sysfs gives and accepted only when it is the very
// inode the loop is bound to. Else the reason it is refused.
int imageOfLoop(int loop, const std::string& name, const platform::BlockTopology& topology, std::string& why) {
    loop_info64 status {};
    if (::ioctl(loop, LOOP_GET_STATUS64, &status) != 0) {
        why = errno == ENXIO ? std::string("an unbound loop device: ") + openTheImageText
                             : std::string("a loop device whose image cannot be named: ") + openTheImageText;
        return -1;
    }
    const auto image = topology.attribute(name, "loop/backing_file");
    if (!image || !image->starts_with("/")) {
        why = std::string("a loop device whose image cannot be named: ") + openTheImageText;
        return -1;
    }
    const int fd = ::open(image->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat file {};
    if (fd < 0 || ::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_ino != status.lo_inode ||
        static_cast<std::uint64_t>(file.st_dev) != status.lo_device) {
        if (fd >= 0) ::close(fd);
        why = "a loop device whose image " + *image + " cannot be opened as the file it is bound to; open the image "
              "file itself instead";
        return -1;
    }
    if (status.lo_offset != 0 ||
        (status.lo_sizelimit != 0 && status.lo_sizelimit < static_cast<std::uint64_t>(file.st_size))) {
        ::close(fd);
        why = "a loop device that maps only part of " + *image + " (an offset or a size limit); open the image "
              "file itself instead";
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage", "lumbra-open-helper /dev/<device>", statusRefused);
    const char* path = argv[1];
    if (!platform::isAcceptedDevicePath(path)) return fail(path, "not an accepted device path", statusRefused);
    if (!isConnectedUnixStream(STDOUT_FILENO))
        return fail(path, "standard output is not a connected UNIX-domain stream socket", statusRefused);

    const auto protection = platform::systemDiskProtection();
    if (protection.unresolved) {
        const std::string why = "no device is opened while the disks of the running system are not all known: " +
                                *protection.unresolved;
        return fail(path, why.c_str(), statusRefused);
    }
    const platform::BlockTopology topology;
    const std::string named = platform::kernelNameFromDevicePath(path).value_or(std::string());
    if (const auto refused = refusal(named, protection.disks, topology))
        return fail(path, refused->why.c_str(), refused->status);

    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        const int status = error == EBUSY ? 16 : (error == EACCES || error == EPERM) ? 13 : 1;
        return fail(path, std::strerror(error), status);
    }
    struct stat device {};
    if (::fstat(fd, &device) != 0 || !S_ISBLK(device.st_mode)) {
        ::close(fd);
        return fail(path, "not a block device", statusRefused);
    }
    // The node that was opened counts, whatever name led to it.
    const auto opened = topology.nameForDeviceNumber(major(device.st_rdev), minor(device.st_rdev));
    const auto refused = opened ? refusal(*opened, protection.disks, topology) : std::optional<Refusal>(Refusal{systemDiskText});
    if (refused) {
        ::close(fd);
        return fail(path, refused->why.c_str(), refused->status);
    }
    if (topology.isLoopDevice(*opened)) {
        std::string why;
        const int image = imageOfLoop(fd, *opened, topology, why);
        ::close(fd);
        if (image < 0) return fail(path, why.c_str(), statusLoopRefused);
        fd = image;
    }
    const unsigned char marker = 0;
    const ssize_t sent = platform::sendDescriptor(STDOUT_FILENO, {&marker, 1}, fd);
    const int error = errno;
    ::close(fd);
    if (sent <= 0) return fail(path, std::strerror(error), 1);
    return 0;
}
