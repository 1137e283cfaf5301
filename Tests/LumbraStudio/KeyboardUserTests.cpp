// The studio window as a keyboard user and a screen-reader user meet it: where
// the focus goes when a button opens another view or a control changes under
// it, what Return does, where the focus ring is drawn on a scrolled page, and
// what the controls are called in either language.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Components/IvraStudioToast.hpp"
#include "IvraKitUI/AccessibleNameWatch.hpp"
#include "IvraKitUI/BoundedAnswer.hpp"
#include "LumbraApp/Views/Carver/CarverResultToolbar.hpp"
#include "LumbraApp/Views/Carver/DeepCarvePresentation.hpp"
#include "LumbraApp/Views/Carver/DeepCarveView.hpp"
#include "LumbraApp/Views/Carver/FileInspectorView.hpp"
#include "LumbraApp/Views/Carver/RawSearchPanel.hpp"
#include "LumbraApp/Views/Drives/DriveCardView.hpp"
#include "LumbraApp/Views/Drives/QuickAndSnapshotsView.hpp"
#include "LumbraApp/Views/Settings/RescueSettingsView.hpp"
#include "LumbraApp/Views/Shared/RescueConnectedDrivePickerBar.hpp"
#include "LumbraCore/FileRescue/FileRescueTestSupport.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app::testing {
namespace {

namespace fs = std::filesystem;

QWidget* focused() { return QApplication::focusWidget(); }

/// The whole studio window, shown and active, over a home folder of its own.
struct KeyboardStudio {
    lumbra::testing::FixtureHome home;
    StudioHarness harness;
    StudioShot shot;

    explicit KeyboardStudio(ivra::IvraLanguage language = ivra::IvraLanguage::en,
                            const std::function<void(StudioEnvironment&)>& adjust = {})
        : harness(adjust), shot(harness, language) {
        QApplication::setActiveWindow(&shot.window());
        settle();
    }
    RescueStudioViewModel& model() { return *harness.model; }
    void settle() { settleAll(harness); }
    /// The disks as the app lists them after launch, their placeholders gone.
    void listDisks() {
        model().refreshAll(true);
        settle();
        harness.clock->advance(std::chrono::seconds(2));
        settle();
    }
    template <typename View>
    View* page(RescueStudioTab tab) {
        return dynamic_cast<View*>(shot.view().tabPage(tab));
    }
    /// A key pressed on whatever has the focus, as the keyboard sends it.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        ASSERT_NE(focused(), nullptr);
        QTest::keyClick(focused(), key, modifiers);
        settle();
    }
};

QWidget* ringOf(QWidget& window) {
    return window.findChild<QWidget*>(QStringLiteral("ivraKeyboardFocusRing"), Qt::FindDirectChildrenOnly);
}

/// A USB stick with one volume: the carver's drive strip lists two chips for it.
std::vector<tessul::PhysicalDiskInfo> oneUsbStick() {
    tessul::PhysicalDiskInfo stick;
    stick.id = "sdb";
    stick.mediaName = "SanStick Ultra";
    stick.sizeBytes = 32'000'000'000;
    stick.isRemovable = true;
    stick.busProtocol = tessul::DiskBusProtocol::usb;
    tessul::DiskVolumeInfo photos;
    photos.id = "sdb1";
    photos.wholeDiskID = "sdb";
    photos.name = "PHOTOS";
    photos.fileSystem = tessul::DiskFileSystemKind::exFAT;
    photos.totalBytes = 16'000'000'000;
    photos.isRemovable = true;
    stick.volumes = {photos};
    return {stick};
}

// The focus lands on a named control: the first drive chip, or the source
// field when no drive is listed, never the strip that holds the chips.
TEST(StudioKeyboard, ScanDesktopHandsTheFocusToTheCarversFirstControl) {
  for (const bool withDrive : {false, true}) {
    SCOPED_TRACE(withDrive ? "a USB stick listed" : "no drive listed");
    KeyboardStudio studio(ivra::IvraLanguage::en, [withDrive](StudioEnvironment& environment) {
        if (withDrive) environment.listDisks = [] { return oneUsbStick(); };
    });
    studio.listDisks();
    fs::create_directories(studio.home.home() + "/Desktop");
    auto* drives = studio.page<QuickAndSnapshotsView>(RescueStudioTab::snapshots);
    auto* carver = studio.page<DeepCarveView>(RescueStudioTab::deepCarve);
    ASSERT_NE(drives, nullptr);
    ASSERT_NE(carver, nullptr);
    // The carver was used before: its last focused control, "Lost Partitions", goes away with a folder source.
    studio.model().activeTab = RescueStudioTab::deepCarve;
    studio.model().selectCarveDevice(studio.home.home() + "/card.img");
    studio.settle();
    carver->lostPartitionsButton()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(focused(), carver->lostPartitionsButton());
    studio.model().activeTab = RescueStudioTab::snapshots;
    studio.settle();
    ivra::ui::IvraLabelButton* scanDesktop = drives->folderButtons()[0];
    scanDesktop->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(focused(), scanDesktop);

    studio.press(Qt::Key_Space);
    ASSERT_EQ(studio.model().activeTab.get(), RescueStudioTab::deepCarve);
    EXPECT_TRUE(studio.model().lastFolderScanReport->has_value()) << "the Desktop was scanned";
    ASSERT_NE(focused(), nullptr) << "the focus went nowhere";
    EXPECT_FALSE(focused()->accessibleName().isEmpty())
        << "on a nameless " << focused()->metaObject()->className() << " " << focused()->objectName().toStdString();
    const auto chips = carver->drivePicker()->chipButtons();
    ASSERT_EQ(chips.empty(), !withDrive);
    EXPECT_EQ(focused(), withDrive ? static_cast<QWidget*>(chips.front()) : carver->sourceField())
        << "on " << focused()->metaObject()->className() << " " << focused()->accessibleName().toStdString();
    // The next Tab goes on down the carver, not back to the header.
    studio.press(Qt::Key_Tab);
    EXPECT_TRUE(carver->isAncestorOf(focused()));

    // A tab opened from outside the page (the header, the sidebar) leaves the focus there.
    QWidget* demo = studio.shot.view().demoButton();
    demo->setFocus(Qt::TabFocusReason);
    studio.model().activeTab = RescueStudioTab::settings;
    studio.settle();
    EXPECT_EQ(focused(), demo);
  }
}

/// The USB stick and a disk image, which the drives tab lists under "Virtual Disk Images (1)".
std::vector<tessul::PhysicalDiskInfo> aStickAndAnImage() {
    auto disks = oneUsbStick();
    tessul::PhysicalDiskInfo image;
    image.id = "loop3";
    image.mediaName = "card.img";
    image.sizeBytes = 64'000'000;
    image.isDiskImage = true;
    image.busProtocol = tessul::DiskBusProtocol::diskImage;
    disks.push_back(image);
    return disks;
}

// A disk refresh, whoever starts it (the header's Refresh, Ctrl+R, a change of
// the mount table), leaves the keyboard focus on the control that had it: the
// "Virtual Disk Images" header stays while the disks load, and the header's
// Refresh button shows its spinner without being disabled. The next Space acts
// there, in both languages, and a Space on Refresh while the disks load starts
// no second refresh.
TEST(StudioKeyboard, ADiskRefreshLeavesTheFocusOnTheControlThatHadIt) {
  for (const auto language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
    SCOPED_TRACE(std::string(ivra::IvraLanguage(language).rawValue()));
    auto listings = std::make_shared<std::atomic<int>>(0);
    KeyboardStudio studio(language, [listings](StudioEnvironment& environment) {
        environment.listDisks = [listings] {
            ++*listings;
            return aStickAndAnImage();
        };
    });
    studio.listDisks();
    studio.model().activeTab = RescueStudioTab::snapshots;
    studio.settle();
    auto* drives = studio.page<QuickAndSnapshotsView>(RescueStudioTab::snapshots);
    ASSERT_NE(drives, nullptr);
    QWidget* images = drives->imageToggle();
    QWidget* refresh = studio.shot.view().refreshButton();
    ASSERT_TRUE(images->isVisible());
    const struct {
        const char* how;
        std::function<void()> start;
    } refreshes[] = {
        {"Ctrl+R", [&] { studio.press(Qt::Key_R, Qt::ControlModifier); }},
        {"a change of the mount table", [&] { studio.model().refreshAll(true); }},
        {"Space on Refresh", [&] { studio.press(Qt::Key_Space); }},
    };
    for (QWidget* control : {images, refresh}) {
        for (const auto& each : refreshes) {
            const bool onRefresh = std::string(each.how) == "Space on Refresh";
            if (onRefresh && control != refresh) continue;
            SCOPED_TRACE(control->accessibleName().toStdString() + ", refreshed by " + each.how);
            control->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(focused(), control);
            const int listed = *listings;
            each.start();
            studio.settle();
            ASSERT_TRUE(studio.model().isLoadingDisks.get());
            EXPECT_EQ(focused(), control) << "while the disks load the focus is on "
                                          << (focused() ? focused()->accessibleName().toStdString() : "nothing");
            EXPECT_TRUE(control->isVisible() && control->isEnabled());
            if (control == images && std::string(each.how) == "a change of the mount table")
                studio.shot.shoot("drives-loading-images-header-focused");
            if (control == refresh) {
                studio.press(Qt::Key_Space);
                EXPECT_EQ(*listings, listed + 1) << "a press while the disks load started a second refresh";
            }
            studio.harness.clock->advance(std::chrono::seconds(2));
            studio.settle();
            ASSERT_FALSE(studio.model().isLoadingDisks.get());
            EXPECT_EQ(focused(), control) << "once the disks are listed the focus is on "
                                          << (focused() ? focused()->accessibleName().toStdString() : "nothing");
        }
    }
    // The next Space opens the list it names, on the drives tab.
    images->setFocus(Qt::TabFocusReason);
    studio.model().refreshAll(true);
    studio.settle();
    const bool open = studio.model().showVirtualDiskImages.get();
    studio.press(Qt::Key_Space);
    EXPECT_EQ(studio.model().showVirtualDiskImages.get(), !open);
    EXPECT_EQ(studio.model().activeTab.get(), RescueStudioTab::snapshots);
    studio.harness.clock->advance(std::chrono::seconds(2));
    studio.settle();
    EXPECT_EQ(focused(), images);
  }
}

/// The USB stick and two disk images: one card in the drive grid, two under "Virtual Disk Images (2)".
std::vector<tessul::PhysicalDiskInfo> aStickAndTwoImages() {
    auto disks = aStickAndAnImage();
    tessul::PhysicalDiskInfo phone = disks.back();
    phone.id = "loop4";
    phone.mediaName = "phone.img";
    phone.sizeBytes = 128'000'000;
    disks.push_back(phone);
    return disks;
}

std::string nameOf(QWidget* widget) {
    if (widget == nullptr) return "nothing";
    const QWidget* card = widget->parentWidget();
    return widget->accessibleName().toStdString() + (card ? " on " + card->accessibleName().toStdString() : "");
}

// Tab from the open "Virtual Disk Images" header goes through each image
// card's "Raw Carve" and "Clone Image" in the list's order before it leaves
// the list, and Shift+Tab from the header goes back through the drive card:
// also once the cards are built again (a new language, a disk that changed).
TEST(StudioKeyboard, TabFromTheOpenImageHeaderGoesThroughEachCardsButtons) {
    auto disks = std::make_shared<std::vector<tessul::PhysicalDiskInfo>>(aStickAndTwoImages());
    KeyboardStudio studio(ivra::IvraLanguage::en, [disks](StudioEnvironment& environment) {
        environment.listDisks = [disks] { return *disks; };
    });
    studio.listDisks();
    studio.model().activeTab = RescueStudioTab::snapshots;
    studio.model().showVirtualDiskImages = true;
    studio.settle();
    auto* drives = studio.page<QuickAndSnapshotsView>(RescueStudioTab::snapshots);
    ASSERT_NE(drives, nullptr);
    const struct {
        const char* when;
        std::function<void()> change;
    } rebuilds[] = {
        {"the list just opened", [] {}},
        {"in Turkish", [&] { studio.model().language = ivra::IvraLanguage::tr; }},
        {"an image changed", [&] {
             (*disks)[1].sizeBytes += 512;
             studio.listDisks();
         }},
    };
    for (const auto& rebuild : rebuilds) {
        SCOPED_TRACE(rebuild.when);
        rebuild.change();
        studio.settle();
        ASSERT_EQ(drives->imageCards().size(), 2u);
        ASSERT_EQ(drives->driveCards().size(), 1u);
        std::vector<QWidget*> expected;
        for (const DriveCardView* card : drives->imageCards()) {
            expected.push_back(card->rawCarveButton());
            expected.push_back(card->cloneButton());
        }
        drives->imageToggle()->setFocus(Qt::TabFocusReason);
        for (QWidget* next : expected) {
            studio.press(Qt::Key_Tab);
            EXPECT_EQ(focused(), next) << "Tab reached " << nameOf(focused()) << " instead of " << nameOf(next);
        }
        studio.press(Qt::Key_Tab);
        EXPECT_FALSE(drives->imageGrid()->isAncestorOf(focused()) || focused() == drives->imageToggle())
            << "the list was left only to come back to " << nameOf(focused());
        EXPECT_TRUE(drives->isAncestorOf(focused())) << "Tab left the tab for " << nameOf(focused());

        drives->imageToggle()->setFocus(Qt::TabFocusReason);
        studio.press(Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(focused(), drives->driveCards()[0]->cloneButton()) << "Shift+Tab reached " << nameOf(focused());
        studio.press(Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(focused(), drives->driveCards()[0]->rawCarveButton()) << "Shift+Tab reached " << nameOf(focused());
    }
}

// A disk refresh leaves the focus on a card's button: the drive grid and the
// open image list stay while the disks load, and once they are listed the
// focus is on the same button of its disk's card, built again or not. A disk
// gone takes the focus to what took its place: the empty card's Refresh, or
// the image list's header. The empty card's Refresh keeps the focus the same
// way, a press while the disks load starts no second listing, and a drive
// listed takes the focus to its card's "Raw Carve".
TEST(StudioKeyboard, ADiskRefreshLeavesTheFocusOnTheCardButtonOrEmptyCardRefreshThatHadIt) {
    auto disks = std::make_shared<std::vector<tessul::PhysicalDiskInfo>>();
    auto listings = std::make_shared<std::atomic<int>>(0);
    KeyboardStudio studio(ivra::IvraLanguage::en, [disks, listings](StudioEnvironment& environment) {
        environment.listDisks = [disks, listings] {
            ++*listings;
            return *disks;
        };
    });
    auto* drives = studio.page<QuickAndSnapshotsView>(RescueStudioTab::snapshots);
    ASSERT_NE(drives, nullptr);
    using Find = std::function<QWidget*()>;
    const auto stickButton = [&](bool clone) -> Find {
        return [&, clone]() -> QWidget* {
            for (DriveCardView* card : drives->driveCards())
                if (card->disk().id == "sdb")
                    return clone ? static_cast<QWidget*>(card->cloneButton()) : card->rawCarveButton();
            return nullptr;
        };
    };
    const auto imageButton = [&](std::size_t image, bool clone) -> Find {
        return [&, image, clone]() -> QWidget* {
            if (drives->imageCards().size() <= image) return nullptr;
            DriveCardView* card = drives->imageCards()[image];
            return clone ? static_cast<QWidget*>(card->cloneButton()) : card->rawCarveButton();
        };
    };
    const Find header = [&]() -> QWidget* { return drives->imageToggle(); };
    const Find emptyRefresh = [&]() -> QWidget* { return drives->refreshButton(); };
    const auto stickRenamed = [] {
        auto listed = aStickAndTwoImages();
        listed[0].volumes[0].name = "HOLIDAY";
        return listed;
    };
    const auto withoutStick = [] {
        auto listed = aStickAndTwoImages();
        listed.erase(listed.begin());
        return listed;
    };
    // The machine's own disk first, whose card has no buttons but its note.
    const auto beside = [](std::vector<tessul::PhysicalDiskInfo> listed) {
        tessul::PhysicalDiskInfo system;
        system.id = "nvme0n1";
        system.mediaName = "Internal NVMe";
        system.sizeBytes = 512'000'000'000;
        system.isInternal = true;
        system.containsBootVolume = true;
        system.busProtocol = tessul::DiskBusProtocol::appleFabric;
        listed.insert(listed.begin(), system);
        return listed;
    };
    const auto withoutImages = [](std::vector<tessul::PhysicalDiskInfo> listed) {
        std::erase_if(listed, [](const tessul::PhysicalDiskInfo& disk) { return disk.isDiskImage; });
        return listed;
    };
    const Find scanDesktop = [&]() -> QWidget* { return drives->folderButtons().front(); };
    const auto withoutSecondImage = [] {
        auto listed = aStickAndTwoImages();
        listed.pop_back();
        return listed;
    };
    const struct {
        const char* what;
        std::vector<tessul::PhysicalDiskInfo> before, after;
        Find control, then;
    } cases[] = {
        {"the stick's Clone Image", aStickAndTwoImages(), aStickAndTwoImages(), stickButton(true), stickButton(true)},
        {"the stick's Raw Carve, the stick renamed", aStickAndTwoImages(), stickRenamed(), stickButton(false),
         stickButton(false)},
        {"the stick's Raw Carve, the stick unplugged", aStickAndTwoImages(), withoutStick(), stickButton(false),
         emptyRefresh},
        {"the stick's Raw Carve, the stick unplugged beside the system disk", beside(aStickAndTwoImages()),
         beside(withoutStick()), stickButton(false), header},
        {"the stick's Clone Image, the stick unplugged beside the system disk, no images",
         beside(withoutImages(aStickAndTwoImages())), beside(withoutImages(withoutStick())), stickButton(true),
         scanDesktop},
        {"the second image's Clone Image", aStickAndTwoImages(), aStickAndTwoImages(), imageButton(1, true),
         imageButton(1, true)},
        {"the second image's Clone Image, the image gone", aStickAndTwoImages(), withoutSecondImage(),
         imageButton(1, true), header},
        {"the empty card's Refresh", withoutStick(), withoutStick(), emptyRefresh, emptyRefresh},
        {"the empty card's Refresh, a stick plugged in", withoutStick(), aStickAndTwoImages(), emptyRefresh,
         stickButton(false)},
    };
    studio.model().activeTab = RescueStudioTab::snapshots;
    studio.model().showVirtualDiskImages = true;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        *disks = each.before;
        studio.listDisks();
        // Guarded: a card's button is deleted with its card.
        const QPointer<QWidget> control = each.control();
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(control->isVisible());
        control->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(focused(), control);
        const DrivesArea area = drives->drivesAreaShown();
        *disks = each.after;
        const int listed = *listings;
        // Space on the empty card's Refresh refreshes; elsewhere Ctrl+R does.
        if (control == drives->refreshButton()) studio.press(Qt::Key_Space);
        else studio.press(Qt::Key_R, Qt::ControlModifier);
        ASSERT_TRUE(studio.model().isLoadingDisks.get());
        EXPECT_EQ(focused(), control.data()) << "while the disks load the focus is on " << nameOf(focused());
        EXPECT_TRUE(control != nullptr && control->isVisible());
        if (!drives->imageGrid()->isAncestorOf(control)) {
            EXPECT_EQ(drives->drivesAreaShown(), area) << "the area holding the focus gave way while the disks load";
        }
        if (control == drives->refreshButton()) {
            studio.press(Qt::Key_Space);
            EXPECT_EQ(*listings, listed + 1) << "a press while the disks load started a second listing";
            EXPECT_EQ(focused(), control.data());
        }
        studio.harness.clock->advance(std::chrono::seconds(2));
        studio.settle();
        ASSERT_FALSE(studio.model().isLoadingDisks.get());
        QWidget* then = each.then();
        ASSERT_NE(then, nullptr);
        EXPECT_EQ(focused(), then) << "once the disks are listed the focus is on " << nameOf(focused()) << " instead of "
                                   << nameOf(then);
        EXPECT_TRUE(then->isVisible());
    }
}

/// The texts shown on `card` now, in the order of its widgets.
std::vector<std::string> shownTexts(const QWidget& card) {
    std::vector<std::string> texts;
    for (const QLabel* label : card.findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty()) texts.push_back(label->text().toStdString());
    return texts;
}

// A volume mounted and unmounted on a disk, as an automount or backup tool
// does, lists the disks again with that disk changed. Its card keeps the
// widgets it was built with: the button that has the focus keeps it, and no
// focus moves (each move has a screen reader read the card again); only what
// changed is written (the usage bar's texts), and no button is named again
// unless its caption changed. A disk listed before it moves its card, with
// its widgets, to its new place; another language writes the card's texts in it.
TEST(StudioAccessibility, AVolumeMountedAndUnmountedOnTheFocusedCardsDiskMovesNoFocus) {
    auto disks = std::make_shared<std::vector<tessul::PhysicalDiskInfo>>();
    KeyboardStudio studio(ivra::IvraLanguage::en, [disks](StudioEnvironment& environment) {
        environment.listDisks = [disks] { return *disks; };
    });
    // The stick's volume mounted with `free` bytes free, or not mounted (its size only, as lsblk gives it).
    const auto stick = [](std::optional<std::int64_t> free) {
        auto listed = oneUsbStick();
        tessul::DiskVolumeInfo& photos = listed[0].volumes[0];
        photos.isMounted = free.has_value();
        if (free) photos.mountPoint = "/media/user/PHOTOS";
        photos.freeBytes = free.value_or(0);
        return listed;
    };
    const auto afterAnother = [](std::vector<tessul::PhysicalDiskInfo> listed) {
        tessul::PhysicalDiskInfo reader = listed[0];
        reader.id = "sda";
        reader.mediaName = "Card Reader";
        reader.volumes.clear();
        listed.insert(listed.begin(), reader);
        return listed;
    };
    *disks = stick(10'000'000'000);
    studio.model().activeTab = RescueStudioTab::snapshots;
    studio.listDisks();
    auto* drives = studio.page<QuickAndSnapshotsView>(RescueStudioTab::snapshots);
    ASSERT_NE(drives, nullptr);
    ASSERT_EQ(drives->driveCards().size(), 1u);
    // Guarded: a card built again deletes the widgets it had.
    const QPointer<DriveCardView> card = drives->driveCards()[0];
    const QPointer<QWidget> rawCarve = card->rawCarveButton();
    const QPointer<QWidget> clone = card->cloneButton();
    const QPointer<QLabel> device = card->deviceLabel();
    rawCarve->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(focused(), rawCarve.data());
    ivra::ui::testing::AccessibleNameWatch names;
    const struct {
        const char* what;
        std::vector<tessul::PhysicalDiskInfo> listed;
        ivra::IvraLanguage language;
        const char* shot;
    } listings[] = {
        {"the volume unmounted", stick(std::nullopt), ivra::IvraLanguage::en, "drives-card-volume-unmounted"},
        {"the volume mounted again, fuller", stick(4'000'000'000), ivra::IvraLanguage::en, "drives-card-volume-mounted"},
        {"the volume unmounted again", stick(std::nullopt), ivra::IvraLanguage::en, nullptr},
        {"a disk listed before it, the volume mounted", afterAnother(stick(4'000'000'000)), ivra::IvraLanguage::en, nullptr},
        {"in Turkish, the volume unmounted", afterAnother(stick(std::nullopt)), ivra::IvraLanguage::tr,
         "drives-card-volume-unmounted-turkish"},
    };
    for (const auto& listing : listings) {
        SCOPED_TRACE(listing.what);
        const bool renamed = studio.model().language.get() != listing.language;
        QSignalSpy focusMoves(qApp, &QApplication::focusChanged);
        *disks = listing.listed;
        if (renamed) studio.model().language = listing.language;
        studio.listDisks();
        EXPECT_EQ(focusMoves.count(), 0) << "the focus moved, and came back to " << nameOf(focused());
        EXPECT_EQ(focused(), rawCarve.data()) << "the focus is on " << nameOf(focused());
        ASSERT_TRUE(card && rawCarve && clone && device) << "the stick's card was built again";
        const auto& cards = drives->driveCards();
        ASSERT_EQ(cards.size(), listing.listed.size());
        EXPECT_EQ(cards.back(), card.data()) << "the stick's card is not the last, where its disk is listed";
        EXPECT_EQ(card->rawCarveButton(), rawCarve.data());
        EXPECT_EQ(card->cloneButton(), clone.data());
        // What the card shows is the disk as now listed.
        const tessul::PhysicalDiskInfo& shown = listing.listed.back();
        EXPECT_EQ(device->text().toStdString(), driveDeviceLine(shown, listing.language));
        const auto usage = driveUsage(shown.volumes, listing.language);
        ASSERT_TRUE(usage.has_value());
        const auto texts = shownTexts(*card);
        for (const std::string& text : {usage->usedText, usage->freeText})
            EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << "the card does not show " << text;
        EXPECT_EQ(names.announced(rawCarve), renamed ? 1 : 0);
        EXPECT_EQ(names.announced(card), 0) << "the card was named again";
        if (listing.shot != nullptr) studio.shot.shoot(listing.shot);
        names.clear();
    }
}

// Controls that change under the focus keep it where the user left it: Start
// and Stop take turns in one place, and the recover button, disabled while its
// recovery runs, has the focus back when it is done.
TEST(StudioKeyboard, ScanAndRecoveryKeepTheFocusWhereTheUserLeftIt) {
    KeyboardStudio studio;
    studio.model().activeTab = RescueStudioTab::deepCarve;
    studio.model().runSyntheticDemoScan();
    studio.settle();
    auto* carver = studio.page<DeepCarveView>(RescueStudioTab::deepCarve);
    ASSERT_NE(carver, nullptr);
    ASSERT_FALSE(studio.model().carvedItems->empty());

    ivra::ui::IvraLabelButton* start = carver->runButton();
    start->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(focused(), start);
    studio.model().isCarving = true;  // as a scan does while it runs
    studio.settle();
    ivra::ui::IvraLabelButton* stop = carver->runButton();
    ASSERT_NE(stop, start);
    EXPECT_EQ(focused(), stop) << "not the search field";
    studio.model().isCarving = false;
    studio.settle();
    EXPECT_EQ(focused(), start);

    studio.model().selectAllFiltered();
    studio.settle();
    ivra::ui::IvraLabelButton* recover = carver->inspector()->recoverButton();
    ASSERT_TRUE(recover->isEnabled());
    recover->setFocus(Qt::TabFocusReason);
    studio.model().isRecovering = true;  // as a recovery does while it runs
    studio.settle();
    ASSERT_NE(focused(), nullptr);
    EXPECT_TRUE(focused() == carver->inspector() || carver->inspector()->isAncestorOf(focused()))
        << "not the category chips: " << focused()->accessibleName().toStdString();
    studio.model().isRecovering = false;
    studio.settle();
    EXPECT_EQ(focused(), recover);
}

// A second press meant for "Start Deep Carve" lands on the Stop that has just
// taken its place and its focus: a Return pressed twice, or a double click. It
// must not stop the scan it started; a Return on Stop after a moment does.
TEST(StudioKeyboard, ASecondPressRightAfterTheStartLeavesTheScanRunning) {
    KeyboardStudio studio;
    const std::string image = studio.home.home() + "/card.img";
    {
        std::FILE* out = std::fopen(image.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        const std::string zeros(1 << 20, '\0');
        std::fwrite(zeros.data(), 1, zeros.size(), out);
        std::fclose(out);
    }
    studio.model().activeTab = RescueStudioTab::deepCarve;
    studio.model().selectCarveDevice(image);
    studio.settle();
    auto* carver = studio.page<DeepCarveView>(RescueStudioTab::deepCarve);
    ASSERT_NE(carver, nullptr);
    ivra::ui::IvraLabelButton* start = carver->runButton();
    ASSERT_EQ(start->text(), "Start Deep Carve");

    // The device opens in the background; the scan itself stays queued until the test lets it run.
    const auto untilTheScanRuns = [&] {
        for (int step = 0; step < 20 && !studio.model().isCarving.get(); ++step) {
            studio.harness.drainMain();
            if (!studio.model().isCarving.get()) studio.harness.executor->runNext();
        }
        ASSERT_TRUE(studio.model().isCarving.get());
        processEvents();
        ASSERT_EQ(focused(), carver->runButton()) << "Stop took the focus over";
        ASSERT_EQ(carver->runButton()->text(), "Stop");
    };
    struct Case {
        const char* name;
        std::function<void()> firstPress;
        std::function<void(QWidget*)> secondPress;
    };
    const Case cases[] = {
        {"Return twice", [&] { QTest::keyClick(start, Qt::Key_Return); },
         [](QWidget* stop) { QTest::keyClick(stop, Qt::Key_Return); }},
        {"Space twice", [&] { QTest::keyClick(start, Qt::Key_Space); },
         [](QWidget* stop) { QTest::keyClick(stop, Qt::Key_Space); }},
        {"a double click", [&] { QTest::mouseClick(start, Qt::LeftButton); },
         [](QWidget* stop) {
             // The second press of a double click comes as a double click event, then its release.
             const QPointF inside = QRectF(stop->rect()).center();
             QMouseEvent twice(QEvent::MouseButtonDblClick, inside, stop->mapToGlobal(inside), Qt::LeftButton,
                               Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(stop, &twice);
             QTest::mouseRelease(stop, Qt::LeftButton, Qt::NoModifier, inside.toPoint());
         }},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        start->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(focused(), start);
        studio.harness.toastMessageReset();
        each.firstPress();
        untilTheScanRuns();
        if (HasFatalFailure()) return;
        each.secondPress(focused());
        processEvents();
        studio.settle();
        EXPECT_EQ(studio.harness.toast(), "Scan complete: 0 recoverable files found.");
        EXPECT_EQ(focused(), start) << "the focus came back to the start button";
    }

    // After the moment Return on Stop stops the scan.
    studio.harness.toastMessageReset();
    QTest::keyClick(start, Qt::Key_Return);
    untilTheScanRuns();
    if (HasFatalFailure()) return;
    QTest::qWait(deepCarveStopSettleMilliseconds + 100);
    QTest::keyClick(focused(), Qt::Key_Return);
    processEvents();
    studio.settle();
    EXPECT_EQ(studio.harness.toast(), "Scan stopped: kept 0 discovered file(s).");
}

TEST(StudioKeyboard, ReturnInTheSourceFieldStartsTheScanAndPressesAFocusedButton) {
    KeyboardStudio studio;
    const std::string folder = studio.home.home() + "/Documents";
    fs::create_directories(folder);
    studio.model().activeTab = RescueStudioTab::deepCarve;
    studio.settle();
    auto* carver = studio.page<DeepCarveView>(RescueStudioTab::deepCarve);
    ASSERT_NE(carver, nullptr);
    QLineEdit* source = carver->sourceField();
    source->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(source, QString::fromStdString(folder));
    studio.settle();
    ASSERT_EQ(studio.model().selectedCarveSourcePath.get(), folder);
    ASSERT_FALSE(studio.model().lastFolderScanReport->has_value());
    studio.press(Qt::Key_Return);
    ASSERT_TRUE(studio.model().lastFolderScanReport->has_value()) << "Return started the scan";
    EXPECT_EQ(studio.model().lastFolderScanReport.get()->folderPath, folder);

    // During a scan Return in the field does not press the Stop that stands in the start button's place.
    studio.model().isCarving = true;
    studio.settle();
    QSignalSpy stopped(carver->runButton(), &QAbstractButton::clicked);
    source->setFocus(Qt::TabFocusReason);
    studio.press(Qt::Key_Return);
    EXPECT_EQ(stopped.count(), 0);
    studio.model().isCarving = false;
    studio.settle();

    // Return on a focused button of the page presses it, as Space does.
    carver->folderChips()[0]->setFocus(Qt::TabFocusReason);
    studio.press(Qt::Key_Return);
    EXPECT_EQ(studio.model().selectedCarveSourcePath.get(), studio.home.home() + "/Desktop");
}

// What a screen reader says for the controls a name was missing or wrong on, in
// both languages. A box is named by its label and its chosen option, as Qt's
// bridge passes no value of a box on; its value is still the option.
TEST(StudioAccessibility, ControlsAreNamedInTheStudiosLanguage) {
    QAccessible::setActive(true);
    enum class Kind { box, field, button };
    struct Row {
        const char* control;
        std::function<QWidget*(KeyboardStudio&)> find;
        Kind kind;
        const char* en;
        const char* tr;
        const char* valueEn = nullptr;  // a box's chosen option
        const char* valueTr = nullptr;
    };
    const auto settings = [](KeyboardStudio& studio) { return studio.page<RescueSettingsView>(RescueStudioTab::settings); };
    const auto carver = [](KeyboardStudio& studio) { return studio.page<DeepCarveView>(RescueStudioTab::deepCarve); };
    const auto toolbar = [carver](KeyboardStudio& studio) { return carver(studio)->resultToolbar(); };
    const Row rows[] = {
        {"deleted cache limit", [&](KeyboardStudio& s) { return settings(s)->deletedCacheLimitPicker(); }, Kind::box,
         "Deleted Cache Limit", "Silinen Yedek Limiti", "2 GB", "2 GB"},
        {"single file limit", [&](KeyboardStudio& s) { return settings(s)->singleFileLimitPicker(); }, Kind::box,
         "Max Single File", "Tek Dosya Limiti", "250 MB", "250 MB"},
        {"revisions per file", [&](KeyboardStudio& s) { return settings(s)->revisionsPerFilePicker(); }, Kind::box,
         "Revisions / File", "Dosya Başı Sürüm", "3", "3"},
        {"integrity filter", [&](KeyboardStudio& s) { return toolbar(s)->integrityPicker(); }, Kind::box, "Integrity",
         "Bütünlük", "All Integrity", "Tüm Bütünlük"},
        {"size filter", [&](KeyboardStudio& s) { return toolbar(s)->sizePicker(); }, Kind::box, "Minimum Size",
         "Minimum Boyut", "Any Size", "Tüm Boyutlar"},
        {"sort order", [&](KeyboardStudio& s) { return toolbar(s)->sortPicker(); }, Kind::box, "Sort Order", "Sıralama",
         "Scan Order", "Tarama Sırası"},
        {"raw search mode", [&](KeyboardStudio& s) { return toolbar(s)->rawSearchPanel()->modePicker(); }, Kind::box,
         "Search Mode", "Arama Türü", "Text (Any Case)", "Metin (Büyük/Küçük Duyarsız)"},
        {"source field", [&](KeyboardStudio& s) { return carver(s)->sourceField(); }, Kind::field,
         "Choose a folder (Desktop), disk image (.img/.raw/.dmg), or raw device path…",
         "Klasör (Masaüstü), disk imajı (.img/.raw/.dmg) veya ham aygıt yolu seçin…"},
        {"result search field", [&](KeyboardStudio& s) { return toolbar(s)->searchField(); }, Kind::field,
         "Search filename, extension, or note…", "Dosya adı, uzantı veya not ara…"},
        {"raw search field", [&](KeyboardStudio& s) { return toolbar(s)->rawSearchPanel()->queryField(); }, Kind::field,
         "Search deleted text snippet or hex bytes (e.g. 'SELECT' or 'FF D8 FF')…",
         "Silinen metin veya hex bayt ara (ör. 'Fatura' veya 'FF D8 FF')…"},
        {"toast's close button", [](KeyboardStudio& s) { return s.shot.view().toast()->closeButton(); }, Kind::button,
         "Close", "Kapat"},
        {"window's close button", [](KeyboardStudio& s) { return s.shot.window().windowButtons()->closeButton(); },
         Kind::button, "Close", "Kapat"},
        {"window's minimize button",
         [](KeyboardStudio& s) { return s.shot.window().windowButtons()->minimizeButton(); }, Kind::button, "Minimize",
         "Küçült"},
        {"window's maximize button", [](KeyboardStudio& s) { return s.shot.window().windowButtons()->zoomButton(); },
         Kind::button, "Maximize", "Büyüt"},
    };
    const auto name = [](const char* label, const char* value) {
        return value == nullptr ? std::string(label) : std::string(label) + ": " + value;
    };
    for (const ivra::IvraLanguage language : {ivra::IvraLanguage(ivra::IvraLanguage::en), ivra::IvraLanguage(ivra::IvraLanguage::tr)}) {
        const bool turkish = language == ivra::IvraLanguage::tr;
        KeyboardStudio studio(language);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.control) + (turkish ? " (tr)" : " (en)"));
            QWidget* control = row.find(studio);
            ASSERT_NE(control, nullptr);
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            ASSERT_NE(accessible, nullptr);
            const char* value = turkish ? row.valueTr : row.valueEn;
            EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), name(turkish ? row.tr : row.en, value));
            if (row.kind == Kind::box) {
                EXPECT_EQ(accessible->text(QAccessible::Value).toStdString(), value);
                EXPECT_EQ(accessible->role(), QAccessible::ComboBox);
            } else if (row.kind == Kind::button) {
                EXPECT_EQ(control->toolTip().toStdString(), turkish ? row.tr : row.en);
            }
        }
        // A language chosen while the window is open renames them too, and a new choice renames its box.
        studio.model().language = ivra::IvraLanguage(turkish ? ivra::IvraLanguage::en : ivra::IvraLanguage::tr);
        studio.model().carveMinSizeFilter = CarveMinSizeFilter::mb1;
        studio.settle();
        EXPECT_EQ(studio.shot.window().windowButtons()->closeButton()->accessibleName().toStdString(), turkish ? "Close" : "Kapat");
        EXPECT_EQ(studio.shot.view().toast()->closeButton()->accessibleName().toStdString(), turkish ? "Close" : "Kapat");
        const auto nameOf = [](QWidget* control) {
            return QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name).toStdString();
        };
        EXPECT_EQ(nameOf(toolbar(studio)->sizePicker()), turkish ? "Minimum Size: > 1 MB" : "Minimum Boyut: > 1 MB");
        EXPECT_EQ(nameOf(settings(studio)->deletedCacheLimitPicker()),
                  turkish ? "Deleted Cache Limit: 2 GB" : "Silinen Yedek Limiti: 2 GB");
        EXPECT_EQ(nameOf(toolbar(studio)->sortPicker()), turkish ? "Sort Order: Scan Order" : "Sıralama: Tarama Sırası");
    }
}

// Qt tells an assistive technology of every name a control is given, changed or
// not: the window's buttons and the toast's close button are named again only
// when the language changes, not on each of the window's refreshes. Qt hands
// the name changes on only while an assistive technology is attached (none
// offscreen); the tooltips, set with the names, say the same in any case.
TEST(StudioAccessibility, TheWindowButtonsAreRenamedOnlyWhenTheLanguageChanges) {
    static std::map<QObject*, int> renames;
    renames.clear();
    const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        if (event->type() == QAccessible::NameChanged) ++renames[event->object()];
    });
    struct Restore {
        QAccessible::UpdateHandler handler;
        ~Restore() { QAccessible::installUpdateHandler(handler); }
    } restore{previous};
    struct TipCounter : QObject {
        std::map<QObject*, int> changes;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::ToolTipChange) ++changes[watched];
            return false;
        }
    } tips;

    KeyboardStudio studio;
    auto* buttons = studio.shot.window().windowButtons();
    const std::pair<const char*, QWidget*> named[] = {
        {"close", buttons->closeButton()},
        {"minimize", buttons->minimizeButton()},
        {"maximize", buttons->zoomButton()},
        {"toast's close", studio.shot.view().toast()->closeButton()},
    };
    for (const auto& [name, control] : named) control->installEventFilter(&tips);
    const auto expectRenamed = [&](int times) {
        for (const auto& [name, control] : named) {
            SCOPED_TRACE(name);
            EXPECT_EQ(tips.changes[control], times);
            if (QAccessible::isActive()) {
                EXPECT_EQ(renames[control], times);
            }
        }
    };
    renames.clear();
    // Ordinary use: tabs change, a toast comes and goes, a search is typed.
    for (int round = 0; round < 3; ++round) {
        for (const RescueStudioTab tab : {RescueStudioTab::deepCarve, RescueStudioTab::settings, RescueStudioTab::snapshots}) {
            studio.model().activeTab = tab;
            studio.settle();
        }
        studio.model().showToast("Scan complete: 6 recoverable files found.", false);
        studio.settle();
        studio.model().carveSearchQuery = std::string(round + 1, 'a');
        studio.settle();
    }
    expectRenamed(0);
    studio.model().language = ivra::IvraLanguage(ivra::IvraLanguage::tr);
    studio.settle();
    expectRenamed(1);
    EXPECT_EQ(buttons->minimizeButton()->accessibleName().toStdString(), "Küçült");
    EXPECT_EQ(studio.shot.view().toast()->closeButton()->accessibleName().toStdString(), "Kapat");
    for (const auto& [name, control] : named) control->removeEventFilter(&tips);
}

/// Every control Tab stops at inside `page`, as the window's focus chain runs.
std::vector<QWidget*> tabStopsOf(QWidget* page) {
    std::vector<QWidget*> stops;
    for (QWidget* at = page->nextInFocusChain(); at != nullptr && at != page; at = at->nextInFocusChain()) {
        if (!page->isAncestorOf(at) || at->focusProxy() != nullptr) continue;
        if ((at->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && at->isVisibleTo(page) && at->isEnabled())
            stops.push_back(at);
    }
    return stops;
}

// No Tab stop a screen reader would read as a nameless filler: not the strips
// of drives, pills or raw matches, not a page's scroll area. The carver holds
// a scan's results, an image source with its raw search panel open and matches,
// and a listed drive.
TEST(StudioAccessibility, EveryTabStopOfEveryPageIsNamed) {
    QAccessible::setActive(true);
    for (const ivra::IvraLanguage language : {ivra::IvraLanguage(ivra::IvraLanguage::en), ivra::IvraLanguage(ivra::IvraLanguage::tr)}) {
        SCOPED_TRACE(language == ivra::IvraLanguage::tr ? "tr" : "en");
        KeyboardStudio studio(language, [](StudioEnvironment& environment) { environment.listDisks = [] { return oneUsbStick(); }; });
        studio.listDisks();
        RescueStudioViewModel& model = studio.model();
        model.activeTab = RescueStudioTab::deepCarve;
        model.runSyntheticDemoScan();
        studio.settle();
        ASSERT_FALSE(model.carvedItems->empty());
        model.selectCarveDevice(studio.home.home() + "/card.img");
        model.showRawPatternSearch = true;
        RawPatternMatch match;
        match.matchOffset = 4096;
        match.snippetPreview = "invoice";
        model.rawPatternMatches = std::vector<RawPatternMatch>{match};
        studio.settle();
        auto* carver = studio.page<DeepCarveView>(RescueStudioTab::deepCarve);
        ASSERT_NE(carver, nullptr);
        ASSERT_FALSE(carver->resultToolbar()->rawSearchPanel()->chips().empty());
        ASSERT_FALSE(carver->drivePicker()->chipButtons().empty());

        for (const RescueStudioTab tab : allRescueStudioTabs) {
            SCOPED_TRACE(std::string(rawValue(tab)));
            QWidget* page = studio.shot.view().tabPage(tab);
            ASSERT_NE(page, nullptr);
            const std::vector<QWidget*> stops = tabStopsOf(page);
            if (tab == RescueStudioTab::deepCarve || tab == RescueStudioTab::settings) {
                EXPECT_GT(stops.size(), 10u);
            }
            for (QWidget* stop : stops) {
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(stop);
                ASSERT_NE(accessible, nullptr);
                EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty())
                    << "a nameless Tab stop: " << stop->metaObject()->className() << " \""
                    << stop->objectName().toStdString() << "\" in " << page->objectName().toStdString();
            }
        }
    }
}

// Every text field of the studio, asked through its accessibility interface
// for the word and the sentence at the end of its text (the character count,
// -1, and -2 with the caret there) and past it, as a screen reader asks when
// the caret moves by word. The carver's source field holds an image's path
// with the caret at its end; every empty field is filled. Each field is asked
// in a child process given up after a generous bound (Qt's own line edit
// interface spins there for good); once it answered there, the studio is
// asked the same and still takes typing. A line edit answers nothing there; a
// text editor answers as Qt's always has.
TEST(StudioAccessibility, EveryTextFieldAnswersTheWordAndTheSentenceAtItsEnd) {
    QAccessible::setActive(true);
    KeyboardStudio studio;
    RescueStudioViewModel& model = studio.model();
    model.activeTab = RescueStudioTab::deepCarve;
    const std::string image = studio.home.home() + "/card.img";
    model.selectCarveDevice(image);
    model.showRawPatternSearch = true;
    studio.settle();
    auto* carver = studio.page<DeepCarveView>(RescueStudioTab::deepCarve);
    ASSERT_NE(carver, nullptr);
    ASSERT_EQ(carver->sourceField()->text().toStdString(), image);
    ASSERT_EQ(carver->sourceField()->cursorPosition(), carver->sourceField()->text().size());

    QWidget& window = studio.shot.window();
    std::vector<QWidget*> fields;
    for (QLineEdit* field : window.findChildren<QLineEdit*>()) {
        if (field->objectName() == QLatin1String("qt_spinbox_lineedit")) continue;
        if (field->text().isEmpty()) field->setText(QStringLiteral("invoice 2024.pdf"));
        field->end(false);
        fields.push_back(field);
    }
    int editors = 0;
    for (QPlainTextEdit* editor : window.findChildren<QPlainTextEdit*>()) {
        if (editor->toPlainText().isEmpty()) editor->setPlainText(QStringLiteral("Hello world. Second one!"));
        editor->moveCursor(QTextCursor::End);
        fields.push_back(editor);
        ++editors;
    }
    ASSERT_GT(fields.size(), 8u);
    ASSERT_GT(editors, 0);

    for (QWidget* field : fields) {
        auto* line = qobject_cast<QLineEdit*>(field);
        const QString name = QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name);
        SCOPED_TRACE(std::string(field->metaObject()->className()) + " \"" + name.toStdString() + "\" (" +
                     field->objectName().toStdString() + ")");
        QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(field)->textInterface();
        ASSERT_NE(text, nullptr);
        const int count = text->characterCount();
        const int offsets[] = {count, count + 1, -1, -2};
        const auto ask = [&] {
            std::string all;
            for (const auto boundary : {QAccessible::WordBoundary, QAccessible::SentenceBoundary}) {
                for (const int offset : offsets) {
                    int start = -7;
                    int end = -7;
                    const QString found = text->textAtOffset(offset, boundary, &start, &end);
                    all += found.toStdString() + "|" + std::to_string(start) + "|" + std::to_string(end) + "\n";
                }
            }
            return all;
        };
        const std::optional<std::string> answers = ivra::ui::testing::answerWithin(ask, std::chrono::seconds(10));
        ASSERT_TRUE(answers.has_value()) << "no answer in 10 s";
        if (line != nullptr) {
            std::string expected;
            for (int asked = 0; asked < 8; ++asked) expected += "|-1|-1\n";
            EXPECT_EQ(*answers, expected);
        } else {
            EXPECT_FALSE(answers->empty());
        }
        // Answered in the child, so asked here too: the studio answers the same and still takes typing.
        EXPECT_EQ(ask(), *answers);
        if (line != nullptr && !line->isReadOnly() && line->isEnabled() && line->isVisible()) {
            const QString before = line->text();
            line->setFocus();
            QTest::keyClick(line, Qt::Key_End);
            QTest::keyClicks(line, QStringLiteral("z"));
            studio.settle();
            EXPECT_EQ(line->text(), before + QLatin1Char('z'));
        }
    }
}

TEST(StudioAccessibility, NoControlAnnouncesTheNameItAlreadyHad) {
    KeyboardStudio studio(ivra::IvraLanguage::en, [](StudioEnvironment& environment) {
        environment.listDisks = [] {
            auto disks = oneUsbStick();
            tessul::PhysicalDiskInfo image;
            image.id = "loop3";
            image.mediaName = "Disk Image";
            image.sizeBytes = 64'000'000;
            image.isDiskImage = true;
            image.busProtocol = tessul::DiskBusProtocol::diskImage;
            disks.push_back(image);
            return disks;
        };
    });
    studio.listDisks();
    ivra::ui::testing::AccessibleNameWatch names;
    RescueStudioViewModel& model = studio.model();
    const std::pair<const char*, std::function<void()>> uses[] = {
        {"the disks listed three times", [&] { for (int round = 0; round < 3; ++round) studio.listDisks(); }},
        {"the image list opened and listed again", [&] {
             model.showVirtualDiskImages = true;
             studio.settle();
             studio.listDisks();
         }},
        {"tabs switched", [&] {
             for (const RescueStudioTab tab : allRescueStudioTabs) {
                 model.activeTab = tab;
                 studio.settle();
             }
         }},
        {"an image chosen in the carver", [&] {
             model.activeTab = RescueStudioTab::deepCarve;
             model.selectCarveDevice(studio.home.home() + "/card.img");
             studio.settle();
         }},
        {"a scan run", [&] {
             model.runSyntheticDemoScan();
             for (int step = 0; step < 10; ++step) {
                 studio.harness.clock->advance(std::chrono::milliseconds(200));
                 studio.settle();
             }
         }},
        {"its results filtered", [&] {
             model.carveSearchQuery = "jp";
             studio.settle();
             model.carveSearchQuery = "";
             studio.settle();
         }},
        {"a toast", [&] {
             model.showToast("Scan complete: 6 recoverable files found.", false);
             studio.settle();
         }},
    };
    for (const auto& [what, use] : uses) {
        SCOPED_TRACE(what);
        use();
        std::string heard;
        for (const std::string& repeat : names.repeats()) heard += "\n  " + repeat;
        EXPECT_TRUE(names.repeats().empty()) << "announced again unchanged:" << heard;
        names.clear();
    }
}

/// Each Tab stop of `page` with where it is in the window, for a failure message.
std::string describeStops(const std::vector<QWidget*>& stops, QWidget& window) {
    std::string all;
    for (QWidget* stop : stops) {
        const QRect place(stop->mapTo(&window, QPoint(0, 0)), stop->size());
        all += "\n  " + std::string(stop->metaObject()->className()) + " \"" + stop->accessibleName().toStdString() +
               "\" (" + stop->objectName().toStdString() + ") at " + std::to_string(place.x()) + "," +
               std::to_string(place.y()) + " " + std::to_string(place.width()) + "x" + std::to_string(place.height());
    }
    return all;
}

// Tab runs through the carver as it is laid out, left to right and top to
// bottom, the same in English and in Turkish (chosen after the results came,
// as a user switches): the drive chips in their row, the category pills at the
// left of their row before the two view buttons at its right end, the
// inspector's check box after everything but the Recover button under it. Rows built again after the rest of the window
// (pills, chips) take their place in the order, not the end of it.
TEST(StudioKeyboard, TheCarversTabOrderFollowsItsLayoutInBothLanguages) {
    std::map<std::string, std::vector<std::string>> orders;
    for (const ivra::IvraLanguage language : {ivra::IvraLanguage(ivra::IvraLanguage::en), ivra::IvraLanguage(ivra::IvraLanguage::tr)}) {
        const std::string code = language == ivra::IvraLanguage::tr ? "tr" : "en";
        SCOPED_TRACE(code);
        KeyboardStudio studio(ivra::IvraLanguage::en, [](StudioEnvironment& environment) { environment.listDisks = [] { return oneUsbStick(); }; });
        studio.listDisks();
        RescueStudioViewModel& model = studio.model();
        model.activeTab = RescueStudioTab::deepCarve;
        model.selectCarveDevice(studio.home.home() + "/card.img");
        studio.settle();
        model.runSyntheticDemoScan();
        studio.settle();
        model.showRawPatternSearch = true;
        RawPatternMatch match;
        match.matchOffset = 4096;
        match.snippetPreview = "invoice";
        model.rawPatternMatches = std::vector<RawPatternMatch>{match};
        studio.settle();
        model.language = language;
        studio.settle();
        auto* carver = studio.page<DeepCarveView>(RescueStudioTab::deepCarve);
        ASSERT_NE(carver, nullptr);
        QWidget& window = studio.shot.window();
        const std::vector<QWidget*> stops = tabStopsOf(carver);
        const std::string seen = describeStops(stops, window);
        processEvents();
        writeScreenshot(window, "carver-tab-order", language);

        const auto at = [&](QWidget* widget) {
            return static_cast<int>(std::find(stops.begin(), stops.end(), widget) - stops.begin());
        };
        CarverCategoryPillRow* pillRow = carver->categoryPills();
        ASSERT_NE(pillRow, nullptr);
        ASSERT_GT(pillRow->pills().size(), 2u) << "the scan's categories";
        ASSERT_FALSE(carver->resultToolbar()->rawSearchPanel()->chips().empty());
        ASSERT_FALSE(carver->drivePicker()->chipButtons().empty());
        const int firstPill = at(pillRow->pills().front());
        for (std::size_t index = 0; index < pillRow->pills().size(); ++index)
            EXPECT_EQ(at(pillRow->pills()[index]), firstPill + static_cast<int>(index)) << "pill " << index << seen;
        EXPECT_EQ(at(pillRow->flatButton()), firstPill + static_cast<int>(pillRow->pills().size())) << seen;
        EXPECT_EQ(at(pillRow->groupedButton()), at(pillRow->flatButton()) + 1) << seen;
        // The inspector's check box comes after everything outside the inspector; only
        // the Recover button under it follows.
        auto* preserve = carver->findChild<QCheckBox*>(QStringLiteral("inspectorPreserveTree"));
        ASSERT_NE(preserve, nullptr);
        const int check = at(preserve);
        ASSERT_LT(check, static_cast<int>(stops.size())) << seen;
        for (int index = 0; index < static_cast<int>(stops.size()); ++index) {
            if (!carver->inspectorSlot()->isAncestorOf(stops[index])) {
                EXPECT_LT(index, check) << "stop " << index << " after the inspector's check box" << seen;
            }
        }
        for (int index = check + 1; index < static_cast<int>(stops.size()); ++index) {
            EXPECT_EQ(stops[index]->objectName().toStdString(), "inspectorRecoverSelected") << seen;
        }

        // Reading order: a stop never lies wholly above the one before it in
        // its column, and one beside it in the same row lies to its right.
        const QWidget* inspector = carver->inspectorSlot();
        const auto placeOf = [&](QWidget* widget) { return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()); };
        for (std::size_t index = 1; index < stops.size(); ++index) {
            const QRect before = placeOf(stops[index - 1]);
            const QRect now = placeOf(stops[index]);
            if (inspector->isAncestorOf(stops[index - 1]) != inspector->isAncestorOf(stops[index])) continue;
            EXPECT_GT(now.bottom(), before.top()) << "stop " << index << " lies above the one before it" << seen;
            if (now.top() < before.bottom() && now.bottom() > before.top()) {
                EXPECT_GT(now.left(), before.left()) << "stop " << index << " lies left of the one before it" << seen;
            }
        }

        std::vector<std::string> order;
        for (QWidget* stop : stops)
            order.push_back(std::string(stop->metaObject()->className()) + ":" + stop->objectName().toStdString());
        orders[code] = order;
        if (::testing::Test::HasFailure()) std::printf("%s carver Tab stops:%s\n", code.c_str(), seen.c_str());
    }
    EXPECT_EQ(orders["en"], orders["tr"]);
}

/// Walks the accessible tree as a screen reader does, by index: the count, then
/// each child up to and past it, each child's own children in turn. `between`
/// runs after each count is taken, so the tree can change before the children
/// are asked for. Interfaces are held by id: one whose object went is skipped.
void walkByIndex(QAccessible::Id id, int depth, const std::function<void()>& between, int& visited) {
    QAccessibleInterface* node = QAccessible::accessibleInterface(id);
    if (node == nullptr || !node->isValid() || depth > 60) return;
    const int counted = node->childCount();
    between();
    node = QAccessible::accessibleInterface(id);
    if (node == nullptr || !node->isValid()) return;
    std::vector<QAccessible::Id> children;
    for (int index = 0; index <= counted + 1; ++index) {
        QAccessibleInterface* child = node->child(index);
        const int now = node->childCount();
        if (index >= now) {
            // Asked only so that it does not crash; a scroll area has no child there. (Qt's tool
            // button answers child 0 with its menu although it counts none: a child that exists.)
            if (qobject_cast<QAbstractScrollArea*>(node->object()) != nullptr) {
                EXPECT_EQ(child, nullptr) << "child " << index << " of " << now << " in a "
                                          << node->object()->metaObject()->className();
            }
            continue;
        }
        if (child != nullptr) children.push_back(QAccessible::uniqueId(child));
    }
    ++visited;
    for (const QAccessible::Id child : children) walkByIndex(child, depth + 1, between, visited);
}

// A screen reader walks the window while it is resized back and forth (as
// maximizing and restoring do): scroll bars come and go under it, and a scroll
// area's children with them. The studio stays up and no index reads past a
// node's children.
TEST(StudioAccessibility, TheTreeWalkedByIndexWhileTheWindowIsResizedHoldsTogether) {
    QAccessible::setActive(true);
    KeyboardStudio studio;
    RescueStudioViewModel& model = studio.model();
    model.activeTab = RescueStudioTab::deepCarve;
    model.runSyntheticDemoScan();
    studio.settle();
    model.selectCarveDevice(studio.home.home() + "/card.img");
    model.showRawPatternSearch = true;
    studio.settle();
    QWidget& window = studio.shot.window();
    window.setMinimumSize(0, 0);
    const QSize sizes[] = {{900, 600}, {1600, 1000}};
    int resizes = 0;
    int nodes = 0;
    const auto resize = [&] {
        // Every few nodes, as events reach the app between a reader's questions.
        if (++nodes % 7 != 0) return;
        window.resize(sizes[++resizes % 2]);
        processEvents(1);
    };
    for (const RescueStudioTab tab : {RescueStudioTab::deepCarve, RescueStudioTab::settings}) {
        model.activeTab = tab;
        studio.settle();
        for (int round = 0; round < 2; ++round) {
            int visited = 0;
            QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&window);
            ASSERT_NE(root, nullptr);
            walkByIndex(QAccessible::uniqueId(root), 0, resize, visited);
            EXPECT_GT(visited, 50);
        }
    }
    EXPECT_GT(resizes, 20);
}

// With the window 430 high, Tab down the settings page: the page scrolls and the
// ring goes along with each control; Backtab brings it back up. The window is
// written at the bottom of the page and again after Backtab.
TEST(StudioKeyboard, TheRingFollowsItsControlDownAndUpTheScrolledSettingsPage) {
    for (const ivra::IvraLanguage language : {ivra::IvraLanguage(ivra::IvraLanguage::en), ivra::IvraLanguage(ivra::IvraLanguage::tr)}) {
        SCOPED_TRACE(language == ivra::IvraLanguage::tr ? "tr" : "en");
        KeyboardStudio studio(language);
        QWidget& window = studio.shot.window();
        window.setMinimumSize(0, 0);
        window.resize(1280, 430);
        studio.model().activeTab = RescueStudioTab::settings;
        studio.settle();
        auto* settings = studio.page<RescueSettingsView>(RescueStudioTab::settings);
        ASSERT_NE(settings, nullptr);
        auto* scroll = settings->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        const QRect viewport(scroll->viewport()->mapTo(&window, QPoint(0, 0)), scroll->viewport()->size());
        const auto expectRingAround = [&](QWidget* control) {
            QWidget* ring = ringOf(window);
            ASSERT_NE(ring, nullptr);
            ASSERT_TRUE(ring->isVisible()) << "no ring around " << control->accessibleName().toStdString();
            const QRect place(control->mapTo(&window, QPoint(0, 0)), control->size());
            EXPECT_TRUE(viewport.intersects(place)) << "the focused control is in view";
            EXPECT_TRUE(ring->geometry().contains(place.intersected(viewport)));
            EXPECT_LT(ring->geometry().height(), place.height() + 12) << "around this control alone";
        };

        settings->sameVolumeGuardToggle()->setFocus(Qt::TabFocusReason);
        studio.press(Qt::Key_Tab);
        ASSERT_EQ(focused(), settings->deduplicateToggle());
        while (focused() != settings->catalogHeader()) {
            ASSERT_TRUE(settings->isAncestorOf(focused())) << "Tab left the page before the catalog";
            expectRingAround(focused());
            studio.press(Qt::Key_Tab);
        }
        EXPECT_GT(scroll->verticalScrollBar()->value(), 0) << "the page scrolled down to the catalog";
        expectRingAround(settings->catalogHeader());
        studio.shot.shoot("settings-430-ring-catalog");

        while (focused() != settings->deduplicateToggle()) {
            studio.press(Qt::Key_Backtab);
            ASSERT_TRUE(settings->isAncestorOf(focused()));
            expectRingAround(focused());
        }
        studio.shot.shoot("settings-430-ring-deduplicate");
    }
}

}  // namespace
}  // namespace lumbra::app::testing
