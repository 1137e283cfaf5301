// Screenshots for review, in English and Turkish, of the places where the
// studio shows offsets and device names: the partition chips, a drive card of
// a disk that reports no model, the inspector's hex panel, the drop overlay
// over a page of placeholders, and the language menu opened on a laptop
// screen 768 pixels high. Beside them, the rules those views keep: the hex
// panel takes its full height with its scroll bars clear of the text, and the
// drop instruction stands on a ground that keeps it readable.
// Written under <build>/rendered/LumbraStudio.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>

#include <cmath>

#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "IvraKit/UI/Language/IvraLanguageControls.hpp"
#include "LumbraApp/Views/Carver/DeepCarveView.hpp"
#include "LumbraApp/Views/Carver/FileInspectorView.hpp"
#include "LumbraApp/Views/Drives/DriveCardView.hpp"
#include "LumbraApp/Views/Drives/QuickAndSnapshotsView.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using testing::grabWidget;
using testing::processEvents;
using testing::renderedStudioPath;
using testing::settleAll;
using testing::StudioHarness;
using testing::StudioShot;
using testing::writeScreenshot;

double relativeLuminance(const QColor& colour);

/// The part of the window that `part` covers, drawn twice as large, for a close look.
void writeDetail(QWidget& window, QWidget& part, const std::string& name, ivra::IvraLanguage language) {
    const QImage whole = grabWidget(window);
    const QRect area = QRect(part.mapTo(&window, QPoint(0, 0)), part.size()).adjusted(-12, -12, 12, 12) & whole.rect();
    const QImage detail = whole.copy(area).scaled(area.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EXPECT_TRUE(detail.save(renderedStudioPath(name, language))) << name;
}

/// A virtual machine's root disk as the disk listing yields it: virtio reports no
/// model and a PCI vendor number, so the disk is named by its transport.
tessul::PhysicalDiskInfo virtioRootDisk() {
    tessul::PhysicalDiskInfo disk;
    disk.id = "vda";
    disk.mediaName = "Virtio Disk";
    disk.deviceModel = "Virtio Disk";
    disk.sizeBytes = 21'474'836'480;
    disk.isInternal = true;
    disk.containsBootVolume = true;
    tessul::DiskVolumeInfo root;
    root.id = "vda";
    root.wholeDiskID = "vda";
    root.name = "Virtio Disk";
    root.fileSystem = tessul::DiskFileSystemKind::linuxExt;
    root.mountPoint = "/";
    root.isMounted = true;
    root.isBootVolume = true;
    root.totalBytes = 21'000'000'000;
    root.freeBytes = 12'400'000'000;
    disk.volumes = {root};
    return disk;
}

tessul::PhysicalDiskInfo virtioDataDisk() {
    tessul::PhysicalDiskInfo disk;
    disk.id = "vdb";
    disk.mediaName = "Virtio Disk";
    disk.sizeBytes = 8'589'934'592;
    disk.isEjectable = true;
    tessul::DiskVolumeInfo data;
    data.id = "vdb1";
    data.wholeDiskID = "vdb";
    data.name = "scratch";
    data.fileSystem = tessul::DiskFileSystemKind::exFAT;
    data.totalBytes = 8'500'000'000;
    data.freeBytes = 1'000'000'000;
    disk.volumes = {data};
    return disk;
}

RecoverableFileItem rawCarvedPhoto() {
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = "Carved_0007.jpg";
    item.fileExtension = "jpg";
    item.category = RescueFileCategory::photo;
    item.sourceKind = RescueSourceKind::rawCarve;
    item.sourcePath = "/dev/sdb";
    item.byteOffset = 0x1100000;
    item.byteLength = 3'482'113;
    item.integrity = RescueIntegrity::good;
    item.notes = "JPEG header";
    item.sha256 = std::string(64, 'a');
    return item;
}

/// 2048 bytes numbered from the item's offset, as the inspector's dump gives them.
std::string hexDump(std::uint64_t offset) {
    std::string dump;
    char line[128];
    for (int row = 0; row < 128; ++row) {
        // Each row differs, so the dump never folds repeated rows into "*".
        std::snprintf(line, sizeof line, "%08llX  FF D8 FF E0 00 10 4A 46  49 46 00 01 01 00 %02X 48  |......JFIF....%c.H|\n",
                      static_cast<unsigned long long>(offset + static_cast<std::uint64_t>(row) * 16), row,
                      row >= 32 && row < 127 ? static_cast<char>(row) : '.');
        dump += line;
    }
    return dump;
}

class LooksScreenshots : public ::testing::TestWithParam<ivra::IvraLanguage::Case> {
protected:
    LooksScreenshots() : shot(harness, ivra::IvraLanguage(GetParam())), window(shot.window()), view(&shot.view()) {
        window.resize(1280, 820);
        settleAll(harness);
        harness.model->isLoadingDisks = false;
        settleAll(harness);
    }
    ivra::IvraLanguage language() const { return ivra::IvraLanguage(GetParam()); }
    DeepCarveView* carver() const { return dynamic_cast<DeepCarveView*>(view->tabPage(RescueStudioTab::deepCarve)); }
    QuickAndSnapshotsView* drives() const {
        return dynamic_cast<QuickAndSnapshotsView*>(view->tabPage(RescueStudioTab::snapshots));
    }
    void inspectWithHexDump() {
        harness.model->activeTab = RescueStudioTab::deepCarve;
        harness.model->selectedCarveSourcePath = "/dev/sdb";
        const RecoverableFileItem item = rawCarvedPhoto();
        harness.model->carvedItems = std::vector<RecoverableFileItem>{item};
        harness.model->inspectedItem = item;
        harness.model->isLoadingPreview = false;
        harness.model->inspectorShowHex = true;
        harness.model->inspectedHexDump = hexDump(item.byteOffset);
        settleAll(harness);
    }

    StudioHarness harness;
    StudioShot shot;
    ivra::ui::IvraStudioWindow& window;
    MainRescueStudioView* view = nullptr;
};

TEST_P(LooksScreenshots, PartitionChips) {
    harness.model->activeTab = RescueStudioTab::deepCarve;
    harness.model->selectedCarveSourcePath = "/dev/sdb";
    DiscoveredVolumeCandidate active;
    active.id = "ntfs-1048576";
    active.fileSystem = "NTFS";
    active.label = "DATA";
    active.byteOffset = 0x100000;
    active.estimatedBytes = 16'777'216;
    active.status = VolumeDiscoveryStatus::activePartition;
    DiscoveredVolumeCandidate lost = active;
    lost.id = "exfat-17825792";
    lost.fileSystem = "ExFAT";
    lost.label = "CAMERA";
    lost.byteOffset = 0x1100000;
    lost.estimatedBytes = 31'914'983'424;
    lost.status = VolumeDiscoveryStatus::lostDeleted;
    harness.model->discoveredLostPartitions = std::vector<DiscoveredVolumeCandidate>{active, lost};
    harness.model->selectedPartitionTarget = lost;
    settleAll(harness);
    auto* panel = window.findChild<QWidget*>(QStringLiteral("partitionsPanel"));
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isVisible());
    writeScreenshot(window, "looks-partition-chips", language());
    writeDetail(window, *panel, "looks-partition-chips-detail", language());
}

TEST_P(LooksScreenshots, DriveCardsOfDisksWithoutAModel) {
    harness.model->disks = std::vector<tessul::PhysicalDiskInfo>{virtioRootDisk(), virtioDataDisk()};
    harness.model->activeTab = RescueStudioTab::snapshots;
    settleAll(harness);
    ASSERT_NE(drives(), nullptr);
    ASSERT_EQ(drives()->driveCards().size(), 2u);
    writeScreenshot(window, "looks-drive-cards-without-model", language());
    writeDetail(window, *drives()->driveCards()[0], "looks-drive-card-without-model-detail", language());
}

TEST_P(LooksScreenshots, InspectorHexPanel) {
    inspectWithHexDump();
    ASSERT_NE(carver(), nullptr);
    QPlainTextEdit* panel = carver()->inspector()->hexPanel();
    ASSERT_TRUE(panel->isVisible());
    writeScreenshot(window, "looks-inspector-hex-panel", language());
    writeDetail(window, *carver()->inspector(), "looks-inspector-hex-panel-detail", language());
}

TEST_P(LooksScreenshots, DropOverlayOverPlaceholders) {
    harness.model->activeTab = RescueStudioTab::snapshots;
    harness.model->isLoadingDisks = true;
    settleAll(harness);
    view->setDropTargeted(true);
    processEvents();
    writeScreenshot(window, "looks-drop-overlay", language());

    // What the picture shows: the pink dashed frame along the overlay's edge,
    // and in its middle the dark plate with the white instruction on it.
    QWidget* overlay = view->dropOverlay();
    ASSERT_TRUE(overlay->isVisible());
    const QImage image = grabWidget(window);
    const QPoint origin = overlay->mapTo(&window, QPoint(0, 0));
    const QPoint centre = overlay->mapTo(&window, overlay->rect().center());
    const auto near = [](const QColor& a, const QColor& b, int tolerance) {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
               std::abs(a.blue() - b.blue()) <= tolerance;
    };
    int framePixels = 0;
    for (int y = origin.y() + 40; y < origin.y() + overlay->height() - 40; ++y)
        for (int x = origin.x() + 9; x <= origin.x() + 13; ++x)
            framePixels += near(image.pixelColor(x, y), RescueVisualStyle::accent(), 40) ? 1 : 0;
    EXPECT_GT(framePixels, overlay->height() / 4) << "no dashed pink frame along the overlay's left edge";
    for (const QPoint probe : {centre + QPoint(0, 36), centre + QPoint(-200, 40), centre + QPoint(200, 40)}) {
        const QColor ground = image.pixelColor(probe);
        EXPECT_LT(relativeLuminance(ground), 0.02)
            << "no dark plate at " << probe.x() << "," << probe.y() << ": " << ground.name().toStdString();
    }
    int textPixels = 0;
    for (int y = centre.y() - 20; y < centre.y() + 80; ++y)
        for (int x = centre.x() - 360; x < centre.x() + 360; ++x)
            textPixels += near(image.pixelColor(x, y), Qt::white, 30) ? 1 : 0;
    EXPECT_GT(textPixels, 300) << "no white instruction on the plate";
}

INSTANTIATE_TEST_SUITE_P(Languages, LooksScreenshots,
                         ::testing::Values(ivra::IvraLanguage::en, ivra::IvraLanguage::tr),
                         [](const auto& info) { return info.param == ivra::IvraLanguage::tr ? "Turkish" : "English"; });

// --- The rules behind the pictures.

TEST(InspectorHexPanel, TakesItsFullHeightWithItsBarsBesideTheText) {
    StudioHarness harness;
    ivra::ui::IvraStudioWindow window;
    window.resize(1280, 900);
    auto* view = new MainRescueStudioView(*harness.model);
    window.setContent(view);
    window.show();
    settleAll(harness);
    harness.model->activeTab = RescueStudioTab::deepCarve;
    harness.model->selectedCarveSourcePath = "/dev/sdb";
    const RecoverableFileItem item = rawCarvedPhoto();
    harness.model->carvedItems = std::vector<RecoverableFileItem>{item};
    harness.model->inspectedItem = item;
    harness.model->isLoadingPreview = false;
    harness.model->inspectorShowHex = true;
    harness.model->inspectedHexDump = hexDump(item.byteOffset);
    settleAll(harness);

    auto* carver = dynamic_cast<DeepCarveView*>(view->tabPage(RescueStudioTab::deepCarve));
    ASSERT_NE(carver, nullptr);
    QPlainTextEdit* panel = carver->inspector()->hexPanel();
    ASSERT_TRUE(panel->isVisible());
    // 128 lines of dump: the panel takes the 210 points it may grow to.
    EXPECT_EQ(panel->height(), 210);
    const QScrollBar* sideways = panel->horizontalScrollBar();
    const QScrollBar* upright = panel->verticalScrollBar();
    ASSERT_TRUE(sideways->isVisible()) << "a dump line is wider than the column";
    ASSERT_TRUE(upright->isVisible());
    // The text's area ends where the bars begin: no bar lies over a line.
    const QRect text = panel->viewport()->geometry();
    EXPECT_LT(text.bottom(), sideways->mapTo(panel, QPoint(0, 0)).y());
    EXPECT_LT(text.right(), upright->mapTo(panel, QPoint(0, 0)).x());
    // And the whole panel, bars included, lies inside its dark ground.
    QWidget* ground = panel->parentWidget();
    EXPECT_TRUE(QRect(QPoint(0, 0), ground->size()).contains(QRect(panel->pos(), panel->size())));
}

double relativeLuminance(const QColor& colour) {
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

TEST(DropOverlay, TheInstructionStandsOnAGroundThatKeepsWhiteTextReadable) {
    StudioHarness harness;
    ivra::ui::IvraStudioWindow window;
    window.resize(1100, 760);
    auto* view = new MainRescueStudioView(*harness.model);
    window.setContent(view);
    window.show();
    settleAll(harness);
    // The lightest thing the overlay can cover: a page filled white.
    auto* page = new QWidget(view);
    page->setAutoFillBackground(true);
    QPalette white = page->palette();
    white.setColor(QPalette::Window, Qt::white);
    page->setPalette(white);
    page->setGeometry(view->rect());
    page->show();
    page->raise();
    view->setDropTargeted(true);
    processEvents();
    QWidget* overlay = view->dropOverlay();
    ASSERT_TRUE(overlay->isVisible());
    const QImage image = grabWidget(window);
    // Just above the instruction's first line and beside it: the ground the text stands on.
    const QPoint centre = overlay->mapTo(&window, overlay->rect().center());
    for (const QPoint probe : {centre + QPoint(0, 36), centre + QPoint(-200, 40), centre + QPoint(200, 40)}) {
        const QColor ground = image.pixelColor(probe);
        const double contrast = (1.0 + 0.05) / (relativeLuminance(ground) + 0.05);
        EXPECT_GE(contrast, 7.0) << "ground " << ground.name().toStdString() << " at " << probe.x() << "," << probe.y();
    }
}

// --- The language menu on a laptop screen. The ctest entry
// LumbraStudioLanguageMenuOn768Screen runs this on an offscreen screen of 1366 × 768.

class LanguageMenuOnALaptopScreen : public ::testing::TestWithParam<ivra::IvraLanguage::Case> {};

TEST_P(LanguageMenuOnALaptopScreen, OpensWhollyOnTheScreen) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen->geometry().height() != 768)
        GTEST_SKIP() << "needs a screen 768 pixels high: run by the ctest entry LumbraStudioLanguageMenuOn768Screen";
    const ivra::IvraLanguage language(GetParam());
    StudioHarness harness;
    StudioShot shot(harness, language);
    ivra::ui::IvraStudioWindow& window = shot.window();
    MainRescueStudioView* view = &shot.view();
    window.setGeometry(screen->availableGeometry());
    settleAll(harness);
    harness.model->isLoadingDisks = false;
    settleAll(harness);

    ivra::ui::IvraLanguageMenuButton* button = view->languageButton();
    ASSERT_NE(button, nullptr);
    QMenu* menu = button->languageMenu();
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
    processEvents();
    ASSERT_TRUE(menu->isVisible());
    const QRect shown = menu->geometry();
    EXPECT_TRUE(screen->availableGeometry().contains(shown))
        << "menu " << shown.x() << "," << shown.y() << " " << shown.width() << "×" << shown.height();
    // Every entry can be reached: laid out inside the menu, or scrolled to.
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        const QRect entry = menu->actionGeometry(action);
        EXPECT_TRUE(menu->rect().contains(entry) || menu->style()->styleHint(QStyle::SH_Menu_Scrollable, nullptr, menu))
            << action->text().toStdString();
    }

    // The window with the menu open over it, where the menu stands on the screen.
    QImage image = grabWidget(window);
    QImage drawnMenu(menu->size(), QImage::Format_ARGB32_Premultiplied);
    drawnMenu.fill(Qt::transparent);
    menu->render(&drawnMenu);
    QPainter painter(&image);
    painter.drawImage(window.mapFromGlobal(shown.topLeft()), drawnMenu);
    painter.end();
    EXPECT_TRUE(image.save(renderedStudioPath("looks-language-menu-768", language)));
    menu->hide();
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageMenuOnALaptopScreen,
                         ::testing::Values(ivra::IvraLanguage::en, ivra::IvraLanguage::tr),
                         [](const auto& info) { return info.param == ivra::IvraLanguage::tr ? "Turkish" : "English"; });

}  // namespace
}  // namespace lumbra::app
