#pragma once
// Paints the result list's rows (item rows and group headers) and turns clicks
// on their parts into view-model calls: the selection circle ticks, the rest
// of an item row inspects, a header's chevron collapses and its button selects
// the group. Nothing is a widget, so a list of any length costs only the rows
// on screen.

#include <QStyledItemDelegate>

namespace lumbra::app {

class CarvedItemListModel;

class CarvedItemDelegate : public QStyledItemDelegate {
public:
    explicit CarvedItemDelegate(CarvedItemListModel& model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    /// Where a click at `position` in row `row` (drawn in `rect`) lands.
    enum class Hit { none, circle, row, chevron, groupButton };
    Hit hitTest(int row, const QRect& rect, const QPoint& position) const;
    /// The folder line's rectangle in an item row (its tooltip area).
    QRect folderLineRect(const QRect& rect, bool indented) const;

private:
    void paintItem(QPainter& painter, const QRect& rect, int row) const;
    void paintHeader(QPainter& painter, const QRect& rect, int row) const;
    int groupButtonCaptionWidth(int row) const;

    CarvedItemListModel& model_;
};

}  // namespace lumbra::app
