/*
 * Draws a one-line status message in a dark capsule over a soft shadow. The message and its kind
 * are fixed at construction, and the widget keeps no other state. sizeHint and paintEvent both
 * start from the same presentation and shadow margins, so at its hinted size the text fits whole;
 * in a narrower widget it is elided.
 */
#include "IvraKit/UI/Components/IvraToastBanner.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"

namespace ivra::ui {

// Errors and successes differ only in the symbol and its colour.
IvraToastPresentation ivraToastPresentation(bool isError) {
    IvraToastPresentation toast;
    toast.symbolName = isError ? "exclamationmark.triangle.fill" : "checkmark.circle.fill";
    toast.iconColor = toQColor(isError ? IvraGlassTokens::warning : IvraGlassTokens::success);
    toast.font = ivraFont(IvraTextStyle::callout, IvraFontWeight::medium);
    // The symbol sits at the text's size, as a symbol set in the same style would.
    const qreal iconSide = ivraTextStyleSpec(IvraTextStyle::callout).pixelSize + 2;
    toast.iconSize = QSizeF(iconSide, iconSide);
    toast.textColor = Qt::white;
    toast.padding = QMarginsF(16, 10, 16, 10);
    toast.background = withAlpha(Qt::black, 0.84);
    toast.border = toQColor(IvraGlassTokens::borderSubtle);
    toast.shadowColor = withAlpha(Qt::black, 0.35);
    toast.shadowRadius = 12;
    toast.shadowOffset = QPointF(0, 4);
    return toast;
}

// The shadow has a radius of 12 and is shifted 4 down, so it needs 12 at the sides, 12 - 4 = 8
// above and 12 + 4 = 16 below. Change these together with the presentation's radius and offset.
QMargins ivraToastShadowMargins() { return QMargins(12, 8, 12, 16); }

IvraToastBanner::IvraToastBanner(const QString& message, bool isError, QWidget* parent)
    : QWidget(parent), message_(message), isError_(isError) {
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize IvraToastBanner::sizeHint() const {
    const IvraToastPresentation toast = ivraToastPresentation(isError_);
    const QFontMetricsF metrics(toast.font);
    const qreal textWidth = message_.isEmpty() ? 0 : metrics.horizontalAdvance(message_);
    // Without a message the gap goes as well, leaving the icon between equal paddings.
    const qreal gap = message_.isEmpty() ? 0 : toast.spacing;
    const qreal contentHeight = std::max(metrics.height(), toast.iconSize.height());
    const QMargins shadow = ivraToastShadowMargins();
    const qreal width = toast.padding.left() + toast.iconSize.width() + gap + textWidth + toast.padding.right();
    const qreal height = toast.padding.top() + contentHeight + toast.padding.bottom();
    // Rounded up, since a fraction of a pixel lost here would be enough to elide the message.
    return QSize(static_cast<int>(std::ceil(width)) + shadow.left() + shadow.right(),
                 static_cast<int>(std::ceil(height)) + shadow.top() + shadow.bottom());
}

QRectF IvraToastBanner::capsuleRect() const { return QRectF(rect().marginsRemoved(ivraToastShadowMargins())); }

void IvraToastBanner::paintEvent(QPaintEvent*) {
    const IvraToastPresentation toast = ivraToastPresentation(isError_);
    const QRectF capsule = capsuleRect();
    // A widget no larger than its shadow margins has no capsule to draw.
    if (capsule.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QPainterPath shape = ivraCapsulePath(capsule);
    const QImage shadow = ivraSoftShadow(shape, toast.shadowColor, toast.shadowRadius, devicePixelRatioF());
    // The image begins one radius outside the capsule, so it is moved out by that before the
    // offset applies.
    painter.drawImage(shape.boundingRect().topLeft() - QPointF(toast.shadowRadius, toast.shadowRadius) + toast.shadowOffset, shadow);
    painter.fillPath(shape, toast.background);
    // Half the height as corner radius makes the hairline follow the capsule's round ends.
    ivraPaintHairline(painter, capsule, capsule.height() / 2, toast.border);

    const QRectF content = capsule.marginsRemoved(toast.padding);
    const QRectF icon(QPointF(content.left(), content.center().y() - toast.iconSize.height() / 2), toast.iconSize);
    ivraPaintSymbol(painter, toast.symbolName, icon, toast.iconColor);
    if (message_.isEmpty()) return;
    // In a widget too narrow for any text the width stops at 0 instead of turning negative.
    const QRectF textArea(icon.right() + toast.spacing, content.top(), std::max<qreal>(0, content.right() - icon.right() - toast.spacing),
                          content.height());
    const QFontMetricsF metrics(toast.font);
    painter.setFont(toast.font);
    painter.setPen(toast.textColor);
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(message_, Qt::ElideRight, textArea.width()));
}

}  // namespace ivra::ui
