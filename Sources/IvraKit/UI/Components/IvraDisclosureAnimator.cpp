/*
 * Opens and closes a widget by moving one progress value between 0 and 1 and turning it into a
 * maximum height, plus an opacity when a fade was asked for. setExpanded either jumps straight to
 * the end state or starts the animation, whose steps run through apply. Both ways finish in
 * settle, which puts the resting height limit back, sets the visibility and calls the settled
 * handler.
 */
#include "IvraKit/UI/Components/IvraDisclosureAnimator.hpp"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace ivra::ui {

namespace {
bool animationsOn = true;
}  // namespace

void IvraDisclosureAnimator::setAnimationsEnabled(bool enabled) { animationsOn = enabled; }

bool IvraDisclosureAnimator::animationsEnabled() { return animationsOn; }

// The height limit in force now is remembered as the resting one and put back by settle, so a
// limit set on the content later is overwritten. progress_ is initialised from expanded_, which
// must therefore stay declared before it.
IvraDisclosureAnimator::IvraDisclosureAnimator(QWidget* content, int durationMilliseconds, IvraDisclosureFade fade)
    : QObject(content),
      content_(content),
      duration_(durationMilliseconds),
      restMaximumHeight_(content->maximumHeight()),
      animation_(new QVariantAnimation(this)),
      // A child that was never hidden on purpose shows with its parent.
      expanded_(content->parentWidget() != nullptr ? content->isVisibleTo(content->parentWidget()) : !content->isHidden()),
      progress_(expanded_ ? 1 : 0) {
    if (fade == IvraDisclosureFade::opacity) {
        fade_ = new QGraphicsOpacityEffect(content);
        // At rest the content draws straight, not through the effect's offscreen copy.
        fade_->setEnabled(false);
        content->setGraphicsEffect(fade_);
    }
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { apply(value.toReal()); });
    connect(animation_, &QAbstractAnimation::finished, this, [this] { settle(); });
}

bool IvraDisclosureAnimator::isAnimating() const { return animation_->state() == QAbstractAnimation::Running; }

bool IvraDisclosureAnimator::hostIsOnScreen() const {
    const QWidget* host = content_->parentWidget();
    return host != nullptr && host->isVisible();
}

int IvraDisclosureAnimator::openHeight() const {
    // Asked at every step: the width can change while the content moves (the first
    // step after showing, a window being resized).
    int height = content_->hasHeightForWidth() ? content_->heightForWidth(content_->width()) : -1;
    if (height < 0) height = content_->sizeHint().height();
    // A content that wants 500 under a resting limit of 300 opens to 300, so lifting our limit in
    // settle causes no jump.
    return std::clamp(std::max(height, content_->minimumHeight()), 0, restMaximumHeight_);
}

void IvraDisclosureAnimator::setExpanded(bool expanded) {
    if (expanded == expanded_) return;
    expanded_ = expanded;
    if (!animationsOn || duration_ <= 0 || !hostIsOnScreen()) {
        settle();
        return;
    }
    const qreal from = progress_;
    const qreal to = expanded ? 1 : 0;
    // Stopping by hand emits no finished signal, so a reversal does not settle halfway.
    animation_->stop();
    if (fade_ != nullptr) {
        fade_->setOpacity(from);
        fade_->setEnabled(true);
    }
    // Limited before it shows, so an opening content starts from nothing rather than flashing full.
    content_->setMaximumHeight(static_cast<int>(std::lround(from * openHeight())));
    content_->show();
    animation_->setStartValue(from);
    animation_->setEndValue(to);
    // With a duration of 200, turning towards open at progress 0.25 takes 200 * 0.75 = 150. The
    // floor of 1 keeps a tiny remaining distance from rounding to a zero duration.
    animation_->setDuration(std::max(1, static_cast<int>(std::lround(duration_ * std::abs(to - from)))));
    animation_->start();
}

void IvraDisclosureAnimator::apply(qreal progress) {
    progress_ = progress;
    content_->setMaximumHeight(static_cast<int>(std::lround(progress * openHeight())));
    if (fade_ != nullptr) fade_->setOpacity(progress);
}

void IvraDisclosureAnimator::settle() {
    animation_->stop();
    progress_ = expanded_ ? 1 : 0;
    if (fade_ != nullptr) {
        fade_->setEnabled(false);
        fade_->setOpacity(1);
    }
    content_->setMaximumHeight(restMaximumHeight_);
    content_->setVisible(expanded_);
    // Called last, so the handler finds height, fade and visibility already at rest.
    if (settled_) settled_(expanded_);
}

}  // namespace ivra::ui
