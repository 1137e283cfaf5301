#pragma once
// The result list of the deep-carve tab as the views show it: the found items
// filtered, sorted and grouped by folder. Pure functions of the items and the
// list's settings; nothing is cached.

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

/// The parent folder of a path written as a file path: the path without its
/// last component ("" when it has none).
std::string parentFolderOf(const std::string& path);

}  // namespace lumbra::app
