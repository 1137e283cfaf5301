#pragma once
// What the shell's widget tests share: a view model on the headless harness,
// a private home for every file the app would write, and a session bus that
// reaches only this process.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdlib>
#include <memory>
#include <string>

#include "LumbraApp/StudioHarness.hpp"
#include "Platform/Bus/SessionBus.hpp"

namespace lumbra::app::testing {

/// XDG folders under a scratch folder for the whole test program, and a bus of its own.
class ShellTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            const std::string folder = home_.file(name);
            std::filesystem::create_directories(folder);
            setenv(name, folder.c_str(), 1);
        }
        platform::SessionBus::install(std::make_shared<platform::FakeSessionBus>());
    }

private:
    lumbra::testing::ScratchFolder home_;
};

/// Lets the Qt event loop run the re-reads the view bindings scheduled.
inline void processQtEvents() {
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace lumbra::app::testing
