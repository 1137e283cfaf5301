/*
 * Opens a scan source read-only by the least privileged route that works. openReadOnly first tries
 * a direct open; when a device refuses it, the path goes through the protected-disk check, an
 * optional unmount and then the helper, whose descriptor arrives over a socket pair. Either way
 * the result is an OpenedRawSource, which carries the callback that undoes the unmount. Volume
 * names have to be collected before the unmount, because the mount table is the only record of
 * what was mounted. Disk names are resolved through the topology in the setup, and by spelling
 * where the topology does not know the name.
 */
#include "LumbraCore/Engine/Access/PrivilegedRawDeviceAccess.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraBuildInfo.hpp"
#include "LumbraCore/Engine/FileCarvingError.hpp"
#include "Platform/Devices/DeviceChild.hpp"
#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/Devices/MountTable.hpp"
#include "Platform/Devices/SystemDisks.hpp"
#include "Platform/Process/ChildProcess.hpp"
#include "Platform/Process/DescriptorPassing.hpp"
#include "Platform/Process/InstalledPrograms.hpp"

namespace lumbra {

// Both defaults are callables, so the system disks and the installed tool are looked up at each
// use and not when the setup is built.
RawDeviceAccessSetup::RawDeviceAccessSetup() {
    protectedDisks = [] { return platform::protectedSystemDisks(); };
    commandLineTool = [] { return PrivilegedRawDeviceAccess::locateHelperCLI(); };
}

std::string RawDeviceAccessSetup::defaultHelperPath() {
    // The path the polkit policy names; only a test build falls back to its build folder.
    return platform::helperProgramPath(buildinfo::helperInstallPath, "lumbra-open-helper");
}

namespace PrivilegedRawDeviceAccess {
namespace {

using platform::trimmed;

bool contains(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

// The cache advice that stands in for "do not cache": a whole-disk scan reads
// every block once.
void adviseNoReuse(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_NOREUSE); }

platform::BlockTopology topologyOf(const RawDeviceAccessSetup& setup) { return setup.disks.environment().topology; }

// A name is a whole disk when it resolves to itself: with spelling alone, "sdb" gives "sdb" and
// passes, while "sdb2" gives "sdb" and fails.
bool isWholeDiskName(const std::string& name, const platform::BlockTopology& topology) {
    if (!platform::isAcceptedKernelName(name)) return false;
    if (topology.knows(name)) return topology.wholeDisk(name) == name;
    return platform::wholeDiskNameBySpelling(name) == name;
}

// The caller's IDs are added to the system's own set and never replace it, so an empty
// bootWholeDiskIDs still leaves the system disks protected.
bool isProtectedWholeDisk(const std::string& wholeDisk, const std::set<std::string>& bootWholeDiskIDs,
                          const RawDeviceAccessSetup& setup) {
    std::set<std::string> protectedSet = setup.protectedDisks ? setup.protectedDisks() : std::set<std::string>{};
    protectedSet.insert(bootWholeDiskIDs.begin(), bootWholeDiskIDs.end());
    // The root open helper applies the same rule to every device it is asked for.
    return platform::holdsRunningSystem(wholeDisk, protectedSet, topologyOf(setup));
}

// What one helper run left behind. An fd of -1 means no descriptor came, and only then are the
// text, status and elapsed time used to choose an error.
struct HelperOutcome {
    int fd = -1;
    std::string errorText;
    int status = 0;
    double elapsedSeconds = 0;
};

// Turns a run without a descriptor into one exception; it always throws. The order of the tests
// matters, since the first match wins: specific statuses and phrases come before the general use
// of the text. Status 127 with an unrecognised message therefore reports that message, while 127
// with no text counts as a cancellation.
[[noreturn]] void classifyFailure(const std::string& devicePath, const HelperOutcome& outcome) {
    const std::string lower = ivra::asciiLowercased(outcome.errorText);
    const std::string& text = outcome.errorText;
    // The helper's answer for a loop device it will not hand out: a descriptor
    // of one could change it. The image itself opens without authorization.
    if (outcome.status == 3)
        throw RawDeviceAccessError::elevationFailed(ivra::ivraText(
            devicePath + " is a loop device that cannot be opened read-only through the helper. Open its image file "
                         "instead; that needs no administrator authorization.",
            devicePath + " bir döngü aygıtıdır ve yardımcı üzerinden salt-okunur açılamaz. Bunun yerine kalıp "
                         "dosyasını açın; bu, yönetici yetkilendirmesi gerektirmez."));
    // pkexec: 126 when the user dismissed the authentication dialog, 127 when
    // not authorised (or when it could not run the helper, which it explains).
    if (outcome.status == 126 || contains(lower, "cancel") || contains(lower, "-60006") || contains(lower, "vazgeç") ||
        contains(lower, "authorization failed") || contains(lower, "could not be authorized") ||
        contains(lower, "not authorized"))
        throw RawDeviceAccessError::userCancelled();
    if (outcome.status == 16 || contains(lower, "resource busy")) throw RawDeviceAccessError::deviceBusy(devicePath, text);
    if (contains(lower, "operation not permitted") || contains(lower, "permission denied") ||
        contains(lower, "not permitted") || outcome.status == 13)
        throw RawDeviceAccessError::tccPermissionRequired(devicePath, text);
    // Text that matched no known phrase is shown as it is, ahead of the guesses below that rest on
    // the status alone.
    if (!text.empty()) throw RawDeviceAccessError::elevationFailed(text);
    if (outcome.status == 127) throw RawDeviceAccessError::userCancelled();
    if (outcome.status == 1 || outcome.status == 255) {
        // With no message, time is the only clue: a run of 0.8 seconds or more is taken as a user
        // who saw the dialog and dismissed it, a quicker one as a refusal. Status 1 after 3
        // seconds is a cancellation, after 0.1 seconds a permission error.
        if (outcome.elapsedSeconds >= 0.8) throw RawDeviceAccessError::userCancelled();
        throw RawDeviceAccessError::tccPermissionRequired(devicePath, "Operation not permitted");
    }
    throw RawDeviceAccessError::elevationFailed("pkexec exited with status " + std::to_string(outcome.status));
}

}  // namespace

// Runs the launcher with one end of a socket pair and waits on the other until a descriptor comes,
// the child exits, the user cancels or the deadline passes. The caller owns the descriptor
// returned.
int detail::openThroughHelper(const std::string& devicePath, const CancellationQuery& shouldCancel,
                  const RawDeviceAccessSetup& setup) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw RawDeviceAccessError::elevationFailed(std::string("socketpair() failed: ") + std::strerror(errno));
    const auto started = std::chrono::steady_clock::now();
    std::unique_ptr<platform::ChildProcess> child;
    try {
        child = std::make_unique<platform::ChildProcess>(setup.launcherPath,
                                                         std::vector<std::string>{setup.helperPath, devicePath}, pair[1]);
    } catch (const std::exception& error) {
        ::close(pair[0]);
        ::close(pair[1]);
        throw RawDeviceAccessError::elevationFailed(error.what());
    }
    ::close(pair[1]);
    // Our copy of the child's end is closed by now, so when the last holder of that end exits,
    // poll reports a hang-up here instead of waiting on.
    const int ours = pair[0];
    const auto deadline = std::chrono::steady_clock::now() + setup.authorizationTimeout;

    HelperOutcome outcome;
    bool timedOut = true;
    while (std::chrono::steady_clock::now() < deadline) {
        if (shouldCancel && shouldCancel()) {
            child->terminate();
            ::close(ours);
            throw RawDeviceAccessError::userCancelled();
        }
        pollfd waiting{ours, POLLIN, 0};
        // Waits in slices of 100 ms, so a cancellation or an exit of the child is noticed soon
        // even while the authorization dialog stays open.
        const int ready = ::poll(&waiting, 1, 100);
        if (ready > 0) {
            // A hang-up also makes poll return a positive count, so this may yield no descriptor;
            // the child's status and message then decide the error.
            outcome.fd = platform::receiveDescriptor(ours).fd;
            child->waitForExit();
            timedOut = false;
            break;
        }
        if (child->hasExited()) {
            // The child may have sent its descriptor and exited between the poll above and the
            // exit check, so the socket is looked at once more before the run counts as failed.
            pollfd last{ours, POLLIN, 0};
            if (::poll(&last, 1, 50) > 0) outcome.fd = platform::receiveDescriptor(ours).fd;
            timedOut = false;
            break;
        }
    }
    // A child that exited just as the deadline passed is not a timeout; its own status and message
    // are used below.
    if (timedOut && !child->hasExited()) {
        child->terminate();
        child->waitForExit();
        ::close(ours);
        throw RawDeviceAccessError::elevationFailed("Timed out waiting for administrator authorization.");
    }
    ::close(ours);
    // The exit status is read only after the child has ended.
    child->waitForExit();
    outcome.errorText = trimmed(ivra::sanitizeUtf8(child->readStandardError()));
    outcome.status = child->exitStatus();
    outcome.elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    if (outcome.fd >= 0) {
        // The access mode is checked on the descriptor itself, so one opened O_RDWR or O_WRONLY is
        // closed and refused whatever the helper reported.
        const int flags = ::fcntl(outcome.fd, F_GETFL);
        if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY) {
            ::close(outcome.fd);
            throw RawDeviceAccessError::elevationFailed("Refused non-read-only file descriptor from the open helper.");
        }
        adviseNoReuse(outcome.fd);
        return outcome.fd;
    }
    classifyFailure(devicePath, outcome);
}


bool isRawDiskDevicePath(const std::string& path) { return platform::isAcceptedDevicePath(path); }

std::optional<std::string> wholeDiskIdentifier(const std::string& path, const platform::BlockTopology& topology) {
    const auto name = platform::kernelNameFromDevicePath(path);
    if (!name) return std::nullopt;
    // The topology has precedence over spelling, which is only a fallback for a name it does not
    // know.
    if (topology.knows(*name)) return topology.wholeDisk(*name);
    return platform::wholeDiskNameBySpelling(*name);
}

bool isProtectedBootDisk(const std::string& devicePath, const std::set<std::string>& bootWholeDiskIDs,
                         const RawDeviceAccessSetup& setup) {
    const auto wholeDisk = wholeDiskIdentifier(devicePath, topologyOf(setup));
    // A path with no whole disk behind it counts as not protected, so callers that need a device
    // must check the path themselves, as openReadOnly does.
    if (!wholeDisk) return false;
    return isProtectedWholeDisk(*wholeDisk, bootWholeDiskIDs, setup);
}

// Works from a fresh lsblk listing, not from a record of earlier mounts, so it can mount volumes
// that were not mounted before. remountVolumes is the one that restores only a recorded list.
void remountDisk(const std::string& wholeDiskID, const RawDeviceAccessSetup& setup) {
    const auto environment = setup.disks.environment();
    if (!isWholeDiskName(wholeDiskID, environment.topology)) return;
    try {
        const auto listing =
            setup.disks.runner(setup.disks.lsblkPath, platform::DiskToolAdapter::lsblkArguments(wholeDiskID));
        if (listing.exitCode != 0) return;
        const platform::DiskToolAdapter adapter(listing.standardOutput, environment);
        auto volumes = tessul::DiskDiscoveryEngine::parsePartitionIdentifiers(adapter.listDictionary(), wholeDiskID);
        // A disk without partitions may carry a file system directly, so the disk itself is tried.
        if (volumes.empty()) volumes.push_back(wholeDiskID);
        const tessul::DiskDiscoveryEngine engine(setup.disks);
        for (const auto& volume : volumes) {
            const auto info = adapter.info(volume);
            // Skips volumes that are mounted already and those with no recognised file system.
            if (!info || info->contains("MountPoint") || !info->contains("FilesystemType")) continue;
            const std::string type = info->at("FilesystemType").get<std::string>();
            // Swap space, encrypted containers and LVM or RAID members have a type but no file
            // system to mount directly.
            if (type == "swap" || type == "crypto_LUKS" || type == "LVM2_member" || type == "linux_raid_member")
                continue;
            try {
                engine.mount(volume);
            } catch (const std::exception&) {
                // Remounting is a courtesy; the scan result does not depend on it.
            }
        }
    } catch (const std::exception&) {
    }
}

// Must be called before the unmount, as the names come from the current mount table.
std::vector<std::string> mountedVolumesOf(const std::string& wholeDiskID, const RawDeviceAccessSetup& setup) {
    const auto environment = setup.disks.environment();
    std::vector<std::string> names;
    for (const auto& mount : platform::mountsOnDisk(environment.mounts, wholeDiskID, environment.topology)) {
        const std::string name = platform::sanitizeKernelName(mount.source);
        // A volume mounted in two places appears twice in the table but is listed once: /dev/sdb1
        // on /mnt/a and on /mnt/b gives a single "sdb1".
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

void remountVolumes(const std::vector<std::string>& volumeNames, const RawDeviceAccessSetup& setup) {
    if (volumeNames.empty()) return;
    try {
        const auto environment = setup.disks.environment();
        const tessul::DiskDiscoveryEngine engine(setup.disks);
        for (const auto& name : volumeNames) {
            // Compared with the table as read before the loop; a volume mounted again in the
            // meantime is left alone.
            const bool mounted = std::any_of(environment.mounts.begin(), environment.mounts.end(),
                                             [&](const platform::MountEntry& mount) { return mount.source == "/dev/" + name; });
            if (mounted) continue;
            try {
                engine.mount(name);
            } catch (const std::exception&) {
                // Remounting is a courtesy; the scan result does not depend on it.
            }
        }
    } catch (const std::exception&) {
    }
}

// Tries the direct open first and turns to the helper only for a device under /dev/ that refused
// it with EPERM, EACCES or EBUSY. Checks that can fail without side effects come before the
// unmount, so a refused request leaves the disk mounted.
std::shared_ptr<OpenedRawSource> openReadOnly(const std::string& path, const std::set<std::string>& bootWholeDiskIDs,
                                              bool allowAutoUnmountExternal, const CancellationQuery& shouldCancel,
                                              const RawDeviceAccessSetup& setup) {
    const std::string source = trimmed(path);
    if (source.empty()) throw RawDeviceAccessError::invalidDevicePath(path);

    // O_NONBLOCK so that a FIFO cannot hold the open forever; it is cleared
    // again for the reads. A device's open waits on the device, so it runs in
    // a child given up at a bound.
    const platform::BoundedOpen opened = platform::openDeviceBounded(source, O_NONBLOCK, platform::deviceOpenSeconds);
    const int fd = opened.fd;
    if (opened.timedOut) throw FileCarvingError::cannotOpenSource(source, opened.error);
    // The open ran in a child, so its error is put into errno here for the failure path to pick
    // up.
    errno = opened.error;
    if (fd >= 0) {
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode))) {
            // Only regular files and block or character devices are accepted. If fstat itself
            // failed, info is still zeroed, so the reason becomes EINVAL.
            const int reason = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
            ::close(fd);
            throw FileCarvingError::cannotOpenSource(source, reason);
        }
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        adviseNoReuse(fd);
        const auto topology = topologyOf(setup);
        // Nothing was unmounted on this route, so didUnmountDisk is false and the empty remounter
        // is never run.
        return std::make_shared<OpenedRawSource>(fd, source, wholeDiskIdentifier(source, topology), false, false,
                                                 [](const std::string&) {});
    }
    const int savedErrno = errno;
    // An image file that cannot be opened ends here with its own error; the helper is for devices
    // only.
    if (!source.starts_with("/dev/")) throw FileCarvingError::cannotOpenSource(source, savedErrno);
    const auto environment = setup.disks.environment();
    const auto wholeDisk = wholeDiskIdentifier(source, environment.topology);
    if (!isRawDiskDevicePath(source) || !wholeDisk) throw RawDeviceAccessError::invalidDevicePath(source);
    // Checked before the errno, so a protected system disk is reported as such whatever made the
    // direct open fail.
    if (isProtectedWholeDisk(*wholeDisk, bootWholeDiskIDs, setup)) throw RawDeviceAccessError::sipProtectedBootDisk(source);
    if (savedErrno != EPERM && savedErrno != EACCES && savedErrno != EBUSY)
        throw FileCarvingError::cannotOpenSource(source, savedErrno);
    // Checked before anything is unmounted, so a missing launcher or helper does not cost the user
    // their mounts.
    if (!platform::isExecutableFile(setup.launcherPath) || !platform::isExecutableFile(setup.helperPath))
        throw RawDeviceAccessError::helperBinaryMissing();

    const auto mounted = platform::mountsOnDisk(environment.mounts, *wholeDisk, environment.topology);
    for (const auto& mount : mounted) {
        if (DIR* folder = ::opendir(mount.mountPoint.c_str())) ::closedir(folder);
    }
    bool didUnmount = false;
    std::vector<std::string> unmountedVolumes;
    if (!mounted.empty() && allowAutoUnmountExternal) {
        // Recorded now because after the unmount the table no longer shows which volumes to
        // restore.
        unmountedVolumes = mountedVolumesOf(*wholeDisk, setup);
        try {
            tessul::DiskDiscoveryEngine(setup.disks).unmount(*wholeDisk, true);
        } catch (const tessul::DiskOperationError& error) {
            throw RawDeviceAccessError::deviceBusy(source, trimmed(error.reason()));
        }
        // Gives the system a moment after the unmount, 120 ms by default, before the helper opens
        // the device.
        std::this_thread::sleep_for(setup.settleAfterUnmount);
        didUnmount = true;
    }
    int received;
    try {
        received = detail::openThroughHelper(source, shouldCancel, setup);
    } catch (...) {
        // A cancellation, timeout or refusal must not leave the disk unmounted, so the recorded
        // volumes are mounted again before the error goes on to the caller.
        if (didUnmount) remountVolumes(unmountedVolumes, setup);
        throw;
    }
    // The callback holds its own copies of the setup and the volume list, since it may run long
    // after this call has returned. It ignores the disk ID it is given and restores just the
    // recorded volumes.
    return std::make_shared<OpenedRawSource>(
        received, source, wholeDisk, didUnmount, true,
        [setup, unmountedVolumes](const std::string&) { remountVolumes(unmountedVolumes, setup); });
}

}  // namespace PrivilegedRawDeviceAccess
}  // namespace lumbra
