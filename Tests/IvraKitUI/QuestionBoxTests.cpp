// The kit's question box: what it draws (the window's ground, glass text and
// buttons), how the keyboard answers it, captions shown as written, and
// buttons that hold their whole captions.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>

#include <memory>
#include <vector>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/UI/Components/IvraGroundBackground.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Components/IvraQuestionBox.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"

namespace ivra::ui {
namespace {

// Builds question boxes from one sample question and checks their pixels, answers, captions,
// button widths and line breaks. The drawing test shows a box, paints it into an image and
// compares spots with a ground painted separately from the same palette, so a box and its
// reference must agree in size and palette. The answer tests show a box, drive it with keys,
// clicks or close(), and record what the answer handler receives. A box answers at most once, so a
// new one is built for a new question. The last test calls the line breaker directly, without a
// box.
IvraQuestionOptions quitQuestion() {
    IvraQuestionOptions options;
    options.title = QStringLiteral("Active Recovery or Cloning in Progress");
    options.message = QStringLiteral("Quitting now will cancel the active scan/clone/recovery job. Do you want to quit anyway?");
    // The tests address choices by index, so this order matters: 0 is the cancel choice, 1 the
    // destructive one, 2 the accepting one. No default or cancel index is set here; the keyboard
    // cases expect both to be 0.
    options.choices = {{QStringLiteral("Keep Running"), IvraQuestionRole::cancel},
                       {QStringLiteral("Stop & Quit"), IvraQuestionRole::destructive},
                       {QStringLiteral("Resume from Map"), IvraQuestionRole::accept}};
    return options;
}

// The image has the box's logical size and a pixel ratio of 1, so the rectangles of boxLayout()
// can be used directly as pixel positions.
QImage rendered(QWidget& box) {
    QImage image(box.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory. Magenta makes a pixel the box leaves unpainted
    // stand out in the comparisons.
    image.fill(Qt::magenta);
    box.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

// The largest difference in a single channel, with alpha ignored: (10, 20, 30) against (12, 20,
// 25) gives 5.
int distance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

/// The pixel of `area` that is nearest `wanted`, and how far it is.
int nearest(const QImage& image, const QRect& area, const QColor& wanted) {
    // 255 is the largest distance possible, so an empty area counts as no match. Only the distance
    // is returned, not where the pixel lies.
    int best = 255;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) best = std::min(best, distance(image.pixelColor(x, y), wanted));
    return best;
}

/// The colour `color` takes over `ground`.
QColor over(const QColor& color, const QColor& ground) {
    // Plain source-over blending that treats the ground as opaque: its alpha is not read, and the
    // result has full alpha.
    const double a = color.alphaF();
    return QColor::fromRgbF(static_cast<float>(color.redF() * a + ground.redF() * (1 - a)),
                            static_cast<float>(color.greenF() * a + ground.greenF() * (1 - a)),
                            static_cast<float>(color.blueF() * a + ground.blueF() * (1 - a)));
}

TEST(IvraQuestionBox, IsDrawnOnTheWindowsGroundWithTheGlassTextSymbolAndButtons) {
    IvraQuestionOptions options = quitQuestion();
    // This must be the palette given to ivraPaintGround below, or the ground comparison fails.
    options.palette = IvraProductPalette::deepCrimson;
    IvraQuestionBox box(options);
    box.show();
    const QImage image = rendered(box);
    const IvraQuestionBoxLayout layout = box.boxLayout();
    // Later checks read the same points from this image and from a ground of box.size(), so a
    // different size ends the test here.
    ASSERT_EQ(image.size(), box.size());

    // The ground is the window's: the palette's gradient, pixel for pixel away from the content.
    QImage ground(box.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&ground);
    ivraPaintGround(painter, QRectF(ground.rect()), IvraProductPalette::deepCrimson);
    painter.end();
    // The spots lie 10 or 12 pixels inside the edges: past the hairline, but outside the text and
    // the buttons.
    for (const QPoint spot : {QPoint(10, box.height() / 2), QPoint(box.width() / 2, 10), QPoint(12, box.height() - 12),
                              QPoint(box.width() - 12, box.height() / 2)}) {
        SCOPED_TRACE(spot.x());
        // Two steps out of 255 leave room for rounding between the two ways of painting the
        // gradient.
        EXPECT_LE(distance(image.pixelColor(spot), ground.pixelColor(spot)), 2);
        EXPECT_LT(image.pixelColor(spot).lightnessF(), 0.5) << "the ground is not dark";
    }
    // A hairline edge sets the box apart from the same ground behind it.
    EXPECT_GT(image.pixelColor(0, box.height() / 2).lightness(), ground.pixelColor(0, box.height() / 2).lightness() + 20);

    // One sample at the centre of the title stands for the ground under the message and buttons
    // too. The ground is a gradient, so the checks that use it allow more than the 2 steps above.
    const QColor behindText = ground.pixelColor(layout.title.toRect().center());
    // Title in the primary text colour, message in the secondary one, both over the ground.
    EXPECT_LE(nearest(image, layout.title.toRect(), over(toQColor(IvraGlassTokens::textPrimary), behindText)), 6);
    EXPECT_LE(nearest(image, layout.message.toRect(), over(toQColor(IvraGlassTokens::textSecondary), behindText)), 10);
    // The counterpart of the check before it: a message in the primary colour must fail here, even
    // if some blended edge pixel came near the secondary one.
    EXPECT_GT(nearest(image, layout.message.toRect(), over(toQColor(IvraGlassTokens::textPrimary), behindText)), 12)
        << "the message is drawn as bright as the title";
    // The warning symbol in the warning colour.
    EXPECT_LE(nearest(image, layout.symbol.toRect(), toQColor(IvraGlassTokens::warning)), 6);
    // The default choice is the near-white primary button; the destructive one keeps the glass
    // look with its caption in the danger colour.
    const QRect keep = layout.buttons[0].toRect();
    // Four pixels in is past the button's edge and before its caption. Over a ground channel of 30
    // the fill gives 0.96 * 255 + 0.04 * 30 = 246.
    EXPECT_LE(distance(image.pixelColor(keep.left() + 4, keep.center().y()), over(withAlpha(Qt::white, 0.96), behindText)), 8);
    const QRect stop = layout.buttons[1].toRect();
    EXPECT_LT(image.pixelColor(stop.left() + 4, stop.center().y()).lightnessF(), 0.4);
    // Smoothed glyph edges mix with the glass, so it is enough that one pixel of the button comes
    // near the danger colour.
    EXPECT_LE(nearest(image, stop, toQColor(IvraGlassTokens::danger)), 12);
    // Nothing of the stock light palette shows anywhere in the box.
    int light = 0;
    // Light means bright and nearly colourless. Text pixels can count as well, which is why a
    // small share is allowed below instead of none.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor pixel = image.pixelColor(x, y); pixel.lightness() > 200 && pixel.saturation() < 30) ++light;
    // Four extra pixels on each side take in the blended rim of the white button, so it is not
    // counted as stray light.
    const QRect keepArea = keep.adjusted(-4, -4, 4, 4);
    int lightInKeep = 0;
    for (int y = keepArea.top(); y <= keepArea.bottom(); ++y)
        for (int x = keepArea.left(); x <= keepArea.right(); ++x)
            if (const QColor pixel = image.pixelColor(x, y); pixel.lightness() > 200 && pixel.saturation() < 30) ++lightInKeep;
    // The limit is a twentieth of the box: at 500 by 200 pixels, fewer than 5000 light pixels may
    // lie outside the primary button.
    EXPECT_LT(light - lightInKeep, image.width() * image.height() / 20) << "large light areas outside the primary button";
}

// The keys are sent in order to one box. An empty answer means that the box must stay open and
// call no handler.
struct KeyCase {
    const char* name;
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
    std::optional<std::size_t> answer;
};

// The default choice has the focus; the arrows and Tab move it; Return and Space press the
// focused button; Escape answers the cancel choice; Alt+Space answers nothing.
TEST(IvraQuestionBox, TheKeyboardAnswersEveryChoiceOnce) {
    // Choice 0 stands at the right end of the row and later choices further left, so Left goes
    // from 0 to 1 to 2, while Right from 0 wraps round to 2. Escape gives 0 even after Left,
    // because it ignores the focus.
    const std::vector<KeyCase> cases{
        {"Return", {{Qt::Key_Return, Qt::NoModifier}}, 0},
        {"Enter", {{Qt::Key_Enter, Qt::KeypadModifier}}, 0},
        {"Space", {{Qt::Key_Space, Qt::NoModifier}}, 0},
        {"Escape", {{Qt::Key_Escape, Qt::NoModifier}}, 0},
        {"Left then Return", {{Qt::Key_Left, Qt::NoModifier}, {Qt::Key_Return, Qt::NoModifier}}, 1},
        {"Left twice then Space", {{Qt::Key_Left, Qt::NoModifier}, {Qt::Key_Left, Qt::NoModifier}, {Qt::Key_Space, Qt::NoModifier}}, 2},
        {"Right wraps to the leading button", {{Qt::Key_Right, Qt::NoModifier}, {Qt::Key_Return, Qt::NoModifier}}, 2},
        {"Tab then Return", {{Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Return, Qt::NoModifier}}, 1},
        {"Left then Escape", {{Qt::Key_Left, Qt::NoModifier}, {Qt::Key_Escape, Qt::NoModifier}}, 0},
        {"Alt+Space", {{Qt::Key_Space, Qt::AltModifier}}, std::nullopt},
        {"Left then Alt+Space", {{Qt::Key_Left, Qt::NoModifier}, {Qt::Key_Space, Qt::AltModifier}}, std::nullopt},
        {"Alt+Return", {{Qt::Key_Return, Qt::AltModifier}}, std::nullopt},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // An answered box is hidden and takes no second answer, so the cases cannot share one.
        auto box = std::make_unique<IvraQuestionBox>(quitQuestion());
        std::vector<std::size_t> answers;
        // Collecting the answers in a vector, and not in a single value, shows a handler that is
        // called twice.
        box->setAnswerHandler([&](std::size_t choice) { answers.push_back(choice); });
        box->show();
        // QApplication::focusWidget() is null while no window of the application is active, so the
        // box is activated before the focus is read.
        QApplication::setActiveWindow(box.get());
        ASSERT_EQ(QApplication::focusWidget(), box->button(0)) << "the default choice has not the focus";
        // The keys go to the window and not to a button, so Qt's own focus and shortcut handling
        // decides who receives them, as with real typing.
        for (const auto& [key, modifiers] : c.keys) QTest::keyClick(box->windowHandle(), key, modifiers);
        if (c.answer) {
            EXPECT_EQ(answers, std::vector<std::size_t>{*c.answer});
            EXPECT_EQ(box->answer(), c.answer);
            EXPECT_FALSE(box->isVisible());
        } else {
            EXPECT_TRUE(answers.empty());
            EXPECT_TRUE(box->isVisible());
        }
    }
}

TEST(IvraQuestionBox, ClosingTheWindowAnswersTheCancelChoiceAndAWithdrawnQuestionAnswersNothing) {
    IvraQuestionOptions options = quitQuestion();
    // The default and cancel choices differ here, so the recorded 0 proves that closing uses the
    // cancel choice and not the default one.
    options.defaultChoice = 2;
    options.cancelChoice = 0;
    // Declared outside the blocks because the handlers hold a reference to it; it outlives both
    // boxes.
    std::vector<std::size_t> answers;
    {
        IvraQuestionBox box(options);
        box.setAnswerHandler([&](std::size_t choice) { answers.push_back(choice); });
        box.show();
        EXPECT_EQ(box.options().defaultChoice, 2u);
        box.close();
        box.button(1)->click();  // too late: the question was answered
        EXPECT_EQ(answers, std::vector<std::size_t>{0});
    }
    answers.clear();
    {
        IvraQuestionBox box(options);
        box.setAnswerHandler([&](std::size_t choice) { answers.push_back(choice); });
        box.show();
        // withdraw() hides the box without calling the handler, and it also ends the question: the
        // click and the close() after it must leave answer() empty.
        box.withdraw();
        EXPECT_FALSE(box.isVisible());
        box.button(1)->click();
        box.close();
        EXPECT_TRUE(answers.empty());
        EXPECT_EQ(box.answer(), std::nullopt);
    }
    // Indices past the choices fall back to the first one.
    options.defaultChoice = 7;
    // With three choices the valid indices are 0 to 2, so 7 and 9 are both out of range.
    options.cancelChoice = 9;
    IvraQuestionBox box(options);
    EXPECT_EQ(box.options().defaultChoice, 0u);
    EXPECT_EQ(box.options().cancelChoice, 0u);
}

// "&" is an ampersand: a caption holds it as written, no Alt+letter reaches a button
// through it, and the accessible name is the caption.
TEST(IvraQuestionBox, CaptionsAreShownAsWrittenAndNoAltKeyPressesAButton) {
    IvraQuestionOptions options = quitQuestion();
    // The third caption has a single "&" before a letter and a double "&&". Under Qt's usual
    // button rules the first would make Alt+A a shortcut and the second would show as one
    // ampersand.
    options.choices = {{QStringLiteral("Keep Running"), IvraQuestionRole::cancel},
                       {QStringLiteral("Stop & Quit"), IvraQuestionRole::destructive},
                       {QStringLiteral("Delete &Apply && Go"), IvraQuestionRole::accept}};
    IvraQuestionBox box(options);
    int answers = 0;
    box.setAnswerHandler([&](std::size_t) { ++answers; });
    box.show();
    // Shortcuts fire in the active window; without this the Alt keys below could go unanswered for
    // the wrong reason.
    QApplication::setActiveWindow(&box);
    for (std::size_t index = 0; index < box.choiceCount(); ++index) {
        EXPECT_EQ(box.button(index)->text(), options.choices[index].caption);
        EXPECT_EQ(box.button(index)->accessibleName(), options.choices[index].caption);
        // QAbstractButton derives a shortcut from an "&" in its text, so an empty one shows that
        // the caption did not pass through that rule.
        EXPECT_TRUE(box.button(index)->shortcut().isEmpty());
    }
    EXPECT_EQ(box.accessibleName(), options.title);
    EXPECT_EQ(box.accessibleDescription(), options.message);
    for (std::size_t index = 0; index < box.choiceCount(); ++index) {
        // Alt+Space would press the focused button, so the keys are tried with the focus on each
        // button in turn. A, Q and K begin words of the captions, and a space follows the
        // ampersand in "Stop & Quit".
        box.button(index)->setFocus();
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_A, Qt::Key_Q, Qt::Key_K})
            QTest::keyClick(box.windowHandle(), key, Qt::AltModifier);
    }
    EXPECT_EQ(answers, 0);
    EXPECT_TRUE(box.isVisible());
}

// Turkish captions are longer than English ones: every button holds its caption with the
// style's padding, the row never overlaps, and the box widens for the row.
TEST(IvraQuestionBox, ButtonsHoldTheirWholeCaptionsAndTheBoxWidensForThem) {
    struct Case {
        const char* name;
        std::vector<IvraQuestionChoice> choices;
    };
    const std::vector<Case> cases{
        {"clone, Turkish", {{QStringLiteral("İptal"), IvraQuestionRole::cancel},
                            {QStringLiteral("İmajı Değiştir"), IvraQuestionRole::destructive},
                            {QStringLiteral("Haritadan Devam Et"), IvraQuestionRole::accept}}},
        {"prune, Turkish", {{QStringLiteral("Mevcut Limiti Koru"), IvraQuestionRole::cancel},
                            {QStringLiteral("Sil ve Limiti Uygula"), IvraQuestionRole::destructive}}},
        {"wider than the text", {{QStringLiteral("Kurtarma Kasası Temizlensin mi ve Tüm Kopyalar Silinsin mi"), IvraQuestionRole::cancel},
                                 {QStringLiteral("Şimdi Çık ve Tüm Bağlantıları Güvenle Kapat"), IvraQuestionRole::destructive},
                                 {QStringLiteral("Haritadan Devam Et"), IvraQuestionRole::accept}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IvraQuestionOptions options = quitQuestion();
        options.choices = c.choices;
        // 221 characters without a space, so wrapping at word ends alone could not fit the path
        // into the column.
        options.message = QStringLiteral("/home/ada/Images/") + QString(200, QLatin1Char('x')) + QStringLiteral(".img");
        IvraQuestionBox box(options);
        box.show();
        const IvraQuestionBoxPresentation style = box.presentation();
        QRect previous;
        for (std::size_t index = 0; index < box.choiceCount(); ++index) {
            const IvraLabelButton* button = box.button(index);
            const IvraButtonPresentation look = button->presentation();
            // Measured in the button's own font and kept fractional: a caption of 90.5 with a
            // padding of 14 on both sides needs a button at least 119 pixels wide.
            const qreal caption = QFontMetricsF(look.font).horizontalAdvance(button->text());
            EXPECT_GE(button->width(), caption + look.padding.left() + look.padding.right()) << button->text().toStdString();
            EXPECT_GE(button->geometry().left(), style.padding.left());
            EXPECT_LE(button->geometry().right(), box.width() - style.padding.right());
            if (index > 0) {
                // Indices run from right to left, so the previous button is the right-hand
                // neighbour. QRect::right() is left + width - 1: with left 100, width 50 and
                // spacing 8, the neighbour belongs at 158 and passes from 156 on, which leaves
                // room for rounding.
                EXPECT_LE(button->geometry().right() + style.buttonSpacing, previous.left() + 1);
            }
            previous = button->geometry();
        }
        // The path breaks inside its long word and stays in the text column.
        const IvraQuestionBoxLayout layout = box.boxLayout();
        EXPECT_LE(layout.message.right(), box.width() - style.padding.right());
        // More than three line heights proves that the path was wrapped and not cut off after one
        // line.
        EXPECT_GT(layout.message.height(), 3 * QFontMetricsF(style.messageFont).height());
    }
}

// Wherever the line ends, a byte size stays whole with its unit, and no text is lost or added.
TEST(IvraQuestionBox, ASizeIsNeverSplitFromItsUnitAtTheEndOfALine) {
    const IvraQuestionBoxPresentation style = ivraQuestionBoxPresentation(IvraProductPalette::deepCrimson);
    const std::vector<QString> messages{
        QStringLiteral("Yeni limit Kurtarma Kasası'ndan 12 saklanan kopyayı (48.3 MB) kalıcı olarak siler."),
        QStringLiteral("This permanently deletes 2 retained copies (52 B) from the Recovery Vault."),
        QStringLiteral("The new limit permanently deletes 12 retained copies (1.5 GB) from the Recovery Vault."),
    };
    for (const QString& message : messages) {
        // Going through 301 widths one pixel at a time moves the line end across the size and its
        // unit.
        for (int width = 120; width <= 420; ++width) {
            const QStringList lines = ivraQuestionBoxLines(message, style.messageFont, width);
            // Joining with nothing in between works because the lines keep their trailing spaces;
            // a breaker that trimmed them would fail the comparison.
            QString joined = lines.join(QString());
            // The lines may hold no-break spaces, which tie a number to its unit; they count as
            // plain spaces here.
            joined.replace(QChar(0x00A0), QLatin1Char(' '));
            ASSERT_EQ(joined, message) << width;
            static const QRegularExpression endsWithNumber(QStringLiteral("\\d\\s*$"));
            // The word boundary keeps a word that merely begins with B from passing as a unit.
            // "(48.3 " followed by "MB) kalıcı" is a split; "12 " followed by "saklanan" is not.
            static const QRegularExpression startsWithUnit(QStringLiteral("^(B|KB|MB|GB)\\b"));
            for (qsizetype index = 0; index + 1 < lines.size(); ++index)
                ASSERT_FALSE(endsWithNumber.match(lines[index]).hasMatch() && startsWithUnit.match(lines[index + 1]).hasMatch())
                    << "a size is split from its unit at width " << width << ": " << lines[index].toStdString();
        }
    }
}

}  // namespace
}  // namespace ivra::ui
