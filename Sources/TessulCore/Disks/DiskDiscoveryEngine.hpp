#pragma once
// The machine's whole disks with their volumes, read through the disk-tool
// adapter (lsblk + sysfs + mount table + libblkid) one tool run at a time,
// and the disk-level operations mount, unmount and eject.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Devices/DiskToolAdapter.hpp"
#include "Platform/Process/ChildProcess.hpp"
#include "TessulCore/Disks/DiskOperationError.hpp"
#include "TessulCore/Disks/DiskRecords.hpp"
#include "TessulCore/Disks/DiskToolRunner.hpp"

namespace tessul {

using platform::DiskToolDictionary;

/// Where the engine's tools live and what the machine around them looks like.
/// Tests replace any of these.
struct DiskToolSetup {
    platform::CommandRunner runner = defaultCommandRunner();
    std::function<platform::DeviceEnvironment()> environment = &platform::DeviceEnvironment::live;
    std::string lsblkPath = platform::DiskToolAdapter::lsblkExecutable;
    std::string udisksctlPath = "/usr/bin/udisksctl";
    std::string mountPath = "/usr/bin/mount";
    std::string umountPath = "/usr/bin/umount";
    std::string ejectPath = "/usr/bin/eject";
    /// True when the UDisks daemon runs; then mount, unmount and eject go
    /// through udisksctl, else through util-linux.
    std::function<bool()> udisksRuns = [] { return defaultUdisksRuns(); };

    static bool defaultUdisksRuns();
};

class DiskDiscoveryEngine {
public:
    DiskDiscoveryEngine() = default;
    explicit DiskDiscoveryEngine(DiskToolSetup setup) : setup_(std::move(setup)) {}

    /// Every whole disk with its volumes, sorted; empty when nothing can be read.
    std::vector<PhysicalDiskInfo> scanAllDisks() const;

    static std::vector<std::string> parseWholeDiskIdentifiers(const DiskToolDictionary& list);
    /// The same from the raw bytes of the list run (empty on any failure).
    static std::vector<std::string> parseWholeDiskIdentifiersFromOutput(std::string_view listRunOutput);
    static std::vector<std::string> parsePartitionIdentifiers(const DiskToolDictionary& list,
                                                              std::string_view wholeDisk);
    static std::vector<std::string> parsePartitionIdentifiersFromOutput(std::string_view listRunOutput,
                                                              std::string_view wholeDisk);
    static std::optional<DiskVolumeInfo> buildVolumeInfo(const DiskToolDictionary& info,
                                                         std::string_view fallbackWholeDisk);
    static std::optional<PhysicalDiskInfo> buildPhysicalDiskInfo(const DiskToolDictionary& info,
                                                                 std::vector<DiskVolumeInfo> volumes);
    /// Stable: external physical disks first, then other non-internal disks,
    /// then internal disks; by identifier (numbers compared as numbers) within.
    static void sortDisks(std::vector<PhysicalDiskInfo>& disks);

    // Operations. Each throws DiskOperationError; a tool that cannot be
    // started throws std::system_error unchanged.
    std::string eject(std::string_view identifier) const;
    std::string unmount(std::string_view identifier, bool wholeDisk) const;
    std::string mount(std::string_view identifier) const;

    struct EjectAllResult {
        std::vector<std::string> ejected;
        std::vector<std::pair<std::string, std::string>> failed;  ///< identifier, reason
    };
    EjectAllResult ejectAllExternal(const std::vector<PhysicalDiskInfo>& disks) const;

    /// A bare kernel name, or the empty text when the identifier is not one.
    static std::string sanitizeDiskIdentifier(std::string_view identifier);

    const DiskToolSetup& setup() const { return setup_; }

private:
    std::optional<platform::CommandResult> runTool(const std::string& executable,
                                                   const std::vector<std::string>& arguments) const;
    std::string unmountVolumes(const std::string& identifier, bool wholeDisk, bool udisks) const;

    DiskToolSetup setup_;
};

/// Numeric-aware ordering of identifiers ("sdb2" < "sdb10", "loop2" < "loop10").
bool identifierPrecedes(std::string_view left, std::string_view right);

}  // namespace tessul
