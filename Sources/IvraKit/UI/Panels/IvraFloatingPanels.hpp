#pragma once
// Small windows that float above the others: the controller's non-activating
// panel placed at an anchor or near the centre of the screen under the mouse,
// a panel dragged by its content, and a tear-off handle that reports when it
// is dragged out of its window. Geometry goes through the bottom-left rules of
// IvraPanelGeometry; conversion to Qt's coordinates happens here only.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "IvraKit/UI/Panels/IvraPanelGeometry.hpp"

namespace ivra::ui {

/// Qt's global coordinates (top left of the virtual desktop, y down) and the
/// bottom-left screen coordinates (origin at the primary screen's bottom left).
IvraRect ivraBottomLeftScreenRect(const QRect& global);
QRect ivraGlobalRect(const IvraRect& bottomLeft);
IvraPoint ivraBottomLeftScreenPoint(const QPointF& global);
/// Every screen with its visible area; `mainScreen` receives the primary's index.
std::vector<IvraScreenFrames> ivraScreenFrames(std::optional<std::size_t>* mainScreen);

/// Asks the window manager to show `window` on every desktop and above
/// others (EWMH); false where there is no X11 window manager to ask.
bool ivraMakeStickyOnAllDesktops(QWidget& window);

/// A view that follows the mouse itself: the draggable panel leaves drags that start on it alone.
class IvraCustomDragTrackingView {
public:
    virtual ~IvraCustomDragTrackingView() = default;
};

/// The controller's panel: frameless, floating, on every desktop, closed by Esc.
class IvraFloatingPanel : public QWidget {
public:
    IvraFloatingPanel();
    std::function<void()> onEscapePressed;
    std::function<void()> onResignKey;
    bool isSticky() const { return sticky_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool sticky_ = false;
};

class IvraFloatingPanelController : public QObject {
public:
    IvraFloatingPanelController(QSizeF size, bool dismissOnResignKey, std::function<void()> onDismiss,
                                QObject* parent = nullptr);
    ~IvraFloatingPanelController() override;

    bool isVisible() const;
    /// `anchorFrame` is in bottom-left screen coordinates; `content` builds the view anew each time.
    void show(bool centeredOnActiveScreen, std::optional<IvraRect> anchorFrame, const std::function<QWidget*()>& content);
    void toggle(bool centeredOnActiveScreen, std::optional<IvraRect> anchorFrame, const std::function<QWidget*()>& content);
    void hide();
    void windowDidResignKey();

    IvraFloatingPanel* panel() const { return panel_; }
    /// The pointer, in bottom-left screen coordinates (the cursor by default).
    std::function<IvraPoint()> screenMouseLocationProvider;

private:
    QPointer<IvraFloatingPanel> panel_;
    QSizeF size_;
    bool dismissOnResignKey_;
    std::function<void()> onDismiss_;
};

/// A panel that moves when dragged anywhere on its content except on controls
/// that follow the mouse themselves (text fields and views, sliders, scroll
/// bars, spin boxes, custom tracking views).
class IvraDraggableFloatingPanel : public QWidget {
public:
    explicit IvraDraggableFloatingPanel(QWidget* parent = nullptr);
    ~IvraDraggableFloatingPanel() override;

    std::function<void()> onEscapePressed;
    std::function<void(const IvraRect&)> onDragBegan;
    std::function<void(const IvraRect&)> onDragMoved;
    std::function<void(const IvraPoint&)> onDragEnded;
    std::function<void()> onDragCancelled;
    /// The pointer, in bottom-left screen coordinates (the cursor by default).
    std::function<IvraPoint()> screenMouseLocationProvider;

    /// The frame in bottom-left screen coordinates.
    IvraRect bottomLeftFrame() const;
    void setBottomLeftOrigin(const IvraPoint& origin);
    bool isDragging() const { return tracker_.isDragging(); }
    static bool isInteractiveControlThatTracksDrag(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void resetDragState(bool notifyCancelled);
    IvraPoint pointer() const;

    IvraPanelDragTracker tracker_;
    bool pushedClosedHandCursor_ = false;
    bool deliveringRelease_ = false;
};

/// A drag handle that reports when the pointer leaves its window (by more than
/// 4 points, after 8 points of travel), comes back, and where it is released outside.
class IvraTearOffDragRegion : public QWidget, public IvraCustomDragTrackingView {
public:
    IvraTearOffDragRegion(std::function<void(bool)> onTearOffStateChanged,
                          std::function<void(const IvraPoint&)> onTearOffDropped, QWidget* parent = nullptr);
    /// The pointer, in bottom-left screen coordinates (the cursor by default).
    std::function<IvraPoint()> screenMouseLocationProvider;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    IvraPoint pointer() const;
    void popCursor();

    std::function<void(bool)> onTearOffStateChanged_;
    std::function<void(const IvraPoint&)> onTearOffDropped_;
    IvraTearOffTracker tracker_;
    bool pushedCursor_ = false;
};

}  // namespace ivra::ui
