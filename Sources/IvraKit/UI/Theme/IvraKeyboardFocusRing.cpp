#include "IvraKit/UI/Theme/IvraKeyboardFocusRing.hpp"

#include <cmath>

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTextEdit>
#include <QWidget>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"

namespace ivra::ui {

namespace {

constexpr qreal ringOutset = 3;
constexpr qreal ringWidth = 2;
constexpr qreal ringCornerRadius = 10;

bool marksItsOwnFocus(const QWidget* widget) {
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractItemView*>(widget) ||
        qobject_cast<const QAbstractSpinBox*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
        qobject_cast<const QPlainTextEdit*>(widget))
        return true;
    for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
        if (at->property(ivraDrawsOwnFocusProperty).toBool()) return true;
        if (at->isWindow()) break;
    }
    return false;
}

/// The ring itself: a child of the focused control's window, above its
/// siblings, that lets every mouse event through.
class FocusRingOverlay final : public QWidget {
public:
    explicit FocusRingOverlay(QWidget* window) : QWidget(window) {
        setObjectName(QStringLiteral("ivraKeyboardFocusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TranslucentBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal inset = ringWidth / 2;
        const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        ivraPaintHairlineWidth(painter, ring, ringCornerRadius, ivraKeyboardFocusRingColor(), ringWidth);
    }
};

/// Whether the last input that could move the focus was Tab or Backtab (not a
/// click): Qt keeps no such flag a widget can read reliably for every way a
/// click moves the focus, so the follower keeps it.
bool lastFocusMoveByKeyboard = false;

/// Follows the focus: moves the ring of the focused control's window to it,
/// and keeps it there while the control or any of its ancestors moves,
/// resizes or hides. A scroll area scrolls by moving its content, a layout by
/// moving a container: neither moves the control itself.
class FocusRingFollower final : public QObject {
public:
    explicit FocusRingFollower(QObject* parent) : QObject(parent) {
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Tab || key == Qt::Key_Backtab) lastFocusMoveByKeyboard = true;
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (lastFocusMoveByKeyboard) {
                lastFocusMoveByKeyboard = false;
                hide();
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
            if (carriesTarget(watched)) place();
            break;
        default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool carriesTarget(QObject* watched) const {
        QWidget* target = target_.data();
        if (target == nullptr || !watched->isWidgetType()) return false;
        const auto* widget = static_cast<QWidget*>(watched);
        return widget == target || widget->isAncestorOf(target);
    }

    void follow(QWidget* now) {
        target_ = now;
        place();
        // A scroll area scrolls a control reached by Tab into view only when
        // some of it is hidden: one wholly shown against the viewport's edge
        // would keep its ring cut there. Once the area has done its part, the
        // ring is brought into view as well.
        if (lastFocusMoveByKeyboard) QMetaObject::invokeMethod(this, [this] { revealRing(); }, Qt::QueuedConnection);
    }

    void revealRing() {
        QWidget* target = target_.data();
        if (!target || !target->isVisible() || !ivraKeyboardFocusRingShows(target)) return;
        const int outset = static_cast<int>(std::ceil(ringOutset));
        for (QWidget* at = target->parentWidget(); at != nullptr && !at->isWindow(); at = at->parentWidget()) {
            auto* area = qobject_cast<QScrollArea*>(at->parentWidget());
            if (area == nullptr || area->viewport() != at || area->widget() == nullptr) continue;
            const QRect ring = QRect(target->mapTo(area->widget(), QPoint(0, 0)), target->size())
                                   .adjusted(-outset, -outset, outset, outset);
            area->ensureVisible(ring.center().x(), ring.center().y(), ring.width() / 2 + 1, ring.height() / 2 + 1);
        }
        place();
    }

    void hide() {
        if (ring_) ring_->hide();
    }

    void place() {
        QWidget* target = target_.data();
        if (!target || !target->isVisible() || !ivraKeyboardFocusRingShows(target)) {
            hide();
            return;
        }
        if (!ring_ || ring_->parentWidget() != target->window()) {
            delete ring_.data();
            ring_ = new FocusRingOverlay(target->window());
        }
        const std::optional<QRect> visible = ivraKeyboardFocusRingVisibleArea(target);
        if (!visible) {
            hide();
            return;
        }
        const QRect ring = ivraKeyboardFocusRingRect(target).toAlignedRect();
        ring_->setGeometry(ring);
        // Cut at the edges of the scrolled area, so the ring never lies over what borders it.
        const QRect shown = visible->intersected(ring);
        if (shown == ring) ring_->clearMask();
        else ring_->setMask(QRegion(shown.translated(-ring.topLeft())));
        ring_->raise();
        ring_->show();
    }

    QPointer<QWidget> target_;
    QPointer<FocusRingOverlay> ring_;
};

}  // namespace

bool ivraKeyboardFocusRingShows(const QWidget* focused) {
    if (focused == nullptr || focused->isWindow()) return false;
    return lastFocusMoveByKeyboard && !marksItsOwnFocus(focused);
}

QRectF ivraKeyboardFocusRingRect(const QWidget* focused) {
    const QPoint topLeft = focused->mapTo(focused->window(), QPoint(0, 0));
    return QRectF(QRect(topLeft, focused->size())).adjusted(-ringOutset, -ringOutset, ringOutset, ringOutset);
}

std::optional<QRect> ivraKeyboardFocusRingVisibleArea(const QWidget* focused) {
    const QWidget* window = focused->window();
    const QRect control(focused->mapTo(window, QPoint(0, 0)), focused->size());
    QRect area = window->rect();
    for (const QWidget* at = focused->parentWidget(); at != nullptr && at != window; at = at->parentWidget()) {
        const auto* scrollArea = qobject_cast<const QAbstractScrollArea*>(at->parentWidget());
        if (scrollArea == nullptr || scrollArea->viewport() != at) continue;
        area &= QRect(at->mapTo(window, QPoint(0, 0)), at->size());
    }
    if (!area.intersects(control)) return std::nullopt;
    return area;
}

QColor ivraKeyboardFocusRingColor() { return toQColor(IvraGlassTokens::accentCyan); }

void ivraInstallKeyboardFocusRing() {
    static QPointer<QObject> installed;
    if (installed) return;
    installed = new FocusRingFollower(qApp);
}

}  // namespace ivra::ui
