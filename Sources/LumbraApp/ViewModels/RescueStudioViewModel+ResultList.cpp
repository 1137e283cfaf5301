// The result list's derived views and selection helpers; computed afresh from
// the published fields on every read.

#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"

namespace lumbra::app {

CarveListFilters RescueStudioViewModel::currentFilters() const {
    return CarveListFilters{selectedCarveCategory.get(), carveSearchQuery.get(), carveIntegrityFilter.get(),
                            carveMinSizeFilter.get(), carveSortOrder.get()};
}

std::vector<RecoverableFileItem> RescueStudioViewModel::filteredCarvedItems() const {
    return filterAndSortCarvedItems(carvedItems.get(), currentFilters(), language.get());
}

std::vector<CarveFolderGroup> RescueStudioViewModel::groupedCarvedItems() const {
    return groupCarvedItemsByFolder(filteredCarvedItems(), language.get());
}

void RescueStudioViewModel::selectAllFiltered() {
    std::set<Uuid> ids;
    for (const auto& item : filteredCarvedItems()) ids.insert(item.id);
    selectedCarveIDs = std::move(ids);
}

void RescueStudioViewModel::toggleFolderGroupSelection(const std::string& folder) {
    const auto groups = groupedCarvedItems();
    const auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.folder == folder; });
    if (group == groups.end()) return;
    std::set<Uuid> members;
    for (const auto& item : group->items) members.insert(item.id);
    const auto& selected = selectedCarveIDs.get();
    const bool allSelected = !members.empty() && std::all_of(members.begin(), members.end(), [&](const Uuid& id) {
        return selected.count(id) > 0;
    });
    selectedCarveIDs.mutate([&](std::set<Uuid>& ids) {
        for (const auto& id : members) {
            if (allSelected) {
                ids.erase(id);
            } else {
                ids.insert(id);
            }
        }
    });
}

void RescueStudioViewModel::toggleFolderGroupExpanded(const std::string& folder) {
    collapsedFolderGroups.mutate([&](std::set<std::string>& collapsed) {
        if (!collapsed.erase(folder)) collapsed.insert(folder);
    });
}

}  // namespace lumbra::app
