#pragma once
// The one rule for disks that hold the running system, shared by the app and
// the root open helper: both refuse such a disk, so neither a kept polkit
// authorization nor a direct start of the helper can reach it.

#include <set>
#include <string>
#include <string_view>

#include "Platform/Devices/BlockTopology.hpp"

namespace platform {

/// The whole disk of a kernel name: through sysfs when it knows the name,
/// else by the name's spelling ("sdb" for "sdb2"); empty for a name that is
/// not an accepted device name.
std::string wholeDiskOf(std::string_view kernelName, const BlockTopology& topology);

/// True when the whole disk of `kernelName`, or a physical disk below it
/// (device-mapper, md), is one of `systemDisks` (see protectedSystemDisks).
/// An empty or unaccepted name counts as protected: nothing vouches for it.
bool holdsRunningSystem(std::string_view kernelName, const std::set<std::string>& systemDisks,
                        const BlockTopology& topology);

}  // namespace platform
