/*
 * Draws the kit's buttons from plain values: a builder turns a size and state into a presentation
 * (shape, colours, font, padding, scale, opacity), and shared helpers paint or measure from it.
 * The primary and glass widgets keep only their own state and rebuild the presentation for each
 * paint, size hint and hit test, so the three agree on font, padding and corners. Press feedback
 * is animated for the primary button and immediate for the glass one. Caption and Alt+Space
 * helpers adjust the keyboard behaviour of Qt's buttons.
 */
#include "IvraKit/UI/Components/IvraButtons.hpp"

#include <QApplication>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QPointer>
#include <QKeySequence>
#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"

namespace ivra::ui {

namespace {

QRectF boundsOf(const QSizeF& size) { return QRectF(QPointF(0, 0), size); }

// The standard ease-out timing curve, a cubic Bézier through (0.58, 1).
QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

// Rounds up because rounding down would leave less room than the label measured and cut it with an
// ellipsis: 72.3 by 27 becomes 73 by 27.
QSize roundedUp(const QSizeF& size) {
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
}

// The background goes first and leaves its opacity and scale set on the painter, so the label
// fades and shrinks together with the shape.
void paintButton(QPainter& painter, const IvraButtonPresentation& style, const QString& text) {
    ivraPaintButtonBackground(painter, style);
    const QRectF labelArea = style.shape.marginsRemoved(style.padding);
    const QFontMetricsF metrics(style.font);
    // One line only: a label that does not fit is cut with an ellipsis, never wrapped.
    const QString shown = metrics.elidedText(text, Qt::ElideRight, std::max<qreal>(0, labelArea.width()));
    painter.setFont(style.font);
    painter.setPen(style.text);
    painter.drawText(labelArea, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

QSizeF labelSize(const QFont& font, const QString& text) {
    const QFontMetricsF metrics(font);
    return QSizeF(metrics.horizontalAdvance(text), metrics.height());
}

}  // namespace

// Changes the painter and does not restore it; a caller that goes on to draw something unscaled or
// opaque has to save and restore around the call. The opacity replaces the painter's current one
// rather than multiplying it.
void ivraPaintButtonBackground(QPainter& painter, const IvraButtonPresentation& style) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(style.opacity);
    const QPointF centre = style.shape.center();
    // Moving to the centre and back makes the shape shrink evenly from all sides: at scale 0.98 a
    // shape 100 wide spans 1 to 99. Without the moves it would shrink towards the top left corner.
    painter.translate(centre);
    painter.scale(style.scale, style.scale);
    painter.translate(-centre);
    painter.fillPath(ivraRoundedRectPath(style.shape, style.cornerRadius), style.fill);
    if (style.border) ivraPaintHairlineWidth(painter, style.shape, style.cornerRadius, *style.border, style.borderWidth);
}

// Blends from rest (0) to fully pressed (1): halfway, the fill's alpha is 0.89 and the scale 0.99.
// No border is set, so the background painter skips the hairline.
IvraButtonPresentation ivraPrimaryButtonPresentation(const QSizeF& size, qreal pressProgress) {
    const qreal progress = clampUnit(pressProgress);
    IvraButtonPresentation style;
    style.shape = boundsOf(size);
    style.cornerRadius = 9;
    style.fill = withAlpha(Qt::white, 0.96 + (0.82 - 0.96) * progress);
    style.text = withAlpha(Qt::black, 0.9);
    style.font = ivraFont(13, IvraFontWeight::semibold);
    style.padding = QMarginsF(14, 7, 14, 7);
    style.scale = 1.0 + (0.98 - 1.0) * progress;
    return style;
}

IvraButtonPresentation ivraGlassButtonPresentation(const QSizeF& size, bool isActive, bool isPressed) {
    IvraButtonPresentation style;
    style.shape = boundsOf(size);
    style.cornerRadius = 8;
    style.fill = toQColor(isActive ? IvraGlassTokens::surface3 : IvraGlassTokens::surface2);
    style.border = toQColor(isActive ? IvraGlassTokens::borderStrong : IvraGlassTokens::borderSubtle);
    style.text = toQColor(IvraGlassTokens::textPrimary);
    style.font = ivraFont(12.5, IvraFontWeight::medium);
    style.padding = QMarginsF(11, 6, 11, 6);
    style.opacity = isPressed ? 0.78 : 1.0;
    return style;
}

IvraButtonPresentation ivraPlainButtonPresentation(const QSizeF& size, bool isPressed) {
    IvraButtonPresentation style;
    style.shape = boundsOf(size);
    style.fill = Qt::transparent;
    style.text = toQColor(IvraGlassTokens::textSecondary);
    style.font = ivraFont(IvraTextStyle::caption2, IvraFontWeight::bold);
    style.padding = QMarginsF(2, 2, 2, 2);
    style.opacity = isPressed ? 0.7 : 1.0;
    return style;
}

// Half the height as radius gives round ends, 12 for a chip 24 high.
IvraButtonPresentation ivraChipButtonPresentation(const QSizeF& size, bool isSelected, const QColor& tint, bool isPressed) {
    IvraButtonPresentation style;
    style.shape = boundsOf(size);
    style.cornerRadius = size.height() / 2;
    QColor fill = tint;
    // Multiplies the tint's own alpha instead of replacing it, so a half-transparent tint fills at
    // 0.14, while the border keeps the full tint.
    fill.setAlphaF(tint.alphaF() * 0.28);
    style.fill = isSelected ? fill : toQColor(IvraGlassTokens::surface2);
    style.border = isSelected ? tint : toQColor(IvraGlassTokens::borderSubtle);
    style.borderWidth = isSelected ? 1.1 : 0.7;
    style.text = Qt::white;
    style.font = ivraFont(IvraTextStyle::caption, IvraFontWeight::semibold);
    style.padding = QMarginsF(9, 4, 9, 4);
    style.opacity = isPressed ? 0.78 : 1.0;
    return style;
}

QSizeF ivraButtonSize(const IvraButtonPresentation& style, const QSizeF& labelSize) {
    return QSizeF(labelSize.width() + style.padding.left() + style.padding.right(),
                  labelSize.height() + style.padding.top() + style.padding.bottom());
}

// Qt's setText turns an ampersand into an Alt shortcut, so "R&D" would claim Alt+D. Clearing the
// shortcut must come second, since setText installs it.
void ivraSetButtonCaption(QAbstractButton& button, const QString& caption) {
    button.QAbstractButton::setText(caption);
    button.setShortcut(QKeySequence());
}

namespace {

class AltSpaceGuard : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true swallows the event before the button sees it, so Alt+Space does not click a
    // focused button. Press and release are both held back, and other modifiers held along with
    // Alt make no difference. Events for objects that are not buttons pass through.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        return key->key() == Qt::Key_Space && key->modifiers().testFlag(Qt::AltModifier) &&
               qobject_cast<QAbstractButton*>(watched) != nullptr;
    }
};

}  // namespace

// Repeated calls install one filter per application, and a call without an application does
// nothing. The application owns the guard, so the QPointer clears when it is destroyed and a later
// application gets a new guard.
void ivraKeepAltSpaceForTheDesktop() {
    static QPointer<AltSpaceGuard> guard;
    if (qApp == nullptr || (guard && guard->parent() == qApp)) return;
    guard = new AltSpaceGuard(qApp);
    qApp->installEventFilter(guard);
}

IvraPrimaryButton::IvraPrimaryButton(const QString& text, QWidget* parent)
    : QAbstractButton(parent), animation_(new QVariantAnimation(this)) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    animation_->setDuration(ivraPrimaryPressMilliseconds);
    animation_->setEasingCurve(easeOut());
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        pressProgress_ = value.toReal();
        update();
    });
    connect(this, &QAbstractButton::pressed, this, [this] { animatePress(true); });
    connect(this, &QAbstractButton::released, this, [this] { animatePress(false); });
}

// Starts from the progress currently shown, so a release in mid-press turns back without a jump:
// let go at 0.4, it runs from 0.4 to 0.
void IvraPrimaryButton::animatePress(bool down) {
    animation_->stop();
    animation_->setStartValue(pressProgress_);
    animation_->setEndValue(down ? 1.0 : 0.0);
    animation_->start();
}

QSize IvraPrimaryButton::sizeHint() const {
    // An empty size will do here, because measuring reads only the font and padding, and neither
    // depends on size or press progress.
    const IvraButtonPresentation style = ivraPrimaryButtonPresentation(QSizeF(), 0);
    return roundedUp(ivraButtonSize(style, labelSize(style.font, text())));
}

// Tests the resting shape, not the shrunken one, so a pointer at the very edge does not fall
// outside as the button shrinks under it. Clicks in the cut-off corners miss.
bool IvraPrimaryButton::hitButton(const QPoint& position) const {
    const IvraButtonPresentation style = ivraPrimaryButtonPresentation(size(), 0);
    return ivraRoundedRectPath(style.shape, style.cornerRadius).contains(QPointF(position));
}

void IvraPrimaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintButton(painter, ivraPrimaryButtonPresentation(size(), pressProgress_), text());
}

IvraGlassButton::IvraGlassButton(const QString& text, bool isActive, QWidget* parent)
    : QAbstractButton(parent), isActive_(isActive) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
}

// A repaint is enough: being active changes only the fill and border colours, so the size hint
// stays the same.
void IvraGlassButton::setActive(bool active) {
    isActive_ = active;
    update();
}

QSize IvraGlassButton::sizeHint() const {
    const IvraButtonPresentation style = ivraGlassButtonPresentation(QSizeF(), isActive_, false);
    return roundedUp(ivraButtonSize(style, labelSize(style.font, text())));
}

bool IvraGlassButton::hitButton(const QPoint& position) const {
    const IvraButtonPresentation style = ivraGlassButtonPresentation(size(), isActive_, false);
    return ivraRoundedRectPath(style.shape, style.cornerRadius).contains(QPointF(position));
}

void IvraGlassButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintButton(painter, ivraGlassButtonPresentation(size(), isActive_, isDown()), text());
}

}  // namespace ivra::ui
