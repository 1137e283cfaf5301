/*
 * Lays out and paints one row of a file list, with a folder line that is shortened while painting
 * and not in its stored text. A row is filled once, in its constructor, from a ready FileRowText,
 * so the sections that use it show changed data by building new rows. A press goes to the callback
 * handed in, which keeps the row free of the view model.
 */
#include "LumbraApp/Views/Drives/RescueFileRowView.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "IvraKit/UI/Theme/IvraPlainText.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "LumbraApp/Views/Shared/RescueCardFrame.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

namespace lumbra::app {

using namespace ivra::ui;
using ivra::IvraGlassTokens;

RescueMiddleElidedLabel::RescueMiddleElidedLabel(const QFont& font, const QColor& color, QWidget* parent)
    : QWidget(parent), color_(color) {
    // The font is kept as the widget's own, so sizeHint and paintEvent measure with the same one
    // through font().
    setFont(font);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RescueMiddleElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    ivraSetPlainToolTip(*this, text);
    ivra::ui::ivraSetAccessibleName(this, text);
    // The size hint follows from the text, so the layout has to ask again; the repaint is separate
    // because the text is drawn by hand.
    updateGeometry();
    update();
}

QSize RescueMiddleElidedLabel::sizeHint() const {
    const QFontMetricsF metrics(font());
    // Rounded up: an advance of 80.3 asks for 81 pixels, while 80 would be too narrow and would
    // elide a text that has room.
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))), static_cast<int>(std::ceil(metrics.height())));
}

// The small width lets a layout squeeze the line far below its text, which paintEvent then elides;
// the height never gives way.
QSize RescueMiddleElidedLabel::minimumSizeHint() const { return QSize(24, sizeHint().height()); }

void RescueMiddleElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color_);
    const QFontMetricsF metrics(font());
    // Elided anew at the current width on each paint, so widening the row brings back more of the
    // text.
    painter.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(text_, Qt::ElideMiddle, width()));
}

// onPress must hold a callable, since the click handler calls it without a check.
RescueFileRowView::RescueFileRowView(const FileRowText& text, std::string_view categorySymbol,
                                     const QString& buttonCaption, const RescueFileRowLook& look,
                                     std::function<void()> onPress, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(look.horizontalPadding, look.verticalPadding, look.horizontalPadding, look.verticalPadding);
    row->setSpacing(look.spacing);
    auto* symbol = rescueSymbol(categorySymbol, 15, rescueTintColor(text.symbolTint), this);
    // A fixed frame gives symbols of different widths the same column, so the names below each
    // other start at one edge.
    if (look.symbolFrameWidth > 0) {
        auto* frame = new QWidget(this);
        frame->setFixedWidth(look.symbolFrameWidth);
        auto* centre = new QHBoxLayout(frame);
        centre->setContentsMargins(0, 0, 0, 0);
        symbol->setParent(frame);
        centre->addWidget(symbol, 0, Qt::AlignCenter);
        row->addWidget(frame);
    } else {
        row->addWidget(symbol);
    }

    auto* lines = new QVBoxLayout();
    lines->setSpacing(2);
    name_ = rescueLabel(ivraFont(IvraTextStyle::subheadline, IvraFontWeight::medium), Qt::white, this);
    name_->setText(QString::fromStdString(text.name));
    name_->setMinimumWidth(24);
    // With its width hint ignored, a long name cannot widen the row and push the button out; only
    // the 24 pixel minimum counts.
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addWidget(name_);
    auto* folderLine = new QHBoxLayout();
    folderLine->setSpacing(4);
    folderLine->addWidget(rescueSymbol("folder", 10, withAlpha(RescueVisualStyle::gold(), 0.85), this));
    folder_ = new RescueMiddleElidedLabel(ivraFont(10.5, IvraFontWeight::regular, true),
                                          toQColor(IvraGlassTokens::textSecondary), this);
    folder_->setText(QString::fromStdString(text.folder));
    folderLine->addWidget(folder_, 1);
    lines->addLayout(folderLine);
    detail_ = rescueLabel(ivraFont(IvraTextStyle::caption2), toQColor(IvraGlassTokens::textMuted), this);
    detail_->setText(QString::fromStdString(text.detail));
    lines->addWidget(detail_);
    row->addLayout(lines, 1);

    button_ = new IvraLabelButton(IvraButtonKind::glass, "", buttonCaption, this);
    button_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QObject::connect(button_, &QAbstractButton::clicked, this, [onPress = std::move(onPress)] { onPress(); });
    row->addWidget(button_, 0, Qt::AlignVCenter);
}

void RescueFileRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(ivraRoundedRectPath(QRectF(rect()), 8), toQColor(IvraGlassTokens::surface1));
}

}  // namespace lumbra::app
