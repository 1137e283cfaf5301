#pragma once
// The floating panels' geometry and drag rules, in screen coordinates with
// the origin at the bottom left of the primary screen and y growing upward.
// Pure functions and small state machines: the Qt panels feed them events.

#include <optional>
#include <vector>

#include "IvraKit/UI/Chrome/IvraTitlebarMetrics.hpp"

namespace ivra::ui {

struct IvraScreenFrames {
    IvraRect frame;
    IvraRect visibleFrame;
};

/// Where a panel of `width` x `height` goes when centred on the active screen:
/// the first screen whose frame holds the mouse, else the main one, else the
/// first; 40 above the centre of its visible frame, raised to 24 above the
/// visible bottom. None without any screen (the panel stays where it is).
std::optional<IvraPoint> ivraCenteredPanelOrigin(const std::vector<IvraScreenFrames>& screens,
                                                 std::optional<std::size_t> mainScreen, IvraPoint mouse,
                                                 double width, double height);

/// Where `show` puts the panel: at the anchor's origin when one is given
/// (centring is then not considered), else centred when asked, else none.
std::optional<IvraPoint> ivraPanelOrigin(const std::optional<IvraRect>& anchorFrame, bool centeredOnActiveScreen,
                                         const std::vector<IvraScreenFrames>& screens,
                                         std::optional<std::size_t> mainScreen, IvraPoint mouse, double width,
                                         double height);

/// The draggable panel's drag: idle, tracking after a mouse-down outside any
/// control, dragging once the pointer moved 4 points.
class IvraPanelDragTracker {
public:
    static constexpr double threshold = 4;

    enum class Outcome {
        deliver,       ///< hand the event to the content as usual
        began,         ///< moved to `origin`; report began, then moved
        moved,         ///< moved to `origin`; report moved
        ended,         ///< the drag ended at `origin`: swallow the release, report ended
    };
    struct Step {
        Outcome outcome = Outcome::deliver;
        IvraPoint origin;
    };

    /// A left mouse-down; silently forgets an earlier drag.
    void mouseDown(IvraPoint pointer, IvraPoint windowOrigin, bool onInteractiveControl);
    Step mouseDragged(IvraPoint pointer);
    Step mouseUp(IvraPoint windowOrigin);
    /// Esc, losing key status, ordering out: true when a started drag was abandoned.
    bool cancel();

    bool isTracking() const { return tracking_; }
    bool isDragging() const { return dragging_; }

private:
    bool tracking_ = false;
    bool dragging_ = false;
    IvraPoint startPointer_;
    IvraPoint startOrigin_;
};

/// The tear-off handle: reports when the pointer, dragged at least 8 points,
/// leaves the host window's frame grown by 4 points, comes back, and where it
/// is released outside.
class IvraTearOffTracker {
public:
    static constexpr double threshold = 8;
    static constexpr double margin = 4;

    struct Report {
        std::optional<bool> stateChanged;   ///< true on leaving, false on coming back
        std::optional<IvraPoint> dropped;   ///< released outside, after the state went back to false
    };

    void mouseDown(IvraPoint pointer);
    Report mouseDragged(IvraPoint pointer, const IvraRect& windowFrame);
    Report mouseUp(IvraPoint pointer);

    bool isTracking() const { return tracking_; }
    bool isOutsideHost() const { return outside_; }
    /// The closed-hand cursor is due once the pointer moved far enough.
    bool wantsClosedHandCursor() const { return pushedCursor_; }

private:
    bool tracking_ = false;
    bool outside_ = false;
    bool pushedCursor_ = false;
    IvraPoint start_;
};

}  // namespace ivra::ui
