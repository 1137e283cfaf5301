#pragma once
// Kernel names of block devices and the device paths built from them. A device
// path is "/dev/" + kernel name; the names we accept are those of the disks a
// recovery tool meets on Linux: SCSI/SATA/USB (sd), virtio (vd), Xen (xvd),
// NVMe namespaces, MMC/SD cards, loop devices, device-mapper and md arrays,
// each with its partitions.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// True when `name` is a kernel block-device name of one of the accepted kinds
/// ("sdb", "sdb1", "nvme0n1p2", "mmcblk0p1", "loop3", "loop3p1", "dm-0", "md127", "md0p1", "vda2", "xvda1").
bool isAcceptedKernelName(std::string_view name);

/// True when `path` is exactly "/dev/" followed by an accepted kernel name.
bool isAcceptedDevicePath(std::string_view path);

/// The kernel name of an accepted device path, else nothing.
std::optional<std::string> kernelNameFromDevicePath(std::string_view path);

/// The whole-disk name that a partition name implies by its spelling
/// ("nvme0n1p2" -> "nvme0n1", "sdb1" -> "sdb", "dm-3" -> "dm-3"). Only for names
/// sysfs does not know (a device that is gone); live devices are resolved
/// through sysfs (BlockTopology).
std::optional<std::string> wholeDiskNameBySpelling(std::string_view name);

/// Reduces an identifier from outside ("/dev/sdb1", " sdb1\n") to a bare
/// accepted kernel name; the empty text when it is not one. Only the result
/// may reach an argument vector.
std::string sanitizeKernelName(std::string_view identifier);

/// White space and line breaks removed from both ends.
std::string trimmed(std::string_view text);

}  // namespace platform
