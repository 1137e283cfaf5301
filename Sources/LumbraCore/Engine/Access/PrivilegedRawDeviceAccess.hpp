#pragma once
// Opening a scan source strictly read-only. An image, or a device the process
// may read, is opened directly. A device it may not read is opened by our
// small root helper, started through pkexec after the user authorizes it; the
// helper passes the read-only descriptor back over a socket pair. Also: the
// descriptor server behind `lumbra-cli grant-ro-fd`, and the Terminal command
// line for scanning a device with the command-line tool.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "LumbraCore/Engine/Access/OpenedRawSource.hpp"
#include "LumbraCore/Engine/Access/RawDeviceAccessError.hpp"
#include "TessulCore/Disks/DiskDiscoveryEngine.hpp"

namespace lumbra {

/// The machine the opening works on. Tests replace the helper, the launcher,
/// the tools and the views of sysfs and the mount table.
struct RawDeviceAccessSetup {
    tessul::DiskToolSetup disks;
    /// The program that asks for authorization and runs the helper as root.
    std::string launcherPath = "/usr/bin/pkexec";
    /// Our root helper; installed under libexec.
    std::string helperPath = defaultHelperPath();
    /// The system disks (root, boot, /usr, /var, swap) that are never opened raw.
    std::function<std::set<std::string>()> protectedDisks;
    /// The command-line tool the Terminal command names (locateHelperCLI).
    std::function<std::optional<std::string>()> commandLineTool;
    std::chrono::milliseconds authorizationTimeout{120'000};
    std::chrono::milliseconds settleAfterUnmount{120};

    RawDeviceAccessSetup();
    static std::string defaultHelperPath();
};

namespace PrivilegedRawDeviceAccess {

using CancellationQuery = std::function<bool()>;

/// Opens `path` (trimmed) read-only; see the header comment. Throws
/// RawDeviceAccessError, FileCarvingError::cannotOpenSource, or a tool-start
/// error of the unmount. Blocks while the user is asked for authorization.
std::shared_ptr<OpenedRawSource> openReadOnly(const std::string& path, const std::set<std::string>& bootWholeDiskIDs,
                                              bool allowAutoUnmountExternal, const CancellationQuery& shouldCancel,
                                              const RawDeviceAccessSetup& setup = RawDeviceAccessSetup());

/// True when `path` is "/dev/" + the kernel name of an accepted disk kind.
bool isRawDiskDevicePath(const std::string& path);

/// The whole disk of an accepted device path ("sdb" for "/dev/sdb2"), through
/// sysfs; by the name's spelling for a node sysfs does not know. Else nothing.
std::optional<std::string> wholeDiskIdentifier(const std::string& path,
                                               const platform::BlockTopology& topology = platform::BlockTopology());

/// True when the device's whole disk, or a physical disk under it, holds the
/// running system or is listed in `bootWholeDiskIDs`.
bool isProtectedBootDisk(const std::string& devicePath, const std::set<std::string>& bootWholeDiskIDs,
                         const RawDeviceAccessSetup& setup = RawDeviceAccessSetup());

/// Mounts again the file-system volumes of a whole disk; failures are ignored.
/// Does nothing for an identifier that is not a whole disk.
void remountDisk(const std::string& wholeDiskID, const RawDeviceAccessSetup& setup = RawDeviceAccessSetup());

/// The kernel names of the volumes mounted from a whole disk now: what an
/// unmount of that disk takes off, and so all that may be mounted again.
std::vector<std::string> mountedVolumesOf(const std::string& wholeDiskID,
                                          const RawDeviceAccessSetup& setup = RawDeviceAccessSetup());

/// Mounts again the named volumes (as mountedVolumesOf gave them before an
/// unmount), skipping any that is mounted already; failures are ignored.
/// Mounting a volume that was not mounted could replay its journal, a write
/// to a disk under recovery, so nothing else is mounted.
void remountVolumes(const std::vector<std::string>& volumeNames,
                    const RawDeviceAccessSetup& setup = RawDeviceAccessSetup());

/// The descriptor server: opens the device read-only (unmounting its disk
/// first when it is busy and `unmountDiskID` names it) and hands the
/// descriptor, or an error report, to the process listening on `socketPath`.
/// Returns the exit status: 0 sent, 2 invalid device path, 3 unmount failed,
/// 4 open failed, 5 the descriptor could not be delivered.
int serveGrantReadOnlyFD(const std::string& devicePath, const std::string& socketPath,
                         const std::optional<std::string>& unmountDiskID,
                         const RawDeviceAccessSetup& setup = RawDeviceAccessSetup());

/// The installed command-line tool, for the Terminal command, by its resolved
/// absolute path: where the build installs it, /usr/bin or /usr/local/bin,
/// and only where it and every folder above it are
/// root's and writable by nobody else. None when no such tool is installed.
std::optional<std::string> locateHelperCLI();

/// A shell line that scans the device or image file with the command-line
/// tool as root, after unmounting a device's mounted volumes. The path is
/// single-quoted; under /dev/ only accepted device paths are written, any
/// other such path (and an empty one) gives an empty result, and so does a
/// machine where `setup.commandLineTool` finds no installed tool.
std::string buildTerminalScanCommand(const std::string& devicePath,
                                     const RawDeviceAccessSetup& setup = RawDeviceAccessSetup());

namespace detail {
/// The privileged route alone: starts the launcher with the helper and the
/// device path, waits for the descriptor (polling `shouldCancel`), and returns
/// it or throws the failure the launcher's status and message stand for.
int openThroughHelper(const std::string& devicePath, const CancellationQuery& shouldCancel,
                      const RawDeviceAccessSetup& setup);
}  // namespace detail

}  // namespace PrivilegedRawDeviceAccess

}  // namespace lumbra
