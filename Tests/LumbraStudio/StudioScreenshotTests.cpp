// Screenshots of the studio window for review, in English and Turkish, taken
// as the app runs (its window, its main menu, one interface language): each
// tab's empty page, the sidebar with counts after a long scan, a scan's
// phase, a toast, the drop overlay and the loading placeholders. Written
// under <build>/rendered/LumbraStudio.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <random>

#include "LumbraApp/Views/Carver/DeepCarveView.hpp"
#include "LumbraApp/Views/Shared/RescueSkeletonViews.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using lumbra::testing::readFile;
using lumbra::testing::writeFile;
using testing::processEvents;
using testing::settleAll;
using testing::StudioHarness;
using testing::StudioShot;

/// What a long scan of a 64 GB camera card lists: the carver's names, kinds
/// and notes for the signatures such a card holds, each item starting on a
/// 32 KiB cluster after the one before, with sizes usual for its kind.
std::vector<RecoverableFileItem> carvedCameraCard(int count) {
    struct Kind {
        const char* signature;
        std::int64_t smallestBytes, largestBytes;
        int weight;
    };
    const Kind kinds[] = {{"jpeg", 1'800'000, 9'500'000, 70},   {"cr2", 18'000'000, 32'000'000, 14},
                          {"mp4_isom", 40'000'000, 900'000'000, 6}, {"wav", 400'000, 12'000'000, 4},
                          {"pdf", 60'000, 2'400'000, 3},          {"png", 90'000, 3'000'000, 3}};
    std::vector<int> weights;
    for (const Kind& kind : kinds) weights.push_back(kind.weight);
    std::mt19937_64 random(4812);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    std::vector<RecoverableFileItem> items;
    std::uint64_t offset = 0x400000;  // after the card's reserved area
    for (int index = 1; index <= count; ++index) {
        const Kind& kind = kinds[pick(random)];
        const FileSignatureSpec* spec = FileSignatureCatalog::signature(kind.signature);
        EXPECT_NE(spec, nullptr) << kind.signature;
        if (spec == nullptr) return items;
        const std::int64_t length =
            std::uniform_int_distribution<std::int64_t>(kind.smallestBytes, kind.largestBytes)(random);
        char name[32];
        std::snprintf(name, sizeof name, "Carved_%04d.%s", index, spec->fileExtension.c_str());
        RecoverableFileItem item;
        item.id = Uuid::random();
        item.displayName = name;
        item.fileExtension = spec->fileExtension;
        item.category = spec->category;
        item.sourceKind = RescueSourceKind::rawCarve;
        item.sourcePath = "/dev/sdb";
        item.byteOffset = offset;
        item.byteLength = length;
        item.integrity = random() % 9 == 0 ? RescueIntegrity::partial : RescueIntegrity::excellent;
        item.notes = spec->displayName;
        items.push_back(std::move(item));
        const std::uint64_t cluster = 32 * 1024;
        offset += (static_cast<std::uint64_t>(length) + cluster - 1) / cluster * cluster;
    }
    return items;
}

class StudioScreenshots : public ::testing::TestWithParam<ivra::IvraLanguage::Case> {
protected:
    StudioScreenshots() {
        settleAll(harness);
        harness.model->isLoadingDisks = false;
        processEvents();
    }
    ivra::IvraLanguage language() const { return ivra::IvraLanguage(GetParam()); }
    bool turkish() const { return GetParam() == ivra::IvraLanguage::tr; }
    void shoot(const std::string& name) {
        processEvents();
        testing::writeScreenshot(shot.window(), name, language());
    }

    StudioHarness harness;
    StudioShot shot{harness, GetParam()};
};

TEST_P(StudioScreenshots, TheMenuBarIsTheAppsOwnInTheShotsLanguage) {
    const std::vector<std::string> expected =
        turkish() ? std::vector<std::string>{"Lumbra", "Dosya", "Düzen", "Kurtarma", "Pencere"}
                  : std::vector<std::string>{"Lumbra", "File", "Edit", "Rescue", "Window"};
    EXPECT_EQ(shot.menuTitles(), expected);
    EXPECT_TRUE(shot.menuBar().isVisible());
    EXPECT_EQ(shot.window().windowTitle(), QStringLiteral("Lumbra — by Velloro"));
}

TEST_P(StudioScreenshots, EachTabsEmptyPage) {
    for (RescueStudioTab tab : allRescueStudioTabs) {
        harness.model->activeTab = tab;
        shoot(std::string("window-tab-") + std::string(rawValue(tab)));
    }
}

TEST_P(StudioScreenshots, AScansPhasesAreInTheShotsLanguage) {
    // A small card image with a real photo in it, scanned by the real engines:
    // the phase the view shows at the start comes from the view model, the
    // ones after from the carver, both in the language of the shot.
    const std::string photo = readFile(std::string(LUMBRA_TEST_DATA_DIR) + "/carving/photo.jpg");
    const std::string image = harness.path("card.img");
    writeFile(image, std::string(256 * 1024, '\0') + photo + std::string(256 * 1024, '\0'));
    auto& model = *harness.model;
    model.activeTab = RescueStudioTab::deepCarve;
    model.selectCarveDevice(image);
    settleAll(harness);
    model.startDeepCarveScan();
    // The source opens, the scan is set up; the carver itself waits in the queue.
    for (int step = 0; step < 8 && !model.isCarving.get(); ++step) {
        harness.drainMain();
        if (!model.isCarving.get()) harness.executor->runNext();
    }
    ASSERT_TRUE(model.isCarving.get());
    processEvents();
    auto* carver = dynamic_cast<DeepCarveView*>(shot.view().tabPage(RescueStudioTab::deepCarve));
    ASSERT_NE(carver, nullptr);
    EXPECT_EQ(carver->phaseLabel()->text().toStdString(),
              turkish() ? "Bölüm tabloları ve silinen dizin kayıtları taranıyor…"
                        : "Inspecting partition tables & deleted directory entries…");
    shoot("window-scan-starting");
    settleAll(harness);
    ASSERT_FALSE(model.carvedItems->empty());
    EXPECT_EQ(carver->phaseLabel()->text().toStdString(), turkish() ? "İmza tabanlı ham tarama" : "Signature carving");
    shoot("window-scan-finished");
}

TEST_P(StudioScreenshots, SidebarWithCountsAndHealthChip) {
    std::vector<APFSSnapshotInfo> snapshots;
    for (const auto& [subvolume, stamp] : {std::pair{412, "2026-12-13-091500"}, std::pair{398, "2026-12-12-091500"},
                                            std::pair{371, "2026-12-11-091500"}}) {
        APFSSnapshotInfo snapshot;
        snapshot.id = "@/.snapshots/" + std::to_string(subvolume) + "/snapshot";
        snapshot.volumeMountPoint = "/";
        snapshot.timestampLabel = stamp;
        snapshot.kindLabel = "Btrfs Local Snapshot";
        snapshot.subvolumeID = static_cast<std::uint64_t>(subvolume);
        snapshots.push_back(snapshot);
    }
    harness.model->snapshots = snapshots;
    RecoveryVaultSummary summary;
    summary.protectedFoldersCount = 2;
    summary.totalEntries = 12;
    summary.deletedEntriesCount = 2;
    summary.liveProtectedCount = 10;
    summary.totalLogicalBytes = 84'000'000;
    summary.deletedRetainedBytes = 3'100'000;
    harness.model->vaultSummary = summary;
    harness.model->selectedCarveSourcePath = std::string("/dev/sdb");
    harness.model->carvedItems = carvedCameraCard(4812);
    tessul::NVMeSmartReport report;
    report.isAvailable = true;
    report.modelName = "Samsung SSD 990 PRO 1TB";
    report.percentageUsed = 3;
    report.availableSparePercent = 100;
    report.availableSpareThreshold = 10;
    report.temperatureCelsius = 41;
    harness.model->primaryNVMeReport = report;
    harness.model->activeTab = RescueStudioTab::deepCarve;
    harness.model->isLoadingDisks = true;
    shoot("window-sidebar-counts");
}

TEST_P(StudioScreenshots, Toasts) {
    auto& model = *harness.model;
    model.activeTab = RescueStudioTab::deepCarve;
    model.showToast(model.text("Recovered 3 files (7.8 MB) + SHA-256 CSV & HTML Audit Report.",
                               "3 dosya (7.8 MB) + SHA-256 CSV ve HTML Adli Rapor kurtarıldı."),
                    false);
    processEvents();
    QTest::qWait(260);
    shoot("window-toast");
    // A scan of an image that is gone: the error names its long path, worded by
    // the engine in the process's language.
    const std::string gone = harness.path(
        "Backups/Camera cards/2026-12 Holiday in Cappadocia (SanDisk Extreme 64 GB)/raw sector images/"
        "card-image-before-formatting-do-not-delete.img");
    model.selectCarveDevice(gone);
    model.startDeepCarveScan();
    settleAll(harness);
    ASSERT_TRUE(model.toastMessage->has_value());
    EXPECT_TRUE(model.toastIsError.get());
    EXPECT_NE(model.toastMessage.get()->find(gone), std::string::npos) << *model.toastMessage.get();
    EXPECT_EQ(model.toastMessage.get()->rfind(turkish() ? "Kaynak salt-okunur tarama için açılamadı"
                                                        : "Cannot open source for read-only scan",
                                              0),
              0u)
        << *model.toastMessage.get();
    // The system's reason is worded in the same language as the rest.
    const std::string reason = turkish() ? "): Böyle bir dosya ya da klasör yok." : "): No such file or directory.";
    const std::string& shown = *model.toastMessage.get();
    EXPECT_EQ(shown.size() >= reason.size() ? shown.substr(shown.size() - reason.size()) : shown, reason);
    QTest::qWait(260);
    shoot("window-toast-error-long");
}

TEST_P(StudioScreenshots, DropOverlay) {
    shot.view().setDropTargeted(true);
    shoot("window-drop-overlay");
}

TEST_P(StudioScreenshots, Placeholders) {
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* chips = new QHBoxLayout();
    chips->setSpacing(10);
    for (int index = 0; index < 3; ++index) chips->addWidget(new RescueDiskChipSkeleton());
    chips->addStretch(1);
    column->addLayout(chips);
    auto* cards = new QHBoxLayout();
    cards->setSpacing(12);
    for (int index = 0; index < 3; ++index) cards->addWidget(new RescueDiskCardSkeleton());
    column->addLayout(cards);
    for (int index = 0; index < 5; ++index) column->addWidget(new RescueListRowSkeleton());
    column->addStretch(1);
    shot.view().setTabPage(RescueStudioTab::snapshots, page);
    harness.model->activeTab = RescueStudioTab::snapshots;
    harness.model->isLoadingDisks = true;
    processEvents();
    // A fixed moment of the sweep, so the band is visible in the picture.
    // The views carry no meta-object of their own: findChildren<Block*> would return every widget.
    for (QWidget* child : page->findChildren<QWidget*>()) {
        if (auto* block = dynamic_cast<RescueSkeletonBlock*>(child)) block->setFixedTime(0.5);
    }
    shoot("window-placeholders");
}

INSTANTIATE_TEST_SUITE_P(Languages, StudioScreenshots, ::testing::Values(ivra::IvraLanguage::en, ivra::IvraLanguage::tr),
                         [](const auto& info) { return info.param == ivra::IvraLanguage::tr ? "tr" : "en"; });

}  // namespace
}  // namespace lumbra::app
