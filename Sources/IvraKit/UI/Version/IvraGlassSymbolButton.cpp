/*
 * Paints three small symbol buttons by hand on top of QAbstractButton, which supplies the click
 * handling and the pressed state. In each, sizeHint derives a fixed size from the symbol, its
 * padding or its label, and paintEvent lays out the same parts inside the size it was given, so
 * the two must change together. The glass button takes its look from the shared button
 * presentation, the capsule from ivraPaintHeaderCapsule, and the plain one paints nothing but its
 * symbol. A separate helper styles the bars of a scroll area.
 */
#include "IvraKit/UI/Version/IvraGlassSymbolButton.hpp"

#include <QFontMetricsF>
#include <QAbstractScrollArea>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

#include "IvraKit/UI/Components/IvraButtons.hpp"
#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"

namespace ivra::ui {

namespace {

constexpr qreal symbolGap = 5;

// Rounds up so that a fraction of a pixel never cuts content: 58.6 by 16.2 becomes 59 by 17.
QSize roundedUp(const QSizeF& size) {
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
}

}  // namespace

// The hairline goes on after the fill so that it stays visible, and its radius of half the height
// gives the same round ends as the capsule path.
void ivraPaintHeaderCapsule(QPainter& painter, const QRectF& bounds) {
    painter.fillPath(ivraCapsulePath(bounds), toQColor(IvraGlassTokens::surface2));
    ivraPaintHairline(painter, bounds, bounds.height() / 2, toQColor(IvraGlassTokens::borderSubtle));
}

// The font is kept in font_ and not set on the widget, so measuring and painting both have to pass
// it explicitly.
IvraGlassSymbolButton::IvraGlassSymbolButton(std::string symbol, const QString& text, QFont font, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), font_(std::move(font)) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A repaint is enough here: the symbol's side depends on the font, so another symbol does not
// change the size hint.
void IvraGlassSymbolButton::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    update();
}

// The symbol scales with the label's line height: a 16 pixel line gives a side of 13.6.
qreal IvraGlassSymbolButton::symbolSize() const { return QFontMetricsF(font_).height() * 0.85; }

QSize IvraGlassSymbolButton::sizeHint() const {
    // The button has no size to offer yet, so the style is asked for with a default one and then
    // serves to turn the content size into a button size.
    const IvraButtonPresentation style = ivraGlassButtonPresentation(QSizeF(), false, false);
    const QFontMetricsF metrics(font_);
    qreal width = symbolSize();
    // The gap counts only when there is a label. A side of 13.6 with a 40 pixel label needs 13.6 +
    // 5 + 40 = 58.6 pixels of content.
    if (!text().isEmpty()) width += symbolGap + metrics.horizontalAdvance(text());
    return roundedUp(ivraButtonSize(style, QSizeF(width, metrics.height())));
}

void IvraGlassSymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const IvraButtonPresentation style = ivraGlassButtonPresentation(size(), false, isDown());
    // Set before the first drawing call so that fill, border, symbol and label fade together.
    painter.setOpacity(style.opacity);
    painter.fillPath(ivraRoundedRectPath(style.shape, style.cornerRadius), style.fill);
    if (style.border) ivraPaintHairline(painter, style.shape, style.cornerRadius, *style.border);
    // What remains inside the padding holds the symbol at the left, centred vertically, and then
    // the label.
    const QRectF area = style.shape.marginsRemoved(style.padding);
    const qreal side = symbolSize();
    ivraPaintSymbol(painter, symbol_, QRectF(area.left(), area.center().y() - side / 2, side, side), style.text);
    if (text().isEmpty()) return;
    painter.setFont(font_);
    painter.setPen(style.text);
    const QRectF textArea(area.left() + side + symbolGap, area.top(), area.width() - side - symbolGap, area.height());
    // A button squeezed below its hint shortens the label with an ellipsis. With 10 pixels left
    // and a side of 13.6 the label's width would be -8.6, so it is held at 0.
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     QFontMetricsF(font_).elidedText(text(), Qt::ElideRight, std::max<qreal>(0, textArea.width())));
}

IvraSymbolCapsuleButton::IvraSymbolCapsuleButton(std::string symbol, qreal symbolSize, qreal horizontalPadding,
                                                 qreal verticalPadding, QWidget* parent)
    : QAbstractButton(parent),
      symbol_(std::move(symbol)),
      symbolSize_(symbolSize),
      horizontalPadding_(horizontalPadding),
      verticalPadding_(verticalPadding) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Padding counts on both sides: a symbol of 10 with paddings of 6.5 and 3 gives 23 by 16.
QSize IvraSymbolCapsuleButton::sizeHint() const {
    return roundedUp(QSizeF(symbolSize_ + 2 * horizontalPadding_, symbolSize_ + 2 * verticalPadding_));
}

void IvraSymbolCapsuleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    // The pressed look is a fade of the capsule and its symbol together, so the opacity has to be
    // set before either is painted.
    if (isDown()) painter.setOpacity(0.78);
    ivraPaintHeaderCapsule(painter, bounds);
    const QRectF symbol(bounds.center().x() - symbolSize_ / 2, bounds.center().y() - symbolSize_ / 2, symbolSize_,
                        symbolSize_);
    ivraPaintSymbol(painter, symbol_, symbol, toQColor(IvraGlassTokens::textSecondary));
}

IvraPlainSymbolButton::IvraPlainSymbolButton(std::string symbol, qreal symbolSize, QColor color, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), symbolSize_(symbolSize), color_(std::move(color)) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize IvraPlainSymbolButton::sizeHint() const { return roundedUp(QSizeF(symbolSize_, symbolSize_)); }

void IvraPlainSymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown()) painter.setOpacity(0.7);
    const QRectF bounds = rect();
    const QRectF symbol(bounds.center().x() - symbolSize_ / 2, bounds.center().y() - symbolSize_ / 2, symbolSize_, symbolSize_);
    // A pressed button keeps its base colour under the lowered opacity; the 20 percent brighter
    // shade applies to a pointer resting on it without a press.
    ivraPaintSymbol(painter, symbol_, symbol, underMouse() && !isDown() ? color_.lighter(120) : color_);
}

void ivraApplyDarkScrollBars(QAbstractScrollArea& area) {
    // Writes a colour in style sheet form, with red, green and blue as whole numbers from 0 to 255
    // and alpha as a fraction.
    const auto rgba = [](const IvraColor& color) {
        const QColor qt = toQColor(color);
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(qt.red()).arg(qt.green()).arg(qt.blue()).arg(qt.alphaF());
    };
    const QString sheet =
        QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 0; }"
                       "QScrollBar:horizontal { background: transparent; height: 10px; margin: 0 2px 2px 2px; }"
                       "QScrollBar::handle { background: %1; border-radius: 4px; min-height: 24px; min-width: 24px; }"
                       "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %2; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; background: transparent; border: none; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
            .arg(rgba(IvraGlassTokens::borderStrong), rgba(IvraColor{1, 1, 1, 0.42}));
    // The sheet goes on the two bars and not on the area, so scroll bars nested in the area's
    // content keep their own look.
    area.verticalScrollBar()->setStyleSheet(sheet);
    area.horizontalScrollBar()->setStyleSheet(sheet);
}

}  // namespace ivra::ui
