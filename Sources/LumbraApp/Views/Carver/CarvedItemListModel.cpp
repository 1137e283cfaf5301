#include "LumbraApp/Views/Carver/CarvedItemListModel.hpp"

#include <algorithm>

#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"

namespace lumbra::app {

CarvedItemListModel::CarvedItemListModel(RescueStudioViewModel& viewModel, QObject* parent)
    : QAbstractListModel(parent), viewModel_(viewModel) {}

void CarvedItemListModel::refresh() {
    const bool grouped = viewModel_.carveGroupByFolder.get();
    Shown next{viewModel_.carveListRevision(), grouped, grouped ? viewModel_.collapsedFolderGroups.get() : std::set<std::string>{},
               true};
    if (next != shown_) {
        // Only the revision moved on by one: a batch whose rows are inserted where the merge put them.
        const bool batch = shown_.valid && grouped == shown_.grouped && next.revision == shown_.revision + 1 &&
                           next.collapsed == shown_.collapsed;
        const auto& cache = viewModel_.carveListCache();
        if (batch && grouped) {
            viewModel_.groupedCarvedIndexes();  // brings the groups to the new revision
            const auto& inserted = cache.insertedGroupRows();
            shown_ = std::move(next);
            if (inserted && insertGroupedRows(*inserted)) return finishRefresh();
        } else {
            const bool appendOnly = batch && cache.keptPrefix() == rows_.size();
            const auto& inserted = cache.insertedRows();
            shown_ = std::move(next);
            if (appendOnly && appendFlatRows()) return finishRefresh();
            if (batch && inserted && insertFlatRows(*inserted)) return finishRefresh();
        }
        const auto& items = viewModel_.carvedItems.get();
        if (keysStale_) {
            // The keys of the rows shown, from the items and groups they were shown from.
            keys_.clear();
            keys_.reserve(rows_.size());
            for (const auto& row : rows_)
                keys_.push_back(row.header ? CarveRowKey{true, Uuid(), keysFolders_[row.group]}
                                           : CarveRowKey{false, keysItems_[row.itemIndex].id, {}});
            keysStale_ = false;
            keysItems_ = {};
            keysFolders_.clear();
        }
        // The next rows and keys are built in buffers kept between refreshes:
        // a list of a hundred thousand rows is not allocated afresh per batch.
        auto& rows = nextRows_;
        auto& keys = nextKeys_;
        keys.clear();
        if (grouped) {
            const auto& groups = viewModel_.groupedCarvedIndexes();
            rows = groupedCarveListRows(groups, shown_.collapsed);
            keys.reserve(rows.size());
            for (const auto& row : rows)
                keys.push_back(row.header ? CarveRowKey{true, Uuid(), groups[row.group].folder}
                                          : CarveRowKey{false, items[row.itemIndex].id, {}});
        } else {
            const auto& filtered = viewModel_.filteredCarvedIndexes();
            rows.clear();
            rows.reserve(filtered.size());
            keys.reserve(filtered.size());
            for (const std::size_t index : filtered) {
                rows.push_back(CarveListRow{false, 0, index, false});
                keys.push_back(CarveRowKey{false, items[index].id, {}});
            }
        }
        const auto edits = carveRowEdits(keys_, keys);
        if (!edits) {
            beginResetModel();
            std::swap(rows_, rows);
            std::swap(keys_, keys);
            rowCount_ = rows_.size();
            endResetModel();
            ++resets_;
            return;
        }
        announce(rows, *edits);
        std::swap(keys_, keys);
    }
    finishRefresh();
}

const CarveListRow* CarvedItemListModel::Transition::row(std::size_t shownRow) const {
    // Rows are not moved per announcement (a merged batch may be a thousand
    // runs): each is worked out from where the announcements have got to.
    std::size_t keptRank = 0;
    if (inserting) {
        if (shownRow < insertedUpTo) return &target[shownRow];
        keptRank = shownRow - inserted;
    } else if (!anyRemoved) {
        keptRank = shownRow;
    } else if (shownRow < removedFrom) {
        if (!kept[shownRow]) return &old[shownRow];
        keptRank = keptBefore[shownRow];
    } else {
        keptRank = keptBefore[removedFrom] + (shownRow - removedFrom);
    }
    // The kept row of that rank sits after the inserted runs that begin at or before it.
    const auto after = std::upper_bound(runs.begin(), runs.end(), keptRank,
                                        [](std::size_t rank, const InsertedRun& run) { return rank < run.keptBefore; });
    const std::size_t targetRow = keptRank + (after == runs.begin() ? 0 : std::prev(after)->insertedThrough);
    return targetRow < target.size() ? &target[targetRow] : nullptr;
}

void CarvedItemListModel::announce(std::vector<CarveListRow>& target, const std::vector<CarveRowEdit>& edits) {
    Transition& t = transition_;
    std::swap(t.old, rows_);
    std::swap(t.target, target);
    t.anyRemoved = std::any_of(edits.begin(), edits.end(),
                               [](const CarveRowEdit& edit) { return edit.kind == CarveRowEdit::Kind::remove; });
    // A batch only inserts: every old row is kept, and its rank is its position.
    if (t.anyRemoved) t.kept.assign(t.old.size(), true);
    t.runs.clear();
    std::size_t insertedSoFar = 0;
    for (const auto& edit : edits) {
        const auto first = static_cast<std::size_t>(edit.first);
        const auto count = static_cast<std::size_t>(edit.count);
        if (edit.kind == CarveRowEdit::Kind::remove) {
            for (std::size_t row = first; row < first + count && row < t.kept.size(); ++row) t.kept[row] = false;
        } else {
            // Insertions come first first, at their places in the new list.
            insertedSoFar += count;
            t.runs.push_back({first - (insertedSoFar - count), insertedSoFar});
        }
    }
    if (t.anyRemoved) {
        t.keptBefore.resize(t.old.size() + 1);
        t.keptBefore[0] = 0;
        for (std::size_t row = 0; row < t.old.size(); ++row)
            t.keptBefore[row + 1] = t.keptBefore[row] + (t.kept[row] ? 1 : 0);
    }
    t.removedFrom = t.old.size();
    t.inserting = false;
    t.insertedUpTo = 0;
    t.inserted = 0;
    t.active = true;
    for (const auto& edit : edits) {
        const auto first = static_cast<std::size_t>(edit.first);
        const auto count = static_cast<std::size_t>(edit.count);
        if (edit.kind == CarveRowEdit::Kind::remove) {
            beginRemoveRows(QModelIndex(), edit.first, edit.first + edit.count - 1);
            rowCount_ -= count;
            t.removedFrom = first;
            endRemoveRows();
        } else {
            beginInsertRows(QModelIndex(), edit.first, edit.first + edit.count - 1);
            rowCount_ += count;
            t.inserting = true;
            t.inserted += count;
            t.insertedUpTo = first + count;
            endInsertRows();
        }
    }
    t.active = false;
    // Kept rows may point elsewhere now (items put in front shift every position).
    std::swap(rows_, t.target);
    rowCount_ = rows_.size();
    // The buffers are kept for the next change.
    std::swap(target, t.old);
    t.target.clear();
}

void CarvedItemListModel::finishRefresh() {
    // Selection, the inspected row, the language and folder lines: a repaint of what is visible.
    if (!rows_.empty()) emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
}

bool CarvedItemListModel::appendFlatRows() {
    const auto& items = viewModel_.carvedItems.get();
    const auto& filtered = viewModel_.filteredCarvedIndexes();
    if (filtered.size() < rows_.size() || rowCount_ != rows_.size()) return false;
    if (filtered.size() == rows_.size()) return true;  // the batch held nothing the filters let through
    const auto first = static_cast<int>(rows_.size());
    beginInsertRows(QModelIndex(), first, static_cast<int>(filtered.size()) - 1);
    for (std::size_t row = rows_.size(); row < filtered.size(); ++row)
        rows_.push_back(CarveListRow{false, 0, filtered[row], false});
    rowCount_ = rows_.size();
    endInsertRows();
    keysStale_ = true;
    keysItems_ = items;
    return true;
}

bool CarvedItemListModel::insertFlatRows(const std::vector<std::size_t>& inserted) {
    const auto& filtered = viewModel_.filteredCarvedIndexes();
    if (rowCount_ != rows_.size() || filtered.size() != rows_.size() + inserted.size()) return false;
    // Even with no new row the kept rows are taken again: items put in front move every position.
    auto& rows = nextRows_;
    rows.clear();
    rows.reserve(filtered.size());
    for (const std::size_t index : filtered) rows.push_back(CarveListRow{false, 0, index, false});
    // Each run of adjacent new rows is one insertion, announced in ascending
    // order so that every position counts the runs announced before it.
    std::vector<CarveRowEdit> edits;
    for (std::size_t run = 0; run < inserted.size();) {
        std::size_t end = run + 1;
        while (end < inserted.size() && inserted[end] == inserted[end - 1] + 1) ++end;
        edits.push_back({CarveRowEdit::Kind::insert, static_cast<int>(inserted[run]), static_cast<int>(end - run)});
        run = end;
    }
    announce(rows, edits);
    // The keys are needed only by the next change that is not a batch: they
    // are worked out then, from the items these rows point into.
    keysStale_ = true;
    keysItems_ = viewModel_.carvedItems.get();
    keysFolders_.clear();
    return true;
}

bool CarvedItemListModel::insertGroupedRows(const std::vector<CarveGroupInsertion>& inserted) {
    const auto& groups = viewModel_.groupedCarvedIndexes();
    if (rowCount_ != rows_.size()) return false;
    // Each group's first row in the new list, and the rows the batch added to it;
    // the count must come out as the rows shown plus those.
    std::vector<std::size_t> groupRow(groups.size());
    std::vector<bool> shown(groups.size());
    std::size_t total = 0;
    for (std::size_t group = 0; group < groups.size(); ++group) {
        groupRow[group] = total;
        shown[group] = shown_.collapsed.count(groups[group].folder) == 0;
        total += 1 + (shown[group] ? groups[group].indexes.size() : 0);
    }
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // first row, count; ascending
    std::size_t added = 0;
    const auto addRun = [&](std::size_t first, std::size_t count) {
        if (!runs.empty() && runs.back().first + runs.back().second == first) runs.back().second += count;
        else runs.emplace_back(first, count);
        added += count;
    };
    for (const auto& insertion : inserted) {
        if (insertion.group >= groups.size()) return false;
        const std::size_t first = groupRow[insertion.group];
        if (insertion.newGroup) {
            addRun(first, 1 + (shown[insertion.group] ? groups[insertion.group].indexes.size() : 0));
        } else if (shown[insertion.group]) {
            for (const std::size_t row : insertion.rows) addRun(first + 1 + row, 1);
        }
    }
    if (total != rows_.size() + added) return false;
    // The rows are plain positions: taking them again is one pass with no
    // lookups, and new groups move the positions of those after them.
    auto& rows = nextRows_;
    rows.clear();
    rows.reserve(total);
    for (std::size_t group = 0; group < groups.size(); ++group) {
        rows.push_back(CarveListRow{true, group, 0, false});
        if (!shown[group]) continue;
        for (const std::size_t index : groups[group].indexes) rows.push_back(CarveListRow{false, group, index, true});
    }
    // Announced in ascending order, so that every position counts the runs announced before it.
    std::vector<CarveRowEdit> edits;
    edits.reserve(runs.size());
    for (const auto& [first, count] : runs)
        edits.push_back({CarveRowEdit::Kind::insert, static_cast<int>(first), static_cast<int>(count)});
    announce(rows, edits);
    keysStale_ = true;
    keysItems_ = viewModel_.carvedItems.get();
    keysFolders_.clear();
    keysFolders_.reserve(groups.size());
    for (const auto& group : groups) keysFolders_.push_back(group.folder);
    return true;
}

int CarvedItemListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rowCount_);
}

const CarveListRow* CarvedItemListModel::rowAt(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rowCount_) return nullptr;
    if (transition_.active) return transition_.row(static_cast<std::size_t>(row));
    return rowCount_ == rows_.size() ? &rows_[static_cast<std::size_t>(row)] : nullptr;
}

const RecoverableFileItem* CarvedItemListModel::itemAt(int row) const {
    const auto* entry = rowAt(row);
    const auto& items = viewModel_.carvedItems.get();
    // Between a change of the items and the next refresh a row may point past the list.
    if (entry == nullptr || entry->header || entry->itemIndex >= items.size()) return nullptr;
    return &items[entry->itemIndex];
}

const CarveFolderGroupRows* CarvedItemListModel::groupAt(int row) const {
    const auto* entry = rowAt(row);
    if (entry == nullptr || !entry->header || !shown_.grouped) return nullptr;
    const auto& groups = viewModel_.groupedCarvedIndexes();
    return entry->group < groups.size() ? &groups[entry->group] : nullptr;
}

QVariant CarvedItemListModel::data(const QModelIndex& index, int role) const {
    if (role == Qt::CheckStateRole) {
        const auto& selected = viewModel_.selectedCarveIDs.get();
        if (const auto* item = itemAt(index.row())) return selected.count(item->id) > 0 ? Qt::Checked : Qt::Unchecked;
        if (const auto* group = groupAt(index.row())) {
            const auto& items = viewModel_.carvedItems.get();
            if (groupFullySelected(items, group->indexes, selected)) return Qt::Checked;
            const bool some = std::any_of(group->indexes.begin(), group->indexes.end(), [&](std::size_t at) {
                return at < items.size() && selected.count(items[at].id) > 0;
            });
            return some ? Qt::PartiallyChecked : Qt::Unchecked;
        }
        return {};
    }
    if (role == expandedRole) {
        if (const auto* group = groupAt(index.row())) return shown_.collapsed.count(group->folder) == 0;
        return {};
    }
    if (role == Qt::AccessibleDescriptionRole) {
        if (const auto* item = itemAt(index.row()))
            return QString::fromStdString(
                carvedItemAccessibleDescription(*item, viewModel_.displayFolderPath(*item), viewModel_.language.get()));
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    if (const auto* item = itemAt(index.row())) return QString::fromStdString(item->displayName);
    if (const auto* group = groupAt(index.row())) return QString::fromStdString(group->folder);
    return {};
}

Qt::ItemFlags CarvedItemListModel::flags(const QModelIndex& index) const {
    if (rowAt(index.row()) == nullptr) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

bool CarvedItemListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !value.isValid()) return false;
    const int row = index.row();
    if (itemAt(row) == nullptr && groupAt(row) == nullptr) return false;
    const bool checked = value.toInt() == Qt::Checked;
    const int now = data(index, Qt::CheckStateRole).toInt();
    if ((now == Qt::Checked) == checked) {
        // Unchecking a partly chosen group takes off the items it has chosen.
        if (!checked && now == Qt::PartiallyChecked) {
            toggleChecked(row);
            toggleChecked(row);
        }
        return true;
    }
    return toggleChecked(row);
}

bool CarvedItemListModel::toggleChecked(int row) {
    if (const auto* item = itemAt(row)) {
        const Uuid id = item->id;
        viewModel_.selectedCarveIDs.mutate([&](std::set<Uuid>& ids) {
            if (!ids.erase(id)) ids.insert(id);
        });
        return true;
    }
    if (const auto* group = groupAt(row)) {
        viewModel_.toggleFolderGroupSelection(std::string(group->folder));
        return true;
    }
    return false;
}

}  // namespace lumbra::app
