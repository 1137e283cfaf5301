/*
 * Turns disk, NVMe, snapshot and scavenger data into what the drives and snapshots tab displays:
 * texts in the chosen language, symbols, tints, flags, and which area a section shows. These are
 * free functions that keep no state between calls, so a view can call them again whenever its data
 * or language changes. The card views hold the widgets, while the thresholds and wording decisions
 * stay here. Tints are passed around as RescueTint values and become real colours only in
 * rescueTintColor.
 */
#include "LumbraApp/Views/Drives/QuickAndSnapshotsPresentation.hpp"

#include <algorithm>
#include <filesystem>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "IvraKit/Foundation/NumberFormat.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "LumbraApp/ViewModels/CarveResultList.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/ViewModels/StudioLinuxWording.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

namespace lumbra::app {

namespace {

// Both texts are built before the call, so a caller that joins numbers into them does so for both
// languages and one is dropped. The views may point into temporaries, because the result is an
// owned string.
std::string tr(std::string_view en, std::string_view trText, ivra::IvraLanguage language) {
    return ivra::ivraText(en, trText, std::nullopt, language);
}

constexpr std::string_view separator = " \xC2\xB7 ";  // space, middle dot, space

/// Decimals with a full stop whatever the process locale.
std::string fixed(double value, int decimals) { return ivra::numberformat::fixed(value, decimals); }

}  // namespace

QColor rescueTintColor(RescueTint tint) {
    using ivra::IvraGlassTokens;
    // There is no default case, so a compiler that checks enum switches can point out a tint that
    // was added but not mapped here.
    switch (tint) {
        case RescueTint::white: return Qt::white;
        case RescueTint::accent: return RescueVisualStyle::accent();
        case RescueTint::gold: return RescueVisualStyle::gold();
        case RescueTint::success: return RescueVisualStyle::success();
        case RescueTint::warning: return RescueVisualStyle::warning();
        case RescueTint::textSecondary: return ivra::ui::toQColor(IvraGlassTokens::textSecondary);
        case RescueTint::textMuted: return ivra::ui::toQColor(IvraGlassTokens::textMuted);
    }
    // Reached only for a value that matches none of the cases; white keeps the text visible on the
    // dark cards.
    return Qt::white;
}

QuickAndSnapshotsCaptions quickAndSnapshotsCaptions(ivra::IvraLanguage language) {
    namespace wording = linuxWording;
    // Some captions come from the linuxWording pairs and the others are written out below. Both
    // routes go through tr, so one language applies to the whole set.
    const auto pick = [&](const wording::Pair& pair) { return tr(pair.en, pair.tr, language); };
    QuickAndSnapshotsCaptions c;
    c.drivesTitle = tr("Connected Drives & Media", "Bağlı Diskler ve Medya", language);
    c.drivesSubtitle = pick(wording::drivesSubtitle);
    c.releaseAndRemount = tr("Release & Remount", "Kilidi Kapat & Bağla", language);
    c.drivesEmpty = tr("No physical drives detected. Connect an external USB/SD drive or click Refresh.",
                       "Fiziksel disk algılanmadı. Harici bir USB/SD disk bağlayın veya Yenile'ye tıklayın.", language);
    c.refresh = tr("Refresh", "Yenile", language);
    c.rawCarve = tr("Raw Carve", "Ham Tara", language);
    c.cloneImage = tr("Clone Image", "Adli İmaj Al", language);
    c.unlockedBadge = tr("RO UNLOCKED", "RO AÇIK", language);
    c.systemDiskNote = pick(wording::systemDiskNote);
    c.folderTitle = tr("Desktop & Folder Rescue (Zero-Root)", "Masaüstü & Klasör Kurtarma (Yönetici İzni Gerekmez)",
                       language);
    c.folderSubtitle = pick(wording::folderRescueSubtitle);
    c.scanDesktop = tr("Scan Desktop", "Masaüstünü Tara", language);
    c.documents = tr("Documents", "Belgeler", language);
    c.downloads = tr("Downloads", "İndirilenler", language);
    c.chooseFolder = tr("Choose Folder…", "Klasör Seç & Tara…", language);
    c.shieldInVault = tr("Shield in Recovery Vault", "Kurtarma Kasası'nda Koru", language);
    c.snapshotTitle = pick(wording::snapshotSectionTitle);
    c.snapshotSubtitle = pick(wording::snapshotSectionSubtitle);
    c.snapshotEmpty = pick(wording::snapshotEmptyText);
    c.mountReadOnly = tr("Mount Read-Only", "Salt-Okunur Bağla", language);
    c.copyScript = tr("Copy Script", "Komut Kopyala", language);
    c.mountedPathPlaceholder = tr("Mounted snapshot subfolder path…", "Bağlı snapshot alt klasörü…", language);
    c.livePathPlaceholder = tr("Live folder to compare…", "Karşılaştırılacak canlı klasör…", language);
    c.findDeletedDiff = tr("Find Deleted Diff", "Silinen Farkı Bul", language);
    c.restore = tr("Restore", "Geri Yükle", language);
    c.scavengerTitle = tr("Quick Scavenger (Trash & App AutoSave)", "Hızlı Avcı (Çöp Kutusu & Oto-Kayıtlar)", language);
    c.scavengerSubtitle = pick(wording::scavengerSubtitle);
    c.scavengerEmpty = tr("No items found in Trash or AutoSave caches.",
                          "Çöp Kutusu veya oto-kayıt önbelleklerinde dosya bulunamadı.", language);
    c.scavengerBanner = pick(wording::scavengerAccessBanner);
    c.accessHelp = pick(wording::diskAccessHelpButton);
    c.recover = tr("Recover", "Kurtar", language);
    return c;
}

// MARK: drives section

DriveCardFlags driveCardFlags(const tessul::PhysicalDiskInfo& disk, const std::set<std::string>& unlockedPaths) {
    DriveCardFlags flags;
    // A disk counts as unlocked when its own raw path is in the set or when the path of at least
    // one of its volumes is. A volume with id sdb1 matches the entry /dev/sdb1, so one open
    // partition marks the whole card.
    flags.isUnlocked = unlockedPaths.contains(disk.rawDevicePath());
    for (const auto& volume : disk.volumes)
        if (unlockedPaths.contains("/dev/" + volume.id)) flags.isUnlocked = true;
    // An internal disk counts as a system disk even without the boot volume, which keeps the carve
    // and clone buttons off its card. An internal disk image does not, unless it contains the boot
    // volume.
    flags.isSystemDisk = disk.containsBootVolume || (disk.isInternal && !disk.isDiskImage);
    return flags;
}

DrivesArea drivesArea(bool isLoadingDisks, bool hasPhysicalDisks, std::optional<DrivesArea> focusedArea) {
    // Loading is tested first, whatever disks are already known. The area passed in as focused
    // stays up during a reload, so the focused widget is not swapped for placeholders; with no
    // such area the placeholders show.
    if (isLoadingDisks) return focusedArea.value_or(DrivesArea::placeholders);
    return hasPhysicalDisks ? DrivesArea::grid : DrivesArea::empty;
}

bool showsVirtualImageBlock(bool isLoadingDisks, std::size_t virtualImageCount, bool holdsFocus) {
    // Loading hides the block unless it holds the focus. With a count of zero it is hidden in
    // every case, focus or not.
    return virtualImageCount > 0 && (!isLoadingDisks || holdsFocus);
}

std::string virtualImagesToggleText(std::size_t count, ivra::IvraLanguage language) {
    return tr("Virtual Disk Images (", "Sanal Disk İmajları (", language) + std::to_string(count) + ")";
}

// MARK: drive card

DriveKindIcon driveKindIcon(const tessul::PhysicalDiskInfo& disk) {
    // The tests run from the most specific to the general, and the first match wins: an internal
    // disk image gets the optical drive symbol because it is caught before the plain internal
    // test. Only a disk that is neither internal, an image, an APFS container nor the boot disk
    // reaches the gold external symbol.
    if (disk.isInternal && disk.isDiskImage) return {"opticaldiscdrive.fill", RescueTint::accent};
    if (disk.isInternal) return {"internaldrive.fill", RescueTint::accent};
    if (disk.isDiskImage) return {"opticaldiscdrive.fill", RescueTint::accent};
    if (disk.isVirtualAPFSContainer || disk.containsBootVolume) return {"internaldrive.fill", RescueTint::accent};
    return {"externaldrive.fill", RescueTint::gold};
}

std::string driveBusBadgeText(tessul::DiskBusProtocol bus) { return std::string(tessul::rawValue(bus)); }

std::string driveDeviceLine(const tessul::PhysicalDiskInfo& disk, ivra::IvraLanguage language) {
    // The count covers all volumes of the disk, including those the card has no chip for. A disk
    // sdb with two volumes starts with "/dev/sdb" and ends in "2 volume(s)", with the formatted
    // size between them.
    return "/dev/" + disk.id + std::string(separator) + ivra::IvraByteFormatter::format(disk.sizeBytes) +
           std::string(separator) + std::to_string(disk.volumes.size()) + " " + tr("volume(s)", "birim", language);
}

std::string volumeCapabilityBadge(const tessul::DiskVolumeInfo& volume, ivra::IvraLanguage language) {
    using tessul::DiskFileSystemKind;
    // Only the exFAT badge differs between the languages; the other texts are the same in both.
    // The return after the switch covers a value outside the listed kinds with the same text as
    // unknown.
    switch (volume.fileSystem) {
        case DiskFileSystemKind::apfs: return "APFS";
        case DiskFileSystemKind::exFAT: return tr("ExFAT \xC2\xB7 Names", "ExFAT \xC2\xB7 Orijinal Ad", language);
        case DiskFileSystemKind::fat32: return "FAT32 \xC2\xB7 LFN";
        case DiskFileSystemKind::ntfs: return "NTFS \xC2\xB7 $MFT";
        case DiskFileSystemKind::hfsPlus: return "HFS+";
        case DiskFileSystemKind::udfIso: return "UDF/ISO";
        case DiskFileSystemKind::linuxExt: return "ext4 \xC2\xB7 Inodes";
        case DiskFileSystemKind::unknown: return "Other";
    }
    return "Other";
}

RescueTint volumeCapabilityTint(tessul::DiskFileSystemKind fileSystem) {
    using tessul::DiskFileSystemKind;
    switch (fileSystem) {
        case DiskFileSystemKind::exFAT:
        case DiskFileSystemKind::fat32:
        case DiskFileSystemKind::ntfs: return RescueTint::gold;
        // Everything outside the three kinds above, unknown included, gets the quiet secondary
        // colour, so a new file system needs no change here unless it should be gold.
        default: return RescueTint::textSecondary;
    }
}

std::optional<DriveUsage> driveUsage(const std::vector<tessul::DiskVolumeInfo>& volumes, ivra::IvraLanguage language) {
    // The first volume with a size stands for the whole disk; sizes are not added up. The test for
    // a size above zero also protects the division below, and with no such volume the result is
    // empty and no bar is shown.
    const auto measured =
        std::find_if(volumes.begin(), volumes.end(), [](const auto& volume) { return volume.totalBytes > 0; });
    if (measured == volumes.end()) return std::nullopt;
    DriveUsage usage;
    // A volume may report more free space than its size (reserved blocks, a
    // stale statfs): that counts as nothing used, not as a negative bar.
    usage.usedBytes = measured->freeBytes >= measured->totalBytes ? 0 : measured->totalBytes - measured->freeBytes;
    // The free figure is passed on as reported, even when it exceeds the volume's size; only the
    // used figure is held at zero.
    usage.freeBytes = measured->freeBytes;
    double fraction = static_cast<double>(usage.usedBytes) / static_cast<double>(measured->totalBytes);
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // up as 0 and not just negative values.
    if (!(fraction >= 0)) fraction = 0;
    usage.fraction = std::min(fraction, 1.0);
    // With 1000 bytes in total and 100 free, 900 are used and the fraction is 0.9, which warns.
    // With 120 free it is exactly 0.88 and does not, because the limit itself is still allowed.
    usage.isWarning = usage.fraction > 0.88;
    usage.usedText = ivra::IvraByteFormatter::format(usage.usedBytes) + " " + tr("used", "dolu", language);
    usage.freeText = ivra::IvraByteFormatter::format(usage.freeBytes) + " " + tr("free", "boş", language);
    return usage;
}

// The fill never gets narrower than 3, so a nearly empty volume still shows a mark. On a width of
// 120, a fraction of 0.5 gives 60, while 0.01 would give 1.2 and is raised to 3. A fraction of 0
// also gives 3.
double driveUsageFillWidth(double fraction, double width) { return std::max(fraction * width, 3.0); }

// MARK: NVMe health card

bool nvmeIsHealthy(const tessul::NVMeSmartReport& report) {
    // All three conditions must hold. A score of 80 passes and 79 does not, and a single media
    // error or any critical warning bit fails the drive however high its score is.
    return report.healthScore() >= 80 && report.mediaErrors == 0 && report.criticalWarning == 0;
}

// The check for a value comes first, as reading isAvailable from an empty optional would be
// undefined behaviour.
bool showsNVMeCard(const std::optional<tessul::NVMeSmartReport>& report) { return report && report->isAvailable; }

std::string nvmeTitle(const tessul::NVMeSmartReport& report, ivra::IvraLanguage language) {
    return tr("NVMe S.M.A.R.T. Health Monitor \xE2\x80\x94 ", "NVMe S.M.A.R.T. Disk Sağlığı \xE2\x80\x94 ", language) +
           report.modelName;
}

// With score 97, 41 degrees, 3 percent used, 12.34 TB written and no media errors, the English
// line reads "Health 97% · 41°C · Wear 3% · 12.3 TB Written · Media Errors: 0". The numbers common
// to both languages are placed between the calls to tr, while the percentages go inside them
// because the place of the sign differs.
std::string nvmeSummaryLine(const tessul::NVMeSmartReport& report, ivra::IvraLanguage language) {
    const std::string score = std::to_string(report.healthScore());
    const std::string wear = std::to_string(report.percentageUsed);
    const std::string written = fixed(report.totalTerabytesWritten(), 1);
    // Held as a std::string so that it can be joined with + to the literals and numbers around it.
    // The degree sign below is a separate literal from the C because a hex escape swallows every
    // hex digit that follows it, and C is one.
    const std::string dot(separator);
    // Turkish writes the percent sign before the number.
    return tr("Health " + score + "%" + dot, "Sağlık %" + score + dot, language) +
           std::to_string(report.temperatureCelsius) +
           tr("\xC2\xB0" "C" + dot + "Wear " + wear + "%" + dot, "\xC2\xB0" "C" + dot + "Aşınma %" + wear + dot,
              language) +
           written + tr(" TB Written" + dot + "Media Errors: ", " TB Yazıldı" + dot + "Medya Hatası: ", language) +
           std::to_string(report.mediaErrors);
}

std::vector<NVMeMetricPill> nvmeMetricPills(const tessul::NVMeSmartReport& report, bool isHealthy,
                                            ivra::IvraLanguage language) {
    // The order is the order of the pills on the card. The last field of each entry is true while
    // the value is acceptable: 59 degrees is, 60 is not; spare blocks exactly at the drive's
    // threshold still are; 99 unsafe shutdowns are, 100 are not. The totals and the hours are
    // plain information and never warn. Terabytes read are decimal, so 2,500,000,000,000 bytes
    // show as "2.50 TB".
    return {
        {tr("Health Score", "Sağlık Skoru", language), std::to_string(report.healthScore()) + "%", isHealthy},
        {tr("Temperature", "Sıcaklık", language), std::to_string(report.temperatureCelsius) + " \xC2\xB0" "C",
         report.temperatureCelsius < 60},
        {tr("Available Spare", "Yedek Blok", language), std::to_string(report.availableSparePercent) + "%",
         report.availableSparePercent >= report.availableSpareThreshold},
        {tr("Total Written", "Toplam Yazılan", language), fixed(report.totalTerabytesWritten(), 2) + " TB", true},
        {tr("Total Read", "Toplam Okunan", language), fixed(report.totalBytesRead / 1e12, 2) + " TB", true},
        {tr("Power-On Hours", "Çalışma Saati", language), std::to_string(report.powerOnHours) + " h", true},
        {tr("Unsafe Shutdowns", "Güvensiz Kapanma", language), std::to_string(report.unsafeShutdowns),
         report.unsafeShutdowns < 100},
        {tr("Media Errors", "Medya Hatası", language), std::to_string(report.mediaErrors), report.mediaErrors == 0},
    };
}

// MARK: snapshot section

SnapshotArea snapshotArea(bool isLoadingSnapshots, std::size_t snapshotCount) {
    // Unlike drivesArea, this takes no focused area, so loading always brings the placeholders,
    // even when snapshots are already listed.
    if (isLoadingSnapshots) return SnapshotArea::placeholders;
    return snapshotCount > 0 ? SnapshotArea::rows : SnapshotArea::empty;
}

// Caps the rows made for a long comparison; a shorter list is shown whole, and an empty one gives
// 0.
std::size_t snapshotDiffRowsShown(std::size_t entryCount) { return std::min(entryCount, snapshotDiffRowLimit); }

std::string snapshotRowDetail(const APFSSnapshotInfo& snapshot) {
    return snapshot.kindLabel + std::string(separator) + snapshot.id;
}

FileRowText snapshotDiffRow(const SnapshotDiffEntry& entry, ivra::IvraLanguage language) {
    // Any status other than modifiedInLive is worded and tinted as deleted, so a further status
    // would need its own branch here.
    const bool modified = entry.status == SnapshotDiffEntry::DiffStatus::modifiedInLive;
    FileRowText row;
    // The name is the last part of the path inside the snapshot, so "Docs/a.txt" gives "a.txt".
    // The folder on the next line comes from the live path instead, which tells the user where the
    // file belongs on the running system.
    row.name = std::filesystem::path(entry.relativePath).filename().string();
    row.folder = RescueStudioViewModel::abbreviatePath(parentFolderOf(entry.liveFilePath));
    row.detail = (modified ? tr("Modified", "Değişmiş", language) : tr("Deleted", "Silinmiş", language)) +
                 std::string(separator) + ivra::IvraByteFormatter::format(entry.fileSize);
    row.symbolTint = modified ? RescueTint::gold : RescueTint::accent;
    return row;
}

// MARK: quick scavenger section

ScavengerSectionState scavengerSectionState(bool isLoadingScavenger, bool hasFullDiskAccess, std::size_t itemCount) {
    ScavengerSectionState state;
    // The banner does not depend on the area: without full disk access it appears above found
    // items as well as above the empty text, but never while loading.
    state.showsBanner = !isLoadingScavenger && !hasFullDiskAccess;
    // Depends on the count alone, so the button stays during a reload if items are still held.
    state.showsRecoverAll = itemCount > 0;
    if (isLoadingScavenger) {
        state.area = ScavengerArea::placeholders;
    } else if (itemCount > 0) {
        state.area = ScavengerArea::rows;
        // Set only in this branch; while loading or with no items, rowsShown keeps the default of
        // a fresh state. The cap limits the rows and not the number of items the section knows.
        state.rowsShown = std::min(itemCount, scavengerRowLimit);
    } else {
        state.area = ScavengerArea::empty;
    }
    return state;
}

std::string recoverAllCaption(std::size_t count, ivra::IvraLanguage language) {
    return tr("Recover All (", "Tümünü Kurtar (", language) + std::to_string(count) + ")";
}

FileRowText scavengerRow(const RecoverableFileItem& item) {
    FileRowText row;
    row.name = item.displayName;
    row.folder = RescueStudioViewModel::abbreviatePath(parentFolderOf(item.sourcePath));
    // The notes take the place that the deleted or modified word has in snapshotDiffRow, so both
    // kinds of row share one layout. The tint is fixed here, since these items have no status to
    // tell apart.
    row.detail = item.notes + std::string(separator) + ivra::IvraByteFormatter::format(item.byteLength);
    row.symbolTint = RescueTint::accent;
    return row;
}

}  // namespace lumbra::app
