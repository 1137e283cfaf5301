#pragma once
// For the tests of the live machine (its boot disk, its disk listing, its
// protected system disk): they hold only where / is on a block device, not in
// a container or a chroot whose root is an overlay or a bind mount.

#include <optional>
#include <string>

#include "Platform/Devices/BlockTopology.hpp"
#include "Platform/Devices/MountTable.hpp"

namespace testsupport {

/// Why the live machine cannot be tested here, or nothing when it can.
inline std::optional<std::string> rootNotOnABlockDevice() {
    const auto mounts = platform::readMountTable();
    const auto root = platform::mountContaining(mounts, "/");
    if (!root) return std::string("no mount holds / here");
    if (!platform::mountedDeviceName(*root, platform::BlockTopology()))
        return "the root file system is not on a block device here (" + root->source + ")";
    return std::nullopt;
}

}  // namespace testsupport
