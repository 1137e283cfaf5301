#pragma once
// The result list of the deep-carve tab as the views show it: the found items
// filtered, sorted and grouped by folder. Pure functions of the items and the
// list's settings, and a cache that keeps their result between changes of
// those inputs.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "LumbraApp/ViewModels/StudioEnums.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::app {

/// The found items as the view model publishes them: a value whose copy costs
/// a pointer per `chunkSize` items, never a copy of the items. The items live
/// in immutable chunks shared by every copy (so a copy may cross threads);
/// appending a batch copies only the last, unfilled chunk and the batch, so
/// publishing a scan's batch costs in proportion to the batch, not the list.
/// Putting items in front works the same way at the other end: the first
/// chunk may be partly filled, from its end. Inserting anywhere else copies
/// the list.
class CarvedItemList {
public:
    static constexpr std::size_t chunkSize = 256;
    using value_type = RecoverableFileItem;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const RecoverableFileItem&;
    using const_reference = const RecoverableFileItem&;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = RecoverableFileItem;
        using difference_type = std::ptrdiff_t;
        using pointer = const RecoverableFileItem*;
        using reference = const RecoverableFileItem&;

        const_iterator() = default;
        const_iterator(const CarvedItemList* list, std::size_t index) : list_(list), index_(index) {}
        reference operator*() const { return (*list_)[index_]; }
        pointer operator->() const { return &(*list_)[index_]; }
        reference operator[](difference_type offset) const { return (*list_)[index_ + static_cast<std::size_t>(offset)]; }
        const_iterator& operator++() { ++index_; return *this; }
        const_iterator operator++(int) { auto old = *this; ++index_; return old; }
        const_iterator& operator--() { --index_; return *this; }
        const_iterator operator--(int) { auto old = *this; --index_; return old; }
        const_iterator& operator+=(difference_type offset) { index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + offset); return *this; }
        const_iterator& operator-=(difference_type offset) { return *this += -offset; }
        friend const_iterator operator+(const_iterator at, difference_type offset) { return at += offset; }
        friend const_iterator operator+(difference_type offset, const_iterator at) { return at += offset; }
        friend const_iterator operator-(const_iterator at, difference_type offset) { return at -= offset; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.index_ <=> b.index_; }
        std::size_t index() const { return index_; }

    private:
        const CarvedItemList* list_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;

    CarvedItemList() = default;
    CarvedItemList(const std::vector<RecoverableFileItem>& items) { append(items.begin(), items.end()); }  // NOLINT: a list of items reads as one
    CarvedItemList(std::initializer_list<RecoverableFileItem> items) { append(items.begin(), items.end()); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const RecoverableFileItem& operator[](std::size_t index) const {
        const std::size_t slot = index + front_;
        const std::size_t chunk = slot / chunkSize;
        return (*chunks_[chunk])[slot % chunkSize - (chunk == 0 ? front_ : 0)];
    }
    /// A writable item: its chunk is copied first when another list shares it.
    RecoverableFileItem& operator[](std::size_t index);
    const RecoverableFileItem& front() const { return (*this)[0]; }
    const RecoverableFileItem& back() const { return (*this)[size_ - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

    template <typename Iterator>
    void append(Iterator first, Iterator last) {
        for (; first != last;) {
            if (chunks_.empty() || chunks_.back()->size() == capacityOf(chunks_.size() - 1))
                chunks_.push_back(std::make_shared<Chunk>());
            // The last chunk may be shared with older copies of the list: it is refilled as a new one.
            const std::size_t capacity = capacityOf(chunks_.size() - 1);
            auto chunk = std::make_shared<Chunk>();
            chunk->reserve(capacity);
            chunk->insert(chunk->end(), chunks_.back()->begin(), chunks_.back()->end());
            for (; first != last && chunk->size() < capacity; ++first) chunk->push_back(*first);
            size_ += chunk->size() - chunks_.back()->size();
            chunks_.back() = std::move(chunk);
        }
    }
    void push_back(const RecoverableFileItem& item) { append(&item, &item + 1); }

    /// Adds the items before `position`; at the end this is an append, at the
    /// front a prepend, and only elsewhere a copy of the whole list.
    template <typename Iterator>
    const_iterator insert(const_iterator position, Iterator first, Iterator last) {
        const std::size_t at = position.index();
        if (at == size_) {
            append(first, last);
            return {this, at};
        }
        if (at == 0 && chunks_.size() > 1) {
            prepend(std::vector<RecoverableFileItem>(first, last));
            return {this, 0};
        }
        std::vector<RecoverableFileItem> items(begin(), begin() + static_cast<std::ptrdiff_t>(at));
        items.insert(items.end(), first, last);
        items.insert(items.end(), begin() + static_cast<std::ptrdiff_t>(at), end());
        *this = CarvedItemList(items);
        return {this, at};
    }
    const_iterator insert(const_iterator position, const RecoverableFileItem& item) {
        return insert(position, &item, &item + 1);
    }

    /// True when this list begins with every item of `older`, in order: `older`
    /// grown by appends. Chunks both share are not compared item by item.
    bool extends(const CarvedItemList& older) const;
    /// True when this list ends with every item of `older`, in order: `older`
    /// with items put in front. Chunks both share are not compared item by item.
    bool endsWith(const CarvedItemList& older) const;

    std::vector<RecoverableFileItem> toVector() const { return {begin(), end()}; }
    /// A copy of every item, for code that keeps a plain list (a saved session, a test).
    operator std::vector<RecoverableFileItem>() const { return toVector(); }  // NOLINT: reads as the list it holds

    friend bool operator==(const CarvedItemList& a, const CarvedItemList& b) {
        return a.size() == b.size() && a.extends(b);
    }

private:
    using Chunk = std::vector<RecoverableFileItem>;
    /// How many items the chunk at `chunk` holds when full.
    std::size_t capacityOf(std::size_t chunk) const { return chunk == 0 ? chunkSize - front_ : chunkSize; }
    /// Puts `items` before the first item; needs at least two chunks (a full first one).
    void prepend(std::vector<RecoverableFileItem> items);
    /// True when the items of `older` are this list's from `first` on.
    bool sameItemsFrom(std::size_t first, const CarvedItemList& older) const;

    std::vector<std::shared_ptr<const Chunk>> chunks_;  ///< all full but the last (the first full from its end)
    std::size_t front_ = 0;                             ///< slots left empty at the start of the first chunk
    std::size_t size_ = 0;
};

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
std::vector<RecoverableFileItem> filterAndSortCarvedItems(const CarvedItemList& items,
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

/// Where the items a batch added to a group went: the group's position in the
/// new grouped list, whether the group is new, and the positions within the
/// group of its new items (ascending; every item of a new group).
struct CarveGroupInsertion {
    std::size_t group = 0;
    bool newGroup = false;
    std::vector<std::size_t> rows;

    friend bool operator==(const CarveGroupInsertion&, const CarveGroupInsertion&) = default;
};

/// The filtered, sorted and grouped list, computed when first read after a
/// change of its inputs and then kept. It holds positions into the item list
/// rather than copies, so a large scan is held once. Items put at the end (a
/// scan's batch) or at the front (raw matches) are filtered, sorted and
/// grouped on their own and merged in; any other change recomputes it whole.
class CarveResultListCache {
public:
    /// Every input may have changed: the next read recomputes the whole list.
    void invalidate() { state_ = State::stale; }
    /// `count` items are about to be put before the item at `position` of a
    /// list of `oldCount` items (at `oldCount`: appended), the others kept.
    void noteInsert(std::size_t position, std::size_t count, std::size_t oldCount);

    /// Positions in `items` of the filtered list, in its order.
    const std::vector<std::size_t>& filtered(const CarvedItemList& items, const CarveListFilters& filters,
                                             ivra::IvraLanguage language);
    const std::vector<CarveFolderGroupRows>& grouped(const CarvedItemList& items, const CarveListFilters& filters,
                                                     ivra::IvraLanguage language);

    /// Grows by one each time the filtered list was recomputed or merged.
    std::uint64_t revision() const { return revision_; }
    /// When the last revision only appended rows (a batch in scan order): how
    /// many leading rows it kept from the revision before, unchanged.
    std::optional<std::size_t> keptPrefix() const { return keptPrefix_; }
    /// When the last revision only added rows (a batch, in any order): the
    /// rows it added, as ascending positions in the new filtered list; every
    /// other row kept its order.
    const std::optional<std::vector<std::size_t>>& insertedRows() const { return insertedRows_; }
    /// When the grouped list was last brought to the current revision from the
    /// one before by added items only: where they went, by ascending group.
    /// Every other group and item kept its order.
    const std::optional<std::vector<CarveGroupInsertion>>& insertedGroupRows() const { return insertedGroupRows_; }
    /// Whole recomputations and merges so far (tests check that reads do not recompute).
    std::uint64_t filterPasses() const { return filterPasses_; }
    std::uint64_t groupingPasses() const { return groupingPasses_; }
    /// Whole groupings so far (a merged batch is not one).
    std::uint64_t wholeGroupings() const { return wholeGroupings_; }

private:
    /// The items of the last revision's insertion: where they were put, and
    /// the positions of those that passed the filters, in the list's order.
    struct Insertion {
        std::size_t position = 0;
        std::size_t count = 0;
        std::vector<std::size_t> passed;
    };
    void mergeIntoGroups(const CarvedItemList& items, const CarveListFilters& filters, ivra::IvraLanguage language);

    enum class State { stale, inserted, current };
    State state_ = State::stale;
    std::size_t insertPosition_ = 0;
    std::size_t insertCount_ = 0;
    std::vector<std::size_t> filtered_;
    std::optional<Insertion> lastInsertion_;
    std::vector<CarveFolderGroupRows> groups_;
    std::uint64_t groupedRevision_ = 0;
    bool groupsValid_ = false;
    std::uint64_t revision_ = 0;
    std::optional<std::size_t> keptPrefix_;
    std::optional<std::vector<std::size_t>> insertedRows_;
    std::optional<std::vector<CarveGroupInsertion>> insertedGroupRows_;
    std::uint64_t filterPasses_ = 0;
    std::uint64_t groupingPasses_ = 0;
    std::uint64_t wholeGroupings_ = 0;
};

/// The parent folder of a path written as a file path: the path without its
/// last component ("" when it has none).
std::string parentFolderOf(const std::string& path);

}  // namespace lumbra::app
