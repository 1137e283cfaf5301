// The application style leaves the square where a scroll area's two bars meet
// unpainted, so the panel under the area shows there instead of a block of the
// window colour.

#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "IvraKit/UI/Theme/IvraApplicationStyle.hpp"

namespace ivra::ui {
namespace {

// A translucent text box on a card, as the kit's dark panels are made: the
// corner must show the box's own ground, not a block of the window colour.
TEST(IvraApplicationStyle, TheCornerBetweenTwoScrollBarsShowsTheGroundBeneath) {
    // Made before the card, so it is destroyed after the widgets that use it.
    IvraApplicationStyle style;
    QWidget card;
    card.resize(240, 160);
    card.setStyleSheet(QStringLiteral("background: #3a124e;"));
    auto* area = new QPlainTextEdit(&card);
    area->setObjectName(QStringLiteral("dump"));
    area->setStyleSheet(QStringLiteral("#dump { background: rgba(0,0,0,0.38); border: none; padding: 8px; }"));
    area->setGeometry(10, 10, 220, 140);
    area->setLineWrapMode(QPlainTextEdit::NoWrap);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setStyle(&style);
    area->setPlainText(QString(400, QLatin1Char('w')) + QString(60, QLatin1Char('\n')));
    card.show();
    QApplication::processEvents();

    const QWidget* verticalBar = area->verticalScrollBar()->parentWidget();
    const QWidget* horizontalBar = area->horizontalScrollBar()->parentWidget();
    ASSERT_TRUE(verticalBar->isVisible() && horizontalBar->isVisible());
    // The corner lies right of the horizontal bar and below the vertical one.
    const QPoint corner =
        area->mapTo(&card, QPoint(verticalBar->geometry().center().x(), horizontalBar->geometry().center().y()));
    // The box's padding above its text: its ground over the card.
    const QPoint ground = area->mapTo(&card, QPoint(area->width() / 2, 3));

    QImage image(card.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    card.render(&image);
    const QColor seen = image.pixelColor(corner);
    const QColor expected = image.pixelColor(ground);
    EXPECT_LE(std::abs(seen.red() - expected.red()) + std::abs(seen.green() - expected.green()) +
                  std::abs(seen.blue() - expected.blue()),
              6)
        << "corner " << seen.name().toStdString() << ", ground " << expected.name().toStdString();
}

}  // namespace
}  // namespace ivra::ui
