/*
 * Breaks a sequence of item sizes into rows and gives each item its rectangle, as a Qt layout. Two
 * static passes walk the sizes with the same greedy rule: one measures the rows, the other places
 * them, and they must stay in step or the reported height would not match the rows on screen. The
 * size queries and setGeometry leave out empty items, such as hidden widgets, and feed these
 * passes with size hints and the two spacings. A change of items or spacing invalidates the
 * layout, so that Qt asks for sizes again.
 */
#include "IvraKit/UI/Layout/IvraFlowLayout.hpp"

#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ivra::ui {

IvraFlowLayout::IvraFlowLayout(qreal spacing, qreal lineSpacing, QWidget* parent)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
    // Without explicit margins QLayout takes them from the widget style, which would inset the
    // rows.
    setContentsMargins(0, 0, 0, 0);
}

// takeAt returns null once the list is empty, which ends the loop. Deleting the item of a widget
// does not delete the widget, which belongs to its parent.
IvraFlowLayout::~IvraFlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void IvraFlowLayout::setFlowSpacing(qreal spacing) {
    spacing_ = spacing;
    invalidate();
}

void IvraFlowLayout::setLineSpacing(qreal lineSpacing) {
    lineSpacing_ = lineSpacing;
    invalidate();
}

QSizeF IvraFlowLayout::sizeThatFits(std::span<const QSizeF> itemSizes, std::optional<qreal> proposedWidth, qreal spacing,
                                    qreal lineSpacing) {
    // No proposal becomes an infinite width, so the wrap test never succeeds and the items stay on
    // one row.
    const qreal maxWidth = proposedWidth.value_or(std::numeric_limits<qreal>::infinity());
    qreal x = 0;
    qreal rowHeight = 0;
    qreal completedHeight = 0;
    qreal widestRow = 0;
    for (const QSizeF& size : itemSizes) {
        // The first item of a row never wraps, so one wider than maxWidth gets a row of its own
        // with no empty row before it. Widths 40, 40, 40 with spacing 10 in 100: the second ends
        // at 90 and fits, the third would end at 140 and wraps. At height 20 and line spacing 5
        // the total is 20 + 5 + 20 = 45.
        if (x > 0 && x + size.width() > maxWidth) {
            completedHeight += rowHeight + lineSpacing;
            rowHeight = 0;
            x = 0;
        }
        // Taken before the spacing is added to x, so the gap after a row's last item does not
        // count.
        widestRow = std::max(widestRow, x + size.width());
        rowHeight = std::max(rowHeight, size.height());
        x += size.width() + spacing;
    }
    return QSizeF(std::isfinite(maxWidth) ? maxWidth : widestRow, completedHeight + rowHeight);
}

std::vector<QRectF> IvraFlowLayout::placeSubviews(std::span<const QSizeF> itemSizes, const QRectF& bounds, qreal spacing,
                                                  qreal lineSpacing, Qt::LayoutDirection direction) {
    std::vector<QRectF> frames;
    frames.reserve(itemSizes.size());
    qreal x = bounds.left();
    qreal y = bounds.top();
    qreal rowHeight = 0;
    for (const QSizeF& size : itemSizes) {
        if (x > bounds.left() && x + size.width() > bounds.right() + placementTolerance) {
            y += rowHeight + lineSpacing;
            x = bounds.left();
            rowHeight = 0;
        }
        frames.emplace_back(QPointF(x, y), size);
        rowHeight = std::max(rowHeight, size.height());
        x += size.width() + spacing;
    }
    if (direction == Qt::RightToLeft) {
        // Swaps the distances to the two edges: in bounds from 0 to 100, a frame from 0 to 40
        // moves to 60 to 100.
        for (QRectF& frame : frames) frame.moveLeft(bounds.left() + bounds.right() - frame.right());
    }
    return frames;
}

void IvraFlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

int IvraFlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* IvraFlowLayout::itemAt(int index) const { return index >= 0 && index < items_.size() ? items_.at(index) : nullptr; }

// The caller owns the returned item from here on.
QLayoutItem* IvraFlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

std::vector<QSizeF> IvraFlowLayout::visibleItemSizes() const {
    std::vector<QSizeF> sizes;
    for (QLayoutItem* item : items_) {
        if (!item->isEmpty()) sizes.emplace_back(item->sizeHint());
    }
    return sizes;
}

namespace {

QSize ceiled(const QSizeF& size) {
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
}

}  // namespace

QSize IvraFlowLayout::sizeHint() const {
    const QMargins margins = contentsMargins();
    return ceiled(sizeThatFits(visibleItemSizes(), std::nullopt, spacing_, lineSpacing_)).grownBy(margins);
}

QSize IvraFlowLayout::minimumSize() const {
    // Narrowest useful width: the widest item alone on its row.
    qreal widest = 0;
    for (const QSizeF& size : visibleItemSizes()) widest = std::max(widest, size.width());
    const QMargins margins = contentsMargins();
    const int width = static_cast<int>(std::ceil(widest)) + margins.left() + margins.right();
    return QSize(width, heightForWidth(width));
}

int IvraFlowLayout::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    // Margins wider than the given width would leave a negative inner width, so it stops at 0.
    const qreal inner = std::max(0, width - margins.left() - margins.right());
    const QSizeF needed = sizeThatFits(visibleItemSizes(), inner, spacing_, lineSpacing_);
    return static_cast<int>(std::ceil(needed.height())) + margins.top() + margins.bottom();
}

void IvraFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRectF bounds(rect.marginsRemoved(contentsMargins()));
    std::vector<QLayoutItem*> visible;
    std::vector<QSizeF> sizes;
    for (QLayoutItem* item : items_) {
        // The same filter as visibleItemSizes, or placement would count other items than the
        // measurement did. Both vectors grow together, so frames[index] belongs to visible[index].
        if (item->isEmpty()) continue;
        visible.push_back(item);
        sizes.emplace_back(item->sizeHint());
    }
    const QWidget* owner = parentWidget();
    const Qt::LayoutDirection direction = owner != nullptr ? owner->layoutDirection() : QGuiApplication::layoutDirection();
    const std::vector<QRectF> frames = placeSubviews(sizes, bounds, spacing_, lineSpacing_, direction);
    for (std::size_t index = 0; index < visible.size(); ++index) {
        const QRectF& frame = frames[index];
        // Size hints are whole numbers, so fractions come from the spacings: with spacing 7.5 an
        // item after one of width 40 starts at 47.5 and is set at 48.
        visible[index]->setGeometry(QRect(QPoint(static_cast<int>(std::lround(frame.x())), static_cast<int>(std::lround(frame.y()))),
                                          ceiled(frame.size())));
    }
}

}  // namespace ivra::ui
