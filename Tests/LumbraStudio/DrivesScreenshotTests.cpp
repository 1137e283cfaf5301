// Screenshots of the drives and snapshots tab for review, in English and
// Turkish, inside the studio window: placeholders, drive cards with the image
// list collapsed and open, the NVMe card healthy and warning, snapshots
// present and none, and the scavenger's results. Written under
// <build>/rendered/LumbraStudio.

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>

#include <chrono>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraApp/Views/Drives/NVMeHealthCardView.hpp"
#include "LumbraApp/Views/Drives/QuickAndSnapshotsView.hpp"
#include "LumbraApp/Views/Drives/ScavengerSectionView.hpp"
#include "LumbraApp/Views/Drives/SnapshotSectionView.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using testing::processEvents;
using testing::settleAll;
using testing::StudioHarness;
using testing::StudioShot;

// Mounted is the default, so only sdb2 in the list below has to pass false.
tessul::DiskVolumeInfo volume(const std::string& id, const std::string& name, tessul::DiskFileSystemKind kind,
                              std::int64_t total, std::int64_t free, bool mounted = true) {
    tessul::DiskVolumeInfo v;
    v.id = id;
    v.name = name;
    v.fileSystem = kind;
    v.totalBytes = total;
    v.freeBytes = free;
    v.isMounted = mounted;
    return v;
}

// Three physical disks and two disk images, so that one list fills both the card grid and the
// collapsible image list. The ids are bare device names without /dev/, the form the other fixtures
// use too.
std::vector<tessul::PhysicalDiskInfo> screenshotDisks() {
    using Kind = tessul::DiskFileSystemKind;
    tessul::PhysicalDiskInfo internal;
    internal.id = "nvme0n1";
    internal.mediaName = "Samsung SSD 990 PRO 1TB";
    internal.sizeBytes = 1'000'204'886'016;
    internal.isInternal = true;
    internal.containsBootVolume = true;
    internal.busProtocol = tessul::DiskBusProtocol::unknown;
    internal.volumes = {volume("nvme0n1p1", "EFI", Kind::fat32, 536'870'912, 500'000'000),
                        volume("nvme0n1p2", "root", Kind::linuxExt, 999'000'000'000, 412'000'000'000)};
    tessul::PhysicalDiskInfo stick;
    stick.id = "sdb";
    stick.mediaName = "SanDisk Extreme";
    stick.sizeBytes = 64'000'000'000;
    stick.busProtocol = tessul::DiskBusProtocol::usb;
    // CAMERA has 44.9 of its 48 GB in use, about 94 percent, which puts a nearly full volume in
    // the picture beside BACKUP, the unmounted one. Together the two make up the stick's 64 GB.
    stick.volumes = {volume("sdb1", "CAMERA", Kind::exFAT, 48'000'000'000, 3'100'000'000),
                     volume("sdb2", "BACKUP", Kind::ntfs, 16'000'000'000, 9'000'000'000, false)};
    tessul::PhysicalDiskInfo card;
    card.id = "mmcblk0";
    card.mediaName = "SD Card Reader";
    card.sizeBytes = 32'000'000'000;
    card.busProtocol = tessul::DiskBusProtocol::sdCard;
    card.volumes = {volume("mmcblk0p1", "NO NAME", Kind::fat32, 31'900'000'000, 20'000'000'000)};
    tessul::PhysicalDiskInfo image;
    image.id = "loop3";
    image.mediaName = "Backup-2026.img";
    image.sizeBytes = 2'000'000'000;
    image.isDiskImage = true;
    image.busProtocol = tessul::DiskBusProtocol::diskImage;
    image.volumes = {volume("loop3p1", "archive", Kind::linuxExt, 1'990'000'000, 1'200'000'000)};
    // The copy keeps the image flag, the bus and the 2 GB size, and only the id, name and volumes
    // are replaced below. Its volume has zero total and zero free bytes, so this card has no
    // capacity to work out a usage share from.
    tessul::PhysicalDiskInfo iso = image;
    iso.id = "loop4";
    iso.mediaName = "debian-12.iso";
    iso.volumes = {volume("loop4", "Debian 12", Kind::udfIso, 0, 0)};
    return {internal, stick, card, image, iso};
}

// Wear differs little between the two reports, 3 against 9 percent. What marks the failing one is
// the spare at 8 percent, under its threshold of 10, along with two media errors and 68 degrees.
// The byte totals and the hours are shared, so the two pictures differ just where health does.
tessul::NVMeSmartReport nvmeReport(bool healthy) {
    tessul::NVMeSmartReport report;
    report.isAvailable = true;
    report.modelName = "Samsung SSD 990 PRO 1TB";
    report.percentageUsed = healthy ? 3 : 9;
    report.availableSparePercent = healthy ? 100 : 8;
    report.availableSpareThreshold = 10;
    report.temperatureCelsius = healthy ? 41 : 68;
    report.totalBytesWritten = 12.34e12;
    report.totalBytesRead = 20.1e12;
    report.powerOnHours = 4210;
    report.unsafeShutdowns = healthy ? 12 : 140;
    report.mediaErrors = healthy ? 0 : 2;
    return report;
}

// The day starts at midnight UTC and the hour is added to that, so onDay(12, 9, 11) is 9 December
// 2026, 11:00 UTC. The instant depends neither on the clock nor on the time zone of the machine.
std::chrono::system_clock::time_point onDay(int month, int day, int hour) {
    using namespace std::chrono;
    return sys_days(year(2026) / month / day) + hours(hour);
}

/// The kind a finder files a name under: by its extension, as every engine does.
RescueFileCategory kindOf(const std::string& name) {
    // The last dot decides, so "IMG_2041.JPG" gives "jpg" after lowercasing, and a name without a
    // dot looks up the empty extension. The snapshot test passes relative paths with folders in
    // them, which works because each of those file names has a dot of its own.
    const auto dot = name.rfind('.');
    return FileSignatureCatalog::category(dot == std::string::npos ? "" : ivra::asciiLowercased(name.substr(dot + 1)));
}

/// A file the quick scavenger lists from a trash folder.
RecoverableFileItem trashed(const std::string& folder, const std::string& name, std::int64_t bytes,
                            std::chrono::system_clock::time_point modified) {
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = name;
    const auto dot = name.rfind('.');
    item.fileExtension = dot == std::string::npos ? "" : ivra::asciiLowercased(name.substr(dot + 1));
    item.category = kindOf(name);
    item.sourceKind = RescueSourceKind::trashScavenge;
    // The folder has to come without a trailing slash, since the separator is added here.
    item.sourcePath = folder + "/" + name;
    item.relativeOriginalPath = name;
    item.byteLength = bytes;
    item.integrity = RescueIntegrity::excellent;
    item.modifiedAt = modified;
    item.notes = "Trash";
    return item;
}

// Each test runs once per language with a fresh harness and window. The constructor brings up the
// snapshots tab, loaded() fills the drives, and every test then sets the rest of the model by hand
// before it shoots.
class DrivesScreenshots : public ::testing::TestWithParam<ivra::IvraLanguage::Case> {
protected:
    DrivesScreenshots() {
        // The tab is switched and settled before its page is looked up. The cast gives null if the
        // page is of another type, which the Placeholders test asserts against.
        harness.model->activeTab = RescueStudioTab::snapshots;
        settleAll(harness);
        tab = dynamic_cast<QuickAndSnapshotsView*>(shot.view().tabPage(RescueStudioTab::snapshots));
    }
    // Stands in for a finished refresh: the disks are put straight into the model and the three
    // loading flags are cleared by hand, so the cards show the fixture and not the devices of the
    // machine running the test.
    void loaded() {
        harness.model->disks = screenshotDisks();
        harness.model->isLoadingDisks = false;
        harness.model->isLoadingSnapshots = false;
        harness.model->isLoadingScavenger = false;
        settleAll(harness);
    }
    // Events are processed first so that the widget's position is the laid-out one. The position
    // is taken within the scrolled content, less a margin of 20: a widget at y 640 scrolls to 620.
    // A null widget gives 0, the top, and the scroll bar clamps values outside its range.
    void scrollTo(QWidget* widget) {
        processEvents();
        const int top = widget == nullptr ? 0 : widget->mapTo(tab->scrollArea()->widget(), QPoint(0, 0)).y() - 20;
        tab->scrollArea()->verticalScrollBar()->setValue(top);
        processEvents();
    }
    // Both languages use the same picture name, so the language is handed over as well to tell the
    // two apart.
    void shoot(const std::string& name) {
        processEvents();
        testing::writeScreenshot(shot.window(), name, shot.language());
    }

    StudioHarness harness;
    StudioShot shot{harness, GetParam()};
    QuickAndSnapshotsView* tab = nullptr;
};

// loaded() is not called here: the picture shows the tab as the constructor leaves it.
TEST_P(DrivesScreenshots, Placeholders) {
    ASSERT_NE(tab, nullptr);
    shoot("drives-placeholders");
}

TEST_P(DrivesScreenshots, DrivesWithTheImageListCollapsedAndOpen) {
    loaded();
    shoot("drives-images-collapsed");
    harness.model->showVirtualDiskImages = true;
    settleAll(harness);
    shoot("drives-images-open");
    // A narrow window: two cards a row, the folder buttons wrap.
    shot.window().resize(900, 820);
    processEvents();
    // The new width reflows the cards and so moves what lies below them, which is why the folder
    // card's position is measured only after the resize.
    scrollTo(tab->folderCard());
    shoot("drives-narrow");
}

TEST_P(DrivesScreenshots, NVMeCardHealthyAndWarning) {
    loaded();
    harness.model->primaryNVMeReport = nvmeReport(true);
    harness.model->showNVMeSmartDetails = true;
    settleAll(harness);
    scrollTo(tab->nvmeCard());
    shoot("drives-nvme-healthy");
    harness.model->primaryNVMeReport = nvmeReport(false);
    settleAll(harness);
    shoot("drives-nvme-warning");
    // The failing report stays in the model, so the collapsed picture shows the header in its
    // warning state.
    harness.model->showNVMeSmartDetails = false;
    settleAll(harness);
    shoot("drives-nvme-collapsed");
}

TEST_P(DrivesScreenshots, SnapshotsPresentAndNone) {
    loaded();
    // The empty state has to be shot first, while the model holds no snapshots but its loading
    // flag is already cleared.
    scrollTo(tab->folderCard());
    shoot("drives-snapshots-none");

    APFSSnapshotInfo newer;
    newer.id = "@/.snapshots/412/snapshot";
    newer.timestampLabel = "2026-12-13-091500";
    newer.kindLabel = "Btrfs Local Snapshot";
    newer.volumeMountPoint = "/";
    newer.subvolumeID = 412;
    // The copy shares the kind and the mount point. The id, the subvolume and the label are what
    // set the two rows apart.
    APFSSnapshotInfo older = newer;
    older.id = "@/.snapshots/398/snapshot";
    older.subvolumeID = 398;
    older.timestampLabel = "2026-12-12-091500";
    harness.model->snapshots = std::vector<APFSSnapshotInfo>{newer, older};
    // The path ends in the newer snapshot's label and subvolume number, 412, so it matches the
    // first row. Nothing is mounted: the entries below only carry paths under it.
    harness.model->selectedSnapshotMountPath = "/run/lumbra/snapshots/1000/Lumbra-Snapshot-2026-12-13-091500-412";
    harness.model->selectedLiveComparePath = "/home/al/Documents";
    std::vector<SnapshotDiffEntry> entries;
    const std::tuple<const char*, std::int64_t, SnapshotDiffEntry::DiffStatus> files[] = {
        {"Thesis/chapter-3-results-final-final.docx", 184'320, SnapshotDiffEntry::DiffStatus::deletedFromLive},
        {"Budget 2027.xlsx", 41'766, SnapshotDiffEntry::DiffStatus::modifiedInLive},
        {"Photos/Holiday/IMG_2041.JPG", 3'920'114, SnapshotDiffEntry::DiffStatus::deletedFromLive}};
    for (const auto& [path, bytes, status] : files) {
        // The arguments go by position. The same relative path is appended to both the mounted and
        // the live folder, so "Budget 2027.xlsx" ends up below each of them, and the kind comes
        // from its extension.
        entries.emplace_back(Uuid::random(), newer.id, path,
                             harness.model->selectedSnapshotMountPath.get() + "/home/al/Documents/" + path,
                             std::string("/home/al/Documents/") + path, bytes, onDay(12, 12, 18), status,
                             kindOf(path));
    }
    harness.model->snapshotDiffEntries = entries;
    settleAll(harness);
    scrollTo(tab->snapshotSection());
    shoot("drives-snapshots-present");
}

TEST_P(DrivesScreenshots, ScavengerResults) {
    loaded();
    // Without full disk access, and with loading over, the section shows its banner as well as the
    // rows.
    harness.model->hasFullDiskAccess = false;
    const std::string trash = "/home/al/.local/share/Trash/files";
    // The last item comes from the trash folder a removable volume keeps for user 1000, so the
    // rows show more than one source folder.
    const std::vector<RecoverableFileItem> items = {
        trashed(trash, "Quarterly Report.docx", 48'213, onDay(12, 9, 11)),
        trashed(trash, "IMG_2041.JPG", 3'920'114, onDay(12, 2, 15)),
        trashed(trash, "draft (autosaved).odt", 22'904, onDay(12, 13, 22)),
        trashed("/media/al/SANDISK/.Trash-1000/files", "notes.md", 1'730, onDay(11, 30, 9)),
    };
    harness.model->scavengedItems = items;
    settleAll(harness);
    scrollTo(tab->scavengerSection());
    shoot("drives-scavenger-results");
}

// Five tests in two languages make ten runs.
INSTANTIATE_TEST_SUITE_P(Languages, DrivesScreenshots,
                         ::testing::Values(ivra::IvraLanguage::en, ivra::IvraLanguage::tr));

}  // namespace
}  // namespace lumbra::app
