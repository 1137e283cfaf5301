// Flow layout: the sizing and placement rules, and the QLayout that applies them.

#include <gtest/gtest.h>

#include <QWidget>

#include <limits>
#include <vector>

#include "IvraKit/UI/Layout/IvraFlowLayout.hpp"

namespace ivra::ui {
namespace {

using Sizes = std::vector<QSizeF>;

// Checks how items are broken into rows, first on plain sizes through two static functions and
// then on real widgets through the layout itself. Items fill a row until the next one no longer
// fits; a row is as tall as its tallest item, and the next starts one line spacing below it. The
// tests use 8 between items and 6 between rows throughout, so the sums can be compared across
// them.
TEST(IvraFlowLayout, SizingTable) {
    const qreal infinity = std::numeric_limits<qreal>::infinity();
    struct Case {
        const char* name;
        Sizes sizes;
        // No value asks for the natural size, which puts everything on one row.
        std::optional<qreal> width;
        qreal spacing;
        qreal lineSpacing;
        QSizeF expected;
    };
    // A finite width comes back unchanged, even when the items need less or more. With none, or an
    // infinite one, the width is the sum of the row: 30 + 8 + 40 + 8 + 50 = 136.
    const Case cases[] = {
        {"no items, finite width", {}, 120, 8, 6, {120, 0}},
        {"no items, no width", {}, std::nullopt, 8, 6, {0, 0}},
        {"ideal size: one row", {{30, 10}, {40, 20}, {50, 15}}, std::nullopt, 8, 6, {136, 20}},
        {"infinite width: one row", {{30, 10}, {40, 20}}, infinity, 8, 6, {78, 20}},
        {"width 0: a row each", {{30, 10}, {40, 20}, {50, 15}}, 0, 8, 6, {0, 10 + 6 + 20 + 6 + 15}},
        {"50 + 8 + 42 fits 100", {{50, 10}, {42, 10}}, 100, 8, 6, {100, 10}},
        {"50 + 8 + 43 wraps", {{50, 10}, {43, 10}}, 100, 8, 6, {100, 26}},
        {"tallest of a row counts", {{40, 20}, {40, 30}, {60, 10}}, 100, 8, 6, {100, 46}},
        {"wide item alone, width reported back", {{20, 10}, {150, 12}}, 100, 8, 6, {100, 28}},
        {"wide first item does not wrap", {{150, 12}}, 100, 8, 6, {100, 12}},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(IvraFlowLayout::sizeThatFits(item.sizes, item.width, item.spacing, item.lineSpacing), item.expected) << item.name;
    }
}

TEST(IvraFlowLayout, PlacementTableAndTolerance) {
    // Heights 20 and 30 on the first row, 10 on the next: the second row starts 30 + 6 below.
    const auto frames = IvraFlowLayout::placeSubviews(Sizes{{40, 20}, {40, 30}, {60, 10}}, QRectF(5, 7, 100, 200), 8, 6);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], QRectF(5, 7, 40, 20));
    // x is the left bound plus the first item and the gap: 5 + 40 + 8 = 53.
    EXPECT_EQ(frames[1], QRectF(53, 7, 40, 30));  // top-aligned
    EXPECT_EQ(frames[2], QRectF(5, 7 + 36, 60, 10));

    // A row that needs 100 stays whole in bounds up to 0.5 narrower, and breaks at 0.6.
    const Sizes row{{50, 10}, {42, 10}};
    EXPECT_EQ(IvraFlowLayout::placeSubviews(row, QRectF(0, 0, 99.5, 50), 8, 6)[1].topLeft(), QPointF(58, 0));
    // The second item drops to the start of a new row, at 10 + 6 = 16.
    EXPECT_EQ(IvraFlowLayout::placeSubviews(row, QRectF(0, 0, 99.4, 50), 8, 6)[1].topLeft(), QPointF(0, 16));
    // An item wider than the bounds sits alone on its row, overflowing.
    const auto wide = IvraFlowLayout::placeSubviews(Sizes{{20, 10}, {150, 12}, {10, 10}}, QRectF(0, 0, 100, 50), 8, 6);
    EXPECT_EQ(wide[1], QRectF(0, 16, 150, 12));
    // The wide item does not share its row, so the next one starts below it at 16 + 12 + 6 = 34.
    EXPECT_EQ(wide[2], QRectF(0, 34, 10, 10));
    EXPECT_TRUE(IvraFlowLayout::placeSubviews(Sizes{}, QRectF(0, 0, 100, 50), 8, 6).empty());
}

// The third chip would need 100 + 8 + 30 in a width of 100 and wraps, so two rows of 20 and the
// gap give a height of 46.
TEST(IvraFlowLayout, LaysOutWidgetsAtTheirIdealSize) {
    QWidget host;
    auto* layout = new IvraFlowLayout(8, 6, &host);
    std::vector<QWidget*> chips;
    for (const int width : {50, 42, 30}) {
        auto* chip = new QWidget;
        chip->setFixedSize(width, 20);
        layout->addWidget(chip);
        chips.push_back(chip);
    }
    EXPECT_EQ(layout->sizeHint(), QSize(50 + 8 + 42 + 8 + 30, 20));
    EXPECT_EQ(layout->heightForWidth(100), 20 + 6 + 20);
    host.resize(100, 60);
    // The host is not shown, so the layout is applied by hand instead of waiting for the event
    // loop.
    layout->setGeometry(QRect(0, 0, 100, 60));
    EXPECT_EQ(chips[0]->geometry(), QRect(0, 0, 50, 20));
    EXPECT_EQ(chips[1]->geometry(), QRect(58, 0, 42, 20));
    EXPECT_EQ(chips[2]->geometry(), QRect(0, 26, 30, 20));
    chips[1]->hide();  // hidden items take no room
    layout->setGeometry(QRect(0, 0, 100, 60));
    // With the middle chip out, 50 + 8 + 30 = 88 fits the first row, so the last chip moves up.
    EXPECT_EQ(chips[2]->geometry(), QRect(58, 0, 30, 20));
}

// Mirrors the placement: the right bound is 5 + 100 = 105, so the items start at 105 - 40 = 65,
// then 65 - 8 - 40 = 17, and the next row at 105 - 60 = 45.
TEST(IvraFlowLayout, RowsStartAtTheRightEdgeInRightToLeftLanguages) {
    const auto frames = IvraFlowLayout::placeSubviews(Sizes{{40, 20}, {40, 30}, {60, 10}}, QRectF(5, 7, 100, 200), 8, 6,
                                                      Qt::RightToLeft);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], QRectF(65, 7, 40, 20));   // first item at the right edge
    EXPECT_EQ(frames[1], QRectF(17, 7, 40, 30));   // then leftwards
    EXPECT_EQ(frames[2], QRectF(45, 7 + 36, 60, 10));  // the next row starts at the right edge again

    QWidget host;
    // The static function is told the direction, while the layout takes it from its host widget.
    host.setLayoutDirection(Qt::RightToLeft);
    auto* layout = new IvraFlowLayout(8, 6, &host);
    std::vector<QWidget*> chips;
    for (const int width : {50, 42, 30}) {
        auto* chip = new QWidget;
        chip->setFixedSize(width, 20);
        layout->addWidget(chip);
        chips.push_back(chip);
    }
    host.resize(100, 60);
    layout->setGeometry(QRect(0, 0, 100, 60));
    EXPECT_EQ(chips[0]->geometry(), QRect(50, 0, 50, 20));
    EXPECT_EQ(chips[1]->geometry(), QRect(0, 0, 42, 20));
    EXPECT_EQ(chips[2]->geometry(), QRect(70, 26, 30, 20));
}

}  // namespace
}  // namespace ivra::ui
