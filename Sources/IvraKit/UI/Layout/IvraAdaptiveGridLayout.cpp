/*
 * Arranges items in rows of equally wide columns, with as many columns as the width allows.
 * `framesFor` does the calculation, and both `heightForWidth` and `setGeometry` use it, so the
 * height asked for matches the rows laid out. Empty items, such as hidden widgets, take no cell.
 * Changes to the items or the row settings invalidate the layout so that Qt asks again.
 */
#include "IvraKit/UI/Layout/IvraAdaptiveGridLayout.hpp"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace ivra::ui {

int ivraAdaptiveColumnCount(qreal width, qreal minimumWidth, qreal spacing) {
    // Written as negations so that NaN also ends up with one column.
    if (!(width > 0) || !(minimumWidth > 0)) return 1;
    // Each column but the last brings a gap, so one gap is added to the width. With width 500,
    // minimum 150 and spacing 10, 510 / 160 gives 3 columns.
    const qreal count = std::floor((width + spacing) / (minimumWidth + spacing));
    // The cap comes before the cast, because converting a number too large for an int is
    // undefined.
    return std::max(1, static_cast<int>(std::min<qreal>(count, 10000)));
}

IvraAdaptiveGridLayout::IvraAdaptiveGridLayout(qreal minimumColumnWidth, qreal spacing, QWidget* parent)
    : QLayout(parent), minimumWidth_(minimumColumnWidth), spacing_(spacing), rowSpacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

void IvraAdaptiveGridLayout::setRowSpacing(qreal spacing) {
    rowSpacing_ = spacing;
    invalidate();
}

void IvraAdaptiveGridLayout::setColumnsLimitedToItemCount(bool limited) {
    columnsLimitedToItemCount_ = limited;
    invalidate();
}

int IvraAdaptiveGridLayout::visibleItemCount() const {
    return static_cast<int>(std::count_if(items_.begin(), items_.end(), [](QLayoutItem* item) { return !item->isEmpty(); }));
}

IvraAdaptiveGridLayout::~IvraAdaptiveGridLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

int IvraAdaptiveGridLayout::columnCountForWidth(int width) const {
    const QMargins margins = contentsMargins();
    return ivraAdaptiveColumnCount(width - margins.left() - margins.right(), minimumWidth_, spacing_);
}

std::vector<QRect> IvraAdaptiveGridLayout::framesFor(const QRect& bounds) const {
    std::vector<QRect> frames;
    const QRect inner = bounds.marginsRemoved(contentsMargins());
    int columns = ivraAdaptiveColumnCount(inner.width(), minimumWidth_, spacing_);
    // With room for 5 columns and 2 visible items, the 2 items share the whole width. At least one
    // column remains without items, since the next line divides by the count.
    if (columnsLimitedToItemCount_) columns = std::min(columns, std::max(1, visibleItemCount()));
    // In the example of 500 and 3 columns this is (500 - 2 * 10) / 3 = 160.
    const qreal columnWidth = std::max<qreal>(0, (inner.width() - (columns - 1) * spacing_) / columns);
    const bool rtl = parentWidget() != nullptr && parentWidget()->layoutDirection() == Qt::RightToLeft;
    std::vector<QLayoutItem*> visible;
    for (QLayoutItem* item : items_) {
        if (!item->isEmpty()) visible.push_back(item);
    }
    qreal y = inner.top();
    for (std::size_t rowStart = 0; rowStart < visible.size(); rowStart += static_cast<std::size_t>(columns)) {
        const std::size_t rowEnd = std::min(visible.size(), rowStart + static_cast<std::size_t>(columns));
        int rowHeight = 0;
        for (std::size_t index = rowStart; index < rowEnd; ++index) {
            QLayoutItem* item = visible[index];
            // The height is measured at the same rounded-down width the frame gets, so wrapped
            // text fits its row.
            const int width = static_cast<int>(std::floor(columnWidth));
            rowHeight = std::max(rowHeight, item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height());
        }
        for (std::size_t index = rowStart; index < rowEnd; ++index) {
            const qreal column = static_cast<qreal>(index - rowStart);
            const qreal left = inner.left() + column * (columnWidth + spacing_);
            // Mirrors the column from the right edge; the 1 is there because QRect's `right` is
            // the last pixel inside. With inner width 500 from 0, column 0 lands at 500 - 0 - 160
            // = 340 and column 2 at 0.
            const qreal x = rtl ? inner.right() + 1 - (left - inner.left()) - columnWidth : left;
            frames.emplace_back(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                                static_cast<int>(std::floor(columnWidth)), rowHeight);
        }
        y += rowHeight + rowSpacing_;
    }
    return frames;
}

void IvraAdaptiveGridLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

int IvraAdaptiveGridLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* IvraAdaptiveGridLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* IvraAdaptiveGridLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    // The caller owns the item from here on, as the destructor does when it deletes what it takes.
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

QSize IvraAdaptiveGridLayout::sizeHint() const {
    const QMargins margins = contentsMargins();
    const int columns = columnsLimitedToItemCount_ ? std::max(1, visibleItemCount()) : 1;
    // Three visible items of minimum 150 with spacing 10 ask for 3 * 150 + 2 * 10 = 470 plus
    // margins when the limit is on, and for a single column otherwise.
    const int width = static_cast<int>(std::ceil(columns * minimumWidth_ + (columns - 1) * spacing_)) + margins.left() +
                      margins.right();
    return QSize(width, heightForWidth(width));
}

// Limited to the item count, the minimum is one row's height: a parent that
// sizes by minimum sizes would otherwise reserve the one-column height even
// when the items sit side by side; the real height comes from heightForWidth.
QSize IvraAdaptiveGridLayout::minimumSize() const {
    if (!columnsLimitedToItemCount_) return sizeHint();
    const QMargins margins = contentsMargins();
    return QSize(static_cast<int>(minimumWidth_) + margins.left() + margins.right(), sizeHint().height());
}

int IvraAdaptiveGridLayout::heightForWidth(int width) const {
    // The rectangle starts at 0, so the frames' bottoms already include the top margin and only
    // the bottom one is added. Its height of 0 does not matter, as `framesFor` reads only the
    // width and the position.
    const std::vector<QRect> frames = framesFor(QRect(0, 0, width, 0));
    int bottom = 0;
    for (const QRect& frame : frames) bottom = std::max(bottom, frame.bottom() + 1);
    return bottom + contentsMargins().bottom();
}

void IvraAdaptiveGridLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const std::vector<QRect> frames = framesFor(rect);
    std::size_t index = 0;
    for (QLayoutItem* item : items_) {
        // `framesFor` returns frames for non-empty items only, in item order. This test must stay
        // the same as the one there, or items would get each other's frames.
        if (item->isEmpty()) continue;
        item->setGeometry(frames[index++]);
    }
}

}  // namespace ivra::ui
