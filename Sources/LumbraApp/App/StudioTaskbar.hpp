#pragma once
// "Hide Dock Icon" on Linux: the window leaves the taskbar and the task
// switcher (_NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER) while the tray item stays.

class QWidget;

namespace lumbra::app {

/// On X11 only; elsewhere nothing changes.
void setSkipTaskbar(QWidget& window, bool skip);

}  // namespace lumbra::app
