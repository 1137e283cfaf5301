#pragma once
// A second way to start a Qt app of the suite: the launcher keeps the app's
// delegate and its menu controller for the life of the process, tells the
// delegate when launching has finished (from inside the running event loop)
// and when the app is about to quit, and runs the event loop.

#include <memory>

#include "IvraKit/UI/Menu/IvraAppMenuController.hpp"

namespace ivra::ui {

/// What an app's own object answers to the launcher.
class IvraApplicationDelegate {
public:
    virtual ~IvraApplicationDelegate() = default;
    /// The event loop runs; the menu controller is in `IvraAppKitLauncher::strongMenuController`
    /// (a window shows its menu bar: `setMenuBar(controller.mainMenu())`).
    virtual void applicationDidFinishLaunching() {}
    /// The event loop is about to end.
    virtual void applicationWillTerminate() {}
};

struct IvraAppKitLauncher {
    IvraAppKitLauncher() = delete;

    static std::unique_ptr<IvraApplicationDelegate> strongDelegate;
    static std::unique_ptr<IvraAppMenuController> strongMenuController;

    /// Keeps `delegate`, builds the menu controller from `options`, runs the
    /// application's event loop and returns its exit code. The QApplication
    /// must exist (it needs the program's arguments); without one nothing
    /// runs and the result is 1.
    static int run(std::unique_ptr<IvraApplicationDelegate> delegate, IvraAppMenuOptions options);
};

}  // namespace ivra::ui
