#include "LumbraApp/ViewModels/CarveResultList.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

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

/// The caseless collation of a language, made once per sort: a collator per
/// comparison (as a one-off comparison makes) costs more than the comparison.
class NameCollation {
public:
    explicit NameCollation(ivra::IvraLanguage language) {
        UErrorCode status = U_ZERO_ERROR;
        const std::string locale(language.locale());
        collator_.reset(icu::Collator::createInstance(
            locale.empty() ? icu::Locale::getRoot() : icu::Locale(locale.c_str()), status));
        if (U_FAILURE(status) || !collator_) throw std::runtime_error("ICU collator unavailable");
        collator_->setStrength(icu::Collator::SECONDARY);
    }

    int compare(const std::string& a, const std::string& b) const {
        UErrorCode status = U_ZERO_ERROR;
        const auto result = collator_->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                   icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
        if (U_FAILURE(status)) throw std::runtime_error("ICU collation failed");
        return static_cast<int>(result);
    }

    /// Bytes that compare as the texts collate.
    std::string sortKey(const std::string& text) const {
        const icu::UnicodeString value = icu::UnicodeString::fromUTF8(text);
        std::string key(64, '\0');
        auto length = collator_->getSortKey(value, reinterpret_cast<std::uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
        if (length > static_cast<int32_t>(key.size())) {
            key.resize(static_cast<std::size_t>(length));
            length = collator_->getSortKey(value, reinterpret_cast<std::uint8_t*>(key.data()), length);
        }
        key.resize(static_cast<std::size_t>(std::max<int32_t>(length, 0)));
        return key;
    }

private:
    std::shared_ptr<icu::Collator> collator_;
};


}  // namespace

std::string parentFolderOf(const std::string& path) {
    std::string text = path;
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const auto slash = text.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return text.substr(0, slash);
}

namespace {

/// The filters with their per-list work (the lower-cased query, the threshold) done once.
struct PreparedFilters {
    std::optional<RescueFileCategory> category;
    std::optional<RescueIntegrity> integrity;
    std::optional<std::int64_t> threshold;
    std::string query;

    explicit PreparedFilters(const CarveListFilters& filters)
        : category(filters.category), integrity(filters.integrity), threshold(minimumBytes(filters.minimumSize)),
          query(ivra::unicode::lowercased(trimmedPath(filters.searchQuery))) {}

    bool passes(const RecoverableFileItem& item) const {
        if (category && *category != item.category) return false;
        if (integrity && *integrity != item.integrity) return false;
        if (threshold && item.byteLength < *threshold) return false;
        if (query.empty()) return true;
        const std::string haystack = ivra::unicode::lowercased(item.displayName + " " + item.fileExtension + " " +
                                                               item.notes + " " +
                                                               item.relativeOriginalPath.value_or(""));
        return haystack.find(query) != std::string::npos;
    }
};

/// Strict weak order of the sort; none for scan order.
std::optional<std::function<bool(const RecoverableFileItem&, const RecoverableFileItem&)>> sortOrderLess(
    CarveSortOrder order, ivra::IvraLanguage language) {
    switch (order) {
        case CarveSortOrder::defaultOrder: return std::nullopt;
        case CarveSortOrder::newestFirst:
            return [](const RecoverableFileItem& a, const RecoverableFileItem& b) {
                if (!b.modifiedAt) return a.modifiedAt.has_value();
                return a.modifiedAt && *a.modifiedAt > *b.modifiedAt;
            };
        case CarveSortOrder::largestFirst:
            return [](const RecoverableFileItem& a, const RecoverableFileItem& b) { return a.byteLength > b.byteLength; };
        case CarveSortOrder::nameAscending:
            return [collation = std::make_shared<NameCollation>(language)](const RecoverableFileItem& a,
                                                                           const RecoverableFileItem& b) {
                return collation->compare(a.displayName, b.displayName) < 0;
            };
        case CarveSortOrder::integrityFirst:
            return [](const RecoverableFileItem& a, const RecoverableFileItem& b) {
                if (a.integrity != b.integrity) return integrityRank(a.integrity) < integrityRank(b.integrity);
                return a.byteLength > b.byteLength;
            };
    }
    return std::nullopt;
}

/// Positions of the items from `first` on that pass, sorted stably among themselves.
template <typename Items>
std::vector<std::size_t> filterAndSortIndexes(const Items& items, std::size_t first,
                                              const CarveListFilters& filters, ivra::IvraLanguage language) {
    const PreparedFilters prepared(filters);
    std::vector<std::size_t> kept;
    for (std::size_t index = first; index < items.size(); ++index)
        if (prepared.passes(items[index])) kept.push_back(index);
    if (filters.sortOrder == CarveSortOrder::nameAscending) {
        // Each name is collated once into a key; the sort compares keys.
        const NameCollation collation(language);
        std::vector<std::pair<std::string, std::size_t>> keyed;
        keyed.reserve(kept.size());
        for (const std::size_t index : kept) keyed.emplace_back(collation.sortKey(items[index].displayName), index);
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t position = 0; position < kept.size(); ++position) kept[position] = keyed[position].second;
    } else if (const auto less = sortOrderLess(filters.sortOrder, language)) {
        std::stable_sort(kept.begin(), kept.end(),
                         [&](std::size_t a, std::size_t b) { return (*less)(items[a], items[b]); });
    }
    return kept;
}

}  // namespace

std::vector<RecoverableFileItem> filterAndSortCarvedItems(const CarvedItemList& items,
                                                          const CarveListFilters& filters,
                                                          ivra::IvraLanguage language) {
    std::vector<RecoverableFileItem> kept;
    for (const std::size_t index : filterAndSortIndexes(items, 0, filters, language)) kept.push_back(items[index]);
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

namespace {

template <typename Items>
std::vector<CarveFolderGroupRows> groupIndexesByFolder(const Items& items, const std::vector<std::size_t>& filtered,
                                                       ivra::IvraLanguage language) {
    std::vector<CarveFolderGroupRows> groups;
    std::map<std::string, std::size_t> indexByKey;
    for (const std::size_t index : filtered) {
        auto [position, inserted] = indexByKey.emplace(carveFolderKey(items[index], language), groups.size());
        if (inserted) groups.push_back(CarveFolderGroupRows{position->first, {}});
        groups[position->second].indexes.push_back(index);
    }
    const NameCollation collation(language);
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const auto& a, const auto& b) { return collation.compare(a.folder, b.folder) < 0; });
    return groups;
}

}  // namespace

std::vector<CarveFolderGroup> groupCarvedItemsByFolder(const std::vector<RecoverableFileItem>& filtered,
                                                       ivra::IvraLanguage language) {
    std::vector<std::size_t> all(filtered.size());
    for (std::size_t index = 0; index < all.size(); ++index) all[index] = index;
    std::vector<CarveFolderGroup> groups;
    for (const auto& rows : groupIndexesByFolder(filtered, all, language)) {
        CarveFolderGroup group{rows.folder, {}};
        for (const std::size_t index : rows.indexes) group.items.push_back(filtered[index]);
        groups.push_back(std::move(group));
    }
    return groups;
}

RecoverableFileItem& CarvedItemList::operator[](std::size_t index) {
    auto& chunk = chunks_[index / chunkSize];
    if (chunk.use_count() > 1) chunk = std::make_shared<Chunk>(*chunk);
    // Only this list holds the chunk now, and every chunk is made writable (only
    // the list's own type makes it read-only): writing it changes no other copy.
    return const_cast<RecoverableFileItem&>((*chunk)[index % chunkSize]);
}

bool CarvedItemList::extends(const CarvedItemList& older) const {
    if (older.size_ > size_) return false;
    for (std::size_t chunk = 0; chunk < older.chunks_.size(); ++chunk) {
        if (chunks_[chunk] == older.chunks_[chunk]) continue;
        const auto& mine = *chunks_[chunk];
        const auto& theirs = *older.chunks_[chunk];
        if (!std::equal(theirs.begin(), theirs.end(), mine.begin())) return false;
    }
    return true;
}

void CarveResultListCache::noteAppend(std::size_t oldCount) {
    if (state_ == State::current) {
        state_ = State::appended;
        appendedFrom_ = oldCount;
    } else if (state_ == State::appended) {
        appendedFrom_ = std::min(appendedFrom_, oldCount);
    }
}

const std::vector<std::size_t>& CarveResultListCache::filtered(const CarvedItemList& items,
                                                               const CarveListFilters& filters,
                                                               ivra::IvraLanguage language) {
    if (state_ == State::current) return filtered_;
    keptPrefix_.reset();
    insertedRows_.reset();
    if (state_ == State::appended && appendedFrom_ <= items.size()) {
        std::vector<std::size_t> added = filterAndSortIndexes(items, appendedFrom_, filters, language);
        std::vector<std::size_t> inserted;
        inserted.reserve(added.size());
        if (added.empty()) {
            keptPrefix_ = filtered_.size();
        } else if (const auto less = sortOrderLess(filters.sortOrder, language)) {
            // A stable merge: an equal new item goes after the old ones, as a
            // later item of the scan would in a whole sort. The old rows are
            // moved in runs; the new rows' places are noted for the views.
            std::vector<std::size_t> merged;
            merged.reserve(filtered_.size() + added.size());
            auto old = filtered_.begin();
            for (const std::size_t index : added) {
                const auto runEnd = std::upper_bound(old, filtered_.end(), index, [&](std::size_t a, std::size_t b) {
                    return (*less)(items[a], items[b]);
                });
                merged.insert(merged.end(), old, runEnd);
                old = runEnd;
                inserted.push_back(merged.size());
                merged.push_back(index);
            }
            merged.insert(merged.end(), old, filtered_.end());
            filtered_ = std::move(merged);
        } else {
            keptPrefix_ = filtered_.size();
            for (std::size_t row = 0; row < added.size(); ++row) inserted.push_back(filtered_.size() + row);
            filtered_.insert(filtered_.end(), added.begin(), added.end());
        }
        insertedRows_ = std::move(inserted);
    } else {
        filtered_ = filterAndSortIndexes(items, 0, filters, language);
    }
    state_ = State::current;
    ++filterPasses_;
    ++revision_;
    return filtered_;
}

const std::vector<CarveFolderGroupRows>& CarveResultListCache::grouped(const CarvedItemList& items,
                                                                       const CarveListFilters& filters,
                                                                       ivra::IvraLanguage language) {
    const auto& rows = filtered(items, filters, language);
    if (groupsValid_ && groupedRevision_ == revision_) return groups_;
    groups_ = groupIndexesByFolder(items, rows, language);
    groupedRevision_ = revision_;
    groupsValid_ = true;
    ++groupingPasses_;
    return groups_;
}

}  // namespace lumbra::app
