#include "LumbraApp/Views/Carver/SectorHeatmapCanvas.hpp"

#include <QPainter>
#include <QPainterPath>

#include "LumbraApp/Views/Carver/DeepCarvePresentation.hpp"

namespace lumbra::app {

SectorHeatmapCanvas::SectorHeatmapCanvas(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sectorHeatmap"));
    setFixedHeight(22);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SectorHeatmapCanvas::setCells(const std::vector<SectorCellState>& cells) {
    if (cells == cells_) return;
    cells_ = cells;
    update();
}

void SectorHeatmapCanvas::paintEvent(QPaintEvent*) {
    ++paintCount_;
    if (cells_.empty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 6, 6);
    painter.setClipPath(clip);
    const auto bars = sectorHeatmapBars(cells_.size(), width(), height());
    for (std::size_t i = 0; i < bars.size(); ++i)
        painter.fillRect(bars[i], sectorCellColor(static_cast<int>(cells_[i])));
}

}  // namespace lumbra::app
