#pragma once
// A thin rounded bar for a budget ratio: a track over the whole width and a
// fill in the given colour.

#include <QColor>
#include <QWidget>

namespace ivra::ui {

/// The fill's width for `ratio` in `availableWidth`: the ratio clamped to 0...1,
/// at least a 4-point stub for any positive ratio, nothing for 0, below 0 or NaN.
double compactProgressFillWidth(double ratio, double availableWidth);

class IvraCompactProgressBar : public QWidget {
public:
    static constexpr int barHeight = 5;

    IvraCompactProgressBar(double ratio, QColor tint, QWidget* parent = nullptr);
    void setRatio(double ratio);
    void setTint(const QColor& tint);
    double ratio() const { return ratio_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double ratio_;
    QColor tint_;
};

}  // namespace ivra::ui
