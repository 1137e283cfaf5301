/*
 * Draws one line of version text centred on a capsule; sizing and painting both take the string
 * from text() and the font from badgeFont(), so the measured size matches what is drawn.
 */
#include "IvraKit/UI/Version/IvraVersionBadge.hpp"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "IvraKit/UI/Version/IvraGlassSymbolButton.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"

namespace ivra::ui {

namespace {
QFont badgeFont() { return ivraFont(10, IvraFontWeight::semibold, true); }
constexpr qreal horizontalPadding = 7;
constexpr qreal verticalPadding = 2.5;
}  // namespace

IvraVersionBadge::IvraVersionBadge(IvraAppVersion version, bool showBuild, QWidget* parent)
    : QWidget(parent), version_(std::move(version)), showBuild_(showBuild) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Mouse events pass to the widget beneath, so a button wrapping the badge gets the click
    // itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString IvraVersionBadge::text() const {
    return QString::fromStdString(showBuild_ ? version_.detailedDisplay() : version_.tag());
}

QSize IvraVersionBadge::sizeHint() const {
    const QFontMetricsF metrics(badgeFont());
    // Rounds up so a fractional width can't clip the text: an advance of 40.2 plus 14 of padding
    // gives 55.
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 2 * horizontalPadding)),
                 static_cast<int>(std::ceil(metrics.height() + 2 * verticalPadding)));
}

void IvraVersionBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    // The capsule goes first so the text lands on top.
    ivraPaintHeaderCapsule(painter, bounds);
    painter.setFont(badgeFont());
    painter.setPen(toQColor(IvraGlassTokens::textSecondary));
    painter.drawText(bounds, Qt::AlignCenter | Qt::TextSingleLine, text());
}

}  // namespace ivra::ui
