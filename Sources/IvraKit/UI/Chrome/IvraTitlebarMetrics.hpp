#pragma once
// The unified title bar: how much room content leaves beside and below the
// window buttons. Geometry is kept in window coordinates with the origin at
// the bottom left and y growing upward, as the design figures give it; the Qt
// layer converts once (`ivraBottomLeftRect`). Nothing here needs a display.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace ivra::ui {

enum class IvraUnifiedTitlebarMode { unifiedHeader, fullHeightSidebar };

struct IvraUnifiedTitlebarMetrics {
    double leadingClearance = 93;
    double trafficLightCenterY = 26;
    double trafficLightBottomY = 33;
    double sidebarTopClearance = 37;
    bool isFullScreen = false;
    /// Room past the window buttons at the trailing edge (0 when none are there).
    double trailingClearance = 0;

    static constexpr double standardHeight = 52;
    static constexpr double fallbackLeadingClearance = 93;
    static constexpr double fullscreenLeadingMargin = 16;
    static constexpr double trafficLightGap = 14;
    static constexpr double sidebarTrafficLightVerticalGap = 14;

    /// Pure: the room to leave, from the buttons' rightmost x (0 when unknown)
    /// and their centre and bottom measured from the top edge (0 when unknown).
    /// Inputs that are not positive (NaN included) take their fallbacks.
    static IvraUnifiedTitlebarMetrics calculate(double trafficLightMaxX, double trafficLightCenterY,
                                                double trafficLightBottomY, bool isFullScreen,
                                                double fullscreenLeading, double gap, double sidebarVerticalGap);

    friend bool operator==(const IvraUnifiedTitlebarMetrics&, const IvraUnifiedTitlebarMetrics&) = default;
};

/// What views see before any window has been measured (note the bottom of 33).
inline constexpr IvraUnifiedTitlebarMetrics ivraDefaultTitlebarMetrics{93, 26, 33, 37, false};

/// The identifier the kit's window configuration carries.
inline constexpr std::string_view ivraUnifiedTitlebarToolbarIdentifier = "com.velloro.unifiedTitlebar";

/// A rectangle in bottom-left window (or screen) coordinates.
struct IvraRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    bool contains(double px, double py) const { return px >= x && px < maxX() && py >= y && py < maxY(); }
    friend bool operator==(const IvraRect&, const IvraRect&) = default;
};

struct IvraPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const IvraPoint&, const IvraPoint&) = default;
};

/// The state of a window that measuring reads: its height, the full-screen
/// flag and its three buttons (close, minimise, zoom) in window coordinates,
/// each absent when the window has none of that kind, it is hidden or not yet
/// placed in a view.
class IvraTitlebarWindowAdapter {
public:
    virtual ~IvraTitlebarWindowAdapter() = default;
    virtual double frameHeight() const = 0;
    /// The window's width; 0 when unknown, and then every button counts as leading.
    virtual double frameWidth() const { return 0; }
    virtual bool isFullScreen() const = 0;
    virtual std::array<std::optional<IvraRect>, 3> windowButtonFrames() const = 0;
};

/// Measures the window's buttons; the centre is that of the last button measured.
/// Buttons in the right half of a window of known width are trailing: they
/// set the trailing clearance instead of the leading one, and a window whose
/// buttons are all trailing keeps only the full-screen margin at its leading edge.
IvraUnifiedTitlebarMetrics ivraMeasureTitlebarMetrics(const IvraTitlebarWindowAdapter& window,
                                                      double fullscreenLeading, double gap);

/// Keeps the last measurement and says whether a new one is a change, so a
/// window that resizes without moving its buttons publishes nothing.
class IvraTitlebarMetricsReporter {
public:
    /// True (and remembered) when `metrics` differs from the last report.
    bool report(const IvraUnifiedTitlebarMetrics& metrics);
    const std::optional<IvraUnifiedTitlebarMetrics>& lastReported() const { return lastReported_; }

private:
    std::optional<IvraUnifiedTitlebarMetrics> lastReported_;
};

/// A top-left rectangle (Qt's, y down) inside a space `spaceHeight` high, in
/// bottom-left coordinates; the same function converts back.
IvraRect ivraFlipRect(const IvraRect& rect, double spaceHeight);

/// What a double click on a header row does.
enum class IvraDoubleClickAction { zoom, minimize, none };

/// The value of the system-wide setting ("Maximize", "Minimize", "None"); an
/// absent or unknown value zooms.
IvraDoubleClickAction ivraDoubleClickActionFromSetting(std::optional<std::string_view> value);
/// GNOME's org.gnome.desktop.wm.preferences action-double-click-titlebar
/// ("toggle-maximize", "minimize", "none", ...) as that setting's value.
std::optional<std::string_view> ivraDoubleClickSettingFromGnome(std::string_view value);
/// KWin's [Windows] TitlebarDoubleClickCommand ("Maximize", "Minimize", "Nothing", ...).
std::optional<std::string_view> ivraDoubleClickSettingFromKwin(std::string_view value);
/// The TitlebarDoubleClickCommand of a kwinrc file's text, when set.
std::optional<std::string> ivraKwinrcDoubleClickCommand(std::string_view kwinrcText);

/// The desktop's setting: KDE's kwinrc under a KDE session, else GNOME's
/// setting when its schema is installed, else none (zoom).
std::optional<std::string> ivraSystemDoubleClickSetting();

/// The sides whose resize edge a point lies on: a band `margin` wide inside
/// each edge of a `width` x `height` window (top-left coordinates). Bit 0
/// left, 1 top, 2 right, 3 bottom; 0 inside.
unsigned ivraResizeEdgesAt(double x, double y, double width, double height, double margin);

}  // namespace ivra::ui
