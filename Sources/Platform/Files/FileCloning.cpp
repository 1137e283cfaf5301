/*
 * Fills one open file from another, trying the cheapest way first. cloneOrCopy asks for a reflink,
 * then hands over to copyContents, which lets the kernel move the bytes and turns to readWriteCopy
 * when that call is not supported for the pair. The steps pass explicit offsets, so neither
 * descriptor's file position moves.
 */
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
    std::vector<char> buffer(256 * 1024);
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
            // pwrite may take fewer bytes than offered: if 100 of 300 go out, the next call sends
            // the other 200 from buffer position 100 to offset + 100.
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
    // Until copy_file_range reports the end; file systems or kernels without it
    // fall back to read/write, as do files whose size it cannot see (it
    // reports 0 at once for some pseudo files).
    for (;;) {
        const ssize_t n = copy_file_range(sourceFD, &in, destinationFD, &out, 1 << 30, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Both offsets start at 0 and advance together, so `in` alone tells the fallback where
            // to resume in source and destination.
            if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)
                return readWriteCopy(sourceFD, destinationFD, in);
            return false;
        }
        if (n == 0) return in > 0 || info.st_size == 0 || readWriteCopy(sourceFD, destinationFD, in);
    }
}

CloneOutcome cloneOrCopy(int sourceFD, int destinationFD) {
    if (ioctl(destinationFD, FICLONE, sourceFD) == 0) return CloneOutcome::cloned;
    return copyContents(sourceFD, destinationFD) ? CloneOutcome::copied : CloneOutcome::failed;
}

}  // namespace platform
