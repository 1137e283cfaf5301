#pragma once
// One physical (whole) disk and one volume, as the disk tool describes them:
// the shared vocabulary of the disk services. Identifiers are kernel names.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Foundation/Json.hpp"

namespace tessul {

/// File-system kind; persisted as its display label.
enum class DiskFileSystemKind { apfs, exFAT, fat32, ntfs, hfsPlus, udfIso, linuxExt, unknown };

inline constexpr std::array<DiskFileSystemKind, 8> allDiskFileSystemKinds = {
    DiskFileSystemKind::apfs,   DiskFileSystemKind::exFAT,    DiskFileSystemKind::fat32,
    DiskFileSystemKind::ntfs,   DiskFileSystemKind::hfsPlus,  DiskFileSystemKind::udfIso,
    DiskFileSystemKind::linuxExt, DiskFileSystemKind::unknown};

std::string_view rawValue(DiskFileSystemKind kind);
std::optional<DiskFileSystemKind> diskFileSystemKindFromRawValue(std::string_view text);
/// Classifies the free-text file-system name a tool reports (blkid's TYPE
/// "vfat", "ext4", "ntfs3", "iso9660" ... or a disk-tool name); the first
/// keyword found decides.
DiskFileSystemKind detectFileSystemKind(std::string_view text);

/// Bus kind of the carrying device; persisted as its display label.
enum class DiskBusProtocol { appleFabric, thunderbolt, usb, sata, sdCard, diskImage, network, unknown };

inline constexpr std::array<DiskBusProtocol, 8> allDiskBusProtocols = {
    DiskBusProtocol::appleFabric, DiskBusProtocol::thunderbolt, DiskBusProtocol::usb,     DiskBusProtocol::sata,
    DiskBusProtocol::sdCard,      DiskBusProtocol::diskImage,   DiskBusProtocol::network, DiskBusProtocol::unknown};

std::string_view rawValue(DiskBusProtocol bus);
std::optional<DiskBusProtocol> diskBusProtocolFromRawValue(std::string_view text);
/// Classifies a bus text (lsblk's TRAN: "nvme", "usb", "sata", "mmc" ...).
DiskBusProtocol detectBusProtocol(std::string_view bus, bool isDiskImage, bool isVirtual);

/// Tabs of the disk-utility workspace.
enum class DiskWorkspaceTab { drives, locks, flasher, benchmark, vaults };
inline constexpr std::array<DiskWorkspaceTab, 5> allDiskWorkspaceTabs = {
    DiskWorkspaceTab::drives, DiskWorkspaceTab::locks, DiskWorkspaceTab::flasher, DiskWorkspaceTab::benchmark,
    DiskWorkspaceTab::vaults};
std::string_view rawValue(DiskWorkspaceTab tab);
std::optional<DiskWorkspaceTab> diskWorkspaceTabFromRawValue(std::string_view text);

struct DiskVolumeInfo {
    std::string id;
    std::string wholeDiskID;
    std::string name;
    std::optional<std::string> mountPoint;
    std::string fileSystemRaw;
    DiskFileSystemKind fileSystem = DiskFileSystemKind::unknown;
    std::int64_t totalBytes = 0;
    std::int64_t freeBytes = 0;
    bool isMounted = false;
    bool isReadOnly = false;
    bool isInternal = false;
    bool isRemovable = false;
    bool isEjectable = false;
    bool isDiskImage = false;
    bool isBootVolume = false;
    DiskBusProtocol busProtocol = DiskBusProtocol::unknown;
    std::optional<std::string> uuid;
    std::string deviceModel;

    DiskVolumeInfo() = default;
    /// Every field in order; negative byte counts are stored as 0.
    DiskVolumeInfo(std::string id, std::string wholeDiskID, std::string name, std::optional<std::string> mountPoint,
                   std::string fileSystemRaw, DiskFileSystemKind fileSystem, std::int64_t totalBytes,
                   std::int64_t freeBytes, bool isMounted, bool isReadOnly, bool isInternal, bool isRemovable,
                   bool isEjectable, bool isDiskImage, bool isBootVolume, DiskBusProtocol busProtocol,
                   std::optional<std::string> uuid, std::string deviceModel);

    std::int64_t usedBytes() const;
    double usedFraction() const;
    bool isExternal() const { return !isInternal && !isDiskImage; }
    bool isNTFSReadOnly() const { return isReadOnly && fileSystem == DiskFileSystemKind::ntfs; }
    bool canSafelyEject() const;

    bool operator==(const DiskVolumeInfo&) const = default;
};

struct PhysicalDiskInfo {
    std::string id;
    std::string mediaName;
    std::string deviceModel;
    std::int64_t sizeBytes = 0;
    bool isInternal = false;
    bool isRemovable = false;
    bool isEjectable = false;
    bool isDiskImage = false;
    bool isVirtualAPFSContainer = false;
    bool containsBootVolume = false;
    DiskBusProtocol busProtocol = DiskBusProtocol::unknown;
    std::string partitionScheme;
    std::string smartStatusText;
    std::vector<DiskVolumeInfo> volumes;

    PhysicalDiskInfo() = default;
    /// Every field in order; a negative size is stored as 0.
    PhysicalDiskInfo(std::string id, std::string mediaName, std::string deviceModel, std::int64_t sizeBytes,
                     bool isInternal, bool isRemovable, bool isEjectable, bool isDiskImage,
                     bool isVirtualAPFSContainer, bool containsBootVolume, DiskBusProtocol busProtocol,
                     std::string partitionScheme, std::string smartStatusText, std::vector<DiskVolumeInfo> volumes);

    bool isExternalPhysical() const {
        return !isInternal && !isDiskImage && !isVirtualAPFSContainer && !containsBootVolume;
    }
    /// Linux has no separate raw node: both paths are "/dev/" + id.
    std::string rawDevicePath() const { return "/dev/" + id; }
    std::string blockDevicePath() const { return "/dev/" + id; }
    std::string displayTitle() const;

    bool operator==(const PhysicalDiskInfo&) const = default;
};

ivra::json::Value toJson(const DiskVolumeInfo& volume);
ivra::json::Value toJson(const PhysicalDiskInfo& disk);
/// Strict readers: throw ivra::json::JsonError for a missing key, a wrong type
/// or an unknown enumeration text. Stored numbers are taken as written.
DiskVolumeInfo diskVolumeInfoFromJson(const ivra::json::Value& value);
PhysicalDiskInfo physicalDiskInfoFromJson(const ivra::json::Value& value);

}  // namespace tessul

/// Hashes agree with ==: every field counts.
template <>
struct std::hash<tessul::DiskVolumeInfo> {
    std::size_t operator()(const tessul::DiskVolumeInfo& volume) const noexcept;
};

template <>
struct std::hash<tessul::PhysicalDiskInfo> {
    std::size_t operator()(const tessul::PhysicalDiskInfo& disk) const noexcept;
};
