#pragma once
// Asking a block device anything, even its open, may wait in the kernel where
// no signal reaches it: an open waits for the device's open lock, which the
// last close of a device that does not answer keeps while it waits for the
// reads still under way, and a read waits on the device itself. A thread so
// caught keeps its whole process, windows and bus connections included, for
// as long as the device does not answer. So whatever asks a device runs in a
// child given up at a bound: a small program of its own (lumbra-device-child),
// which holds nothing of its parent's memory or descriptors when it is left
// behind, and one at a time for each device among all processes of the user,
// through a lock that a child left behind keeps.

#include <string>

#include "Platform/Devices/CheckedOpen.hpp"

namespace platform {

/// The small program that opens and probes devices: in a build folder the
/// one built beside the running program, else the installed one; empty when
/// that is not there (the work then runs in a fork).
const std::string& deviceChildProgram();

/// The lock the children asking the block device `device` (its device
/// number) hold, shared by every process of this user: a file of
/// $XDG_RUNTIME_DIR/lumbra/device-locks where that folder is this user's
/// own, and for root always of root's folder of child locks, whatever its
/// environment names. Held by a child of another
/// request, it is waited for up to `seconds` past which that child is given
/// up; held by a child left behind, it is refused at once and `leftBehind`
/// set. An empty lock and the reason in `why` when not taken, and `why` empty
/// as well when this user has no folder for such locks.
ChildLock lockForDeviceChild(dev_t device, int seconds, std::string& why, bool& leftBehind);

/// The file of lockForDeviceChild's lock of `device`, opened (close-on-exec)
/// but not locked, for a process that must take it where it may not
/// allocate; -1 where this user has no such lock.
int deviceLockFile(dev_t device);

/// How long a device's open may take before it is given up: a disk that is
/// spun up answers well within it.
inline constexpr int deviceOpenSeconds = 10;

struct BoundedOpen {
    int fd = -1;            ///< read-only, close-on-exec; -1 on failure
    int error = 0;          ///< errno of a failed open; ETIMEDOUT when given up
    bool timedOut = false;  ///< the device did not answer within the bound, or a child of an earlier open still waits on it
};

/// Opens `path` read-only with `flags` (O_NONBLOCK and O_DIRECT are kept,
/// O_CLOEXEC and O_NOCTTY added, anything else dropped). A block device is
/// opened by the device child, given up after `seconds`; anything else here.
/// A child of another request on the device (a probe) is waited for within
/// those seconds; one left behind there refuses the open at once (`timedOut`).
BoundedOpen openDeviceBounded(const std::string& path, int flags, int seconds);

/// A second open of what `fd` reads, with `flags` as above, checked to be the
/// same file or device: a block device's in the device child.
BoundedOpen reopenDeviceBounded(int fd, int flags, int seconds);

/// The device child's own main: "open <flags> <path>", "reopen <flags>" (of
/// descriptor 4) or "probe <path>", answered on descriptor 3.
int deviceChildMain(int argc, char** argv);

}  // namespace platform
