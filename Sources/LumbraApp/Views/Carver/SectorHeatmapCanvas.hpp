#pragma once
// The carver's sector map: a bar per cell of the scan's sector grid, coloured
// by what the scan found there; with more cells than the width holds, a bar
// per point column. The bars are worked out once per change of the cells or
// the width, so a repaint costs as much as the bars, never the cells.

#include <QWidget>

#include <vector>

#include "LumbraApp/Views/Carver/DeepCarvePresentation.hpp"
#include "LumbraCore/Models/ScanProgress.hpp"

namespace lumbra::app {

class SectorHeatmapCanvas : public QWidget {
public:
    explicit SectorHeatmapCanvas(QWidget* parent = nullptr);

    /// Repaints only when the cells changed.
    void setCells(const std::vector<SectorCellState>& cells);
    const std::vector<SectorCellState>& cells() const { return cells_; }
    int paintCount() const { return paintCount_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<SectorCellState> cells_;
    std::vector<SectorHeatmapBar> bars_;
    QSize barsSize_;  ///< the size `bars_` were worked out for; empty when they are stale
    int paintCount_ = 0;
};

}  // namespace lumbra::app
