#pragma once
// Opens and closes the content of a disclosure over a short ease-in-out
// animation. The content's maximum height runs between 0 and the height the
// content wants at its width (and its opacity with it, where a fade is
// asked), so whatever lies below slides instead of jumping. At rest the
// content is either hidden or under no height limit of ours. A change while
// the content's host is not on screen (the first layout, the page of another
// tab) takes effect at once.
//
// A gap above the content belongs inside it (a top margin of its layout, not
// the spacing of the layout around it), so the gap opens and closes with it.

#include <QObject>

#include <functional>

class QGraphicsOpacityEffect;
class QVariantAnimation;
class QWidget;

namespace ivra::ui {

/// Whether the content also fades while it opens and closes.
enum class IvraDisclosureFade { none, opacity };

class IvraDisclosureAnimator : public QObject {
public:
    /// Belongs to `content`. The content keeps the state it has now: open unless it was hidden.
    IvraDisclosureAnimator(QWidget* content, int durationMilliseconds, IvraDisclosureFade fade = IvraDisclosureFade::none);

    /// Opens or closes the content. A change arriving while it moves turns it
    /// back from where it is, in the share of the duration that distance takes;
    /// asking for the state it is already in or heading to changes nothing.
    void setExpanded(bool expanded);
    /// The state the content is in or heading to.
    bool isExpanded() const { return expanded_; }
    bool isAnimating() const;
    /// 0 closed ... 1 open, as drawn now.
    qreal progress() const { return progress_; }
    int duration() const { return duration_; }
    QWidget* content() const { return content_; }
    /// Runs each time the content comes to rest, with the state it rests in.
    void setSettledHandler(std::function<void(bool expanded)> handler) { settled_ = std::move(handler); }

    /// For the whole program; off, every change takes effect at once. The
    /// widget tests turn it off to check end states without waiting.
    static void setAnimationsEnabled(bool enabled);
    static bool animationsEnabled();

private:
    bool hostIsOnScreen() const;
    int openHeight() const;
    void apply(qreal progress);
    void settle();

    QWidget* content_;
    int duration_;
    int restMaximumHeight_;
    QVariantAnimation* animation_;
    QGraphicsOpacityEffect* fade_ = nullptr;
    bool expanded_;
    qreal progress_;
    std::function<void(bool)> settled_;
};

}  // namespace ivra::ui
