#pragma once
// Rows of controls that are built again when their data changes (category
// pills, drive chips). A widget made after its window is placed at the end of
// the window's Tab order, after everything the window held before it, so a
// rebuilt row would be reached last, and in a different place depending on
// when it was last rebuilt (a language change rebuilds captions).

#include <vector>

class QWidget;

namespace ivra::ui {

/// Puts `stops` into their window's Tab order right after `holder`, in the
/// order given (their layout's, left to right): `holder` is the widget they
/// are laid out in, made with the view, and so in its place in the order.
/// Widgets that take no focus are passed over.
void ivraPlaceInTabOrderAfter(QWidget* holder, const std::vector<QWidget*>& stops);

}  // namespace ivra::ui
