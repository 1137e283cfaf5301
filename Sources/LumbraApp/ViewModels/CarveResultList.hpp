#pragma once
// The result list of the deep-carve tab as the views show it: the found items
// filtered, sorted and grouped by folder. Pure functions of the items and the
// list's settings, and a cache that keeps their result between changes of
// those inputs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "LumbraApp/ViewModels/StudioEnums.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::app {

struct CarveListFilters {
    std::optional<RescueFileCategory> category;
    std::string searchQuery;
    std::optional<RescueIntegrity> integrity;
    CarveMinSizeFilter minimumSize = CarveMinSizeFilter::all;
    CarveSortOrder sortOrder = CarveSortOrder::defaultOrder;
};

struct CarveFolderGroup {
    std::string folder;
    std::vector<RecoverableFileItem> items;

    friend bool operator==(const CarveFolderGroup&, const CarveFolderGroup&) = default;
};

/// The items that pass every filter, in the chosen order (stable: ties keep scan order).
/// Names are compared caselessly in the collation of `language`.
std::vector<RecoverableFileItem> filterAndSortCarvedItems(const std::vector<RecoverableFileItem>& items,
                                                          const CarveListFilters& filters,
                                                          ivra::IvraLanguage language);

/// The group an item is listed under: the folder of its original path, or
/// "Raw Carved / <category>" in the language when it has none.
std::string carveFolderKey(const RecoverableFileItem& item, ivra::IvraLanguage language);

/// Groups of an already filtered list, ordered by key; items keep their order.
std::vector<CarveFolderGroup> groupCarvedItemsByFolder(const std::vector<RecoverableFileItem>& filtered,
                                                       ivra::IvraLanguage language);

/// A group of the cached list: its key and the positions in `carvedItems` of its items.
struct CarveFolderGroupRows {
    std::string folder;
    std::vector<std::size_t> indexes;

    friend bool operator==(const CarveFolderGroupRows&, const CarveFolderGroupRows&) = default;
};

/// The filtered, sorted and grouped list, computed when first read after a
/// change of its inputs and then kept. It holds positions into the item list
/// rather than copies, so a large scan is held once. An append to the item
/// list (a scan's batch) filters and sorts only the new items and merges
/// them in; any other change recomputes it whole.
class CarveResultListCache {
public:
    /// Every input may have changed: the next read recomputes the whole list.
    void invalidate() { state_ = State::stale; }
    /// The item list is about to grow from `oldCount` to `newCount` with its first `oldCount` items kept.
    void noteAppend(std::size_t oldCount);

    /// Positions in `items` of the filtered list, in its order.
    const std::vector<std::size_t>& filtered(const std::vector<RecoverableFileItem>& items,
                                             const CarveListFilters& filters, ivra::IvraLanguage language);
    const std::vector<CarveFolderGroupRows>& grouped(const std::vector<RecoverableFileItem>& items,
                                                     const CarveListFilters& filters, ivra::IvraLanguage language);

    /// Grows by one each time the filtered list was recomputed or merged.
    std::uint64_t revision() const { return revision_; }
    /// When the last revision only appended rows (a batch in scan order): how
    /// many leading rows it kept from the revision before, unchanged.
    std::optional<std::size_t> keptPrefix() const { return keptPrefix_; }
    /// Whole recomputations and append merges so far (tests check that reads do not recompute).
    std::uint64_t filterPasses() const { return filterPasses_; }
    std::uint64_t groupingPasses() const { return groupingPasses_; }

private:
    enum class State { stale, appended, current };
    State state_ = State::stale;
    std::size_t appendedFrom_ = 0;
    std::vector<std::size_t> filtered_;
    std::vector<CarveFolderGroupRows> groups_;
    std::uint64_t groupedRevision_ = 0;
    bool groupsValid_ = false;
    std::uint64_t revision_ = 0;
    std::optional<std::size_t> keptPrefix_;
    std::uint64_t filterPasses_ = 0;
    std::uint64_t groupingPasses_ = 0;
};

/// The parent folder of a path written as a file path: the path without its
/// last component ("" when it has none).
std::string parentFolderOf(const std::string& path);

}  // namespace lumbra::app
