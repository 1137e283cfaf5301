// The drives and snapshots tab over the real view model and engines,
// offscreen: the drives column, the NVMe card, the folder shortcuts, a real
// Btrfs volume's read-only snapshot mounted through the helper, compared and
// restored, and a fixture home's trash recovered byte for byte.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAnimationDriver>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "IvraKit/UI/Components/IvraDisclosureAnimator.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKitUI/AccessibleNameWatch.hpp"
#include "LumbraApp/Views/Drives/DriveCardView.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "LumbraApp/Views/Drives/NVMeHealthCardView.hpp"
#include "LumbraApp/Views/Drives/QuickAndSnapshotsView.hpp"
#include "LumbraApp/Views/Vault/RecoveryVaultWidgets.hpp"
#include "LumbraApp/Views/Drives/RescueFileRowView.hpp"
#include "LumbraApp/Views/Shared/RescueSectionHeader.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"
#include "LumbraApp/Views/Drives/ScavengerSectionView.hpp"
#include "LumbraApp/Views/Drives/SnapshotSectionView.hpp"
#include "LumbraCore/FileRescue/FileRescueTestSupport.hpp"
#include "Platform/Devices/MountTable.hpp"
#include "Platform/Snapshots/BtrfsSnapshots.hpp"
#include "StudioViewHarness.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"

namespace lumbra::app {
namespace {

using testing::settleAll;
using testing::StudioHarness;
namespace fs = std::filesystem;

// The file system and the mounted flag are fixed. Tests vary the sizes, and a free count of 0
// stands for a full volume.
tessul::DiskVolumeInfo volume(const std::string& id, const std::string& name, std::int64_t total, std::int64_t free) {
    tessul::DiskVolumeInfo v;
    v.id = id;
    v.name = name;
    v.fileSystem = tessul::DiskFileSystemKind::exFAT;
    v.totalBytes = total;
    v.freeBytes = free;
    v.isMounted = true;
    return v;
}

// Every disk is 64,000,000,000 bytes, which the device label shows as "64.00 GB". Anything that is
// not an image gets the USB bus, the internal disk included, so isInternal alone tells the system
// disk from the stick.
tessul::PhysicalDiskInfo disk(const std::string& id, const std::string& name, bool internal, bool image,
                              std::vector<tessul::DiskVolumeInfo> volumes) {
    tessul::PhysicalDiskInfo d;
    d.id = id;
    d.mediaName = name;
    d.sizeBytes = 64'000'000'000;
    d.isInternal = internal;
    d.isDiskImage = image;
    d.busProtocol = image ? tessul::DiskBusProtocol::diskImage : tessul::DiskBusProtocol::usb;
    d.volumes = std::move(volumes);
    return d;
}

/// A machine with an internal disk, an external stick, two disk images and an APFS-style container.
std::vector<tessul::PhysicalDiskInfo> fixtureDisks() {
    // Neither internal nor an image, so the container flag is the one thing that keeps this entry
    // out of the physical grid.
    auto container = disk("dm-0", "Container", false, false, {});
    container.isVirtualAPFSContainer = true;
    // Tests pick entries by position: 0 is the internal disk, 1 the stick, 2 Backup.img, 3 Old.img
    // and 4 the container. Old.img is flagged internal on purpose, to check that an image is still
    // not treated as a system disk. Reordering the list breaks the index and erase calls below.
    return {disk("nvme0n1", "Internal SSD", true, false, {volume("nvme0n1p2", "root", 500'000'000'000, 100'000'000'000)}),
            disk("sdb", "SanDisk", false, false,
                 {volume("sdb1", "CAMERA", 32'000'000'000, 2'000'000'000), volume("sdb2", "DATA", 32'000'000'000, 0)}),
            disk("loop3", "Backup.img", false, true, {volume("loop3p1", "IMG", 1'000'000, 500'000)}),
            disk("loop4", "Old.img", true, true, {}), container};
}

/// The bytes of the one file called `name` that a recovery run wrote below `folder` (it sorts by category).
std::string recoveredCopy(const std::string& folder, const std::string& name) {
    // Matches are gathered over the whole tree, so a missing copy and a duplicate both fail the
    // expectation instead of one being picked silently. A folder that cannot be opened gives an
    // empty walk and so counts as no match. In either failing case the caller gets an empty
    // string.
    std::vector<fs::path> found;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored))
        if (entry.is_regular_file() && entry.path().filename() == name) found.push_back(entry.path());
    EXPECT_EQ(found.size(), 1u) << name << " below " << folder;
    return found.size() == 1 ? lumbra::testing::readFile(found.front().string()) : std::string();
}

/// The lightest pixel of `part` as drawn inside `root`: where its text is at full strength.
QColor lightestPixel(QWidget* root, QWidget* part) {
    // The whole root is drawn and only the part's rectangle is searched, so the text is judged on
    // the background it really stands on. `root` has to be an ancestor of `part`, or the widget
    // itself, for the mapping to hold. Widget coordinates are used as pixel coordinates, which
    // assumes a device pixel ratio of 1.
    const QImage image = testing::grabWidget(*root);
    const QRect area(part->mapTo(root, QPoint(0, 0)), part->size());
    QColor lightest(Qt::black);
    // QRect's bottom and right are the last row and column inside the rectangle, hence the
    // inclusive bounds.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y).lightness() > lightest.lightness()) lightest = image.pixelColor(x, y);
    return lightest;
}

// The harness is declared before the view because the view is built on its model, and it is
// destroyed after the view for the same reason. `adjust` lets a test replace parts of the
// environment, such as the disk listing, when the harness is built.
struct TabFixture {
    StudioHarness harness;
    QuickAndSnapshotsView view;
    explicit TabFixture(const std::function<void(StudioEnvironment&)>& adjust = {})
        : harness(adjust), view(*harness.model) {
        // The view gets a real size and is shown before settling, so that the geometry and the
        // visibility the tests check come from an actual layout.
        view.resize(1100, 900);
        view.show();
        settleAll(harness);
    }
    RescueStudioViewModel& model() { return *harness.model; }
    // The first settle lets the listing finish, the clock step takes the placeholders past their
    // least time, and the second settle lets the cards take their place. A test that needs the
    // placeholders must look before calling this.
    void refresh() {
        model().refreshAll(true);
        settleAll(harness);
        harness.clock->advance(std::chrono::milliseconds(320));  // the disk placeholders' least time
        settleAll(harness);
    }
    /// The folder the last recovery run wrote into.
    std::string recoveredFolder() {
        // The property is dereferenced once to reach the optional and once more to reach the
        // result. Without a run the answer is an empty string, which fails the callers' check that
        // the folder lies under the chosen destination.
        return model().lastBatchResult->has_value() ? (*model().lastBatchResult)->destinationDirectory : "";
    }
};

TEST(DrivesTab, TheWindowInstallsTheTabOnItsPage) {
    StudioHarness harness;
    MainRescueStudioView window(*harness.model);
    EXPECT_NE(dynamic_cast<QuickAndSnapshotsView*>(window.tabPage(RescueStudioTab::snapshots)), nullptr);
}

// The image list's header reads to a screen reader as a button that is
// expanded or collapsed; its name is announced when its count changes, never
// again on a refresh that leaves it as it was.
TEST(DrivesTab, TheImageListHeaderSaysWhetherItIsOpenAndIsRenamedOnlyByANewCount) {
    // The listing builds a new list at each call, so a refresh brings back the full set whatever a
    // test has put into the model meanwhile.
    TabFixture f([](StudioEnvironment& environment) { environment.listDisks = [] { return fixtureDisks(); }; });
    f.refresh();
    QAbstractButton* header = f.view.imageToggle();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(header);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), "Virtual Disk Images (2)");
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    // The watch starts after the first refresh, so the header taking its first count is not among
    // the renames.
    ivra::ui::testing::AccessibleNameWatch names;

    // The steps run in order on one view, each starting from where the last one ended. `renames`
    // is a running total, not a count per step, which is why it stays at 1 in the last row
    // although closing the list announces nothing.
    const struct {
        const char* what;
        std::function<void()> act;
        bool expanded;
        int renames;
        const char* name;
    } steps[] = {
        {"listed again, collapsed", [&] { f.refresh(); }, false, 0, "Virtual Disk Images (2)"},
        {"opened", [&] { QTest::mouseClick(header, Qt::LeftButton); }, true, 0, "Virtual Disk Images (2)"},
        {"listed twice more", [&] { f.refresh(); f.refresh(); }, true, 0, "Virtual Disk Images (2)"},
        {"one image fewer", [&] {
             // Entry 3 is Old.img, so Backup.img is the one image left. The shorter list goes
             // straight into the model, without a refresh that would list both again.
             auto fewer = fixtureDisks();
             fewer.erase(fewer.begin() + 3);
             f.model().disks = fewer;
         }, true, 1, "Virtual Disk Images (1)"},
        {"closed through Press", [&] { accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction()); },
         false, 1, "Virtual Disk Images (1)"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        settleAll(f.harness);
        // The state is a value read at one moment, so it is fetched again after each step, whereas
        // the interface itself is kept.
        const QAccessible::State state = accessible->state();
        EXPECT_TRUE(state.expandable);
        EXPECT_EQ(bool(state.expanded), step.expanded);
        EXPECT_EQ(bool(state.collapsed), !step.expanded);
        EXPECT_EQ(f.model().showVirtualDiskImages.get(), step.expanded);
        EXPECT_EQ(names.announced(header), step.renames);
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), step.name);
    }
}

TEST(DrivesTab, PlaceholdersThenCardsForPhysicalDisksAndACollapsibleImageList) {
    TabFixture f([](StudioEnvironment& environment) { environment.listDisks = [] { return fixtureDisks(); }; });
    // Before the first refresh: three placeholders, no image block even though images are known later.
    f.model().disks = fixtureDisks();
    // The list is already filled, so this shows that the loading flag outranks it: placeholders
    // stand and the image block stays hidden.
    f.model().isLoadingDisks = true;
    settleAll(f.harness);
    EXPECT_EQ(f.view.drivesAreaShown(), DrivesArea::placeholders);
    EXPECT_FALSE(f.view.placeholderGrid()->isHidden());
    EXPECT_EQ(f.view.placeholderGrid()->layout()->count(), 3);
    EXPECT_TRUE(f.view.imageBlock()->isHidden());

    f.refresh();
    EXPECT_EQ(f.view.drivesAreaShown(), DrivesArea::grid);
    ASSERT_EQ(f.view.driveCards().size(), 2u) << "images and containers never join the physical grid";
    // The label joins its parts with a middle dot, written as its UTF-8 bytes. It gives the device
    // path, the decimal size and the number of volumes.
    EXPECT_EQ(f.view.driveCards()[0]->deviceLabel()->text().toStdString(),
              "/dev/nvme0n1 \xC2\xB7 64.00 GB \xC2\xB7 1 volume(s)");
    EXPECT_NE(f.view.driveCards()[0]->systemNote(), nullptr);
    // The internal disk carries the system note and offers no raw carving. The image further down
    // is flagged internal too and yet has the button.
    EXPECT_EQ(f.view.driveCards()[0]->rawCarveButton(), nullptr);
    EXPECT_EQ(f.view.driveCards()[1]->chipCount(), 2);
    ASSERT_NE(f.view.driveCards()[1]->usageBar(), nullptr);
    // CAMERA has 2 of 32 GB free, so 30/32 = 0.9375 is in use. The full second volume does not
    // enter into it: both together would give 62/64, about 0.969.
    EXPECT_DOUBLE_EQ(f.view.driveCards()[1]->usageBar()->fraction(), 30.0 / 32.0);
    EXPECT_TRUE(f.view.driveCards()[1]->usageBar()->isWarning());

    // The image list: collapsed with its count, then open with a card per image (the container is in no grid).
    EXPECT_FALSE(f.view.imageBlock()->isHidden());
    EXPECT_EQ(f.view.imageToggleText()->text().toStdString(), "Virtual Disk Images (2)");
    EXPECT_GT(lightestPixel(&f.view, f.view.imageToggleText()).lightness(), 150) << "a light grey, not the button text's dark";
    EXPECT_TRUE(f.view.imageGrid()->isHidden());
    QTest::mouseClick(f.view.imageToggle(), Qt::LeftButton);
    settleAll(f.harness);
    EXPECT_TRUE(f.model().showVirtualDiskImages.get());
    ASSERT_EQ(f.view.imageCards().size(), 2u);
    EXPECT_FALSE(f.view.imageGrid()->isHidden());
    EXPECT_EQ(f.view.imageCards()[1]->systemNote(), nullptr) << "an internal image is never a system disk";
    ASSERT_NE(f.view.imageCards()[1]->rawCarveButton(), nullptr);

    // The count follows the list while collapsed too.
    QTest::mouseClick(f.view.imageToggle(), Qt::LeftButton);
    // The list is shut again at this point, so the title has to follow the new count without the
    // grid opening.
    auto fewer = fixtureDisks();
    fewer.erase(fewer.begin() + 3);
    f.model().disks = fewer;
    settleAll(f.harness);
    EXPECT_EQ(f.view.imageToggleText()->text().toStdString(), "Virtual Disk Images (1)");
    EXPECT_TRUE(f.view.imageGrid()->isHidden());

    // No physical disk: the empty card, while the image block stays below it.
    f.model().disks = std::vector<tessul::PhysicalDiskInfo>{fixtureDisks()[2]};
    settleAll(f.harness);
    // Only Backup.img is left in the list, so the physical grid has nothing to show while the
    // image block still has one entry.
    EXPECT_EQ(f.view.drivesAreaShown(), DrivesArea::empty);
    EXPECT_FALSE(f.view.emptyCard()->isHidden());
    EXPECT_FALSE(f.view.imageBlock()->isHidden());
    EXPECT_TRUE(f.view.releaseButton()->isHidden()) << "no session is open";
}

TEST(DrivesTab, TheSystemNoteWrapsWholeInANarrowCardAndANamelessVolumeShowsNoId) {
    const auto disks = [] {
        auto list = fixtureDisks();
        // Clears the name of sdb1, the stick's first volume. The loop at the end then looks for
        // its id among the labels.
        list[1].volumes[0].name = "";
        return list;
    };
    // The lambda holds `disks` by reference, so `disks` has to be declared before the fixture and
    // outlive it.
    TabFixture f([&](StudioEnvironment& environment) { environment.listDisks = disks; });
    f.refresh();
    ASSERT_EQ(f.view.driveCards().size(), 2u);
    f.view.resize(330, 900);  // one card a row, as narrow as a card gets
    settleAll(f.harness);
    auto* note = f.view.driveCards()[0]->systemNote();
    ASSERT_NE(note, nullptr);
    auto* text = note->findChild<QLabel*>(QStringLiteral("systemDiskNoteText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().toStdString(), "System disk protected — use Btrfs Snapshots & Quick Scavenger");
    // The card is narrower than the note: it takes a second line and shows all of it.
    const QFontMetrics metrics(text->font());
    // This is the premise of the test: on one line the text must be wider than its label. If it
    // fitted, the height checks below would say nothing about wrapping.
    ASSERT_GT(metrics.horizontalAdvance(text->text()), text->width());
    EXPECT_TRUE(text->wordWrap());
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "every line of the note has room";
    // The label must be tall enough for its wrapped text at the present width, and that has to
    // come to two lines or more.
    EXPECT_GE(text->height(), 2 * metrics.lineSpacing());
    // The comparison is with a label's whole text, so the device label, which contains "/dev/sdb",
    // does not trip it.
    for (auto* label : f.view.driveCards()[1]->findChildren<QLabel*>())
        EXPECT_NE(label->text(), QStringLiteral("sdb1")) << "a volume without a name is not shown by its id";
}

TEST(DrivesTab, TheCardButtonsHandTheWholeDiskToTheCarverAndTheCloner) {
    TabFixture f([](StudioEnvironment& environment) { environment.listDisks = [] { return fixtureDisks(); }; });
    f.refresh();
    ASSERT_EQ(f.view.driveCards().size(), 2u);
    DriveCardView* stick = f.view.driveCards()[1];
    // A stale error is planted so that the click can be seen to clear it.
    f.model().lastActionError = std::string("left over");
    QTest::mouseClick(stick->cloneButton(), Qt::LeftButton);
    // The path is the whole device and not one of its partitions, sdb1 or sdb2. The carve button
    // below hands over the same path.
    EXPECT_EQ(f.model().cloneSourcePath.get(), "/dev/sdb");
    EXPECT_FALSE(f.model().lastActionError->has_value());
    EXPECT_EQ(f.model().activeTab.get(), RescueStudioTab::forensicClone);
    settleAll(f.harness);
    // The card is fetched again after settling, because a change in the model may rebuild the
    // cards and leave the old pointer dangling.
    stick = f.view.driveCards()[1];
    QTest::mouseClick(stick->rawCarveButton(), Qt::LeftButton);
    EXPECT_EQ(f.model().selectedCarveSourcePath.get(), "/dev/sdb");
    EXPECT_EQ(f.model().activeTab.get(), RescueStudioTab::deepCarve);

    // Switching the language has to retitle the cards already on show, with no new listing: "2
    // volume(s)" becomes "2 birim" and the rest of the label stays as it was.
    f.model().language = ivra::IvraLanguage(ivra::IvraLanguage::tr);
    settleAll(f.harness);
    EXPECT_EQ(f.view.driveCards()[1]->rawCarveButton()->text().toStdString(), "Ham Tara");
    EXPECT_EQ(f.view.driveCards()[1]->deviceLabel()->text().toStdString(),
              "/dev/sdb \xC2\xB7 64.00 GB \xC2\xB7 2 birim");
}

TEST(DrivesTab, ASessionOnAVolumeUnlocksItsDiskAndReleaseAndRemountClosesThemAll) {
    lumbra::testing::ScratchFolder folder;
    const std::string image = folder.file("device.img");
    // A plain file of 8192 bytes takes the place of the device, so no real disk is opened.
    lumbra::testing::writeFile(image, std::string(8192, 'x'));
    // The list is shared with the remount callback, which travels into the opened source. The
    // shared pointer keeps it alive for as long as either side needs it.
    auto remounted = std::make_shared<std::vector<std::string>>();
    TabFixture f([&](StudioEnvironment& environment) {
        environment.listDisks = [] { return fixtureDisks(); };
        // Whatever path is asked for, the fixture file is opened read-only and reported as
        // belonging to disk "sdb". The callback only records the ids it is given, so the test can
        // count the remounts.
        environment.openRawSource = [image, remounted](const std::string& path, const std::set<std::string>&, bool,
                                                       const std::function<bool()>&) {
            return std::make_shared<OpenedRawSource>(::open(image.c_str(), O_RDONLY | O_CLOEXEC), path,
                                                     std::string("sdb"), true, true,
                                                     [remounted](const std::string& id) { remounted->push_back(id); });
        };
    });
    f.refresh();
    // The session is opened on the partition sdb2, yet the card of the whole disk sdb has to show
    // as unlocked, while the internal disk's card keeps its thin 0.8 border.
    f.model().ensureOpenedRawSource("/dev/sdb2", {}, [](auto, auto) {});
    settleAll(f.harness);
    ASSERT_EQ(f.view.driveCards().size(), 2u);
    DriveCardView* stick = f.view.driveCards()[1];
    EXPECT_TRUE(stick->flags().isUnlocked);
    EXPECT_NE(stick->unlockedBadge(), nullptr);
    EXPECT_EQ(stick->borderColor(), ivra::ui::withAlpha(RescueVisualStyle::success(), 0.5));
    EXPECT_DOUBLE_EQ(stick->borderWidth(), 1.1);
    EXPECT_FALSE(f.view.driveCards()[0]->flags().isUnlocked);
    EXPECT_DOUBLE_EQ(f.view.driveCards()[0]->borderWidth(), 0.8);
    ASSERT_FALSE(f.view.releaseButton()->isHidden());

    QTest::mouseClick(f.view.releaseButton(), Qt::LeftButton);
    settleAll(f.harness);
    // Settling again after a second of harness time lets work that the release put on a timer run
    // before the sessions are counted.
    f.harness.clock->advance(std::chrono::seconds(1));
    settleAll(f.harness);
    EXPECT_TRUE(f.model().activeRawSessions->empty());
    // Exactly one remount, and under the disk's id: a second call, or one for "sdb2", would fail
    // the comparison.
    EXPECT_EQ(*remounted, std::vector<std::string>{"sdb"});
    EXPECT_TRUE(f.view.releaseButton()->isHidden());
    EXPECT_FALSE(f.view.driveCards()[1]->flags().isUnlocked);
}

TEST(DrivesTab, TheNVMeCardShowsOnlyForAnAvailableReportAndOpensFromItsHeader) {
    TabFixture f;
    EXPECT_TRUE(f.view.nvmeCard()->isHidden());
    tessul::NVMeSmartReport report;
    // isAvailable is left at its default here, so the report has a model name and good values and
    // still must not bring up the card.
    report.modelName = "WD SN850";
    report.percentageUsed = 20;  // score 80
    report.temperatureCelsius = 60;
    report.availableSparePercent = 100;
    report.availableSpareThreshold = 10;
    f.model().primaryNVMeReport = report;
    settleAll(f.harness);
    EXPECT_TRUE(f.view.nvmeCard()->isHidden()) << "an unavailable report shows no card";

    report.isAvailable = true;
    // The model is given the report anew after each change. Editing the local struct alone does
    // not reach the view.
    f.model().primaryNVMeReport = report;
    settleAll(f.harness);
    NVMeHealthCardView* card = f.view.nvmeCard();
    ASSERT_FALSE(card->isHidden());
    EXPECT_EQ(card->statusSymbol(), "heart.text.square.fill");
    EXPECT_GT(lightestPixel(card, card->titleLabel()).lightness(), 230) << "the title is white";
    EXPECT_GT(lightestPixel(card, card->summaryLabel()).lightness(), 150);
    EXPECT_EQ(card->borderColor(), ivra::ui::toQColor(ivra::IvraGlassTokens::borderSubtle));
    EXPECT_TRUE(card->details()->isHidden());
    EXPECT_EQ(card->chevronSymbol(), "chevron.down");

    QTest::mouseClick(card->headerButton(), Qt::LeftButton, {}, QPoint(200, 10));
    settleAll(f.harness);
    EXPECT_TRUE(f.model().showNVMeSmartDetails.get());
    EXPECT_FALSE(card->details()->isHidden());
    EXPECT_EQ(card->chevronSymbol(), "chevron.up");
    ASSERT_EQ(card->pills().size(), 8u);
    EXPECT_TRUE(card->pills()[0]->pill().highlight);
    EXPECT_FALSE(card->pills()[1]->pill().highlight) << "60 degrees";

    // One point on from the healthy case: 100 - 20 = 80 still shows the heart and 100 - 21 = 79
    // shows the warning, so the limit lies between the two. Every other value stays the same, so
    // the wear alone turns the card.
    report.percentageUsed = 21;  // score 79
    f.model().primaryNVMeReport = report;
    settleAll(f.harness);
    EXPECT_EQ(card->statusSymbol(), "exclamationmark.triangle.fill");
    EXPECT_EQ(card->borderColor(), ivra::ui::withAlpha(RescueVisualStyle::warning(), 0.45));
}

// MARK: motion

/// Animation time that moves only when the test steps it.
class ManualAnimationClock : public QAnimationDriver {
public:
    // Installing replaces Qt's own animation driver until the destructor takes this one out again.
    // A test therefore creates it before the widgets it animates, so that it also outlives them.
    ManualAnimationClock() { install(); }
    ~ManualAnimationClock() override { uninstall(); }
    qint64 elapsed() const override { return elapsed_; }
    // Moves the time on by the given amount and lets the running animations take their new values.
    // Steps add up: 110, 100 and 20 leave an animation at 110, 210 and 230 ms.
    void step(int milliseconds) {
        // Started animations join the timer through two queued calls.
        QApplication::processEvents();
        // Without both rounds, a step taken right after a click could pass before the animation
        // had joined the timer, and its milliseconds would be lost.
        QApplication::processEvents();
        elapsed_ += milliseconds;
        advanceAnimation();
        testing::processEvents(6);  // the layout follows, one nesting level a round
    }

protected:
    // The timer reads the time since the driver (re)started, as with the real one.
    void start() override {
        // Steps are thus counted from the latest start, not from the creation of the clock. The
        // base class still has to be called, since it marks the driver as running.
        elapsed_ = 0;
        QAnimationDriver::start();
    }

private:
    qint64 elapsed_ = 0;
};

/// The test program keeps the disclosures still; these tests watch them move.
struct MotionOn {
    // The initialiser runs before the constructor's body, so this holds the setting from before
    // the switch. The destructor puts it back, because the setting is shared by the whole program
    // and later tests expect still disclosures.
    const bool before = ivra::ui::IvraDisclosureAnimator::animationsEnabled();
    MotionOn() { ivra::ui::IvraDisclosureAnimator::setAnimationsEnabled(true); }
    ~MotionOn() { ivra::ui::IvraDisclosureAnimator::setAnimationsEnabled(before); }
};

// A widget with no effect, or with its effect switched off, is drawn at full strength and so
// counts as 1.0. Tests can then ask the same question during a fade and after it.
qreal opacity(QWidget* widget) {
    auto* fade = dynamic_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return fade != nullptr && fade->isEnabled() ? fade->opacity() : 1.0;
}

TEST(DrivesTabMotion, TheDrivesAreaCrossFadesAndTheImageListSlidesOpenAndShutKeepingItsCards) {
    // Both guards come before the fixture, so the view is built with motion on and manual time,
    // and is destroyed before either is undone.
    MotionOn motion;
    ManualAnimationClock clock;
    TabFixture f([](StudioEnvironment& environment) { environment.listDisks = [] { return fixtureDisks(); }; });
    ASSERT_EQ(f.view.drivesAreaShown(), DrivesArea::placeholders);
    EXPECT_FALSE(f.view.drivesAreaFade(DrivesArea::placeholders)->isAnimating()) << "the first showing does not fade";

    // Placeholders to cards: both stand while one fades out and the other in, 0.22 s.
    f.refresh();
    ASSERT_EQ(f.view.drivesAreaShown(), DrivesArea::grid);
    ASSERT_EQ(f.view.driveCards().size(), 2u);
    // 110 of 220 ms is half way, so both opacities should be near 0.5. The grid has no accessor
    // used here, so it is reached as the parent of its first card.
    clock.step(110);
    EXPECT_FALSE(f.view.placeholderGrid()->isHidden());
    EXPECT_NEAR(opacity(f.view.placeholderGrid()), 0.5, 0.05);
    EXPECT_NEAR(opacity(f.view.driveCards()[0]->parentWidget()), 0.5, 0.05);
    EXPECT_TRUE(f.view.emptyCard()->isHidden());
    testing::writeScreenshot(f.view, "drives-area-crossfading", ivra::IvraLanguage(ivra::IvraLanguage::en));
    clock.step(100);
    EXPECT_TRUE(f.view.drivesAreaFade(DrivesArea::grid)->isAnimating()) << "210 of 220 ms";
    // This brings the fade to 230 ms, past its end. The placeholders are then hidden and the grid
    // is back at full opacity.
    clock.step(20);
    EXPECT_TRUE(f.view.placeholderGrid()->isHidden());
    EXPECT_FALSE(f.view.drivesAreaFade(DrivesArea::grid)->isAnimating());
    EXPECT_DOUBLE_EQ(opacity(f.view.driveCards()[0]->parentWidget()), 1.0);

    // The image list opens over 0.18 s, its cards there from the start.
    QTest::mouseClick(f.view.imageToggle(), Qt::LeftButton);
    settleAll(f.harness);
    ASSERT_EQ(f.view.imageCards().size(), 2u);
    QWidget* grid = f.view.imageGrid();
    // The open height is worked out anew from the present width at each call, since the height
    // cannot be read from a grid that is still part way open.
    const auto openHeight = [grid] { return grid->heightForWidth(grid->width()); };
    // 90 of 180 ms. The tolerance of 3 pixels leaves room for rounding in the layout.
    clock.step(90);
    EXPECT_FALSE(grid->isHidden());
    EXPECT_NEAR(grid->height(), openHeight() / 2.0, 3.0) << "half way at half time";
    testing::writeScreenshot(f.view, "drives-images-opening", ivra::IvraLanguage(ivra::IvraLanguage::en));
    clock.step(100);
    EXPECT_FALSE(f.view.imagesDisclosure()->isAnimating());
    // The slide works by limiting the height. Once it is over the limit must be gone, or the grid
    // could not grow when more images or a narrower window need the room.
    EXPECT_EQ(grid->maximumHeight(), QWIDGETSIZE_MAX);

    // Shutting keeps the cards until the list is shut, then lets them go.
    QTest::mouseClick(f.view.imageToggle(), Qt::LeftButton);
    settleAll(f.harness);
    EXPECT_FALSE(f.model().showVirtualDiskImages.get());
    EXPECT_FALSE(grid->isHidden());
    EXPECT_EQ(f.view.imageCards().size(), 2u) << "the closing list still shows its cards";
    // 170 of 180 ms is just short of the end and the next 20 ms go past it, so the two steps
    // bracket the duration.
    clock.step(170);
    EXPECT_TRUE(f.view.imagesDisclosure()->isAnimating());
    clock.step(20);
    EXPECT_TRUE(grid->isHidden());
    // The cards go after the list has shut, and the view needs another settle to act on that.
    settleAll(f.harness);
    EXPECT_TRUE(f.view.imageCards().empty());

    // The NVMe grid takes the same 0.18 s.
    tessul::NVMeSmartReport report;
    report.isAvailable = true;
    report.modelName = "WD SN850";
    f.model().primaryNVMeReport = report;
    settleAll(f.harness);
    NVMeHealthCardView* card = f.view.nvmeCard();
    ASSERT_FALSE(card->isHidden());
    EXPECT_TRUE(card->details()->isHidden()) << "a card that appears does so closed, without moving";
    EXPECT_FALSE(card->detailsDisclosure()->isAnimating());
    QTest::mouseClick(card->headerButton(), Qt::LeftButton, {}, QPoint(200, 10));
    settleAll(f.harness);
    // The disclosure is already running before any time has passed, which sets this opening apart
    // from the card's first appearance above.
    EXPECT_TRUE(card->detailsDisclosure()->isAnimating());
    clock.step(170);
    // At 170 of 180 ms the details are still short of the full height for their width.
    EXPECT_LT(card->details()->height(), card->details()->heightForWidth(card->details()->width()));
    clock.step(20);
    EXPECT_FALSE(card->detailsDisclosure()->isAnimating());
    EXPECT_FALSE(card->details()->isHidden());
    EXPECT_EQ(card->details()->maximumHeight(), QWIDGETSIZE_MAX);

    // Closed while the card was away: it comes back closed, without moving.
    f.model().primaryNVMeReport = std::optional<tessul::NVMeSmartReport>{};
    // Settling here hides the card first. If the report were taken away and given back without it,
    // the view might not see the card leave at all.
    settleAll(f.harness);
    f.model().showNVMeSmartDetails = false;
    f.model().primaryNVMeReport = report;
    settleAll(f.harness);
    ASSERT_FALSE(card->isHidden());
    EXPECT_TRUE(card->details()->isHidden());
    EXPECT_FALSE(card->detailsDisclosure()->isAnimating());
}

TEST(DrivesTab, FolderShortcutsScanTheUntranslatedHomeFolderAndTheVaultButtonOnlySwitches) {
    // The fixture home has to exist before the tab, so that the shortcuts resolve to its folders
    // and not to those of the user running the test.
    lumbra::testing::FixtureHome home;
    fs::create_directories(home.home() + "/Documents");
    // A lock file of the kind LibreOffice leaves beside an open document gives the scan something
    // to look at.
    lumbra::testing::plant(home.home() + "/Documents/.~lock.report.odt#", "lock");
    TabFixture f;
    // The language is changed before the click, so the button reads "Belgeler" while the path it
    // scans still ends in "/Documents". A path built from the label would point at a folder that
    // does not exist.
    f.model().language = ivra::IvraLanguage(ivra::IvraLanguage::tr);
    settleAll(f.harness);
    ASSERT_EQ(f.view.folderButtons().size(), 5u);
    EXPECT_EQ(f.view.folderButtons()[1]->text().toStdString(), "Belgeler");
    QTest::mouseClick(f.view.folderButtons()[1], Qt::LeftButton);
    EXPECT_EQ(f.model().selectedCarveSourcePath.get(), home.home() + "/Documents");
    // One click sets two paths: the source to scan and the live folder that snapshots are compared
    // with.
    EXPECT_EQ(f.model().selectedLiveComparePath.get(), home.home() + "/Documents");
    EXPECT_EQ(f.model().activeTab.get(), RescueStudioTab::deepCarve);
    settleAll(f.harness);
    EXPECT_TRUE(f.model().lastFolderScanReport->has_value()) << "the folder scan ran";

    // The scan moved the model to the carving tab, so it is put back before the last button is
    // tried. That button goes to the vault and must not start a scan.
    f.model().activeTab = RescueStudioTab::snapshots;
    QTest::mouseClick(f.view.folderButtons()[4], Qt::LeftButton);
    EXPECT_EQ(f.model().activeTab.get(), RescueStudioTab::recoveryVault);
    EXPECT_FALSE(f.model().isCarving.get());
}

TEST(DrivesTab, SnapshotAreaShowsPlaceholdersThenTheEmptyTextAndCapsDiffRowsAt30) {
    TabFixture f;
    SnapshotSectionView* section = f.view.snapshotSection();
    EXPECT_EQ(section->area(), SnapshotArea::placeholders);
    f.refresh();
    EXPECT_EQ(section->area(), SnapshotArea::empty);
    EXPECT_FALSE(section->emptyText()->isHidden());

    std::vector<SnapshotDiffEntry> entries;
    // 45 entries are 15 more than the section shows. Rows f0 to f29 keep the order of the list,
    // and f30 to f44 get none.
    for (int index = 0; index < 45; ++index) {
        SnapshotDiffEntry entry;
        entry.id = Uuid::random();
        entry.relativePath = "f" + std::to_string(index) + ".txt";
        entry.liveFilePath = "/srv/live/" + entry.relativePath;
        entries.push_back(entry);
    }
    f.model().snapshotDiffEntries = entries;
    settleAll(f.harness);
    ASSERT_EQ(section->diffRows().size(), 30u);
    EXPECT_EQ(section->diffRows().front()->nameLabel()->text().toStdString(), "f0.txt");
    EXPECT_EQ(section->diffRows().back()->nameLabel()->text().toStdString(), "f29.txt");

    // "Copy Script" selects its own row's snapshot before copying, whatever was selected.
    APFSSnapshotInfo first, second;
    first.id = "@/.snapshots/1/snapshot";
    first.timestampLabel = "2026-12-01-100000";
    first.subvolumeID = 261;
    // The second snapshot starts as a copy of the first, and its id, label and subvolume are then
    // replaced.
    second = first;
    second.id = "@/.snapshots/2/snapshot";
    second.timestampLabel = "2026-12-02-100000";
    second.subvolumeID = 262;
    f.model().snapshots = std::vector<APFSSnapshotInfo>{first, second};
    // The other row's snapshot is selected beforehand, so the test passes only if the click itself
    // changes the selection.
    f.model().selectedSnapshot = first;
    settleAll(f.harness);
    ASSERT_EQ(section->copyButtons().size(), 2u);
    QTest::mouseClick(section->copyButtons()[1], Qt::LeftButton);
    EXPECT_EQ(f.model().selectedSnapshot.get(), std::optional(second));
    ASSERT_TRUE(f.harness.clipboard->text.has_value());
    // The script must name the subvolume in quotes, and it must be the one from the clicked row.
    EXPECT_NE(f.harness.clipboard->text->find("'@/.snapshots/2/snapshot'"), std::string::npos) << *f.harness.clipboard->text;
    settleAll(f.harness);
    EXPECT_EQ(section->mountedPathField()->text().toStdString(), f.model().selectedSnapshotMountPath.get());

    // Typing reaches the view model at once.
    section->mountedPathField()->setFocus();
    // Selecting the old text first makes the typed path replace it instead of being added to it.
    section->mountedPathField()->selectAll();
    QTest::keyClicks(section->mountedPathField(), "/tmp/x");
    // Read without settling in between: each key stroke has to arrive in the model on its own.
    EXPECT_EQ(f.model().selectedSnapshotMountPath.get(), "/tmp/x");
}

// MARK: a real Btrfs volume

class DrivesTabBtrfs : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a Btrfs image";
        if (!lumbra::testing::haveProgram("mkfs.btrfs") || !lumbra::testing::haveProgram("btrfs"))
            GTEST_SKIP() << "btrfs-progs is not installed (scripts/deps)";
        if (!fs::exists("/dev/loop-control")) GTEST_SKIP() << "no loop devices";
        helper_ = std::string(LUMBRA_BINARY_DIR) + "/lumbra-snapshot-helper";
        if (!fs::exists(helper_)) GTEST_SKIP() << "the snapshot helper is not built: " << helper_;
        image_ = folder_.file("btrfs.img");
        mount_ = folder_.file("volume");
        fs::create_directory(mount_);
        using lumbra::testing::runProgram;
        // The image starts as a sparse file of 256 MiB, so it takes up little room until Btrfs
        // writes to it.
        ASSERT_EQ(runProgram({"truncate", "-s", "256M", image_}).exitCode, 0);
        ASSERT_EQ(runProgram({"mkfs.btrfs", "-q", image_}).exitCode, 0);
        if (runProgram({"mount", "-o", "loop", image_, mount_}).exitCode != 0)
            GTEST_SKIP() << "cannot loop-mount a Btrfs image here (no btrfs module or loop device)";
        // Set only once the mount has succeeded, so TearDown does not try to unmount a folder
        // where nothing is mounted.
        mounted_ = true;
        const std::string data = mount_ + "/data";
        // A snapshot can only be taken of a subvolume, so the data goes into one of its own and
        // not into a plain folder.
        ASSERT_EQ(runProgram({"btrfs", "subvolume", "create", data}).exitCode, 0);
        lumbra::testing::plant(data + "/notes/plan.txt", "the plan as it was on Monday\n");
        lumbra::testing::plant(data + "/keep.txt", "unchanged");
        fs::create_directories(data + "/.snapshots/1");
        // The order matters: the files are planted before the snapshot and plan.txt is removed
        // after it. The snapshot therefore holds both files and the live side only keep.txt, which
        // leaves one difference to find.
        ASSERT_EQ(runProgram({"btrfs", "subvolume", "snapshot", "-r", data, data + "/.snapshots/1/snapshot"}).exitCode, 0);
        fs::remove(data + "/notes/plan.txt");
        // The helper's mounts for a test user of its own, removed at the end.
        uid_ = 65000 + static_cast<uid_t>(::getpid() % 500);
        // pkexec normally sets this variable to the id of the calling user. The test runs the
        // helper without pkexec, so it has to supply the id itself.
        setenv("PKEXEC_UID", std::to_string(uid_).c_str(), 1);
    }
    // This also runs after a skip in SetUp, so every step checks how far the setup came. uid_ is
    // still 0 if the helper's user was never chosen.
    void TearDown() override {
        unsetenv("PKEXEC_UID");
        if (uid_ != 0) {
            const std::string base = platform::snapshotMountBase(uid_);
            // The helper's mounts have to go before the folder is removed, or the removal would
            // walk into a mounted snapshot.
            for (const auto& entry : platform::readMountTable())
                if (entry.mountPoint.starts_with(base + "/")) lumbra::testing::runProgram({"umount", entry.mountPoint});
            std::error_code ignored;
            fs::remove_all(base, ignored);
        }
        // The volume itself comes last, before the scratch folder that holds both its image and
        // its mount point is cleaned up.
        if (mounted_) lumbra::testing::runProgram({"umount", mount_});
    }

    lumbra::testing::ScratchFolder folder_;
    std::string helper_, image_, mount_;
    bool mounted_ = false;
    uid_t uid_ = 0;
};

TEST_F(DrivesTabBtrfs, AReadOnlySnapshotIsListedMountedComparedAndOneFileRestored) {
    const std::string volumeMount = mount_;
    TabFixture f([volumeMount](StudioEnvironment& environment) {
        // The listing looks at the test volume in place of the machine's own root, so snapshots
        // that happen to exist there stay out of the rows.
        environment.listBootSnapshots = [volumeMount] { return APFSSnapshotRescueEngine().listSnapshots(volumeMount); };
    });
    SnapshotEngineSetup setup;
    setup.launcherPath = "/usr/bin/env";  // runs the helper as it is, in place of pkexec
    setup.helperPath = helper_;
    f.model().snapshotEngine = APFSSnapshotRescueEngine(setup);
    f.refresh();
    SnapshotSectionView* section = f.view.snapshotSection();
    ASSERT_EQ(section->area(), SnapshotArea::rows);
    ASSERT_EQ(section->mountButtons().size(), 1u);

    // The snapshot was taken of the data subvolume, so the live side has to be that same folder.
    // With mount_ itself the relative paths would not line up.
    f.model().selectedLiveComparePath = mount_ + "/data";
    settleAll(f.harness);
    EXPECT_EQ(section->livePathField()->text().toStdString(), mount_ + "/data");
    QTest::mouseClick(section->mountButtons()[0], Qt::LeftButton);
    settleAll(f.harness);
    ASSERT_EQ(f.model().mountedSnapshotPaths->size(), 1u) << f.harness.toast();
    const std::string mounted = f.model().mountedSnapshotPaths->front();
    EXPECT_TRUE(mounted.starts_with(platform::snapshotMountBase(uid_) + "/Lumbra-Snapshot-")) << mounted;
    EXPECT_EQ(section->mountedPathField()->text().toStdString(), mounted);
    // keep.txt is the same on both sides and gets no row, so the deleted plan.txt is the one that
    // remains. Its 29 bytes are the 28 characters of the sentence and the line break.
    ASSERT_EQ(section->diffRows().size(), 1u) << f.harness.toast();
    RescueFileRowView* row = section->diffRows().front();
    EXPECT_EQ(row->nameLabel()->text().toStdString(), "plan.txt");
    EXPECT_EQ(row->detailLabel()->text().toStdString(), "Deleted \xC2\xB7 29 B");

    const std::string destination = f.harness.path("restored");
    fs::create_directories(destination);
    // The answer for the folder panel has to be in place before the click that opens it.
    f.harness.panels->answers = {destination};
    QTest::mouseClick(row->button(), Qt::LeftButton);
    settleAll(f.harness);
    EXPECT_EQ(f.harness.toast(), "Restored plan.txt safely.");
    const std::string restored = recoveredCopy(f.recoveredFolder(), "plan.txt");
    EXPECT_TRUE(f.recoveredFolder().starts_with(destination)) << f.recoveredFolder();
    // The copy is compared with the mounted snapshot and then with the planted text, so an error
    // that emptied both files would still show.
    EXPECT_EQ(restored, lumbra::testing::readFile(mounted + "/notes/plan.txt"));
    EXPECT_EQ(restored, "the plan as it was on Monday\n");

    f.model().unmountTrackedSnapshots();
    // The system's mount table is consulted, not the model's own list, so forgetting a mount does
    // not pass for unmounting it.
    std::size_t stillMounted = 0;
    for (const auto& entry : platform::readMountTable())
        if (entry.mountPoint == mounted) ++stillMounted;
    EXPECT_EQ(stillMounted, 0u);
}

TEST(DrivesTabScavenger, AFixtureHomesTrashFillsTheSectionAndRecoverAllCopiesItByteExact) {
    lumbra::testing::FixtureHome home;
    const std::string trash = home.dataHome() + "/Trash";
    const std::map<std::string, std::string> files = {
        {"report.docx", std::string(4000, 'r')}, {"photo.jpg", "\xFF\xD8\xFF\xE0 jpeg bytes"}, {"notes.md", "# notes\n"}};
    // Each trashed file needs a partner in the info folder, named after it with ".trashinfo"
    // added. The freedesktop.org trash layout keeps the original path and the deletion time there.
    for (const auto& [name, bytes] : files) {
        lumbra::testing::plant(trash + "/files/" + name, bytes);
        lumbra::testing::plant(trash + "/info/" + name + ".trashinfo",
                               "[Trash Info]\nPath=" + home.home() + "/Desktop/" + name +
                                   "\nDeletionDate=2026-12-01T10:00:00\n");
    }
    TabFixture f([&home](StudioEnvironment& environment) {
        // The lambda keeps its own copy of the fixture's locations, and the search stays within
        // the fixture home instead of the user's real trash.
        environment.scavenge = [locations = home.locations()] { return QuickScavengerEngine(locations).scavenge({}, 500); };
        // Access is reported as missing, so the banner is due once loading is over. Before that it
        // has to stay hidden.
        environment.probeFullDiskAccess = [] { return false; };
    });
    ScavengerSectionView* section = f.view.scavengerSection();
    EXPECT_EQ(section->state().area, ScavengerArea::placeholders);
    EXPECT_TRUE(section->banner()->isHidden()) << "no banner while loading";
    f.refresh();
    ASSERT_EQ(section->rows().size(), files.size()) << "every trashed file is a row";
    EXPECT_FALSE(section->banner()->isHidden());
    // The label shortens the home folder to "~", so the expected text does not depend on where the
    // fixture home was created.
    EXPECT_EQ(section->rows().front()->folderLabel()->text().toStdString(), "~/.local/share/Trash/files");
    EXPECT_FALSE(section->recoverAllButton()->isHidden());
    EXPECT_EQ(section->recoverAllButton()->text().toStdString(), "Recover All (3)");

    const std::string destination = f.harness.path("recovered");
    fs::create_directories(destination);
    f.harness.panels->answers = {destination};
    QTest::mouseClick(section->recoverAllButton(), Qt::LeftButton);
    settleAll(f.harness);
    EXPECT_EQ(f.harness.toast(), "Recovered 3 files.");
    const std::string recovered = f.recoveredFolder();
    EXPECT_TRUE(recovered.starts_with(destination)) << recovered;
    for (const auto& [name, bytes] : files) {
        const std::string copy = recoveredCopy(recovered, name);
        // The sizes are compared first because they make a readable message. The contents are
        // compared inside EXPECT_TRUE, so a mismatch does not print thousands of bytes.
        EXPECT_EQ(copy.size(), bytes.size()) << name;
        EXPECT_TRUE(copy == bytes) << name;
    }
    EXPECT_EQ(section->rows().size(), files.size()) << "recovered items stay listed until the next refresh";

    // One row's "Recover" takes that item alone.
    const std::string single = f.harness.path("single");
    fs::create_directories(single);
    // A second destination of its own keeps this run apart from the three copies made above.
    f.harness.panels->answers = {single};
    QTest::mouseClick(section->rows()[1]->button(), Qt::LeftButton);
    settleAll(f.harness);
    ASSERT_TRUE(f.model().lastBatchResult->has_value());
    // The result of the earlier run is replaced and not added to: the count is 1 and not 4.
    EXPECT_EQ((*f.model().lastBatchResult)->recoveredCount, 1);
    EXPECT_EQ(f.harness.toast(), "Recovered 1 files.");
}

}  // namespace
}  // namespace lumbra::app
