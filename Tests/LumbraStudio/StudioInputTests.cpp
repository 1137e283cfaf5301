// What the window accepts as input, offscreen: text put into a field through
// the accessibility interface (as a screen reader or an input method does)
// reaches the view model like typed text, without echoing the view model's own
// writes back; and a vertical wheel scrolls the strips of chips sideways.

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QWheelEvent>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Carver/CarverResultToolbar.hpp"
#include "LumbraApp/Views/Carver/DeepCarveView.hpp"
#include "LumbraApp/Views/RepairClone/MediaRepairAndCloneView.hpp"
#include "LumbraApp/Views/Vault/RecoveryVaultView.hpp"
#include "LumbraApp/Views/Drives/SnapshotSectionView.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using testing::processEvents;
using testing::settleAll;
using testing::StudioHarness;

/// Replaces the field's whole text the way the desktop's accessibility bridge does.
void setThroughAccessibility(QLineEdit* field, const QString& text) {
    // Qt owns the interface it returns, so it is not deleted here.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->editableTextInterface(), nullptr);
    // The range from 0 to the character count covers all the old text; in an empty field both ends
    // are 0 and the call simply inserts.
    accessible->editableTextInterface()->replaceText(0, accessible->textInterface()->characterCount(), text);
}

// Every field gets three writes in a row: a path through accessibility, another by setText, then
// an empty text. Each is read back from the model with no settling between, so the field must pass
// its text on at once.
TEST(StudioInput, EveryFieldTellsTheViewModelWhateverPutItsTextThere) {
    StudioHarness harness;
    auto& model = *harness.model;
    // One view class serves both pages: the instance built with false is searched for the repair
    // fields, the one built with true for the clone fields.
    MediaRepairAndCloneView repair(model, false);
    MediaRepairAndCloneView cloner(model, true);
    DeepCarveView carver(model);
    SnapshotSectionView snapshots(model);
    RecoveryVaultView vault(model);
    settleAll(harness);

    struct Case {
        QWidget* view;
        const char* field;
        // Reads the model when called, so the same case can be checked after each of the three
        // writes.
        std::function<std::string()> stored;
    };
    const std::vector<Case> cases{
        {&repair, "repairInputField", [&] { return model.repairInputPath.get(); }},
        {&repair, "repairReferenceField", [&] { return model.repairReferencePath.get(); }},
        {&cloner, "cloneSourceField", [&] { return model.cloneSourcePath.get(); }},
        {&cloner, "cloneDestinationField", [&] { return model.cloneDestinationPath.get(); }},
        {&carver, "carveSourceField", [&] { return model.selectedCarveSourcePath.get(); }},
        {&carver, "carveSearchField", [&] { return model.carveSearchQuery.get(); }},
        {&carver, "rawSearchQuery", [&] { return model.rawPatternQuery.get(); }},
        {&snapshots, "snapshotMountedPath", [&] { return model.selectedSnapshotMountPath.get(); }},
        {&snapshots, "snapshotLivePath", [&] { return model.selectedLiveComparePath.get(); }},
        {&vault, "vaultSearchField", [&] { return model.vaultSearchQuery.get(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        auto* field = c.view->findChild<QLineEdit*>(QString::fromLatin1(c.field));
        ASSERT_NE(field, nullptr);
        // The space and the non-ASCII letter, two bytes in UTF-8, show that the text survives the
        // way from std::string to QString and back.
        const std::string path = "/media/ada/CARD \u00E7/DCIM/clip.mov";
        setThroughAccessibility(field, QString::fromStdString(path));
        EXPECT_EQ(c.stored(), path);
        // Pasted or set by an input method: the same.
        field->setText(QStringLiteral("/tmp/x.img"));
        // setText emits textChanged but not textEdited, so a field connected only to textEdited
        // would still hold the earlier path here.
        EXPECT_EQ(c.stored(), "/tmp/x.img");
        // A field cleared through the accessibility interface leaves nothing behind.
        setThroughAccessibility(field, QString());
        EXPECT_EQ(c.stored(), "");
    }

    // The view model's own value comes back into the field without a write back to it.
    int writes = 0;
    // Counts the notifications of one field while the model, and not the user, changes it.
    const auto counter = model.cloneSourcePath.subscribe([&](const std::string&) { ++writes; });
    // The loop left this path empty, so the assignment is a real change that the field has to
    // show.
    model.cloneSourcePath = std::string("/dev/sdz");
    settleAll(harness);
    EXPECT_EQ(cloner.cloneSourceField()->text(), QStringLiteral("/dev/sdz"));
    // The one notification is the assignment above; a field that wrote the text back and set off
    // another would bring the count to 2.
    EXPECT_EQ(writes, 1);
}

// Index 0 gives "sdb" and "USB Stick 1", index 13 gives "sdo" and "USB Stick 14". The letter is
// plain character arithmetic, so an index above 24 would run past "z".
tessul::PhysicalDiskInfo usbStick(int index) {
    tessul::PhysicalDiskInfo disk;
    disk.id = "sd" + std::string(1, static_cast<char>('b' + index));
    disk.mediaName = "USB Stick " + std::to_string(index + 1);
    disk.sizeBytes = 64'000'000'000;
    disk.busProtocol = tessul::DiskBusProtocol::usb;
    return disk;
}

// Sets far more drives, partitions and matches than a strip can show at once, because a strip
// whose content fits has nowhere to scroll.
void fillEveryStrip(RescueStudioViewModel& model) {
    std::vector<tessul::PhysicalDiskInfo> disks;
    for (int index = 0; index < 14; ++index) disks.push_back(usbStick(index));
    model.disks = disks;
    model.isLoadingDisks = false;
    // Selects the first stick, whose id is "sdb". This comes before the partitions, items and
    // matches, since changing the source drops results that are already there.
    model.selectCarveDevice("/dev/sdb");
    std::vector<DiscoveredVolumeCandidate> partitions;
    for (int index = 0; index < 14; ++index) {
        DiscoveredVolumeCandidate candidate;
        // The id repeats the byte offset set below: 1048576 for index 0 and 14 * 1048576 =
        // 14680064 for index 13. This keeps the ids distinct.
        candidate.id = "fat32-" + std::to_string((index + 1) * 1'048'576);
        candidate.fileSystem = "FAT32";
        candidate.label = "PART" + std::to_string(index);
        // The cast comes before the multiplication, so the offset is computed in 64 bits.
        candidate.byteOffset = static_cast<std::uint64_t>(index + 1) * 1'048'576;
        candidate.estimatedBytes = 512'000'000;
        partitions.push_back(candidate);
    }
    model.discoveredLostPartitions = partitions;
    std::vector<RecoverableFileItem> items;
    // One item per category, so that no category is empty.
    for (RescueFileCategory category : allRescueFileCategories) {
        RecoverableFileItem item;
        item.id = ivra::Uuid::random();
        item.displayName = "found " + std::string(rawValue(category));
        item.fileExtension = "bin";
        item.category = category;
        item.byteLength = 4096;
        item.sourcePath = "/dev/sdb";
        items.push_back(item);
    }
    model.carvedItems = items;
    model.showRawPatternSearch = true;
    std::vector<RawPatternMatch> matches;
    for (int index = 0; index < 40; ++index) {
        RawPatternMatch match;
        match.id = ivra::Uuid::random();
        // Each match lies 17 bytes into its sector: index 2 gives 131072 + 17 = 131089, with
        // 131072 as the sector offset.
        match.matchOffset = static_cast<std::uint64_t>(index) * 65'536 + 17;
        match.sectorOffset = static_cast<std::uint64_t>(index) * 65'536;
        match.snippetPreview = "invoice 2024 paid in full";
        match.matchedQuery = "invoice";
        matches.push_back(match);
    }
    model.rawPatternMatches = matches;
}

/// One notch of an ordinary mouse wheel over the strip, turned towards the user (down).
void wheelNotchDown(QAbstractScrollArea* strip) {
    // A scroll area receives wheel events on its viewport, so the event is aimed there and not at
    // the strip itself.
    QWidget* target = strip->viewport();
    const QPointF inside(target->width() / 2.0, target->height() / 2.0);
    // Qt counts wheel turns in eighths of a degree, so 120 is the usual 15 degree notch, and a
    // negative y turns towards the user. The pixel delta stays empty, as with a plain mouse, so
    // the strip has to work from the angle alone.
    QWheelEvent event(inside, target->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // sendEvent delivers before it returns and does not take the event over, so it can live on the
    // stack and the scroll bar can be read straight afterwards.
    QApplication::sendEvent(target, &event);
}

TEST(StudioInput, AVerticalWheelNotchMovesEachStripSideways) {
    StudioHarness harness;
    DeepCarveView carver(*harness.model);
    carver.resize(760, 900);
    carver.show();
    // The nine category pills fit the carver's width; a narrow row of its own holds more than fit.
    CarverCategoryPillRow pills(*harness.model);
    pills.resize(320, 40);
    pills.show();
    // Both views share this model, so filling it once supplies the carver's strips and the
    // separate pill row.
    fillEveryStrip(*harness.model);
    settleAll(harness);
    processEvents();

    // Pairs each strip with the widget to search, since the pill strip under test is the one in
    // the narrow row and not the carver's own.
    const std::vector<std::pair<QWidget*, const char*>> strips{{&carver, "drivePickerStrip"},
                                                               {&carver, "carvePartitionStrip"},
                                                               {&pills, "carverCategoryPillStrip"},
                                                               {&carver, "rawSearchMatchStrip"}};
    for (const auto& [host, name] : strips) {
        SCOPED_TRACE(name);
        auto* strip = host->findChild<QAbstractScrollArea*>(QString::fromLatin1(name));
        ASSERT_NE(strip, nullptr);
        ASSERT_TRUE(strip->isVisibleTo(host));
        QScrollBar* sideways = strip->horizontalScrollBar();
        // The maximum is how far the content extends beyond the viewport. At 0 the bar could not
        // move, and the wheel checks would say nothing about the wheel.
        ASSERT_GT(sideways->maximum(), 0) << "the strip holds more chips than fit";
        // Starting at the left end makes any value above 0 the work of the notch.
        ASSERT_EQ(sideways->value(), 0);
        wheelNotchDown(strip);
        EXPECT_GT(sideways->value(), 0);
        const int afterOne = sideways->value();
        // Turned back, it returns; at the start a further turn up is left to the page.
        QWidget* target = strip->viewport();
        const QPointF inside(target->width() / 2.0, target->height() / 2.0);
        // The same event as in wheelNotchDown with the sign turned: +120 is one notch away from
        // the user.
        QWheelEvent up(inside, target->mapToGlobal(inside), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &up);
        EXPECT_LT(sideways->value(), afterOne);
        // One notch back is enough to reach 0 because both notches are the same size. Had the
        // first been cut short at the maximum, the return would still stop at 0, the bar's lower
        // end.
        EXPECT_EQ(sideways->value(), 0);
    }
}

}  // namespace
}  // namespace lumbra::app
