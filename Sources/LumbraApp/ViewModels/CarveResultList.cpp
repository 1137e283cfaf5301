/*
 * Turns a scan's found items into the rows the views show: filtering and sorting yield positions
 * into the item list, and grouping splits those positions by folder key. The item list keeps its
 * items in shared chunks, so writing or putting items in front replaces a few chunks and leaves
 * the rest to older copies. The cache ties both together: an insertion is noted first, the next
 * read of the filtered rows merges the new block in and raises a revision, and the grouped read
 * uses that revision to choose between its kept groups, a merge and a whole regrouping. Merging
 * relies on the old rows already being in the order a full sort would give, so both paths must
 * keep using matching comparisons.
 */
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

// Lower ranks sort first. A value outside the three cases gets 3 and so lands after partial.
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
        // Secondary strength ignores case but still tells accents apart, so "photo" and "PHOTO"
        // tie while "resume" and "résumé" do not.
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
        // ICU returns the length the key needs even when the buffer is too small. A name whose key
        // takes 90 bytes does not fit the first 64, so the buffer grows to 90 and the key is made
        // again; shorter keys need one call.
        auto length = collator_->getSortKey(value, reinterpret_cast<std::uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
        if (length > static_cast<int32_t>(key.size())) {
            key.resize(static_cast<std::size_t>(length));
            length = collator_->getSortKey(value, reinterpret_cast<std::uint8_t*>(key.data()), length);
        }
        // Cuts off the unused part of the buffer, since leftover padding would take part in the
        // comparison of keys. A negative length is treated as an empty key.
        key.resize(static_cast<std::size_t>(std::max<int32_t>(length, 0)));
        return key;
    }

private:
    std::shared_ptr<icu::Collator> collator_;
};


}  // namespace

// Trailing slashes are dropped first, so "a/b/" gives "a", just as "a/b" does. "/x" gives "/", and
// a bare "x" gives an empty string.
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

    // An unset category, integrity or threshold lets an item through, as does a query that is
    // empty after trimming. The query is lower-cased with the same function as the item's text in
    // passes, which is what makes the search caseless.
    explicit PreparedFilters(const CarveListFilters& filters)
        : category(filters.category), integrity(filters.integrity), threshold(minimumBytes(filters.minimumSize)),
          query(ivra::unicode::lowercased(trimmedPath(filters.searchQuery))) {}

    bool passes(const RecoverableFileItem& item) const {
        if (category && *category != item.category) return false;
        if (integrity && *integrity != item.integrity) return false;
        // The threshold is inclusive: an item of exactly that many bytes stays.
        if (threshold && item.byteLength < *threshold) return false;
        if (query.empty()) return true;
        // The fields are joined by spaces into one text, so a query may span two neighbours:
        // "photo jpg" finds an item named "photo" with the extension "jpg". A missing path adds
        // nothing.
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
                // Undated items go after dated ones. When both are undated the answer is false in
                // either direction, so they tie and keep scan order; testing b first also guards
                // the dereference below.
                if (!b.modifiedAt) return a.modifiedAt.has_value();
                return a.modifiedAt && *a.modifiedAt > *b.modifiedAt;
            };
        case CarveSortOrder::largestFirst:
            return [](const RecoverableFileItem& a, const RecoverableFileItem& b) { return a.byteLength > b.byteLength; };
        case CarveSortOrder::nameAscending:
            // The collator is built once here and held by a shared pointer, so copies of the
            // returned function share it instead of making their own.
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

/// Positions of the items in [first, last) that pass, sorted stably among themselves.
template <typename Items>
std::vector<std::size_t> filterAndSortIndexes(const Items& items, std::size_t first, std::size_t last,
                                              const CarveListFilters& filters, ivra::IvraLanguage language) {
    const PreparedFilters prepared(filters);
    std::vector<std::size_t> kept;
    // Positions are collected in ascending order, which is what lets the stable sorts below leave
    // ties in scan order.
    for (std::size_t index = first; index < last; ++index)
        if (prepared.passes(items[index])) kept.push_back(index);
    if (filters.sortOrder == CarveSortOrder::nameAscending) {
        // Each name is collated once into a key; the sort compares keys.
        const NameCollation collation(language);
        std::vector<std::pair<std::string, std::size_t>> keyed;
        keyed.reserve(kept.size());
        for (const std::size_t index : kept) keyed.emplace_back(collation.sortKey(items[index].displayName), index);
        // Comparing key bytes gives the same order as NameCollation::compare. That must stay so: a
        // later batch is merged into this result by binary search with compare, which needs the
        // rows sorted by its own rule.
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t position = 0; position < kept.size(); ++position) kept[position] = keyed[position].second;
    } else if (const auto less = sortOrderLess(filters.sortOrder, language)) {
        std::stable_sort(kept.begin(), kept.end(),
                         [&](std::size_t a, std::size_t b) { return (*less)(items[a], items[b]); });
    }
    return kept;
}

/// Merges `added` (in the list's order, all put after every item of `kept` in
/// the item list, or all before them) into `kept`, as a stable sort of both
/// would order them: an equal item keeps its place in scan order. The kept
/// positions are moved in runs. Returns the new items' positions in the merged list.
template <typename Less>
std::vector<std::size_t> mergeInserted(std::vector<std::size_t>& kept, const std::vector<std::size_t>& added,
                                       bool addedInFront, const Less& less) {
    // Example, largest first, with new items at the end: kept {1, 0} has sizes 50 and 20, added
    // {2, 3} has sizes 50 and 10. Item 2 goes after its equal 1, and item 3 after 0, so the merged
    // list is {1, 2, 0, 3} and the returned rows are {1, 3}.
    std::vector<std::size_t> merged;
    merged.reserve(kept.size() + added.size());
    std::vector<std::size_t> inserted;
    inserted.reserve(added.size());
    // This moves forward only, so each search starts where the previous new item landed. It is
    // correct only because added is sorted by the same comparison as kept.
    auto old = kept.begin();
    for (const std::size_t index : added) {
        // The bound settles ties: items put in front go before their equals, appended ones after
        // them, as scan order demands.
        const auto runEnd = addedInFront ? std::lower_bound(old, kept.end(), index, less)
                                         : std::upper_bound(old, kept.end(), index, less);
        merged.insert(merged.end(), old, runEnd);
        old = runEnd;
        inserted.push_back(merged.size());
        merged.push_back(index);
    }
    merged.insert(merged.end(), old, kept.end());
    kept = std::move(merged);
    return inserted;
}

/// The list's order of two item positions: the sort order, then scan order.
/// `merge` is called with a comparison of positions in `items`.
template <typename Merge>
auto withPositionOrder(const CarvedItemList& items, CarveSortOrder order, ivra::IvraLanguage language, Merge&& merge) {
    // Items that tie here are not less in either direction; the bound chosen in mergeInserted
    // places them. The comparison refers to locals of this function, so merge must not keep it
    // after returning.
    if (const auto less = sortOrderLess(order, language))
        return merge([&](std::size_t a, std::size_t b) { return (*less)(items[a], items[b]); });
    return merge([](std::size_t a, std::size_t b) { return a < b; });
}

/// The order of group keys: the language's caseless collation, then the bytes
/// (two keys that differ only in case keep one order however they arrive).
class FolderOrder {
public:
    explicit FolderOrder(ivra::IvraLanguage language) : collation_(language) {}
    bool operator()(const std::string& a, const std::string& b) const {
        const int order = collation_.compare(a, b);
        // Two different keys never tie: "Photos" and "photos" collate as equal, and the bytes then
        // put "Photos" first because 'P' is below 'p'. Binary search for a group depends on this
        // total order.
        return order != 0 ? order < 0 : a < b;
    }

private:
    NameCollation collation_;
};

}  // namespace

std::vector<RecoverableFileItem> filterAndSortCarvedItems(const CarvedItemList& items,
                                                          const CarveListFilters& filters,
                                                          ivra::IvraLanguage language) {
    std::vector<RecoverableFileItem> kept;
    for (const std::size_t index : filterAndSortIndexes(items, 0, items.size(), filters, language))
        kept.push_back(items[index]);
    return kept;
}

std::string carveFolderKey(const RecoverableFileItem& item, ivra::IvraLanguage language) {
    if (item.relativeOriginalPath && !item.relativeOriginalPath->empty()) {
        std::string parent = parentFolderOf(*item.relativeOriginalPath);
        // Paths without a real folder fall through to the category label: "a.jpg" has parent "",
        // "./a.jpg" has "." and "/a.jpg" has "/". One leading slash is removed, so
        // "/DCIM/100/a.jpg" and "DCIM/100/a.jpg" share the group "DCIM/100".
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
        // The size before the push is the position the new group will take. For a known key
        // emplace changes nothing and yields the stored position. These positions hold until the
        // sort below, after which the map is not used.
        auto [position, inserted] = indexByKey.emplace(carveFolderKey(items[index], language), groups.size());
        if (inserted) groups.push_back(CarveFolderGroupRows{position->first, {}});
        groups[position->second].indexes.push_back(index);
    }
    const FolderOrder folderOrder(language);
    // An unstable sort is enough, since the keys are distinct and FolderOrder never ties distinct
    // keys.
    std::sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) { return folderOrder(a.folder, b.folder); });
    return groups;
}

}  // namespace

std::vector<CarveFolderGroup> groupCarvedItemsByFolder(const std::vector<RecoverableFileItem>& filtered,
                                                       ivra::IvraLanguage language) {
    // Positions 0, 1, 2 and so on stand for the whole list, so the position-based grouping serves
    // a plain vector too.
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
    // Slots count from the start of a full-sized first chunk, including the empty ones. With
    // front_ at 56, index 0 is slot 56, the first item of chunk 0, and index 200 is slot 256, the
    // first item of chunk 1.
    const std::size_t slot = index + front_;
    auto& chunk = chunks_[slot / chunkSize];
    // Sharing is checked at this access, so use the returned reference before copying the list
    // again: a later copy holds the same chunk and would see the write.
    if (chunk.use_count() > 1) chunk = std::make_shared<Chunk>(*chunk);
    // Only this list holds the chunk now, and every chunk is made writable (only
    // the list's own type makes it read-only): writing it changes no other copy.
    return const_cast<RecoverableFileItem&>((*chunk)[slot % chunkSize - (slot < chunkSize ? front_ : 0)]);
}

void CarvedItemList::prepend(std::vector<RecoverableFileItem> items) {
    if (items.empty()) return;
    // The new items and those of the first chunk are cut into chunks that end
    // where the first chunk ended, so every later chunk stays shared.
    const std::size_t oldFirst = chunks_.front()->size();
    items.insert(items.end(), chunks_.front()->begin(), chunks_.front()->end());
    const std::size_t total = items.size();
    // Putting 100 items before a full chunk of 256 makes 356 in total, so front is 156 and the new
    // chunks hold 100 and 256. The outer remainder turns 256 into 0 when the total is an exact
    // multiple, such as 512.
    const std::size_t front = (chunkSize - total % chunkSize) % chunkSize;
    std::vector<std::shared_ptr<const Chunk>> chunks;
    chunks.reserve(chunks_.size() + total / chunkSize + 1);
    for (std::size_t next = 0; next < total;) {
        const std::size_t count = chunks.empty() ? chunkSize - front : chunkSize;
        const auto from = items.begin() + static_cast<std::ptrdiff_t>(next);
        chunks.push_back(std::make_shared<Chunk>(std::make_move_iterator(from),
                                                 std::make_move_iterator(from + static_cast<std::ptrdiff_t>(count))));
        next += count;
    }
    // The old first chunk is skipped because its items were copied into the new chunks.
    chunks.insert(chunks.end(), chunks_.begin() + 1, chunks_.end());
    chunks_ = std::move(chunks);
    front_ = front;
    // The total includes the old first chunk's items, which size_ already counts.
    size_ += total - oldFirst;
}

bool CarvedItemList::sameItemsFrom(std::size_t first, const CarvedItemList& older) const {
    if (first + older.size_ > size_) return false;
    std::size_t start = 0;  // position in `older` of the chunk's first item
    for (const auto& theirs : older.chunks_) {
        // Say 100 items were put before 600, stored as 256, 256 and 88. This list then has chunks
        // of 100, 256, 256 and 88 with front_ 156. The first old chunk begins at slot 256 but was
        // rebuilt, so its items are compared; the other two begin at slots 512 and 768 and match
        // by pointer.
        const std::size_t slot = first + start + front_;
        const std::size_t mine = slot / chunkSize;
        // The same chunk at the same place within a chunk of this list: the same items.
        const bool shared = slot % chunkSize == (mine == 0 ? front_ : 0) && mine < chunks_.size() && chunks_[mine] == theirs;
        if (!shared) {
            for (std::size_t index = 0; index < theirs->size(); ++index)
                if (!((*this)[first + start + index] == (*theirs)[index])) return false;
        }
        start += theirs->size();
    }
    return true;
}

bool CarvedItemList::extends(const CarvedItemList& older) const { return sameItemsFrom(0, older); }

bool CarvedItemList::endsWith(const CarvedItemList& older) const {
    // The size test must come first, as the unsigned subtraction would wrap for a longer older
    // list.
    return older.size_ <= size_ && sameItemsFrom(size_ - older.size_, older);
}

void CarveResultListCache::noteInsert(std::size_t position, std::size_t count, std::size_t oldCount) {
    if (count == 0) return;
    // A stale state is left alone, since the next read recomputes everything anyway.
    if (state_ == State::current) {
        state_ = State::inserted;
        insertPosition_ = position;
        insertCount_ = count;
    } else if (state_ == State::inserted) {
        // Two batches before a read merge as one only when they form one block.
        if (position == oldCount && insertPosition_ + insertCount_ == oldCount) insertCount_ += count;
        else if (position == 0 && insertPosition_ == 0) insertCount_ += count;
        else state_ = State::stale;
    }
}

const std::vector<std::size_t>& CarveResultListCache::filtered(const CarvedItemList& items,
                                                               const CarveListFilters& filters,
                                                               ivra::IvraLanguage language) {
    // The arguments are not compared with those of the last read. Whoever changes the filters, the
    // language or the items must call invalidate or noteInsert, or the old rows are returned.
    if (state_ == State::current) return filtered_;
    // These describe the step to the newest revision alone, so they are cleared before it is known
    // which path runs; a whole recomputation leaves them empty.
    keptPrefix_.reset();
    insertedRows_.reset();
    lastInsertion_.reset();
    const std::size_t insertEnd = insertPosition_ + insertCount_;
    // The note is made before the items are inserted. If the list is too short to hold the noted
    // block, the rows are computed from scratch.
    if (state_ == State::inserted && insertEnd <= items.size()) {
        const bool appended = insertEnd == items.size();
        // Items after the new ones moved back by their count.
        if (!appended)
            for (auto& index : filtered_)
                if (index >= insertPosition_) index += insertCount_;
        std::vector<std::size_t> added = filterAndSortIndexes(items, insertPosition_, insertEnd, filters, language);
        // In scan order appended rows simply follow the old ones, so no comparison is needed: with
        // 5 old rows and 2 new ones, keptPrefix_ is 5 and the inserted rows are {5, 6}. An
        // appended batch with nothing passing takes this path in any order and keeps all rows.
        if (appended && (added.empty() || filters.sortOrder == CarveSortOrder::defaultOrder)) {
            keptPrefix_ = filtered_.size();
            std::vector<std::size_t> inserted(added.size());
            for (std::size_t row = 0; row < added.size(); ++row) inserted[row] = filtered_.size() + row;
            filtered_.insert(filtered_.end(), added.begin(), added.end());
            insertedRows_ = std::move(inserted);
        } else {
            insertedRows_ = withPositionOrder(items, filters.sortOrder, language, [&](const auto& less) {
                return mergeInserted(filtered_, added, !appended, less);
            });
        }
        // Kept for grouped, which may merge the same items later. The move has to come after both
        // branches, as they read added.
        lastInsertion_ = Insertion{insertPosition_, insertCount_, std::move(added)};
    } else {
        filtered_ = filterAndSortIndexes(items, 0, items.size(), filters, language);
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
    insertedGroupRows_.reset();
    // Merging works from exactly one revision back, because only the latest insertion is
    // remembered. If the filtered list was read twice with changes between and the groups were
    // not, the earlier batch is unknown here and everything is regrouped.
    if (groupsValid_ && groupedRevision_ + 1 == revision_ && lastInsertion_) {
        mergeIntoGroups(items, filters, language);
    } else {
        groups_ = groupIndexesByFolder(items, rows, language);
        ++wholeGroupings_;
    }
    groupedRevision_ = revision_;
    groupsValid_ = true;
    ++groupingPasses_;
    return groups_;
}

void CarveResultListCache::mergeIntoGroups(const CarvedItemList& items, const CarveListFilters& filters,
                                           ivra::IvraLanguage language) {
    const Insertion& insertion = *lastInsertion_;
    const bool appended = insertion.position + insertion.count == items.size();
    // The groups still hold positions from before the insertion, so they need the same shift that
    // filtered gave its own rows.
    if (!appended)
        for (auto& group : groups_)
            for (auto& index : group.indexes)
                if (index >= insertion.position) index += insertion.count;
    // The new items by the group they join, each group's in the list's order.
    std::map<std::string, std::vector<std::size_t>> byFolder;
    for (const std::size_t index : insertion.passed) byFolder[carveFolderKey(items[index], language)].push_back(index);
    std::vector<std::pair<std::string, std::vector<std::size_t>>> joining(std::make_move_iterator(byFolder.begin()),
                                                                          std::make_move_iterator(byFolder.end()));
    const FolderOrder folderOrder(language);
    // The map ordered the keys by bytes, while groups_ follows FolderOrder; the forward search
    // below needs both in the same order.
    std::sort(joining.begin(), joining.end(), [&](const auto& a, const auto& b) { return folderOrder(a.first, b.first); });

    std::vector<CarveGroupInsertion> insertions;
    insertions.reserve(joining.size());
    // With groups A and C and new items for B and C, B is inserted at position 1 and the search
    // resumes at 2, where C now stands. Later insertions land after earlier ones, so the positions
    // already recorded stay valid.
    std::size_t searchFrom = 0;
    withPositionOrder(items, filters.sortOrder, language, [&](const auto& less) {
        for (auto& [folder, added] : joining) {
            const auto at = std::lower_bound(groups_.begin() + static_cast<std::ptrdiff_t>(searchFrom), groups_.end(),
                                             folder, [&](const auto& group, const std::string& key) {
                                                 return folderOrder(group.folder, key);
                                             });
            // Taken as a number because inserting into groups_ invalidates the iterator.
            const auto position = static_cast<std::size_t>(at - groups_.begin());
            if (at != groups_.end() && at->folder == folder) {
                insertions.push_back({position, false, mergeInserted(at->indexes, added, !appended, less)});
            } else {
                // All items of a new group are new, so its rows are 0 up to the count less one.
                // They are sized before added is moved into the group.
                std::vector<std::size_t> rows(added.size());
                for (std::size_t row = 0; row < rows.size(); ++row) rows[row] = row;
                groups_.insert(at, CarveFolderGroupRows{folder, std::move(added)});
                insertions.push_back({position, true, std::move(rows)});
            }
            searchFrom = position + 1;
        }
        return 0;
    });
    insertedGroupRows_ = std::move(insertions);
}

}  // namespace lumbra::app
