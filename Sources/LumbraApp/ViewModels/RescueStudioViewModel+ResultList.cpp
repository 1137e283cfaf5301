// The result list's derived views and selection helpers. The filtered and
// grouped lists are kept between reads: each input field tells the cache it is
// about to change, and a scan's batch (an append) or raw matches (put in
// front) are merged in rather than refiltering the whole scan.

#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"

#include <algorithm>

namespace lumbra::app {

CarveListFilters RescueStudioViewModel::currentFilters() const {
    return CarveListFilters{selectedCarveCategory.get(), carveSearchQuery.get(), carveIntegrityFilter.get(),
                            carveMinSizeFilter.get(), carveSortOrder.get()};
}

void RescueStudioViewModel::observeCarveListInputs() {
    const auto invalidate = [this](const auto&) { carveList_.invalidate(); };
    carveListInputs_.push_back(carvedItems.subscribe([this](const CarvedItemList& next) {
        // Called before the new list is stored: it still holds the old one.
        // The chunks both share are not compared: a batch (at the end) or raw
        // matches (in front) cost what they hold.
        const auto& current = carvedItems.get();
        const std::size_t added = next.size() >= current.size() ? next.size() - current.size() : 0;
        if (next.extends(current)) carveList_.noteInsert(current.size(), added, current.size());
        else if (next.endsWith(current)) carveList_.noteInsert(0, added, current.size());
        else carveList_.invalidate();
    }));
    carveListInputs_.push_back(selectedCarveCategory.subscribe(invalidate));
    carveListInputs_.push_back(carveSearchQuery.subscribe(invalidate));
    carveListInputs_.push_back(carveIntegrityFilter.subscribe(invalidate));
    carveListInputs_.push_back(carveMinSizeFilter.subscribe(invalidate));
    carveListInputs_.push_back(carveSortOrder.subscribe(invalidate));
    carveListInputs_.push_back(language.subscribe(invalidate));
}

const std::vector<std::size_t>& RescueStudioViewModel::filteredCarvedIndexes() const {
    return carveList_.filtered(carvedItems.get(), currentFilters(), language.get());
}

const std::vector<CarveFolderGroupRows>& RescueStudioViewModel::groupedCarvedIndexes() const {
    return carveList_.grouped(carvedItems.get(), currentFilters(), language.get());
}

std::uint64_t RescueStudioViewModel::carveListRevision() const {
    filteredCarvedIndexes();
    return carveList_.revision();
}

std::vector<RecoverableFileItem> RescueStudioViewModel::filteredCarvedItems() const {
    std::vector<RecoverableFileItem> items;
    const auto& all = carvedItems.get();
    for (const std::size_t index : filteredCarvedIndexes()) items.push_back(all[index]);
    return items;
}

std::vector<CarveFolderGroup> RescueStudioViewModel::groupedCarvedItems() const {
    std::vector<CarveFolderGroup> groups;
    const auto& all = carvedItems.get();
    for (const auto& rows : groupedCarvedIndexes()) {
        CarveFolderGroup group{rows.folder, {}};
        for (const std::size_t index : rows.indexes) group.items.push_back(all[index]);
        groups.push_back(std::move(group));
    }
    return groups;
}

void RescueStudioViewModel::selectAllFiltered() {
    std::set<Uuid> ids;
    const auto& all = carvedItems.get();
    for (const std::size_t index : filteredCarvedIndexes()) ids.insert(all[index].id);
    selectedCarveIDs = std::move(ids);
}

void RescueStudioViewModel::toggleFolderGroupSelection(const std::string& folder) {
    const auto& groups = groupedCarvedIndexes();
    const auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.folder == folder; });
    if (group == groups.end()) return;
    std::set<Uuid> members;
    const auto& all = carvedItems.get();
    for (const std::size_t index : group->indexes) members.insert(all[index].id);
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
