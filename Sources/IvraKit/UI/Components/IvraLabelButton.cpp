/*
 * Sizes, hit-tests and paints a button holding a symbol, or a spinner while busy, and a label.
 * presentation() derives the style from the kind and current state, and sizeHint, hitButton and
 * paintEvent each ask for it anew, so no style is stored that could go stale. Setters change a
 * field and request a repaint, plus new geometry where the ideal size may change. The timer only
 * triggers repaints; the spinner's angle comes from the time elapsed since setBusy.
 */
#include "IvraKit/UI/Components/IvraLabelButton.hpp"

#include <QDateTime>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Components/IvraSpinner.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraPlainText.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"

namespace ivra::ui {

// Rounded to a whole unit: a font 20 high gives a side of 16.
qreal ivraButtonSymbolSide(const QFont& font) { return std::round(QFontMetricsF(font).height() * 0.8); }

IvraLabelButtonLayout ivraLabelButtonLayout(const IvraButtonPresentation& style, const QSizeF& size, bool hasSymbol,
                                            const QString& text) {
    IvraLabelButtonLayout layout;
    const QFontMetricsF metrics(style.font);
    const qreal side = ivraButtonSymbolSide(style.font);
    const qreal textWidth = text.isEmpty() ? 0 : metrics.horizontalAdvance(text);
    // The gap counts only between two parts: a 16 symbol, gap 6 and 40 of text make 62, which
    // starts 19 into an area 100 wide.
    const qreal content = (hasSymbol ? side : 0) + (hasSymbol && !text.isEmpty() ? ivraButtonSymbolGap : 0) + textWidth;
    const QRectF area = QRectF(QPointF(0, 0), size).marginsRemoved(style.padding);
    // Centred as a group; a label that does not fit starts at the padding and is elided.
    qreal x = area.left() + std::max<qreal>(0, (area.width() - content) / 2);
    if (hasSymbol) {
        layout.symbol = QRectF(x, area.center().y() - side / 2, side, side);
        x += side + (text.isEmpty() ? 0 : ivraButtonSymbolGap);
    }
    // The label gets all the room up to the right padding, not just its text's width. With no room
    // left the width is 0, the rectangle counts as empty and paintEvent skips the text.
    if (!text.isEmpty()) layout.label = QRectF(x, area.top(), std::max<qreal>(0, area.right() - x), area.height());
    return layout;
}

IvraLabelButton::IvraLabelButton(IvraButtonKind kind, std::string symbol, const QString& text, QWidget* parent)
    : QAbstractButton(parent), kind_(kind), symbol_(std::move(symbol)) {
    ivraSetButtonCaption(*this, text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // About 30 repaints a second while the timer runs.
    spinnerTimer_.setInterval(33);
    connect(&spinnerTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // Has to follow the caption, because the name is read from text().
    updateName();
}

void IvraLabelButton::setSymbol(std::string symbol) {
    if (symbol == symbol_) return;
    symbol_ = std::move(symbol);
    updateGeometry();
    update();
}

void IvraLabelButton::setLabel(const QString& text) {
    if (text == this->text()) return;
    ivraSetButtonCaption(*this, text);
    updateName();
    updateGeometry();
}

void IvraLabelButton::setHelp(const QString& help) {
    if (help == help_) return;
    help_ = help;
    ivraSetPlainToolTip(*this, help);
    updateName();
}

// The label wins; the help text names the button only while there is no label, so both setters
// call this.
void IvraLabelButton::updateName() { ivraSetAccessibleName(this, text().isEmpty() ? help_ : text()); }

void IvraLabelButton::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    // A busy button takes no clicks; it is not disabled, so it keeps its look.
    setAttribute(Qt::WA_TransparentForMouseEvents, busy);
    // Restarted on each change to busy, so the spinner's elapsed time begins at zero.
    if (busy) spinnerStart_ = QDateTime::currentMSecsSinceEpoch();
    updateSpinnerTimer();
    // Being busy reserves the symbol's place even without a symbol, so a label-only button grows
    // by the symbol side plus the gap.
    updateGeometry();
    update();
}

void IvraLabelButton::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    update();
}

void IvraLabelButton::setFillsWidth(bool fills) {
    setSizePolicy(fills ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void IvraLabelButton::setLabelFont(const QFont& font) {
    labelFont_ = font;
    updateGeometry();
    update();
}

void IvraLabelButton::setLabelColor(const QColor& color) {
    labelColor_ = color;
    update();
}

void IvraLabelButton::setTint(const QColor& tint) {
    tint_ = tint;
    update();
}

// Keeps the timer running only while the button is both busy and visible. setBusy, showEvent and
// hideEvent each call it, since any of them can change one of the two conditions; a hidden busy
// button resumes when shown.
void IvraLabelButton::updateSpinnerTimer() {
    if (busy_ && isVisible()) spinnerTimer_.start();
    else spinnerTimer_.stop();
}

void IvraLabelButton::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    updateSpinnerTimer();
}

void IvraLabelButton::hideEvent(QHideEvent* event) {
    QAbstractButton::hideEvent(event);
    updateSpinnerTimer();
}

IvraButtonPresentation IvraLabelButton::presentation() const {
    // The last branch is glass. The active state reaches only chip and glass, and the tint only
    // chip.
    IvraButtonPresentation style = kind_ == IvraButtonKind::primary ? ivraPrimaryButtonPresentation(size(), isDown() ? 1 : 0)
                                   : kind_ == IvraButtonKind::plain ? ivraPlainButtonPresentation(size(), isDown())
                                   : kind_ == IvraButtonKind::chip  ? ivraChipButtonPresentation(size(), active_, tint_, isDown())
                                                                    : ivraGlassButtonPresentation(size(), active_, isDown());
    // The overrides come after the style is chosen, so measuring and painting both see the
    // replaced font.
    if (labelFont_) style.font = *labelFont_;
    if (labelColor_) style.text = *labelColor_;
    // Multiplied rather than set, so a style's own opacity still counts: 0.8 becomes 0.36.
    if (!isEnabled()) style.opacity *= 0.45;
    return style;
}

QSize IvraLabelButton::sizeHint() const {
    const IvraButtonPresentation style = presentation();
    const QFontMetricsF metrics(style.font);
    // Must stay the same test that paintEvent passes to the layout; otherwise the label would be
    // placed in a width measured for other contents.
    const bool hasSymbol = busy_ || !symbol_.empty();
    const qreal side = ivraButtonSymbolSide(style.font);
    qreal width = hasSymbol ? side : 0;
    if (!text().isEmpty()) width += (hasSymbol ? ivraButtonSymbolGap : 0) + metrics.horizontalAdvance(text());
    const QSizeF size = ivraButtonSize(style, QSizeF(width, std::max(metrics.height(), side)));
    // Rounded up, because losing a fraction of a unit could be enough to elide a label that should
    // fit.
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
}

bool IvraLabelButton::hitButton(const QPoint& position) const {
    const IvraButtonPresentation style = presentation();
    // Tests the drawn outline, so a click in the cut-off corner of the widget's rectangle does not
    // press it.
    return ivraRoundedRectPath(style.shape, style.cornerRadius).contains(QPointF(position));
}

void IvraLabelButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const IvraButtonPresentation style = presentation();
    ivraPaintButtonBackground(painter, style);
    const IvraLabelButtonLayout layout = ivraLabelButtonLayout(style, size(), busy_ || !symbol_.empty(), text());
    if (busy_) {
        // The spinner has its own fixed side and is centred on the symbol's place instead of
        // filling it.
        const qreal side = ivraSpinnerSide(IvraSpinnerSize::mini);
        const QRectF spinner(layout.symbol.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
        ivraPaintSpinner(painter, spinner, ivraSpinnerAngle(QDateTime::currentMSecsSinceEpoch() - spinnerStart_), style.text);
    } else if (!symbol_.empty()) {
        ivraPaintSymbol(painter, symbol_, layout.symbol, style.text);
    }
    if (!layout.label.isEmpty()) {
        const QFontMetricsF metrics(style.font);
        painter.setFont(style.font);
        painter.setPen(style.text);
        painter.drawText(layout.label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         metrics.elidedText(text(), Qt::ElideRight, layout.label.width()));
    }
}

}  // namespace ivra::ui
