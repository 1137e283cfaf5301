#include "LumbraApp/ViewModels/CarveResultList.hpp"

#include <algorithm>
#include <map>

#include "IvraKit/Foundation/Unicode.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraApp/ViewModels/StudioText.hpp"

namespace lumbra::app {

namespace {

int integrityRank(RescueIntegrity integrity) {
    switch (integrity) {
        case RescueIntegrity::excellent: return 0;
        case RescueIntegrity::good: return 1;
        case RescueIntegrity::partial: return 2;
    }
    return 3;
}

int compareNames(const std::string& a, const std::string& b, ivra::IvraLanguage language) {
    return ivra::unicode::compareLocalized(a, b, language.locale(), ivra::unicode::Strength::caseInsensitive);
}

}  // namespace

std::string parentFolderOf(const std::string& path) {
    std::string text = path;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const auto slash = text.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return text.substr(0, slash);
}

std::vector<RecoverableFileItem> filterAndSortCarvedItems(const std::vector<RecoverableFileItem>& items,
                                                          const CarveListFilters& filters,
                                                          ivra::IvraLanguage language) {
    const std::optional<std::int64_t> threshold = minimumBytes(filters.minimumSize);
    const std::string query = ivra::unicode::lowercased(trimmedPath(filters.searchQuery));
    std::vector<RecoverableFileItem> kept;
    for (const auto& item : items) {
        if (filters.category && *filters.category != item.category) continue;
        if (filters.integrity && *filters.integrity != item.integrity) continue;
        if (threshold && item.byteLength < *threshold) continue;
        if (!query.empty()) {
            const std::string haystack = ivra::unicode::lowercased(item.displayName + " " + item.fileExtension + " " +
                                                                   item.notes + " " +
                                                                   item.relativeOriginalPath.value_or(""));
            if (haystack.find(query) == std::string::npos) continue;
        }
        kept.push_back(item);
    }
    switch (filters.sortOrder) {
        case CarveSortOrder::defaultOrder: break;
        case CarveSortOrder::newestFirst:
            std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
                if (!b.modifiedAt) return a.modifiedAt.has_value();
                return a.modifiedAt && *a.modifiedAt > *b.modifiedAt;
            });
            break;
        case CarveSortOrder::largestFirst:
            std::stable_sort(kept.begin(), kept.end(),
                             [](const auto& a, const auto& b) { return a.byteLength > b.byteLength; });
            break;
        case CarveSortOrder::nameAscending:
            std::stable_sort(kept.begin(), kept.end(), [&](const auto& a, const auto& b) {
                return compareNames(a.displayName, b.displayName, language) < 0;
            });
            break;
        case CarveSortOrder::integrityFirst:
            std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
                if (a.integrity != b.integrity) return integrityRank(a.integrity) < integrityRank(b.integrity);
                return a.byteLength > b.byteLength;
            });
            break;
    }
    return kept;
}

std::string carveFolderKey(const RecoverableFileItem& item, ivra::IvraLanguage language) {
    if (item.relativeOriginalPath && !item.relativeOriginalPath->empty()) {
        std::string parent = parentFolderOf(*item.relativeOriginalPath);
        if (!parent.empty() && parent != "." && parent != "/") {
            if (parent.front() == '/') parent.erase(0, 1);
            return parent;
        }
    }
    const bool turkish = language == ivra::IvraLanguage(ivra::IvraLanguage::tr);
    const std::string categoryLabel(turkish ? labelTR(item.category) : rawValue(item.category));
    return ivra::ivraText("Raw Carved / " + categoryLabel, "Ham Kazıma / " + categoryLabel, std::nullopt, language);
}

std::vector<CarveFolderGroup> groupCarvedItemsByFolder(const std::vector<RecoverableFileItem>& filtered,
                                                       ivra::IvraLanguage language) {
    std::vector<CarveFolderGroup> groups;
    std::map<std::string, std::size_t> indexByKey;
    for (const auto& item : filtered) {
        const std::string key = carveFolderKey(item, language);
        auto [position, inserted] = indexByKey.emplace(key, groups.size());
        if (inserted) groups.push_back(CarveFolderGroup{key, {}});
        groups[position->second].items.push_back(item);
    }
    std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
        return compareNames(a.folder, b.folder, language) < 0;
    });
    return groups;
}

}  // namespace lumbra::app
