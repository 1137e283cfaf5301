// Text from a disk, a device or a file reaches Qt as text: every place of the
// studio that shows such a text is fed names that look like markup (an image
// tag on a FIFO, a heading) and must hand them to Qt as plain text. A table of
// the places, then a sweep over every page of the studio filled with such names.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>

#include <fcntl.h>
#include <filesystem>
#include <functional>

#include "IvraKitUI/HostileText.hpp"
#include "LumbraApp/Views/Carver/CarvedItemDelegate.hpp"
#include "LumbraApp/Views/Carver/CarvedItemListModel.hpp"
#include "LumbraApp/Views/Carver/CarverResultListView.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "LumbraApp/Views/Shell/MenuBarRescuePopoverView.hpp"
#include "LumbraApp/Views/Carver/RawSearchPanel.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using ivra::ui::testing::accessibleTextsWithJoinerUnder;
using ivra::ui::testing::HostileFifo;
using ivra::ui::testing::labelRendersMarkup;
using ivra::ui::testing::markupRenderedUnder;
using ivra::ui::testing::placesShowing;
using ivra::ui::testing::toolTipAsRead;
using ivra::ui::testing::toolTipRendersMarkup;
using testing::settleAll;
using testing::StudioHarness;

// Feeds markup-like names into the studio through its view model and asks the widgets whether Qt
// would render them. The first test walks the table from places(): for each place and text it
// builds a fresh StudioPage, lets fill write the model, settles, and checks what the Shows value
// names. The second brings the texts in through environment functions and model fields, then
// visits the tabs and the popover. A settleAll has to stand between a model write and a look at
// the widgets. Both end by counting the FIFO's opens.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// The caller chooses the name and the original path (nullopt for none); the rest is fixed, with a
// fresh id so that several items stay distinct. The offset 0x2A000 is 172,032, the start of
// 512-byte sector 336.
RecoverableFileItem carvedItem(const std::string& name, std::optional<std::string> originalPath) {
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = name;
    item.fileExtension = "jpg";
    item.category = RescueFileCategory::photo;
    item.sourceKind = RescueSourceKind::rawCarve;
    item.sourcePath = "/dev/sdb";
    item.relativeOriginalPath = std::move(originalPath);
    item.byteOffset = 0x2A000;
    item.byteLength = 3'482'113;
    item.integrity = RescueIntegrity::excellent;
    item.notes = "FAT32 deleted entry";
    return item;
}

// Only the snippet varies. The fixed fields agree with each other: the hex bytes spell the start
// of an image tag in ASCII, and match offset 0x1A2B lies 2,603 bytes past 0x1000, inside the 4,096
// bytes of context.
RawPatternMatch rawMatch(const std::string& snippet) {
    RawPatternMatch match;
    match.id = Uuid::random();
    match.matchOffset = 0x1A2B;
    match.sectorOffset = 0x1000;
    match.contextBytes = 4096;
    match.snippetPreview = snippet;
    match.hexPreview = "3C 69 6D 67";
    match.matchedQuery = "img";
    return match;
}

/// The studio window's content over a real view model, on the carver's tab.
struct StudioPage {
    // Declared before the view, which is built on the harness's model: members are constructed in
    // this order and destroyed in reverse, so the model outlives the view.
    StudioHarness harness;
    MainRescueStudioView view;
    StudioPage() : view(*harness.model) {
        view.resize(1280, 860);
        view.show();
        settleAll(harness);
        // Set by hand after the first settle, so the page does not depend on how the disk listing
        // went; the second settle carries this and the tab into the view.
        harness.model->isLoadingDisks = false;
        harness.model->activeTab = RescueStudioTab::deepCarve;
        settleAll(harness);
    }
    RescueStudioViewModel& model() { return *harness.model; }
};

/// The raw search chips under `root` (the chip has no meta-object of its own, so findChildren cannot tell it).
std::vector<RawMatchChip*> rawMatchChips(QWidget& root) {
    // The pointers are borrowed from the widget tree, so they are good only while `root` keeps
    // those chips.
    std::vector<RawMatchChip*> chips;
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>())
        if (auto* chip = dynamic_cast<RawMatchChip*>(button)) chips.push_back(chip);
    return chips;
}

/// The tooltip the result list (on its own, over the page's view model) shows
/// when the pointer rests on row 0's folder line.
QString folderLineToolTip(StudioPage& page) {
    // A second list over the same model, so a carved item the test put there shows up here too. It
    // lives until this function returns.
    CarverResultListView list(page.model());
    list.resize(640, 400);
    list.show();
    settleAll(page.harness);
    // Without a row there is nothing to point at. This text does not start with a slash, so the
    // caller's comparison fails and prints the reason.
    if (list.model()->rowCount() == 0) return QStringLiteral("(no result rows)");
    const QRect line = list.rowDelegate()->folderLineRect(list.visualRect(list.model()->index(0, 0)), false);
    // QToolTip holds one tip for the whole process; an earlier one is dismissed so that it is not
    // taken for this row's.
    QToolTip::hideText();
    // The event needs the same point twice, in viewport and in screen coordinates. Sending it
    // directly spares the test a real pointer and the hover delay.
    QHelpEvent event(QEvent::ToolTip, line.center(), list.viewport()->mapToGlobal(line.center()));
    // sendEvent delivers before it returns, so the tip can be read on the next line, and the event
    // may live on the stack.
    QApplication::sendEvent(list.viewport(), &event);
    const QString tip = QToolTip::text();
    QToolTip::hideText();
    return tip;
}

// How the first test examines a place: a label must be set to plain text, the chip must have no
// tooltip at all, and the folder line's tooltip must read back as the name was written.
enum class Shows { label, noToolTip, folderLineToolTip };

// One row of the table. The name appears in failure traces; `fill` gets a page that has already
// settled, and the test settles again after it.
struct Place {
    const char* name;
    Shows shows;
    /// Puts the hostile text where the place shows it.
    std::function<void(StudioPage&, const std::string&)> fill;
};

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
// A row with a new kind of check also needs its own case in the test's switch.
const std::vector<Place>& places() {
    static const std::vector<Place> table = {
        {"raw search chip", Shows::noToolTip,
         [](StudioPage& page, const std::string& text) {
             page.model().showRawPatternSearch = true;
             page.model().rawPatternQuery = "img";
             // Exactly one match, because the check demands exactly one chip.
             page.model().rawPatternMatches = std::vector<RawPatternMatch>{rawMatch(text)};
         }},
        {"result folder line", Shows::folderLineToolTip,
         [](StudioPage& page, const std::string& text) {
             // The text is the folder part of the path and the file name is harmless, so whatever
             // markup turns up came from the folder.
             page.model().carvedItems = std::vector<RecoverableFileItem>{carvedItem("IMG_0412.jpg", text + "/IMG_0412.jpg")};
         }},
        {"carver error text", Shows::label,
         [](StudioPage& page, const std::string& text) {
             page.model().lastActionError = "Could not read the folder " + text;
         }},
        {"carver phase", Shows::label,
         [](StudioPage& page, const std::string& text) {
             CarveScanProgress progress;
             progress.totalBytes = 1'000'000;
             // 250,000 of 1,000,000 bytes puts the carve a quarter of the way through, with the
             // hostile name inside the phase text.
             progress.bytesScanned = 250'000;
             progress.currentPhase = "Walking " + text;
             page.model().isCarving = true;
             page.model().carveProgress = progress;
         }},
        {"carver folder report path", Shows::label,
         [](StudioPage& page, const std::string& text) {
             FolderScanReport report;
             report.folderPath = "/home/user/" + text;
             report.filesInspected = 3;
             page.model().lastFolderScanReport = report;
         }},
        {"carver raw session", Shows::label,
         [](StudioPage& page, const std::string& text) {
             const std::string image = page.harness.path("device.img");
             // A real file of 65,536 bytes plays the device, so the session below holds a working
             // descriptor.
             lumbra::testing::writeFile(image, std::string(1 << 16, 'x'));
             page.model().activeRawSessions.mutate([&](auto& table) {
                 // The text serves as the table's key and is selected as the source path below.
                 // The two strings have to be equal for the selection to match this session, and
                 // the entry is in place before the selection changes.
                 table[text] = std::make_shared<OpenedRawSource>(::open(image.c_str(), O_RDONLY | O_CLOEXEC), text,
                                                                 std::string("sdb"), false, true, nullptr);
             });
             page.model().selectedCarveSourcePath = text;
         }},
    };
    return table;
}

TEST(OutsideText, EveryPlaceHandsNamesThatLookLikeMarkupToQtAsPlainText) {
    HostileFifo fifo;
    // If the FIFO could not be set up, the count of zero opens at the end would prove nothing.
    ASSERT_TRUE(fifo.ready());
    for (const Place& place : places()) {
        for (const std::string& text : fifo.texts()) {
            SCOPED_TRACE(std::string(place.name) + ": " + text);
            // A new page for each pair of place and text, so that nothing filled in for one place
            // is still showing when the next is checked.
            StudioPage page;
            place.fill(page, text);
            settleAll(page.harness);
            const QString marker = qs(text);
            switch (place.shows) {
            case Shows::label: {
                const auto shown = placesShowing(&page.view, marker);
                // The loop below would pass on an empty list, so a text that is not shown has to
                // fail here.
                ASSERT_FALSE(shown.labels.empty()) << "no label shows the text";
                for (const QLabel* label : shown.labels) {
                    // Both the setting and its effect are checked. QLabel's default format,
                    // AutoText, lets Qt guess from the content, which may go well for one name and
                    // not for another.
                    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
                    EXPECT_FALSE(labelRendersMarkup(*label));
                }
                break;
            }
            case Shows::noToolTip: {
                const auto chips = rawMatchChips(page.view);
                // Also protects front() below from an empty vector.
                ASSERT_EQ(chips.size(), 1u);
                EXPECT_TRUE(chips.front()->toolTip().isEmpty()) << chips.front()->toolTip().toStdString();
                break;
            }
            case Shows::folderLineToolTip: {
                const QString tip = folderLineToolTip(page);
                EXPECT_FALSE(toolTipRendersMarkup(tip)) << tip.toStdString();
                // For the path text/IMG_0412.jpg the line's folder is the text with a slash in
                // front. The tip is compared as a reader sees it, not by its raw characters.
                EXPECT_EQ(toolTipAsRead(tip), QLatin1Char('/') + marker);
                QToolTip::hideText();
                break;
            }
            }
            // Looks at the whole page as well, in case another widget repeats the same text.
            EXPECT_TRUE(markupRenderedUnder(&page.view).isEmpty())
                << markupRenderedUnder(&page.view).join(QLatin1Char('\n')).toStdString();
        }
    }
    // Lets work still queued in the event loop run first, since an image could be fetched after
    // the widget is drawn.
    QApplication::processEvents();
    EXPECT_EQ(fifo.opens(), 0) << "Qt opened the file an image tag named";
}

// --- The sweep: every page of the studio filled with names that look like markup.

tessul::PhysicalDiskInfo hostileDisk(const std::string& name) {
    // The name goes in three times: as the medium, as the volume and as the last part of the mount
    // point. The ids stay plain, and the volume's wholeDiskID equals the disk's id.
    tessul::PhysicalDiskInfo disk;
    disk.id = "sdb";
    disk.mediaName = name;
    disk.sizeBytes = 32'000'000'000;
    disk.isRemovable = true;
    disk.busProtocol = tessul::DiskBusProtocol::usb;
    tessul::DiskVolumeInfo volume;
    volume.id = "sdb1";
    volume.wholeDiskID = "sdb";
    volume.name = name;
    volume.fileSystem = tessul::DiskFileSystemKind::exFAT;
    volume.totalBytes = 16'000'000'000;
    volume.isRemovable = true;
    volume.mountPoint = "/media/user/" + name;
    disk.volumes = {volume};
    return disk;
}

TEST(OutsideText, NoPageOfTheStudioRendersANameFromOutsideAsMarkup) {
    HostileFifo fifo;
    ASSERT_TRUE(fifo.ready());
    for (const std::string& text : fifo.texts()) {
        SCOPED_TRACE(text);
        StudioHarness harness([&](StudioEnvironment& environment) {
            // These functions are stored in the environment and called later, so each captures its
            // own copy of the text.
            environment.listDisks = [text] { return std::vector<tessul::PhysicalDiskInfo>{hostileDisk(text)}; };
            environment.listBootSnapshots = [text] {
                APFSSnapshotInfo snapshot;
                snapshot.id = text;
                snapshot.volumeMountPoint = "/";
                snapshot.timestampLabel = text;
                snapshot.kindLabel = text;
                return std::vector<APFSSnapshotInfo>{snapshot};
            };
            environment.scavenge = [text] {
                RecoverableFileItem item = carvedItem(text + ".jpg", "Pictures/" + text + "/x.jpg");
                // carvedItem makes raw carve items, so the source kind and path are replaced to
                // describe a file in the trash.
                item.sourceKind = RescueSourceKind::trashScavenge;
                item.sourcePath = "/home/user/.local/share/Trash/files/" + text + ".jpg";
                return std::vector<RecoverableFileItem>{item};
            };
        });
        MainRescueStudioView view(*harness.model);
        view.resize(1280, 860);
        view.show();
        auto& model = *harness.model;
        // Settled before the test writes its own fields, so the refresh has delivered its results
        // by then.
        model.refreshAll(true);
        settleAll(harness);

        // The vault shields a folder whose path spells the text and holds a file named by it.
        const std::string shielded = harness.path("home/" + text);
        std::filesystem::create_directories(shielded);
        // The text may contain slashes, hence create_directories above and filename() here: a text
        // a/b gives the folder home/a/b and the file b.txt in it.
        lumbra::testing::writeFile(shielded + "/" + std::filesystem::path(text).filename().string() + ".txt", "kept");
        model.addVaultFolder(shielded);

        std::vector<RecoverableFileItem> items;
        for (int index = 0; index < 3; ++index)
            items.push_back(carvedItem(text + std::to_string(index) + ".jpg", text + "/" + std::to_string(index) + ".jpg"));
        model.carvedItems = items;
        // A copy of the first list entry, so it carries the same id as the item in the list.
        model.inspectedItem = items.front();
        model.showRawPatternSearch = true;
        model.rawPatternMatches = std::vector<RawPatternMatch>{rawMatch(text), rawMatch("second " + text)};
        model.lastActionError = "Could not read " + text;
        model.toastMessage = "Recovered " + text;
        settleAll(harness);

        for (const RescueStudioTab tab : allRescueStudioTabs) {
            model.activeTab = tab;
            settleAll(harness);
            const QStringList found = markupRenderedUnder(&view);
            // EXPECT lets the loop go on after a failure, so one run reports each tab that renders
            // markup.
            EXPECT_TRUE(found.isEmpty()) << rawValue(tab) << ":\n" << found.join(QLatin1Char('\n')).toStdString();
            // Assistive technology reads the names as written, without the tooltips' word joiners.
            const QStringList joined = accessibleTextsWithJoinerUnder(&view);
            EXPECT_TRUE(joined.isEmpty()) << rawValue(tab) << ":\n" << joined.join(QLatin1Char('\n')).toStdString();
        }
        // A second arrangement of the same results: the three items have paths such as text/0.jpg
        // and text/1.jpg, so they share one folder named by the text.
        model.carveGroupByFolder = true;
        model.activeTab = RescueStudioTab::deepCarve;
        settleAll(harness);
        EXPECT_TRUE(markupRenderedUnder(&view).isEmpty()) << markupRenderedUnder(&view).join(QLatin1Char('\n')).toStdString();

        // The popover is a widget of its own, not a child of the view, so the checks above did not
        // cover it.
        MenuBarRescuePopoverView popover(model, [] {});
        popover.show();
        settleAll(harness);
        EXPECT_TRUE(markupRenderedUnder(&popover).isEmpty())
            << markupRenderedUnder(&popover).join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(accessibleTextsWithJoinerUnder(&popover).isEmpty())
            << accessibleTextsWithJoinerUnder(&popover).join(QLatin1Char('\n')).toStdString();
    }
    QApplication::processEvents();
    EXPECT_EQ(fifo.opens(), 0) << "Qt opened the file an image tag named";
}

}  // namespace
}  // namespace lumbra::app
