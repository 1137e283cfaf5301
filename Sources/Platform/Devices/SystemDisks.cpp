/*
 * Maps a kernel device name to its whole disk and decides from that whether the device belongs to
 * the running system.
 */
#include "Platform/Devices/SystemDisks.hpp"

#include "Platform/Devices/DeviceNames.hpp"

namespace platform {

std::string wholeDiskOf(std::string_view kernelName, const BlockTopology& topology) {
    if (!isAcceptedKernelName(kernelName)) return {};
    // A known name without a whole disk gives an empty string, not a guess by spelling;
    // holdsRunningSystem then counts it as protected.
    if (topology.knows(kernelName)) return topology.wholeDisk(kernelName).value_or(std::string());
    return wholeDiskNameBySpelling(kernelName).value_or(std::string());
}

bool holdsRunningSystem(std::string_view kernelName, const std::set<std::string>& systemDisks,
                        const BlockTopology& topology) {
    const std::string wholeDisk = wholeDiskOf(kernelName, topology);
    if (wholeDisk.empty()) return true;
    if (systemDisks.contains(wholeDisk)) return true;
    for (const auto& physical : topology.physicalDisks(wholeDisk))
        if (systemDisks.contains(physical)) return true;
    return false;
}

}  // namespace platform
