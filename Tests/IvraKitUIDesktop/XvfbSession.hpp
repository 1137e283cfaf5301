#pragma once
// A private X server for the tests that need a real one (key grabs, real menus
// and clipboard): Xvfb on a free display number it picks itself (-displayfd),
// started once per test process and stopped at its end; and a session bus of
// the process's own, so nothing in it (GLib's settings, Qt's accessibility)
// reaches the developer's bus or autolaunches one tied to the X server.

#include <optional>
#include <string>
#include <sys/types.h>

namespace ivra::ui::testing {

class XvfbSession {
public:
    /// Starts a private session bus and Xvfb and points $DBUS_SESSION_BUS_ADDRESS and $DISPLAY at them;
    /// on failure `skipReason` says why.
    bool start();
    ~XvfbSession();

    bool isRunning() const { return pid_ > 0; }
    const std::string& skipReason() const { return skipReason_; }
    const std::string& display() const { return display_; }

    static XvfbSession& shared();

private:
    void startSessionBus();

    pid_t pid_ = -1;
    std::string display_;
    std::string skipReason_ = "Xvfb was not started";
};

/// GTEST_SKIP unless the shared session runs.
#define IVRA_REQUIRE_XVFB()                                                                      \
    do {                                                                                         \
        if (!::ivra::ui::testing::XvfbSession::shared().isRunning())                             \
            GTEST_SKIP() << ::ivra::ui::testing::XvfbSession::shared().skipReason();             \
    } while (false)

}  // namespace ivra::ui::testing
