#pragma once
// The carver's result list as a Qt model: one row per filtered item, or group
// headers with their items. The rows are positions into the view model's item
// list, never copies, and a change reaches the view as row removals and
// insertions, so a scan's new batch keeps the list's scroll position; only a
// new sort order resets it. A batch (or raw matches put in front) is inserted
// where the result list's merge put its items, flat or grouped; other changes
// are worked out from the rows' identities.

#include <QAbstractListModel>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "LumbraApp/Views/Carver/CarverResultPresentation.hpp"

namespace lumbra::app {

class RescueStudioViewModel;

class CarvedItemListModel : public QAbstractListModel {
public:
    /// A group header's data under this role: whether the group is open (its items shown).
    static constexpr int expandedRole = Qt::UserRole + 1;

    explicit CarvedItemListModel(RescueStudioViewModel& viewModel, QObject* parent = nullptr);

    /// Brings the rows up to the view model's list and repaints what they show.
    void refresh();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    /// Item rows are checkable (their selection circle), and so are group
    /// headers (their whole group, partly checked while only some of its items
    /// are chosen): assistive technology sees and sets the state.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    /// Sets a row's check state, which is its place in the recovery selection.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    /// Flips a row's check state (Space, the circle, the accessibility toggle).
    bool toggleChecked(int row);

    /// The row at `row`, or none when out of range or no longer backed by an item.
    const CarveListRow* rowAt(int row) const;
    const RecoverableFileItem* itemAt(int row) const;
    const CarveFolderGroupRows* groupAt(int row) const;
    RescueStudioViewModel& viewModel() const { return viewModel_; }

    /// Model resets so far; a batch or a filter change does not add one.
    int resetCount() const { return resets_; }

private:
    /// Appends the new tail of a batch in scan order, whose head are the rows shown.
    bool appendFlatRows();
    /// Inserts the rows a sorted batch added at the positions the merge gave them.
    bool insertFlatRows(const std::vector<std::size_t>& inserted);
    /// Inserts the rows (and new group headers) a batch added to the grouped list.
    bool insertGroupedRows(const std::vector<CarveGroupInsertion>& inserted);
    void finishRefresh();
    /// Announces `edits` (removals last first, then insertions first first) that
    /// turn the rows shown into `target`, which then become the rows shown.
    /// Between the announcements every row reads as the view has been told:
    /// an inserted row has its data when its insertion is announced.
    void announce(std::vector<CarveListRow>& target, const std::vector<CarveRowEdit>& edits);

    RescueStudioViewModel& viewModel_;
    std::vector<CarveListRow> rows_;
    std::vector<CarveRowKey> keys_;
    std::size_t rowCount_ = 0;  ///< what the view has been told
    std::vector<CarveListRow> nextRows_;
    std::vector<CarveRowKey> nextKeys_;
    /// After a merged batch the keys are left to the next other change, which
    /// works them out from the flat rows and the items they were shown from.
    bool keysStale_ = false;
    CarvedItemList keysItems_;
    std::vector<std::string> keysFolders_;  ///< the groups the stale keys' headers name
    struct Shown {
        std::uint64_t revision = 0;
        bool grouped = false;
        std::set<std::string> collapsed;
        bool valid = false;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    Shown shown_;
    int resets_ = 0;
    /// The rows while `announce` runs: removed rows read as they were until
    /// their removal, kept and inserted ones as in the new list.
    struct Transition {
        bool active = false;
        std::vector<CarveListRow> old;
        std::vector<CarveListRow> target;
        bool anyRemoved = false;
        std::vector<bool> kept;               ///< per old row, when rows are removed
        std::vector<std::size_t> keptBefore;  ///< per old position: kept rows before it (idem)
        /// Each inserted run: the kept rows before it, and the rows inserted up to its end.
        struct InsertedRun {
            std::size_t keptBefore = 0;
            std::size_t insertedThrough = 0;
        };
        std::vector<InsertedRun> runs;
        std::size_t removedFrom = 0;          ///< removal phase: old rows from here on are done
        bool inserting = false;
        std::size_t insertedUpTo = 0;         ///< insertion phase: target rows before this are in place
        std::size_t inserted = 0;             ///< rows inserted so far
        const CarveListRow* row(std::size_t shownRow) const;
    };
    Transition transition_;
};

}  // namespace lumbra::app
