#pragma once
// Which window buttons a frameless window shows, and on which side: the
// desktop's own setting (GNOME's button-layout, KWin's ButtonsOnLeft and
// ButtonsOnRight), else minimise, maximise and close on the right.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ivra::ui {

enum class IvraWindowButtonKind { close, minimize, zoom };

struct IvraWindowButtonLayout {
    std::vector<IvraWindowButtonKind> leading;   ///< left to right, at the left edge
    std::vector<IvraWindowButtonKind> trailing;  ///< left to right, at the right edge
    bool empty() const { return leading.empty() && trailing.empty(); }
    friend bool operator==(const IvraWindowButtonLayout&, const IvraWindowButtonLayout&) = default;
};

/// Minimise, maximise and close at the right edge.
IvraWindowButtonLayout ivraDefaultWindowButtonLayout();
/// GNOME's "appmenu:minimize,maximize,close": left of the colon the left corner,
/// right of it the right corner; names it does not draw (appmenu, icon, menu,
/// spacer) are skipped, and each button appears once. A layout that would
/// leave no button at all is the default one, so a frameless window can always be closed.
IvraWindowButtonLayout ivraWindowButtonLayoutFromGnome(std::string_view buttonLayout);
/// KWin's letters: X close, I minimise, A maximise; the others are skipped.
IvraWindowButtonLayout ivraWindowButtonLayoutFromKwin(std::string_view buttonsOnLeft, std::string_view buttonsOnRight);
/// The layout of a kwinrc file's [org.kde.kdecoration2] group, when it sets either side.
std::optional<IvraWindowButtonLayout> ivraKwinrcButtonLayout(std::string_view kwinrcText);

/// The desktop's setting: KWin's under a KDE session, else GNOME's when its
/// schema is installed, else the default.
IvraWindowButtonLayout ivraSystemWindowButtonLayout();

}  // namespace ivra::ui
