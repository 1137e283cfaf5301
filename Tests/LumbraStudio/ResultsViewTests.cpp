// The carver's result toolbar, pills, raw search panel and result list over
// the real view model, offscreen, with screenshots for review.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <functional>
#include <random>
#include <sstream>

#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Carver/CarvedItemDelegate.hpp"
#include "LumbraApp/Views/Carver/CarvedItemListModel.hpp"
#include "LumbraApp/Views/Carver/CarverResultListView.hpp"
#include "LumbraApp/Views/Carver/CarverResultToolbar.hpp"
#include "LumbraApp/Views/Carver/DeepCarveView.hpp"
#include "LumbraApp/Views/Carver/RawSearchPanel.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using lumbra::testing::haveProgram;
using lumbra::testing::runProgram;
using lumbra::testing::writeFile;
using testing::processEvents;
using testing::settleAll;
using testing::StudioHarness;
using testing::writeScreenshot;

// Drives the carver's result list, toolbar, pills and raw search panel as real widgets over a real
// view model. A test changes the model or operates a widget, calls settleAll so that queued work
// and events run, and then reads the other side. Sample scans supply items with predictable names,
// folders and sizes; one fixture shows the list alone, the other the whole carver page. Expected
// rows are worked out afresh from the items and filters, and expected search offsets come from
// grep, so the code under test is not compared with itself.
RecoverableFileItem carved(const std::string& name, RescueFileCategory category, std::int64_t bytes,
                           RescueIntegrity integrity, std::optional<std::string> path, std::uint64_t offset) {
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = name;
    // Takes what follows the last dot. For a name without a dot, rfind gives npos, adding 1 wraps
    // to 0, and the whole name becomes the extension.
    item.fileExtension = name.substr(name.rfind('.') + 1);
    item.category = category;
    item.sourceKind = RescueSourceKind::rawCarve;
    item.sourcePath = "/dev/sdb";
    item.relativeOriginalPath = std::move(path);
    item.byteOffset = offset;
    item.byteLength = bytes;
    item.integrity = integrity;
    item.notes = "Recovered by signature";
    return item;
}

// Apart from the random ids, the result depends on the index alone, so a longer scan begins with
// the same names, sizes and offsets as a shorter one. The eight slots repeat: 16 items hold two
// photos, and the camera raw file counts as a category of its own. Tests refer to items by slot,
// for example 0 and 4 for DCIM/100CANON, so changing the order of these tables breaks their
// expectations.
std::vector<RecoverableFileItem> sampleScan(int count) {
    static const char* const names[] = {"IMG_0412.jpg", "Quarterly Report 2024.pdf", "holiday_clip.mp4",
                                        "voice-memo.m4a", "DSC_8812.NEF", "backup.zip", "contacts.sqlite",
                                        "notes.txt"};
    static const RescueFileCategory categories[] = {RescueFileCategory::photo, RescueFileCategory::document,
                                                    RescueFileCategory::video, RescueFileCategory::audio,
                                                    RescueFileCategory::rawPhoto, RescueFileCategory::archive,
                                                    RescueFileCategory::database, RescueFileCategory::document};
    static const char* const folders[] = {"DCIM/100CANON", "Documents/Finance", "Movies", "", "DCIM/100CANON",
                                          "Backups/2023", "", "Documents/Finance"};
    std::vector<RecoverableFileItem> items;
    for (int index = 0; index < count; ++index) {
        const auto slot = static_cast<std::size_t>(index % 8);
        std::string name = names[slot];
        // From the second round on, the round number goes in front of the extension to keep names
        // unique: index 8 becomes IMG_0412_1.jpg. Tests that compare rows by name depend on this.
        if (index >= 8) name.insert(name.rfind('.'), "_" + std::to_string(index / 8));
        std::optional<std::string> path;
        // An empty folder means no original path at all, which puts slots 3 and 6 into groups
        // named after their category rather than after a folder.
        if (*folders[slot] != 0) path = std::string(folders[slot]) + "/" + name;
        // Sizes grow with the index until the remainder first wraps at index 1137, beyond the 400
        // items used here. Largest first is therefore the reverse of scan order, and a later batch
        // sorts in front of the earlier items. Integrity repeats every three items, out of step
        // with the eight slots.
        items.push_back(carved(name, categories[slot], 40'000 + (index * 7919) % 9'000'000,
                               allRescueIntegrities[static_cast<std::size_t>(index % 3)], path,
                               4096ULL * static_cast<std::uint64_t>(index + 3)));
    }
    return items;
}

// The list alone, with the model that feeds it. The harness is declared before the list because
// the list is built on the harness's model and has to be destroyed first. The fixed size and the
// settling in the constructor give rows real rectangles before a test asks for them.
struct ListFixture {
    StudioHarness harness;
    CarverResultListView list;
    explicit ListFixture() : list(*harness.model) {
        list.resize(640, 400);
        list.show();
        settleAll(harness);
    }
    RescueStudioViewModel& model() { return *harness.model; }
    // The rectangle is in viewport coordinates, the same ones click expects, and it changes with
    // scrolling and regrouping, so tests ask for it again after each change.
    QRect rectOf(int row) const { return list.visualRect(list.model()->index(row, 0)); }
    void click(const QPoint& point) {
        // Item views receive the mouse on their viewport, not on the outer widget. Settling
        // afterwards lets the model and the rows catch up before the test looks at them.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, point);
        settleAll(harness);
    }
};

// A batch of new items arrives while the user has scrolled down and ticked
// rows: the list grows by inserted rows and nothing moves under the user.
TEST(ResultsListModel, ABatchInsertsRowsWithoutResettingTheView) {
    ListFixture f;
    auto scan = sampleScan(300);
    f.model().carvedItems = std::vector<RecoverableFileItem>(scan.begin(), scan.begin() + 200);
    settleAll(f.harness);
    // Scrolls 40 item rows down, so there are rows above the visible part that a careless update
    // could shift. The ticked item, number 41, lies close to the new top.
    f.list.verticalScrollBar()->setValue(40 * carveItemRowHeight);
    f.model().selectedCarveIDs = std::set<Uuid>{scan[41].id};
    settleAll(f.harness);
    const int scrolled = f.list.verticalScrollBar()->value();
    const QModelIndex top = f.list.indexAt(QPoint(5, 5));

    for (const auto order : {CarveSortOrder::defaultOrder, CarveSortOrder::largestFirst}) {
        f.model().carveSortOrder = order;
        settleAll(f.harness);
        // Set again because the change of order may have moved the view. The spies are created
        // after that change, so the reset it may cause is not charged to the batch.
        f.list.verticalScrollBar()->setValue(scrolled);
        const QString topName = f.list.indexAt(QPoint(5, 5)).data().toString();
        QSignalSpy resets(f.list.model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserts(f.list.model(), &QAbstractItemModel::rowsInserted);
        const auto resetsBefore = f.list.listModel()->resetCount();
        f.model().carvedItems.mutate([&](auto& items) {
            // Continues the scan where the list ends: the first pass takes items 200 to 249, the
            // second 250 to 299, which uses up the 300 prepared items exactly.
            const auto first = scan.begin() + static_cast<std::ptrdiff_t>(items.size());
            items.insert(items.end(), first, first + 50);
        });
        settleAll(f.harness);
        EXPECT_EQ(resets.count(), 0) << static_cast<int>(order);
        EXPECT_EQ(f.list.listModel()->resetCount(), resetsBefore);
        EXPECT_GE(inserts.count(), 1);
        EXPECT_EQ(f.list.model()->rowCount(), static_cast<int>(f.model().carvedItems->size()));
        // Every row shows the item of its place in the filtered list.
        const auto expected = f.model().filteredCarvedItems();
        for (int row = 0; row < f.list.model()->rowCount(); ++row)
            ASSERT_EQ(f.list.model()->index(row, 0).data().toString().toStdString(),
                      expected[static_cast<std::size_t>(row)].displayName)
                << row;
        // In scan order the batch lands below the visible rows, so neither the scroll value nor
        // the top row may change. With the largest first, the new and bigger items go in above, so
        // the same check would not hold.
        if (order == CarveSortOrder::defaultOrder) {
            EXPECT_EQ(f.list.verticalScrollBar()->value(), scrolled);
            EXPECT_EQ(f.list.indexAt(QPoint(5, 5)).data().toString(), topName);
        }
    }
    EXPECT_EQ(f.model().selectedCarveIDs.get(), std::set<Uuid>{scan[41].id});
    (void)top;

    // A narrowing filter removes rows; a new sort order is the one reset.
    QSignalSpy removals(f.list.model(), &QAbstractItemModel::rowsRemoved);
    // Counted from here, the category filter has to be free, and the change of sort order after it
    // has to cost exactly one reset. Going from largest first to name order turns the remaining
    // photos round, which insertions and removals cannot express.
    const auto resetsBefore = f.list.listModel()->resetCount();
    f.model().selectedCarveCategory = RescueFileCategory::photo;
    settleAll(f.harness);
    EXPECT_GE(removals.count(), 1);
    EXPECT_EQ(f.list.listModel()->resetCount(), resetsBefore);
    EXPECT_EQ(f.list.model()->rowCount(), static_cast<int>(f.model().filteredCarvedIndexes().size()));
    f.model().carveSortOrder = CarveSortOrder::nameAscending;
    settleAll(f.harness);
    EXPECT_EQ(f.list.listModel()->resetCount(), resetsBefore + 1);
}

// What each row shows: a header's folder or an item's name.
std::vector<std::string> shownRows(const CarverResultListView& list) {
    std::vector<std::string> rows;
    for (int row = 0; row < list.model()->rowCount(); ++row)
        rows.push_back(list.model()->index(row, 0).data().toString().toStdString());
    return rows;
}

// The grouped list as a fresh filter, sort and grouping of every item makes it.
std::vector<CarveFolderGroup> freshGrouping(const RescueStudioViewModel& model) {
    // Takes the five filter settings as they stand now. Sorting happens before grouping, so the
    // items inside a group keep the chosen sort order.
    const CarveListFilters filters{model.selectedCarveCategory.get(), model.carveSearchQuery.get(),
                                   model.carveIntegrityFilter.get(), model.carveMinSizeFilter.get(),
                                   model.carveSortOrder.get()};
    return groupCarvedItemsByFolder(filterAndSortCarvedItems(model.carvedItems.get(), filters, model.language.get()),
                                    model.language.get());
}

// The grouped list, in scan order and sorted, with a collapsed group: a
// scan's batches (some opening new folders) and raw matches put in front
// reach the view as inserted rows, never a reset or a removal, and the rows
// the view already had stay where the insertions say.
TEST(ResultsListModel, GroupedListTakesBatchesAndMatchesAsInsertedRows) {
    auto scan = sampleScan(400);
    // Moves 15 items of the last batch, numbers 300, 307 and so on up to 398, into two folders
    // that do not exist before: odd indexes go to Alpha, even ones to Pictures/Later. Alpha sorts
    // before Backups/2023 and so forces a new header in at row 0, while Pictures/Later opens a
    // group in the middle.
    for (std::size_t index = 300; index < scan.size(); index += 7)
        scan[index].relativeOriginalPath = (index % 2 ? "Alpha/" : "Pictures/Later/") + scan[index].displayName;
    for (const auto order : {CarveSortOrder::defaultOrder, CarveSortOrder::largestFirst, CarveSortOrder::nameAscending}) {
        ListFixture f;
        f.model().carveGroupByFolder = true;
        f.model().carveSortOrder = order;
        f.model().selectedCarveSourcePath = "/dev/sdb";
        f.model().carvedItems = std::vector<RecoverableFileItem>(scan.begin(), scan.begin() + 150);
        // Groups start open, so this toggle closes Movies. Clips arriving later may change that
        // group's content but must not announce any rows.
        f.model().toggleFolderGroupExpanded("Movies");
        settleAll(f.harness);
        const struct {
            const char* what;
            std::function<void()> change;
        } steps[] = {
            {"batch", [&] { f.model().carvedItems.mutate([&](auto& items) { items.insert(items.end(), scan.begin() + 150, scan.begin() + 300); }); }},
            {"matches in front", [&] {
                 // The matches are written straight into the model instead of being searched for,
                 // which keeps image files out of this test. Their offsets fall, 0x3000, 0x2000,
                 // 0x1000, so they do not arrive in ascending order.
                 std::vector<RawPatternMatch> matches(3);
                 for (std::size_t index = 0; index < matches.size(); ++index) {
                     matches[index].id = Uuid::random();
                     matches[index].matchOffset = 0x3000 - 0x1000 * index;
                     matches[index].contextBytes = 4096;
                     matches[index].matchedQuery = "invoice";
                 }
                 f.model().rawPatternMatches = matches;
                 f.model().addRawPatternMatchesToRecoveryList();
             }},
            {"batch with new folders", [&] { f.model().carvedItems.mutate([&](auto& items) { items.insert(items.end(), scan.begin() + 300, scan.end()); }); }},
        };
        for (const auto& step : steps) {
            // The rows before, moved as the insertions say ("" for a new row).
            std::vector<std::string> moved = shownRows(f.list);
            QSignalSpy resets(f.list.model(), &QAbstractItemModel::modelReset);
            QSignalSpy removals(f.list.model(), &QAbstractItemModel::rowsRemoved);
            const auto connection = QObject::connect(f.list.model(), &QAbstractItemModel::rowsInserted,
                                                     [&](const QModelIndex&, int first, int last) {
                                                         // Both ends of the range are included, so first 2
                                                         // and last 4 make three blanks. They are put in at
                                                         // the announced position and mark rows whose text is
                                                         // not compared later.
                                                         moved.insert(moved.begin() + first, static_cast<std::size_t>(last - first + 1), "");
                                                     });
            step.change();
            settleAll(f.harness);
            // The slot writes to a local of this pass, so it has to be disconnected before that
            // local goes out of scope and the next step inserts rows.
            QObject::disconnect(connection);
            const std::string what = std::string(rawValue(order)) + ": " + step.what;
            EXPECT_EQ(resets.count(), 0) << what;
            EXPECT_EQ(removals.count(), 0) << what;
            // Every row shows its place in a fresh grouping of the list, made
            // here from the items and filters, not by the cache that feeds the rows.
            std::vector<std::string> expected;
            for (const auto& group : freshGrouping(f.model())) {
                expected.push_back(group.folder);
                // A closed group contributes its header and none of its items, as in the view.
                if (f.model().collapsedFolderGroups->count(group.folder)) continue;
                for (const auto& item : group.items) expected.push_back(item.displayName);
            }
            const auto shown = shownRows(f.list);
            ASSERT_EQ(shown, expected) << what;
            // Equal lengths show that the announced counts add up, and make the indexing in the
            // loop below valid.
            ASSERT_EQ(moved.size(), shown.size()) << what;
            for (std::size_t row = 0; row < shown.size(); ++row)
                if (!moved[row].empty()) {
                    ASSERT_EQ(moved[row], shown[row]) << what << ", row " << row;
                }
        }
        // The last batch brought the Alpha folder, whose header now stands before the rows that
        // were there first, whichever sort order is used.
        EXPECT_EQ(f.list.model()->index(0, 0).data().toString(), QStringLiteral("Alpha")) << rawValue(order);
    }
}

// A proxy, or assistive technology, reads a row as soon as it is announced:
// every change (batches, raw matches put in front, filters that narrow and
// widen, collapsing a group, flat and grouped) keeps the model's contract,
// and an inserted row already has its data inside rowsInserted.
TEST(ResultsListModel, RowsHaveTheirDataWhenTheirInsertionIsAnnounced) {
    // A Qt message handler is a plain function pointer, so the lambda cannot capture anything;
    // what it needs is kept in statics. Statics outlive one run of the test, hence the explicit
    // zero below.
    static int complaints = 0;
    static QtMessageHandler previous = nullptr;
    complaints = 0;
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        // In its warning mode the model tester logs a line with "FAIL!" for a broken rule instead
        // of ending the process. Counting those lines turns them into a test result, and passing
        // the message on keeps the normal log intact.
        if (type != QtDebugMsg && message.contains(QLatin1String("FAIL!"))) ++complaints;
        if (previous) previous(type, context, message);
    });
    auto scan = sampleScan(400);
    for (std::size_t index = 300; index < scan.size(); index += 7)
        scan[index].relativeOriginalPath = (index % 2 ? "Alpha/" : "Pictures/Later/") + scan[index].displayName;
    for (const bool grouped : {false, true}) {
        for (const auto order : {CarveSortOrder::defaultOrder, CarveSortOrder::largestFirst}) {
            const std::string what = std::string(grouped ? "grouped, " : "flat, ") + std::string(rawValue(order));
            SCOPED_TRACE(what);
            ListFixture f;
            f.model().carveGroupByFolder = grouped;
            f.model().carveSortOrder = order;
            f.model().selectedCarveSourcePath = "/dev/sdb";
            f.model().carvedItems = std::vector<RecoverableFileItem>(scan.begin(), scan.begin() + 100);
            settleAll(f.harness);
            // Attached after the first 100 items are in, so from here on it checks the changes
            // made by the steps. It watches the same model the view is showing.
            QAbstractItemModelTester tester(f.list.model(), QAbstractItemModelTester::FailureReportingMode::Warning);
            int blankAtAnnouncement = 0;
            int announced = 0;
            QObject::connect(f.list.model(), &QAbstractItemModel::rowsInserted,
                             [&](const QModelIndex&, int first, int last) {
                                 // The data is read inside the signal itself, because a proxy
                                 // would read it at that moment. A row filled in just afterwards
                                 // would look right in the final comparison and be caught here
                                 // alone.
                                 for (int row = first; row <= last; ++row, ++announced)
                                     if (f.list.model()->index(row, 0).data().toString().isEmpty()) ++blankAtAnnouncement;
                             });
            // The steps build on each other: a batch, matches in front, narrowing to photos, a
            // batch that arrives while the filter is on, widening again, then closing and
            // reopening one group. In the flat list the two toggles concern groups that are not
            // shown, and must do no harm.
            const std::function<void()> steps[] = {
                [&] { f.model().carvedItems.mutate([&](auto& items) { items.insert(items.end(), scan.begin() + 100, scan.begin() + 250); }); },
                [&] {
                    std::vector<RawPatternMatch> matches(3);
                    for (std::size_t index = 0; index < matches.size(); ++index) {
                        matches[index].id = Uuid::random();
                        matches[index].matchOffset = 0x3000 - 0x1000 * index;
                        matches[index].contextBytes = 4096;
                        matches[index].matchedQuery = "invoice";
                    }
                    f.model().rawPatternMatches = matches;
                    f.model().addRawPatternMatchesToRecoveryList();
                },
                [&] { f.model().selectedCarveCategory = RescueFileCategory::photo; },
                [&] { f.model().carvedItems.mutate([&](auto& items) { items.insert(items.end(), scan.begin() + 250, scan.end()); }); },
                [&] { f.model().selectedCarveCategory = std::nullopt; },
                [&] { f.model().toggleFolderGroupExpanded("DCIM/100CANON"); },
                [&] { f.model().toggleFolderGroupExpanded("DCIM/100CANON"); },
            };
            for (const auto& step : steps) {
                step();
                settleAll(f.harness);
            }
            // Guards against an empty success. The first batch alone announces 150 rows, and
            // widening the filter brings back about 350 items that are not photos, so fewer than
            // 300 would mean that insertions went unreported.
            EXPECT_GT(announced, 300);
            EXPECT_EQ(blankAtAnnouncement, 0) << "rows were announced before their data was in place";
            EXPECT_EQ(complaints, 0) << "the model tester found the model breaking its contract";
            // Starts the next combination at zero, so that a complaint is blamed on the grouping
            // and order that caused it.
            complaints = 0;
            // And the end shows what a fresh grouping or filter shows.
            std::vector<std::string> expected;
            if (grouped) {
                for (const auto& group : freshGrouping(f.model())) {
                    expected.push_back(group.folder);
                    if (f.model().collapsedFolderGroups->count(group.folder)) continue;
                    for (const auto& item : group.items) expected.push_back(item.displayName);
                }
            } else {
                const auto& m = f.model();
                const CarveListFilters filters{m.selectedCarveCategory.get(), m.carveSearchQuery.get(),
                                               m.carveIntegrityFilter.get(), m.carveMinSizeFilter.get(),
                                               m.carveSortOrder.get()};
                for (const auto& item : filterAndSortCarvedItems(m.carvedItems.get(), filters, m.language.get()))
                    expected.push_back(item.displayName);
            }
            EXPECT_EQ(shownRows(f.list), expected);
        }
    }
    // Puts the earlier handler back, so later tests in the same process do not keep logging
    // through this test's counter.
    qInstallMessageHandler(previous);
}

TEST(ResultsListModel, ClicksTickInspectCollapseAndSelectGroups) {
    ListFixture f;
    // Eight items fill each slot once, so the index in scan is also the row in the flat list.
    const auto scan = sampleScan(8);
    f.model().carvedItems = scan;
    settleAll(f.harness);

    // The circle ticks and does not inspect.
    f.click(carveRowCircleRect(f.rectOf(1), false).center());
    EXPECT_EQ(f.model().selectedCarveIDs.get(), std::set<Uuid>{scan[1].id});
    EXPECT_FALSE(f.model().inspectedItem->has_value());
    // The rest of the row inspects and leaves the selection alone.
    f.click(f.rectOf(2).center());
    ASSERT_TRUE(f.model().inspectedItem->has_value());
    EXPECT_EQ(f.model().inspectedItem.get()->id, scan[2].id);
    EXPECT_EQ(f.model().selectedCarveIDs.get(), std::set<Uuid>{scan[1].id});
    // The inspected row's circle toggles it and keeps it inspected.
    f.click(carveRowCircleRect(f.rectOf(2), false).center());
    EXPECT_EQ(f.model().selectedCarveIDs.get(), (std::set<Uuid>{scan[1].id, scan[2].id}));
    EXPECT_EQ(f.model().inspectedItem.get()->id, scan[2].id);

    // Grouped: DCIM/100CANON (items 0 and 4) comes first.
    f.model().carveGroupByFolder = true;
    settleAll(f.harness);
    auto* delegate = f.list.rowDelegate();
    // Groups are ordered by folder name, so row 0 is the header of Backups/2023, which holds item
    // 5 alone. DCIM/100CANON with items 0 and 4 comes second.
    ASSERT_TRUE(f.list.listModel()->rowAt(0)->header);
    EXPECT_EQ(f.list.model()->index(0, 0).data().toString(), QStringLiteral("Backups/2023"));
    const int rowsBefore = f.list.model()->rowCount();
    f.click(carveHeaderChevronRect(f.rectOf(0)).center());
    EXPECT_EQ(f.model().collapsedFolderGroups.get(), std::set<std::string>{"Backups/2023"});
    // The closed group had a single item, so exactly one row goes. The header of the next group
    // thereby moves up to row 1, which the following lines rely on.
    EXPECT_EQ(f.list.model()->rowCount(), rowsBefore - 1);
    // Select Folder on the next group's header selects its items, "Unselect" takes them off.
    const QRect header = f.rectOf(1);
    ASSERT_TRUE(f.list.listModel()->rowAt(1)->header);
    EXPECT_EQ(f.list.model()->index(1, 0).data().toString(), QStringLiteral("DCIM/100CANON"));
    QPoint button;
    // The button's place is not assumed but found: the delegate is asked pixel by pixel from the
    // right edge until it reports the group button. The click point then lies 4 pixels further in,
    // off the border. If nothing is hit, the point stays null and the assertion below stops the
    // test.
    for (int x = header.right(); x > header.left(); --x)
        if (delegate->hitTest(1, header, QPoint(x, header.center().y())) == CarvedItemDelegate::Hit::groupButton) {
            button = QPoint(x - 4, header.center().y());
            break;
        }
    ASSERT_FALSE(button.isNull());
    f.click(button);
    // Items 1 and 2 were ticked before and belong to other groups. Selecting the group adds 0 and
    // 4, and the second click at the same point takes just those two away again.
    EXPECT_EQ(f.model().selectedCarveIDs.get(), (std::set<Uuid>{scan[0].id, scan[1].id, scan[2].id, scan[4].id}));
    f.click(button);
    EXPECT_EQ(f.model().selectedCarveIDs.get(), (std::set<Uuid>{scan[1].id, scan[2].id}));
    // The folder line carries the folder as its tooltip area; an indented row's circle is further in.
    EXPECT_GT(carveRowCircleRect(f.rectOf(2), true).left(), carveRowCircleRect(f.rectOf(2), false).left());
}

TEST(ResultsListModel, HeaderRowsAreLowerThanItemRowsAndTheScrollBarIsDark) {
    ListFixture f;
    f.model().carvedItems = sampleScan(40);
    settleAll(f.harness);
    for (const bool grouped : {false, true}) {
        f.model().carveGroupByFolder = grouped;
        settleAll(f.harness);
        // Lays the rows out at once, so that the heights read below belong to the current grouping
        // and not to an earlier layout.
        f.list.doItemsLayout();
        int headers = 0;
        for (int row = 0; row < f.list.model()->rowCount(); ++row) {
            const bool header = f.list.listModel()->rowAt(row)->header;
            headers += header ? 1 : 0;
            EXPECT_EQ(f.rectOf(row).height(), header ? carveHeaderRowHeight : carveItemRowHeight)
                << "row " << row << (grouped ? " grouped" : " flat");
        }
        // Headers must appear when grouped and be absent when flat, so the height check really
        // covers both kinds of row.
        EXPECT_EQ(headers > 0, grouped);
    }
    // The vertical bar has no light trough: its middle, away from the handle, shows the ground.
    f.list.verticalScrollBar()->setValue(0);
    QScrollBar* bar = f.list.verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    QImage image(bar->size(), QImage::Format_ARGB32_Premultiplied);
    // The image starts black and the bar is drawn without its window background, so a light pixel
    // can come only from the bar's own painting. Lightness runs from 0 to 255, and the limit of 40
    // allows a dark ground that is not pure black.
    image.fill(Qt::black);
    bar->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QColor trough = image.pixelColor(bar->width() / 2, bar->height() - 8);
    EXPECT_LT(trough.lightness(), 40) << trough.name().toStdString();
}

// The whole carver page, for tests where the list, toolbar and inspector must agree. The language
// is set on the environment while the harness is being built, so the model and the view start out
// in it. As in the list fixture, the harness is declared first because the view refers to its
// model.
struct CarverFixture {
    StudioHarness harness;
    DeepCarveView view;
    explicit CarverFixture(ivra::IvraLanguage language = ivra::IvraLanguage::en)
        : harness([language](StudioEnvironment& environment) { environment.language = language; }),
          view(*harness.model) {
        view.resize(1100, 820);
        view.show();
        settleAll(harness);
    }
    RescueStudioViewModel& model() { return *harness.model; }
};

// A keyboard or screen-reader user chooses rows too: the focused row's Space
// (with or without Ctrl) ticks it, Return inspects it, and through the
// accessibility tree each row is checkable, tells whether it is checked, and
// its toggle action ticks it, which the recovery button counts.
TEST(ResultsListModel, RowsAreChosenFromTheKeyboardAndThroughAccessibility) {
    // Offscreen there is no assistive technology to switch accessibility on, so the test does it
    // before any widget exists.
    QAccessible::setActive(true);
    CarverFixture f;
    const auto scan = sampleScan(8);
    f.model().carvedItems = scan;
    // Ticks six of the eight items and leaves 1 and 2 free: item 1 is toggled through
    // accessibility, item 2 from the keyboard. The button's count then moves between 6 and 7.
    f.model().selectedCarveIDs = std::set<Uuid>{scan[0].id, scan[3].id, scan[4].id, scan[5].id, scan[6].id, scan[7].id};
    settleAll(f.harness);
    auto* list = f.view.findChild<CarverResultListView*>(QStringLiteral("carveResultList"));
    auto* recover = f.view.findChild<QAbstractButton*>(QStringLiteral("inspectorRecoverSelected"));
    ASSERT_NE(list, nullptr);
    ASSERT_NE(recover, nullptr);
    EXPECT_EQ(recover->text(), QStringLiteral("Recover Selected (6)"));

    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(table, nullptr);
    // The flat list has one accessible child per item, so a child's index equals its index in
    // scan.
    ASSERT_EQ(table->childCount(), 8);
    QAccessibleInterface* row = table->child(1);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->text(QAccessible::Name), QString::fromStdString(scan[1].displayName));
    EXPECT_TRUE(row->state().checkable);
    EXPECT_FALSE(row->state().checked);
    EXPECT_TRUE(table->child(0)->state().checked);
    ASSERT_NE(row->actionInterface(), nullptr);
    ASSERT_TRUE(row->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    // Toggling goes through the same selection that the recovery button counts, so both the row's
    // state and the button text have to follow. The second toggle restores the six for the
    // keyboard part.
    row->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    settleAll(f.harness);
    EXPECT_TRUE(row->state().checked);
    EXPECT_EQ(recover->text(), QStringLiteral("Recover Selected (7)"));
    row->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    settleAll(f.harness);
    EXPECT_FALSE(row->state().checked);
    EXPECT_EQ(recover->text(), QStringLiteral("Recover Selected (6)"));

    // The list is reached with Tab; the arrows walk it, Space and Ctrl+Space tick, Return inspects.
    EXPECT_TRUE(list->focusPolicy() & Qt::TabFocus);
    list->setFocus(Qt::TabFocusReason);
    // Starting from row 0, two presses of Down lead to row 2, one of the two items that are not
    // ticked.
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    settleAll(f.harness);
    ASSERT_EQ(list->currentIndex().row(), 2);
    EXPECT_EQ(f.model().selectedCarveIDs->size(), 6u) << "moving the focus ticks nothing";
    QTest::keyClick(list, Qt::Key_Space);
    settleAll(f.harness);
    EXPECT_EQ(f.model().selectedCarveIDs->count(scan[2].id), 1u);
    EXPECT_EQ(recover->text(), QStringLiteral("Recover Selected (7)"));
    QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
    settleAll(f.harness);
    EXPECT_EQ(f.model().selectedCarveIDs->count(scan[2].id), 0u);
    EXPECT_EQ(recover->text(), QStringLiteral("Recover Selected (6)"));
    // The ticking done so far must not have opened anything in the inspector; Return does that,
    // and in turn leaves the six ticks alone.
    EXPECT_FALSE(f.model().inspectedItem->has_value());
    QTest::keyClick(list, Qt::Key_Return);
    settleAll(f.harness);
    ASSERT_TRUE(f.model().inspectedItem->has_value());
    EXPECT_EQ(f.model().inspectedItem.get()->id, scan[2].id);
    EXPECT_EQ(f.model().selectedCarveIDs->size(), 6u);

    // A group header is checked when its whole group is, and Space on it chooses the group.
    f.model().carveGroupByFolder = true;
    settleAll(f.harness);
    ASSERT_TRUE(list->listModel()->rowAt(0)->header);  // Backups/2023: item 5, chosen
    EXPECT_EQ(list->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Space);
    settleAll(f.harness);
    // Item 5 is the group's sole member and was ticked, so Space on the header takes it off and
    // the header goes from checked to unchecked.
    EXPECT_EQ(f.model().selectedCarveIDs->count(scan[5].id), 0u);
    EXPECT_EQ(list->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // Unchecking a partly chosen group (as assistive technology may) takes its chosen items off, adds none.
    f.model().selectedCarveIDs = std::set<Uuid>{scan[0].id, scan[7].id};
    settleAll(f.harness);
    // The header is looked up by name because its row depends on which groups come before it. The
    // -1 stays if it is missing, and the assertion stops the test before the index is used.
    int dcim = -1;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        if (list->listModel()->rowAt(row)->header &&
            list->model()->index(row, 0).data().toString() == QStringLiteral("DCIM/100CANON"))
            dcim = row;
    ASSERT_GE(dcim, 0);
    EXPECT_EQ(list->model()->index(dcim, 0).data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    // Only item 0 of the group's items 0 and 4 is ticked here. A plain toggle would complete the
    // group by adding 4; an explicit Unchecked has to leave {7}, and an explicit Checked then
    // gives {0, 4, 7}. The selection is read without settling, so setData must take effect at
    // once.
    EXPECT_TRUE(list->model()->setData(list->model()->index(dcim, 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(f.model().selectedCarveIDs.get(), std::set<Uuid>{scan[7].id});
    EXPECT_TRUE(list->model()->setData(list->model()->index(dcim, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(f.model().selectedCarveIDs.get(), (std::set<Uuid>{scan[0].id, scan[4].id, scan[7].id}));
}

// Through the accessibility tree a group header says whether it is open, and
// whether its group is chosen wholly, partly or not at all; an item row is
// checkable but never opens.
TEST(ResultsListModel, GroupHeadersTellWhetherTheyAreOpenAndHowMuchOfTheirGroupIsChosen) {
    QAccessible::setActive(true);
    ListFixture f;
    const auto scan = sampleScan(8);
    f.model().carvedItems = scan;
    f.model().carveGroupByFolder = true;
    // Chosen so that the headers cover the three states: item 5 is the whole of Backups/2023, item
    // 0 is half of DCIM/100CANON, item 7 is half of Documents/Finance, and Movies has none.
    f.model().selectedCarveIDs = std::set<Uuid>{scan[0].id, scan[5].id, scan[7].id};
    f.model().collapsedFolderGroups = std::set<std::string>{"Movies"};
    settleAll(f.harness);
    // Searches the tree afresh on each call, because opening a group shifts the rows behind it and
    // an interface kept from before might stand for another row. It returns null when no row has
    // the name, as for an item inside a closed group.
    const auto rowNamed = [&](const std::string& name) -> QAccessibleInterface* {
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&f.list);
        for (int index = 0; list != nullptr && index < list->childCount(); ++index)
            if (QAccessibleInterface* row = list->child(index); row != nullptr && row->text(QAccessible::Name).toStdString() == name)
                return row;
        return nullptr;
    };
    struct Case {
        const char* row;
        bool expandable, expanded, checked, partlyChecked;
    };
    const Case cases[] = {
        {"Backups/2023", true, true, true, false},         // its one item chosen
        {"DCIM/100CANON", true, true, false, true},        // one of its two items chosen
        {"Documents/Finance", true, true, false, true},
        {"Movies", true, false, false, false},             // closed, nothing chosen
        {"IMG_0412.jpg", false, false, true, false},       // an item row
        {"DSC_8812.NEF", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        QAccessibleInterface* row = rowNamed(c.row);
        ASSERT_NE(row, nullptr);
        const QAccessible::State state = row->state();
        EXPECT_TRUE(state.checkable);
        // The state's members are one-bit integer fields; the conversion makes them comparable
        // with the expected bools.
        EXPECT_EQ(bool(state.checked), c.checked);
        EXPECT_EQ(bool(state.checkStateMixed), c.partlyChecked);
        EXPECT_EQ(bool(state.expandable), c.expandable);
        // Open and closed are reported for headers alone. An item row has to show neither flag, or
        // a screen reader would offer to open it.
        EXPECT_EQ(bool(state.expanded), c.expandable && c.expanded);
        EXPECT_EQ(bool(state.collapsed), c.expandable && !c.expanded);
    }

    // Opening a group and choosing the rest of one are told at once.
    f.model().toggleFolderGroupExpanded("Movies");
    // Toggling a partly chosen group completes it instead of clearing it: item 4 joins item 0, and
    // the mixed state gives way to checked.
    f.model().toggleFolderGroupSelection("DCIM/100CANON");
    settleAll(f.harness);
    ASSERT_NE(rowNamed("Movies"), nullptr);
    EXPECT_TRUE(rowNamed("Movies")->state().expanded);
    ASSERT_NE(rowNamed("holiday_clip.mp4"), nullptr) << "the open group shows its item";
    ASSERT_NE(rowNamed("DCIM/100CANON"), nullptr);
    EXPECT_TRUE(rowNamed("DCIM/100CANON")->state().checked);
    EXPECT_FALSE(rowNamed("DCIM/100CANON")->state().checkStateMixed);
}

// A screen reader hears a row as the screen shows it: after the name, the
// folder line, the detail line's parts (no offset where none is drawn, no
// empty notes) and the integrity badge, in the studio's language; a group
// header has nothing beneath its name.
TEST(ResultsListModel, ARowIsHeardWithItsFolderSourceSizeAndIntegrity) {
    QAccessible::setActive(true);
    // Has a value for each part of the description. The path has no folder, so the folder part is
    // the localized root text, and 4,200,000 bytes read as 4.2 MB because sizes are decimal.
    RecoverableFileItem fat = carved("_mg_24.png", RescueFileCategory::photo, 4'200'000, RescueIntegrity::excellent,
                                     std::string("_mg_24.png"), 0xD49000);
    fat.notes = "FAT32 Deleted Entry (Original Filename · Cluster #23144)";
    // The opposite case: the notes are empty and the offset of 4096 belongs to a kind that shows
    // none. Both parts have to vanish together with their separators, leaving folder, size and
    // integrity.
    RecoverableFileItem trash = carved("report.pdf", RescueFileCategory::document, 1'500, RescueIntegrity::partial,
                                       std::nullopt, 4096);
    trash.sourceKind = RescueSourceKind::trashScavenge;
    trash.sourcePath = "/srv/card/.Trash-1000/files/report.pdf";
    trash.notes = "";
    struct Case {
        ivra::IvraLanguage language;
        const RecoverableFileItem* item;
        const char* heard;
    };
    const Case cases[] = {
        {ivra::IvraLanguage::en, &fat,
         "/ (Root Folder), FAT32 Deleted Entry (Original Filename · Cluster #23144), 0xD49000, 4.2 MB, Excellent"},
        {ivra::IvraLanguage::tr, &fat,
         "/ (Kök Klasör), FAT32 Deleted Entry (Original Filename · Cluster #23144), 0xD49000, 4.2 MB, Mükemmel"},
        {ivra::IvraLanguage::en, &trash, "/srv/card/.Trash-1000/files, 1.5 KB, Partial"},
        {ivra::IvraLanguage::tr, &trash, "/srv/card/.Trash-1000/files, 1.5 KB, Kısmi"},
    };
    ListFixture f;
    f.model().carvedItems = std::vector<RecoverableFileItem>{fat, trash};
    settleAll(f.harness);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&f.list);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->childCount(), 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item->displayName + " in " + std::string(c.language.rawValue()));
        // The language changes while the list is showing, so the description must be made from the
        // current language and not kept from when the items arrived. The notes are data and stay
        // as they are.
        f.model().language = c.language;
        settleAll(f.harness);
        QAccessibleInterface* row = nullptr;
        // Finds the row by name, so the cases do not depend on the order in which the two items
        // are listed.
        for (int index = 0; index < list->childCount(); ++index)
            if (list->child(index)->text(QAccessible::Name).toStdString() == c.item->displayName) row = list->child(index);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text(QAccessible::Description).toStdString(), c.heard);
    }
    f.model().carveGroupByFolder = true;
    settleAll(f.harness);
    ASSERT_TRUE(f.list.listModel()->rowAt(0)->header);
    EXPECT_EQ(list->child(0)->text(QAccessible::Description), QString());
}

TEST(ResultsToolbarView, ControlsWriteTheViewModel) {
    CarverFixture f;
    auto* toolbar = f.view.resultToolbar();
    ASSERT_NE(toolbar, nullptr);
    // With no source, items or report the toolbar offers nothing: Save Session is disabled, while
    // the other controls are hidden altogether.
    EXPECT_FALSE(toolbar->saveSessionButton()->isEnabled());
    EXPECT_FALSE(toolbar->rawSearchButton()->isVisibleTo(&f.view));
    EXPECT_FALSE(toolbar->reportButton()->isVisibleTo(&f.view));
    EXPECT_FALSE(toolbar->rawSearchPanel()->isVisibleTo(&f.view));

    QTest::keyClicks(toolbar->searchField(), "report");
    settleAll(f.harness);
    EXPECT_EQ(f.model().carveSearchQuery.get(), "report");
    toolbar->fileSystemScanBox()->click();
    EXPECT_FALSE(f.model().includeFAT32FilenameScan.get());
    // Emitting activated stands in for the user's choice without moving the picker itself. Row 0
    // is the unfiltered entry, so row 2 means Good, and row 1 of the size picker means 100 KB.
    toolbar->integrityPicker()->activated(2);
    EXPECT_EQ(f.model().carveIntegrityFilter.get(), RescueIntegrity::good);
    toolbar->sizePicker()->activated(1);
    EXPECT_EQ(f.model().carveMinSizeFilter.get(), CarveMinSizeFilter::kb100);
    toolbar->sortPicker()->activated(4);
    EXPECT_EQ(f.model().carveSortOrder.get(), CarveSortOrder::integrityFirst);
    settleAll(f.harness);
    // Since the signal alone does not change the picker, this text can only have come back from
    // the model, which shows that the binding works in both directions.
    EXPECT_EQ(toolbar->sortPicker()->currentText(), QStringLiteral("Best Integrity"));

    f.model().selectCarveDevice("/dev/sdb");
    f.model().carvedItems = sampleScan(16);
    f.model().lastBatchResult = RecoveryBatchResult{};
    settleAll(f.harness);
    EXPECT_TRUE(toolbar->saveSessionButton()->isEnabled());
    EXPECT_TRUE(toolbar->rawSearchButton()->isVisibleTo(&f.view));
    EXPECT_FALSE(toolbar->reportButton()->isVisibleTo(&f.view));  // a result without a report path
    toolbar->rawSearchButton()->click();
    settleAll(f.harness);
    EXPECT_TRUE(f.model().showRawPatternSearch.get());
    EXPECT_TRUE(toolbar->rawSearchPanel()->isVisibleTo(&f.view));

    // Pills count every item whatever the filters; a pill sets the category.
    auto* pills = f.view.categoryPills();
    // The search text and the integrity and size filters set above are still active, yet the
    // counts cover the 16 items: two rounds of eight slots, so two photos.
    EXPECT_EQ(pills->pills().front()->text(), QStringLiteral("All (16)"));
    EXPECT_EQ(pills->pills()[1]->text(), QStringLiteral("Photos (2)"));
    pills->pills()[1]->click();
    EXPECT_EQ(f.model().selectedCarveCategory.get(), RescueFileCategory::photo);
    pills->groupedButton()->click();
    EXPECT_TRUE(f.model().carveGroupByFolder.get());
    settleAll(f.harness);
    EXPECT_TRUE(pills->groupedButton()->selectedLook());
    EXPECT_FALSE(pills->flatButton()->selectedLook());

    // Select All keeps only what the filters show; Clear empties.
    f.model().carveSearchQuery = "";
    f.model().carveIntegrityFilter = std::nullopt;
    f.model().carveMinSizeFilter = CarveMinSizeFilter::all;
    f.model().selectedCarveIDs = std::set<Uuid>{f.model().carvedItems.get()[1].id};
    toolbar->selectAllButton()->click();
    EXPECT_EQ(f.model().selectedCarveIDs->size(), 2u);
    EXPECT_EQ(f.model().selectedCarveIDs->count(f.model().carvedItems.get()[1].id), 0u);
    toolbar->clearButton()->click();
    EXPECT_TRUE(f.model().selectedCarveIDs->empty());

    // A folder source hides the button and the open panel.
    f.model().selectFolderForScan(f.harness.path(""));
    settleAll(f.harness);
    EXPECT_FALSE(toolbar->rawSearchButton()->isVisibleTo(&f.view));
    EXPECT_FALSE(toolbar->rawSearchPanel()->isVisibleTo(&f.view));
}

// An independent reference for the search. The C locale makes grep match bytes, -a and -U have it
// read the image as raw data, -o and -b print each match with its byte offset, and -i ignores
// case. From a line such as "4096:Invoice 7731" the number before the colon is kept; no match
// gives an empty list.
std::vector<std::uint64_t> grepOffsets(const std::string& phrase, const std::string& file) {
    const auto result = runProgram({"env", "LC_ALL=C", "grep", "-obUa", "-i", phrase, file});
    std::vector<std::uint64_t> offsets;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) offsets.push_back(std::stoull(line.substr(0, line.find(':'))));
    return offsets;
}

TEST(ResultsRawSearchView, ChipOffsetsEqualGrepAndAddAllSelectsTheMatches) {
    if (!haveProgram("grep")) GTEST_SKIP() << "grep is not installed";
    CarverFixture f;
    const std::string image = f.harness.path("card.img");
    std::string bytes(768 * 1024, '\0');
    // The fixed seed makes the image the same on each run, so a failure can be repeated.
    std::mt19937 random(11);
    for (auto& byte : bytes) byte = static_cast<char>(random() % 256);
    // The four texts differ in case and lie at different alignments: 4096 on a block boundary,
    // 70,001 on an odd byte, 300,000 in the middle, and 767 × 1024 in the last kilobyte of the
    // image, where a search that stops early would miss it.
    const std::pair<std::size_t, const char*> planted[] = {
        {4096, "Invoice 7731 paid"}, {70'001, "INVOICE 7731"}, {300'000, "invoice 7731 overdue"}, {767 * 1024, "InVoIcE 7731"}};
    // Overwrites as many bytes as the text is long, so the image keeps its size and the later
    // offsets stay true.
    for (const auto& [offset, text] : planted) bytes.replace(offset, std::strlen(text), text);
    writeFile(image, bytes);

    f.model().selectCarveDevice(image);
    f.model().showRawPatternSearch = true;
    settleAll(f.harness);
    auto* panel = f.view.resultToolbar()->rawSearchPanel();
    ASSERT_TRUE(panel->isVisibleTo(&f.view));
    EXPECT_FALSE(panel->searchButton()->isEnabled());  // no query yet
    QTest::keyClicks(panel->queryField(), "invoice 7731");
    settleAll(f.harness);
    ASSERT_TRUE(panel->searchButton()->isEnabled());
    panel->searchButton()->click();
    // The search is under way (its background work not yet run): spinner on, button off.
    for (int step = 0; step < 20 && !f.model().isSearchingRawPattern.get(); ++step) {
        f.harness.drainMain();
        if (!f.model().isSearchingRawPattern.get()) f.harness.executor->runNext();
    }
    // Lets the widgets take in the flag without running further background jobs, so the search
    // stays unfinished while the button is checked.
    processEvents();
    ASSERT_TRUE(f.model().isSearchingRawPattern.get());
    EXPECT_TRUE(panel->searchButton()->isBusy());
    EXPECT_FALSE(panel->searchButton()->isEnabled());
    settleAll(f.harness);

    const auto expected = grepOffsets("invoice 7731", image);
    ASSERT_EQ(expected.size(), 4u);
    std::vector<std::uint64_t> shown;
    // Drops the leading "0x" and reads the rest as hexadecimal, so chips and grep are compared as
    // numbers. The order counts too: the chips must run by ascending offset as grep's lines do.
    for (auto* chip : panel->chips()) shown.push_back(std::stoull(chip->offsetText().mid(2).toStdString(), nullptr, 16));
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(panel->matchHeader()->text(), QStringLiteral("Matches (4) — click a match to inspect:"));

    // A chip inspects its match as item 001 whatever its place.
    panel->chips()[2]->click();
    ASSERT_TRUE(f.model().inspectedItem->has_value());
    // The third chip stands for offset 300,000, which is 0x493E0. It is turned into an item on its
    // own, hence the number 001.
    EXPECT_EQ(f.model().inspectedItem.get()->displayName, "Match_001_0x493E0.txt");

    panel->addAllButton()->click();
    settleAll(f.harness);
    ASSERT_EQ(f.model().carvedItems->size(), 4u);
    // The list was empty before, so adding the matches has to leave exactly their ids selected.
    // Added together they are numbered by place: the last one, at 767 × 1024 = 785,408 or 0xBFC00,
    // is number 004.
    std::set<Uuid> ids;
    for (const auto& item : f.model().carvedItems.get()) ids.insert(item.id);
    EXPECT_EQ(f.model().selectedCarveIDs.get(), ids);
    EXPECT_EQ(f.model().carvedItems.get()[3].displayName, "Match_004_0xBFC00.txt");
    EXPECT_EQ(f.view.resultList()->model()->rowCount(), 4);
}

}  // namespace
}  // namespace lumbra::app
