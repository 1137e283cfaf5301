#pragma once
// The studio window's own chrome (client-side decoration): a frameless window
// with our three window buttons floating in its top leading corner, resize
// edges, the title-bar observer that measures the buttons whenever the window
// changes, and the header bar whose empty parts drag the window.

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "IvraKit/UI/Chrome/IvraTitlebarMetrics.hpp"

class QHBoxLayout;
class QMenuBar;
class QVBoxLayout;

namespace ivra::ui {

/// Close, minimise and zoom: three 14-point circles 20 points apart.
class IvraWindowButtons : public QWidget {
public:
    static constexpr int buttonSize = 14;
    static constexpr int pitch = 20;
    /// Where the group sits in its window (top-left coordinates).
    static constexpr QPoint standardPosition{20, 8};

    explicit IvraWindowButtons(QWidget* window);
    QAbstractButton* closeButton() const { return close_; }
    QAbstractButton* minimizeButton() const { return minimize_; }
    QAbstractButton* zoomButton() const { return zoom_; }

private:
    QAbstractButton* close_;
    QAbstractButton* minimize_;
    QAbstractButton* zoom_;
};

/// Reads a Qt window and its kit buttons for the measuring rules, converting
/// to bottom-left window coordinates once.
class IvraQtTitlebarWindowAdapter : public IvraTitlebarWindowAdapter {
public:
    IvraQtTitlebarWindowAdapter(const QWidget& window, const IvraWindowButtons* buttons)
        : window_(window), buttons_(buttons) {}
    double frameHeight() const override;
    bool isFullScreen() const override;
    std::array<std::optional<IvraRect>, 3> windowButtonFrames() const override;

private:
    const QWidget& window_;
    const IvraWindowButtons* buttons_;
};

/// The kit's buttons of `window`, when it has them.
IvraWindowButtons* ivraWindowButtonsOf(const QWidget& window);

/// Makes `window` frameless (keeping its other flags) and gives it the kit's
/// window buttons once; `fullHeightSidebar` and `unifiedHeader` alike. Returns the buttons.
IvraWindowButtons* ivraConfigureUnifiedTitlebar(QWidget& window, IvraUnifiedTitlebarMode mode);

/// Watches one window: re-measures after it is shown, resized or changes
/// state (full screen, maximised), and reports only changed metrics.
class IvraTitlebarObserver : public QObject {
public:
    IvraTitlebarObserver(IvraUnifiedTitlebarMode mode, double fullscreenLeading, double trafficLightGap,
                         std::function<void(const IvraUnifiedTitlebarMetrics&)> onMetricsChange,
                         QObject* parent = nullptr);
    /// Starts watching `window` (configuring it for the mode), or stops with none.
    void attach(QWidget* window);
    void reportCurrentMetrics();
    QWidget* observedWindow() const { return window_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    IvraUnifiedTitlebarMode mode_;
    double fullscreenLeading_;
    double gap_;
    std::function<void(const IvraUnifiedTitlebarMetrics&)> onMetricsChange_;
    QPointer<QWidget> window_;
    IvraWindowButtons* buttons_ = nullptr;
    IvraTitlebarMetricsReporter reporter_;
};

/// The empty parts of a header: a press drags the window, a double click does
/// what the desktop's setting says (zoom by default).
class IvraWindowDragArea : public QWidget {
public:
    using SettingProvider = std::function<std::optional<std::string>()>;
    explicit IvraWindowDragArea(QWidget* parent = nullptr, SettingProvider setting = ivraSystemDoubleClickSetting);
    /// What the last double click did (for the window's owner and tests).
    std::optional<IvraDoubleClickAction> lastDoubleClickAction() const { return lastAction_; }
    int systemMovesStarted() const { return systemMoves_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    SettingProvider setting_;
    std::optional<IvraDoubleClickAction> lastAction_;
    int systemMoves_ = 0;
};

/// Zooms (maximises or restores) or minimises a top-level window.
void ivraPerformDoubleClickAction(QWidget& window, IvraDoubleClickAction action);

/// A header row spanning the top of the window: leading room for the window
/// buttons, trailing and vertical padding, a minimum height, and a drag area
/// under its controls.
class IvraHeaderBar : public QWidget {
public:
    IvraHeaderBar(double minHeight, double trailingPadding, double verticalPadding, QColor backgroundColor,
                  QWidget* parent = nullptr);
    /// The row's own layout, for its controls.
    QHBoxLayout* contentLayout() const { return content_; }
    void setMetrics(const IvraUnifiedTitlebarMetrics& metrics);
    const IvraUnifiedTitlebarMetrics& metrics() const { return metrics_; }
    IvraWindowDragArea* dragArea() const { return dragArea_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double trailingPadding_;
    double verticalPadding_;
    QColor background_;
    IvraUnifiedTitlebarMetrics metrics_ = ivraDefaultTitlebarMetrics;
    IvraWindowDragArea* dragArea_;
    QHBoxLayout* content_;
};

/// A full-height sidebar keeps clear of the window buttons: its top margin
/// becomes the metrics' sidebar clearance plus `extraTop`.
void ivraSidebarTitlebarClearance(QWidget& sidebar, const IvraUnifiedTitlebarMetrics& metrics, double extraTop);

/// The pointer over a resize edge: the edge bits of `ivraResizeEdgesAt` (1 left,
/// 2 top, 4 right, 8 bottom) as a resize cursor; the arrow for none.
Qt::CursorShape ivraResizeCursorShape(unsigned edges);

/// The frameless studio window: menu bar, then the content with the header bar
/// over its top edge, our window buttons over the header, and resize edges 6
/// points wide.
class IvraStudioWindow : public QWidget {
public:
    static constexpr int resizeMargin = 6;

    explicit IvraStudioWindow(QWidget* parent = nullptr);
    ~IvraStudioWindow() override;
    /// The menu bar goes above the header (a global menu takes no room).
    void setMenuBar(QMenuBar* menuBar);
    IvraHeaderBar* headerBar() const { return header_; }
    IvraWindowButtons* windowButtons() const { return buttons_; }
    /// The content below the header; the window owns it.
    void setContent(QWidget* content);
    const IvraUnifiedTitlebarMetrics& metrics() const { return header_->metrics(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QVBoxLayout* layout_;
    QWidget* body_;  // below the menu bar: the content, with the header over its top
    IvraHeaderBar* header_;
    IvraWindowButtons* buttons_;
    IvraTitlebarObserver* observer_;
    QWidget* content_ = nullptr;
    bool showsEdgeCursor_ = false;
};

}  // namespace ivra::ui
