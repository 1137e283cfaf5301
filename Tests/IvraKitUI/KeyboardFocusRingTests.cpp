// A keyboard user sees which control has the focus: the kit's controls draw no
// focus of their own, so one ring follows the focus while it moves by Tab and
// goes when a click moves it.

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "IvraKit/UI/Components/IvraButtons.hpp"
#include "IvraKit/UI/Components/IvraQuestionBox.hpp"
#include "IvraKit/UI/Theme/IvraKeyboardFocusRing.hpp"

namespace ivra::ui {
namespace {

QWidget* ringOf(QWidget& window) {
    return window.findChild<QWidget*>(QStringLiteral("ivraKeyboardFocusRing"), Qt::FindDirectChildrenOnly);
}

struct Window {
    QWidget window;
    IvraGlassButton* first = new IvraGlassButton(QStringLiteral("Select All"));
    IvraGlassButton* second = new IvraGlassButton(QStringLiteral("Clear"));
    QLineEdit* field = new QLineEdit;

    Window() {
        auto* layout = new QVBoxLayout(&window);
        for (QWidget* control : {static_cast<QWidget*>(first), static_cast<QWidget*>(second),
                                 static_cast<QWidget*>(field)}) {
            control->setFocusPolicy(Qt::StrongFocus);
            layout->addWidget(control);
        }
        window.resize(320, 200);
        window.show();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
    }
};

// Tab and Backtab as the keyboard sends them; a click as a mouse press moves the focus.
void press(Qt::Key key) {
    QKeyEvent event(QEvent::KeyPress, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &event);
    QApplication::processEvents();
}

void click(QWidget* control) {
    const QPointF at(control->width() / 2.0, control->height() / 2.0);
    QMouseEvent event(QEvent::MouseButtonPress, at, control->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(control, &event);
    control->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
}

TEST(IvraKeyboardFocusRing, FollowsTheFocusMovedByTheKeyboardAndNotByAClick) {
    ivraInstallKeyboardFocusRing();
    Window shown;
    click(shown.first);
    ASSERT_EQ(QApplication::focusWidget(), shown.first);
    EXPECT_FALSE(ringOf(shown.window) != nullptr && ringOf(shown.window)->isVisible()) << "no ring before the keyboard moves";
    struct Step {
        const char* what;
        std::function<void()> act;
        QWidget* focused;
        bool ringShown;
    };
    const Step steps[] = {
        {"Tab", [] { press(Qt::Key_Tab); }, shown.second, true},
        {"Backtab", [] { press(Qt::Key_Backtab); }, shown.first, true},
        {"a click", [&] { click(shown.second); }, shown.second, false},
        {"Tab into a text field, which shows its caret and border", [] { press(Qt::Key_Tab); }, shown.field, false},
        {"Tab out of it", [] { press(Qt::Key_Tab); }, shown.first, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        ASSERT_EQ(QApplication::focusWidget(), step.focused);
        EXPECT_EQ(ivraKeyboardFocusRingShows(step.focused), step.ringShown);
        QWidget* ring = ringOf(shown.window);
        const bool visible = ring != nullptr && ring->isVisible();
        EXPECT_EQ(visible, step.ringShown);
        if (!visible) continue;
        // Around the control, outside it, above its siblings, and never in the way of a click.
        const QRect control(step.focused->mapTo(&shown.window, QPoint(0, 0)), step.focused->size());
        EXPECT_TRUE(ring->geometry().contains(control));
        EXPECT_GT(ring->geometry().width(), control.width());
        EXPECT_TRUE(ring->testAttribute(Qt::WA_TransparentForMouseEvents));
    }
    // A control that moves takes its ring along.
    ASSERT_EQ(QApplication::focusWidget(), shown.first);
    shown.first->move(shown.first->pos() + QPoint(0, 30));
    QApplication::processEvents();
    const QRect moved(shown.first->mapTo(&shown.window, QPoint(0, 0)), shown.first->size());
    ASSERT_NE(ringOf(shown.window), nullptr);
    EXPECT_TRUE(ringOf(shown.window)->geometry().contains(moved));
}

TEST(IvraKeyboardFocusRing, LeavesAloneTheQuestionBoxWhichDrawsItsOwn) {
    ivraInstallKeyboardFocusRing();
    IvraQuestionOptions options;
    options.title = QStringLiteral("Quit?");
    options.choices = {{QStringLiteral("Quit")}, {QStringLiteral("Cancel")}};
    IvraQuestionBox box(options);
    box.show();
    QApplication::setActiveWindow(&box);
    QApplication::processEvents();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    press(Qt::Key_Tab);
    QWidget* button = QApplication::focusWidget();
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(ivraKeyboardFocusRingShows(button));
    const QWidget* ring = ringOf(box);
    EXPECT_TRUE(ring == nullptr || !ring->isVisible());
}

}  // namespace
}  // namespace ivra::ui
