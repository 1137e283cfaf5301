// The result list: filters, sort orders and folder groups, in English and Turkish.

#include <functional>

#include "LumbraApp/StudioHarness.hpp"

namespace lumbra::app {
namespace {

using testing::StudioHarness;

RecoverableFileItem item(std::string name, RescueFileCategory category, std::int64_t bytes,
                         RescueIntegrity integrity = RescueIntegrity::good,
                         std::optional<std::string> relativePath = std::nullopt, std::optional<int> day = std::nullopt) {
    RecoverableFileItem found;
    found.id = Uuid::random();
    found.fileExtension = name.substr(name.rfind('.') + 1);
    found.displayName = std::move(name);
    found.category = category;
    found.byteLength = bytes;
    found.integrity = integrity;
    found.relativeOriginalPath = std::move(relativePath);
    found.sourcePath = "/dev/sdb";
    if (day) found.modifiedAt = Date{} + std::chrono::hours(24 * *day);
    found.notes = "JPEG Image";
    return found;
}

std::vector<std::string> names(const std::vector<RecoverableFileItem>& items) {
    std::vector<std::string> result;
    for (const auto& found : items) result.push_back(found.displayName);
    return result;
}

const ivra::IvraLanguage english = ivra::IvraLanguage::en;
const ivra::IvraLanguage turkish = ivra::IvraLanguage::tr;

TEST(CarveResultList, FiltersInOrder) {
    const std::vector<RecoverableFileItem> items = {
        item("holiday.jpg", RescueFileCategory::photo, 102'400, RescueIntegrity::excellent, "DCIM/100/holiday.jpg"),
        item("small.jpg", RescueFileCategory::photo, 102'399),
        item("report.pdf", RescueFileCategory::document, 2'000'000, RescueIntegrity::partial),
        item("movie.mp4", RescueFileCategory::video, 20'000'000),
    };
    struct Case {
        const char* what;
        CarveListFilters filters;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"nothing", {}, {"holiday.jpg", "small.jpg", "report.pdf", "movie.mp4"}},
        {"category", {RescueFileCategory::photo, "", std::nullopt, CarveMinSizeFilter::all}, {"holiday.jpg", "small.jpg"}},
        {"integrity", {std::nullopt, "", RescueIntegrity::partial, CarveMinSizeFilter::all}, {"report.pdf"}},
        {"100 KB keeps exactly 102400", {std::nullopt, "", std::nullopt, CarveMinSizeFilter::kb100},
         {"holiday.jpg", "report.pdf", "movie.mp4"}},
        {"1 MB", {std::nullopt, "", std::nullopt, CarveMinSizeFilter::mb1}, {"report.pdf", "movie.mp4"}},
        {"10 MB", {std::nullopt, "", std::nullopt, CarveMinSizeFilter::mb10}, {"movie.mp4"}},
        {"blank query", {std::nullopt, " \n\t", std::nullopt, CarveMinSizeFilter::all},
         {"holiday.jpg", "small.jpg", "report.pdf", "movie.mp4"}},
        {"extension in capitals", {std::nullopt, "  PDF ", std::nullopt, CarveMinSizeFilter::all}, {"report.pdf"}},
        {"across name and extension", {std::nullopt, "small.jpg jpg", std::nullopt, CarveMinSizeFilter::all},
         {"small.jpg"}},
        {"original path", {std::nullopt, "dcim/100", std::nullopt, CarveMinSizeFilter::all}, {"holiday.jpg"}},
        {"notes", {std::nullopt, "jpeg image", std::nullopt, CarveMinSizeFilter::mb1}, {"report.pdf", "movie.mp4"}},
    };
    for (const Case& c : cases) EXPECT_EQ(names(filterAndSortCarvedItems(items, c.filters, english)), c.expected) << c.what;
}

TEST(CarveResultList, SortOrdersAreStable) {
    const std::vector<RecoverableFileItem> items = {
        item("b.jpg", RescueFileCategory::photo, 1'000, RescueIntegrity::good, std::nullopt, std::nullopt),
        item("a.jpg", RescueFileCategory::photo, 1'000'000'000, RescueIntegrity::good, std::nullopt, 3),
        item("C.jpg", RescueFileCategory::photo, 1'000, RescueIntegrity::excellent, std::nullopt, 5),
        item("d.jpg", RescueFileCategory::photo, 5'000, RescueIntegrity::partial, std::nullopt, std::nullopt),
        item("A.jpg", RescueFileCategory::photo, 5'000, RescueIntegrity::good, std::nullopt, 3),
    };
    struct Case {
        CarveSortOrder order;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {CarveSortOrder::defaultOrder, {"b.jpg", "a.jpg", "C.jpg", "d.jpg", "A.jpg"}},
        {CarveSortOrder::newestFirst, {"C.jpg", "a.jpg", "A.jpg", "b.jpg", "d.jpg"}},
        {CarveSortOrder::largestFirst, {"a.jpg", "d.jpg", "A.jpg", "b.jpg", "C.jpg"}},
        {CarveSortOrder::nameAscending, {"a.jpg", "A.jpg", "b.jpg", "C.jpg", "d.jpg"}},
        {CarveSortOrder::integrityFirst, {"C.jpg", "a.jpg", "A.jpg", "b.jpg", "d.jpg"}},
    };
    for (const Case& c : cases) {
        CarveListFilters filters;
        filters.sortOrder = c.order;
        EXPECT_EQ(names(filterAndSortCarvedItems(items, filters, english)), c.expected) << rawValue(c.order);
    }
}

TEST(CarveResultList, NamesSortInTheCollationOfTheLanguage) {
    std::vector<RecoverableFileItem> items;
    for (const char* name : {"ılık.txt", "çay.txt", "iğne.txt", "dağ.txt", "cam.txt", "Zeytin.txt", "ölçü.txt", "ot.txt"})
        items.push_back(item(name, RescueFileCategory::document, 10));
    CarveListFilters filters;
    filters.sortOrder = CarveSortOrder::nameAscending;
    // Turkish: c < ç, ı < i, o < ö, each its own letter.
    EXPECT_EQ(names(filterAndSortCarvedItems(items, filters, turkish)),
              (std::vector<std::string>{"cam.txt", "çay.txt", "dağ.txt", "ılık.txt", "iğne.txt", "ot.txt", "ölçü.txt",
                                        "Zeytin.txt"}));
    // English: accents only break ties, so "çay" sorts among the c's and "ölçü" before "ot".
    const auto inEnglish = names(filterAndSortCarvedItems(items, filters, english));
    EXPECT_EQ(std::vector<std::string>(inEnglish.begin(), inEnglish.begin() + 3),
              (std::vector<std::string>{"cam.txt", "çay.txt", "dağ.txt"}));
    const auto position = [&](const std::string& name) { return std::find(inEnglish.begin(), inEnglish.end(), name); };
    EXPECT_LT(position("ölçü.txt"), position("ot.txt"));
    EXPECT_EQ(inEnglish.back(), "Zeytin.txt");
}

TEST(CarveResultList, FolderGroupsInBothLanguages) {
    const std::vector<RecoverableFileItem> items = {
        item("x.jpg", RescueFileCategory::photo, 10),
        item("y.pdf", RescueFileCategory::document, 10, RescueIntegrity::good, "Docs/2024/y.pdf"),
        item("z.jpg", RescueFileCategory::photo, 10, RescueIntegrity::good, "/Volumes/Card/DCIM/z.jpg"),
        item("root.jpg", RescueFileCategory::photo, 10, RescueIntegrity::good, "/root.jpg"),
        item("bare.jpg", RescueFileCategory::photo, 10, RescueIntegrity::good, "bare.jpg"),
    };
    const auto groupsOf = [&](ivra::IvraLanguage language) {
        std::vector<std::pair<std::string, std::vector<std::string>>> result;
        for (const auto& group : groupCarvedItemsByFolder(items, language))
            result.emplace_back(group.folder, names(group.items));
        return result;
    };
    using Groups = std::vector<std::pair<std::string, std::vector<std::string>>>;
    EXPECT_EQ(groupsOf(english), (Groups{{"Docs/2024", {"y.pdf"}},
                                         {"Raw Carved / Photos", {"x.jpg", "root.jpg", "bare.jpg"}},
                                         {"Volumes/Card/DCIM", {"z.jpg"}}}));
    EXPECT_EQ(groupsOf(turkish), (Groups{{"Docs/2024", {"y.pdf"}},
                                         {"Ham Kazıma / Fotoğraflar", {"x.jpg", "root.jpg", "bare.jpg"}},
                                         {"Volumes/Card/DCIM", {"z.jpg"}}}));
}

TEST(CarveResultList, SelectionHelpersFollowTheFilteredList) {
    StudioHarness studio;
    auto& model = *studio.model;
    const std::vector<RecoverableFileItem> items = {
        item("a.jpg", RescueFileCategory::photo, 10, RescueIntegrity::good, "DCIM/a.jpg"),
        item("b.jpg", RescueFileCategory::photo, 10, RescueIntegrity::good, "DCIM/b.jpg"),
        item("c.pdf", RescueFileCategory::document, 10, RescueIntegrity::good, "Docs/c.pdf"),
    };
    model.carvedItems = items;
    model.selectedCarveCategory = RescueFileCategory::photo;
    model.selectedCarveIDs = std::set<Uuid>{items[2].id};
    model.selectAllFiltered();
    EXPECT_EQ(model.selectedCarveIDs.get(), (std::set<Uuid>{items[0].id, items[1].id}));

    model.selectedCarveCategory = std::nullopt;
    model.selectedCarveIDs = std::set<Uuid>{items[0].id, items[2].id};
    model.toggleFolderGroupSelection("DCIM");  // partly selected: all of it
    EXPECT_EQ(model.selectedCarveIDs.get(), (std::set<Uuid>{items[0].id, items[1].id, items[2].id}));
    model.toggleFolderGroupSelection("DCIM");  // all selected: exactly those leave
    EXPECT_EQ(model.selectedCarveIDs.get(), (std::set<Uuid>{items[2].id}));
    model.toggleFolderGroupSelection("Nowhere");
    EXPECT_EQ(model.selectedCarveIDs.get(), (std::set<Uuid>{items[2].id}));

    model.toggleFolderGroupExpanded("DCIM");
    model.toggleFolderGroupExpanded("Other");
    model.toggleFolderGroupExpanded("DCIM");
    EXPECT_EQ(model.collapsedFolderGroups.get(), (std::set<std::string>{"Other"}));

    model.carveSearchQuery = "nothing matches";
    model.selectAllFiltered();
    EXPECT_TRUE(model.selectedCarveIDs->empty());
}

// The filtered and grouped lists are kept between reads and follow every
// change of their inputs; a batch appended by a scan is merged in.
TEST(CarveResultListCache, ComputedOncePerChangeOfItsInputs) {
    StudioHarness studio;
    auto& model = *studio.model;
    model.carvedItems = std::vector<RecoverableFileItem>{
        item("a.jpg", RescueFileCategory::photo, 10, RescueIntegrity::good, "DCIM/a.jpg"),
        item("c.pdf", RescueFileCategory::document, 10, RescueIntegrity::good, "Docs/c.pdf")};
    const auto& cache = model.carveListCache();
    model.groupedCarvedIndexes();
    const auto filterPasses = cache.filterPasses();
    const auto groupingPasses = cache.groupingPasses();
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(model.filteredCarvedItems().size(), 2u);
        EXPECT_EQ(model.groupedCarvedItems().size(), 2u);
    }
    model.selectedCarveIDs = std::set<Uuid>{model.carvedItems->front().id};  // not an input
    model.collapsedFolderGroups = std::set<std::string>{"DCIM"};
    model.toggleFolderGroupSelection("DCIM");
    EXPECT_EQ(cache.filterPasses(), filterPasses);
    EXPECT_EQ(cache.groupingPasses(), groupingPasses);

    model.carveSearchQuery = "pdf";
    model.carveSortOrder = CarveSortOrder::largestFirst;  // two changes, one pass at the next read
    EXPECT_EQ(names(model.filteredCarvedItems()), (std::vector<std::string>{"c.pdf"}));
    EXPECT_EQ(model.groupedCarvedItems().size(), 1u);
    EXPECT_EQ(cache.filterPasses(), filterPasses + 1);
    EXPECT_EQ(cache.groupingPasses(), groupingPasses + 1);
}

TEST(CarveResultListCache, FollowsEveryInputAsAWholeRecomputationWould) {
    StudioHarness studio;
    auto& model = *studio.model;
    std::vector<RecoverableFileItem> scan;
    for (int index = 0; index < 40; ++index) {
        const auto category = index % 3 == 0 ? RescueFileCategory::photo : RescueFileCategory::document;
        const auto integrity = allRescueIntegrities[static_cast<std::size_t>(index) % 3];
        scan.push_back(item("file" + std::to_string(index % 7) + (index % 2 ? ".jpg" : ".PDF"), category,
                            (index * 37) % 5 * 60'000, integrity,
                            index % 4 ? std::optional<std::string>("F" + std::to_string(index % 5) + "/x") : std::nullopt,
                            index % 5 ? std::optional<int>(index % 6) : std::nullopt));
    }
    const auto batch = [&](int first, int count) {
        return std::vector<RecoverableFileItem>(scan.begin() + first, scan.begin() + first + count);
    };
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"first batch", [&] { model.carvedItems = batch(0, 10); }},
        {"batch appended", [&] { model.carvedItems.mutate([&](auto& items) { auto more = batch(10, 8); items.insert(items.end(), more.begin(), more.end()); }); }},
        {"newest first", [&] { model.carveSortOrder = CarveSortOrder::newestFirst; }},
        {"batch merged into newest first", [&] { model.carvedItems.mutate([&](auto& items) { auto more = batch(18, 6); items.insert(items.end(), more.begin(), more.end()); }); }},
        {"largest first", [&] { model.carveSortOrder = CarveSortOrder::largestFirst; }},
        {"batch merged into largest first", [&] { model.carvedItems.mutate([&](auto& items) { auto more = batch(24, 4); items.insert(items.end(), more.begin(), more.end()); }); }},
        {"names", [&] { model.carveSortOrder = CarveSortOrder::nameAscending; }},
        {"batch merged into names", [&] { model.carvedItems.mutate([&](auto& items) { auto more = batch(28, 4); items.insert(items.end(), more.begin(), more.end()); }); }},
        {"integrity", [&] { model.carveSortOrder = CarveSortOrder::integrityFirst; }},
        {"batch merged into integrity", [&] { model.carvedItems.mutate([&](auto& items) { auto more = batch(32, 4); items.insert(items.end(), more.begin(), more.end()); }); }},
        {"category", [&] { model.selectedCarveCategory = RescueFileCategory::photo; }},
        {"filtered batch", [&] { model.carvedItems.mutate([&](auto& items) { auto more = batch(36, 4); items.insert(items.end(), more.begin(), more.end()); }); }},
        {"category cleared", [&] { model.selectedCarveCategory = std::nullopt; }},
        {"integrity filter", [&] { model.carveIntegrityFilter = RescueIntegrity::good; }},
        {"size filter", [&] { model.carveMinSizeFilter = CarveMinSizeFilter::kb100; }},
        {"query", [&] { model.carveSearchQuery = "file3"; }},
        {"filters cleared", [&] { model.carveIntegrityFilter = std::nullopt; model.carveMinSizeFilter = CarveMinSizeFilter::all; model.carveSearchQuery = ""; }},
        {"language (names and group keys)", [&] { model.language = turkish; }},
        {"matches put in front", [&] { model.carvedItems.mutate([&](auto& items) { items.insert(items.begin(), scan[5]); }); }},
        {"an item changed in place", [&] { model.carvedItems.mutate([&](auto& items) { items[3].byteLength = 9'999'999; items[3].displayName = "aaa.jpg"; }); }},
        {"the scan's final list", [&] { model.carvedItems = scan; }},
        {"session loaded", [&] { model.carvedItems = batch(20, 5); }},
    };
    for (const auto& step : steps) {
        const std::vector<std::size_t> before = model.filteredCarvedIndexes();
        step.change();
        // A change that only added rows names them; the others keep their order.
        if (const auto& inserted = model.carveListCache().insertedRows()) {
            if (model.filteredCarvedIndexes().size() == before.size() + inserted->size()) {
                std::vector<std::size_t> kept = model.filteredCarvedIndexes();
                for (auto row = inserted->rbegin(); row != inserted->rend(); ++row)
                    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(*row));
                EXPECT_EQ(kept, before) << step.what;
            }
        }
        const CarveListFilters filters{model.selectedCarveCategory.get(), model.carveSearchQuery.get(),
                                       model.carveIntegrityFilter.get(), model.carveMinSizeFilter.get(),
                                       model.carveSortOrder.get()};
        const auto expected = filterAndSortCarvedItems(model.carvedItems.get(), filters, model.language.get());
        EXPECT_EQ(model.filteredCarvedItems(), expected) << step.what;
        EXPECT_EQ(model.groupedCarvedItems(), groupCarvedItemsByFolder(expected, model.language.get())) << step.what;
    }
}

using GroupIds = std::vector<std::pair<std::string, std::vector<Uuid>>>;

GroupIds groupIds(const std::vector<CarveFolderGroup>& groups) {
    GroupIds result;
    for (const auto& group : groups) {
        result.emplace_back(group.folder, std::vector<Uuid>{});
        for (const auto& found : group.items) result.back().second.push_back(found.id);
    }
    return result;
}

std::vector<RawPatternMatch> rawMatches(std::initializer_list<std::uint64_t> offsets) {
    std::vector<RawPatternMatch> matches;
    for (const std::uint64_t offset : offsets) {
        RawPatternMatch match;
        match.id = Uuid::random();
        match.matchOffset = offset;
        match.sectorOffset = offset / 4096 * 4096;
        match.contextBytes = 4096;
        match.matchedQuery = "invoice";
        matches.push_back(match);
    }
    return matches;
}

// Grouped by folder, in every sort order: a scan's batches and raw matches put
// in front join their groups (new groups where their keys sort) as a whole
// grouping would place them, without grouping the list again; the cache names
// the rows they added, and taking those out gives the list before.
TEST(CarveResultListCache, BatchesAndMatchesInFrontJoinTheirGroupsWithoutRegrouping) {
    std::vector<RecoverableFileItem> pool;
    const char* const folders[] = {"DCIM", "Docs/2024", "", "dcim", "DCIM", "Music", "", "Zeta"};
    for (int index = 0; index < 700; ++index) {
        const auto slot = static_cast<std::size_t>(index % 8);
        // Music and Zeta turn up only in later batches.
        const bool late = (slot == 5 && index < 560) || (slot == 7 && index < 660);
        const std::string folder = late ? "DCIM" : folders[slot];
        const std::string name = "f" + std::to_string(index % 13) + (index % 2 ? ".jpg" : ".pdf");
        pool.push_back(item(name, index % 2 ? RescueFileCategory::photo : RescueFileCategory::document,
                            (index * 37) % 11 * 1'000, allRescueIntegrities[static_cast<std::size_t>(index) % 3],
                            folder.empty() ? std::nullopt : std::optional<std::string>(folder + "/" + name),
                            index % 5 ? std::optional<int>(index % 9) : std::nullopt));
    }
    const auto append = [&](RescueStudioViewModel& model, int first, int count) {
        model.carvedItems.mutate([&](auto& items) {
            items.insert(items.end(), pool.begin() + first, pool.begin() + first + count);
        });
    };
    const auto addMatches = [](RescueStudioViewModel& model, std::initializer_list<std::uint64_t> offsets) {
        model.rawPatternMatches = rawMatches(offsets);
        model.addRawPatternMatchesToRecoveryList();
    };
    for (const CarveSortOrder order : allCarveSortOrders) {
        StudioHarness studio;
        auto& model = *studio.model;
        model.selectedCarveSourcePath = "/dev/sdb";
        model.carveSortOrder = order;
        model.carveIntegrityFilter = RescueIntegrity::good;  // matches pass, two thirds of a batch do not
        model.carvedItems = std::vector<RecoverableFileItem>(pool.begin(), pool.begin() + 300);
        model.groupedCarvedIndexes();
        const auto& cache = model.carveListCache();
        const auto wholeGroupings = cache.wholeGroupings();
        const struct {
            const char* what;
            std::function<void()> change;
        } steps[] = {
            {"batch into existing groups", [&] { append(model, 300, 200); }},
            {"matches in front", [&] { addMatches(model, {9000, 100, 70'000}); }},
            {"batch with a new folder", [&] { append(model, 500, 80); }},
            {"more matches in front", [&] { addMatches(model, {5}); }},
            {"batch with another new folder", [&] { append(model, 580, 120); }},
        };
        for (const auto& step : steps) {
            const GroupIds before = groupIds(model.groupedCarvedItems());
            step.change();
            const auto grouped = model.groupedCarvedItems();
            const CarveListFilters filters{std::nullopt, "", RescueIntegrity::good, CarveMinSizeFilter::all, order};
            const auto expected =
                groupCarvedItemsByFolder(filterAndSortCarvedItems(model.carvedItems.get(), filters, english), english);
            ASSERT_EQ(grouped, expected) << rawValue(order) << ": " << step.what;
            const auto& inserted = cache.insertedGroupRows();
            ASSERT_TRUE(inserted.has_value()) << rawValue(order) << ": " << step.what;
            GroupIds kept = groupIds(grouped);
            for (auto insertion = inserted->rbegin(); insertion != inserted->rend(); ++insertion) {
                ASSERT_LT(insertion->group, kept.size());
                auto& ids = kept[insertion->group].second;
                if (insertion->newGroup) {
                    EXPECT_EQ(insertion->rows.size(), ids.size());
                    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(insertion->group));
                    continue;
                }
                for (auto row = insertion->rows.rbegin(); row != insertion->rows.rend(); ++row)
                    ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(*row));
            }
            EXPECT_EQ(kept, before) << rawValue(order) << ": " << step.what;
        }
        EXPECT_EQ(cache.wholeGroupings(), wholeGroupings) << rawValue(order);
        // Music and Zeta joined as groups of their own.
        const auto groups = groupIds(model.groupedCarvedItems());
        EXPECT_EQ(std::count_if(groups.begin(), groups.end(), [](const auto& g) { return g.first == "Music" || g.first == "Zeta"; }), 2);
    }
}

// "Add All to Recovery List" puts the matches in front, numbered in their
// order and ticked, with the list's items neither copied nor refiltered.
TEST(CarveResultListCache, MatchesAddedInFrontKeepTheListAndAreMergedIn) {
    StudioHarness studio;
    auto& model = *studio.model;
    std::vector<RecoverableFileItem> scan;
    for (int index = 0; index < 1'000; ++index)
        scan.push_back(item("f" + std::to_string(index) + ".jpg", RescueFileCategory::photo, index * 10));
    model.selectedCarveSourcePath = "/dev/sdb";
    model.carvedItems = scan;
    model.filteredCarvedIndexes();
    const RecoverableFileItem* laterChunkItem = &model.carvedItems.get()[600];
    model.selectedCarveIDs.set({});

    model.rawPatternMatches = rawMatches({0x2000, 0x10, 0x9000});
    model.addRawPatternMatchesToRecoveryList();
    const auto& items = model.carvedItems.get();
    ASSERT_EQ(items.size(), 1'003u);
    const std::vector<std::string> expectedFront = {"Match_001_0x2000.txt", "Match_002_0x10.txt", "Match_003_0x9000.txt"};
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(items[index].displayName, expectedFront[index]);
        EXPECT_TRUE(model.selectedCarveIDs->count(items[index].id));
    }
    EXPECT_EQ(std::vector<RecoverableFileItem>(items.begin() + 3, items.end()), scan);
    EXPECT_EQ(&items[603], laterChunkItem) << "the items already listed were copied";
    EXPECT_EQ(model.filteredCarvedIndexes().size(), 1'003u);
    ASSERT_TRUE(model.carveListCache().insertedRows().has_value()) << "the list was filtered again whole";
    EXPECT_EQ(*model.carveListCache().insertedRows(), (std::vector<std::size_t>{0, 1, 2}));

    // The next matches go before those.
    model.rawPatternMatches = rawMatches({0x4000});
    model.addRawPatternMatchesToRecoveryList();
    EXPECT_EQ(model.carvedItems.get()[0].displayName, "Match_001_0x4000.txt");
    EXPECT_EQ(model.carvedItems.get()[1].displayName, "Match_001_0x2000.txt");
    EXPECT_EQ(&model.carvedItems.get()[604], laterChunkItem);
    EXPECT_EQ(model.filteredCarvedItems(), model.carvedItems->toVector());
}

// The published list of a 100,000-item scan takes a batch without a copy of
// what it holds: a copy shares the items, and only the new ones are added.
TEST(CarvedItemList, ABatchIsPublishedWithoutCopyingTheListAndCopiesStayAsTheyWere) {
    StudioHarness studio;
    auto& model = *studio.model;
    std::vector<RecoverableFileItem> scan;
    for (int index = 0; index < 1'300; ++index)
        scan.push_back(item("f" + std::to_string(index) + ".jpg", RescueFileCategory::photo, index * 10));
    const auto range = [&](int first, int last) {
        return std::vector<RecoverableFileItem>(scan.begin() + first, scan.begin() + last);
    };
    model.carvedItems = range(0, 1'000);
    const RecoverableFileItem* firstItem = &model.carvedItems.get()[0];
    const RecoverableFileItem* lastFullChunkItem = &model.carvedItems.get()[767];
    const CarvedItemList before = model.carvedItems.get();
    model.carvedItems.mutate([&](auto& items) {
        const auto batch = range(1'000, 1'300);
        items.insert(items.end(), batch.begin(), batch.end());
    });
    // The items already published stay where they are: nothing was copied.
    EXPECT_EQ(&model.carvedItems.get()[0], firstItem);
    EXPECT_EQ(&model.carvedItems.get()[767], lastFullChunkItem);
    EXPECT_EQ(model.carvedItems->toVector(), scan);
    EXPECT_TRUE(model.carvedItems->extends(before));
    // The copy taken before still holds what it held.
    EXPECT_EQ(before.size(), 1'000u);
    EXPECT_EQ(before.toVector(), range(0, 1'000));
    EXPECT_FALSE(before.extends(model.carvedItems.get()));

    // Any other change leaves the copies alone too, and is no append.
    const CarvedItemList all = model.carvedItems.get();
    const struct {
        const char* what;
        std::function<void(CarvedItemList&)> change;
        std::function<void(std::vector<RecoverableFileItem>&)> same;
    } changes[] = {
        {"put in front", [&](auto& items) { items.insert(items.begin(), scan[5]); },
         [&](auto& items) { items.insert(items.begin(), scan[5]); }},
        {"put in the middle of a chunk", [&](auto& items) { items.insert(items.begin() + 300, scan[9]); },
         [&](auto& items) { items.insert(items.begin() + 300, scan[9]); }},
        {"changed in place", [&](auto& items) { items[600].displayName = "changed.jpg"; },
         [&](auto& items) { items[600].displayName = "changed.jpg"; }},
        {"one added", [&](auto& items) { items.push_back(scan[1]); }, [&](auto& items) { items.push_back(scan[1]); }},
    };
    for (const auto& c : changes) {
        CarvedItemList changed = all;
        std::vector<RecoverableFileItem> expected = all.toVector();
        c.change(changed);
        c.same(expected);
        EXPECT_EQ(changed.toVector(), expected) << c.what;
        EXPECT_EQ(all.toVector(), scan) << c.what;
        EXPECT_EQ(changed.extends(all), std::string(c.what) == "one added") << c.what;
        EXPECT_EQ(changed.endsWith(all), std::string(c.what) == "put in front") << c.what;
    }

    // Items put in front, again and again, then at the end and changed in place:
    // every place reads the right item, and the chunks behind the first are kept.
    CarvedItemList list = all;
    std::vector<RecoverableFileItem> expected = all.toVector();
    const RecoverableFileItem* kept = &list[700];
    for (const int count : {1, 255, 256, 300, 1}) {
        const auto front = range(0, count);
        list.insert(list.begin(), front.begin(), front.end());
        expected.insert(expected.begin(), front.begin(), front.end());
        ASSERT_EQ(list.toVector(), expected) << count;
    }
    EXPECT_EQ(&list[expected.size() - 600], kept);
    list.push_back(scan[3]);
    expected.push_back(scan[3]);
    list[0].displayName = expected[0].displayName = "first.jpg";
    list[300].displayName = expected[300].displayName = "three hundred.jpg";
    EXPECT_EQ(list.toVector(), expected);
    EXPECT_EQ(all.toVector(), scan);
}

}  // namespace
}  // namespace lumbra::app
