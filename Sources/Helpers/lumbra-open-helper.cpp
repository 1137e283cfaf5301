// lumbra-open-helper: run as root by pkexec, opens one block device read-only
// and passes the descriptor back over standard output, which must be a
// UNIX-domain socket. It takes exactly one argument, "/dev/" + the kernel name
// of a disk or partition, and opens nothing else: no symbolic link, no regular
// file, never for writing. A disk that holds the running system (the root,
// /boot, /usr, /var or swap) it refuses by the same rule as the app, by the
// name it was given and by the device it opened, so an authorization that
// polkit keeps for a few minutes never reaches the system disk.
//
// Exit status: 0 sent; 2 bad usage, not a device path, not a block device,
// a disk of the running system, or standard output is not a socket; 13
// EACCES/EPERM; 16 EBUSY; 1 any other failure. A failure is explained on
// standard error.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return fail("usage", "lumbra-open-helper /dev/<device>", 2);
    const char* path = argv[1];
    if (!platform::isAcceptedDevicePath(path)) return fail(path, "not an accepted device path", 2);

    struct stat output {};
    if (::fstat(STDOUT_FILENO, &output) != 0 || !S_ISSOCK(output.st_mode))
        return fail(path, "standard output is not a socket", 2);

    const auto systemDisks = platform::protectedSystemDisks();
    const platform::BlockTopology topology;
    if (platform::holdsRunningSystem(platform::kernelNameFromDevicePath(path).value_or(std::string()), systemDisks,
                                     topology))
        return fail(path, systemDiskText, 2);

    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        const int status = error == EBUSY ? 16 : (error == EACCES || error == EPERM) ? 13 : 1;
        return fail(path, std::strerror(error), status);
    }
    struct stat device {};
    if (::fstat(fd, &device) != 0 || !S_ISBLK(device.st_mode)) {
        ::close(fd);
        return fail(path, "not a block device", 2);
    }
    // The node that was opened counts, whatever name led to it.
    const auto opened = topology.nameForDeviceNumber(major(device.st_rdev), minor(device.st_rdev));
    if (!opened || platform::holdsRunningSystem(*opened, systemDisks, topology)) {
        ::close(fd);
        return fail(path, systemDiskText, 2);
    }
    const unsigned char marker = 0;
    const ssize_t sent = platform::sendDescriptor(STDOUT_FILENO, {&marker, 1}, fd);
    const int error = errno;
    ::close(fd);
    if (sent <= 0) return fail(path, std::strerror(error), 1);
    return 0;
}
