#pragma once
// The small indeterminate progress indicator of buttons and rows: an arc that
// turns once a second. It only animates while it is visible, so a hidden
// spinner costs nothing.

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace ivra::ui {

enum class IvraSpinnerSize { mini, small };
/// The turning arc, or eight ticks whose brightest steps round every 80 ms
/// (the suite status widgets' look).
enum class IvraSpinnerLook { arc, ticks };

/// The side of the indicator in points: mini 12, small 16.
int ivraSpinnerSide(IvraSpinnerSize size);
/// The arc's start angle in degrees (clockwise from twelve o'clock) `elapsedMs` after it started.
qreal ivraSpinnerAngle(qint64 elapsedMs);

class IvraSpinner : public QWidget {
public:
    explicit IvraSpinner(IvraSpinnerSize size = IvraSpinnerSize::small, QWidget* parent = nullptr);
    IvraSpinnerSize spinnerSize() const { return size_; }
    void setColor(const QColor& color);
    void setLook(IvraSpinnerLook look);
    IvraSpinnerLook look() const { return look_; }
    QSize sizeHint() const override;
    /// Whether its frame timer runs (only while shown).
    bool isAnimating() const { return timer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    IvraSpinnerSize size_;
    IvraSpinnerLook look_ = IvraSpinnerLook::arc;
    QColor color_;
    QTimer timer_;
    QElapsedTimer clock_;
};

/// Paints one frame of the spinner into `rect` (also used inside buttons).
void ivraPaintSpinner(QPainter& painter, const QRectF& rect, qreal angle, const QColor& color);
/// Paints one frame of the ticks look `elapsedMs` after it started.
void ivraPaintSpinnerTicks(QPainter& painter, const QRectF& rect, qint64 elapsedMs, const QColor& color);

}  // namespace ivra::ui
