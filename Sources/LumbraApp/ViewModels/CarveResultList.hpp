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
/// Any other change copies the chunks it touches.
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
    const RecoverableFileItem& operator[](std::size_t index) const { return (*chunks_[index / chunkSize])[index % chunkSize]; }
    /// A writable item: its chunk is copied first when another list shares it.
    RecoverableFileItem& operator[](std::size_t index);
    const RecoverableFileItem& front() const { return (*this)[0]; }
    const RecoverableFileItem& back() const { return (*this)[size_ - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size_}; }

    template <typename Iterator>
    void append(Iterator first, Iterator last) {
        for (; first != last;) {
            if (chunks_.empty() || chunks_.back()->size() == chunkSize) chunks_.push_back(std::make_shared<Chunk>());
            // The last chunk may be shared with older copies of the list: it is refilled as a new one.
            auto chunk = std::make_shared<Chunk>();
            chunk->reserve(chunkSize);
            chunk->insert(chunk->end(), chunks_.back()->begin(), chunks_.back()->end());
            for (; first != last && chunk->size() < chunkSize; ++first) chunk->push_back(*first);
            size_ += chunk->size() - chunks_.back()->size();
            chunks_.back() = std::move(chunk);
        }
    }
    void push_back(const RecoverableFileItem& item) { append(&item, &item + 1); }

    /// Adds the items before `position`; at the end this is an append.
    template <typename Iterator>
    const_iterator insert(const_iterator position, Iterator first, Iterator last) {
        const std::size_t at = position.index();
        if (at == size_) {
            append(first, last);
            return {this, at};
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

    std::vector<RecoverableFileItem> toVector() const { return {begin(), end()}; }
    /// A copy of every item, for code that keeps a plain list (a saved session, a test).
    operator std::vector<RecoverableFileItem>() const { return toVector(); }  // NOLINT: reads as the list it holds

    friend bool operator==(const CarvedItemList& a, const CarvedItemList& b) {
        return a.size() == b.size() && a.extends(b);
    }

private:
    using Chunk = std::vector<RecoverableFileItem>;
    std::vector<std::shared_ptr<const Chunk>> chunks_;  ///< all full but the last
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
    std::optional<std::vector<std::size_t>> insertedRows_;
    std::uint64_t filterPasses_ = 0;
    std::uint64_t groupingPasses_ = 0;
};

/// The parent folder of a path written as a file path: the path without its
/// last component ("" when it has none).
std::string parentFolderOf(const std::string& path);

}  // namespace lumbra::app
