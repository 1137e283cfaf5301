// The result toolbar, category pills, raw search panel and result list rules,
// without a display.

#include <gtest/gtest.h>

#include <filesystem>

#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Carver/CarverResultPresentation.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app {
namespace {

using testing::StudioHarness;

// Checks the rules that turn view model state into what the results area shows. Most tests are
// tables of named cases: an input goes to a free function such as carverToolbarState or
// rawSearchPanelState, and the returned struct or text is compared whole. Select All, folder lines
// and grouping go through a StudioHarness, because those rules sit in the view model and read its
// properties. The last test describes list rows as keys and replays the computed edits, so an edit
// script is judged both by its form and by the list it produces.
const ivra::IvraLanguage english = ivra::IvraLanguage::en;
const ivra::IvraLanguage turkish = ivra::IvraLanguage::tr;
const ivra::IvraLanguage german = ivra::IvraLanguage::de;

// The random id keeps two items with the same name apart, which the selection tests rely on. Tests
// overwrite whatever field they are about, and 2048 bytes is just a non-empty default.
RecoverableFileItem found(std::string name, RescueFileCategory category = RescueFileCategory::photo) {
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = std::move(name);
    item.category = category;
    item.byteLength = 2048;
    return item;
}

TEST(ResultsToolbar, EnabledAndPresentRules) {
    struct Case {
        const char* what;
        CarverToolbarInput input;
        CarverToolbarState expected;
    };
    // The inputs are the source path, whether it is a folder, whether there are items, whether
    // there is a report, and whether the panel is open. The results are Save Session, raw search
    // button, report button and open panel. Whitespace around a path is ignored, so " /dev/sdb \n"
    // counts as a source and " \t" counts as none.
    const Case cases[] = {
        {"nothing at all", {"", false, false, false, false}, {false, false, false, false}},
        {"items make Save Session usable", {"", false, true, false, false}, {true, false, false, false}},
        {"an image shows the raw search button", {"/tmp/card.img", false, false, false, false}, {false, true, false, false}},
        {"a device path shows it", {" /dev/sdb \n", false, false, false, false}, {false, true, false, false}},
        {"a folder hides button and open panel", {"/home/u/Desktop", true, true, false, true}, {true, false, false, false}},
        {"a blank source keeps an open panel", {" \t", false, false, false, true}, {false, false, false, true}},
        {"a report path shows the report button", {"", false, false, true, false}, {false, false, true, false}},
    };
    for (const auto& test : cases) EXPECT_EQ(carverToolbarState(test.input), test.expected) << test.what;
}

TEST(ResultsToolbar, PickerRowsKeepTheirOddities) {
    EXPECT_EQ(carverIntegrityRows(english), (std::vector<std::string>{"All Integrity", "Excellent", "Good", "Partial"}));
    EXPECT_EQ(carverIntegrityRows(turkish), (std::vector<std::string>{"Tüm Bütünlük", "Mükemmel", "İyi", "Kısmi"}));
    // The thresholds read "> 100 KB" in every language although 102,400 bytes exactly pass.
    EXPECT_EQ(carverMinSizeRows(turkish), (std::vector<std::string>{"Tüm Boyutlar", "> 100 KB", "> 1 MB", "> 10 MB"}));
    // The threshold is binary, 100 × 1024, while the sizes written on rows are decimal, so a
    // 102,400 byte file that just passes does not read as exactly 100 KB.
    EXPECT_EQ(minimumBytes(CarveMinSizeFilter::kb100), 102'400);
}

TEST(ResultsToolbar, PillCountsIgnoreEveryOtherFilter) {
    std::vector<RecoverableFileItem> items = {found("a.jpg"), found("b.jpg"), found("c.jpg"),
                                              found("d.pdf", RescueFileCategory::document),
                                              found("e.db", RescueFileCategory::database)};
    using Pill = CarverCategoryPill;
    // A category gets a pill when at least one item has it, and the first pill counts the whole
    // list: 3 + 1 + 1 = 5. The last field marks the selected pill, which is All while no category
    // is chosen.
    EXPECT_EQ(carverCategoryPills(items, std::nullopt, english),
              (std::vector<Pill>{{"All (5)", std::nullopt, true},
                                 {"Photos (3)", RescueFileCategory::photo, false},
                                 {"Documents (1)", RescueFileCategory::document, false},
                                 {"Databases (1)", RescueFileCategory::database, false}}));
    // Choosing Photos moves the selected mark from the first pill to the second, but the counts
    // stay at 5 and 3, since the chosen category does not narrow what is counted.
    const auto turkishPills = carverCategoryPills(items, RescueFileCategory::photo, turkish);
    EXPECT_EQ(turkishPills[0], (Pill{"Tümü (5)", std::nullopt, false}));
    EXPECT_EQ(turkishPills[1], (Pill{"Fotoğraflar (3)", RescueFileCategory::photo, true}));
    EXPECT_EQ(turkishPills[3].title, "Veritabanları (1)");
    // Any other language: the English names, no catalogue lookup.
    EXPECT_EQ(carverCategoryPills(items, std::nullopt, german)[1].title, "Photos (3)");
    // A category whose items are gone keeps its selection but has no pill; the All pill stays at 0.
    EXPECT_EQ(carverCategoryPills({}, RescueFileCategory::video, english),
              (std::vector<Pill>{{"All (0)", std::nullopt, false}}));
}

TEST(ResultsToolbar, SelectAllDropsSelectionsTheFiltersHide) {
    StudioHarness studio;
    auto& model = *studio.model;
    // With no items, Select All must leave an empty selection.
    model.selectAllFiltered();
    EXPECT_TRUE(model.selectedCarveIDs->empty());
    model.carvedItems = std::vector<RecoverableFileItem>{found("a.jpg"), found("d.pdf", RescueFileCategory::document)};
    // Starts with the document ticked, which the photo filter set next will hide. If Select All
    // added to the old selection, both ids would remain; it replaces the set, so just the photo's
    // id is left.
    model.selectedCarveIDs = std::set<Uuid>{model.carvedItems.get()[1].id};
    model.selectedCarveCategory = RescueFileCategory::photo;
    model.selectAllFiltered();
    EXPECT_EQ(model.selectedCarveIDs.get(), std::set<Uuid>{model.carvedItems.get()[0].id});
}

TEST(ResultsRawSearchPanel, ButtonHeaderAndChips) {
    struct Case {
        const char* what;
        std::string query;
        bool searching;
        std::size_t matches;
        ivra::IvraLanguage language;
        RawSearchPanelState expected;
    };
    // In the last case the header reports 200 matches while the chip count stops at 20, so the two
    // numbers must not be derived from each other. The third expected flag is true in just the two
    // cases that have matches. A query of blanks behaves like an empty one.
    const Case cases[] = {
        {"empty query", "", false, 0, english, {false, false, false, "Matches (0) — click a match to inspect:", 0}},
        {"blanks only", " \n\t ", false, 0, english, {false, false, false, "Matches (0) — click a match to inspect:", 0}},
        {"ready", "SELECT", false, 3, english, {true, false, true, "Matches (3) — click a match to inspect:", 3}},
        {"while searching", "SELECT", true, 0, english, {false, true, false, "Matches (0) — click a match to inspect:", 0}},
        {"200 matches, 20 chips", "x", false, 200, turkish,
         {true, false, true, "Eşleşmeler (200) — incelemek için tıklayın:", 20}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(rawSearchPanelState(test.query, test.searching, test.matches, test.language), test.expected) << test.what;
    EXPECT_EQ(hexOffsetText(4096), "0x1000");
    EXPECT_EQ(hexOffsetText(0), "0x0");
    // This offset needs 40 bits, so a conversion through a 32-bit type would lose its top digits.
    // Digits are upper case and not padded.
    EXPECT_EQ(hexOffsetText(0xABCDEF0123ULL), "0xABCDEF0123");
}

TEST(ResultsList, DetailLineAndIntegrityLabel) {
    struct Case {
        const char* what;
        std::string notes;
        RescueSourceKind kind;
        std::uint64_t offset;
        std::int64_t bytes;
        std::string expected;
    };
    // The snapshot and trash cases carry non-zero offsets on purpose: the offset is left out
    // because of the source kind, not because it is zero. A raw carve at offset 0 still prints
    // 0x0.
    const Case cases[] = {
        {"raw carve shows its offset", "JPEG Image", RescueSourceKind::rawCarve, 4096, 2048, "JPEG Image · 0x1000 · 2.0 KB"},
        {"empty notes begin with the separator", "", RescueSourceKind::rawCarve, 0, 0, " · 0x0 · 0 B"},
        {"snapshot item has no offset", "Snapshot copy", RescueSourceKind::apfsSnapshot, 4096, 2048, "Snapshot copy · 2.0 KB"},
        {"trash item has no offset", "Trash", RescueSourceKind::trashScavenge, 77, 2048, "Trash · 2.0 KB"},
    };
    for (const auto& test : cases) {
        RecoverableFileItem item = found("x.jpg");
        item.notes = test.notes;
        item.sourceKind = test.kind;
        item.byteOffset = test.offset;
        item.byteLength = test.bytes;
        EXPECT_EQ(carvedItemDetailLine(item), test.expected) << test.what;
    }
    EXPECT_EQ(integrityLabel(RescueIntegrity::good, turkish), "İyi");
    // A language other than English and Turkish gets the English label, as with the pills.
    EXPECT_EQ(integrityLabel(RescueIntegrity::partial, german), "Partial");
    // The flag says whether the group is already fully selected, so the caption names what a click
    // will do: release it when true, select it when false.
    EXPECT_EQ(groupSelectionCaption(true, turkish), "Bırak");
    EXPECT_EQ(groupSelectionCaption(false, english), "Select Folder");
}

TEST(ResultsList, FolderLineTexts) {
    StudioHarness studio;
    auto& model = *studio.model;
    const std::string home = std::filesystem::path(std::getenv("HOME")).string();
    const std::string scanned = studio.path("scan");
    std::filesystem::create_directories(scanned);
    struct Case {
        const char* what;
        std::string source;
        RescueSourceKind kind;
        std::string sourcePath;
        std::optional<std::string> relative;
        ivra::IvraLanguage language;
        std::string expected;
    };
    // For a raw carve the line is the parent of the relative path, so "/DCIM/100/a.jpg" gives
    // "/DCIM/100", and both "a.jpg" and "/a.jpg" give the localized root text. Without a relative
    // path the source path itself is shown. The trash item ignores its relative path and shows the
    // folder that holds the file, with the home directory shortened to "~".
    const Case cases[] = {
        {"raw carve with a folder", "/dev/sdb", RescueSourceKind::rawCarve, "/dev/sdb", "/DCIM/100/a.jpg", english, "/DCIM/100"},
        {"raw carve at the root", "/dev/sdb", RescueSourceKind::rawCarve, "/dev/sdb", "a.jpg", english, "/ (Root Folder)"},
        {"raw carve at the root, Turkish", "/dev/sdb", RescueSourceKind::rawCarve, "/dev/sdb", "/a.jpg", turkish, "/ (Kök Klasör)"},
        {"raw carve without a path", "", RescueSourceKind::rawCarve, home + "/card.img", std::nullopt, english, "~/card.img"},
        {"folder scan item", scanned, RescueSourceKind::documentRevisions, scanned + "/x/a.txt", "x/a.txt", english, scanned + "/x"},
        {"trash item", scanned, RescueSourceKind::trashScavenge, home + "/.Trash/a.txt", "x/a.txt", english, "~/.Trash"},
    };
    for (const auto& test : cases) {
        // One model serves all the cases, so language and source are set again on each pass;
        // otherwise a case would inherit them from the one before.
        model.language = test.language;
        model.selectedCarveSourcePath = test.source;
        RecoverableFileItem item = found("a");
        item.sourceKind = test.kind;
        item.sourcePath = test.sourcePath;
        item.relativeOriginalPath = test.relative;
        EXPECT_EQ(model.displayFolderPath(item), test.expected) << test.what;
    }
}

TEST(ResultsList, GroupingAndCollapse) {
    StudioHarness studio;
    auto& model = *studio.model;
    auto dcim1 = found("a.jpg");
    dcim1.relativeOriginalPath = "/DCIM/a.jpg";
    auto loose = found("b.jpg");
    auto docs = found("c.pdf", RescueFileCategory::document);
    docs.relativeOriginalPath = "docs/c.pdf";
    auto dcim2 = found("d.jpg");
    dcim2.relativeOriginalPath = "DCIM/d.jpg";
    // The positions in this list matter below: a.jpg is 0, b.jpg 1, c.pdf 2 and d.jpg 3.
    model.carvedItems = std::vector<RecoverableFileItem>{dcim1, loose, docs, dcim2};
    const auto& groups = model.groupedCarvedIndexes();
    std::vector<std::string> keys;
    for (const auto& group : groups) keys.push_back(group.folder);
    // "/DCIM/a.jpg" and "DCIM/d.jpg" share one group because a leading slash does not count. The
    // photo without a path falls into a group named after its category. The groups come out
    // ordered by key, not by first appearance.
    EXPECT_EQ(keys, (std::vector<std::string>{"DCIM", "docs", "Raw Carved / Photos"}));
    EXPECT_EQ(groups[0].indexes, (std::vector<std::size_t>{0, 3}));

    using Row = CarveListRow;
    // Three headers and four items make seven rows. An item row holds its group and its index in
    // the whole item list, not its place within the group, which is why the third row says 3 for
    // d.jpg.
    EXPECT_EQ(groupedCarveListRows(groups, {}),
              (std::vector<Row>{{true, 0, 0, false}, {false, 0, 0, true}, {false, 0, 3, true}, {true, 1, 0, false},
                                {false, 1, 2, true}, {true, 2, 0, false}, {false, 2, 1, true}}));
    // A collapsed group keeps its header (and its full count); a stale key changes nothing.
    EXPECT_EQ(groupedCarveListRows(groups, {"DCIM", "Gone"}),
              (std::vector<Row>{{true, 0, 0, false}, {true, 1, 0, false}, {false, 1, 2, true}, {true, 2, 0, false},
                                {false, 2, 1, true}}));
    EXPECT_EQ(groups[0].indexes.size(), 2u);

    // One of two ids is not a full selection, ids from outside the group do no harm, and a group
    // without items does not count as selected.
    EXPECT_FALSE(groupFullySelected(model.carvedItems.get(), groups[0].indexes, {dcim1.id}));
    EXPECT_TRUE(groupFullySelected(model.carvedItems.get(), groups[0].indexes, {dcim1.id, dcim2.id, loose.id}));
    EXPECT_FALSE(groupFullySelected(model.carvedItems.get(), {}, {}));

    // The name of a group without a path is localized, so a language change must regroup the list.
    // The groups read above were made for English.
    model.language = turkish;
    EXPECT_EQ(model.groupedCarvedIndexes().back().folder, "Ham Kazıma / Fotoğraflar");
}

// Equal numbers give equal keys, which lets a case say that a row survived from before to after.
// Just the first byte is filled, so numbers must stay within 0 to 255 to be distinct.
CarveRowKey key(int number) {
    std::array<std::uint8_t, 16> bytes{};
    bytes[0] = static_cast<std::uint8_t>(number);
    return CarveRowKey{false, Uuid(bytes), {}};
}
// A header has no item id and is told apart by its folder name.
CarveRowKey header(const std::string& folder) { return CarveRowKey{true, Uuid(), folder}; }

std::vector<CarveRowKey> keys(std::initializer_list<int> numbers) {
    std::vector<CarveRowKey> result;
    for (int number : numbers) result.push_back(key(number));
    return result;
}

/// Applies the edits to `before` the way the list model does, taking inserted rows from `after`.
std::vector<CarveRowKey> apply(std::vector<CarveRowKey> rows, const std::vector<CarveRowKey>& after,
                               const std::vector<CarveRowEdit>& edits) {
    // Order matters. Removals come first, from the back, so earlier positions stay valid:
    // {1,2,3,4,5} loses two rows at 2, then one at 0, leaving {2,5}. Insertions follow in
    // ascending order with positions of the finished list, which is why the same first indexes
    // both the rows and after.
    for (const auto& edit : edits) {
        if (edit.kind == CarveRowEdit::Kind::remove) rows.erase(rows.begin() + edit.first, rows.begin() + edit.first + edit.count);
        else rows.insert(rows.begin() + edit.first, after.begin() + edit.first, after.begin() + edit.first + edit.count);
    }
    return rows;
}

TEST(ResultsList, RowEditsInsteadOfResets) {
    using Edit = CarveRowEdit;
    const auto remove = Edit::Kind::remove;
    const auto insert = Edit::Kind::insert;
    struct Case {
        const char* what;
        std::vector<CarveRowKey> before;
        std::vector<CarveRowKey> after;
        // No value means the surviving rows changed their order, which the list answers with a
        // reset. An empty vector means there is nothing to do, so the two must not be confused.
        std::optional<std::vector<Edit>> expected;
    };
    const Case cases[] = {
        {"a batch appended", keys({1, 2, 3}), keys({1, 2, 3, 4, 5}), std::vector<Edit>{{insert, 3, 2}}},
        {"a batch merged into a sort", keys({1, 3, 5}), keys({0, 1, 2, 3, 5, 6}),
         std::vector<Edit>{{insert, 0, 1}, {insert, 2, 1}, {insert, 5, 1}}},
        {"a filter narrows", keys({1, 2, 3, 4, 5}), keys({2, 5}), std::vector<Edit>{{remove, 2, 2}, {remove, 0, 1}}},
        {"matches put in front", keys({1, 2}), keys({7, 8, 1, 2}), std::vector<Edit>{{insert, 0, 2}}},
        {"both at once", keys({1, 2, 3}), keys({2, 3, 4}), std::vector<Edit>{{remove, 0, 1}, {insert, 2, 1}}},
        {"nothing changed", keys({1, 2}), keys({1, 2}), std::vector<Edit>{}},
        {"a new sort order reorders", keys({1, 2, 3}), keys({3, 2, 1}), std::nullopt},
        {"a group collapses", {header("A"), key(1), key(2), header("B"), key(3)}, {header("A"), header("B"), key(3)},
         std::vector<Edit>{{remove, 1, 2}}},
    };
    for (const auto& test : cases) {
        const auto edits = carveRowEdits(test.before, test.after);
        EXPECT_EQ(edits, test.expected) << test.what;
        // Replaying the edits proves that they really lead from before to after, whatever the
        // expected script says. A reorder has no script to replay.
        if (edits) {
            EXPECT_EQ(apply(test.before, test.after, *edits), test.after) << test.what;
        }
    }
}

}  // namespace
}  // namespace lumbra::app
