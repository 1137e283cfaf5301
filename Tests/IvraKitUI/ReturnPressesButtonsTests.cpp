// Return presses the focused push button as Space does: the kit's buttons are
// plain QAbstractButtons, which answer Space only. Check boxes keep Qt's rule.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "IvraKit/UI/Components/IvraButtons.hpp"
#include "IvraKit/UI/Theme/IvraReturnPressesButtons.hpp"

namespace ivra::ui {
namespace {

// The rows share one window and one counter, so pressesAfter is a running total: Space, Return and
// keypad Enter take it from 0 to 3, and the last four rows must leave it there. Adding or moving a
// row that presses changes every figure after it.
TEST(IvraReturnPressesButtons, ReturnAndEnterPressTheFocusedButtonOnly) {
    ivraInstallReturnPressesButtons();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* button = new IvraGlassButton(QStringLiteral("Select All"));
    auto* box = new QCheckBox(QStringLiteral("Include existing files"));
    for (QWidget* control : {static_cast<QWidget*>(button), static_cast<QWidget*>(box)}) {
        control->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(control);
    }
    window.show();
    // Keyboard focus exists only in the active window; without this, focusWidget() would not
    // return the control.
    QApplication::setActiveWindow(&window);
    int presses = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++presses; });

    struct Case {
        const char* what;
        QWidget* focused;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int pressesAfter;
    };
    const Case cases[] = {
        {"Space, as before", button, Qt::Key_Space, Qt::NoModifier, 1},
        {"Return", button, Qt::Key_Return, Qt::NoModifier, 2},
        {"Enter on the keypad", button, Qt::Key_Enter, Qt::KeypadModifier, 3},
        {"Ctrl+Return is left to shortcuts", button, Qt::Key_Return, Qt::ControlModifier, 3},
        {"Shift+Return", button, Qt::Key_Return, Qt::ShiftModifier, 3},
        {"another key", button, Qt::Key_A, Qt::NoModifier, 3},
        {"Return on a check box does not tick it", box, Qt::Key_Return, Qt::NoModifier, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.focused->setFocus(Qt::TabFocusReason);
        // Stops the test when focus did not move, because the later totals would then mean
        // nothing.
        ASSERT_EQ(QApplication::focusWidget(), c.focused);
        QTest::keyClick(c.focused, c.key, c.modifiers);
        EXPECT_EQ(presses, c.pressesAfter);
    }
    // The counter listens to the button alone, so a tick on the box needs its own check.
    EXPECT_FALSE(box->isChecked());
}

}  // namespace
}  // namespace ivra::ui
