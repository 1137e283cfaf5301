// What a user of either language, or of the keyboard, reads and reaches:
// chip titles with hexadecimal types and disk labels, an error toast with a
// long path, Qt's own file chooser and the sidebar beside a six-digit badge.
// Screenshots in English and Turkish under <build>/rendered/LumbraStudio.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QLabel>
#include <QListView>
#include <QTest>

#include <filesystem>

#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Components/IvraStudioToast.hpp"
#include "LumbraApp/App/StudioQtTranslation.hpp"
#include "LumbraApp/Views/Carver/DeepCarveView.hpp"
#include "LumbraApp/Views/Shared/RescueConnectedDrivePickerBar.hpp"
#include "LumbraApp/Views/Shell/RescueSidebarView.hpp"
#include "DrawnTextRecorder.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using testing::processEvents;
using testing::settleAll;
using testing::StudioHarness;
using testing::StudioShot;

// GoogleTest builds a new fixture object for each test and language, so what a test sets on the
// model does not reach the next one.
class AccessScreenshots : public ::testing::TestWithParam<ivra::IvraLanguage::Case> {
protected:
    ivra::IvraLanguage language() const { return ivra::IvraLanguage(GetParam()); }
    bool turkish() const { return GetParam() == ivra::IvraLanguage::tr; }

    // The members are built before this body runs, so the studio view is already there to be
    // settled. The loading flag is cleared by hand after that, and one more round of events lets
    // the views follow it before the test starts.
    AccessScreenshots() {
        settleAll(harness);
        harness.model->isLoadingDisks = false;
        processEvents();
    }

    // Keep this above `shot`: members are initialised in the order they are declared, and `shot`
    // takes the harness. Destruction runs the other way, so `shot` goes first.
    StudioHarness harness;
    StudioShot shot{harness, GetParam()};
};

TEST_P(AccessScreenshots, ChipTitlesWithHexTypesAndDiskLabels) {
    auto& model = *harness.model;
    tessul::PhysicalDiskInfo disk;
    disk.id = "sdc";
    disk.mediaName = "Cam 4x4 Reader";
    disk.sizeBytes = 64'000'000'000;
    disk.busProtocol = tessul::DiskBusProtocol::usb;
    tessul::DiskVolumeInfo volume;
    volume.id = "sdc1";
    volume.wholeDiskID = "sdc";
    volume.name = "cam0x1f 4x4";
    volume.fileSystem = tessul::DiskFileSystemKind::linuxExt;
    volume.totalBytes = 63'000'000'000;
    disk.volumes = {volume};
    model.disks = std::vector<tessul::PhysicalDiskInfo>{disk};
    model.isLoadingDisks = false;
    model.activeTab = RescueStudioTab::deepCarve;
    model.selectedCarveSourcePath = std::string("/dev/sdc");
    DiscoveredVolumeCandidate mbr;
    mbr.id = "mbr-1048576";
    mbr.fileSystem = "MBR";
    mbr.label = "MBR Partition 2 (0x83)";
    // 0x100000 is 1,048,576, the number in both ids: the two candidates start at the same byte,
    // yet each has to get its own chip.
    mbr.byteOffset = 0x100000;
    mbr.estimatedBytes = 31'000'000'000;
    mbr.status = VolumeDiscoveryStatus::activePartition;
    DiscoveredVolumeCandidate ext4;
    ext4.id = "ext4-1048576";
    ext4.fileSystem = "ext4";
    ext4.label = "cam0x1f 4x4";
    ext4.byteOffset = 0x100000;
    ext4.estimatedBytes = 31'000'000'000;
    ext4.status = VolumeDiscoveryStatus::lostDeleted;
    // The order matters, because the checks below expect the MBR entry as chip 0 and the ext4
    // entry as chip 1.
    model.discoveredLostPartitions = std::vector<DiscoveredVolumeCandidate>{mbr, ext4};
    settleAll(harness);
    auto* carver = dynamic_cast<DeepCarveView*>(shot.view().tabPage(RescueStudioTab::deepCarve));
    ASSERT_NE(carver, nullptr);
    const auto chips = carver->partitionChips();
    ASSERT_EQ(chips.size(), 2u);
    // Only the start is compared, up to the separator. The labels hold an "x" between digits
    // (0x83, 0x1f, 4x4) and must arrive letter for letter.
    EXPECT_TRUE(chips[0]->look().title.startsWith(QStringLiteral("MBR Partition 2 (0x83) · ")));
    EXPECT_TRUE(chips[1]->look().title.startsWith(QStringLiteral("cam0x1f 4x4 · ")));
    shot.shoot("access-chip-titles");
}

// A save into a folder that is a file: the toast names the long path and ends
// in the reason, worded in the toast's language, with nothing cut off.
TEST_P(AccessScreenshots, AnErrorToastWithALongPathShowsItsWholeText) {
    auto& model = *harness.model;
    model.activeTab = RescueStudioTab::deepCarve;
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = "Carved_0001.jpg";
    item.sourcePath = harness.path("card.img");
    item.byteLength = 1000;
    model.selectCarveDevice(harness.path("card.img"));
    model.carvedItems = std::vector<RecoverableFileItem>{item};
    settleAll(harness);
    // This is a regular file, and the answer queued next uses it as a folder in the middle of a
    // path. The system refuses such a path with "not a directory", whoever runs the test.
    const std::string blocker = harness.path("Camera cards 2026 (SanDisk Extreme 64 GB) - copy of the card");
    lumbra::testing::writeFile(blocker, "not a folder");
    // The answer has to be queued before the save is called, since the save takes its target path
    // from the panel.
    harness.panels->answers.push_back(blocker +
                                      "/2026-12 Holiday in Cappadocia (Göreme, Uçhisar, Ürgüp)/raw sector images "
                                      "taken before formatting - do not delete/sessions/card.lumbra-session.json");
    model.saveCurrentScanSession();
    settleAll(harness);
    ASSERT_TRUE(model.toastIsError.get()) << harness.toast();
    const std::string reason = turkish() ? ": Bir klasör değil." : ": Not a directory.";
    // Guards the subtraction below: sizes are unsigned, so a toast shorter than the reason would
    // wrap to a huge position and `substr` would throw.
    ASSERT_GE(harness.toast().size(), reason.size());
    EXPECT_EQ(harness.toast().substr(harness.toast().size() - reason.size()), reason) << harness.toast();
    EXPECT_EQ(harness.toast().find("cannot "), std::string::npos) << harness.toast();

    processEvents();
    // Keeps the event loop running for 260 ms, so that timed changes of the toast are taken in
    // before it is measured.
    QTest::qWait(260);
    ivra::ui::IvraStudioToast* toast = shot.view().toast();
    ASSERT_NE(toast, nullptr);
    EXPECT_GT(toast->lineCount(), 3) << "the message is long enough to need more than three lines";
    // The line spacing comes from the font of the error presentation (`true`). The added 1
    // forgives a pixel of rounding: five lines of 18 px need 90, and a card 89 px high still
    // passes.
    const qreal lineHeight = QFontMetricsF(ivra::ui::ivraStudioToastPresentation(true).font).lineSpacing();
    EXPECT_GE(toast->cardRect().height() + 1, toast->lineCount() * lineHeight) << "every line has room";
    // The lines drawn, put together, are the whole message (the breaks take the spaces they fall on).
    QString drawn;
    for (const auto& text : testing::textsDrawnBy(*toast)) drawn += text.text;
    // Takes its text by value because `remove` edits in place. A message "a b c" broken after "b"
    // is drawn as "a b" and "c", joined to "a bc"; without spaces both sides are "abc".
    const auto withoutSpaces = [](QString text) { return text.remove(QLatin1Char(' ')); };
    // U+2026 is the ellipsis Qt puts where it shortens a text, so finding one would mean that a
    // line was cut.
    EXPECT_FALSE(drawn.contains(QChar(0x2026))) << drawn.toStdString();
    EXPECT_EQ(withoutSpaces(drawn), withoutSpaces(QString::fromStdString(harness.toast())));
    shot.shoot("access-toast-error-long-path");
}

// Qt's own file chooser speaks the studio's language, and goes back to
// English when the language does.
TEST_P(AccessScreenshots, QtsFileChooserSpeaksTheStudiosLanguage) {
    StudioQtTranslation translation;
    const bool applied = translation.apply(language());
    // English is the language Qt's texts are written in, so `apply` is expected to report true for
    // Turkish alone.
    EXPECT_EQ(applied, turkish());
    // `translate` gives back the source text when no installed translator knows it. An unchanged
    // string therefore means "not translated", which is what the checks below rely on.
    const QString fileName = QCoreApplication::translate("QFileDialog", "File &name:");
    if (turkish()) {
        EXPECT_NE(fileName, QStringLiteral("File &name:"));
        EXPECT_NE(QCoreApplication::translate("QFileDialog", "Files of type:"), QStringLiteral("Files of type:"));
    } else {
        EXPECT_EQ(fileName, QStringLiteral("File &name:"));
    }

    QFileDialog chooser(&shot.window(), QString::fromStdString(ivra::ivraText("Save Scan Session", "Tarama Oturumunu Kaydet",
                                                                               std::nullopt, language())));
    // A native chooser would have no QLabel children to read, so Qt's own widgets are asked for,
    // before the dialog is shown.
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    // Gives the chooser's list a folder row to show in the screenshot.
    std::filesystem::create_directories(harness.path("Sessions"));
    chooser.setDirectory(QString::fromStdString(harness.path("")));
    chooser.selectFile(QStringLiteral("card.lumbra-session.json"));
    chooser.resize(760, 460);
    chooser.show();
    QTest::qWait(120);
    // The texts are read from the live dialog as well, since a translator that answers `translate`
    // does not prove that the widgets took its words. In English the three captions must be
    // present, in Turkish each must be absent.
    QStringList labels;
    for (const QLabel* label : chooser.findChildren<QLabel*>()) labels << label->text();
    for (const char* english : {"File &name:", "Files of type:", "Look in:"})
        EXPECT_EQ(labels.contains(QString::fromUtf8(english)), !turkish()) << english;
    // The kind column names a folder in the chooser's language too.
    EXPECT_EQ(QCoreApplication::translate("QAbstractFileIconProvider", "Folder"),
              turkish() ? QStringLiteral("Klasör") : QStringLiteral("Folder"));
    testing::writeScreenshot(chooser, "access-file-chooser", language());
    chooser.hide();

    // A change of language takes Qt's texts along.
    translation.apply(ivra::IvraLanguage::en);
    // In the Turkish run this shows that the earlier translation was taken out again; in the
    // English run it repeats `apply` with the same language.
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:"), QStringLiteral("File &name:"));
}

TEST_P(AccessScreenshots, SidebarBesideASixDigitBadge) {
    auto& model = *harness.model;
    RecoveryVaultSummary summary;
    summary.totalEntries = 999'999;
    model.vaultSummary = summary;
    model.activeTab = RescueStudioTab::deepCarve;
    settleAll(harness);
    RescueSidebarView* sidebar = shot.view().sidebar();
    ASSERT_NE(sidebar, nullptr);
    // This badge comes from the vault summary through the model, while the two counts further down
    // are set on the buttons directly.
    EXPECT_EQ(sidebar->tabButton(RescueStudioTab::recoveryVault)->badge(), 999'999);
    // The carver's count as a long scan leaves it (a million items is more than a screenshot needs to hold).
    RescueSidebarTabButton* carver = sidebar->tabButton(RescueStudioTab::deepCarve);
    // The button's own title is passed back, so only the count changes. The flag is true here and
    // false for the snapshots button, in line with the active tab.
    carver->setState(carver->text(), 999'999, true, language());
    processEvents();
    std::vector<QString> drawn;
    for (const auto& text : testing::textsDrawnBy(*carver)) drawn.push_back(text.text);
    // The title must turn up as one drawn text equal to `text()`. Shortened to make room for the
    // badge, or broken over two lines, it would not match.
    EXPECT_NE(std::find(drawn.begin(), drawn.end(), carver->text()), drawn.end());
    // The longest title beside a four-digit count (a large trash folder) breaks onto two lines.
    RescueSidebarTabButton* snapshots = sidebar->tabButton(RescueStudioTab::snapshots);
    snapshots->setState(snapshots->text(), 4'812, false, language());
    processEvents();
    testing::writeScreenshot(shot.window(), "access-sidebar-six-digit-badge", language());
}

// The row a keyboard user is on is marked, ticked with Space like a click on its circle.
TEST_P(AccessScreenshots, TheKeyboardsResultRow) {
    auto& model = *harness.model;
    model.activeTab = RescueStudioTab::deepCarve;
    std::vector<RecoverableFileItem> items;
    for (int index = 0; index < 4; ++index) {
        RecoverableFileItem item;
        item.id = Uuid::random();
        item.displayName = "Carved_000" + std::to_string(index + 1) + ".jpg";
        item.category = RescueFileCategory::photo;
        item.sourceKind = RescueSourceKind::rawCarve;
        item.sourcePath = "/dev/sdb";
        // Rows lie 0x8000 bytes apart: index 1 starts at 0x408000, index 3 at 0x418000.
        item.byteOffset = 0x400000 + 0x8000ULL * static_cast<std::uint64_t>(index);
        item.byteLength = 2'400'000;
        item.notes = "JPEG";
        items.push_back(item);
    }
    model.selectedCarveSourcePath = std::string("/dev/sdb");
    model.carvedItems = items;
    settleAll(harness);
    // Looked up by object name, so renaming the list in the view makes this null and stops the
    // test at the next line.
    auto* list = shot.view().findChild<QListView*>(QStringLiteral("carveResultList"));
    ASSERT_NE(list, nullptr);
    // A widget gets the keyboard focus only in an active window, so the window is activated first.
    // The Tab reason tells the list that the focus came by keyboard.
    shot.window().activateWindow();
    list->setFocus(Qt::TabFocusReason);
    // The second row is used so that a Space which fell on the first row by default would be
    // noticed. Row 1 must stand for `items[1]`, so the list has to keep the model's order.
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_Space);
    settleAll(harness);
    // Compares the whole set, so a second ticked row fails too.
    EXPECT_EQ(model.selectedCarveIDs.get(), std::set<Uuid>{items[1].id});
    shot.shoot("access-result-row-focus");
}

// The last argument names the runs by language, as in
// "Languages/AccessScreenshots.TheKeyboardsResultRow/tr"; without it they would end in 0 and 1.
INSTANTIATE_TEST_SUITE_P(Languages, AccessScreenshots, ::testing::Values(ivra::IvraLanguage::en, ivra::IvraLanguage::tr),
                         [](const auto& info) { return info.param == ivra::IvraLanguage::tr ? "tr" : "en"; });

}  // namespace
}  // namespace lumbra::app
