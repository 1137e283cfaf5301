/*
 * Turns a requested emblem size into a square frame and paints the rendered emblem into it. The
 * constructor, sizeHint and paintEvent each derive the frame afresh from the stored size through
 * ivraAppEmblemPresentation, so they share one rule for odd sizes and keep no cached geometry. At
 * paint time the renderer supplies the image and ivraPaintEmblemImage fits it, tinting it first
 * when it is a template.
 */
#include "IvraKit/UI/Emblems/IvraAppEmblem.hpp"

#include <QPainter>

#include <cmath>

#include "IvraKit/UI/Emblems/IvraEmblemRenderer.hpp"

namespace ivra::ui {

IvraAppEmblemPresentation ivraAppEmblemPresentation(qreal size, bool asTemplate) {
    IvraAppEmblemPresentation presentation;
    // NaN, infinite and negative sizes all become 0. That gives an empty frame, so paintEvent
    // returns before it asks the renderer for anything.
    const qreal side = std::isfinite(size) ? std::max<qreal>(0, size) : 0;
    presentation.pointSize = side;
    presentation.asTemplate = asTemplate;
    presentation.frame = QRectF(0, 0, side, side);
    return presentation;
}

void ivraPaintEmblemImage(QPainter& painter, const IvraEmblemImage& emblem, const QRectF& frame, const QColor& tint) {
    if (frame.isEmpty() || emblem.image.isNull()) return;
    const qreal side = std::min(frame.width(), frame.height());
    const QRectF target(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (emblem.isTemplate) {
        // Only the alpha counts: fill the emblem's coverage with the tint.
        QImage tinted = emblem.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        {
            // The inner scope ends this painter before the tinted image is drawn below. SourceIn
            // scales the tint by the alpha already there, so clear pixels stay clear.
            QPainter tintPainter(&tinted);
            tintPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tintPainter.fillRect(QRect(QPoint(0, 0), tinted.size()), tint);
        }
        painter.drawImage(target, tinted);
    } else {
        painter.drawImage(target, emblem.image);
    }
    painter.restore();
}

IvraAppEmblem::IvraAppEmblem(IvraAppIdentity app, qreal size, bool asTemplate, QWidget* parent)
    : QWidget(parent), app_(app), size_(size), asTemplate_(asTemplate) {
    // Rounded up so that a fractional frame is not clipped: 17.2 gives an 18-pixel widget.
    const int side = static_cast<int>(std::ceil(ivraAppEmblemPresentation(size_, asTemplate_).frame.width()));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize IvraAppEmblem::sizeHint() const { return ivraAppEmblemPresentation(size_, asTemplate_).frame.size().toSize(); }

void IvraAppEmblem::paintEvent(QPaintEvent*) {
    const IvraAppEmblemPresentation presentation = ivraAppEmblemPresentation(size_, asTemplate_);
    if (presentation.frame.isEmpty()) return;
    const auto emblem = IvraEmblemRenderer::image(app_, presentation.pointSize, presentation.scale, presentation.asTemplate);
    QPainter painter(this);
    ivraPaintEmblemImage(painter, *emblem, presentation.frame, palette().color(QPalette::WindowText));
}

}  // namespace ivra::ui
