#pragma once
// The rules of the drives and snapshots tab as plain functions of the view
// model's state and the language: texts, which parts show, colours by role and
// bar geometry. The widgets only lay out what these decide, and the rules can
// be checked without a display.

#include <QColor>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"
#include "LumbraCore/Models/SnapshotRepairRecords.hpp"
#include "TessulCore/Disks/DiskRecords.hpp"
#include "TessulCore/Health/NVMeSmartEngine.hpp"

namespace lumbra::app {

/// The colours the tab's rules choose between; `rescueTintColor` gives the colour.
enum class RescueTint { white, accent, gold, success, warning, textSecondary, textMuted };
QColor rescueTintColor(RescueTint tint);

/// Every fixed caption of the tab in one language.
struct QuickAndSnapshotsCaptions {
    std::string drivesTitle, drivesSubtitle, releaseAndRemount, drivesEmpty, refresh;
    std::string rawCarve, cloneImage, unlockedBadge, systemDiskNote;
    std::string folderTitle, folderSubtitle, scanDesktop, documents, downloads, chooseFolder, shieldInVault;
    std::string snapshotTitle, snapshotSubtitle, snapshotEmpty, mountReadOnly, copyScript;
    std::string mountedPathPlaceholder, livePathPlaceholder, findDeletedDiff, restore;
    std::string scavengerTitle, scavengerSubtitle, scavengerEmpty, scavengerBanner, accessHelp, recover;
};
QuickAndSnapshotsCaptions quickAndSnapshotsCaptions(ivra::IvraLanguage language);

// MARK: drives section

struct DriveCardFlags {
    bool isUnlocked = false;    ///< an open raw session on the disk or on one of its volumes
    bool isSystemDisk = false;  ///< holds the boot volume, or internal and not a disk image
    friend bool operator==(const DriveCardFlags&, const DriveCardFlags&) = default;
};
/// `unlockedPaths` are the device paths of the open raw sessions.
DriveCardFlags driveCardFlags(const tessul::PhysicalDiskInfo& disk, const std::set<std::string>& unlockedPaths);

enum class DrivesArea { placeholders, empty, grid };
/// What the drive area shows: placeholders while the disks load, then the
/// drive grid or the empty card. An area that holds the keyboard focus
/// (`focusedArea`: a card's button, the empty card's Refresh) stays while the
/// disks load, as the disk-image block does, so the focus is not passed on.
DrivesArea drivesArea(bool isLoadingDisks, bool hasPhysicalDisks, std::optional<DrivesArea> focusedArea = std::nullopt);
inline constexpr int driveCardPlaceholderCount = 3;
/// The disk-image block shows once disks are loaded and there are images.
/// While disks load it stays when it holds the keyboard focus (`holdsFocus`):
/// hiding it would pass the focus on to the next control, where the next key
/// would act, so it keeps the images it listed until the new list arrives.
bool showsVirtualImageBlock(bool isLoadingDisks, std::size_t virtualImageCount, bool holdsFocus);
/// "Virtual Disk Images (n)".
std::string virtualImagesToggleText(std::size_t count, ivra::IvraLanguage language);

// MARK: drive card

struct DriveKindIcon {
    std::string symbol;
    RescueTint tint = RescueTint::accent;
    friend bool operator==(const DriveKindIcon&, const DriveKindIcon&) = default;
};
DriveKindIcon driveKindIcon(const tessul::PhysicalDiskInfo& disk);
/// The bus badge's text, the same in every language.
std::string driveBusBadgeText(tessul::DiskBusProtocol bus);
/// "/dev/sdb · 64.00 GB · 2 volume(s)".
std::string driveDeviceLine(const tessul::PhysicalDiskInfo& disk, ivra::IvraLanguage language);
/// The capability badge of a volume's chip ("ExFAT · Names", "NTFS · $MFT", …).
std::string volumeCapabilityBadge(const tessul::DiskVolumeInfo& volume, ivra::IvraLanguage language);
RescueTint volumeCapabilityTint(tessul::DiskFileSystemKind fileSystem);
inline constexpr std::size_t driveCardMaximumChips = 3;

struct DriveUsage {
    std::int64_t usedBytes = 0;
    std::int64_t freeBytes = 0;
    double fraction = 0;       ///< 0...1
    bool isWarning = false;    ///< fraction above 0.88
    std::string usedText;      ///< "12.00 GB used"
    std::string freeText;      ///< "52.00 GB free"
    friend bool operator==(const DriveUsage&, const DriveUsage&) = default;
};
/// The first volume with a size is measured; none when no volume reports one.
std::optional<DriveUsage> driveUsage(const std::vector<tessul::DiskVolumeInfo>& volumes, ivra::IvraLanguage language);
/// The filled part's width on a bar `width` wide: never narrower than 3.
double driveUsageFillWidth(double fraction, double width);

// MARK: NVMe health card

/// Score at least 80, no media errors and no critical warning.
bool nvmeIsHealthy(const tessul::NVMeSmartReport& report);
/// The card shows only for a present, available report.
bool showsNVMeCard(const std::optional<tessul::NVMeSmartReport>& report);
std::string nvmeTitle(const tessul::NVMeSmartReport& report, ivra::IvraLanguage language);
/// "Health 87% · 41°C · Wear 3% · 12.3 TB Written · Media Errors: 0".
std::string nvmeSummaryLine(const tessul::NVMeSmartReport& report, ivra::IvraLanguage language);

struct NVMeMetricPill {
    std::string label;
    std::string value;
    bool highlight = true;  ///< white; otherwise the warning colour
    friend bool operator==(const NVMeMetricPill&, const NVMeMetricPill&) = default;
};
/// The eight pills in their order.
std::vector<NVMeMetricPill> nvmeMetricPills(const tessul::NVMeSmartReport& report, bool isHealthy,
                                            ivra::IvraLanguage language);

// MARK: snapshot section

enum class SnapshotArea { placeholders, rows, empty };
SnapshotArea snapshotArea(bool isLoadingSnapshots, std::size_t snapshotCount);
inline constexpr int snapshotPlaceholderCount = 2;
inline constexpr std::size_t snapshotDiffRowLimit = 30;
std::size_t snapshotDiffRowsShown(std::size_t entryCount);
/// `kindLabel` · `id`.
std::string snapshotRowDetail(const APFSSnapshotInfo& snapshot);

struct FileRowText {
    std::string name;
    std::string folder;  ///< the parent folder, shortened by RescueStudioViewModel::abbreviatePath
    std::string detail;  ///< status or notes, " · ", size
    RescueTint symbolTint = RescueTint::accent;
    friend bool operator==(const FileRowText&, const FileRowText&) = default;
};
FileRowText snapshotDiffRow(const SnapshotDiffEntry& entry, ivra::IvraLanguage language);

// MARK: quick scavenger section

enum class ScavengerArea { placeholders, rows, empty };
struct ScavengerSectionState {
    bool showsBanner = false;
    ScavengerArea area = ScavengerArea::placeholders;
    std::size_t rowsShown = 0;
    bool showsRecoverAll = false;
    friend bool operator==(const ScavengerSectionState&, const ScavengerSectionState&) = default;
};
inline constexpr int scavengerPlaceholderCount = 3;
inline constexpr std::size_t scavengerRowLimit = 25;
ScavengerSectionState scavengerSectionState(bool isLoadingScavenger, bool hasFullDiskAccess, std::size_t itemCount);
/// "Recover All (n)".
std::string recoverAllCaption(std::size_t count, ivra::IvraLanguage language);
FileRowText scavengerRow(const RecoverableFileItem& item);

}  // namespace lumbra::app
