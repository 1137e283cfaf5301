// A keyboard user sees which control has the focus: the kit's controls draw no
// focus of their own, so one ring follows the focus while it moves by Tab and
// goes when a click moves it.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

#include "IvraKit/UI/Components/IvraButtons.hpp"
#include "IvraKit/UI/Components/IvraQuestionBox.hpp"
#include "IvraKit/UI/Theme/IvraKeyboardFocusRing.hpp"

namespace ivra::ui {
namespace {

// Real widgets in shown windows get synthetic key and mouse events, and the tests then look at the
// one child widget that serves as the ring. The ring is installed first, then a window is shown,
// activated and laid out, because focus and geometry mean little before that. press() goes to
// whichever widget has the focus and click() to a given one; both process events, so the ring has
// caught up before a check reads it. The ring is a direct child of the window, so its geometry is
// compared with control places mapped to the window. The lookup gives null while no ring exists,
// which counts as no ring shown.
QWidget* ringOf(QWidget& window) {
    return window.findChild<QWidget*>(QStringLiteral("ivraKeyboardFocusRing"), Qt::FindDirectChildrenOnly);
}

// Tab goes through the controls in the order they join the window: first, second, field, and round
// to first again. Nothing here deletes them: the layout makes them children of the window, which
// destroys them with itself.
struct Window {
    QWidget window;
    IvraGlassButton* first = new IvraGlassButton(QStringLiteral("Select All"));
    IvraGlassButton* second = new IvraGlassButton(QStringLiteral("Clear"));
    QLineEdit* field = new QLineEdit;

    Window() {
        auto* layout = new QVBoxLayout(&window);
        for (QWidget* control : {static_cast<QWidget*>(first), static_cast<QWidget*>(second),
                                 static_cast<QWidget*>(field)}) {
            // Strong focus accepts both Tab and a click, the two ways of moving the focus that the
            // tests compare.
            control->setFocusPolicy(Qt::StrongFocus);
            layout->addWidget(control);
        }
        window.resize(320, 200);
        window.show();
        // Focus needs an active window: without one QApplication::focusWidget() can be null, and
        // press() would have no receiver.
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
    }
};

// Tab and Backtab as the keyboard sends them; a click as a mouse press moves the focus.
void press(Qt::Key key) {
    QKeyEvent event(QEvent::KeyPress, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    // Needs a focused widget. QWidget answers a Tab or Backtab press that nothing else takes by
    // moving the focus to the next or previous control, so no test sets the focus itself for a
    // Tab.
    QApplication::sendEvent(QApplication::focusWidget(), &event);
    QApplication::processEvents();
}

void click(QWidget* control) {
    const QPointF at(control->width() / 2.0, control->height() / 2.0);
    QMouseEvent event(QEvent::MouseButtonPress, at, control->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(control, &event);
    // Sets the focus outright, whatever the press did with it. The mouse reason matters: it marks
    // the move as one that must not bring up a ring.
    control->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
}

TEST(IvraKeyboardFocusRing, FollowsTheFocusMovedByTheKeyboardAndNotByAClick) {
    ivraInstallKeyboardFocusRing();
    Window shown;
    click(shown.first);
    ASSERT_EQ(QApplication::focusWidget(), shown.first);
    // Two states pass here: no ring created yet, or one that exists but is hidden.
    EXPECT_FALSE(ringOf(shown.window) != nullptr && ringOf(shown.window)->isVisible()) << "no ring before the keyboard moves";
    struct Step {
        const char* what;
        std::function<void()> act;
        QWidget* focused;
        bool ringShown;
    };
    // The steps run in order and each starts where the last one ended: first, second, first,
    // second, field, first. The last Tab wraps round, as the field ends the tab order. The field
    // is the one stop reached by keyboard that still shows no ring.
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
        // The function's answer and the ring widget itself are checked separately, so they cannot
        // drift apart.
        EXPECT_EQ(ivraKeyboardFocusRingShows(step.focused), step.ringShown);
        QWidget* ring = ringOf(shown.window);
        const bool visible = ring != nullptr && ring->isVisible();
        EXPECT_EQ(visible, step.ringShown);
        if (!visible) continue;
        // Around the control, outside it, above its siblings, and never in the way of a click.
        const QRect control(step.focused->mapTo(&shown.window, QPoint(0, 0)), step.focused->size());
        EXPECT_TRUE(ring->geometry().contains(control));
        // Containing the control would also hold for a ring of exactly its size; being wider
        // proves that the frame lies outside it.
        EXPECT_GT(ring->geometry().width(), control.width());
        EXPECT_TRUE(ring->testAttribute(Qt::WA_TransparentForMouseEvents));
    }
    // A control that moves takes its ring along.
    ASSERT_EQ(QApplication::focusWidget(), shown.first);
    // The focus does not change here, so the move alone has to bring the ring along. Moving the
    // button directly leaves the layout out of it.
    shown.first->move(shown.first->pos() + QPoint(0, 30));
    QApplication::processEvents();
    const QRect moved(shown.first->mapTo(&shown.window, QPoint(0, 0)), shown.first->size());
    ASSERT_NE(ringOf(shown.window), nullptr);
    EXPECT_TRUE(ringOf(shown.window)->geometry().contains(moved));
}

// A page taller than its window: eight buttons in a scroll area 150 high, which
// scrolls by moving its content, never the buttons themselves.
struct ScrolledPage {
    QWidget window;
    QScrollArea* scroll = new QScrollArea;
    QWidget* content = new QWidget;
    QVBoxLayout* column = new QVBoxLayout(content);
    std::vector<IvraGlassButton*> buttons;

    ScrolledPage() {
        auto* layout = new QVBoxLayout(&window);
        // Of the window's 200, margins of 40 and 10 leave the scroll area its 150. The offset also
        // makes viewport and window coordinates differ, so a ring placed in the wrong ones would
        // show.
        layout->setContentsMargins(10, 40, 10, 10);
        layout->addWidget(scroll);
        column->setSpacing(16);
        for (int index = 0; index < 8; ++index) {
            auto* button = new IvraGlassButton(QStringLiteral("Option %1").arg(index + 1));
            button->setFocusPolicy(Qt::StrongFocus);
            column->addWidget(button);
            buttons.push_back(button);
        }
        scroll->setWidget(content);
        // Lets the content take the height its layout needs, so a button inserted later lengthens
        // the page.
        scroll->setWidgetResizable(true);
        window.resize(300, 200);
        window.show();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
    }
    // Window coordinates, not clipped: a control scrolled out of view gets a place outside
    // viewport().
    QRect placeOf(QWidget* control) const { return QRect(control->mapTo(&window, QPoint(0, 0)), control->size()); }
    QRect viewport() const { return QRect(scroll->viewport()->mapTo(&window, QPoint(0, 0)), scroll->viewport()->size()); }
};

TEST(IvraKeyboardFocusRing, StaysOnItsControlWhenThePageScrollsOrTheLayoutMoves) {
    ivraInstallKeyboardFocusRing();
    ScrolledPage page;
    click(page.buttons[0]);
    // Away and back again: the focus ends on the same button, but the keyboard was the last to
    // move it, so a ring is due.
    press(Qt::Key_Tab);
    press(Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), page.buttons[0]);
    QScrollBar* bar = page.scroll->verticalScrollBar();
    // The steps scroll by 20 and then to the end; with too short a range the second would leave
    // the first button in view.
    ASSERT_GT(bar->maximum(), 100) << "the page must be taller than its window";

    struct Step {
        const char* what;
        std::function<void()> act;
        // An index into page.buttons. The button inserted later is not added to that list, so 5
        // still names the same control afterwards.
        int focusedIndex;
        bool ringShown;
    };
    // The order matters, as focus and scroll position carry over. The focus goes from 0 by six
    // Tabs to 6, by one Backtab to 5, and stays there while the layout and the window change
    // around it.
    const Step steps[] = {
        {"the page scrolled a little by the wheel or the bar", [&] { bar->setValue(20); }, 0, true},
        {"the focused control scrolled out of view", [&] { bar->setValue(bar->maximum()); }, 0, false},
        {"scrolled back into view", [&] { bar->setValue(0); }, 0, true},
        {"Tab down to a control below the fold, which the page scrolls to", [&] {
             for (int index = 0; index < 6; ++index) press(Qt::Key_Tab);
         }, 6, true},
        {"Backtab up again", [&] { press(Qt::Key_Backtab); }, 5, true},
        {"a control inserted above moves the layout", [&] {
             auto* added = new IvraGlassButton(QStringLiteral("Inserted"));
             // A fixed height makes the shift known: 60 plus the column's spacing of 16 moves the
             // buttons below down by 76 within the content.
             added->setFixedHeight(60);
             page.column->insertWidget(0, added);
             added->show();
         }, 5, true},
        {"the window grows", [&] { page.window.resize(300, 420); }, 5, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // Scrolling the bar, inserting a button and resizing the window do not run the event loop
        // themselves, unlike press().
        QApplication::processEvents();
        QWidget* focused = page.buttons[static_cast<std::size_t>(step.focusedIndex)];
        ASSERT_EQ(QApplication::focusWidget(), focused);
        QWidget* ring = ringOf(page.window);
        const bool visible = ring != nullptr && ring->isVisible();
        ASSERT_EQ(visible, step.ringShown);
        if (!visible) continue;
        const QRect control = page.placeOf(focused);
        EXPECT_TRUE(ring->geometry().contains(control)) << "ring " << ring->geometry().y() << " control " << control.y();
        // Under 12 more than the control is less than the gap of 16 between buttons, so a ring
        // that reached round a neighbour as well would fail.
        EXPECT_LT(ring->geometry().height(), control.height() + 12) << "around this control alone";
        // Where the control is cut by the viewport's edge, so is the ring: it never covers the page's surroundings.
        const QRegion drawn = ring->mask().isEmpty() ? QRegion(ring->geometry())
                                                    : ring->mask().translated(ring->geometry().topLeft());
        // What is left after taking the viewport away is what would be drawn outside it.
        EXPECT_TRUE((drawn - QRegion(page.viewport())).isEmpty());
    }
}

// Tab or Backtab onto a control shown whole but flush with the viewport's edge:
// the page scrolls the few points its ring needs, and the ring is drawn whole.
TEST(IvraKeyboardFocusRing, ARingAgainstTheViewportsEdgeIsScrolledIntoViewWhole) {
    ivraInstallKeyboardFocusRing();
    struct Case {
        const char* what;
        std::size_t from;
        std::size_t to;
        Qt::Key key;
        bool flushWithBottom;
    };
    const Case cases[] = {
        {"Tab down to a control whose bottom is the viewport's", 2, 3, Qt::Key_Tab, true},
        {"Backtab up to a control whose top is the viewport's", 5, 4, Qt::Key_Backtab, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        // A fresh page for each case, so no scroll position or focus is left over from the one
        // before.
        ScrolledPage page;
        QScrollBar* bar = page.scroll->verticalScrollBar();
        click(page.buttons[0]);
        // The first case goes from 2 by Backtab to 1 and by Tab back to 2; the second from 5 by
        // Tab to 6 and by Backtab back to 5.
        page.buttons[each.from]->setFocus(Qt::TabFocusReason);
        press(each.key == Qt::Key_Tab ? Qt::Key_Backtab : Qt::Key_Tab);  // the keyboard moves the focus from here on
        press(each.key);
        ASSERT_EQ(QApplication::focusWidget(), page.buttons[each.from]);
        // Scroll the next control flush with the edge, wholly shown, its neighbour in view.
        QWidget* next = page.buttons[each.to];
        // Places within the content do not change as it scrolls, so a scroll value can be worked
        // out from them.
        const QRect inContent(next->mapTo(page.content, QPoint(0, 0)), next->size());
        // QRect::bottom() is the last row inside, hence the 1. A button in rows 200 to 229 and a
        // viewport 150 high give 80, which shows rows 80 to 229.
        bar->setValue(each.flushWithBottom ? inContent.bottom() + 1 - page.scroll->viewport()->height()
                                           : inContent.top());
        QApplication::processEvents();
        // With the control already in view, a scroll that looks after the control alone would move
        // nothing; only the room for the ring calls for one.
        ASSERT_TRUE(page.viewport().contains(page.placeOf(next)));
        ASSERT_TRUE(page.viewport().contains(page.placeOf(page.buttons[each.from])));

        press(each.key);
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), next);
        QWidget* ring = ringOf(page.window);
        ASSERT_NE(ring, nullptr);
        ASSERT_TRUE(ring->isVisible());
        EXPECT_TRUE(ring->geometry().contains(page.placeOf(next)));
        EXPECT_TRUE(page.viewport().contains(ring->geometry()))
            << "ring " << ring->geometry().top() << ".." << ring->geometry().bottom() << " in "
            << page.viewport().top() << ".." << page.viewport().bottom();
        // A ring cut at the viewport's edge would carry a mask.
        EXPECT_TRUE(ring->mask().isEmpty()) << "the ring is drawn whole";
    }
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
    // press() sends to the focused widget, so the box must have given the focus to something by
    // itself once active.
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // A Tab is what brings up the ring on the kit's other buttons, so its absence afterwards is
    // the box's exception and not the lack of a keyboard move.
    press(Qt::Key_Tab);
    QWidget* button = QApplication::focusWidget();
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(ivraKeyboardFocusRingShows(button));
    const QWidget* ring = ringOf(box);
    EXPECT_TRUE(ring == nullptr || !ring->isVisible());
}

}  // namespace
}  // namespace ivra::ui
