/*
 * Turns window-button rectangles into the room a title bar must leave, and reads what the desktop
 * wants from a title-bar double click. Measuring converts the adapter's bottom-left frames into
 * distances from the top edge, sorts the buttons by window half and hands the leading ones' extent
 * to the pure calculation; the reporter then filters out repeats. The double-click side brings
 * GNOME and KWin values into one vocabulary of Maximize, Minimize and None, which a last step maps
 * to an action.
 */
#include "IvraKit/UI/Chrome/IvraTitlebarMetrics.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "IvraKit/Foundation/AppPaths.hpp"

namespace ivra::ui {

IvraUnifiedTitlebarMetrics IvraUnifiedTitlebarMetrics::calculate(double trafficLightMaxX, double trafficLightCenterY,
                                                                 double trafficLightBottomY, bool isFullScreen,
                                                                 double fullscreenLeading, double gap,
                                                                 double sidebarVerticalGap) {
    // No buttons show in full screen, so the side margin also serves as the sidebar's top
    // clearance: a margin of 16 gives {16, 26, 0, 16, true}.
    if (isFullScreen) return {fullscreenLeading, 26, 0, fullscreenLeading, true};
    // Written as "> 0" so that NaN, which compares false, takes the fallback.
    const double leading = trafficLightMaxX > 0 ? std::ceil(trafficLightMaxX + gap) : fallbackLeadingClearance;
    const double center = trafficLightCenterY > 0 ? trafficLightCenterY : 26;
    const double bottom = trafficLightBottomY > 0 ? trafficLightBottomY : 23;
    // With a right extent of 78, a bottom of 30 and both gaps 14, leading is 92 and the sidebar
    // clearance 44. With all three inputs unknown they are 93 and 23 + 14 = 37.
    return {leading, center, bottom, std::ceil(bottom + sidebarVerticalGap), false};
}

IvraUnifiedTitlebarMetrics ivraMeasureTitlebarMetrics(const IvraTitlebarWindowAdapter& window,
                                                      double fullscreenLeading, double gap) {
    if (window.isFullScreen()) {
        return IvraUnifiedTitlebarMetrics::calculate(0, 0, 0, true, fullscreenLeading, gap,
                                                     IvraUnifiedTitlebarMetrics::sidebarTrafficLightVerticalGap);
    }
    const double height = window.frameHeight();
    const double width = window.frameWidth();
    double maxX = 0;
    double minTrailingX = 0;
    bool anyTrailing = false;
    double bottom = 0;
    double center = 0;
    for (const std::optional<IvraRect>& button : window.windowButtonFrames()) {
        // The negated comparisons also turn away NaN sizes, along with absent and empty frames.
        if (!button || !(button->width > 0) || !(button->height > 0)) continue;
        // In a window 1000 wide, a button centred exactly at 500 still counts as leading.
        if (width > 0 && button->midX() > width / 2) {
            minTrailingX = anyTrailing ? std::min(minTrailingX, button->x) : button->x;
            anyTrailing = true;
        } else {
            maxX = std::max(maxX, button->maxX());
        }
        // With y growing upward, height - y is how far the lower edge lies below the window's top.
        // For height 600 and a button at y 570 that is 20 high, the bottom is 30, the top 10 and
        // the centre 20.
        bottom = std::max(bottom, height - button->y);
        center = ((height - button->maxY()) + (height - button->y)) / 2;
    }
    IvraUnifiedTitlebarMetrics metrics = IvraUnifiedTitlebarMetrics::calculate(
        maxX, center, bottom, false, fullscreenLeading, gap, IvraUnifiedTitlebarMetrics::sidebarTrafficLightVerticalGap);
    if (anyTrailing) {
        // For width 1000, a leftmost trailing button at x 914 and a gap of 14, the clearance is
        // 100.
        metrics.trailingClearance = std::ceil(width - minTrailingX + gap);
        // Without a leading button the calculation returned its 93 fallback, which would leave an
        // empty stretch at the left edge.
        if (!(maxX > 0)) metrics.leadingClearance = fullscreenLeading;
    }
    return metrics;
}

// The first report is a change because nothing is stored yet. Later ones are compared field by
// field and exactly, without a tolerance.
bool IvraTitlebarMetricsReporter::report(const IvraUnifiedTitlebarMetrics& metrics) {
    if (lastReported_ && *lastReported_ == metrics) return false;
    lastReported_ = metrics;
    return true;
}

// In a space 600 high, a rectangle at y 10 and 24 high moves to y 566, and a second flip brings it
// back to 10.
IvraRect ivraFlipRect(const IvraRect& rect, double spaceHeight) {
    return {rect.x, spaceHeight - rect.y - rect.height, rect.width, rect.height};
}

IvraDoubleClickAction ivraDoubleClickActionFromSetting(std::optional<std::string_view> value) {
    // An empty optional compares unequal to any string, so an absent setting runs through to zoom.
    if (value == "Minimize") return IvraDoubleClickAction::minimize;
    if (value == "None") return IvraDoubleClickAction::none;
    return IvraDoubleClickAction::zoom;
}

// The returned views point at string literals, so they stay valid after the argument is gone. An
// empty value means not set, which differs from "None".
std::optional<std::string_view> ivraDoubleClickSettingFromGnome(std::string_view value) {
    if (value == "toggle-maximize" || value == "toggle-maximize-horizontally" || value == "toggle-maximize-vertically") {
        return "Maximize";
    }
    if (value == "minimize") return "Minimize";
    // "none", and what a client window cannot do by itself ("lower", "menu", "toggle-shade").
    if (value.empty()) return std::nullopt;
    return "None";
}

std::optional<std::string_view> ivraDoubleClickSettingFromKwin(std::string_view value) {
    if (value == "Maximize" || value == "Maximize (vertical only)" || value == "Maximize (horizontal only)") {
        return "Maximize";
    }
    if (value == "Minimize") return "Minimize";
    if (value.empty()) return std::nullopt;
    return "None";
}

// Scans the text line by line and remembers whether the latest group header was [Windows]. The
// last matching line wins, and a key with nothing after the equals sign yields an empty string
// rather than no value.
std::optional<std::string> ivraKwinrcDoubleClickCommand(std::string_view kwinrcText) {
    std::istringstream lines{std::string(kwinrcText)};
    std::string line;
    bool inWindows = false;
    std::optional<std::string> found;
    const auto trim = [](std::string text) {
        const auto first = text.find_first_not_of(" \t\r");
        if (first == std::string::npos) return std::string();
        return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
    };
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            inWindows = line == "[Windows]";
            continue;
        }
        if (!inWindows) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        if (trim(line.substr(0, equals)) == "TitlebarDoubleClickCommand") found = trim(line.substr(equals + 1));
    }
    return found;
}

namespace {

bool sessionIsKde() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // The variable can hold several names separated by colons, hence a search instead of a
    // comparison.
    return desktop != nullptr && std::string_view(desktop).find("KDE") != std::string_view::npos;
}

std::optional<std::string> gnomeSetting() {
    // GSettings aborts the process for a schema that is not installed, so look it up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return std::nullopt;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.wm.preferences", TRUE);
    if (schema == nullptr) return std::nullopt;
    std::optional<std::string> result;
    // Reading a key the schema lacks would abort as well, so its presence is checked before the
    // read.
    if (g_settings_schema_has_key(schema, "action-double-click-titlebar")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        gchar* value = g_settings_get_string(settings, "action-double-click-titlebar");
        if (value != nullptr) {
            if (auto mapped = ivraDoubleClickSettingFromGnome(value)) result = std::string(*mapped);
            g_free(value);
        }
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return result;
}

}  // namespace

std::optional<std::string> ivraSystemDoubleClickSetting() {
    if (sessionIsKde()) {
        // Under KDE a missing file or key ends as "not set"; GNOME's setting is not consulted.
        std::ifstream file(paths::configHome() / "kwinrc");
        if (!file) return std::nullopt;
        std::stringstream text;
        text << file.rdbuf();
        const auto command = ivraKwinrcDoubleClickCommand(text.str());
        if (!command) return std::nullopt;
        if (auto mapped = ivraDoubleClickSettingFromKwin(*command)) return std::string(*mapped);
        return std::nullopt;
    }
    return gnomeSetting();
}

// Each side is tested on its own, so corners combine bits: in an 800 x 600 window with margin 6,
// (3, 2) gives 1 + 2 = 3 and (797, 300) gives 4. A window narrower than two margins can report
// opposite sides together.
unsigned ivraResizeEdgesAt(double x, double y, double width, double height, double margin) {
    unsigned edges = 0;
    if (x >= 0 && x < margin) edges |= 1u;
    if (y >= 0 && y < margin) edges |= 2u;
    if (x <= width && x > width - margin) edges |= 4u;
    if (y <= height && y > height - margin) edges |= 8u;
    return edges;
}

}  // namespace ivra::ui
