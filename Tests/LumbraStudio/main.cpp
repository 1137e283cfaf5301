// The studio's widget tests run on the offscreen platform: no display is
// needed. The Qt main queue is installed as the program installs it, so a
// view binding's re-reads run in the event loop.

#include <gtest/gtest.h>

#include <QApplication>

#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"
#include "IvraKit/UI/Components/IvraDisclosureAnimator.hpp"
#include "IvraKit/UI/Theme/IvraApplicationStyle.hpp"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    const auto queue = ivra::QtMainQueue::installForApplication();
    ivra::ui::ivraInstallApplicationStyle();
    // Disclosures and fades take their end state at once, so a test reads what a change
    // leads to without waiting; the tests of the motion itself turn it back on.
    ivra::ui::IvraDisclosureAnimator::setAnimationsEnabled(false);
    return RUN_ALL_TESTS();
}
