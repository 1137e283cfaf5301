/*
 * Builds one picture of the machine's memory in three separable steps: read the kernel's figures
 * from procfs and sysfs, look for mounted sparse disk images, then merge both with an optional
 * status record. The merge takes one of two branches, so pool, sparse disk and RAM disk figures
 * come either from the status or from the local scan, not from a mix of them. The readers turn
 * missing or unreadable input into zeros, defaults or skipped entries. Totals and texts are
 * derived on demand from the stored fields, so they follow a changed field without any update
 * call.
 */
#include "IvraKit/System/IvraVirtualMemorySummary.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "IvraKit/Foundation/AppPaths.hpp"
#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Foundation/NumberFormat.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/System/IvraSuiteFiles.hpp"
#include "Platform/Devices/SmallFiles.hpp"

namespace ivra {

namespace fs = std::filesystem;
using suite::saturatingAdd;
using suite::saturatingSubtract;

namespace {

// A zero or negative whole gives 0, which avoids the division. The clamp holds a part larger than
// its whole at 100, so 3 of 2 is 100 and not 150.
double percent(std::int64_t part, std::int64_t whole) {
    if (whole <= 0) return 0;
    return std::clamp(static_cast<double>(part) / static_cast<double>(whole) * 100.0, 0.0, 100.0);
}


/// kB figures of /proc/meminfo, as bytes (held at the int64 limit).
std::optional<std::int64_t> meminfoBytes(const std::string& meminfo, std::string_view key) {
    std::istringstream lines(meminfo);
    std::string line;
    while (std::getline(lines, line)) {
        // The colon must follow the key directly, so "Zswap" does not pick up the "Zswapped:"
        // line.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') continue;
        std::istringstream fields(line.substr(key.size() + 1));
        std::string number;
        fields >> number;
        const auto kib = numberformat::parseInt64(number);
        // A matching line with a bad or negative number ends the search; callers then apply their
        // own default. No result is ever negative, which the clamp on used memory relies on.
        if (!kib || *kib < 0) return std::nullopt;
        // Tested by division before multiplying, because a signed overflow would be undefined
        // behaviour.
        if (*kib > INT64_MAX / 1024) return INT64_MAX;
        return *kib * 1024;
    }
    return std::nullopt;
}

/// The block device name an area of /proc/swaps lives on: the device itself,
/// or the one holding the swap file.
std::optional<std::string> swapAreaDevice(const std::string& area, const std::string& type, const fs::path& sysRoot) {
    // Resolving symlinks turns a name such as /dev/mapper/swap into the kernel's own, such as
    // dm-1, under which sysfs lists the device. If resolving fails, the last component of the
    // unresolved path is used.
    if (type == "partition") {
        std::error_code error;
        const fs::path resolved = fs::weakly_canonical(area, error);
        return (error ? fs::path(area) : resolved).filename().string();
    }
    struct stat info {};
    // A swap file is traced through the device number of its file system: 253:0 leads to the link
    // dev/block/253:0, whose target ends in the device name, such as dm-0. Without such a link
    // there is no result, and the caller counts the area as not encrypted.
    if (stat(area.c_str(), &info) != 0) return std::nullopt;
    const fs::path link = sysRoot / "dev/block" / (std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev)));
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    if (error) return std::nullopt;
    return target.filename().string();
}

// Device-mapper devices carry dm/uuid, and cryptsetup starts it with "CRYPT-". A plain partition
// has no such file and so gives false. Only the named device is examined, not those beneath it.
bool isDmCrypt(const std::string& device, const fs::path& sysRoot) {
    const auto uuid = platform::readSmallFile(sysRoot / "class/block" / device / "dm/uuid");
    return uuid && uuid->starts_with("CRYPT-");
}

// One area that cannot be traced to dm-crypt makes the whole answer false. A list with no areas
// gives true, so the result says something about swap only when read together with the swap
// figures.
bool allSwapEncrypted(const MemorySources& sources) {
    const auto swaps = platform::readSmallFile(sources.procRoot / "swaps");
    if (!swaps) return true;
    std::istringstream lines(*swaps);
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string area, type;
        if (!(fields >> area >> type)) continue;
        // /proc/swaps escapes white space in names as octal sequences; such a
        // name does not resolve and counts as not encrypted.
        const auto device = swapAreaDevice(area, type, sources.sysRoot);
        if (!device || !isDmCrypt(*device, sources.sysRoot)) return false;
    }
    return true;
}

// Returns the ten-second average of the first matching line: from "some avg10=12.34 avg60=5.00" it
// cuts the text between "avg10=", six characters long, and the next space, and parses "12.34".
std::optional<double> pressureAverage(const std::string& text, std::string_view line) {
    std::istringstream lines(text);
    std::string current;
    while (std::getline(lines, current)) {
        if (!current.starts_with(line)) continue;
        const auto at = current.find("avg10=");
        if (at == std::string::npos) return std::nullopt;
        const auto end = current.find(' ', at);
        return numberformat::parseDouble(current.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6));
    }
    return std::nullopt;
}

std::vector<fs::path> defaultVolumeRoots() {
    std::vector<fs::path> roots;
    const char* user = std::getenv("USER");
    std::string name = user != nullptr ? user : "";
    // The name becomes a path component, so a slash, "." or ".." would move the roots to other
    // folders. In those cases, and without a name, only /mnt remains.
    if (!name.empty() && name.find('/') == std::string::npos && name != "." && name != "..") {
        roots.push_back(fs::path("/media") / name);
        roots.push_back(fs::path("/run/media") / name);
    }
    roots.emplace_back("/mnt");
    return roots;
}

// Gives total and available bytes. f_bavail leaves out blocks reserved for privileged users, so
// the scan below counts those as used. Both block counts are in units of f_frsize.
std::optional<std::pair<std::int64_t, std::int64_t>> statvfsCapacity(const fs::path& path) {
    struct statvfs info {};
    if (statvfs(path.c_str(), &info) != 0) return std::nullopt;
    const auto bytes = [&](unsigned long long blocks) {
        const unsigned long long size = info.f_frsize;
        // The division finds an overflow before the product is formed and holds the figure at the
        // int64 limit.
        if (size != 0 && blocks > static_cast<unsigned long long>(INT64_MAX) / size) return INT64_MAX;
        return static_cast<std::int64_t>(blocks * size);
    };
    return std::pair{bytes(info.f_blocks), bytes(info.f_bavail)};
}


}  // namespace

bool IvraVirtualMemorySummary::isPellixVirtualExpansionActive() const {
    return activeDiskPoolCount > 0 || mountedSparseDiskCount > 0 || mountedRAMDiskCount > 0;
}
bool IvraVirtualMemorySummary::isAnyVirtualMemoryActive() const {
    return isPellixVirtualExpansionActive() || swapUsedBytes > 0;
}
// Swap that is configured but idle counts as active here, whereas isAnyVirtualMemoryActive asks
// for used swap.
bool IvraVirtualMemorySummary::isSwapActive() const { return swapUsedBytes > 0 || swapTotalBytes > 0; }
double IvraVirtualMemorySummary::physicalUsedPercent() const { return percent(physicalUsedBytes, physicalTotalBytes); }
double IvraVirtualMemorySummary::swapUsedPercent() const { return percent(swapUsedBytes, swapTotalBytes); }
std::int64_t IvraVirtualMemorySummary::totalPellixVirtualCapacityBytes() const {
    return saturatingAdd(saturatingAdd(diskPoolVirtualBytes, sparseDiskVirtualBytes), ramDiskTotalBytes);
}
std::int64_t IvraVirtualMemorySummary::totalVirtualAllocatedBytes() const {
    // The two swap figures may come from different sources after a merge. Taking the larger keeps
    // the allocated sum from leaving out swap that the used sum includes: total 0 with 2 GB used
    // counts 2 GB.
    return saturatingAdd(totalPellixVirtualCapacityBytes(), std::max(swapTotalBytes, swapUsedBytes));
}
std::int64_t IvraVirtualMemorySummary::totalVirtualUsedBytes() const {
    // Pools and sparse disks count the disk space they really take, but RAM disks count in full,
    // as only their total is held. A 2 GB RAM disk therefore adds 2 GB to both the used and the
    // allocated sum.
    return saturatingAdd(saturatingAdd(saturatingAdd(swapUsedBytes, diskPoolActualDiskBytes), sparseDiskActualBytes),
                         ramDiskTotalBytes);
}
double IvraVirtualMemorySummary::virtualUsedPercent() const {
    return percent(totalVirtualUsedBytes(), totalVirtualAllocatedBytes());
}
std::int64_t IvraVirtualMemorySummary::totalEffectiveMemoryCapacityBytes() const {
    return saturatingAdd(physicalTotalBytes, totalVirtualAllocatedBytes());
}
std::int64_t IvraVirtualMemorySummary::totalEffectiveUsedBytes() const {
    return saturatingAdd(physicalUsedBytes, totalVirtualUsedBytes());
}

std::string IvraVirtualMemorySummary::virtualSpaceUsageText() const {
    if (totalVirtualAllocatedBytes() < 1) return "0 B";
    return IvraByteFormatter::format(totalVirtualUsedBytes()) + " / " + IvraByteFormatter::format(totalVirtualAllocatedBytes());
}

std::string IvraVirtualMemorySummary::compactVirtualUsedToken() const {
    const std::int64_t used = totalVirtualUsedBytes();
    if (used > 0) {
        // Units are decimal: 2,300,000,000 bytes become 2.3 and keep one digit, which is dropped
        // from 100 G up. Below 1 G the figure is printed in whole megabytes.
        const double gigabytes = static_cast<double>(used) / 1e9;
        if (gigabytes >= 100) return numberformat::fixed(gigabytes, 0) + "G";
        if (gigabytes >= 1) return numberformat::fixed(gigabytes, 1) + "G";
        return numberformat::fixed(static_cast<double>(used) / 1e6, 0) + "M";
    }
    const std::int64_t allocated = totalVirtualAllocatedBytes();
    if (allocated > 0) {
        const double gigabytes = static_cast<double>(allocated) / 1e9;
        // Allocated space drops its digit already at 10 G: 4,500,000,000 bytes give "4.5G" and
        // 16,000,000,000 give "16G".
        return numberformat::fixed(gigabytes, gigabytes < 10 ? 1 : 0) + "G";
    }
    return "0G";
}

std::string IvraVirtualMemorySummary::compactBadgeText() const {
    std::vector<std::string> parts;
    if (activeDiskPoolCount >= 1) parts.push_back("Pool " + IvraByteFormatter::format(diskPoolVirtualBytes));
    if (mountedSparseDiskCount >= 1) parts.push_back("vDisk " + IvraByteFormatter::format(sparseDiskVirtualBytes));
    if (mountedRAMDiskCount >= 1) parts.push_back("RAMDisk " + IvraByteFormatter::format(ramDiskTotalBytes));
    // Swap has to come last, because idle swap is shown only when no other part has been added.
    if (swapUsedBytes >= 1) parts.push_back("Swap " + IvraByteFormatter::format(swapUsedBytes));
    else if (swapTotalBytes >= 1 && parts.empty()) parts.push_back("Swap 0 B / " + IvraByteFormatter::format(swapTotalBytes));
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : " + ") + part;
    return text;
}

// Each source is read on its own, so a missing meminfo still leaves the zram, encryption and
// pressure results. Fields that no source fills keep their defaults.
KernelMemoryFigures readKernelMemoryAndSwap(const MemorySources& sources) {
    KernelMemoryFigures figures;
    if (const auto meminfo = platform::readSmallFile(sources.procRoot / "meminfo")) {
        figures.physicalTotalBytes = meminfoBytes(*meminfo, "MemTotal").value_or(0);
        // Without MemAvailable the used figure stays 0 rather than reporting all memory as used.
        // With 16 GB in total and 10 GB available it is 6 GB.
        if (const auto available = meminfoBytes(*meminfo, "MemAvailable")) {
            figures.physicalUsedBytes =
                std::clamp<std::int64_t>(saturatingSubtract(figures.physicalTotalBytes, *available), 0, figures.physicalTotalBytes);
        }
        figures.compressedBytes = meminfoBytes(*meminfo, "Zswap").value_or(0);
        const std::int64_t swapTotal = meminfoBytes(*meminfo, "SwapTotal").value_or(0);
        // A missing SwapFree falls back to the total, so unknown usage reads as 0 and not as full
        // swap.
        const std::int64_t swapFree = meminfoBytes(*meminfo, "SwapFree").value_or(swapTotal);
        figures.swapTotalBytes = swapTotal;
        figures.swapUsedBytes = std::max<std::int64_t>(saturatingSubtract(swapTotal, swapFree), 0);
    }
    // zram keeps compressed pages in RAM: mem_used_total, the third figure of mm_stat.
    std::error_code error;
    // The error_code overloads end the loop instead of throwing when the folder is missing or
    // cannot be read on. Several zram devices add up, on top of the Zswap figure.
    for (fs::directory_iterator it(sources.sysRoot / "block", error), end; !error && it != end; it.increment(error)) {
        if (!it->path().filename().string().starts_with("zram")) continue;
        const auto stat = platform::readSmallFile(it->path() / "mm_stat");
        if (!stat) continue;
        std::istringstream fields(*stat);
        std::string original, compressed, used;
        if (!(fields >> original >> compressed >> used)) continue;
        if (const auto bytes = numberformat::parseInt64(used); bytes && *bytes > 0)
            figures.compressedBytes = saturatingAdd(figures.compressedBytes, *bytes);
    }
    figures.swapEncrypted = allSwapEncrypted(sources);
    if (const auto pressure = platform::readSmallFile(sources.procRoot / "pressure/memory")) {
        // "full" is tested first, as it means that all non-idle tasks stalled at once and outranks
        // "some". With "some" at 12.5 and "full" at 3.0 the level is "warning"; with both below
        // 10, or no figures, it stays "normal".
        if (pressureAverage(*pressure, "full ").value_or(0) >= 10) figures.pressureLevel = "critical";
        else if (pressureAverage(*pressure, "some ").value_or(0) >= 10) figures.pressureLevel = "warning";
    }
    return figures;
}

MountedSparseDisks detectMountedPellixSparseDisks(const MemorySources& sources) {
    // The default folder comes first, so its bundle wins when the custom folder holds one of the
    // same name.
    std::vector<fs::path> poolFolders{paths::cacheDirectory("Pellix") / "Pools"};
    if (const auto config = suite::readSuiteFile(paths::applicationSupportDirectory("Pellix") / "config.json")) {
        // A config that throws while being parsed is ignored, and only the default folder is
        // scanned.
        try {
            const json::Value object = json::parse(*config);
            if (object.is_object()) {
                const auto found = object.find("customPoolDirectory");
                if (found != object.end() && found->is_string()) {
                    const std::string folder = suite::trimmed(found->get<std::string>());
                    if (!folder.empty()) poolFolders.emplace_back(folder);
                }
            }
        } catch (const std::exception&) {
        }
    }
    const auto roots = sources.volumeRoots.empty() ? defaultVolumeRoots() : sources.volumeRoots;
    const auto capacity = sources.volumeCapacity ? sources.volumeCapacity : statvfsCapacity;
    MountedSparseDisks disks;
    std::set<std::string> seen;
    for (const auto& folder : poolFolders) {
        std::vector<fs::path> entries;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            entries.push_back(it->path());
        }
        // An error part-way through the listing drops the whole folder, including the entries
        // already collected.
        if (error) continue;
        // Directory order is unspecified; sorting makes the order of the reported names
        // repeatable.
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries) {
            const std::string fileName = entry.filename().string();
            // The extension is compared without regard to case: "Data.SparseBundle" counts and
            // yields the name "Data".
            if (fileName.starts_with('.') || asciiLowercased(entry.extension().string()) != ".sparsebundle") continue;
            const std::string name = entry.stem().string();
            // Recorded before the mount test: a second bundle of that name never counts.
            if (!seen.insert(name).second) continue;
            std::optional<fs::path> mountPoint;
            // The roots are tried in order, and the first one holding a path of that name supplies
            // the mount point.
            for (const auto& root : roots) {
                std::error_code existsError;
                if (fs::exists(root / name, existsError)) {
                    mountPoint = root / name;
                    break;
                }
            }
            if (!mountPoint) continue;
            const auto totals = capacity(*mountPoint);
            // A volume with unknown or zero capacity is left out of the count, the sums and the
            // names alike, so these stay in step.
            if (!totals || totals->first < 1) continue;
            ++disks.count;
            disks.virtualBytes = saturatingAdd(disks.virtualBytes, totals->first);
            // Used is total less available: 100 GB with 60 GB available adds 40 GB. A negative
            // available figure is taken as 0, and a result below 0 is held there.
            disks.usedBytes = saturatingAdd(disks.usedBytes, std::max<std::int64_t>(totals->first - std::max<std::int64_t>(totals->second, 0), 0));
            disks.names.push_back(name);
        }
    }
    return disks;
}

// The presence of a status alone selects the branch. Its age is not checked here, so the caller
// must withhold an outdated one.
IvraVirtualMemorySummary makeVirtualMemorySummary(const KernelMemoryFigures& kernel,
                                                  const std::optional<PellixLiveStatus>& status,
                                                  const MountedSparseDisks& sparseDisks) {
    IvraVirtualMemorySummary summary;
    if (status) {
        // A status figure of 0 or less counts as not reported, and the kernel's figure replaces
        // it, field by field.
        summary.physicalTotalBytes = status->physicalTotalBytes > 0 ? status->physicalTotalBytes : kernel.physicalTotalBytes;
        summary.physicalUsedBytes = status->physicalUsedBytes > 0 ? status->physicalUsedBytes : kernel.physicalUsedBytes;
        summary.compressedBytes = status->compressedBytes > 0 ? status->compressedBytes : kernel.compressedBytes;
        // Total and used take their maximum separately: kernel figures of 4 GB and 1 GB with
        // status figures of 2 GB and 1.5 GB give 4 GB total and 1.5 GB used.
        summary.swapTotalBytes = std::max(kernel.swapTotalBytes, status->swapTotalBytes);
        summary.swapUsedBytes = std::max(kernel.swapUsedBytes, status->swapUsedBytes);
        summary.swapFileCount = status->swapFileCount;
        // For encryption and pressure the status replaces the kernel's values without comparison.
        summary.swapEncrypted = status->swapEncrypted;
        summary.pressureLevel = status->pressureLevel;
        summary.isPellixRunning = true;
        summary.activeDiskPoolCount = status->activeDiskPoolCount;
        summary.diskPoolVirtualBytes = status->diskPoolVirtualBytes;
        summary.diskPoolActualDiskBytes = status->diskPoolActualDiskBytes;
        summary.diskPoolNames = status->diskPoolNames;
        // The status brings its own sparse disk figures, so the scanned ones are ignored; adding
        // them could count the same image twice.
        summary.mountedSparseDiskCount = status->mountedSparseDiskCount;
        summary.sparseDiskVirtualBytes = status->sparseDiskVirtualBytes;
        summary.sparseDiskActualBytes = status->sparseDiskActualBytes;
        summary.sparseDiskNames = status->sparseDiskNames;
        summary.mountedRAMDiskCount = status->mountedRAMDiskCount;
        summary.ramDiskTotalBytes = status->ramDiskTotalBytes;
        summary.ramDiskNames = status->ramDiskNames;
        summary.frozenAppCount = status->frozenAppCount;
        summary.frozenPIDs = status->frozenPIDs;
        summary.reclaimedFromFrozenBytes = status->reclaimedFromFrozenBytes;
        return summary;
    }
    // Without a status, the pool, RAM disk, swap file and frozen app fields keep their zero or
    // empty defaults, and isPellixRunning stays false.
    summary.physicalTotalBytes = kernel.physicalTotalBytes;
    summary.physicalUsedBytes = kernel.physicalUsedBytes;
    summary.compressedBytes = kernel.compressedBytes;
    summary.swapTotalBytes = kernel.swapTotalBytes;
    summary.swapUsedBytes = kernel.swapUsedBytes;
    summary.swapEncrypted = kernel.swapEncrypted;
    summary.pressureLevel = kernel.pressureLevel;
    summary.mountedSparseDiskCount = sparseDisks.count;
    summary.sparseDiskVirtualBytes = sparseDisks.virtualBytes;
    summary.sparseDiskActualBytes = sparseDisks.usedBytes;
    summary.sparseDiskNames = sparseDisks.names;
    return summary;
}

}  // namespace ivra
