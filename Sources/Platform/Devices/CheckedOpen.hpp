#pragma once
// Opening, as root, a path that someone else could shape. An open has effects
// of its own before anything can be checked (a device driver's open starts a
// watchdog or rewinds a tape), so the path is first resolved without opening
// anything (O_PATH) and without following any symbolic or /proc link; what is
// found there is judged by its fstat, and only then is that same inode opened
// for real, through /proc/self/fd.

#include <sys/stat.h>

#include <functional>
#include <string>

namespace platform {

struct CheckedOpen {
    int fd = -1;          ///< the opened descriptor (close-on-exec), -1 on failure
    int error = 0;        ///< errno of a failed step, 0 when `refused`
    bool refused = false; ///< the object was found and judged unacceptable
    struct stat seen {};  ///< what was found at the path (when found)
};

/// Resolves `path` (relative to `directory`, or absolute) with O_PATH and
/// RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS, lets `accept` judge its fstat,
/// then opens the same inode with `flags` (O_CLOEXEC is added) and checks that
/// it is still that inode.
CheckedOpen openChecked(int directory, const std::string& path, int flags,
                        const std::function<bool(const struct stat&)>& accept);

}  // namespace platform
