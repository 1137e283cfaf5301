/*
 * Paints the vault tab's small controls with QPainter and builds the plain-text and symbol labels
 * used beside them. Setters store a look or a text and request a redraw; the paint handlers then
 * draw from that stored state and the widget's current size. A capsule's size hint and its
 * painting use the same font, padding and symbol measures, so the two have to change together.
 * Nothing here knows the view model: apart from the switch, which picks its own colours, callers
 * supply what is shown.
 */
#include "LumbraApp/Views/Vault/RecoveryVaultWidgets.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

namespace lumbra::app {

using namespace ivra::ui;

namespace {

// Half the height as radius turns both ends into half circles: a 40 by 20 rectangle gets radius
// 10. An inset rectangle gets a smaller radius in step, so a border stays parallel to the edge of
// the fill.
QPainterPath capsulePath(const QRectF& rect) {
    QPainterPath path;
    const qreal radius = rect.height() / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

}  // namespace

// MARK: capsule

VaultCapsule::VaultCapsule(Role role, QWidget* parent) : QAbstractButton(parent), role_(role) {
    // With a fixed policy the layout follows sizeHint(), so the updateGeometry() calls in the
    // setters are what resize a capsule.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (role_ == Role::badge) {
        // The class is a button in both roles, so a badge has to let clicks through to the widget
        // beneath and stay out of the Tab order.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    } else {
        setCursor(Qt::PointingHandCursor);
    }
}

void VaultCapsule::setLook(const Look& look) {
    look_ = look;
    // Font, padding and symbol change the size hint, while a new colour alone needs only the
    // repaint.
    updateGeometry();
    update();
}

void VaultCapsule::setCaption(const QString& caption) {
    // Re-reads pass the same caption again and again; returning early spares a new layout pass
    // each time.
    if (text() == caption) return;
    setText(caption);
    ivra::ui::ivraSetAccessibleName(this, caption);
    updateGeometry();
    update();
}

QSize VaultCapsule::sizeHint() const {
    const QFontMetricsF metrics(look_.font);
    qreal width = metrics.horizontalAdvance(text()) + 2 * look_.horizontalPadding;
    // A symbol adds its side and the gap, the same advance paintEvent() makes before the text.
    if (!look_.symbol.empty()) width += ivraButtonSymbolSide(look_.font) + ivraButtonSymbolGap;
    const qreal height = metrics.height() + 2 * look_.verticalPadding;
    // Rounded up so that the text is not cut: an advance of 40.2 with padding 10 gives 60.2, hence
    // 61.
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void VaultCapsule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity applies to fill, border, symbol and text alike. A disabled button whose look
    // opts out of fading is drawn at full strength.
    if (role_ == Role::button && !isEnabled() && look_.fadesWhenDisabled) painter.setOpacity(0.45);
    else if (role_ == Role::button && isDown()) painter.setOpacity(0.8);
    const QRectF bounds = QRectF(rect());
    painter.fillPath(capsulePath(bounds), look_.fill);
    if (look_.border) {
        // A pen straddles its path, so the outline moves in by half its width: 0.8 wide means 0.4
        // inwards, and the stroke stays inside the widget.
        const qreal half = look_.borderWidth / 2;
        painter.setPen(QPen(*look_.border, look_.borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(capsulePath(bounds.adjusted(half, half, -half, -half)));
    }
    qreal x = look_.horizontalPadding;
    if (!look_.symbol.empty()) {
        const qreal side = ivraButtonSymbolSide(look_.font);
        ivraPaintSymbol(painter, look_.symbol, QRectF(x, (bounds.height() - side) / 2, side, side), look_.textColor);
        x += side + ivraButtonSymbolGap;
    }
    painter.setFont(look_.font);
    painter.setPen(look_.textColor);
    painter.drawText(QRectF(x, 0, bounds.width() - x, bounds.height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                     text());
}

// MARK: switch

VaultSwitch::VaultSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void VaultSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At the hinted 34 by 20 the track is 32 by 18 and the knob 14 across. Its left edge is at 1 +
    // 2 = 3 when off and at 33 - 2 - 14 = 17 when on.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.fillPath(capsulePath(track), isChecked() ? RescueVisualStyle::success() : toQColor(ivra::IvraGlassTokens::surface3));
    painter.setPen(QPen(toQColor(ivra::IvraGlassTokens::borderSubtle), 0.8));
    painter.drawPath(capsulePath(track));
    const qreal knob = track.height() - 4;
    const qreal knobX = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(knobX, track.top() + 2, knob, knob));
}

// MARK: elided label

VaultElidedLabel::VaultElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {
    // Names come from disk: a name that looks like markup is still just a name.
    setTextFormat(Qt::PlainText);
    // An ignored width keeps a long name from widening the layout; the label takes the room it is
    // given and elides to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void VaultElidedLabel::setFullText(const QString& text) {
    if (full_ == text) return;
    full_ = text;
    setText(text);  // the size hint and accessible text follow the whole text
}

// The label's own minimum would be as wide as the whole text; 20 lets a layout with another size
// policy shrink it too.
QSize VaultElidedLabel::minimumSizeHint() const { return {20, QLabel::minimumSizeHint().height()}; }

void VaultElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    // Cut anew on each paint from the current width, so a resize needs no extra handling and full_
    // stays whole.
    const QString shown = QFontMetrics(font()).elidedText(full_, mode_, area.width());
    painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

// MARK: helpers

VaultRoundedBox::VaultRoundedBox(QWidget* parent) : QFrame(parent) {}

void VaultRoundedBox::setBox(const QColor& fill, const std::optional<QColor>& border, qreal borderWidth, qreal radius) {
    fill_ = fill;
    border_ = border;
    borderWidth_ = borderWidth;
    radius_ = radius;
    update();
}

void VaultRoundedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(bounds, radius_, radius_);
    painter.fillPath(shape, fill_);
    // Qt draws a pen of width 0 as a one-pixel line, so a zero width has to skip the outline.
    if (border_ && borderWidth_ > 0) {
        const qreal half = borderWidth_ / 2;
        QPainterPath outline;
        // The radius shrinks with the inset to keep the corners concentric: radius 10 and width
        // 0.7 give 9.65.
        outline.addRoundedRect(bounds.adjusted(half, half, -half, -half), radius_ - half, radius_ - half);
        painter.setPen(QPen(*border_, borderWidth_));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline);
    }
}

VaultRoundedBox* vaultRoundedFrame(const QString& name, const QColor& fill, const std::optional<QColor>& border,
                                   qreal borderWidth, int radius, QWidget* parent) {
    auto* box = new VaultRoundedBox(parent);
    box->setObjectName(name);
    box->setBox(fill, border, borderWidth, radius);
    return box;
}

QLabel* vaultLabel(const QFont& font, const QColor& color, QWidget* parent) {
    auto* text = new QLabel(parent);
    // Folder and file names come from disk: never interpreted as markup.
    text->setTextFormat(Qt::PlainText);
    text->setFont(font);
    QPalette palette = text->palette();
    // Setting the role without a colour group covers the disabled state as well, so the text keeps
    // this colour there.
    palette.setColor(QPalette::WindowText, color);
    text->setPalette(palette);
    return text;
}

void setVaultSymbol(QLabel* label, std::string_view symbol, int side, const QColor& color) {
    QPixmap pixmap = QPixmap::fromImage(ivraSymbolImage(symbol, QSize(side, side), color, 2.0));
    // Has to match the scale passed to ivraSymbolImage(), or the symbol would appear at the wrong
    // size.
    pixmap.setDevicePixelRatio(2.0);
    label->setPixmap(pixmap);
    // Replaces any width set before, so a caller wanting a wider slot sets it after this call.
    label->setFixedSize(side, side);
}

QLabel* vaultSymbolLabel(std::string_view symbol, int side, const QColor& color, QWidget* parent) {
    auto* icon = new QLabel(parent);
    setVaultSymbol(icon, symbol, side, color);
    return icon;
}

}  // namespace lumbra::app
