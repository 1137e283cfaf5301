// Screenshots of the drives and snapshots tab for review, in English and
// Turkish, inside the studio window: placeholders, drive cards with the image
// list collapsed and open, the NVMe card healthy and warning, snapshots
// present and none, and the scavenger's results. Written under
// <build>/rendered/LumbraStudio.

#include <gtest/gtest.h>

#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>

#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "LumbraApp/Views/Drives/NVMeHealthCardView.hpp"
#include "LumbraApp/Views/Drives/QuickAndSnapshotsView.hpp"
#include "LumbraApp/Views/Drives/ScavengerSectionView.hpp"
#include "LumbraApp/Views/Drives/SnapshotSectionView.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using testing::processEvents;
using testing::settleAll;
using testing::StudioHarness;
using testing::writeScreenshot;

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
    tessul::PhysicalDiskInfo iso = image;
    iso.id = "loop4";
    iso.mediaName = "debian-12.iso";
    iso.volumes = {volume("loop4", "Debian 12", Kind::udfIso, 0, 0)};
    return {internal, stick, card, image, iso};
}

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

class DrivesScreenshots : public ::testing::TestWithParam<ivra::IvraLanguage::Case> {
protected:
    DrivesScreenshots() {
        harness.model->language = ivra::IvraLanguage(GetParam());
        window.resize(1280, 820);
        auto* menuBar = new QMenuBar();
        menuBar->setNativeMenuBar(false);
        for (const char* title : {"Lumbra", "File", "Edit", "Window", "Help"}) menuBar->addMenu(QString::fromLatin1(title));
        window.setMenuBar(menuBar);
        view = new MainRescueStudioView(*harness.model);
        window.setContent(view);
        harness.model->activeTab = RescueStudioTab::snapshots;
        window.show();
        settleAll(harness);
        tab = dynamic_cast<QuickAndSnapshotsView*>(view->tabPage(RescueStudioTab::snapshots));
    }
    ivra::IvraLanguage language() const { return ivra::IvraLanguage(GetParam()); }
    void loaded() {
        harness.model->disks = screenshotDisks();
        harness.model->isLoadingDisks = false;
        harness.model->isLoadingSnapshots = false;
        harness.model->isLoadingScavenger = false;
        settleAll(harness);
    }
    void scrollTo(QWidget* widget) {
        processEvents();
        const int top = widget == nullptr ? 0 : widget->mapTo(tab->scrollArea()->widget(), QPoint(0, 0)).y() - 20;
        tab->scrollArea()->verticalScrollBar()->setValue(top);
        processEvents();
    }
    void shoot(const std::string& name) {
        processEvents();
        writeScreenshot(window, name, language());
    }

    StudioHarness harness;
    ivra::ui::IvraStudioWindow window;
    MainRescueStudioView* view = nullptr;
    QuickAndSnapshotsView* tab = nullptr;
};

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
    window.resize(900, 820);
    processEvents();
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
    harness.model->showNVMeSmartDetails = false;
    settleAll(harness);
    shoot("drives-nvme-collapsed");
}

TEST_P(DrivesScreenshots, SnapshotsPresentAndNone) {
    loaded();
    scrollTo(tab->folderCard());
    shoot("drives-snapshots-none");

    APFSSnapshotInfo newer;
    newer.id = "@/.snapshots/412/snapshot";
    newer.timestampLabel = "2026-12-13-091500";
    newer.kindLabel = "Btrfs Local Snapshot";
    APFSSnapshotInfo older = newer;
    older.id = "@/.snapshots/398/snapshot";
    older.timestampLabel = "2026-12-12-091500";
    harness.model->snapshots = std::vector<APFSSnapshotInfo>{newer, older};
    harness.model->selectedSnapshotMountPath = "/run/lumbra/snapshots/1000/Lumbra-Snapshot-2026-12-13-091500-412";
    harness.model->selectedLiveComparePath = "/home/al/Documents";
    std::vector<SnapshotDiffEntry> entries;
    const std::pair<const char*, SnapshotDiffEntry::DiffStatus> files[] = {
        {"Thesis/chapter-3-results-final-final.docx", SnapshotDiffEntry::DiffStatus::deletedFromLive},
        {"Budget 2027.xlsx", SnapshotDiffEntry::DiffStatus::modifiedInLive},
        {"Photos/Holiday/IMG_2041.JPG", SnapshotDiffEntry::DiffStatus::deletedFromLive}};
    for (const auto& [path, status] : files) {
        SnapshotDiffEntry entry;
        entry.id = Uuid::random();
        entry.relativePath = path;
        entry.liveFilePath = std::string("/home/al/Documents/") + path;
        entry.fileSize = 184'320;
        entry.status = status;
        entry.category = status == SnapshotDiffEntry::DiffStatus::modifiedInLive ? RescueFileCategory::document
                                                                                 : RescueFileCategory::photo;
        entries.push_back(entry);
    }
    harness.model->snapshotDiffEntries = entries;
    settleAll(harness);
    scrollTo(tab->snapshotSection());
    shoot("drives-snapshots-present");
}

TEST_P(DrivesScreenshots, ScavengerResults) {
    loaded();
    harness.model->hasFullDiskAccess = false;
    std::vector<RecoverableFileItem> items;
    const char* names[] = {"Quarterly Report.docx", "IMG_2041.JPG", "draft (autosaved).pages.odt", "notes.md"};
    for (const char* name : names) {
        RecoverableFileItem item;
        item.id = Uuid::random();
        item.displayName = name;
        item.category = RescueFileCategory::document;
        item.sourcePath = std::string("/root/.local/share/Trash/files/") + name;
        item.byteLength = 48'213;
        item.notes = "Trash";
        items.push_back(item);
    }
    items[1].category = RescueFileCategory::photo;
    items[3].sourcePath = "/media/al/SANDISK/.Trash-1000/files/notes.md";
    harness.model->scavengedItems = items;
    settleAll(harness);
    scrollTo(tab->scavengerSection());
    shoot("drives-scavenger-results");
}

INSTANTIATE_TEST_SUITE_P(Languages, DrivesScreenshots,
                         ::testing::Values(ivra::IvraLanguage::en, ivra::IvraLanguage::tr));

}  // namespace
}  // namespace lumbra::app
