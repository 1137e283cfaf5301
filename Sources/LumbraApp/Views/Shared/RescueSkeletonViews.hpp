#pragma once
// Shimmering placeholders that keep a list's or card's shape while it loads.
// Every block draws the same band at the same moment: the band's place is a
// pure function of the wall clock. One shared clock repaints the visible
// blocks at most 30 times a second and stops when none is visible.

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <set>

namespace lumbra::app {

/// The band's phase at `secondsSinceReference` (seconds since 1 January 2001 UTC):
/// a sawtooth from -1.1 up to just under 1.1 every 1.35 s.
double rescueShimmerPhase(double secondsSinceReference);
/// Seconds since 1 January 2001 UTC now.
double rescueShimmerNow();
/// The band's horizontal offset from the block's centre for a block `width` wide.
double rescueShimmerOffset(double phase, double width);
/// The band's width for a block `width` wide.
double rescueShimmerBandWidth(double width);

class RescueSkeletonBlock;

/// The one timer behind every shimmer.
class RescueShimmerClock : public QObject {
public:
    static RescueShimmerClock& shared();
    static constexpr int frameMilliseconds = 33;  // at most 30 redraws a second

    void add(RescueSkeletonBlock* block);
    void remove(RescueSkeletonBlock* block);
    bool isRunning() const { return timer_.isActive(); }
    std::size_t visibleBlocks() const { return blocks_.size(); }
    /// Ticks so far, and those that repainted (benchmarks count frames with them).
    long long ticks() const { return ticks_; }
    long long repaints() const { return repaints_; }

private:
    RescueShimmerClock();
    void tick();
    QTimer timer_;
    std::set<RescueSkeletonBlock*> blocks_;
    long long ticks_ = 0;
    long long repaints_ = 0;
    bool lastFrameOutside_ = false;
};

class RescueSkeletonBlock : public QWidget {
public:
    /// `width` none: as wide as offered.
    RescueSkeletonBlock(std::optional<qreal> width, qreal height, qreal cornerRadius, QWidget* parent = nullptr);
    ~RescueSkeletonBlock() override;
    std::optional<qreal> blockWidth() const { return width_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    /// Draws with the clock at `secondsSinceReference` (tests fix the time).
    void setFixedTime(std::optional<double> secondsSinceReference);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void renderImages();
    std::optional<qreal> width_;
    qreal height_;
    qreal cornerRadius_;
    std::optional<double> fixedTime_;
    QPixmap shapeImage_;
    QPixmap bandImage_;
};

/// A drive card while disks load.
class RescueDiskCardSkeleton : public QWidget {
public:
    explicit RescueDiskCardSkeleton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap cache_;
};

/// A drive chip while disks load.
class RescueDiskChipSkeleton : public QWidget {
public:
    explicit RescueDiskChipSkeleton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap cache_;
};

/// A result or list row while it loads.
class RescueListRowSkeleton : public QWidget {
public:
    explicit RescueListRowSkeleton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap cache_;
};

}  // namespace lumbra::app
