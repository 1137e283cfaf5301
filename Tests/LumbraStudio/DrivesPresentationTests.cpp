// The drives and snapshots tab's rules without a display: drive card lines,
// flags and usage bars, the NVMe card's texts and pill colours, the section
// states and row caps, and the folder texts.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

#include "LumbraApp/Views/Drives/QuickAndSnapshotsPresentation.hpp"

namespace lumbra::app {
namespace {

using ivra::IvraLanguage;
using tessul::DiskBusProtocol;
using tessul::DiskFileSystemKind;
using tessul::DiskVolumeInfo;
using tessul::NVMeSmartReport;
using tessul::PhysicalDiskInfo;

// Checks the rules behind the drives and snapshots tab by calling plain presentation functions and
// comparing the texts, flags, tints and numbers they return; no widget is created. Small builders
// make volumes, disks and health reports with harmless defaults, and a test then changes just the
// fields its rule depends on. Most rules are laid out as tables with cases on both sides of a
// threshold. Two tests touch state of the whole process, the numeric locale and the HOME variable,
// and both put it back afterwards.
const IvraLanguage en(IvraLanguage::en);
const IvraLanguage turkish(IvraLanguage::tr);

// The id doubles as the name. `free` is not held to `total`, which the usage table needs for its
// case with more free bytes than the volume has.
DiskVolumeInfo volume(std::string id, std::int64_t total, std::int64_t free,
                      DiskFileSystemKind kind = DiskFileSystemKind::exFAT) {
    DiskVolumeInfo v;
    v.id = std::move(id);
    v.name = v.id;
    v.fileSystem = kind;
    v.totalBytes = total;
    v.freeBytes = free;
    return v;
}

// Fields not set here keep their defaults, and the tests rely on those describing an external disk
// that is neither an image nor the boot disk.
PhysicalDiskInfo disk(std::string id, std::int64_t size, std::vector<DiskVolumeInfo> volumes) {
    PhysicalDiskInfo d;
    d.id = std::move(id);
    d.sizeBytes = size;
    d.volumes = std::move(volumes);
    return d;
}

// The defaults stay clear of the warning limits: full spare against a threshold of 10, 7 unsafe
// shutdowns, no media errors. 12.34e12 bytes written tells the two roundings apart, 12.3 TB in the
// summary line and 12.34 TB in the pill.
NVMeSmartReport report(int used, int temperature, std::uint64_t mediaErrors = 0, double written = 12.34e12) {
    NVMeSmartReport r;
    r.isAvailable = true;
    r.modelName = "Samsung 990";
    r.percentageUsed = used;
    r.temperatureCelsius = temperature;
    r.availableSparePercent = 100;
    r.availableSpareThreshold = 10;
    r.totalBytesWritten = written;
    r.totalBytesRead = 3.5e12;
    r.powerOnHours = 1234;
    r.unsafeShutdowns = 7;
    r.mediaErrors = mediaErrors;
    return r;
}

TEST(DrivesPresentation, DeviceLineCountsEveryVolumeInBothLanguages) {
    struct Case {
        PhysicalDiskInfo disk;
        IvraLanguage language;
        std::string line;
    };
    // Sizes are decimal with two places, so 64,000,000,000 bytes read as 64.00 GB, while zero is a
    // bare "0 B". The volume count is printed even when it is 0. The escaped bytes are the UTF-8
    // form of the middle dot.
    const std::vector<Case> cases = {
        {disk("sdb", 64'000'000'000, {volume("sdb1", 1, 0), volume("sdb2", 1, 0)}), en,
         "/dev/sdb \xC2\xB7 64.00 GB \xC2\xB7 2 volume(s)"},
        {disk("sdb", 64'000'000'000, {volume("sdb1", 1, 0), volume("sdb2", 1, 0)}), turkish,
         "/dev/sdb \xC2\xB7 64.00 GB \xC2\xB7 2 birim"},
        {disk("loop3", 0, {}), en, "/dev/loop3 \xC2\xB7 0 B \xC2\xB7 0 volume(s)"},
        {disk("nvme0n1", 1'000'000'000'000,
              {volume("a", 1, 0), volume("b", 1, 0), volume("c", 1, 0), volume("d", 1, 0), volume("e", 1, 0)}),
         en, "/dev/nvme0n1 \xC2\xB7 1.00 TB \xC2\xB7 5 volume(s)"},
    };
    for (const auto& c : cases) EXPECT_EQ(driveDeviceLine(c.disk, c.language), c.line);
}

TEST(DrivesPresentation, FlagsFollowSessionsOnTheDiskOrAVolumeAndTheSystemDiskRule) {
    PhysicalDiskInfo external = disk("sdb", 1, {volume("sdb1", 1, 0), volume("sdb2", 1, 0)});
    EXPECT_EQ(driveCardFlags(external, {}), (DriveCardFlags{false, false}));
    EXPECT_EQ(driveCardFlags(external, {"/dev/sdb"}), (DriveCardFlags{true, false}));
    // A session on one volume is enough to mark the card of the whole disk.
    EXPECT_EQ(driveCardFlags(external, {"/dev/sdb2"}), (DriveCardFlags{true, false}));
    // "/dev/sdb3" starts with the disk's own path but is none of its volumes, so sessions must be
    // matched by whole paths and not by prefix.
    EXPECT_EQ(driveCardFlags(external, {"/dev/sdc", "/dev/sdb3"}), (DriveCardFlags{false, false}));

    // Works on a copy, so `external` stays unchanged as the starting point for the later variants.
    PhysicalDiskInfo internalImage = external;
    internalImage.isInternal = true;
    internalImage.isDiskImage = true;
    EXPECT_FALSE(driveCardFlags(internalImage, {}).isSystemDisk) << "an image without the boot volume";
    PhysicalDiskInfo internal = external;
    internal.isInternal = true;
    // An internal disk that is not an image counts as the system disk even with no boot volume on
    // it. The two flags are independent, so an open session shows beside it.
    EXPECT_EQ(driveCardFlags(internal, {"/dev/sdb"}), (DriveCardFlags{true, true}));
    PhysicalDiskInfo boot = external;
    // The boot volume decides by itself: this disk is still external, yet counts as the system
    // disk.
    boot.containsBootVolume = true;
    EXPECT_TRUE(driveCardFlags(boot, {}).isSystemDisk);
}

TEST(DrivesPresentation, KindIconBusAndCapabilityTexts) {
    // One disk is changed step by step, so each expectation also shows which property wins over
    // those set earlier.
    PhysicalDiskInfo d = disk("sdb", 1, {});
    EXPECT_EQ(driveKindIcon(d), (DriveKindIcon{"externaldrive.fill", RescueTint::gold}));
    d.isInternal = true;
    // Being an image outranks being internal, which is why the icon changes again once this flag
    // is cleared.
    d.isDiskImage = true;
    EXPECT_EQ(driveKindIcon(d), (DriveKindIcon{"opticaldiscdrive.fill", RescueTint::accent}));
    d.isDiskImage = false;
    EXPECT_EQ(driveKindIcon(d), (DriveKindIcon{"internaldrive.fill", RescueTint::accent}));
    d.isInternal = false;
    // An external disk that holds the boot volume is drawn as an internal one.
    d.containsBootVolume = true;
    EXPECT_EQ(driveKindIcon(d), (DriveKindIcon{"internaldrive.fill", RescueTint::accent}));

    EXPECT_EQ(driveBusBadgeText(DiskBusProtocol::unknown), "Storage");
    EXPECT_EQ(driveBusBadgeText(DiskBusProtocol::sdCard), "SD Card");

    struct Case {
        DiskFileSystemKind kind;
        std::string english, turkishText;
        RescueTint tint;
    };
    // The exFAT badge is the one whose wording depends on the language here; the others read the
    // same in both. The tint depends on the file system kind alone.
    const std::vector<Case> cases = {
        {DiskFileSystemKind::exFAT, "ExFAT \xC2\xB7 Names", "ExFAT \xC2\xB7 Orijinal Ad", RescueTint::gold},
        {DiskFileSystemKind::fat32, "FAT32 \xC2\xB7 LFN", "FAT32 \xC2\xB7 LFN", RescueTint::gold},
        {DiskFileSystemKind::ntfs, "NTFS \xC2\xB7 $MFT", "NTFS \xC2\xB7 $MFT", RescueTint::gold},
        {DiskFileSystemKind::linuxExt, "ext4 \xC2\xB7 Inodes", "ext4 \xC2\xB7 Inodes", RescueTint::textSecondary},
        {DiskFileSystemKind::unknown, "Other", "Other", RescueTint::textSecondary},
    };
    for (const auto& c : cases) {
        const auto v = volume("v", 1, 0, c.kind);
        EXPECT_EQ(volumeCapabilityBadge(v, en), c.english);
        EXPECT_EQ(volumeCapabilityBadge(v, turkish), c.turkishText);
        EXPECT_EQ(volumeCapabilityTint(c.kind), c.tint);
    }
}

TEST(DrivesPresentation, UsageMeasuresTheFirstSizedVolumeAndTurnsWarningAbove88Percent) {
    struct Case {
        std::string name;
        std::vector<DiskVolumeInfo> volumes;
        std::optional<double> fraction;
        bool warning = false;
        std::string used, free;
    };
    // Volumes of size 0 are passed over, so with the second volume measured, 75,000 of 100,000
    // bytes give 0.75. The limit is strict: 88 of 100 bytes is exactly 0.88 and no warning, 881 of
    // 1000 is one. With 150 bytes free of 100 the used part stops at 0 instead of going negative,
    // while the free text still says 150 B.
    const std::vector<Case> cases = {
        {"no volumes", {}, std::nullopt, false, "", ""},
        {"no sizes", {volume("a", 0, 0), volume("b", 0, 0)}, std::nullopt, false, "", ""},
        {"second volume measured", {volume("a", 0, 0), volume("b", 100'000, 25'000)}, 0.75, false, "75.0 KB used",
         "25.0 KB free"},
        {"exactly 0.88", {volume("a", 100, 12)}, 0.88, false, "88 B used", "12 B free"},
        {"just above 0.88", {volume("a", 1000, 119)}, 0.881, true, "881 B used", "119 B free"},
        {"free beyond the size", {volume("a", 100, 150)}, 0.0, false, "0 B used", "150 B free"},
        {"full", {volume("a", 100, 0)}, 1.0, true, "100 B used", "0 B free"},
    };
    for (const auto& c : cases) {
        const auto usage = driveUsage(c.volumes, en);
        // Presence is asserted before either side is dereferenced. Cases that expect no usage then
        // end at the `continue`.
        ASSERT_EQ(usage.has_value(), c.fraction.has_value()) << c.name;
        if (!usage) continue;
        EXPECT_DOUBLE_EQ(usage->fraction, *c.fraction) << c.name;
        EXPECT_EQ(usage->isWarning, c.warning) << c.name;
        EXPECT_EQ(usage->usedText, c.used) << c.name;
        EXPECT_EQ(usage->freeText, c.free) << c.name;
    }
    EXPECT_EQ(driveUsage({volume("a", 100, 40)}, turkish)->usedText, "60 B dolu");
    EXPECT_EQ(driveUsage({volume("a", 100, 40)}, turkish)->freeText, "40 B boş");
    // An empty volume still gets a sliver 3 wide, so the bar does not vanish. Above that the width
    // is proportional: 0.5 of 250 is 125.
    EXPECT_DOUBLE_EQ(driveUsageFillWidth(0, 250), 3);
    EXPECT_DOUBLE_EQ(driveUsageFillWidth(0.5, 250), 125);
    EXPECT_DOUBLE_EQ(driveUsageFillWidth(1, 250), 250);
}

TEST(DrivesPresentation, SectionsAndImageBlockFollowLoading) {
    // Loading wins over disks that are already known, so placeholders are drawn even when there is
    // something to list.
    EXPECT_EQ(drivesArea(true, true), DrivesArea::placeholders);
    EXPECT_EQ(drivesArea(false, false), DrivesArea::empty);
    EXPECT_EQ(drivesArea(false, true), DrivesArea::grid);
    // Loading normally hides the block, and so does an empty image list. Keyboard focus inside the
    // block overrides the loading rule but not the empty list.
    const struct {
        bool loading;
        std::size_t images;
        bool holdsFocus;
        bool shown;
    } blocks[] = {
        {true, 2, false, false}, {false, 0, false, false}, {false, 2, false, true}, {false, 2, true, true},
        // A focused block stays while disks load, as long as it has images to show.
        {true, 2, true, true},   {true, 0, true, false},
    };
    for (const auto& block : blocks)
        EXPECT_EQ(showsVirtualImageBlock(block.loading, block.images, block.holdsFocus), block.shown)
            << "loading " << block.loading << ", " << block.images << " images, focused " << block.holdsFocus;
    EXPECT_EQ(virtualImagesToggleText(2, en), "Virtual Disk Images (2)");
    EXPECT_EQ(virtualImagesToggleText(12, turkish), "Sanal Disk İmajları (12)");
}

TEST(NVMePresentation, SummaryAndTitleInBothLanguages) {
    const auto r = report(3, 41);
    // With no other fault the score is 100 minus the wear, so 3% used gives 97 and the 13% below
    // gives 87.
    ASSERT_EQ(r.healthScore(), 97);
    auto shown = report(13, 41);
    EXPECT_EQ(shown.healthScore(), 87);
    // The literal is split before "C" because C is a hexadecimal digit and would otherwise be read
    // as part of the escape for the degree sign. Turkish puts the percent sign before the number,
    // "%87".
    EXPECT_EQ(nvmeSummaryLine(shown, en),
              "Health 87% \xC2\xB7 41\xC2\xB0" "C \xC2\xB7 Wear 13% \xC2\xB7 12.3 TB Written \xC2\xB7 Media Errors: 0");
    EXPECT_EQ(nvmeSummaryLine(shown, turkish),
              "Sağlık %87 \xC2\xB7 41\xC2\xB0" "C \xC2\xB7 Aşınma %13 \xC2\xB7 12.3 TB Yazıldı \xC2\xB7 Medya Hatası: 0");
    EXPECT_EQ(nvmeTitle(r, en), "NVMe S.M.A.R.T. Health Monitor \xE2\x80\x94 Samsung 990");
    EXPECT_EQ(nvmeTitle(r, turkish), "NVMe S.M.A.R.T. Disk Sağlığı \xE2\x80\x94 Samsung 990");
    // Nothing written at all: the amount keeps its TB unit instead of falling back to bytes, with
    // one decimal in the summary and two in the pill.
    const auto unused = report(0, 30, 0, 0);
    EXPECT_NE(nvmeSummaryLine(unused, en).find(" 0.0 TB Written"), std::string::npos);
    EXPECT_EQ(nvmeMetricPills(unused, true, en)[3].value, "0.00 TB");
}

TEST(NVMePresentation, DecimalsIgnoreTheProcessLocale) {
    // A Turkish or German C locale writes a decimal comma in printf; the card never does.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because the string setlocale returns may be overwritten by the next call.
    const std::string saved = previous ? previous : "C";
    // A failed setlocale changes nothing, so the skip has no locale to restore. When the German
    // one is found, the Turkish one is not tried.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "tr_TR.UTF-8") == nullptr)
        GTEST_SKIP() << "no German or Turkish locale installed";
    // The texts are made while the decimal comma is in force, and the old locale is back before
    // they are checked. A formatter that followed the locale would give "12,3 TB" here.
    const auto r = report(3, 41);
    const std::string line = nvmeSummaryLine(r, turkish);
    const auto pills = nvmeMetricPills(r, true, turkish);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_NE(line.find("12.3 TB"), std::string::npos) << line;
    EXPECT_EQ(pills[3].value, "12.34 TB");
    EXPECT_EQ(pills[4].value, "3.50 TB");
}

TEST(NVMePresentation, HealthRuleAndPillColoursAtTheirThresholds) {
    struct Case {
        std::string name;
        NVMeSmartReport report;
        bool healthy;
        std::vector<bool> highlights;  // the eight pills in order
    };
    // Applies one change to a fresh report whose score sits exactly on the healthy limit: 100
    // minus 20 is 80. Cases therefore cannot affect each other, and a single lost point tips the
    // verdict.
    auto at = [](auto change) {
        auto r = report(20, 40);  // score 80
        change(r);
        return r;
    };
    // The first pill goes dark whenever the drive is not healthy, whatever the cause. A media
    // error or a critical warning rules health out even where the wear alone would leave the score
    // above 80. Heat and unsafe shutdowns work the other way: from 60 degrees or 100 shutdowns
    // they darken their own pill, and the drive still counts as healthy. A spare equal to its
    // threshold is still good.
    const std::vector<Case> cases = {
        {"score 80 is healthy", at([](auto&) {}), true, {true, true, true, true, true, true, true, true}},
        {"score 79 is not", at([](auto& r) { r.percentageUsed = 21; }), false,
         {false, true, true, true, true, true, true, true}},
        {"a media error at 85", at([](auto& r) { r.percentageUsed = 5; r.mediaErrors = 1; }), false,
         {false, true, true, true, true, true, true, false}},
        {"critical warning", at([](auto& r) { r.percentageUsed = 0; r.criticalWarning = 1; }), false,
         {false, true, true, true, true, true, true, true}},
        {"59 degrees", at([](auto& r) { r.temperatureCelsius = 59; }), true,
         {true, true, true, true, true, true, true, true}},
        {"60 degrees", at([](auto& r) { r.temperatureCelsius = 60; }), true,
         {true, false, true, true, true, true, true, true}},
        {"spare equal to the threshold", at([](auto& r) { r.availableSparePercent = 10; }), true,
         {true, true, true, true, true, true, true, true}},
        // Spare below its threshold costs the score 25 points: 75, no longer healthy.
        {"spare one below", at([](auto& r) { r.percentageUsed = 0; r.availableSparePercent = 9; }), false,
         {false, true, false, true, true, true, true, true}},
        {"99 unsafe shutdowns", at([](auto& r) { r.unsafeShutdowns = 99; }), true,
         {true, true, true, true, true, true, true, true}},
        {"100 unsafe shutdowns", at([](auto& r) { r.unsafeShutdowns = 100; }), true,
         {true, true, true, true, true, true, false, true}},
    };
    for (const auto& c : cases) {
        // The verdict is worked out once and handed to the pills, so the health pill and the card
        // cannot disagree.
        const bool healthy = nvmeIsHealthy(c.report);
        EXPECT_EQ(healthy, c.healthy) << c.name;
        const auto pills = nvmeMetricPills(c.report, healthy, en);
        // The loop indexes `highlights` by pill, so a different count must end the test before it
        // reads past the end.
        ASSERT_EQ(pills.size(), 8u);
        for (std::size_t i = 0; i < pills.size(); ++i)
            EXPECT_EQ(pills[i].highlight, c.highlights[i]) << c.name << ", pill " << pills[i].label;
    }
    // Labels are translated, but values are not: the pill says "87%" and "1234 h" in Turkish too,
    // unlike the summary line with its "%87".
    const auto pills = nvmeMetricPills(report(13, 41), true, turkish);
    std::vector<std::string> labels, values;
    for (const auto& pill : pills) {
        labels.push_back(pill.label);
        values.push_back(pill.value);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Sağlık Skoru", "Sıcaklık", "Yedek Blok", "Toplam Yazılan",
                                                "Toplam Okunan", "Çalışma Saati", "Güvensiz Kapanma", "Medya Hatası"}));
    EXPECT_EQ(values, (std::vector<std::string>{"87%", "41 \xC2\xB0" "C", "100%", "12.34 TB", "3.50 TB", "1234 h", "7",
                                                "0"}));
    EXPECT_FALSE(showsNVMeCard(std::nullopt));
    auto unavailable = report(0, 30);
    // The report is otherwise complete, so availability alone is what hides the card.
    unavailable.isAvailable = false;
    EXPECT_FALSE(showsNVMeCard(unavailable));
    EXPECT_TRUE(showsNVMeCard(report(0, 30)));
}

TEST(RescueSectionsPresentation, ScavengerStateTable) {
    struct Case {
        bool loading, access;
        std::size_t items;
        ScavengerSectionState state;
    };
    // The first flag of a state needs missing access and finished loading, so no access notice
    // flashes up while the list is read. The last flag follows the item count, even during
    // loading. Missing access does not hide what was found: 500 items still give rows, cut to 25.
    const std::vector<Case> cases = {
        {true, false, 0, {false, ScavengerArea::placeholders, 0, false}},
        {true, true, 4, {false, ScavengerArea::placeholders, 0, true}},
        {false, true, 0, {false, ScavengerArea::empty, 0, false}},
        {false, true, 4, {false, ScavengerArea::rows, 4, true}},
        {false, false, 0, {true, ScavengerArea::empty, 0, false}},
        {false, false, 500, {true, ScavengerArea::rows, 25, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scavengerSectionState(c.loading, c.access, c.items), c.state)
            << c.loading << c.access << " " << c.items;
    // The caption counts all 500 items, not the 25 rows on screen, since the action covers the
    // whole list.
    EXPECT_EQ(recoverAllCaption(500, en), "Recover All (500)");
    EXPECT_EQ(recoverAllCaption(3, turkish), "Tümünü Kurtar (3)");
}

TEST(RescueSectionsPresentation, SnapshotAreaAndTheDiffRowCap) {
    EXPECT_EQ(snapshotArea(true, 0), SnapshotArea::placeholders);
    // Loading hides the three snapshots already known, just as it does for the drives.
    EXPECT_EQ(snapshotArea(true, 3), SnapshotArea::placeholders);
    EXPECT_EQ(snapshotArea(false, 0), SnapshotArea::empty);
    EXPECT_EQ(snapshotArea(false, 3), SnapshotArea::rows);
    // At most 30 rows are shown: 45 is cut to 30, and 30 or fewer pass unchanged.
    EXPECT_EQ(snapshotDiffRowsShown(45), 30u);
    EXPECT_EQ(snapshotDiffRowsShown(30), 30u);
    EXPECT_EQ(snapshotDiffRowsShown(7), 7u);
    EXPECT_EQ(snapshotDiffRowsShown(0), 0u);
    APFSSnapshotInfo snapshot;
    snapshot.id = "data/.snapshots/2/snapshot";
    snapshot.kindLabel = "Btrfs Local Snapshot";
    EXPECT_EQ(snapshotRowDetail(snapshot), "Btrfs Local Snapshot \xC2\xB7 data/.snapshots/2/snapshot");
}

TEST(RescueSectionsPresentation, EmptyTextsAreTheLinuxOnesInBothLanguages) {
    const auto english = quickAndSnapshotsCaptions(en);
    EXPECT_EQ(english.snapshotEmpty, "No local Btrfs snapshots currently exist on `/`. Snapshots are automatically "
                                     "created by snapper or system updates.");
    EXPECT_EQ(english.scavengerEmpty, "No items found in Trash or AutoSave caches.");
    EXPECT_EQ(english.drivesEmpty, "No physical drives detected. Connect an external USB/SD drive or click Refresh.");
    const auto turkishCaptions = quickAndSnapshotsCaptions(turkish);
    EXPECT_EQ(turkishCaptions.snapshotEmpty, "`/` üzerinde şu an yerel Btrfs snapshot bulunamadı. snapper veya sistem "
                                             "güncellemeleri otomatik snapshot oluşturur.");
    EXPECT_EQ(turkishCaptions.scavengerEmpty, "Çöp Kutusu veya oto-kayıt önbelleklerinde dosya bulunamadı.");
    // Nothing macOS-only is left in any caption of the tab.
    for (const auto& captions : {english, turkishCaptions}) {
        // The pointers refer to the loop's own captions object, which outlives this inner list. A
        // caption added to the tab is not checked until it is named here.
        for (const std::string* text :
             {&captions.drivesSubtitle, &captions.systemDiskNote, &captions.folderSubtitle, &captions.snapshotTitle,
              &captions.snapshotSubtitle, &captions.snapshotEmpty, &captions.scavengerSubtitle,
              &captions.scavengerBanner, &captions.accessHelp}) {
            // The search is for substrings and respects case, so a word also fails the test when
            // it is part of a longer one.
            for (const char* word : {"macOS", "APFS", "Time Machine", "SIP", ".Trashes", "DiskArbitration", "Finder"})
                EXPECT_EQ(text->find(word), std::string::npos) << *text;
        }
    }
}

// Points HOME at a fixed folder for each test, so the expected paths do not depend on who runs the
// tests. The variable belongs to the whole process, hence the restoring afterwards.
class FolderTexts : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied before setenv runs, since the pointer from getenv may no longer hold
        // after the variable is changed.
        if (const char* home = std::getenv("HOME")) saved_ = home;
        setenv("HOME", "/home/al", 1);
    }
    void TearDown() override {
        // A variable that was never set is removed again instead of being left as an empty string,
        // which other code could tell apart.
        if (saved_) setenv("HOME", saved_->c_str(), 1);
        else unsetenv("HOME");
    }
    // Empty means HOME was not set at all, which differs from HOME set to an empty string.
    std::optional<std::string> saved_;
};

TEST_F(FolderTexts, TheHomeFolderBecomesATildeAndOtherFoldersStayWhole) {
    struct Case {
        std::string liveFile;
        std::string folder;
    };
    // "/home/alex" begins with the same characters as the home folder "/home/al" but is another
    // folder, so the match must end at a path separator. A file directly in the home folder gives
    // a bare "~" with no slash.
    const std::vector<Case> cases = {
        {"/home/al/Desktop/report.pdf", "~/Desktop"},
        {"/home/al/report.pdf", "~"},
        {"/home/alex/report.pdf", "/home/alex"},
        {"/media/al/USB/.Trash-1000/files/a.txt", "/media/al/USB/.Trash-1000/files"},
    };
    for (const auto& c : cases) {
        SnapshotDiffEntry entry;
        // The relative path is the same for all cases, so the expected folder can come from the
        // live path alone.
        entry.relativePath = "Desktop/report.pdf";
        entry.liveFilePath = c.liveFile;
        entry.fileSize = 2048;
        entry.status = SnapshotDiffEntry::DiffStatus::deletedFromLive;
        EXPECT_EQ(snapshotDiffRow(entry, en).folder, c.folder) << c.liveFile;
        // A scavenger row shortens its source path by the same rule, so one table serves both
        // kinds of row.
        RecoverableFileItem item;
        item.sourcePath = c.liveFile;
        EXPECT_EQ(scavengerRow(item).folder, c.folder) << c.liveFile;
    }
    SnapshotDiffEntry entry;
    entry.relativePath = "Desktop/sub/report.pdf";
    entry.liveFilePath = "/home/al/Desktop/sub/report.pdf";
    entry.fileSize = 2048;
    entry.status = SnapshotDiffEntry::DiffStatus::modifiedInLive;
    // The name is the last part of the path and the folder is the rest of the live path, subfolder
    // included. The size is decimal: 2048 bytes are 2.048 KB, shown as 2.0.
    EXPECT_EQ(snapshotDiffRow(entry, en), (FileRowText{"report.pdf", "~/Desktop/sub", "Modified \xC2\xB7 2.0 KB",
                                                       RescueTint::gold}));
    // Only the status changes, so the new wording and the switch from gold to accent both follow
    // from it.
    entry.status = SnapshotDiffEntry::DiffStatus::deletedFromLive;
    EXPECT_EQ(snapshotDiffRow(entry, turkish).detail, "Silinmiş \xC2\xB7 2.0 KB");
    EXPECT_EQ(snapshotDiffRow(entry, en).symbolTint, RescueTint::accent);
    RecoverableFileItem item;
    item.displayName = "draft.docx";
    item.sourcePath = "/home/al/.local/share/Trash/files/draft.docx";
    item.byteLength = 1500;
    // A scavenger row puts this note where a snapshot row has its status, in front of the size.
    item.notes = "Trash";
    EXPECT_EQ(scavengerRow(item), (FileRowText{"draft.docx", "~/.local/share/Trash/files", "Trash \xC2\xB7 1.5 KB",
                                               RescueTint::accent}));
}

}  // namespace
}  // namespace lumbra::app
