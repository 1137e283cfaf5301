#pragma once
// Shows one product's emblem at a given size. It always asks the renderer for
// scale 2, whatever the screen; a template emblem takes the widget's
// foreground colour, a glass one is shown as drawn.

#include <QWidget>

#include "IvraKit/Identity/IvraAppIdentity.hpp"

namespace ivra::ui {

struct IvraEmblemImage;

struct IvraAppEmblemPresentation {
    qreal pointSize = 0;
    qreal scale = 2;
    bool asTemplate = false;
    QRectF frame;  ///< size × size, the image fitted and centred in it
};

IvraAppEmblemPresentation ivraAppEmblemPresentation(qreal size, bool asTemplate);

class IvraAppEmblem : public QWidget {
public:
    IvraAppEmblem(IvraAppIdentity app, qreal size, bool asTemplate, QWidget* parent = nullptr);
    IvraAppIdentity app() const { return app_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IvraAppIdentity app_;
    qreal size_;
    bool asTemplate_;
};

/// Paints an emblem image into `frame` (aspect kept, centred, smooth scaling),
/// tinted with `tint` when it is a template image.
void ivraPaintEmblemImage(QPainter& painter, const IvraEmblemImage& emblem, const QRectF& frame, const QColor& tint);

}  // namespace ivra::ui
