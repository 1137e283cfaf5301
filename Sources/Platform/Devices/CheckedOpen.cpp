#include "Platform/Devices/CheckedOpen.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

CheckedOpen openChecked(int directory, const std::string& path, int flags,
                        const std::function<bool(const struct stat&)>& accept) {
    CheckedOpen result;
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long found = ::syscall(SYS_openat2, directory, path.c_str(), &how, sizeof how);
    if (found < 0) {
        result.error = errno;
        return result;
    }
    const int pathOnly = static_cast<int>(found);
    if (::fstat(pathOnly, &result.seen) != 0) {
        result.error = errno;
        ::close(pathOnly);
        return result;
    }
    if (!accept(result.seen)) {
        result.refused = true;
        ::close(pathOnly);
        return result;
    }
    // The magic link leads to the inode that was judged, whatever the path
    // names by now.
    const std::string same = "/proc/self/fd/" + std::to_string(pathOnly);
    const int fd = ::open(same.c_str(), flags | O_CLOEXEC);
    const int openError = errno;
    ::close(pathOnly);
    if (fd < 0) {
        result.error = openError;
        return result;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != result.seen.st_dev || opened.st_ino != result.seen.st_ino ||
        opened.st_rdev != result.seen.st_rdev) {
        ::close(fd);
        result.refused = true;
        return result;
    }
    result.fd = fd;
    return result;
}

}  // namespace platform
