/*
 * Decides where a panel goes and what pointer movement means, in y-up screen coordinates and
 * without calling Qt. Each tracker is a small state machine: a press stores the starting point,
 * moves are measured against it, and a release clears the state. The results are only returned;
 * moving windows, changing cursors and running callbacks is left to the caller.
 */
#include "IvraKit/UI/Panels/IvraPanelGeometry.hpp"

#include <cmath>

namespace ivra::ui {

std::optional<IvraPoint> ivraCenteredPanelOrigin(const std::vector<IvraScreenFrames>& screens,
                                                 std::optional<std::size_t> mainScreen, IvraPoint mouse,
                                                 double width, double height) {
    if (screens.empty()) return std::nullopt;
    const IvraScreenFrames* chosen = nullptr;
    for (const IvraScreenFrames& screen : screens) {
        if (screen.frame.contains(mouse.x, mouse.y)) {
            chosen = &screen;
            break;
        }
    }
    // With the mouse on no screen, the main screen is used if its index is valid, otherwise the
    // first one.
    if (chosen == nullptr) chosen = mainScreen && *mainScreen < screens.size() ? &screens[*mainScreen] : &screens.front();
    const IvraRect& visible = chosen->visibleFrame;
    // As y grows upward, adding 40 lifts the panel above the centre. In a visible area from 0 to
    // 1000, a height of 400 gives 500 - 200 + 40 = 340; a height of 1100 gives -10, which is
    // raised to 24 below.
    IvraPoint origin{visible.midX() - width / 2, visible.midY() - height / 2 + 40};
    if (origin.y < visible.y + 24) origin.y = visible.y + 24;
    return origin;
}

std::optional<IvraPoint> ivraPanelOrigin(const std::optional<IvraRect>& anchorFrame, bool centeredOnActiveScreen,
                                         const std::vector<IvraScreenFrames>& screens,
                                         std::optional<std::size_t> mainScreen, IvraPoint mouse, double width,
                                         double height) {
    // An anchor wins over centring, and its own origin is used whatever the panel size.
    if (anchorFrame) return IvraPoint{anchorFrame->x, anchorFrame->y};
    if (centeredOnActiveScreen) return ivraCenteredPanelOrigin(screens, mainScreen, mouse, width, height);
    return std::nullopt;
}

void IvraPanelDragTracker::mouseDown(IvraPoint pointer, IvraPoint windowOrigin, bool onInteractiveControl) {
    tracking_ = false;
    dragging_ = false;
    // Tracking stays off, so later moves are left to the control.
    if (onInteractiveControl) return;
    tracking_ = true;
    startPointer_ = pointer;
    startOrigin_ = windowOrigin;
}

IvraPanelDragTracker::Step IvraPanelDragTracker::mouseDragged(IvraPoint pointer) {
    if (!tracking_) return {};
    const double dx = pointer.x - startPointer_.x;
    const double dy = pointer.y - startPointer_.y;
    // Measured from the press rather than the last move, so rounding of the window position does
    // not add up. A pointer going from 100 to 112 takes a window from 300 to 312.
    const IvraPoint origin{startOrigin_.x + dx, startOrigin_.y + dy};
    if (dragging_) return {Outcome::moved, origin};
    // The threshold matters only for starting; a drag goes on even if the pointer returns close to
    // the start.
    if (std::hypot(dx, dy) >= threshold) {
        dragging_ = true;
        return {Outcome::began, origin};
    }
    return {};
}

IvraPanelDragTracker::Step IvraPanelDragTracker::mouseUp(IvraPoint windowOrigin) {
    if (dragging_) {
        tracking_ = false;
        dragging_ = false;
        return {Outcome::ended, windowOrigin};
    }
    tracking_ = false;
    return {};
}

bool IvraPanelDragTracker::cancel() {
    const bool wasDragging = dragging_;
    tracking_ = false;
    dragging_ = false;
    return wasDragging;
}

void IvraTearOffTracker::mouseDown(IvraPoint pointer) {
    tracking_ = true;
    outside_ = false;
    start_ = pointer;
}

IvraTearOffTracker::Report IvraTearOffTracker::mouseDragged(IvraPoint pointer, const IvraRect& windowFrame) {
    if (!tracking_) return {};
    if (std::hypot(pointer.x - start_.x, pointer.y - start_.y) < threshold) return {};
    pushedCursor_ = true;
    // Grown on both sides, hence twice the margin in size: with a margin of 4, x 100 and width 200
    // become 96 and 208.
    const IvraRect grown{windowFrame.x - margin, windowFrame.y - margin, windowFrame.width + 2 * margin,
                         windowFrame.height + 2 * margin};
    const bool outside = !grown.contains(pointer.x, pointer.y);
    // Only a crossing is reported; further moves on the same side give an empty report.
    if (outside == outside_) return {};
    outside_ = outside;
    return {outside, std::nullopt};
}

IvraTearOffTracker::Report IvraTearOffTracker::mouseUp(IvraPoint pointer) {
    if (!tracking_) return {};
    // Whether this is a drop depends on the last reported side, not on a new test of the release
    // point.
    const bool wasOutside = outside_;
    Report report;
    tracking_ = false;
    if (outside_) {
        outside_ = false;
        report.stateChanged = false;
    }
    pushedCursor_ = false;
    if (wasOutside) report.dropped = pointer;
    return report;
}

}  // namespace ivra::ui
