// Floating panels with synthesised mouse events: the drag threshold, the
// swallowed release after a drag, controls that keep their drags, Esc, and the
// controller's show, toggle and hide.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include "IvraKit/UI/Panels/IvraFloatingPanels.hpp"

namespace ivra::ui {
namespace {

// Sends hand-made mouse events to floating panels and checks how presses, moves and releases
// become clicks, panel moves and callbacks. The panel and the tear-off region take the pointer
// position from a provider the test supplies, not from the event, so a test sets the pointer first
// and then sends the event. Callbacks are logged as short texts, which lets one comparison check
// their order and their values. Screen positions are measured from the bottom left, with y growing
// upwards.
void send(QWidget* target, QEvent::Type type, Qt::MouseButtons buttons = Qt::LeftButton) {
    const QPointF at(5, 5);
    // A move names no button of its own and reports the held one through buttons. For a release
    // the callers pass NoButton there, since nothing is held any more.
    QMouseEvent event(type, at, target->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A panel with one widget that lets a drag pass to the panel and two that keep it. The panel is
// declared first because the widgets take it as their parent, which also makes it their owner.
struct DragFixture {
    IvraDraggableFloatingPanel panel;
    QPushButton* button = new QPushButton(QStringLiteral("Tap"), &panel);
    QLineEdit* field = new QLineEdit(&panel);
    QSlider* slider = new QSlider(Qt::Horizontal, &panel);
    // Where the panel believes the mouse to be. The distance from the press is what moves the
    // panel, so the starting value itself is arbitrary.
    IvraPoint pointer{300, 300};
    std::vector<std::string> events;
    int clicks = 0;

    DragFixture() {
        auto* layout = new QVBoxLayout(&panel);
        layout->addWidget(button);
        layout->addWidget(field);
        layout->addWidget(slider);
        panel.resize(200, 160);
        panel.setBottomLeftOrigin({100, 100});
        panel.show();
        // Returns the member at each call, so a later change to pointer counts for the next event.
        panel.screenMouseLocationProvider = [this] { return pointer; };
        // The drag callbacks pass whole frames, but the log keeps the origin, as the size does not
        // change.
        panel.onDragBegan = [this](const IvraRect& frame) { events.push_back("began " + origin(frame)); };
        panel.onDragMoved = [this](const IvraRect& frame) { events.push_back("moved " + origin(frame)); };
        panel.onDragEnded = [this](const IvraPoint& point) { events.push_back("ended " + text(point)); };
        panel.onDragCancelled = [this] { events.push_back("cancelled"); };
        panel.onEscapePressed = [this] { events.push_back("escape"); };
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
    }
    // Cuts off fractions, so log entries compare as whole points.
    static std::string text(const IvraPoint& point) {
        return std::to_string(int(point.x)) + "," + std::to_string(int(point.y));
    }
    static std::string origin(const IvraRect& frame) { return text({frame.x, frame.y}); }
};

// Walks through one drag, with offsets counted from the press at 300,300 and a panel that starts
// at 100,100.
TEST(IvraDraggableFloatingPanel, ThresholdMovesAndSwallowsTheRelease) {
    DragFixture f;
    const IvraRect start = f.panel.bottomLeftFrame();
    EXPECT_EQ(start.x, 100);
    EXPECT_EQ(start.y, 100);

    send(f.button, QEvent::MouseButtonPress);
    EXPECT_TRUE(f.button->isDown()) << "the press reaches the content";
    f.pointer = {303, 300};
    send(f.button, QEvent::MouseMove);
    EXPECT_EQ(f.panel.bottomLeftFrame().x, 100) << "3 points move nothing";
    EXPECT_TRUE(f.events.empty());
    // Four points above the press is enough to start the drag, where three to the side was not.
    // The move that crosses the threshold already shifts the panel, so began and moved both report
    // 100,104.
    f.pointer = {300, 304};
    send(f.button, QEvent::MouseMove);
    EXPECT_EQ(f.events, (std::vector<std::string>{"began 100,104", "moved 100,104"}));
    // 20 to the right and 10 down from the press, not from the last move: 100 + 20 and 100 - 10
    // give 120,90.
    f.pointer = {320, 290};
    send(f.button, QEvent::MouseMove);
    EXPECT_EQ(f.events.back(), "moved 120,90");
    send(f.button, QEvent::MouseButtonRelease, Qt::NoButton);
    // The point reported at the end is the panel's origin, not the pointer, which is at 320,290.
    EXPECT_EQ(f.events.back(), "ended 120,90");
    EXPECT_EQ(f.clicks, 0) << "a drag is not a click";
    // The button misses its click but must not stay pressed either.
    EXPECT_FALSE(f.button->isDown());

    // A plain click still clicks.
    send(f.button, QEvent::MouseButtonPress);
    // The swallowing ends with the drag: the next press and release count as a click again.
    send(f.button, QEvent::MouseButtonRelease, Qt::NoButton);
    EXPECT_EQ(f.clicks, 1);
}

TEST(IvraDraggableFloatingPanel, ControlsKeepTheirDragsAndEscCancels) {
    DragFixture f;
    // The 60-point move is far beyond the threshold, so it is the kind of control, not the
    // distance, that keeps the panel still.
    for (QWidget* control : {static_cast<QWidget*>(f.field), static_cast<QWidget*>(f.slider)}) {
        EXPECT_TRUE(IvraDraggableFloatingPanel::isInteractiveControlThatTracksDrag(control));
        f.pointer = {300, 300};
        send(control, QEvent::MouseButtonPress);
        f.pointer = {360, 360};
        send(control, QEvent::MouseMove);
        send(control, QEvent::MouseButtonRelease, Qt::NoButton);
        EXPECT_EQ(f.panel.bottomLeftFrame().x, 100);
    }
    EXPECT_TRUE(f.events.empty());
    EXPECT_FALSE(IvraDraggableFloatingPanel::isInteractiveControlThatTracksDrag(f.button));

    // Without a drag under way, Escape reports just itself.
    QTest::keyClick(&f.panel, Qt::Key_Escape);
    EXPECT_EQ(f.events, (std::vector<std::string>{"escape"}));

    f.events.clear();
    f.pointer = {300, 300};
    send(f.button, QEvent::MouseButtonPress);
    f.pointer = {310, 300};
    send(f.button, QEvent::MouseMove);
    // During a drag, Escape first cancels the drag and then reports itself, in that order.
    QTest::keyClick(&f.panel, Qt::Key_Escape);
    EXPECT_EQ(f.events, (std::vector<std::string>{"began 110,100", "moved 110,100", "cancelled", "escape"}));
    EXPECT_EQ(f.panel.bottomLeftFrame().x, 110) << "a cancelled drag leaves the panel where it is";
}

// Follows one controller through show, toggle and hide, counting dismissals and how often the
// content is built.
TEST(IvraFloatingPanelController, ShowToggleHideAndAnchor) {
    int dismissed = 0;
    int built = 0;
    IvraFloatingPanelController controller(QSizeF(300, 200), false, [&] { ++dismissed; });
    const auto content = [&]() -> QWidget* {
        ++built;
        return new QLabel(QStringLiteral("panel"));
    };
    EXPECT_FALSE(controller.isVisible());
    controller.hide();
    EXPECT_EQ(dismissed, 1) << "hide without a panel still reports";

    // The panel's bottom-left corner goes to the anchor's origin; the anchor's 10 by 10 size plays
    // no part in the position checked here.
    controller.show(true, IvraRect{40, 60, 10, 10}, content);
    ASSERT_TRUE(controller.isVisible());
    EXPECT_EQ(ivraBottomLeftScreenRect(controller.panel()->geometry()).x, 40);
    EXPECT_EQ(ivraBottomLeftScreenRect(controller.panel()->geometry()).y, 60);
    EXPECT_TRUE(controller.panel()->windowFlags() & Qt::WindowStaysOnTopHint);

    // A toggle on a visible panel hides it, reports the dismissal and builds no content.
    controller.toggle(true, std::nullopt, content);
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(dismissed, 2);
    // Without an anchor the position depends on the mouse, so the pointer is fixed at 10,10 and
    // the same point goes into the expected origin below.
    controller.screenMouseLocationProvider = [] { return IvraPoint{10, 10}; };
    controller.toggle(true, std::nullopt, content);
    EXPECT_TRUE(controller.isVisible());
    EXPECT_EQ(built, 2) << "fresh content on every show";
    std::optional<std::size_t> main;
    // Fills main with the index of the main screen, which the centring needs along with the
    // frames.
    const auto screens = ivraScreenFrames(&main);
    const auto expected = ivraCenteredPanelOrigin(screens, main, {10, 10}, 300, 200);
    ASSERT_TRUE(expected);
    EXPECT_EQ(ivraBottomLeftScreenRect(controller.panel()->geometry()).x, expected->x);

    controller.windowDidResignKey();
    EXPECT_TRUE(controller.isVisible()) << "kept when losing key status is not a dismissal";
    QTest::keyClick(controller.panel(), Qt::Key_Escape);
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(dismissed, 3);
}

// Differs from the controller above in its second argument: with true, losing key status hides the
// panel and reports it once.
TEST(IvraFloatingPanelController, DismissOnResignKey) {
    int dismissed = 0;
    IvraFloatingPanelController controller(QSizeF(200, 100), true, [&] { ++dismissed; });
    controller.show(false, std::nullopt, [] { return new QLabel(QStringLiteral("panel")); });
    ASSERT_TRUE(controller.isVisible());
    controller.windowDidResignKey();
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(dismissed, 1);
}

// The region speaks up when the pointer crosses the edge of the host window, not on each move, and
// a drop ends the drag.
TEST(IvraTearOffDragRegion, ReportsLeavingComingBackAndTheDrop) {
    QWidget host;
    std::vector<std::string> reports;
    auto* region = new IvraTearOffDragRegion([&](bool outside) { reports.push_back(outside ? "out" : "in"); },
                                             [&](const IvraPoint& point) {
                                                 reports.push_back("drop " + std::to_string(int(point.x)));
                                             },
                                             &host);
    region->resize(40, 20);
    host.resize(300, 200);
    host.move(100, 100);
    host.show();
    // Read after the window is shown, since the edges are measured on the frame it has by then.
    const IvraRect frame = ivraBottomLeftScreenRect(host.frameGeometry());
    IvraPoint pointer{frame.x + 20, frame.y + 20};
    region->screenMouseLocationProvider = [&] { return pointer; };
    send(region, QEvent::MouseButtonPress);
    pointer.x = frame.maxX() + 3;  // outside, but within the 4-point margin
    send(region, QEvent::MouseMove);
    EXPECT_TRUE(reports.empty());
    pointer.x = frame.maxX() + 30;
    send(region, QEvent::MouseMove);
    pointer.x = frame.maxX() - 10;
    send(region, QEvent::MouseMove);
    pointer.x = frame.maxX() + 50;
    send(region, QEvent::MouseMove);
    // Released 50 points outside, the region first reports "in" to end the outside state and then
    // the drop. That last "in" comes from the release, not from the pointer returning.
    send(region, QEvent::MouseButtonRelease, Qt::NoButton);
    EXPECT_EQ(reports, (std::vector<std::string>{"out", "in", "out", "in",
                                                 "drop " + std::to_string(int(frame.maxX() + 50))}));
}

TEST(IvraFloatingPanels, BottomLeftConversionRoundTrips) {
    const QRect global(30, 40, 200, 100);
    EXPECT_EQ(ivraGlobalRect(ivraBottomLeftScreenRect(global)), global);
    const QRect primary = QGuiApplication::primaryScreen()->geometry();
    // QRect::bottom() is the last row inside the rectangle, so adding 1 gives the true edge. On a
    // screen 600 high that starts at 0, the rectangle covers rows 590 to 599 and its bottom-left y
    // is 0.
    EXPECT_EQ(ivraBottomLeftScreenRect(QRect(primary.x(), primary.bottom() + 1 - 10, 10, 10)).y, 0);
}

}  // namespace
}  // namespace ivra::ui
