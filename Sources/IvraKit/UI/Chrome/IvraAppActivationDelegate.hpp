#pragma once
// The kit's ready-made start-up behaviour for suite apps: one launch line in
// the app log, the main window brought to the front shortly after launch, and
// a reopen request that brings a window forward or asks the app to open one.

#include <QObject>

#include <string>
#include <string_view>

namespace ivra::ui {

/// Posted on the default notification center when a reopen finds no visible window.
inline constexpr std::string_view ivraReopenStudioWindow = "com.velloro.reopenStudioWindow";

/// The launch line: "Lumbra v1.0.0 (1) launched (Linux 6.1.0)".
std::string ivraLaunchLogMessage(const std::string& appName, const std::string& shortVersion,
                                 const std::string& buildNumber, const std::string& systemVersion);

class IvraAppActivationDelegate : public QObject {
public:
    static constexpr int activationDelayMilliseconds = 50;

    explicit IvraAppActivationDelegate(QObject* parent = nullptr) : QObject(parent) {}

    /// Logs the launch line, then brings the main window forward 0.05 s later.
    void applicationDidFinishLaunching();
    /// Always true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    /// The first ordinary window (not a panel, dialog or menu), restored when
    /// minimised, shown, raised and activated; nothing without one.
    static void bringStudioWindowToFront();
};

}  // namespace ivra::ui
