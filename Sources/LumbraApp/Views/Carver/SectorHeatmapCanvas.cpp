/*
 * Paints the sector cells as coloured bars clipped to a rounded strip, working the bars out in
 * paintEvent() and keeping them until the cells or the widget's size change.
 */
#include "LumbraApp/Views/Carver/SectorHeatmapCanvas.hpp"

#include <QPainter>
#include <QPainterPath>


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
    // A default QSize is -1 by -1, which no widget's size equals, so the next paint works the bars
    // out again.
    barsSize_ = QSize();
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
    if (barsSize_ != size()) {
        bars_ = sectorHeatmapBars(cells_, width(), height());
        barsSize_ = size();
    }
    for (const auto& bar : bars_) painter.fillRect(bar.rect, sectorCellColor(bar.state));
}

}  // namespace lumbra::app
