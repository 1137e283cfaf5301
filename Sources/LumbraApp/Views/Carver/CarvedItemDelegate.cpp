/*
 * Draws the rows of the carve result list by hand and maps clicks, keys and tooltips back onto
 * what was drawn. Rows, items and groups come from the list model by row number, and ticks,
 * collapsed groups, the inspected item and the language are read from the view model on each
 * paint, so the delegate caches nothing. Painting and hit testing share the same rectangle helpers
 * and fonts, which keeps a click target on top of its picture. Input goes the other way: an event
 * is resolved to a part of the row, then passed to the list model or the view model, which own the
 * state.
 */
#include "LumbraApp/Views/Carver/CarvedItemDelegate.hpp"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/UI/Components/IvraButtons.hpp"
#include "IvraKit/UI/Theme/IvraPlainText.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Carver/CarvedItemListModel.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

namespace lumbra::app {

using ivra::IvraGlassTokens;
using namespace ivra::ui;

namespace {

QFont nameFont() { return ivraFont(IvraTextStyle::subheadline, IvraFontWeight::semibold); }
QFont folderFont() { return ivraFont(10.5, IvraFontWeight::regular, true); }
// The detail line holds the raw offset ("0x2A000"): drawn as typed.
QFont detailFont() { return ivraLiteralFont(ivraFont(IvraTextStyle::caption2)); }
// Used for the grade capsule and for the group button's caption, both when drawing and when
// measuring for clicks, so a change here moves the button's click area too.
QFont capsuleFont() { return ivraFont(IvraTextStyle::caption2, IvraFontWeight::semibold); }

/// Left edge of the text column of an item row.
int textLeft(const QRect& rect, bool indented) { return carveRowCircleRect(rect, indented).right() + 1 + 10 + 18 + 10; }

}  // namespace

// The model is held by reference and must outlive the delegate.
CarvedItemDelegate::CarvedItemDelegate(CarvedItemListModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

QSize CarvedItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // A row number the model no longer knows gives null and is sized like an item row.
    const auto* row = model_.rowAt(index.row());
    return QSize(200, row != nullptr && row->header ? carveHeaderRowHeight : carveItemRowHeight);
}

// The base class's paint is not called, so the view's usual selection and focus look does not
// appear; everything visible comes from here. The row helpers may return early, but restore still
// runs because save and restore both sit in this method.
void CarvedItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const auto* row = model_.rowAt(index.row());
    if (row != nullptr && row->header) paintHeader(*painter, option.rect, index.row());
    else if (row != nullptr) paintItem(*painter, option.rect, index.row());
    if (row != nullptr && (option.state & QStyle::State_HasFocus)) {
        // The keyboard's row: Space ticks it, Return inspects it.
        painter->setPen(QPen(withAlpha(RescueVisualStyle::accent(), 0.85), 1.5));
        // The row helpers leave their last brush set, and without this the outline would be filled
        // with it, covering the row.
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option.rect).adjusted(2, 2, -2, -2), 6, 6);
    }
    painter->restore();
}

QRect CarvedItemDelegate::folderLineRect(const QRect& rect, bool indented) const {
    // The vertical arithmetic must stay equal to the folder line's in paintItem: in a row 52 high,
    // (52 - 44) / 2 + 18 puts it 22 below the row's top. The width keeps a fixed 110 free on the
    // right instead of measuring the capsule, which matches the painted line when the capsule is
    // 88 wide.
    const int left = textLeft(rect, indented);
    const int top = rect.top() + (rect.height() - 44) / 2 + 18;
    return QRect(left, top, std::max(0, rect.right() - 110 - left), 14);
}

void CarvedItemDelegate::paintItem(QPainter& painter, const QRect& rect, int row) const {
    const auto* item = model_.itemAt(row);
    if (item == nullptr) return;
    const auto& viewModel = model_.viewModel();
    const bool indented = model_.rowAt(row)->indented;
    const auto& inspected = viewModel.inspectedItem.get();
    // Filled first, so that the highlight lies under the symbols and text.
    if (inspected && inspected->id == item->id) painter.fillRect(rect, toQColor(IvraGlassTokens::surface2));

    const bool selected = viewModel.selectedCarveIDs->count(item->id) > 0;
    const QRect circle = carveRowCircleRect(rect, indented);
    // QRect's centre rounds down for even sizes, hence the + 1: a circle rectangle 20 wide from 0
    // has its centre at 9, so the symbol runs from 2 to 18 with equal margins.
    ivraPaintSymbol(painter, selected ? "checkmark.circle.fill" : "circle",
                    QRectF(circle.center().x() - 8 + 1, circle.center().y() - 8 + 1, 16, 16),
                    selected ? RescueVisualStyle::success() : toQColor(IvraGlassTokens::textMuted));
    const int symbolLeft = circle.right() + 1 + 10;
    // The 14 wide symbol sits in an 18 wide slot with 2 on either side; textLeft counts on that
    // same slot.
    ivraPaintSymbol(painter, symbolName(item->category), QRectF(symbolLeft + 2, rect.center().y() - 7, 14, 14),
                    RescueVisualStyle::accent());

    // Integrity capsule on the right.
    const QString grade = qs(integrityLabel(item->integrity, viewModel.language.get()));
    const QFontMetrics capsuleMetrics(capsuleFont());
    // The caption gets 7 of padding at each end. The capsule is placed before the text, because
    // its left edge limits how wide the three text lines may be.
    const int capsuleWidth = capsuleMetrics.horizontalAdvance(grade) + 14;
    const int capsuleHeight = capsuleMetrics.height() + 4;
    const QRect capsule(rect.right() - 12 - capsuleWidth, rect.center().y() - capsuleHeight / 2, capsuleWidth,
                        capsuleHeight);
    const QColor gradeColor = integrityColor(item->integrity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(gradeColor, 0.24));
    painter.drawRoundedRect(QRectF(capsule), capsuleHeight / 2.0, capsuleHeight / 2.0);
    painter.setFont(capsuleFont());
    // The pen was switched off for the borderless fill, and text drawn without a pen would not
    // show.
    painter.setPen(gradeColor);
    painter.drawText(capsule, Qt::AlignCenter, grade);

    const int left = textLeft(rect, indented);
    // The text stops 10 before the capsule, and a very narrow row gives 0 rather than a negative
    // width.
    const int width = std::max(0, capsule.left() - 10 - left);
    const int top = rect.top() + (rect.height() - 44) / 2;
    painter.setFont(nameFont());
    painter.setPen(Qt::white);
    const QFontMetrics nameMetrics(nameFont());
    painter.drawText(QRect(left, top, width, 17), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(qs(item->displayName), Qt::ElideRight, width));

    const QRect folderLine(left, top + 18, width, 14);
    ivraPaintSymbol(painter, "folder", QRectF(left, folderLine.center().y() - 4.75, 9.5, 9.5),
                    withAlpha(RescueVisualStyle::gold(), 0.85));
    painter.setFont(folderFont());
    painter.setPen(toQColor(IvraGlassTokens::textSecondary));
    // The folder symbol takes 9.5 of these 14, leaving a gap of 4.5 before the path.
    const int folderLeft = left + 14;
    const int folderWidth = std::max(0, width - 14);
    painter.drawText(QRect(folderLeft, folderLine.top(), folderWidth, folderLine.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(folderFont()).elidedText(qs(viewModel.displayFolderPath(*item)), Qt::ElideMiddle,
                                                           folderWidth));

    painter.setFont(detailFont());
    painter.setPen(toQColor(IvraGlassTokens::textMuted));
    painter.drawText(QRect(left, top + 32, width, 13), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(detailFont()).elidedText(qs(carvedItemDetailLine(*item)), Qt::ElideRight, width));
}

// Measures the caption exactly as paintHeader does, including its dependence on language and
// selection, so hitTest rebuilds the button at its painted size. A row without a group gives 0.
int CarvedItemDelegate::groupButtonCaptionWidth(int row) const {
    const auto* group = model_.groupAt(row);
    if (group == nullptr) return 0;
    const auto& viewModel = model_.viewModel();
    const bool full = groupFullySelected(viewModel.carvedItems.get(), group->indexes, viewModel.selectedCarveIDs.get());
    return QFontMetrics(capsuleFont()).horizontalAdvance(qs(groupSelectionCaption(full, viewModel.language.get())));
}

void CarvedItemDelegate::paintHeader(QPainter& painter, const QRect& rect, int row) const {
    const auto* group = model_.groupAt(row);
    if (group == nullptr) return;
    const auto& viewModel = model_.viewModel();
    const QRect band = rect.adjusted(0, 3, 0, -3);
    QColor fill = toQColor(IvraGlassTokens::surface1);
    // Scales the token's own opacity instead of replacing it: an alpha of 0.8 would become 0.52.
    fill.setAlphaF(fill.alphaF() * 0.65);
    painter.fillRect(band, fill);

    const bool collapsed = viewModel.collapsedFolderGroups->count(group->folder) > 0;
    const QRect chevron = carveHeaderChevronRect(rect);
    ivraPaintSymbol(painter, collapsed ? "chevron.right" : "chevron.down",
                    QRectF(chevron.left() + 4, rect.center().y() - 5, 10, 10), toQColor(IvraGlassTokens::textSecondary));
    ivraPaintSymbol(painter, "folder.fill", QRectF(chevron.right() + 1 + 8, rect.center().y() - 7, 14, 14),
                    RescueVisualStyle::gold());

    const bool full = groupFullySelected(viewModel.carvedItems.get(), group->indexes, viewModel.selectedCarveIDs.get());
    const QString caption = qs(groupSelectionCaption(full, viewModel.language.get()));
    const QRect button = carveHeaderButtonRect(rect, QFontMetrics(capsuleFont()).horizontalAdvance(caption));
    auto style = ivraGlassButtonPresentation(QSizeF(button.size()), false, false);
    // The presentation was asked for by size alone, so the shape has to be moved to the button's
    // place in this row.
    style.shape = QRectF(button);
    // Caps the radius at half the height, so a button 20 high gets at most 10.
    style.cornerRadius = std::min<qreal>(style.cornerRadius, button.height() / 2.0);
    ivraPaintButtonBackground(painter, style);
    painter.setFont(capsuleFont());
    painter.setPen(style.text);
    painter.drawText(button, Qt::AlignCenter, caption);

    // Skips the gap, the 14 wide folder symbol drawn above and a second gap; change these together
    // with that symbol's position.
    const int left = chevron.right() + 1 + 8 + 14 + 8;
    const QString count = QStringLiteral("(%1)").arg(group->indexes.size());
    const QFont countFont = ivraFont(IvraTextStyle::caption2);
    const int countWidth = QFontMetrics(countFont).horizontalAdvance(count);
    // The count's width is set aside first, so a long folder name is shortened and the count stays
    // whole. With the button at 400, left at 60 and a count 24 wide, the name gets 400 - 8 - 60 -
    // 8 - 24 = 300.
    const int available = std::max(0, button.left() - 8 - left - 8 - countWidth);
    const QFont keyFont = ivraFont(IvraTextStyle::caption, IvraFontWeight::bold);
    const QString key = QFontMetrics(keyFont).elidedText(qs(group->folder), Qt::ElideMiddle, available);
    // Measured after shortening, so the count follows the name as shown.
    const int keyWidth = QFontMetrics(keyFont).horizontalAdvance(key);
    painter.setFont(keyFont);
    painter.setPen(Qt::white);
    painter.drawText(QRect(left, rect.top(), keyWidth + 1, rect.height()), Qt::AlignLeft | Qt::AlignVCenter, key);
    painter.setFont(countFont);
    painter.setPen(toQColor(IvraGlassTokens::textSecondary));
    painter.drawText(QRect(left + keyWidth + 8, rect.top(), countWidth + 1, rect.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, count);
}

// The rectangle must be the one the row was painted in. A header reacts only on its chevron and
// button, while an item row has no dead area: whatever is not the circle counts as the row.
CarvedItemDelegate::Hit CarvedItemDelegate::hitTest(int row, const QRect& rect, const QPoint& position) const {
    const auto* entry = model_.rowAt(row);
    if (entry == nullptr || !rect.contains(position)) return Hit::none;
    if (entry->header) {
        if (carveHeaderChevronRect(rect).contains(position)) return Hit::chevron;
        if (carveHeaderButtonRect(rect, groupButtonCaptionWidth(row)).contains(position)) return Hit::groupButton;
        return Hit::none;
    }
    return carveRowCircleRect(rect, entry->indented).contains(position) ? Hit::circle : Hit::row;
}

bool CarvedItemDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    if (event->type() == QEvent::KeyPress) {
        // Space on the focused row is its selection circle (with or without Ctrl, as in other lists).
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Select) return false;
        // The key counts as handled only if the model reports a toggle; otherwise the view may
        // still act on it.
        return model_.toggleChecked(index.row());
    }
    // Clicks act on release, so the press is left to the view.
    if (event->type() != QEvent::MouseButtonRelease) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    auto& viewModel = model_.viewModel();
    const Hit hit = hitTest(index.row(), option.rect, mouse->position().toPoint());
    switch (hit) {
        case Hit::circle:
            model_.toggleChecked(index.row());
            return true;
        case Hit::row:
            // Passes a copy, so the argument does not depend on the model's list while the call
            // runs.
            if (const auto* item = model_.itemAt(index.row())) viewModel.inspectCarvedItem(RecoverableFileItem(*item));
            return true;
        case Hit::chevron:
            if (const auto* group = model_.groupAt(index.row())) viewModel.toggleFolderGroupExpanded(std::string(group->folder));
            return true;
        case Hit::groupButton:
            // The folder name is copied because group points into the model, whose groups may
            // change during the call.
            if (const auto* group = model_.groupAt(index.row())) viewModel.toggleFolderGroupSelection(std::string(group->folder));
            return true;
        case Hit::none: break;
    }
    return false;
}

// Only the folder line of an item row has a tooltip, giving in full the path that the row may
// shorten in the middle. Headers and other help events return false.
bool CarvedItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    const auto* entry = model_.rowAt(index.row());
    const auto* item = model_.itemAt(index.row());
    if (event->type() != QEvent::ToolTip || item == nullptr || entry == nullptr) return false;
    if (!folderLineRect(option.rect, entry->indented).contains(event->pos())) {
        // Removes a path still showing from the folder line once the pointer rests elsewhere in
        // the row; returning true marks the event as handled.
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), ivraPlainToolTip(qs(model_.viewModel().displayFolderPath(*item))), view);
    return true;
}

}  // namespace lumbra::app
