#include "IvraKit/UI/Version/IvraGlassSymbolButton.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "IvraKit/UI/Components/IvraButtons.hpp"
#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"

namespace ivra::ui {

namespace {

constexpr qreal symbolGap = 5;

QSize roundedUp(const QSizeF& size) {
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
}

}  // namespace

void ivraPaintHeaderCapsule(QPainter& painter, const QRectF& bounds) {
    painter.fillPath(ivraCapsulePath(bounds), toQColor(IvraGlassTokens::surface2));
    ivraPaintHairline(painter, bounds, bounds.height() / 2, toQColor(IvraGlassTokens::borderSubtle));
}

IvraGlassSymbolButton::IvraGlassSymbolButton(std::string symbol, const QString& text, QFont font, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), font_(std::move(font)) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void IvraGlassSymbolButton::setSymbol(std::string symbol) {
    symbol_ = std::move(symbol);
    update();
}

qreal IvraGlassSymbolButton::symbolSize() const { return QFontMetricsF(font_).height() * 0.85; }

QSize IvraGlassSymbolButton::sizeHint() const {
    const IvraButtonPresentation style = ivraGlassButtonPresentation(QSizeF(), false, false);
    const QFontMetricsF metrics(font_);
    qreal width = symbolSize();
    if (!text().isEmpty()) width += symbolGap + metrics.horizontalAdvance(text());
    return roundedUp(ivraButtonSize(style, QSizeF(width, metrics.height())));
}

void IvraGlassSymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const IvraButtonPresentation style = ivraGlassButtonPresentation(size(), false, isDown());
    painter.setOpacity(style.opacity);
    painter.fillPath(ivraRoundedRectPath(style.shape, style.cornerRadius), style.fill);
    if (style.border) ivraPaintHairline(painter, style.shape, style.cornerRadius, *style.border);
    const QRectF area = style.shape.marginsRemoved(style.padding);
    const qreal side = symbolSize();
    ivraPaintSymbol(painter, symbol_, QRectF(area.left(), area.center().y() - side / 2, side, side), style.text);
    if (text().isEmpty()) return;
    painter.setFont(font_);
    painter.setPen(style.text);
    const QRectF textArea(area.left() + side + symbolGap, area.top(), area.width() - side - symbolGap, area.height());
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

QSize IvraSymbolCapsuleButton::sizeHint() const {
    return roundedUp(QSizeF(symbolSize_ + 2 * horizontalPadding_, symbolSize_ + 2 * verticalPadding_));
}

void IvraSymbolCapsuleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    if (isDown()) painter.setOpacity(0.78);
    ivraPaintHeaderCapsule(painter, bounds);
    const QRectF symbol(bounds.center().x() - symbolSize_ / 2, bounds.center().y() - symbolSize_ / 2, symbolSize_,
                        symbolSize_);
    ivraPaintSymbol(painter, symbol_, symbol, toQColor(IvraGlassTokens::textSecondary));
}

}  // namespace ivra::ui
