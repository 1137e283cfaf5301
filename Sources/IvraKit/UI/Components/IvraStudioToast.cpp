/*
 * Measures, lays out and paints a rounded message card with a status symbol and a close button,
 * and exposes it to assistive technology as an alert. Fonts, colours and limits come from one
 * presentation value, rebuilt wherever it is needed, so measuring and painting agree without
 * cached state. The host sets the message, asks for a size at the width it has, resizes the widget
 * and then announces it. The close button is a child that paints itself and only runs the host's
 * callback; the toast never hides itself.
 */
#include "IvraKit/UI/Components/IvraStudioToast.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"

namespace ivra::ui {

namespace {

qreal symbolSide(const IvraStudioToastPresentation& toast) { return QFontMetricsF(toast.font).height(); }
// Three quarters of the close font's line height, rounded to whole pixels so the button's size and
// its glyph use the same side.
qreal closeSide(const IvraStudioToastPresentation& toast) { return std::round(QFontMetricsF(toast.closeFont).height() * 0.75); }

/// The toast is an alert to assistive technology: a screen reader reads its
/// message when it appears, as it does for a system notification.
class ToastAccessibility final : public QAccessibleWidget {
public:
    explicit ToastAccessibility(QWidget* toast) : QAccessibleWidget(toast, QAccessible::AlertMessage) {}
    // The name is read from the toast at each query, so it follows the current message; other
    // kinds of text come from the base class.
    QString text(QAccessible::Text kind) const override {
        const auto* toast = static_cast<const IvraStudioToast*>(widget());
        if (kind == QAccessible::Name) return toast->message();
        return QAccessibleWidget::text(kind);
    }
};

// The toast declares no Q_OBJECT, so the class name Qt passes cannot tell it from a plain QWidget;
// the cast does. A null result leaves other objects to Qt's remaining factories.
QAccessibleInterface* toastAccessibility(const QString&, QObject* object) {
    if (auto* toast = dynamic_cast<IvraStudioToast*>(object)) return new ToastAccessibility(toast);
    return nullptr;
}

/// The bare symbol in the plain button style: no capsule behind it.
class CloseButton final : public QAbstractButton {
public:
    // Tab can reach the button, but a mouse click does not move the focus to it.
    explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    // The 6 extra pixels leave 3 on each side of the glyph as clickable room.
    QSize sizeHint() const override {
        const int side = static_cast<int>(closeSide(ivraStudioToastPresentation(false))) + 6;
        return QSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The close symbol's font and colour are the same for errors and successes, so either flag
        // would do here.
        const IvraStudioToastPresentation toast = ivraStudioToastPresentation(false);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A child widget does not inherit the opacity the toast sets on its own painter, so the
        // button applies it itself to fade together with the card.
        if (const auto* owner = dynamic_cast<const IvraStudioToast*>(parentWidget())) painter.setOpacity(owner->opacity());
        const qreal side = closeSide(toast);
        const QRectF glyph(QPointF((width() - side) / 2, (height() - side) / 2), QSizeF(side, side));
        ivraPaintSymbol(painter, toast.closeSymbol, glyph, isDown() ? toast.closeColor.darker(130) : toast.closeColor);
    }
};

// Lays the message out at `width`, at most `maxLines` lines (0: all); returns their total height.
qreal layoutLines(QTextLayout& layout, qreal width, int maxLines, int* linesNeeded) {
    // A word wider than the line, such as a long path, is broken inside instead of running out of
    // the card.
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    int count = 0;
    // Lines past the limit are still created, so the count covers the whole message, but they get
    // no position and add no height. A message of 5 lines with a limit of 3 returns the height of
    // 3 and reports 5.
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max<qreal>(1, width));
        ++count;
        if (maxLines == 0 || count <= maxLines) {
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
    }
    layout.endLayout();
    if (linesNeeded != nullptr) *linesNeeded = count;
    return y;
}

}  // namespace

// The flag changes only the symbol, its colour, the border and the line limit; every other value
// is shared by both kinds of toast.
IvraStudioToastPresentation ivraStudioToastPresentation(bool isError) {
    IvraStudioToastPresentation toast;
    toast.symbolName = isError ? "exclamationmark.triangle.fill" : "checkmark.circle.fill";
    toast.symbolColor = toQColor(isError ? IvraGlassTokens::warning : IvraGlassTokens::success);
    toast.font = ivraFont(IvraTextStyle::callout, IvraFontWeight::medium);
    toast.textColor = Qt::white;
    // An error's reason is often at its end, after a long path: it is never cut off.
    toast.maximumLines = isError ? 0 : 3;
    toast.padding = QMarginsF(14, 10, 14, 10);
    toast.background = withAlpha(Qt::black, 0.88);
    toast.border = isError ? withAlpha(toQColor(IvraGlassTokens::warning), 0.45) : toQColor(IvraGlassTokens::borderSubtle);
    toast.shadowColor = withAlpha(Qt::black, 0.42);
    toast.shadowOffset = QPointF(0, 5);
    toast.closeSymbol = "xmark";
    toast.closeFont = ivraFont(IvraTextStyle::caption, IvraFontWeight::bold);
    toast.closeColor = toQColor(IvraGlassTokens::textSecondary);
    return toast;
}

// The margins follow the shadow's radius of 14 and its shift of 5 down: it needs 14 at the sides,
// 9 above and 19 below, which 10 and 20 cover. A larger radius or offset in the presentation needs
// larger margins here.
QMargins ivraStudioToastShadowMargins() { return QMargins(14, 10, 14, 20); }

IvraStudioToast::IvraStudioToast(std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), close_(new CloseButton(this)) {
    // Factories are global to the process, so a static initialiser installs this one with the
    // first toast and later toasts skip it.
    static const bool accessibilityInstalled = [] {
        QAccessible::installFactory(toastAccessibility);
        return true;
    }();
    (void)accessibilityInstalled;
    setAttribute(Qt::WA_TranslucentBackground);
    // Needs close_, which the initialiser list has already created.
    setLanguage(IvraLanguage::current());
    connect(close_, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] {
        if (onClose) onClose();
    });
}

void IvraStudioToast::setLanguage(IvraLanguage language) {
    const QString name = QString::fromStdString(ivraText("Close", "Kapat", std::nullopt, language));
    // Qt announces every name it is given as a change: only a new one is given.
    if (close_->toolTip() != name) close_->setToolTip(name);
    ivraSetAccessibleName(close_, name);
}

// A repeated message changes nothing and is not announced here, so the host must call announce()
// itself when the same text appears again. updateGeometry() tells a layout that the size hint has
// changed; the widget does not resize itself.
void IvraStudioToast::setMessage(const QString& message, bool isError) {
    if (message == message_ && isError == isError_) return;
    message_ = message;
    isError_ = isError;
    ivraSetAccessibleName(this, message);
    updateGeometry();
    update();
}

void IvraStudioToast::announce() {
    ++announcements_;
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

// Takes off exactly what sizeForWidth adds up as its fixed width. The two must change together, or
// the text would wrap at another width than the one its height was measured for.
qreal IvraStudioToast::textWidthFor(qreal cardWidth) const {
    const IvraStudioToastPresentation toast = ivraStudioToastPresentation(isError_);
    return cardWidth - toast.padding.left() - toast.padding.right() - symbolSide(toast) - close_->sizeHint().width() -
           2 * toast.spacing;
}

QSize IvraStudioToast::sizeForWidth(int availableWidth) const {
    const IvraStudioToastPresentation toast = ivraStudioToastPresentation(isError_);
    const QMargins shadow = ivraStudioToastShadowMargins();
    const qreal fixedWidth = toast.padding.left() + toast.padding.right() + symbolSide(toast) +
                             close_->sizeHint().width() + 2 * toast.spacing;
    // The extra pixel keeps a message that just fits on one line from wrapping through rounding.
    const qreal natural = fixedWidth + QFontMetricsF(toast.font).horizontalAdvance(message_) + 1;
    // The card takes the message's natural width, capped by the maximum of 620 and by the room
    // left inside the shadow margins. With 400 available the cap is 400 - 14 - 14 = 372. The lower
    // bound, 40 pixels of text, is applied last and wins, so in a very narrow host the result can
    // be wider than availableWidth.
    const qreal cardWidth =
        std::max(fixedWidth + 40, std::min({natural, toast.maximumWidth, qreal(availableWidth - shadow.left() - shadow.right())}));
    QTextLayout layout(message_, toast.font);
    const qreal textHeight = layoutLines(layout, textWidthFor(cardWidth), toast.maximumLines, nullptr);
    // The symbol and the close button set the least height, so a one-line message does not cut
    // them off.
    const qreal content = std::max({textHeight, symbolSide(toast), qreal(close_->sizeHint().height())});
    const qreal cardHeight = content + toast.padding.top() + toast.padding.bottom();
    return QSize(static_cast<int>(std::ceil(cardWidth)) + shadow.left() + shadow.right(),
                 static_cast<int>(std::ceil(cardHeight)) + shadow.top() + shadow.bottom());
}

// A width far beyond any real one, so that only the presentation's maximum limits the card.
QSize IvraStudioToast::sizeHint() const { return sizeForWidth(100000); }

void IvraStudioToast::setOpacity(qreal opacity) {
    const qreal clamped = std::clamp<qreal>(opacity, 0, 1);
    // Fades call this often; an unchanged value after clamping costs no repaint.
    if (clamped == opacity_) return;
    opacity_ = clamped;
    update();
    // The button paints with the toast's opacity, so it has to be redrawn with it.
    close_->update();
}

QRectF IvraStudioToast::cardRect() const { return QRectF(rect().marginsRemoved(ivraStudioToastShadowMargins())); }

// Counts the lines past the limit too, so a result above maximumLines means the painted message is
// cut short.
int IvraStudioToast::lineCount() const {
    const IvraStudioToastPresentation toast = ivraStudioToastPresentation(isError_);
    QTextLayout layout(message_, toast.font);
    int lines = 0;
    layoutLines(layout, textWidthFor(cardRect().width()), toast.maximumLines, &lines);
    return lines;
}

void IvraStudioToast::resizeEvent(QResizeEvent* event) {
    const IvraStudioToastPresentation toast = ivraStudioToastPresentation(isError_);
    const QRectF card = cardRect();
    const QSize closeSize = close_->sizeHint();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The button sits at the trailing edge: right in left-to-right layouts, left in right-to-left
    // ones. paintEvent mirrors the symbol and the text to match.
    const qreal left = rtl ? card.left() + toast.padding.left() : card.right() - toast.padding.right() - closeSize.width();
    close_->setGeometry(QRect(QPoint(static_cast<int>(left),
                                     static_cast<int>(card.center().y() - closeSize.height() / 2.0)),
                              closeSize));
    QWidget::resizeEvent(event);
}

void IvraStudioToast::paintEvent(QPaintEvent*) {
    const IvraStudioToastPresentation toast = ivraStudioToastPresentation(isError_);
    const QRectF card = cardRect();
    if (card.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setOpacity(opacity_);
    const QPainterPath shape = ivraRoundedRectPath(card, toast.cornerRadius);
    const QImage shadow = ivraSoftShadow(shape, toast.shadowColor, toast.shadowRadius, devicePixelRatioF());
    // The shadow image starts one radius outside the card, so its origin moves out by that much
    // before the downward offset is added.
    painter.drawImage(card.topLeft() - QPointF(toast.shadowRadius, toast.shadowRadius) + toast.shadowOffset, shadow);
    painter.fillPath(shape, toast.background);
    ivraPaintHairline(painter, card, toast.cornerRadius, toast.border);

    const QRectF content = card.marginsRemoved(toast.padding);
    const qreal side = symbolSide(toast);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRectF symbol(QPointF(rtl ? content.right() - side : content.left(), content.center().y() - side / 2), QSizeF(side, side));
    ivraPaintSymbol(painter, toast.symbolName, symbol, toast.symbolColor);
    // Derived from the card as in sizeForWidth, so the lines break where they were measured.
    const qreal textWidth = textWidthFor(card.width());
    QTextLayout layout(message_, toast.font);
    const qreal textHeight = layoutLines(layout, textWidth, toast.maximumLines, nullptr);
    // The text starts after whichever item is on its left: the close button in right-to-left
    // layouts, otherwise the symbol.
    const qreal textLeft = rtl ? content.left() + close_->width() + toast.spacing : symbol.right() + toast.spacing;
    painter.setPen(toast.textColor);
    // Only the lines within the limit were positioned: later ones are never drawn.
    const QPointF origin(textLeft, content.center().y() - textHeight / 2);
    const int drawn = toast.maximumLines == 0 ? layout.lineCount() : std::min(layout.lineCount(), toast.maximumLines);
    for (int index = 0; index < drawn; ++index) {
        const QTextLine line = layout.lineAt(index);
        if (index == drawn - 1 && layout.lineCount() > drawn) {
            // The last line shown ends in an ellipsis when the message goes on.
            painter.setFont(toast.font);
            const QString rest = message_.mid(line.textStart());
            const QRectF box(origin + line.position(), QSizeF(textWidth, line.height()));
            painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                             QFontMetricsF(toast.font).elidedText(rest, Qt::ElideRight, textWidth));
        } else {
            line.draw(&painter, origin);
        }
    }
}

}  // namespace ivra::ui
