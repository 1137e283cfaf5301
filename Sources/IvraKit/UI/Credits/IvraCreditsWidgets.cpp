/*
 * Supplies the painted and styled building blocks that the credits views assemble: labels,
 * symbols, a status dot, a disclosure row, an error panel and a rule. The widgets hold no account
 * state; owners push values in through setters, and a setter that changes the look schedules a
 * repaint, adding a geometry update where the size hint depends on the value. Colours reach the
 * screen in two ways, as style sheet text built by rgba() for labels and rules, and as QColor
 * inside the paint handlers.
 */
#include "IvraKit/UI/Credits/IvraCreditsWidgets.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"

namespace ivra::ui::creditswidgets {

// Red, green and blue are written as 0 to 255 and alpha as a fraction, so opaque white gives
// "rgba(255,255,255,1)".
QString rgba(const IvraColor& color) {
    const QColor c = toQColor(color);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

QLabel* makeLabel(qreal pixelSize, const IvraColor& color, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(static_cast<int>(std::lround(pixelSize)));
    font.setWeight(weight);
    label->setFont(font);
    setLabelColor(label, color);
    return label;
}

// Replaces the label's entire style sheet, so any other rule set on it is lost. The transparent
// background lets painted panels show through.
void setLabelColor(QLabel* label, const IvraColor& color) {
    label->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(rgba(color)));
}

SymbolView::SymbolView(std::string symbol, int side, const IvraColor& color, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), side_(side), color_(color) {
    setFixedSize(side, side);
}

// Views pass the same values again on each reread, so an unchanged one returns early and costs no
// repaint.
void SymbolView::setSymbol(std::string symbol) {
    if (symbol == symbol_) return;
    symbol_ = std::move(symbol);
    update();
}

void SymbolView::setColor(const IvraColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    ivraPaintSymbol(painter, symbol_, QRectF(rect()), toQColor(color_));
}

HealthDot::HealthDot(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
    setFixedSize(diameter, diameter);
}

void HealthDot::setColor(const IvraColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

// The pen is switched off because an outline would reach past the widget's edge and be clipped;
// the fill alone touches all four sides.
void HealthDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(color_));
    painter.drawEllipse(QRectF(rect()));
}

// The title is not a parameter: it is the button's own text, set with setText(). The expanding
// width makes the empty part of the row clickable too.
DisclosureRow::DisclosureRow(qreal chevronPoints, const IvraColor& chevronColor, qreal textPoints,
                             const IvraColor& textColor, int spacing, QWidget* parent)
    : QAbstractButton(parent), chevronPoints_(chevronPoints), chevronColor_(chevronColor), titleColor_(textColor),
      spacing_(spacing) {
    titleFont_ = font();
    titleFont_.setPixelSize(static_cast<int>(std::lround(textPoints)));
    titleFont_.setWeight(QFont::Medium);
    trailingFont_ = font();
    trailingFont_.setPixelSize(11);
    trailingFont_.setWeight(QFont::Medium);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Turns the chevron and nothing else. A click does not change this state by itself, so the owner
// has to call this along with showing or hiding the content.
void DisclosureRow::setExpanded(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    update();
}

void DisclosureRow::setTrailingText(const QString& text) {
    if (text == trailing_) return;
    trailing_ = text;
    // The trailing text counts towards sizeHint(), so the layout must be told as well; update()
    // alone would repaint at the old size.
    updateGeometry();
    update();
}

void DisclosureRow::setTitleFont(qreal points, QFont::Weight weight, const IvraColor& color) {
    titleFont_.setPixelSize(static_cast<int>(std::lround(points)));
    titleFont_.setWeight(weight);
    titleColor_ = color;
    updateGeometry();
    update();
}

// Adds up the same parts that paintEvent() lays out. With chevron points 9 (rounded up to 10),
// spacing 6, a title 80 wide and a trailing text 24 wide, the width is 10 + 6 + 80 + 12 + 24 =
// 132; the 12 is the gap before the trailing text.
QSize DisclosureRow::sizeHint() const {
    const QFontMetricsF metrics(titleFont_);
    const qreal chevron = std::ceil(chevronPoints_ * 1.1);
    qreal width = chevron + spacing_ + metrics.horizontalAdvance(text());
    if (!trailing_.isEmpty()) width += 12 + QFontMetricsF(trailingFont_).horizontalAdvance(trailing_);
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(std::max(metrics.height(), chevron) + 4)));
}

QSize DisclosureRow::minimumSizeHint() const {
    // The title may elide in a narrow column; the chevron and trailing text stay whole.
    const QSize hint = sizeHint();
    // A hint of 132 is cut to 120, while a row that needs just 90 keeps 90 and is not forced
    // wider.
    return QSize(std::min(hint.width(), 120), hint.height());
}

// Places the chevron and the trailing text first and gives the title what is left. In a row 200
// wide with chevron 10, spacing 6 and trailing text 24, the title gets 200 - 10 - 6 - 37 = 147.
// Right-to-left layouts mirror all three positions.
void DisclosureRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal chevron = std::ceil(chevronPoints_ * 1.1);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    QRectF area(rect());
    const qreal chevronX = rtl ? area.right() - chevron : area.left();
    ivraPaintSymbol(painter, expanded_ ? "chevron.down" : "chevron.right",
                    QRectF(chevronX, area.center().y() - chevron / 2, chevron, chevron), toQColor(chevronColor_));
    qreal trailingWidth = 0;
    if (!trailing_.isEmpty()) {
        painter.setFont(trailingFont_);
        painter.setPen(toQColor(IvraGlassTokens::textSecondary));
        // One extra unit keeps rounding from clipping the last glyph. The gap of 12 is added after
        // drawing, so it narrows the title and not the trailing text's own box.
        trailingWidth = QFontMetricsF(trailingFont_).horizontalAdvance(trailing_) + 1;
        const QRectF trailingRect(rtl ? area.left() : area.right() - trailingWidth, area.top(), trailingWidth, area.height());
        painter.drawText(trailingRect, Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight), trailing_);
        trailingWidth += 12;
    }
    painter.setFont(titleFont_);
    painter.setPen(toQColor(titleColor_));
    // Clamped at 0, since a very narrow row would otherwise give a negative width for the
    // rectangle and the eliding.
    const qreal textWidth = std::max<qreal>(0, area.width() - chevron - spacing_ - trailingWidth);
    const QRectF textRect(rtl ? area.left() + trailingWidth : area.left() + chevron + spacing_, area.top(), textWidth,
                          area.height());
    const QString shown = QFontMetricsF(titleFont_).elidedText(text(), Qt::ElideRight, textWidth);
    painter.drawText(textRect, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft), shown);
}

// Measures the height at the layout's preferred width, not at its minimum width, where the buttons
// would wrap into more rows. Without a layout the default applies.
QSize WrappingRowHost::minimumSizeHint() const {
    QLayout* flow = layout();
    if (flow == nullptr) return QWidget::minimumSizeHint();
    const QSize minimum = flow->minimumSize();
    return QSize(minimum.width(), flow->heightForWidth(flow->sizeHint().width()));
}

ErrorBanner::ErrorBanner(qreal textPoints, int padding, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(6);
    auto* symbol = new SymbolView("exclamationmark.triangle.fill", 12, IvraGlassTokens::warning);
    // The column's stretch holds the symbol at the top, level with the first line, when the
    // message wraps; the 1 above it is a small optical offset.
    auto* symbolColumn = new QVBoxLayout;
    symbolColumn->setContentsMargins(0, 1, 0, 0);
    symbolColumn->addWidget(symbol);
    symbolColumn->addStretch(1);
    row->addLayout(symbolColumn);
    text_ = makeLabel(textPoints, IvraGlassTokens::textPrimary);
    text_->setObjectName(QStringLiteral("errorBannerText"));
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeading | Qt::AlignTop);  // beside the symbol, however tall the row gets
    text_->setTextFormat(Qt::PlainText);  // the store's text is shown as it is, never as markup
    row->addWidget(text_, 1);
}

// Setting a text triggers a new layout pass, so an equal one is skipped. Visibility is left to the
// owner: an empty message does not hide the banner.
void ErrorBanner::setMessage(const QString& message) {
    if (text_->text() != message) text_->setText(message);
}

QString ErrorBanner::message() const { return text_->text(); }

// Draws the tinted panel behind the children; the label's transparent background keeps the tint
// visible under the text.
void ErrorBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, toQColor(IvraGlassTokens::danger.withOpacity(0.16)));
}

// Only the height is fixed, so the rule stretches to its layout's width. It has no parent until
// the caller adds it to a layout.
QFrame* divider() {
    auto* line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:%1;border:none;").arg(rgba(IvraGlassTokens::borderSubtle)));
    return line;
}

}  // namespace ivra::ui::creditswidgets
