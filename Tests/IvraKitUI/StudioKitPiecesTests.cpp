// The kit pieces the studio's views share: the labelled buttons with their
// spinner and active look, the spinners, the adaptive grid and the symbols
// the studio names.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Components/IvraSpinner.hpp"
#include "IvraKit/UI/Layout/IvraAdaptiveGridLayout.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"

namespace ivra::ui {
namespace {

TEST(IvraLabelButton, BusyShowsASpinnerTakesNoClicksAndKeepsItsName) {
    QWidget host;
    auto* refresh = new IvraLabelButton(IvraButtonKind::glass, "arrow.clockwise", QString(), &host);
    refresh->setHelp(QStringLiteral("Refresh Disks & Snapshots"));
    auto* demo = new IvraLabelButton(IvraButtonKind::primary, "sparkles", QStringLiteral("Demo Scan"), &host);
    host.show();
    EXPECT_EQ(refresh->accessibleName(), QStringLiteral("Refresh Disks & Snapshots"));
    EXPECT_EQ(demo->accessibleName(), QStringLiteral("Demo Scan"));
    demo->setLabel(QStringLiteral("Demo Tarama"));
    EXPECT_EQ(demo->accessibleName(), QStringLiteral("Demo Tarama"));
    EXPECT_GT(demo->sizeHint().width(), refresh->sizeHint().width());
    // The primary style's figures; the glass style's active look.
    EXPECT_EQ(demo->presentation().cornerRadius, 9);
    const QColor inactive = refresh->presentation().fill;
    refresh->setActive(true);
    EXPECT_GT(refresh->presentation().fill.alphaF(), inactive.alphaF());

    int clicks = 0;
    QObject::connect(refresh, &QAbstractButton::clicked, [&] { ++clicks; });
    refresh->setBusy(true);
    QTest::mouseClick(&host, Qt::LeftButton, Qt::NoModifier, refresh->geometry().center());
    EXPECT_EQ(clicks, 0);
    refresh->setBusy(false);
    QTest::mouseClick(refresh, Qt::LeftButton, Qt::NoModifier, refresh->rect().center());
    EXPECT_EQ(clicks, 1);
}

TEST(IvraSpinner, TurnsOnceASecondAndOnlyWhileShown) {
    EXPECT_DOUBLE_EQ(ivraSpinnerAngle(0), 0);
    EXPECT_DOUBLE_EQ(ivraSpinnerAngle(250), 90);
    EXPECT_DOUBLE_EQ(ivraSpinnerAngle(1250), 90);
    EXPECT_DOUBLE_EQ(ivraSpinnerAngle(-5), 0);
    EXPECT_EQ(ivraSpinnerSide(IvraSpinnerSize::mini), 12);
    EXPECT_EQ(ivraSpinnerSide(IvraSpinnerSize::small), 16);
    QWidget host;
    auto* spinner = new IvraSpinner(IvraSpinnerSize::mini, &host);
    EXPECT_FALSE(spinner->isAnimating());
    host.show();
    EXPECT_TRUE(spinner->isAnimating());
    host.hide();
    EXPECT_FALSE(spinner->isAnimating()) << "a hidden spinner costs nothing";
}

TEST(IvraAdaptiveGridLayout, FitsAsManyColumnsOfTheMinimumWidthAsTheWidthHolds) {
    const struct {
        qreal width;
        int columns;
    } cases[] = {{0, 1}, {200, 1}, {270, 1}, {551, 1}, {552, 2}, {834, 3}, {1100, 3}, {1116, 4}};
    for (const auto& c : cases) EXPECT_EQ(ivraAdaptiveColumnCount(c.width, 270, 12), c.columns) << c.width;

    QWidget host;
    auto* grid = new IvraAdaptiveGridLayout(270, 12, &host);
    std::vector<QWidget*> cards;
    for (int index = 0; index < 5; ++index) {
        auto* card = new QWidget;
        card->setMinimumHeight(index == 1 ? 120 : 80);
        grid->addWidget(card);
        cards.push_back(card);
    }
    grid->setGeometry(QRect(0, 0, 834, 400));
    EXPECT_EQ(cards[0]->geometry(), QRect(0, 0, 270, 120)) << "a row is as tall as its tallest card";
    EXPECT_EQ(cards[2]->geometry(), QRect(564, 0, 270, 120));
    EXPECT_EQ(cards[3]->geometry(), QRect(0, 132, 270, 80));
    EXPECT_EQ(grid->heightForWidth(834), 120 + 12 + 80);
    host.setLayoutDirection(Qt::RightToLeft);
    grid->setGeometry(QRect(0, 0, 834, 400));
    EXPECT_EQ(cards[0]->geometry().right(), 833) << "right to left, the first column is at the right";
}

TEST(IvraAdaptiveGridLayout, LimitedToItsItemsAShortRowSpreadsOverTheWidth) {
    QWidget host;
    auto* grid = new IvraAdaptiveGridLayout(260, 14, &host);
    grid->setRowSpacing(10);
    grid->setColumnsLimitedToItemCount(true);
    std::vector<QWidget*> cards;
    for (int index = 0; index < 2; ++index) {
        auto* card = new QWidget;
        card->setMinimumHeight(60);
        grid->addWidget(card);
        cards.push_back(card);
    }
    grid->setGeometry(QRect(0, 0, 834, 400));
    EXPECT_EQ(cards[0]->geometry(), QRect(0, 0, 410, 60)) << "two items take the whole width, not two of three columns";
    EXPECT_EQ(cards[1]->geometry(), QRect(424, 0, 410, 60));
    EXPECT_EQ(grid->sizeHint(), QSize(2 * 260 + 14, 60)) << "the hint puts every item side by side";
    EXPECT_EQ(grid->minimumSize(), QSize(260, 60)) << "one column wide, one row tall";
    grid->setGeometry(QRect(0, 0, 300, 400));
    EXPECT_EQ(cards[1]->geometry(), QRect(0, 70, 300, 60)) << "rows stand the row spacing apart";
    EXPECT_EQ(grid->heightForWidth(300), 60 + 10 + 60);
}

TEST(IvraSymbols, TheStudioViewsSymbolsAreInTheTable) {
    for (const char* name : {"circle", "waveform", "terminal", "sparkles", "arrow.clockwise", "externaldrive.badge.timemachine",
                             "shield.lefthalf.filled", "externaldrive.fill.badge.checkmark", "waveform.path.ecg.rectangle",
                             "bandage.fill", "externaldrive.fill.badge.plus", "gearshape.fill", "lock.shield.fill",
                             "clock.arrow.circlepath", "xmark", "checkmark.circle.fill", "exclamationmark.triangle.fill"}) {
        EXPECT_TRUE(ivraSymbolEntry(name).has_value()) << name;
    }
    // Drawn or installed: none paints the placeholder glyph.
    EXPECT_TRUE(ivraSymbolFile("terminal").has_value() || ivraSymbolEntry("terminal")->drawn != IvraDrawnSymbol::none);
    EXPECT_EQ(ivraSymbolEntry("circle")->drawn, IvraDrawnSymbol::circle);
    EXPECT_EQ(ivraSymbolEntry("waveform")->drawn, IvraDrawnSymbol::audioWaveform);
}

}  // namespace
}  // namespace ivra::ui
