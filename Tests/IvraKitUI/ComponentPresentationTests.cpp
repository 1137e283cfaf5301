// Glass components: what each one paints, computed without drawing, and the
// pressed-state animation of the primary button.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>

#include <limits>
#include <set>

#include "IvraKit/UI/Components/IvraButtons.hpp"
#include "IvraKit/UI/Components/IvraGlassCard.hpp"
#include "IvraKit/UI/Components/IvraGlassInputField.hpp"
#include "IvraKit/UI/Components/IvraGroundBackground.hpp"
#include "IvraKit/UI/Components/IvraToastBanner.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraTabularDigits.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "UiTestSupport.hpp"

namespace ivra::ui {
namespace {

// QColor equality compares the stored components exactly, so an expectation built here has to
// match in alpha as well as in colour, with no tolerance.
QColor white(double alpha) { return withAlpha(Qt::white, alpha); }

// Checks the two ends of the animation as plain data: progress 0 is the released look and 1 the
// fully pressed one. No button is created, so a failure here points at the presentation function
// and not at the animation.
TEST(IvraPrimaryButton, PresentationFollowsThePressProgress) {
    const IvraButtonPresentation released = ivraPrimaryButtonPresentation(QSizeF(120, 30), 0);
    EXPECT_EQ(released.fill, white(0.96));
    EXPECT_EQ(released.scale, 1.0);
    EXPECT_EQ(released.cornerRadius, 9);
    EXPECT_EQ(released.text, withAlpha(Qt::black, 0.9));
    EXPECT_EQ(released.padding, QMarginsF(14, 7, 14, 7));
    EXPECT_EQ(released.font.pixelSize(), 13);
    EXPECT_EQ(released.font.weight(), QFont::DemiBold);
    const IvraButtonPresentation pressed = ivraPrimaryButtonPresentation(QSizeF(120, 30), 1);
    EXPECT_EQ(pressed.fill, white(0.82));
    EXPECT_DOUBLE_EQ(pressed.scale, 0.98);
    EXPECT_EQ(pressed.shape, released.shape);  // the scale applies about the centre when painting
    // Out-of-range and NaN progress are clamped.
    EXPECT_EQ(ivraPrimaryButtonPresentation(QSizeF(10, 10), 7).fill, white(0.82));
    // NaN fails every ordered comparison, so a clamp made of comparisons can land at either end.
    // This pins it to the released end, whose fill is 0.96.
    EXPECT_EQ(ivraPrimaryButtonPresentation(QSizeF(10, 10), std::numeric_limits<qreal>::quiet_NaN()).fill, white(0.96));
    // The padding is added on both sides of the content: 40 + 14 + 14 = 68 wide and 16 + 7 + 7 =
    // 30 high.
    EXPECT_EQ(ivraButtonSize(released, QSizeF(40, 16)), QSizeF(68, 30));
}

// Drives a real button through press and release. The exact checks after each wait demand that the
// progress settles on 1.0 and 0.0 without overshooting.
TEST(IvraPrimaryButton, PressAnimatesEaseOutOverAFractionOfASecond) {
    IvraPrimaryButton button(QStringLiteral("Recover"));
    button.resize(button.sizeHint());
    // The animation advances while events are processed, so the wait keeps running the event loop
    // in slices of at most 5 ms. After 5 seconds it gives up without failing, and the expectation
    // that follows each call reports the unfinished animation.
    const auto waitUntil = [](const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 5);
        return timer.elapsed();
    };
    button.setDown(true);
    // QAbstractButton::setDown changes the state without emitting pressed or released, so the test
    // sends each signal itself.
    emit button.pressed();
    // No events have been processed since the signal, so a value of 1.0 here would mean that the
    // button jumped instead of animating.
    EXPECT_LT(button.pressProgress(), 1.0);  // not at once
    waitUntil([&] { return button.pressProgress() >= 1.0; });
    EXPECT_EQ(button.pressProgress(), 1.0);
    button.setDown(false);
    emit button.released();
    waitUntil([&] { return button.pressProgress() <= 0.0; });
    EXPECT_EQ(button.pressProgress(), 0.0);
}

TEST(IvraGlassButton, ActiveAndPressedStates) {
    struct Case {
        bool active;
        bool pressed;
        QColor fill;
        QColor border;
        qreal opacity;
    };
    // The two flags act separately: active chooses the fill and border, pressed chooses the
    // opacity. All four combinations are listed, so a pressed state that also altered the colours
    // would be caught.
    for (const Case& item : {Case{true, false, white(0.16), white(0.28), 1.0}, Case{false, false, white(0.10), white(0.14), 1.0},
                             Case{true, true, white(0.16), white(0.28), 0.78}, Case{false, true, white(0.10), white(0.14), 0.78}}) {
        const IvraButtonPresentation style = ivraGlassButtonPresentation(QSizeF(80, 26), item.active, item.pressed);
        EXPECT_EQ(style.fill, item.fill);
        // The border is optional, and an empty one never equals a colour, so this also checks that
        // a border is there.
        EXPECT_EQ(style.border, item.border);
        EXPECT_EQ(style.opacity, item.opacity);
        EXPECT_EQ(style.scale, 1.0);  // pressing never changes the size
        EXPECT_EQ(style.cornerRadius, 8);
        EXPECT_EQ(style.padding, QMarginsF(11, 6, 11, 6));
        EXPECT_EQ(style.text, white(0.96));
    }
}

TEST(IvraPlainAndChipButtons, PlainIsBareCaption2BoldAndTheChipCarriesItsTint) {
    const IvraButtonPresentation plain = ivraPlainButtonPresentation(QSizeF(20, 16), false);
    EXPECT_EQ(plain.fill.alpha(), 0);
    EXPECT_FALSE(plain.border.has_value());
    EXPECT_EQ(plain.text, white(0.72));  // textSecondary
    EXPECT_EQ(plain.font.pixelSize(), ivraFont(IvraTextStyle::caption2).pixelSize());
    EXPECT_EQ(plain.font.weight(), QFont::Bold);
    // The flag dims the plain button to 0.7, a little further than the 0.78 of a pressed glass
    // button.
    EXPECT_EQ(ivraPlainButtonPresentation(QSizeF(20, 16), true).opacity, 0.7);

    const QColor tint(255, 107, 157);
    struct Case {
        bool selected;
        QColor fill;
        QColor border;
        qreal borderWidth;
    };
    // A selected chip takes its tint twice, at 0.28 for the fill and at full strength for a
    // thicker border. An unselected one shows none of it and uses the white fill and border of an
    // inactive glass button.
    for (const Case& item : {Case{true, withAlpha(tint, 0.28), tint, 1.1}, Case{false, white(0.10), white(0.14), 0.7}}) {
        const IvraButtonPresentation chip = ivraChipButtonPresentation(QSizeF(90, 22), item.selected, tint, false);
        EXPECT_EQ(chip.fill, item.fill) << item.selected;
        EXPECT_EQ(chip.border, item.border) << item.selected;
        EXPECT_EQ(chip.borderWidth, item.borderWidth) << item.selected;
        // The radius is half the height given above, 22 / 2 = 11, which makes the ends full half
        // circles.
        EXPECT_EQ(chip.cornerRadius, 11) << "a capsule";
        EXPECT_EQ(chip.padding, QMarginsF(9, 4, 9, 4));
        EXPECT_EQ(chip.text, QColor(Qt::white));
        EXPECT_EQ(chip.font.weight(), QFont::DemiBold);
    }
}

TEST(IvraTextStyles, TabularDigitsComeFromAFaceWhoseDigitsShareOneAdvance) {
    // Qt 6.4 cannot switch on a face's tabular figures, and Inter's default digits differ in width.
    const auto advances = [](const QFont& font) {
        const QFontMetricsF metrics(font);
        std::set<qreal> widths;
        // The set keeps one entry for each distinct width, so a size of 1 means that all ten
        // digits advance equally. Widths are compared exactly, and even a tiny difference adds an
        // entry.
        for (char digit = '0'; digit <= '9'; ++digit) widths.insert(metrics.horizontalAdvance(QChar(digit)));
        return widths;
    };
    for (const IvraFontWeight weight : {IvraFontWeight::regular, IvraFontWeight::semibold, IvraFontWeight::bold}) {
        const QFont font = ivraTabularDigits(ivraFont(IvraTextStyle::caption, weight));
        EXPECT_EQ(advances(font).size(), 1u) << QFontInfo(font).family().toStdString();
        // A monospaced face would pass the width check trivially, so it is ruled out by family.
        EXPECT_NE(QFontInfo(font).family(), QFontInfo(ivraFont(10, weight, true)).family()) << "not the code font";
        EXPECT_EQ(font.pixelSize(), ivraFont(IvraTextStyle::caption).pixelSize());
        EXPECT_EQ(font.weight(), ivraFont(IvraTextStyle::caption, weight).weight());
    }
    // The control for the loop above: if the ordinary digits already shared one width, the check
    // there would prove nothing.
    EXPECT_GT(advances(ivraFont(IvraTextStyle::caption)).size(), 1u) << "Inter's digits are proportional";
}

TEST(IvraGlassComponents, CardToastInputAndGround) {
    const IvraGlassCardPresentation card = ivraGlassCardPresentation(QSizeF(50, 40), 0, 0);
    EXPECT_EQ(card.panel, QRectF(0, 0, 50, 40));
    EXPECT_EQ(card.fill, white(0.06));
    EXPECT_EQ(card.border, white(0.14));

    const IvraToastPresentation error = ivraToastPresentation(true);
    EXPECT_EQ(error.symbolName, "exclamationmark.triangle.fill");
    EXPECT_EQ(error.iconColor, toQColor(IvraGlassTokens::warning));
    const IvraToastPresentation done = ivraToastPresentation(false);
    EXPECT_EQ(done.symbolName, "checkmark.circle.fill");
    EXPECT_EQ(done.iconColor, toQColor(IvraGlassTokens::success));
    EXPECT_EQ(done.background, withAlpha(Qt::black, 0.84));
    EXPECT_EQ(done.shadowColor, withAlpha(Qt::black, 0.35));
    EXPECT_EQ(done.shadowRadius, 12);
    EXPECT_EQ(done.shadowOffset, QPointF(0, 4));
    EXPECT_EQ(done.padding, QMarginsF(16, 10, 16, 10));
    // An empty message still makes a capsule round the icon alone.
    IvraToastBanner empty(QString(), false);
    const QMargins shadow = ivraToastShadowMargins();
    // The size hint includes room for the shadow, which is taken off first. What remains is 16 of
    // padding, the 14 wide icon and 16 again, 46 in all, with no gap kept for the missing text.
    EXPECT_EQ(empty.sizeHint().width() - shadow.left() - shadow.right(), 16 + 14 + 16);

    const IvraGlassInputPresentation input = ivraGlassInputPresentation(8, 10, 6);
    EXPECT_EQ(input.fill, white(0.10));
    EXPECT_EQ(input.border, white(0.14));
    EXPECT_EQ(input.text, white(0.96));
    // The second and third arguments become the horizontal and vertical padding.
    EXPECT_EQ(input.padding, QMarginsF(10, 6, 10, 6));
    EXPECT_EQ(input.font.pixelSize(), 13);  // 12.5 rounds half up

    const IvraGroundPresentation ground = ivraGroundPresentation(IvraProductPalette::deepCrimson, QSizeF(800, 600));
    EXPECT_EQ(ground.stops[0], QColor(0x7A, 0x22, 0x48));
    EXPECT_EQ(ground.stops[2], QColor(0x24, 0x0D, 0x1D));
    EXPECT_EQ(ground.gradientStart, QPointF(0, 0));
    EXPECT_EQ(ground.gradientEnd, QPointF(800, 600));
    EXPECT_EQ(ground.glowColor, white(0.09));
    EXPECT_EQ(ground.glowStartRadius, 20);
    EXPECT_EQ(ground.glowEndRadius, 520);
    // Right to left, the leading corner is the top right.
    EXPECT_EQ(ivraGroundPresentation(IvraProductPalette::deepCrimson, QSizeF(800, 600), Qt::RightToLeft).glowCenter, QPointF(800, 0));
}

TEST(IvraGlassCard, SquareCardKeepsItsHairlineInsideTheBounds) {
    auto* content = new QWidget;
    content->setFixedSize(20, 20);
    IvraGlassCard card(0, 0, content);
    card.resize(card.sizeHint());
    EXPECT_EQ(card.size(), QSize(20, 20));
    const QImage image = testing::renderWidget(card);
    // surface1 (0.06) everywhere, and borderSubtle (0.14) over it on the outermost pixels, corners included.
    EXPECT_NEAR(image.pixelColor(10, 10).alphaF(), 0.06, 0.005);
    // Corners are sampled as well as edges because border strips that overlapped there would paint
    // twice, giving 1 - 0.94 * 0.86 * 0.86, about 0.30.
    for (const QPoint edge : {QPoint(0, 0), QPoint(19, 0), QPoint(0, 19), QPoint(19, 19), QPoint(10, 0), QPoint(0, 10)}) {
        // Each layer lets through one minus its alpha, so the two together cover 1 - 0.94 * 0.86 =
        // 0.1916. The tolerance leaves room for 8-bit alpha, whose steps are about 0.004.
        EXPECT_NEAR(image.pixelColor(edge).alphaF(), 1 - 0.94 * 0.86, 0.006) << edge.x() << "," << edge.y();
    }
    // One pixel in from the edge the plain fill is back, so the hairline is a single pixel wide
    // and not smeared over two.
    EXPECT_NEAR(image.pixelColor(1, 10).alphaF(), 0.06, 0.005);
}

TEST(IvraTextStyles, OneTableOfSizesAndTheInterfaceFont) {
    EXPECT_EQ(ivraTextStyles().size(), 11u);
    for (std::size_t index = 0; index < ivraTextStyles().size(); ++index) {
        // Every entry must sit at the index equal to its enum value, so adding or reordering a
        // style means changing the table and the enum together.
        EXPECT_EQ(static_cast<std::size_t>(ivraTextStyles()[index].style), index);
    }
    EXPECT_EQ(ivraFont(IvraTextStyle::body).pixelSize(), 13);
    EXPECT_EQ(ivraFont(IvraTextStyle::headline).weight(), QFont::Bold);
    EXPECT_EQ(ivraFont(IvraTextStyle::callout, IvraFontWeight::medium).pixelSize(), 12);
    // This reads the family the font asks for, while the QFontInfo check below reads the one the
    // system actually resolved.
    EXPECT_EQ(ivraFont(10, IvraFontWeight::semibold, true).families().front(), QStringLiteral("DejaVu Sans Mono"));
    // A size that is not a number falls back to 13, the same as body text.
    EXPECT_EQ(ivraFont(std::numeric_limits<double>::quiet_NaN()).pixelSize(), 13);
    // The packaged interface font is installed by scripts/deps/desktop.txt.
    EXPECT_EQ(QFontInfo(ivraFont(IvraTextStyle::body)).family(), QStringLiteral("Inter"));
}

TEST(IvraGlassInputField, IsABezelFreeLineEditInsidePadding) {
    IvraGlassInputField field(8, 10, 6);
    field.lineEdit()->setText(QStringLiteral("sdb1"));
    field.resize(200, field.sizeHint().height());
    // The field is never shown, so the layout pass is forced here. Without it the line edit's
    // geometry would not yet reflect the padding.
    field.layout()->activate();
    EXPECT_FALSE(field.lineEdit()->hasFrame());
    EXPECT_EQ(field.lineEdit()->geometry().topLeft(), QPoint(10, 6));
    // A transparent base keeps the line edit from painting its own ground over the field's.
    EXPECT_EQ(field.lineEdit()->palette().color(QPalette::Base).alpha(), 0);
}

}  // namespace
}  // namespace ivra::ui
