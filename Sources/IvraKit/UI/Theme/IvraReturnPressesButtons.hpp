#pragma once
// Return presses the focused button. The kit's buttons paint their own looks
// on QAbstractButton, which answers only Space; a keyboard user expects Return
// to do the same on a push button. Check boxes and radio buttons keep Qt's
// rule: only Space changes them.

class QKeyEvent;
class QWidget;

namespace ivra::ui {

/// Whether `key`, sent to `focused`, presses it as a click would: Return or
/// Enter without modifiers on an enabled push-style button.
bool ivraReturnPressesButton(const QWidget* focused, const QKeyEvent& key);

/// Starts answering Return on focused buttons; once per application (called by
/// ivraInstallApplicationStyle).
void ivraInstallReturnPressesButtons();

}  // namespace ivra::ui
