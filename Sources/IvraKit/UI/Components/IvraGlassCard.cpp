/*
 * Lays one content widget out inside a padded card and paints a rounded panel with a hairline
 * behind it. The padding acts through the layout's margins, while the panel always covers the
 * whole widget. Each paint computes the presentation afresh from the current size, so a resize
 * needs no extra bookkeeping.
 */
#include "IvraKit/UI/Components/IvraGlassCard.hpp"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "IvraKit/UI/Components/IvraGlassShapes.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"

namespace ivra::ui {

IvraGlassCardPresentation ivraGlassCardPresentation(const QSizeF& size, qreal padding, qreal cornerRadius) {
    IvraGlassCardPresentation presentation;
    presentation.panel = QRectF(QPointF(0, 0), size);
    presentation.cornerRadius = std::max<qreal>(0, cornerRadius);
    presentation.fill = toQColor(IvraGlassTokens::surface1);
    presentation.border = toQColor(IvraGlassTokens::borderSubtle);
    presentation.padding = std::max<qreal>(0, padding);
    return presentation;
}

IvraGlassCard::IvraGlassCard(qreal padding, qreal cornerRadius, QWidget* content, QWidget* parent)
    : QWidget(parent), padding_(padding), cornerRadius_(cornerRadius), content_(content) {
    auto* layout = new QVBoxLayout(this);
    // Layout margins are whole pixels: a padding of 12.5 becomes 13, and a negative one becomes 0.
    const int margin = static_cast<int>(std::lround(std::max<qreal>(0, padding)));
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(0);
    // Adding it to the layout makes the content a child of the card, which then deletes it.
    if (content_ != nullptr) layout->addWidget(content_);
}

void IvraGlassCard::paintEvent(QPaintEvent*) {
    const IvraGlassCardPresentation card = ivraGlassCardPresentation(size(), padding_, cornerRadius_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(ivraRoundedRectPath(card.panel, card.cornerRadius), card.fill);
    ivraPaintHairline(painter, card.panel, card.cornerRadius, card.border);
}

}  // namespace ivra::ui
