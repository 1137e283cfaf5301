// The kit's tests on a real X server: each test process starts its own Xvfb
// and runs Qt on it (the xcb platform). Where Xvfb cannot start, Qt runs
// offscreen and every test skips with the reason.

#include <gtest/gtest.h>

#include <QApplication>

#include "XvfbSession.hpp"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (as the build does to register them) needs no server.
    const bool listing = GTEST_FLAG_GET(list_tests);
    auto& session = ivra::ui::testing::XvfbSession::shared();
    if (!listing && session.start()) qputenv("QT_QPA_PLATFORM", "xcb");
    else qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
