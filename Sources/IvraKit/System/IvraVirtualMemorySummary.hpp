#pragma once
// One picture of the machine's memory for the suite's memory widgets: the
// kernel's physical, compressed and swap figures, merged with the memory
// app's fresh status when it runs, plus its sparse disk images that are
// mounted when it does not.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "IvraKit/System/IvraSuiteLiveStatus.hpp"

namespace ivra {

struct IvraVirtualMemorySummary {
    std::int64_t physicalTotalBytes = 0;
    std::int64_t physicalUsedBytes = 0;
    std::int64_t compressedBytes = 0;
    std::int64_t swapTotalBytes = 0;
    std::int64_t swapUsedBytes = 0;
    std::int64_t swapFileCount = 0;
    bool swapEncrypted = false;
    std::string pressureLevel;
    bool isPellixRunning = false;
    std::int64_t activeDiskPoolCount = 0;
    std::int64_t diskPoolVirtualBytes = 0;
    std::int64_t diskPoolActualDiskBytes = 0;
    std::vector<std::string> diskPoolNames;
    std::int64_t mountedSparseDiskCount = 0;
    std::int64_t sparseDiskVirtualBytes = 0;
    std::int64_t sparseDiskActualBytes = 0;
    std::vector<std::string> sparseDiskNames;
    std::int64_t mountedRAMDiskCount = 0;
    std::int64_t ramDiskTotalBytes = 0;
    std::vector<std::string> ramDiskNames;
    std::int64_t frozenAppCount = 0;
    std::vector<std::int32_t> frozenPIDs;
    std::int64_t reclaimedFromFrozenBytes = 0;

    bool operator==(const IvraVirtualMemorySummary&) const = default;

    // Derived values; sums of figures read from files hold at the int64 limits.
    bool isPellixVirtualExpansionActive() const;
    bool isAnyVirtualMemoryActive() const;
    bool isSwapActive() const;
    double physicalUsedPercent() const;
    double swapUsedPercent() const;
    std::int64_t totalPellixVirtualCapacityBytes() const;
    std::int64_t totalVirtualAllocatedBytes() const;
    std::int64_t totalVirtualUsedBytes() const;
    double virtualUsedPercent() const;
    std::int64_t totalEffectiveMemoryCapacityBytes() const;
    std::int64_t totalEffectiveUsedBytes() const;
    std::string virtualSpaceUsageText() const;
    /// "500M", "2.3G", "150G"; the allocated space when nothing is used; "0G".
    std::string compactVirtualUsedToken() const;
    /// "Pool 10.00 GB + RAMDisk 2.00 GB + Swap 1.50 GB", or "" when nothing is active.
    std::string compactBadgeText() const;
};

/// Where the summary reads the machine. Tests point these at fixtures.
struct MemorySources {
    std::filesystem::path procRoot = "/proc";
    std::filesystem::path sysRoot = "/sys";
    /// Stand-ins for "/Volumes": /media/$USER, /run/media/$USER, /mnt when empty.
    std::vector<std::filesystem::path> volumeRoots;
    /// Total and available bytes of the file system holding a path (statvfs when unset).
    std::function<std::optional<std::pair<std::int64_t, std::int64_t>>(const std::filesystem::path&)> volumeCapacity;
};

/// The kernel's figures: MemTotal; used MemTotal - MemAvailable; compressed
/// Zswap plus each zram device's memory in use; swap from SwapTotal and
/// SwapFree, encrypted when every area of /proc/swaps sits on dm-crypt
/// (unreadable: true); pressure from /proc/pressure/memory.
struct KernelMemoryFigures {
    std::int64_t physicalTotalBytes = 0;
    std::int64_t physicalUsedBytes = 0;
    std::int64_t compressedBytes = 0;
    std::int64_t swapTotalBytes = 0;
    std::int64_t swapUsedBytes = 0;
    bool swapEncrypted = true;
    std::string pressureLevel = "normal";
};
KernelMemoryFigures readKernelMemoryAndSwap(const MemorySources& sources);

struct MountedSparseDisks {
    std::int64_t count = 0;
    std::int64_t virtualBytes = 0;
    std::int64_t usedBytes = 0;
    std::vector<std::string> names;
};
/// The memory app's ".sparsebundle" pools ($XDG_CACHE_HOME/Pellix/Pools and
/// the "customPoolDirectory" of $XDG_DATA_HOME/Pellix/config.json) whose
/// name is mounted under a volume root.
MountedSparseDisks detectMountedPellixSparseDisks(const MemorySources& sources);

/// The summary from the kernel's figures and, when it counts, the memory app's status.
IvraVirtualMemorySummary makeVirtualMemorySummary(const KernelMemoryFigures& kernel,
                                                  const std::optional<PellixLiveStatus>& freshStatus,
                                                  const MountedSparseDisks& sparseDisks);

}  // namespace ivra
