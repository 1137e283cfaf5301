// The studio's tests on a real X server: each test starts its own private
// desktop (Xvfb, session bus, tray host) and the real program in it.

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
