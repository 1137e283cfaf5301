/*
 * Wraps a frameless line edit in a widget that paints the rounded panel and hairline behind it.
 * The presentation is computed once at construction; its font, text colours and padding go into
 * the line edit and the layout, and its fill, border and radius are used again at each paint.
 * Focus given to the wrapper is passed on to the line edit.
 */
#include "IvraKit/UI/Components/IvraGlassInputField.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

#include <cmath>

#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"

namespace ivra::ui {

IvraGlassInputPresentation ivraGlassInputPresentation(qreal cornerRadius, qreal horizontalPadding, qreal verticalPadding) {
    IvraGlassInputPresentation style;
    style.font = ivraFont(12.5, IvraFontWeight::regular);
    style.text = toQColor(IvraGlassTokens::textPrimary);
    style.placeholder = toQColor(IvraGlassTokens::textMuted);
    style.fill = toQColor(IvraGlassTokens::surface2);
    style.border = toQColor(IvraGlassTokens::borderSubtle);
    style.cornerRadius = std::max<qreal>(0, cornerRadius);
    // Kept as given, negative values included; the constructor limits and rounds them when it sets
    // the margins.
    style.padding = QMarginsF(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    return style;
}

IvraGlassInputField::IvraGlassInputField(qreal cornerRadius, qreal horizontalPadding, qreal verticalPadding, QWidget* parent)
    : QWidget(parent),
      style_(ivraGlassInputPresentation(cornerRadius, horizontalPadding, verticalPadding)),
      lineEdit_(new QLineEdit(this)) {
    lineEdit_->setFrame(false);
    lineEdit_->setFont(style_.font);
    // Keeps macOS from drawing its own focus ring around the inner edit, inside the panel.
    lineEdit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette colours = lineEdit_->palette();
    // The line edit lies on top of the panel, so an opaque base colour would cover the fill
    // painted by paintEvent.
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Text, style_.text);
    colours.setColor(QPalette::PlaceholderText, style_.placeholder);
    lineEdit_->setPalette(colours);
    lineEdit_->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(this);
    // A padding of 8.5 gives a margin of 9, and -3 gives 0.
    const auto rounded = [](qreal value) { return static_cast<int>(std::lround(std::max<qreal>(0, value))); };
    layout->setContentsMargins(rounded(style_.padding.left()), rounded(style_.padding.top()), rounded(style_.padding.right()),
                               rounded(style_.padding.bottom()));
    layout->addWidget(lineEdit_);
    setFocusProxy(lineEdit_);
}

void IvraGlassInputField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(rect());
    painter.fillPath(ivraRoundedRectPath(area, style_.cornerRadius), style_.fill);
    ivraPaintHairline(painter, area, style_.cornerRadius, style_.border);
}

}  // namespace ivra::ui
