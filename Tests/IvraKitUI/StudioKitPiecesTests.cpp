// The kit pieces the studio's views share: the labelled buttons with their
// spinner and active look, the spinners, the adaptive grid and the symbols
// the studio names.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "IvraKit/UI/Components/IvraButtons.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Components/IvraSpinner.hpp"
#include "IvraKit/UI/Layout/IvraAdaptiveGridLayout.hpp"
#include "IvraKit/UI/Theme/IvraSymbols.hpp"

namespace ivra::ui {
namespace {

// Follows two buttons through naming, look and busy state. The icon-only button takes its
// accessible name from the help text, having no caption to offer; the captioned one takes it from
// the caption and must follow a later setLabel.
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
    // Copied before setActive, so the comparison has the old fill to work with. Only the opacity
    // is compared, which leaves the theme free to choose the colour.
    const QColor inactive = refresh->presentation().fill;
    refresh->setActive(true);
    EXPECT_GT(refresh->presentation().fill.alphaF(), inactive.alphaF());

    int clicks = 0;
    QObject::connect(refresh, &QAbstractButton::clicked, [&] { ++clicks; });
    refresh->setBusy(true);
    // The click goes to the host at the point the button covers, so the position is geometry(), in
    // the host's coordinates. The click after the busy state goes to the button itself and uses
    // rect(), in its own coordinates.
    QTest::mouseClick(&host, Qt::LeftButton, Qt::NoModifier, refresh->geometry().center());
    EXPECT_EQ(clicks, 0);
    // The second click is counted by the same connection, which proves that the zero above came
    // from the busy state and not from a signal that was never wired.
    refresh->setBusy(false);
    QTest::mouseClick(refresh, Qt::LeftButton, Qt::NoModifier, refresh->rect().center());
    EXPECT_EQ(clicks, 1);
}

// An "&" in a caption is text: no kit button answers Alt with the next key,
// whichever way its caption was set.
TEST(IvraLabelButton, AnAmpersandIsShownAsWrittenAndMakesNoKeyboardShortcut) {
    // Each button gets its caption by another route: the label button's constructor, setLabel and
    // setText, then the primary button's setText and the glass button's constructor. A new way to
    // set a caption belongs in this list.
    QWidget host;
    auto* remount = new IvraLabelButton(IvraButtonKind::glass, "eject", QStringLiteral("Close & Remount"), &host);
    auto* release = new IvraLabelButton(IvraButtonKind::glass, "", QString(), &host);
    release->setLabel(QStringLiteral("Release & Remount Drives"));
    auto* viaText = new IvraLabelButton(IvraButtonKind::primary, "", QString(), &host);
    viaText->setText(QStringLiteral("Scan & Recover"));
    auto* primary = new IvraPrimaryButton(QString(), &host);
    primary->setText(QStringLiteral("Open & Scan"));
    auto* glass = new IvraGlassButton(QStringLiteral("Desktop & Vault"), false, &host);
    host.show();
    QApplication::setActiveWindow(&host);
    int clicks = 0;
    for (QAbstractButton* button : std::vector<QAbstractButton*>{remount, release, viaText, primary, glass}) {
        SCOPED_TRACE(button->text().toStdString());
        // Plain Qt reads the character after a single "&" as the mnemonic. In "Close & Remount"
        // that is the space, which would make the shortcut Alt+Space.
        EXPECT_TRUE(button->shortcut().isEmpty());
        // Also rules out escaping that leaks into text(): "Close && Remount" does not contain an
        // ampersand with a space on both sides.
        EXPECT_TRUE(button->text().contains(QStringLiteral(" & ")));
        QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    }
    EXPECT_EQ(remount->accessibleName(), QStringLiteral("Close & Remount"));
    // Shortcuts belong to the window, so the keys go to the host and no button needs focus.
    // Alt+Space is the mnemonic Qt would derive here; Alt+R tries the first letter of the next
    // word.
    QTest::keyClick(&host, Qt::Key_Space, Qt::AltModifier);
    QTest::keyClick(&host, Qt::Key_R, Qt::AltModifier);
    QApplication::processEvents();
    EXPECT_EQ(clicks, 0);
}

// Alt+Space belongs to the desktop's window menu: once the guard is in, it
// presses no focused button (a kit button, Qt's own, one in a message box),
// while a plain Space still does, and Alt+Space still reaches a text field.
TEST(IvraButtonKeys, AltSpacePressesNoFocusedButtonAndSpaceStillDoes) {
    ivraKeepAltSpaceForTheDesktop();
    ivraKeepAltSpaceForTheDesktop();  // a second call changes nothing
    QWidget host;
    auto* kit = new IvraLabelButton(IvraButtonKind::glass, "", QStringLiteral("Start"), &host);
    kit->setFocusPolicy(Qt::StrongFocus);
    auto* plain = new QPushButton(QStringLiteral("Replace Image"), &host);
    auto* field = new QLineEdit(&host);
    // The native window exists only once the host is shown; windowHandle() is null before that.
    host.show();
    QApplication::setActiveWindow(&host);
    for (QAbstractButton* button : std::vector<QAbstractButton*>{kit, plain}) {
        SCOPED_TRACE(button->text().toStdString());
        int clicks = 0;
        // The lambda holds a reference to this round's counter, so the connection has to be cut
        // before the round ends; a later click would otherwise write to a variable that is gone.
        const auto connection = QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
        button->setFocus();
        // Through the window, as the display server's key events come.
        QTest::keyClick(host.windowHandle(), Qt::Key_Space, Qt::AltModifier);
        EXPECT_EQ(clicks, 0) << "Alt+Space pressed the focused button";
        QTest::keyClick(host.windowHandle(), Qt::Key_Space);
        EXPECT_EQ(clicks, 1) << "a plain Space no longer presses it";
        QObject::disconnect(connection);
    }
    field->setFocus();
    QTest::keyClick(host.windowHandle(), Qt::Key_A);
    // Two characters are expected, the letter and the space. A length of 1 would mean the guard
    // swallows the key for every widget and not just for buttons.
    QTest::keyClick(host.windowHandle(), Qt::Key_Space, Qt::AltModifier);
    EXPECT_EQ(field->text().size(), 2) << "the field no longer sees Alt+Space";
}

// The angle is a function of elapsed milliseconds, 360 degrees per 1000. So 250 gives 90, 1250
// wraps round to the same 90, and a negative time is held at 0 instead of turning backwards.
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
    // Showing the host also shows the spinner, a child made before it, and that alone starts the
    // animation; nothing here calls a start method.
    host.show();
    EXPECT_TRUE(spinner->isAnimating());
    host.hide();
    EXPECT_FALSE(spinner->isAnimating()) << "a hidden spinner costs nothing";
}

// n columns need n * 270 + (n - 1) * 12. Two need 552, so 551 still gives one; three need 834 and
// four 1116. A width of 0 gives one column, never none.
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
        // Only the second card is taller, so the first row must grow to 120 while the second stays
        // at 80.
        card->setMinimumHeight(index == 1 ? 120 : 80);
        grid->addWidget(card);
        cards.push_back(card);
    }
    // At 834 three columns fit exactly, starting at 0, 282 and 564. The fourth card opens the
    // second row at 120 + 12 = 132.
    grid->setGeometry(QRect(0, 0, 834, 400));
    EXPECT_EQ(cards[0]->geometry(), QRect(0, 0, 270, 120)) << "a row is as tall as its tallest card";
    EXPECT_EQ(cards[2]->geometry(), QRect(564, 0, 270, 120));
    EXPECT_EQ(cards[3]->geometry(), QRect(0, 132, 270, 80));
    EXPECT_EQ(grid->heightForWidth(834), 120 + 12 + 80);
    host.setLayoutDirection(Qt::RightToLeft);
    // Laid out again because the new direction has to show in the cards' positions. QRect::right()
    // is x + width - 1, so 833 is the last pixel of an 834 wide area.
    grid->setGeometry(QRect(0, 0, 834, 400));
    EXPECT_EQ(cards[0]->geometry().right(), 833) << "right to left, the first column is at the right";
}

// The width of 834 would hold three columns, 3 * 260 + 2 * 14 = 808, but the limit caps them at
// the two items. Each then gets (834 - 14) / 2 = 410, and the second starts at 410 + 14 = 424.
TEST(IvraAdaptiveGridLayout, LimitedToItsItemsAShortRowSpreadsOverTheWidth) {
    QWidget host;
    auto* grid = new IvraAdaptiveGridLayout(260, 14, &host);
    // Differs from the column gap of 14 on purpose, so that mixing up the two spacings changes a
    // checked figure.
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
    // Two columns need 534, so 300 leaves one column, stretched to the full width. The second card
    // starts at 60 + 10 = 70.
    grid->setGeometry(QRect(0, 0, 300, 400));
    EXPECT_EQ(cards[1]->geometry(), QRect(0, 70, 300, 60)) << "rows stand the row spacing apart";
    EXPECT_EQ(grid->heightForWidth(300), 60 + 10 + 60);
}

TEST(IvraSymbols, TheStudioViewsSymbolsAreInTheTable) {
    for (const char* name : {"circle", "waveform", "terminal", "sparkles", "arrow.clockwise", "externaldrive.badge.timemachine",
                             "shield.lefthalf.filled", "externaldrive.fill.badge.checkmark", "waveform.path.ecg.rectangle",
                             "bandage.fill", "externaldrive.fill.badge.plus", "gearshape.fill", "lock.shield.fill",
                             "clock.arrow.circlepath", "xmark", "checkmark.circle.fill", "exclamationmark.triangle.fill"}) {
        // An expectation and not an assertion, so one run lists every missing name.
        EXPECT_TRUE(ivraSymbolEntry(name).has_value()) << name;
    }
    // Drawn or installed: none paints the placeholder glyph.
    EXPECT_TRUE(ivraSymbolFile("terminal").has_value() || ivraSymbolEntry("terminal")->drawn != IvraDrawnSymbol::none);
    EXPECT_EQ(ivraSymbolEntry("circle")->drawn, IvraDrawnSymbol::circle);
    EXPECT_EQ(ivraSymbolEntry("waveform")->drawn, IvraDrawnSymbol::audioWaveform);
}

}  // namespace
}  // namespace ivra::ui
