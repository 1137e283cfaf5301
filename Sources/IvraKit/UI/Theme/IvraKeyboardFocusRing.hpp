#pragma once
// The ring that shows a keyboard user which control has the focus. The kit's
// controls paint their own looks and draw no focus of their own, so one ring,
// laid over the window, follows the focus while it moves by Tab, Backtab or a
// shortcut; a click hides it. Controls that mark the focus themselves (text
// fields, item views, the question box's buttons) are left alone.

#include <QColor>
#include <QRect>
#include <QRectF>

#include <optional>

class QWidget;

namespace ivra::ui {

/// Set to true on a widget that marks its own focus (or on a container whose
/// children do): the ring leaves it and its children alone.
inline constexpr const char* ivraDrawsOwnFocusProperty = "ivraDrawsOwnFocus";

/// Whether the ring is drawn around `focused`: the focus last moved by Tab or
/// Backtab (no click since), and nothing marks the focus there already.
bool ivraKeyboardFocusRingShows(const QWidget* focused);

/// Where the ring is drawn around `focused`, in its window's coordinates.
QRectF ivraKeyboardFocusRingRect(const QWidget* focused);

/// The part of `focused`'s window where its ring may be drawn, in window
/// coordinates: the window cut to the viewport of every scroll area around the
/// control. None while the control is scrolled wholly out of view.
std::optional<QRect> ivraKeyboardFocusRingVisibleArea(const QWidget* focused);

QColor ivraKeyboardFocusRingColor();

/// Starts following the application's focus; once per application (called by
/// ivraInstallApplicationStyle).
void ivraInstallKeyboardFocusRing();

}  // namespace ivra::ui
