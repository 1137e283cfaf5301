#pragma once
// Opening, as root, a path that someone else could shape. An open has effects
// of its own before anything can be checked (a device driver's open starts a
// watchdog or rewinds a tape), so the path is first resolved without opening
// anything (O_PATH) and without following any symbolic or /proc link; what is
// found there is judged by its fstat, and only then is that same inode opened
// for real, through /proc/self/fd.

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct CheckedOpen {
    int fd = -1;           ///< the opened descriptor (close-on-exec), -1 on failure
    int error = 0;         ///< errno of a failed step, 0 when `refused` or `timedOut`
    bool refused = false;  ///< the object was found and judged unacceptable
    bool timedOut = false; ///< the walk did not end in time (openCheckedAs only)
    struct stat seen {};   ///< what was found at the path (when found)
};

/// Resolves `path` (relative to `directory`, or absolute) with O_PATH and
/// RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS, lets `accept` judge its fstat,
/// then opens the same inode with `flags` (O_CLOEXEC is added) and checks that
/// it is still that inode.
CheckedOpen openChecked(int directory, const std::string& path, int flags,
                        const std::function<bool(const struct stat&)>& accept);

/// A user's ids as the kernel judges his access: user, primary group and the
/// groups the account database gives him.
struct CallerIds {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

/// The ids of the account `uid`; nothing when the account database does not
/// know it.
std::optional<CallerIds> callerIdsOf(uid_t uid);

/// openChecked with the caller's rights and a bound on the wait: a child takes
/// on `caller`'s ids (and can no longer be traced), walks and opens, and hands
/// the descriptor back, so that what comes back is what the caller could have
/// opened himself. The walk may meet a file system that never answers (a
/// user's FUSE server); a child that has not answered within `seconds` is
/// killed and left to finish on its own, never waited for (`timedOut`).
/// `accept` is asked in the child, and again here of the descriptor received.
CheckedOpen openCheckedAs(const CallerIds& caller, int directory, const std::string& path, int flags,
                          const std::function<bool(const struct stat&)>& accept, int seconds);

}  // namespace platform
