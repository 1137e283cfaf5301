#include "Platform/Files/FileCloning.hpp"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

bool readWriteCopy(int sourceFD, int destinationFD, off_t from) {
    std::vector<char> buffer(1 << 20);
    off_t offset = from;
    for (;;) {
        const ssize_t got = pread(sourceFD, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        ssize_t written = 0;
        while (written < got) {
            const ssize_t n = pwrite(destinationFD, buffer.data() + written, static_cast<std::size_t>(got - written),
                                     offset + written);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            written += n;
        }
        offset += got;
    }
}

}  // namespace

bool copyContents(int sourceFD, int destinationFD) {
    struct stat info {};
    if (fstat(sourceFD, &info) != 0) return false;
    off_t in = 0, out = 0;
    // copy_file_range until the size seen at the start is reached; file systems
    // or kernels without it (or across devices on old kernels) fall back below.
    while (in < info.st_size) {
        const ssize_t n = copy_file_range(sourceFD, &in, destinationFD, &out, static_cast<std::size_t>(info.st_size - in), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)
                return readWriteCopy(sourceFD, destinationFD, in);
            return false;
        }
        if (n == 0) break;  // the source shrank meanwhile
    }
    // Whatever was appended since the stat, copied plainly.
    return readWriteCopy(sourceFD, destinationFD, in);
}

CloneOutcome cloneOrCopy(int sourceFD, int destinationFD) {
    if (ioctl(destinationFD, FICLONE, sourceFD) == 0) return CloneOutcome::cloned;
    return copyContents(sourceFD, destinationFD) ? CloneOutcome::copied : CloneOutcome::failed;
}

}  // namespace platform
