#pragma once
// A grid of as many equal columns as fit, each at least a minimum width:
// items fill the rows in order, take the column's width and the row is as
// tall as its tallest item.

#include <QLayout>
#include <QList>
#include <QRect>

#include <vector>

namespace ivra::ui {

/// Columns of at least `minimumWidth` with `spacing` between them in `width`; at least one.
int ivraAdaptiveColumnCount(qreal width, qreal minimumWidth, qreal spacing);

class IvraAdaptiveGridLayout : public QLayout {
public:
    IvraAdaptiveGridLayout(qreal minimumColumnWidth, qreal spacing, QWidget* parent = nullptr);
    ~IvraAdaptiveGridLayout() override;

    qreal minimumColumnWidth() const { return minimumWidth_; }
    /// Rows stand this far apart instead of the column spacing.
    void setRowSpacing(qreal spacing);
    /// Never more columns than visible items, so a short row spreads over the
    /// whole width; the size hint then puts every item side by side and the
    /// minimum is one column wide at the height of that one row.
    void setColumnsLimitedToItemCount(bool limited);
    int columnCountForWidth(int width) const;
    /// Each visible item's frame for `bounds`, in order.
    std::vector<QRect> framesFor(const QRect& bounds) const;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void setGeometry(const QRect& rect) override;

private:
    int visibleItemCount() const;
    QList<QLayoutItem*> items_;
    qreal minimumWidth_;
    qreal spacing_;
    qreal rowSpacing_;
    bool columnsLimitedToItemCount_ = false;
};

}  // namespace ivra::ui
