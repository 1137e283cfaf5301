/*
 * Paints a combo box and a check box by hand in the kit's glass colours, leaving selection, the
 * popup and key handling to the Qt base classes. Each paint reads the widget's current state
 * (hover, focus, enabled, checked) and stores nothing, so a repaint is enough to show a change.
 * The size hints count the same insets as the paint code: change one without the other and
 * captions are elided or the box is too wide.
 */
#include "LumbraApp/Views/Shared/RescueGlassControls.hpp"

#include <QAbstractItemView>
#include <QImage>
#include <QPainter>

#include <algorithm>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

namespace lumbra::app {

using ivra::IvraGlassTokens;
using namespace ivra::ui;

RescueGlassComboBox::RescueGlassComboBox(QWidget* parent) : QComboBox(parent) {
    setCursor(Qt::PointingHandCursor);
    // Has Qt repaint the box when the pointer enters or leaves, which paintEvent needs for its
    // hover fill.
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(24);
    // The open list is a window of its own: it gets the dark surface and the accent for the current row.
    view()->setStyleSheet(QStringLiteral("QAbstractItemView { background: #2A1B2C; color: white; border: 1px solid %1;"
                                         " selection-background-color: %2; selection-color: black; outline: none; }")
                              .arg(rgba(toQColor(IvraGlassTokens::borderStrong)), rgba(RescueVisualStyle::accent())));
}

QSize RescueGlassComboBox::sizeHint() const {
    int widest = 0;
    for (int index = 0; index < count(); ++index) widest = std::max(widest, fontMetrics().horizontalAdvance(itemText(index)));
    // The 9 and 26 are the text insets of paintEvent, with 2 to spare: a widest choice of 100
    // gives 137, which leaves 102 for the text. An empty list gives 37.
    return {widest + 9 + 26 + 2, std::max(24, fontMetrics().height() + 10)};
}

void RescueGlassComboBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool hovered = underMouse() && isEnabled();
    painter.setPen(QPen(toQColor(hasFocus() ? IvraGlassTokens::borderStrong : IvraGlassTokens::borderSubtle), 1));
    painter.setBrush(toQColor(hovered ? IvraGlassTokens::surface3 : IvraGlassTokens::surface2));
    // Half a pixel inward puts the middle of the 1-wide pen on pixel centres, so the border is
    // sharp and not cut at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    const QColor textColor = toQColor(isEnabled() ? IvraGlassTokens::textPrimary : IvraGlassTokens::textMuted);
    // Ends 10 from the right edge and starts 6 after the text area, so a long choice cannot run
    // under it.
    const QRect chevron(width() - 20, (height() - 10) / 2, 10, 10);
    const QRect textRect = rect().adjusted(9, 0, -26, 0);
    painter.setFont(font());
    painter.setPen(textColor);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(currentText(), Qt::ElideRight, textRect.width()));
    ivra::ui::ivraPaintSymbol(painter, "chevron.down", chevron, toQColor(IvraGlassTokens::textSecondary));
}

namespace {
constexpr int boxSide = 16;
constexpr int gap = 8;
}  // namespace

RescueGlassCheckBox::RescueGlassCheckBox(QWidget* parent) : QCheckBox(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize RescueGlassCheckBox::sizeHint() const {
    const QFontMetrics metrics(font());
    // The box starts at x = 1, so the caption starts at 1 + 16 + 8 = 25; a hint of text width + 26
    // leaves it one unit to spare.
    return {boxSide + gap + metrics.horizontalAdvance(text()) + 2, std::max(boxSide + 2, metrics.height() + 2)};
}

void RescueGlassCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(1, (height() - boxSide) / 2.0, boxSide, boxSide);
    if (isChecked()) {
        painter.fillPath(ivraRoundedRectPath(box, 4), RescueVisualStyle::accent());
        const QSize mark(11, 11);
        QImage check = ivraSymbolImage("checkmark", mark, Qt::white, 2.0);
        // At a ratio of 2 the image is drawn at half its pixel size, so 22 pixels cover the 11
        // units that the centring below counts on.
        check.setDevicePixelRatio(2.0);
        painter.drawImage(QPointF(box.center().x() - mark.width() / 2.0, box.center().y() - mark.height() / 2.0), check);
    } else {
        painter.fillPath(ivraRoundedRectPath(box, 4), toQColor(IvraGlassTokens::surface1));
        ivraPaintHairlineWidth(painter, box, 4, toQColor(IvraGlassTokens::borderStrong), 1);
    }
    // Only the caption shows the disabled state; the box keeps its colours.
    painter.setPen(isEnabled() ? QColor(Qt::white) : toQColor(IvraGlassTokens::textMuted));
    painter.setFont(font());
    const QRectF caption(box.right() + gap, 0, width() - box.right() - gap, height());
    painter.drawText(caption, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, static_cast<int>(caption.width())));
}

}  // namespace lumbra::app
