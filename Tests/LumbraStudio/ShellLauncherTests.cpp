// The kit's launcher keeps the delegate and the menu controller, calls the
// delegate from inside the running loop and again when it ends.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMenuBar>
#include <QTimer>

#include "IvraKit/UI/Launcher/IvraAppKitLauncher.hpp"

namespace ivra::ui {
namespace {

// Feeds the test's log from the two calls the launcher makes into its delegate, one at launch and
// one at the end. The launch entry also tells whether the menu controller was already stored by
// then. The log is held by reference, so the vector must outlive the delegate.
struct Recorder final : IvraApplicationDelegate {
    explicit Recorder(std::vector<std::string>& log) : log(log) {}
    void applicationDidFinishLaunching() override {
        log.push_back(IvraAppKitLauncher::strongMenuController ? "launched with menu" : "launched without menu");
        // A zero timer fires on a turn of the event loop, so the quit reaches a loop that is
        // running; Qt ignores a quit made before that.
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    }
    void applicationWillTerminate() override { log.push_back("terminating"); }
    std::vector<std::string>& log;
};

TEST(ShellLauncher, KeepsTheDelegateAndTheMenuAndRunsTheLoop) {
    std::vector<std::string> log;
    IvraAppMenuOptions options;
    options.appName = "Lumbra";
    options.customMenus.emplace_back("Rescue", std::vector<IvraMenuElement>{});
    const int status = IvraAppKitLauncher::run(std::make_unique<Recorder>(log), std::move(options));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"launched with menu", "terminating"}));
    ASSERT_NE(IvraAppKitLauncher::strongDelegate, nullptr);
    ASSERT_NE(IvraAppKitLauncher::strongMenuController, nullptr);
    std::vector<std::string> titles;
    for (QAction* top : IvraAppKitLauncher::strongMenuController->mainMenu()->actions())
        titles.push_back(top->menu()->title().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"Lumbra", "Edit", "Rescue", "Window"}));
    // Both pointers are static and would outlive the test, leaving the delegate with a reference
    // to a destroyed log.
    IvraAppKitLauncher::strongDelegate.reset();
    IvraAppKitLauncher::strongMenuController.reset();
}

}  // namespace
}  // namespace ivra::ui
