/*
 * Stores the delegate and a new menu controller in static members, then runs the Qt event loop,
 * calling the delegate once the loop has started and again when the application is about to quit.
 * A null delegate is accepted and simply gets no calls.
 */
#include "IvraKit/UI/Launcher/IvraAppKitLauncher.hpp"

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace ivra::ui {

std::unique_ptr<IvraApplicationDelegate> IvraAppKitLauncher::strongDelegate;
std::unique_ptr<IvraAppMenuController> IvraAppKitLauncher::strongMenuController;

int IvraAppKitLauncher::run(std::unique_ptr<IvraApplicationDelegate> delegate, IvraAppMenuOptions options) {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr) {
        std::fprintf(stderr, "IvraAppKitLauncher: create the QApplication before running\n");
        return 1;
    }
    strongDelegate = std::move(delegate);
    strongMenuController = std::make_unique<IvraAppMenuController>(std::move(options));
    IvraApplicationDelegate* current = strongDelegate.get();
    // A delegate replaced by a later run is not called on behalf of this one.
    QTimer::singleShot(0, application, [current] {
        if (current != nullptr && strongDelegate.get() == current) current->applicationDidFinishLaunching();
    });
    const auto connection = QObject::connect(application, &QCoreApplication::aboutToQuit, application, [current] {
        if (current != nullptr && strongDelegate.get() == current) current->applicationWillTerminate();
    });
    const int status = QApplication::exec();
    // The application object outlives this run, so without this the handler would stay attached
    // and be called again when a later run quits.
    QObject::disconnect(connection);
    return status;
}

}  // namespace ivra::ui
