/*
 * Paints the rounded cards and capsule badges, and makes the plain labels and symbols that go with
 * them. Both painted widgets read their stored colours at paint time and draw the fill first, so
 * the stroke or the text lands on top of it. The label and symbol helpers hand each new widget to
 * the given parent, and rescueClearLayout() empties a layout so that it can be filled again.
 */
#include "LumbraApp/Views/Shared/RescueCardFrame.hpp"

#include <QLayout>

#include <QPainter>

#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Theme/IvraPlainText.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"

namespace lumbra::app {

using namespace ivra::ui;

RescueCardFrame::RescueCardFrame(qreal cornerRadius, QColor fill, QWidget* parent)
    : QWidget(parent), cornerRadius_(cornerRadius), fill_(std::move(fill)) {}

void RescueCardFrame::setBorder(const QColor& color, qreal width) {
    if (color == borderColor_ && width == borderWidth_) return;
    borderColor_ = color;
    borderWidth_ = width;
    update();
}

void RescueCardFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    painter.fillPath(ivraRoundedRectPath(bounds, cornerRadius_), fill_);
    if (borderWidth_ > 0) ivraPaintHairlineWidth(painter, bounds, cornerRadius_, borderColor_, borderWidth_);
}

RescueCapsuleLabel::RescueCapsuleLabel(const QFont& font, const QColor& text, const QColor& fill, int horizontalInset,
                                       int verticalInset, QWidget* parent)
    : QLabel(parent), fill_(fill) {
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, text);
    setPalette(palette);
    setTextFormat(Qt::PlainText);
    setContentsMargins(horizontalInset, verticalInset, horizontalInset, verticalInset);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void RescueCapsuleLabel::paintEvent(QPaintEvent* event) {
    {
        // The inner scope ends this painter before QLabel::paintEvent() opens its own: a widget
        // can have only one active painter at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(ivraCapsulePath(QRectF(rect())), fill_);
    }
    QLabel::paintEvent(event);
}

QSize RescueGridHost::minimumSizeHint() const {
    const QSize full = QWidget::minimumSizeHint();
    return QSize(full.width(), 0);
}

QLabel* rescueLabel(const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QLabel* rescueSymbol(std::string_view symbol, int side, const QColor& color, QWidget* parent) {
    auto* icon = new QLabel(parent);
    // The ratio of 2 has the label show the pixmap at half its pixel size, so 32 pixels cover 16
    // points.
    QPixmap pixmap = QPixmap::fromImage(ivraSymbolImage(symbol, QSize(side, side), color, 2.0));
    pixmap.setDevicePixelRatio(2.0);
    icon->setPixmap(pixmap);
    icon->setFixedSize(side, side);
    return icon;
}

void rescueClearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->widget() != nullptr) item->widget()->deleteLater();
        // A nested layout is its own layout item, so the delete below destroys it; it has to be
        // emptied first, or its widgets would stay behind under their parent.
        if (item->layout() != nullptr) rescueClearLayout(item->layout());
        delete item;
    }
}

}  // namespace lumbra::app
