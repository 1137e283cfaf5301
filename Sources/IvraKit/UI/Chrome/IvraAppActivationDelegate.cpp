/*
 * Runs an app's start-up and reopen steps. Finishing launch writes one info line to the app's log
 * and arms a single-shot timer. That timer and a reopen with visible windows both end in the same
 * static routine, which picks a window from Qt's top-level list. A reopen without visible windows
 * goes out as a notification instead, so nothing here creates a window.
 */
#include "IvraKit/UI/Chrome/IvraAppActivationDelegate.hpp"

#include <QApplication>
#include <QSysInfo>
#include <QTimer>
#include <QWidget>

#include "IvraKit/Foundation/NotificationCenter.hpp"
#include "IvraKit/Logging/AppLogger.hpp"
#include "IvraKit/Versioning/IvraAppVersion.hpp"

namespace ivra::ui {

std::string ivraLaunchLogMessage(const std::string& appName, const std::string& shortVersion,
                                 const std::string& buildNumber, const std::string& systemVersion) {
    return appName + " v" + shortVersion + " (" + buildNumber + ") launched (Linux " + systemVersion + ")";
}

void IvraAppActivationDelegate::applicationDidFinishLaunching() {
    // The display name, else the application's name, which Qt takes from the program's file name.
    const std::string appName = QGuiApplication::applicationDisplayName().toStdString();
    const IvraAppVersion version = IvraAppVersion::current();
    IvraAppLogger::shared(appName)->log(
        IvraLogLevel::info, "lifecycle",
        ivraLaunchLogMessage(appName, version.shortVersion, version.buildNumber, QSysInfo::kernelVersion().toStdString()));
    // Passing this as the context drops the pending call if the delegate is destroyed first.
    QTimer::singleShot(activationDelayMilliseconds, this, [] { bringStudioWindowToFront(); });
}

bool IvraAppActivationDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (hasVisibleWindows) bringStudioWindowToFront();
    else NotificationCenter::defaultCenter().post(ivraReopenStudioWindow);
    return true;
}

void IvraAppActivationDelegate::bringStudioWindowToFront() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // The list also holds dialogs, tool windows and popups, whose type differs from
        // Qt::Window.
        if (widget->windowType() != Qt::Window) continue;
        if (widget->isMinimized()) widget->showNormal();
        widget->show();
        widget->raise();
        widget->activateWindow();
        return;
    }
}

}  // namespace ivra::ui
