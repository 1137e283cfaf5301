/*
 * Works out which of the close, minimise and zoom buttons go at each edge, from the desktop's
 * settings text. A GNOME list or a pair of KWin letter strings is mapped token by token to button
 * kinds, and one shared append step refuses a kind that either edge already has, so the first
 * mention wins. Both parsers return the default layout when no token survives. The system lookup
 * chooses its source by session and feeds that text through the same parsers.
 */
#include "IvraKit/UI/Chrome/IvraWindowButtonLayout.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "IvraKit/Foundation/AppPaths.hpp"

namespace ivra::ui {

namespace {

using Kind = IvraWindowButtonKind;

bool contains(const IvraWindowButtonLayout& layout, Kind kind) {
    return std::find(layout.leading.begin(), layout.leading.end(), kind) != layout.leading.end() ||
           std::find(layout.trailing.begin(), layout.trailing.end(), kind) != layout.trailing.end();
}

// `side` has to be one of `layout`'s own two lists, because the duplicate check looks at the
// layout and not at `side`. Unknown names arrive as an empty optional and add nothing.
void append(IvraWindowButtonLayout& layout, std::vector<Kind>& side, std::optional<Kind> kind) {
    if (kind && !contains(layout, *kind)) side.push_back(*kind);
}

std::optional<Kind> gnomeButton(std::string_view name) {
    const auto first = name.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
    if (name == "close") return Kind::close;
    if (name == "minimize") return Kind::minimize;
    if (name == "maximize") return Kind::zoom;
    return std::nullopt;
}

std::optional<Kind> kwinButton(char letter) {
    switch (letter) {
        case 'X': return Kind::close;
        case 'I': return Kind::minimize;
        case 'A': return Kind::zoom;
        default: return std::nullopt;
    }
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

IvraWindowButtonLayout ivraDefaultWindowButtonLayout() { return {{}, {Kind::minimize, Kind::zoom, Kind::close}}; }

IvraWindowButtonLayout ivraWindowButtonLayoutFromGnome(std::string_view buttonLayout) {
    IvraWindowButtonLayout layout;
    const auto colon = buttonLayout.find(':');
    // Without a colon, substr runs to the end: the whole text is the left side and the right side
    // stays empty.
    const std::string_view left = buttonLayout.substr(0, colon);
    const std::string_view right = colon == std::string_view::npos ? std::string_view() : buttonLayout.substr(colon + 1);
    // For "close,minimize:close" the left list gives close and minimise, and the second close is
    // dropped, leaving the right side empty.
    const auto parse = [&layout](std::string_view list, std::vector<Kind>& side) {
        while (!list.empty()) {
            const auto comma = list.find(',');
            append(layout, side, gnomeButton(list.substr(0, comma)));
            // Stops after the last item; npos + 1 would wrap to 0, remove nothing and loop
            // forever.
            if (comma == std::string_view::npos) break;
            list.remove_prefix(comma + 1);
        }
    };
    parse(left, layout.leading);
    parse(right, layout.trailing);
    return layout.empty() ? ivraDefaultWindowButtonLayout() : layout;
}

// The left string is read first and so wins a duplicate. "MS" and "HIAX" give nothing on the left
// and minimise, zoom, close on the right.
IvraWindowButtonLayout ivraWindowButtonLayoutFromKwin(std::string_view buttonsOnLeft, std::string_view buttonsOnRight) {
    IvraWindowButtonLayout layout;
    for (char letter : buttonsOnLeft) append(layout, layout.leading, kwinButton(letter));
    for (char letter : buttonsOnRight) append(layout, layout.trailing, kwinButton(letter));
    return layout.empty() ? ivraDefaultWindowButtonLayout() : layout;
}

// Collects both keys before building a layout, since either may come first in the group. A key set
// to nothing counts as set and means no buttons on that side, which differs from a missing key.
std::optional<IvraWindowButtonLayout> ivraKwinrcButtonLayout(std::string_view kwinrcText) {
    std::istringstream lines{std::string(kwinrcText)};
    std::string line;
    bool inGroup = false;
    std::optional<std::string> left;
    std::optional<std::string> right;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            inGroup = line == "[org.kde.kdecoration2]";
            continue;
        }
        if (!inGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trim(line.substr(0, equals));
        if (key == "ButtonsOnLeft") left = trim(line.substr(equals + 1));
        if (key == "ButtonsOnRight") right = trim(line.substr(equals + 1));
    }
    // If only the left side is set, to "X", close goes left and the right default "HIAX" adds just
    // minimise and zoom.
    if (!left && !right) return std::nullopt;
    // KWin's own defaults for a side the file leaves out.
    return ivraWindowButtonLayoutFromKwin(left.value_or("MS"), right.value_or("HIAX"));
}

namespace {

std::optional<std::string> gnomeButtonLayout() {
    // GSettings aborts the process for a schema that is not installed, so look it up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return std::nullopt;
    // The lookup returns a reference that is given back at the end; TRUE also searches the parent
    // schema sources.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.wm.preferences", TRUE);
    if (schema == nullptr) return std::nullopt;
    std::optional<std::string> result;
    if (g_settings_schema_has_key(schema, "button-layout")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        if (gchar* value = g_settings_get_string(settings, "button-layout")) {
            // Copies the text into the string before GLib's buffer is freed.
            result = value;
            g_free(value);
        }
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return result;
}

}  // namespace

IvraWindowButtonLayout ivraSystemWindowButtonLayout() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (desktop != nullptr && std::string_view(desktop).find("KDE") != std::string_view::npos) {
        std::ifstream file(paths::configHome() / "kwinrc");
        std::stringstream text;
        if (file) text << file.rdbuf();
        // An unreadable file leaves the text empty, which parses to no layout and so takes KWin's
        // defaults.
        return ivraKwinrcButtonLayout(text.str()).value_or(ivraWindowButtonLayoutFromKwin("MS", "HIAX"));
    }
    if (const auto gnome = gnomeButtonLayout()) return ivraWindowButtonLayoutFromGnome(*gnome);
    return ivraDefaultWindowButtonLayout();
}

}  // namespace ivra::ui
