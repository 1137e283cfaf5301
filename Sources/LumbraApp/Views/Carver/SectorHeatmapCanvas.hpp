#pragma once
// The carver's sector map: one bar per cell of the scan's sector grid, coloured
// by what the scan found there, painted straight from the cells.

#include <QWidget>

#include <vector>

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
    int paintCount_ = 0;
};

}  // namespace lumbra::app
