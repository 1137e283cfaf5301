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

#include "IvraKit/DesignTokens/IvraProductPalette.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/UI/Chrome/IvraTitlebarMetrics.hpp"
#include "IvraKit/UI/Chrome/IvraWindowButtonLayout.hpp"

class QHBoxLayout;
class QMenu;
class QMenuBar;
class QVBoxLayout;

namespace ivra::ui {

/// Close, minimise and maximise as the desktop lays them out: round
/// symbolic buttons in the header band, on the sides its setting names,
/// centred on the band's middle line. The group spans the band, but only the
/// buttons take the pointer (the rest of the band is masked out).
class IvraWindowButtons : public QWidget {
public:
    static constexpr int buttonSize = 24;
    static constexpr int spacing = 6;
    /// From the window's edge to the outermost button.
    static constexpr int edgeMargin = 12;
    static constexpr int bandHeight = static_cast<int>(IvraUnifiedTitlebarMetrics::standardHeight);

    explicit IvraWindowButtons(QWidget* window, IvraWindowButtonLayout layout = ivraSystemWindowButtonLayout());
    QAbstractButton* closeButton() const { return close_; }
    QAbstractButton* minimizeButton() const { return minimize_; }
    QAbstractButton* zoomButton() const { return zoom_; }
    const IvraWindowButtonLayout& buttonLayout() const { return layout_; }
    void setButtonLayout(IvraWindowButtonLayout layout);
    /// Names and tips the window buttons in `language`.
    void setLanguage(IvraLanguage language);
    /// The header band's top in the window (below an in-window menu bar).
    void setBandTop(int top);
    int bandTop() const { return bandTop_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    QAbstractButton* button(IvraWindowButtonKind kind) const;

    QWidget* window_;
    IvraWindowButtonLayout layout_;
    int bandTop_ = 0;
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
    double frameWidth() const override;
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
IvraWindowButtons* ivraConfigureUnifiedTitlebar(QWidget& window, IvraUnifiedTitlebarMode mode,
                                                std::optional<IvraWindowButtonLayout> layout = std::nullopt);

/// Watches one window: re-measures after it is shown, resized or changes
/// state (full screen, maximised), and reports only changed metrics.
class IvraTitlebarObserver : public QObject {
public:
    IvraTitlebarObserver(IvraUnifiedTitlebarMode mode, double fullscreenLeading, double trafficLightGap,
                         std::function<void(const IvraUnifiedTitlebarMetrics&)> onMetricsChange,
                         QObject* parent = nullptr, std::optional<IvraWindowButtonLayout> layout = std::nullopt);
    /// Starts watching `window` (configuring it for the mode), or stops with none.
    void attach(QWidget* window);
    void reportCurrentMetrics();
    QWidget* observedWindow() const { return window_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    IvraUnifiedTitlebarMode mode_;
    std::optional<IvraWindowButtonLayout> layout_;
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

/// The palette and style sheet that draw an in-window menu bar and its menus
/// on the dark ground with the kit's text styles.
void ivraApplyDarkMenuBarStyle(QMenuBar& menuBar);
/// The dark menus of the window (the menu bar's, the header's popups): the ground's
/// darkest tone, `textPrimary` items, a `surface2` highlight.
QString ivraDarkMenuStyleSheet();
void ivraApplyDarkMenuStyle(QMenu& menu);

/// The frameless studio window: menu bar, then the content with the header bar
/// over its top edge, our window buttons over the header, and resize edges 6
/// points wide. It paints the product's ground itself, so an in-window menu
/// bar lies on the same dark ground as the content.
class IvraStudioWindow : public QWidget {
public:
    static constexpr int resizeMargin = 6;

    explicit IvraStudioWindow(QWidget* parent = nullptr, std::optional<IvraWindowButtonLayout> buttonLayout = std::nullopt,
                              IvraProductPalette groundPalette = IvraProductPalette::deepCrimson);
    ~IvraStudioWindow() override;
    /// The menu bar goes above the header (a global menu takes no room); an
    /// in-window one is drawn dark, with the kit's text styles.
    void setMenuBar(QMenuBar* menuBar);
    IvraHeaderBar* headerBar() const { return header_; }
    IvraWindowButtons* windowButtons() const { return buttons_; }
    /// The content below the header; the window owns it.
    void setContent(QWidget* content);
    const IvraUnifiedTitlebarMetrics& metrics() const { return header_->metrics(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    IvraProductPalette groundPalette_;
    QVBoxLayout* layout_;
    QWidget* body_;  // below the menu bar: the content, with the header over its top
    IvraHeaderBar* header_;
    IvraWindowButtons* buttons_;
    IvraTitlebarObserver* observer_;
    QWidget* content_ = nullptr;
    bool showsEdgeCursor_ = false;
};

}  // namespace ivra::ui
