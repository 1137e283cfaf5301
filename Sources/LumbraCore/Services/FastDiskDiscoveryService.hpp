#pragma once
// The app's drive list: one listing run of the disk tool, with every further
// detail read from the disk descriptions (sysfs, the mount table, libblkid)
// instead of one tool run per disk and volume. Falls back to the tool-only
// discovery when the descriptions cannot be read.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Devices/MountTable.hpp"
#include "TessulCore/Disks/DiskDiscoveryEngine.hpp"
#include "TessulCore/Disks/DiskRecords.hpp"

namespace lumbra {

/// The usage of the volume of the device `deviceName` (a kernel name) mounted at `mountPoint`.
using CapacityQuery =
    std::function<std::optional<platform::VolumeCapacity>(const std::string& mountPoint, std::string_view deviceName)>;

class FastDiskDiscoveryService {
public:
    FastDiskDiscoveryService() = default;
    /// `descriptionsAvailable` answers whether disk descriptions can be read
    /// (sysfs is there); when it says no, the tool-only discovery runs instead.
    FastDiskDiscoveryService(tessul::DiskToolSetup setup, std::function<bool()> descriptionsAvailable,
                             CapacityQuery capacity = &platform::volumeCapacity)
        : setup_(std::move(setup)),
          descriptionsAvailable_(std::move(descriptionsAvailable)),
          capacity_(std::move(capacity)) {}

    /// Every whole disk with its volumes, sorted; empty when nothing can be read.
    std::vector<tessul::PhysicalDiskInfo> scanAllDisks() const;

    /// False only when the system refuses (EACCES/EPERM) to list the user's
    /// trash folder; a missing trash is no denial.
    static bool hasFullDiskAccess();

    static tessul::DiskVolumeInfo buildVolumeInfo(const std::string& bsdName, const std::string& fallbackWholeDisk,
                                                  const tessul::DiskToolDictionary& desc,
                                                  const CapacityQuery& capacity = &platform::volumeCapacity);
    static tessul::PhysicalDiskInfo buildPhysicalDiskInfo(const std::string& bsdName,
                                                          const tessul::DiskToolDictionary& desc,
                                                          const tessul::DiskToolDictionary* listEntry,
                                                          std::vector<tessul::DiskVolumeInfo> volumes);
    /// Stable: external physical first, then non-images before images, then
    /// non-internal before internal, then by identifier.
    static void sortDisks(std::vector<tessul::PhysicalDiskInfo>& disks);

private:
    tessul::DiskToolSetup setup_;
    std::function<bool()> descriptionsAvailable_ = [] { return defaultDescriptionsAvailable(); };
    CapacityQuery capacity_ = &platform::volumeCapacity;

    static bool defaultDescriptionsAvailable();
};

}  // namespace lumbra
