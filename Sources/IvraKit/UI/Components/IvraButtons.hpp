#pragma once
// The near-white call-to-action button and the translucent secondary button,
// each painted from a presentation that tests can compute without a display.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMarginsF>
#include <QRectF>

#include <optional>

class QPainter;
class QVariantAnimation;

namespace ivra::ui {

struct IvraButtonPresentation {
    QRectF shape;            ///< the rounded rectangle before `scale` is applied
    qreal cornerRadius = 0;
    QColor fill;
    std::optional<QColor> border;
    qreal borderWidth = 1;   ///< drawn inside the shape
    QColor text;
    QFont font;
    QMarginsF padding;       ///< around the one-line label
    qreal scale = 1;         ///< about the centre
    qreal opacity = 1;       ///< of the whole button
};

/// `pressProgress` runs from 0 (released) to 1 (pressed); values outside, and NaN, are clamped.
IvraButtonPresentation ivraPrimaryButtonPresentation(const QSizeF& size, qreal pressProgress);
IvraButtonPresentation ivraGlassButtonPresentation(const QSizeF& size, bool isActive, bool isPressed);
/// The plain style of small inline controls: no fill or border, the caption-2 font at
/// bold weight in `textSecondary` (a view may give it another colour or weight).
IvraButtonPresentation ivraPlainButtonPresentation(const QSizeF& size, bool isPressed);
/// A selectable chip: a capsule filled with `tint` at 0.28 and bordered with it (1.1 wide)
/// when selected, else `surface2` with a `borderSubtle` hairline 0.7 wide; white caption
/// text at semibold weight, inset 9 at the sides and 4 above and below.
IvraButtonPresentation ivraChipButtonPresentation(const QSizeF& size, bool isSelected, const QColor& tint, bool isPressed);
/// The label's one-line size plus the style's padding.
QSizeF ivraButtonSize(const IvraButtonPresentation& style, const QSizeF& labelSize);
/// Sets up `painter` for the style (opacity, scale about the centre) and paints the
/// button's rounded fill and hairline; the caller paints the content on top.
void ivraPaintButtonBackground(QPainter& painter, const IvraButtonPresentation& style);

/// Sets a kit button's caption as written. Qt would take an "&" for a keyboard
/// mnemonic ("Close & Remount" answering Alt+Space); the kit's buttons paint
/// their captions themselves and have no mnemonics, so none is grabbed.
void ivraSetButtonCaption(QAbstractButton& button, const QString& caption);

/// Alt+Space is the desktop's key for the window menu. Where the desktop
/// leaves it to the window (a bare X server, some window managers), Qt would
/// take it for a plain Space and press the focused button; from this call on
/// it presses no button of the application. Once, after the application exists.
void ivraKeepAltSpaceForTheDesktop();

/// Changes of the pressed state animate ease-out over this time.
inline constexpr int ivraPrimaryPressMilliseconds = 120;

class IvraPrimaryButton : public QAbstractButton {
public:
    explicit IvraPrimaryButton(const QString& text, QWidget* parent = nullptr);
    /// The caption as written (see ivraSetButtonCaption).
    void setText(const QString& text) { ivraSetButtonCaption(*this, text); }
    QSize sizeHint() const override;
    /// 0 released ... 1 pressed, following the animation.
    qreal pressProgress() const { return pressProgress_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    void animatePress(bool down);
    qreal pressProgress_ = 0;
    QVariantAnimation* animation_;
};

class IvraGlassButton : public QAbstractButton {
public:
    explicit IvraGlassButton(const QString& text, bool isActive = false, QWidget* parent = nullptr);
    /// The caption as written (see ivraSetButtonCaption).
    void setText(const QString& text) { ivraSetButtonCaption(*this, text); }
    QSize sizeHint() const override;
    bool isActive() const { return isActive_; }
    void setActive(bool active);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    bool isActive_;
};

}  // namespace ivra::ui
