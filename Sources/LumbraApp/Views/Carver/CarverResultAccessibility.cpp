/*
 * Makes the carver's result list readable and operable by assistive technology through a list
 * interface whose children are row interfaces made on demand. A row holds just the list and a
 * position, and reads its name, state and check from the model whenever it is asked. When rows
 * come, go or move, the list interface throws its row interfaces away, because their positions may
 * now mean other rows. When data changes, it compares the checks it remembers with the model's and
 * sends an event where they differ. A factory hands Qt the list interface, and the install
 * function registers that factory and replaces an interface made too early.
 */
#include "LumbraApp/Views/Carver/CarverResultAccessibility.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QItemSelectionModel>
#include <QPointer>

#include <map>
#include <utility>
#include <vector>

#include "LumbraApp/Views/Carver/CarvedItemListModel.hpp"
#include "LumbraApp/Views/Carver/CarverResultListView.hpp"

namespace lumbra::app {

namespace {

/// One row of the list. Rows are addressed by position: the list forgets its
/// rows whenever rows come or go, as Qt's own item views do.
class ResultRowAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ResultRowAccessible(CarverResultListView* list, int row) : list_(list), row_(row) {}

    // The list pointer turns null when the list is destroyed, so it is tested before the model is
    // reached. A position can also outlive its row: row 5 is no longer valid once the list holds 5
    // rows.
    bool isValid() const override { return list_ != nullptr && row_ < list_->model()->rowCount(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    // Goes through Qt's cache of interfaces by object, so it yields the same list interface that
    // created the row; indexOfChild compares against it.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(list_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text kind) const override {
        if (!isValid()) return {};
        const QModelIndex at = index();
        switch (kind) {
            case QAccessible::Name: {
                const QString name = at.data(Qt::AccessibleTextRole).toString();
                return name.isEmpty() ? at.data(Qt::DisplayRole).toString() : name;
            }
            case QAccessible::Description: return at.data(Qt::AccessibleDescriptionRole).toString();
            default: return {};
        }
    }

    QRect rect() const override {
        if (!isValid()) return {};
        const QRect row = list_->visualRect(index());
        // visualRect is in viewport coordinates, while accessibility clients expect screen
        // coordinates.
        return QRect(list_->viewport()->mapToGlobal(row.topLeft()), row.size());
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) return state;
        const QModelIndex at = index();
        // The row still exists when scrolled out of view, so it is marked invisible and not
        // invalid.
        if (!list_->viewport()->rect().intersects(list_->visualRect(at))) state.invisible = true;
        state.focusable = true;
        state.selectable = true;
        state.multiSelectable = true;
        if (list_->currentIndex() == at) state.focused = list_->hasFocus();
        const QVariant check = at.data(Qt::CheckStateRole);
        // Validity is tested first because an invalid variant also converts to 0, which would read
        // as unchecked.
        if (check.isValid() && (list_->model()->flags(at) & Qt::ItemIsUserCheckable)) {
            state.checkable = true;
            state.checked = check.toInt() == Qt::Checked;
            state.checkStateMixed = check.toInt() == Qt::PartiallyChecked;
        }
        // The model answers this role for group headers alone, so item rows are neither expandable
        // nor collapsed.
        const QVariant expanded = at.data(CarvedItemListModel::expandedRole);
        if (expanded.isValid()) {
            state.expandable = true;
            state.expanded = expanded.toBool();
            state.collapsed = !expanded.toBool();
        }
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast moves the pointer to the second base class. Returning plain this through void*
        // would hand Qt the address of the wrong base.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {toggleAction()}; }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void doAction(const QString& action) override {
        // This changes the selection in the view model and sends no event itself; the state change
        // is told by tellChecks once the model emits dataChanged.
        if (action == toggleAction() && isValid()) list_->listModel()->toggleChecked(row_);
    }

    int row() const { return row_; }

private:
    QModelIndex index() const { return list_->model()->index(row_, 0); }

    QPointer<CarverResultListView> list_;
    int row_;
};

/// A row's check as assistive technology was last told it: no check, unchecked, checked or partly checked.
int checkOf(const CarverResultListView& list, int row) {
    const QModelIndex at = list.model()->index(row, 0);
    const QVariant check = at.data(Qt::CheckStateRole);
    // -1 lies outside Qt's check states 0 to 2, which keeps a row without a check apart from an
    // unchecked one. A move between those two flips neither flag in tellChecks, so it is not told.
    return check.isValid() ? check.toInt() : -1;
}

/// The list itself: its rows as children, created when first asked for. A
/// row's check that changes (Space, a click, the toggle action, "Add All") is
/// told as the row's state change, for the rows assistive technology has
/// asked for and the focused one: it asks the others when it reaches them.
class ResultListAccessible final : public QAccessibleWidget {
public:
    explicit ResultListAccessible(CarverResultListView* list) : QAccessibleWidget(list, QAccessible::List) {
        QAbstractItemModel* model = list->model();
        const auto forget = [this] { forgetRows(); };
        // The list is the context object, so these connections last as long as the list, yet the
        // lambdas capture this interface. They are kept here so that the destructor can cut them
        // if the interface goes first.
        connections_ = {
            QObject::connect(model, &QAbstractItemModel::rowsInserted, list, forget),
            QObject::connect(model, &QAbstractItemModel::rowsRemoved, list, forget),
            QObject::connect(model, &QAbstractItemModel::rowsMoved, list, forget),
            QObject::connect(model, &QAbstractItemModel::modelReset, list, forget),
            QObject::connect(model, &QAbstractItemModel::layoutChanged, list, forget),
            QObject::connect(model, &QAbstractItemModel::dataChanged, list,
                             [this](const QModelIndex& top, const QModelIndex& bottom, const QList<int>& roles) {
                                 // An empty role list means in Qt that any role may have changed,
                                 // and the model's refresh emits it that way for the whole list.
                                 if (roles.isEmpty() || roles.contains(Qt::CheckStateRole))
                                     tellChecks(top.row(), bottom.row());
                             }),
            QObject::connect(list->selectionModel(), &QItemSelectionModel::currentChanged, list,
                             [this] { noteCurrentRow(); }),
        };
        noteCurrentRow();
    }
    ~ResultListAccessible() override {
        for (const auto& connection : connections_) QObject::disconnect(connection);
        forgetRows();
    }

    int childCount() const override { return list()->model()->rowCount(); }

    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // The id may no longer resolve to an interface; a new one is then made and takes over the
        // entry.
        if (const auto found = rows_.find(index); found != rows_.end())
            if (QAccessibleInterface* known = QAccessible::accessibleInterface(found->second)) return known;
        auto* row = new ResultRowAccessible(list(), index);
        // Rows have no QObject by which Qt could find them, so they are registered by hand. Qt's
        // cache then owns the interface, and forgetRows releases it by id.
        rows_[index] = QAccessible::registerAccessibleInterface(row);
        // Leaves an existing entry alone: if the focused row was noted earlier, its last told
        // check must stay, or a change not yet told would be lost.
        checks_.try_emplace(index, checkOf(*list(), index));
        return row;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* row = dynamic_cast<const ResultRowAccessible*>(child);
        // The parent test turns away a row that belongs to another list, whose position would mean
        // nothing here.
        return row != nullptr && row->parent() == this ? row->row() : -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        const QModelIndex at = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        return at.isValid() ? child(at.row()) : nullptr;
    }

    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = list()->currentIndex();
        return list()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiSelectable = true;
        return state;
    }

private:
    CarverResultListView* list() const { return static_cast<CarverResultListView*>(widget()); }

    void forgetRows() {
        for (const auto& [row, id] : rows_) QAccessible::deleteAccessibleInterface(id);
        rows_.clear();
        // The remembered checks are keyed by position too, so after an insertion they would be
        // compared with the wrong rows.
        checks_.clear();
        // The focused row is where the next Space acts, whether or not it is asked for again first.
        noteCurrentRow();
    }

    /// Keeps the focused row's check, for a row that was not asked for yet.
    void noteCurrentRow() {
        const QModelIndex current = list()->currentIndex();
        if (current.isValid()) checks_.try_emplace(current.row(), checkOf(*list(), current.row()));
    }

    /// Tells the rows from `top` to `bottom` whose check changed since they were last told.
    void tellChecks(int top, int bottom) {
        const int rows = list()->model()->rowCount();
        std::vector<std::pair<int, QAccessible::State>> changes;
        // Walks the remembered rows within the range, not the range itself, so a repaint of a very
        // long list costs no more than the rows asked for.
        for (auto at = checks_.lower_bound(top); at != checks_.end() && at->first <= bottom;) {
            const int row = at->first;
            if (row >= rows) {
                at = checks_.erase(at);
                continue;
            }
            const int was = at->second;
            const int now = checkOf(*list(), row);
            // Stored before any event goes out, so a further change made in response is compared
            // with this value.
            at->second = now;
            ++at;
            QAccessible::State changed;
            // The event carries which flags flipped, not the new state. From checked to partly
            // checked sets both flags; from unchecked to partly checked sets just the mixed one.
            changed.checked = (was == Qt::Checked) != (now == Qt::Checked);
            changed.checkStateMixed = (was == Qt::PartiallyChecked) != (now == Qt::PartiallyChecked);
            if (changed.checked || changed.checkStateMixed) changes.emplace_back(row, changed);
        }
        // Events are sent after the walk because child() may add to the remembered checks, and a
        // listener may call back into this interface.
        for (const auto& [row, changed] : changes) {
            if (QAccessibleInterface* interface = child(row)) {
                QAccessibleStateChangeEvent event(interface, changed);
                QAccessible::updateAccessibility(&event);
            }
        }
    }

    mutable std::map<int, QAccessible::Id> rows_;
    mutable std::map<int, int> checks_;  ///< per row told of: its check as last told
    std::vector<QMetaObject::Connection> connections_;
};

}  // namespace

QAccessibleInterface* carverResultListAccessibleFactory(const QString&, QObject* object) {
    // Qt offers the factory other objects as well, and null lets it go on to its other factories.
    // A list without a model is refused because the interface connects to the model on
    // construction.
    auto* list = dynamic_cast<CarverResultListView*>(object);
    return list != nullptr && list->model() != nullptr ? new ResultListAccessible(list) : nullptr;
}

void installCarverResultListAccessibility(CarverResultListView& list) {
    // The factory serves the whole process, so later lists skip the registration.
    static bool installed = false;
    if (!installed) {
        installed = true;
        QAccessible::installFactory(&carverResultListAccessibleFactory);
    }
    // An interface asked for while the list was still being built is Qt's plain one: this one replaces it.
    QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(&list);
    // If no interface existed, the query above has just made the right one through the factory and
    // nothing is deleted. Otherwise, deleting the plain one clears it from Qt's cache, so the next
    // query runs the factory.
    if (existing != nullptr && dynamic_cast<ResultListAccessible*>(existing) == nullptr)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
}

}  // namespace lumbra::app
