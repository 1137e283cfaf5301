#include "LumbraApp/Views/Shared/RescueSidewaysWheel.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstdlib>

namespace lumbra::app {

namespace {

/// One wheel notch, as Qt counts angle deltas (eighths of a degree, 15 degrees a notch).
constexpr int notchDelta = 120;

class SidewaysWheelFilter final : public QObject {
public:
    explicit SidewaysWheelFilter(QAbstractScrollArea* strip) : QObject(strip), strip_(strip) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint delta = wheel->angleDelta();
        // A sideways turn (a touchpad, a tilting wheel) already moves the strip.
        if (std::abs(delta.y()) <= std::abs(delta.x())) return false;
        QScrollBar* bar = strip_->horizontalScrollBar();
        if (bar->maximum() <= bar->minimum()) return false;
        remainder_ += delta.y() * bar->singleStep() * QApplication::wheelScrollLines();
        const int pixels = remainder_ / notchDelta;
        remainder_ -= pixels * notchDelta;
        if (pixels == 0) return true;
        const int before = bar->value();
        bar->setValue(before - pixels);
        return bar->value() != before;
    }

private:
    QAbstractScrollArea* strip_;
    int remainder_ = 0;  ///< of a high-resolution wheel's small steps, kept for the next event
};

}  // namespace

void scrollSidewaysWithWheel(QAbstractScrollArea* strip) {
    strip->viewport()->installEventFilter(new SidewaysWheelFilter(strip));
}

}  // namespace lumbra::app
