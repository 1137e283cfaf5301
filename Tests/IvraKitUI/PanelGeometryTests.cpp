// Floating panels: centring and raising on the active screen, the anchor,
// and the drag and tear-off state machines.

#include <gtest/gtest.h>

#include "IvraKit/UI/Panels/IvraPanelGeometry.hpp"

namespace ivra::ui {
namespace {

// Each entry holds the full frame and then the usable part, with y growing upwards. The laptop's
// usable part runs from y 25 to 900, and the expected positions below are worked out from it.
const IvraScreenFrames laptop{{0, 0, 1440, 900}, {0, 25, 1440, 875}};
const IvraScreenFrames second{{1440, 0, 1920, 1080}, {1440, 0, 1920, 1055}};

TEST(IvraPanelGeometry, CentringAndRaisingTable) {
    struct Case {
        const char* name;
        std::vector<IvraScreenFrames> screens;
        std::optional<std::size_t> main;
        IvraPoint mouse;
        double width, height;
        std::optional<IvraPoint> expected;
    };
    // First case: x is (1440 - 400) / 2 = 520, and y is 25 + (875 - 300) / 2 + 40 = 352.5. The
    // 1000-point panel would land at 2.5, so it is raised to 25 + 24 = 49. On the second screen x
    // is 1440 + (1920 - 600) / 2 = 2100.
    const Case cases[] = {
        {"centred, 40 above the middle", {laptop, second}, 0, {100, 100}, 400, 300, IvraPoint{520, 352.5}},
        {"too tall: raised to 24 above the bottom", {laptop}, 0, {100, 100}, 400, 1000, IvraPoint{520, 49}},
        {"the screen under the mouse", {laptop, second}, 0, {2000, 500}, 600, 400, IvraPoint{2100, 367.5}},
        {"mouse off every screen: the main one", {laptop, second}, 1, {-500, -500}, 600, 400, IvraPoint{2100, 367.5}},
        {"no main screen: the first", {laptop, second}, std::nullopt, {-500, -500}, 400, 300, IvraPoint{520, 352.5}},
        {"no screen: not moved", {}, std::nullopt, {0, 0}, 400, 300, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ivraCenteredPanelOrigin(c.screens, c.main, c.mouse, c.width, c.height), c.expected) << c.name;
    }
}

TEST(IvraPanelGeometry, AnchorWinsOverCentring) {
    const std::vector<IvraScreenFrames> screens{laptop};
    // The anchor's own origin is returned, and neither its size nor the panel's enters into it.
    // Without an anchor the flag decides: true centres the panel, false gives no position.
    EXPECT_EQ(ivraPanelOrigin(IvraRect{300, 400, 10, 10}, true, screens, 0, {0, 0}, 400, 300), (IvraPoint{300, 400}));
    EXPECT_EQ(ivraPanelOrigin(std::nullopt, true, screens, 0, {0, 0}, 400, 300), (IvraPoint{520, 352.5}));
    EXPECT_EQ(ivraPanelOrigin(std::nullopt, false, screens, 0, {0, 0}, 400, 300), std::nullopt);
}

TEST(IvraPanelDragTracker, ThresholdBeganMovedEnded) {
    using O = IvraPanelDragTracker::Outcome;
    IvraPanelDragTracker tracker;
    tracker.mouseDown({100, 100}, {500, 500}, false);
    EXPECT_EQ(tracker.mouseDragged({103, 100}).outcome, O::deliver);  // 3 points: the content gets it
    // Distance counts from the mouse-down point, not from the previous event: (100, 104) is 4
    // points from (100, 100).
    const auto began = tracker.mouseDragged({100, 104});
    EXPECT_EQ(began.outcome, O::began);
    EXPECT_EQ(began.origin, (IvraPoint{500, 504}));  // the whole 4 points
    // Also measured from the start: +10 and -10 are added to the origin (500, 500), so rounding or
    // skipped events cannot add up.
    const auto moved = tracker.mouseDragged({110, 90});
    EXPECT_EQ(moved.outcome, O::moved);
    EXPECT_EQ(moved.origin, (IvraPoint{510, 490}));
    EXPECT_EQ(tracker.mouseUp({510, 490}).outcome, O::ended);
    EXPECT_FALSE(tracker.isTracking());
    EXPECT_EQ(tracker.mouseDragged({200, 200}).outcome, O::deliver);
}

TEST(IvraPanelDragTracker, ControlsCancelAndClicks) {
    using O = IvraPanelDragTracker::Outcome;
    IvraPanelDragTracker tracker;
    // The flag keeps the whole gesture with the control, so even 50 points of movement begin no
    // drag.
    tracker.mouseDown({0, 0}, {0, 0}, true);  // on a slider or text field
    EXPECT_EQ(tracker.mouseDragged({50, 50}).outcome, O::deliver);
    EXPECT_EQ(tracker.mouseUp({0, 0}).outcome, O::deliver);

    tracker.mouseDown({0, 0}, {0, 0}, false);
    EXPECT_EQ(tracker.mouseUp({0, 0}).outcome, O::deliver);  // a plain click
    EXPECT_FALSE(tracker.cancel());

    tracker.mouseDown({0, 0}, {0, 0}, false);
    EXPECT_EQ(tracker.mouseDragged({10, 0}).outcome, O::began);
    EXPECT_TRUE(tracker.cancel());  // Esc during a drag
    // After a cancel the rest of the gesture goes to the content; a new drag needs another
    // mouseDown.
    EXPECT_EQ(tracker.mouseDragged({20, 0}).outcome, O::deliver);
}

// The window spans x 100 to 500, so with the 4-point margin 503 still counts as inside and 505 as
// outside. `stateChanged` is an optional: EXPECT_FALSE means nothing to report, while comparing
// with false means the pointer came back.
TEST(IvraTearOffTracker, LeavingComingBackAndDropping) {
    const IvraRect window{100, 100, 400, 300};
    IvraTearOffTracker tracker;
    tracker.mouseDown({480, 350});
    EXPECT_FALSE(tracker.mouseDragged({484, 350}, window).stateChanged);  // below 8 points
    EXPECT_FALSE(tracker.mouseDragged({503, 350}, window).stateChanged);  // outside, but within the 4-point margin
    EXPECT_EQ(tracker.mouseDragged({505, 350}, window).stateChanged, true);
    EXPECT_FALSE(tracker.mouseDragged({520, 350}, window).stateChanged);  // reported once
    EXPECT_EQ(tracker.mouseDragged({490, 350}, window).stateChanged, false);
    EXPECT_EQ(tracker.mouseDragged({600, 350}, window).stateChanged, true);
    const auto released = tracker.mouseUp({600, 350});
    // Releasing outside ends the torn-off state and reports the drop point in the same result.
    EXPECT_EQ(released.stateChanged, false);
    EXPECT_EQ(released.dropped, (IvraPoint{600, 350}));
    EXPECT_FALSE(tracker.isTracking());

    tracker.mouseDown({480, 350});
    // A move of 10 points passes the threshold but stays inside the window, so the release reports
    // neither a change nor a drop.
    tracker.mouseDragged({470, 350}, window);
    const auto inside = tracker.mouseUp({470, 350});
    EXPECT_FALSE(inside.stateChanged);
    EXPECT_FALSE(inside.dropped);
}

}  // namespace
}  // namespace ivra::ui
