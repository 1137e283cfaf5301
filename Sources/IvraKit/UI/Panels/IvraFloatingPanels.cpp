/*
 * Runs the floating Qt windows and translates between Qt's y-down global coordinates and the y-up
 * space in which positions are decided. The controller keeps one panel, swaps its content on each
 * show and reports dismissal through a callback. The draggable panel filters the application's
 * mouse events, feeds press, moves and release to its tracker and acts on the outcome; the
 * tear-off handle does the same from its own mouse handlers. Both remember whether they pushed the
 * application-wide override cursor, so that they do not push it twice or pop one that is not
 * theirs.
 */
#include "IvraKit/UI/Panels/IvraFloatingPanels.hpp"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace ivra::ui {

namespace {

/// The primary screen's bottom edge in Qt's global coordinates: the line y = 0 of the bottom-left space.
double primaryBottom() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary == nullptr) return 0;
    const QRect geometry = primary->geometry();
    // The sum is used because QRect::bottom() is one less: a screen at y 0 with height 1080 gives
    // 1080 here, but bottom() gives 1079.
    return geometry.y() + geometry.height();
}

IvraPoint cursorPoint() { return ivraBottomLeftScreenPoint(QCursor::pos()); }

// Rounds to the nearest integer. A bare cast would cut toward zero and so shift negative
// coordinates, found on screens left of the primary, the opposite way.
int rounded(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

// The result's y is the lower edge, so the height is subtracted too. With the primary bottom at
// 1080, a Qt rectangle at y 100 with height 300 gets y 1080 - 100 - 300 = 680.
IvraRect ivraBottomLeftScreenRect(const QRect& global) {
    return {double(global.x()), primaryBottom() - global.y() - global.height(), double(global.width()),
            double(global.height())};
}

// The inverse of the conversion above: y 680 with height 300 goes back to 1080 - 680 - 300 = 100.
// Fractions are lost, as each value is rounded by itself.
QRect ivraGlobalRect(const IvraRect& bottomLeft) {
    return QRect(rounded(bottomLeft.x), rounded(primaryBottom() - bottomLeft.y - bottomLeft.height),
                 rounded(bottomLeft.width), rounded(bottomLeft.height));
}

IvraPoint ivraBottomLeftScreenPoint(const QPointF& global) { return {global.x(), primaryBottom() - global.y()}; }

std::vector<IvraScreenFrames> ivraScreenFrames(std::optional<std::size_t>* mainScreen) {
    std::vector<IvraScreenFrames> frames;
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Cleared first, so the caller gets an empty value rather than a stale index when no primary
    // screen is found. The index refers to the returned vector, which keeps the order of Qt's
    // list.
    if (mainScreen != nullptr) *mainScreen = std::nullopt;
    for (qsizetype index = 0; index < screens.size(); ++index) {
        frames.push_back({ivraBottomLeftScreenRect(screens[index]->geometry()),
                          ivraBottomLeftScreenRect(screens[index]->availableGeometry())});
        if (mainScreen != nullptr && screens[index] == QGuiApplication::primaryScreen()) {
            *mainScreen = static_cast<std::size_t>(index);
        }
    }
    return frames;
}

// MARK: controller's panel

IvraFloatingPanel::IvraFloatingPanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Closing must not destroy the panel, because the controller shows the same one again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
}

void IvraFloatingPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (onEscapePressed) onEscapePressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

void IvraFloatingPanel::changeEvent(QEvent* event) {
    // This event comes for gaining and for losing activation, so the window state picks out the
    // loss. A change that arrives once the panel is hidden is ignored; otherwise hide() could be
    // followed by a second dismissal.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible() && onResignKey) onResignKey();
    QWidget::changeEvent(event);
}

void IvraFloatingPanel::mousePressEvent(QMouseEvent* event) {
    // Movable by its background.
    if (event->button() == Qt::LeftButton && windowHandle() != nullptr) windowHandle()->startSystemMove();
    QWidget::mousePressEvent(event);
}

void IvraFloatingPanel::showEvent(QShowEvent* event) {
    // Asked on each show until it succeeds once, and not repeated after that.
    if (!sticky_) sticky_ = ivraMakeStickyOnAllDesktops(*this);
    QWidget::showEvent(event);
}

IvraFloatingPanelController::IvraFloatingPanelController(QSizeF size, bool dismissOnResignKey,
                                                         std::function<void()> onDismiss, QObject* parent)
    : QObject(parent),
      screenMouseLocationProvider(cursorPoint),
      size_(size),
      dismissOnResignKey_(dismissOnResignKey),
      onDismiss_(std::move(onDismiss)) {}

// The panel has no Qt parent, so it is deleted here. If it is already gone the QPointer is null
// and the delete does nothing.
IvraFloatingPanelController::~IvraFloatingPanelController() { delete panel_; }

bool IvraFloatingPanelController::isVisible() const { return panel_ != nullptr && panel_->isVisible(); }

// Creates the panel on the first call and reuses it later. Content, size and position are settled
// before the panel becomes visible, so it does not appear with old content or jump into place.
void IvraFloatingPanelController::show(bool centeredOnActiveScreen, std::optional<IvraRect> anchorFrame,
                                       const std::function<QWidget*()>& content) {
    if (panel_ == nullptr) {
        panel_ = new IvraFloatingPanel();
        panel_->resize(size_.toSize());
        // The panel's callbacks hold a guarded pointer, so a call after the controller is gone
        // does nothing.
        QPointer<IvraFloatingPanelController> self(this);
        panel_->onEscapePressed = [self] {
            if (self != nullptr) self->hide();
        };
        panel_->onResignKey = [self] {
            if (self != nullptr) self->windowDidResignKey();
        };
        new QVBoxLayout(panel_);
        panel_->layout()->setContentsMargins(0, 0, 0, 0);
    }
    // Fresh content each time; the panel itself is kept.
    while (QLayoutItem* item = panel_->layout()->takeAt(0)) {
        // takeAt() hands back only the layout item; the widget is still a child of the panel and
        // has to be deleted too. It goes first because it is reached through the item.
        delete item->widget();
        delete item;
    }
    // An empty function or a null view leaves the panel without content, but it is still shown.
    if (content) {
        if (QWidget* view = content()) panel_->layout()->addWidget(view);
    }
    panel_->resize(size_.toSize());
    std::optional<std::size_t> main;
    const auto screens = ivraScreenFrames(&main);
    const IvraPoint mouse = screenMouseLocationProvider ? screenMouseLocationProvider() : IvraPoint{};
    // Without an origin (no anchor and no centring, or no screens) the panel stays where it is.
    // The full rectangle is converted because the origin is a bottom-left corner while move()
    // wants the top left, which depends on the height.
    if (const auto origin = ivraPanelOrigin(anchorFrame, centeredOnActiveScreen, screens, main, mouse, size_.width(),
                                            size_.height())) {
        panel_->move(ivraGlobalRect({origin->x, origin->y, size_.width(), size_.height()}).topLeft());
    }
    panel_->show();
    panel_->raise();
    // The panel needs activation to receive Esc and to notice later that it has lost it.
    panel_->activateWindow();
}

void IvraFloatingPanelController::toggle(bool centeredOnActiveScreen, std::optional<IvraRect> anchorFrame,
                                         const std::function<QWidget*()>& content) {
    if (!isVisible()) {
        show(centeredOnActiveScreen, anchorFrame, content);
        return;
    }
    hide();
}

// The callback runs even when no panel exists or it is already hidden. It comes after hiding, so
// it sees isVisible() as false.
void IvraFloatingPanelController::hide() {
    if (panel_ != nullptr) panel_->hide();
    if (onDismiss_) onDismiss_();
}

void IvraFloatingPanelController::windowDidResignKey() {
    // Without the flag, losing activation neither hides the panel nor runs the callback.
    if (!dismissOnResignKey_) return;
    if (panel_ != nullptr) panel_->hide();
    if (onDismiss_) onDismiss_();
}

// MARK: draggable panel

IvraDraggableFloatingPanel::IvraDraggableFloatingPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      screenMouseLocationProvider(cursorPoint) {
    // Mouse events go to the child under the pointer, not to the panel. A filter on the
    // application sees them all, including those for content added later.
    qApp->installEventFilter(this);
}

IvraDraggableFloatingPanel::~IvraDraggableFloatingPanel() {
    qApp->removeEventFilter(this);
    // The override cursor belongs to the application and would outlast a panel destroyed in
    // mid-drag.
    if (pushedClosedHandCursor_) QApplication::restoreOverrideCursor();
}

IvraPoint IvraDraggableFloatingPanel::pointer() const {
    return screenMouseLocationProvider ? screenMouseLocationProvider() : cursorPoint();
}

IvraRect IvraDraggableFloatingPanel::bottomLeftFrame() const { return ivraBottomLeftScreenRect(geometry()); }

void IvraDraggableFloatingPanel::setBottomLeftOrigin(const IvraPoint& origin) {
    move(ivraGlobalRect({origin.x, origin.y, double(width()), double(height())}).topLeft());
}

// Climbs the parents because a press often lands on an inner child, such as the viewport of a text
// edit. Scroll bars count as QAbstractSlider. The window itself is still tested before the loop
// stops.
bool IvraDraggableFloatingPanel::isInteractiveControlThatTracksDrag(const QWidget* widget) {
    for (const QWidget* view = widget; view != nullptr; view = view->parentWidget()) {
        if (qobject_cast<const QLineEdit*>(view) || qobject_cast<const QTextEdit*>(view) ||
            qobject_cast<const QPlainTextEdit*>(view) || qobject_cast<const QAbstractSlider*>(view) ||
            qobject_cast<const QAbstractSpinBox*>(view) || dynamic_cast<const IvraCustomDragTrackingView*>(view)) {
            return true;
        }
        if (view->isWindow()) break;
    }
    return false;
}

// Ends a drag without a release. State and cursor are restored before the callback, which runs
// only if a drag was really under way.
void IvraDraggableFloatingPanel::resetDragState(bool notifyCancelled) {
    const bool wasDragging = tracker_.cancel();
    if (pushedClosedHandCursor_) {
        QApplication::restoreOverrideCursor();
        pushedClosedHandCursor_ = false;
    }
    if (notifyCancelled && wasDragging && onDragCancelled) onDragCancelled();
}

bool IvraDraggableFloatingPanel::eventFilter(QObject* watched, QEvent* event) {
    // Lets the release sent from within this filter through to its control instead of handling it
    // again.
    if (deliveringRelease_ || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != this) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            // Clears what is left of a drag whose release never arrived, without reporting a
            // cancellation.
            resetDragState(false);
            tracker_.mouseDown(pointer(), {bottomLeftFrame().x, bottomLeftFrame().y},
                               isInteractiveControlThatTracksDrag(widget));
            // The press still reaches the control, since it may turn out to be a plain click.
            return false;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!(mouse->buttons() & Qt::LeftButton)) return false;
            const IvraPanelDragTracker::Step step = tracker_.mouseDragged(pointer());
            // The tracker has not taken this move as a drag, so the control gets it.
            if (step.outcome == IvraPanelDragTracker::Outcome::deliver) return false;
            // The window moves before the callbacks, so they report the new frame. The move that
            // starts a drag calls onDragBegan and then onDragMoved.
            setBottomLeftOrigin(step.origin);
            if (step.outcome == IvraPanelDragTracker::Outcome::began) {
                if (!pushedClosedHandCursor_) {
                    QApplication::setOverrideCursor(Qt::ClosedHandCursor);
                    pushedClosedHandCursor_ = true;
                }
                if (onDragBegan) onDragBegan(bottomLeftFrame());
            }
            if (onDragMoved) onDragMoved(bottomLeftFrame());
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            // No drag took place, so the tracker is reset and the release goes on to complete an
            // ordinary click.
            if (!tracker_.isDragging()) {
                tracker_.mouseUp({});
                return false;
            }
            const IvraRect frame = bottomLeftFrame();
            const IvraPoint origin{frame.x, frame.y};
            tracker_.mouseUp(origin);
            if (pushedClosedHandCursor_) {
                QApplication::restoreOverrideCursor();
                pushedClosedHandCursor_ = false;
            }
            // The control under the pointer gets a release far outside itself, so no click happens.
            const QPointF away(-10000, -10000);
            QMouseEvent release(QEvent::MouseButtonRelease, away, widget->mapToGlobal(away), Qt::LeftButton,
                                Qt::NoButton, mouse->modifiers());
            // The control did get the press and would stay pressed without a release. sendEvent()
            // returns after delivery, so the flag covers just this one event; the real release is
            // swallowed below.
            deliveringRelease_ = true;
            QApplication::sendEvent(widget, &release);
            deliveringRelease_ = false;
            if (onDragEnded) onDragEnded(origin);
            return true;
        }
        default: return false;
    }
}

void IvraDraggableFloatingPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // The drag is cancelled first, so the Esc callback finds none in progress. The panel stays
        // where it was dragged to.
        resetDragState(true);
        if (onEscapePressed) onEscapePressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

void IvraDraggableFloatingPanel::changeEvent(QEvent* event) {
    // An inactive panel may not see the button release, so the drag ends here.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) resetDragState(true);
    QWidget::changeEvent(event);
}

void IvraDraggableFloatingPanel::hideEvent(QHideEvent* event) {
    resetDragState(true);
    QWidget::hideEvent(event);
}

// MARK: tear-off

IvraTearOffDragRegion::IvraTearOffDragRegion(std::function<void(bool)> onTearOffStateChanged,
                                             std::function<void(const IvraPoint&)> onTearOffDropped, QWidget* parent)
    : QWidget(parent),
      screenMouseLocationProvider(cursorPoint),
      onTearOffStateChanged_(std::move(onTearOffStateChanged)),
      onTearOffDropped_(std::move(onTearOffDropped)) {
    setCursor(Qt::OpenHandCursor);
}

IvraPoint IvraTearOffDragRegion::pointer() const {
    return screenMouseLocationProvider ? screenMouseLocationProvider() : cursorPoint();
}

void IvraTearOffDragRegion::popCursor() {
    // Qt stacks override cursors, so popping without this check could remove one set by other
    // code.
    if (pushedCursor_) {
        QApplication::restoreOverrideCursor();
        pushedCursor_ = false;
    }
}

void IvraTearOffDragRegion::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    tracker_.mouseDown(pointer());
    // Once the press is accepted, Qt keeps sending moves and the release to this handle even when
    // the pointer is outside the window.
    event->accept();
}

void IvraTearOffDragRegion::mouseMoveEvent(QMouseEvent* event) {
    if (!tracker_.isTracking()) return;
    // The frame is read anew on each move, window decorations included, so the test stays right if
    // the window moves.
    const auto report = tracker_.mouseDragged(pointer(), ivraBottomLeftScreenRect(window()->frameGeometry()));
    if (tracker_.wantsClosedHandCursor() && !pushedCursor_) {
        QApplication::setOverrideCursor(Qt::ClosedHandCursor);
        pushedCursor_ = true;
    }
    if (report.stateChanged && onTearOffStateChanged_) onTearOffStateChanged_(*report.stateChanged);
    event->accept();
}

void IvraTearOffDragRegion::mouseReleaseEvent(QMouseEvent* event) {
    if (!tracker_.isTracking()) return;
    const auto report = tracker_.mouseUp(pointer());
    // The cursor is restored before the callbacks run. After a release outside, the state callback
    // gets false first and the drop point follows.
    popCursor();
    if (report.stateChanged && onTearOffStateChanged_) onTearOffStateChanged_(*report.stateChanged);
    if (report.dropped && onTearOffDropped_) onTearOffDropped_(*report.dropped);
    event->accept();
}

}  // namespace ivra::ui
