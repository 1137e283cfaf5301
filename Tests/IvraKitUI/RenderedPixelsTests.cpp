// Pixel tests on the offscreen platform: each component on each palette's
// ground, this app's emblem in both tones, the brand mark and the emblem
// catalogue. Every image is also written under <build>/rendered/IvraKitUI.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

#include "IvraKit/UI/Brand/IvraBrandMark.hpp"
#include "IvraKit/UI/Components/IvraButtons.hpp"
#include "IvraKit/UI/Components/IvraGlassCard.hpp"
#include "IvraKit/UI/Components/IvraGlassInputField.hpp"
#include "IvraKit/UI/Components/IvraGroundBackground.hpp"
#include "IvraKit/UI/Components/IvraToastBanner.hpp"
#include "IvraKit/UI/Emblems/IvraEmblemRenderer.hpp"
#include "IvraKit/UI/Layout/IvraFlowLayout.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "UiTestSupport.hpp"

namespace ivra::ui {
namespace {

using testing::blend;
using testing::near;
using testing::renderedPath;
using testing::renderWidget;

// Paints components, emblems and brand marks into images and compares chosen pixels with computed
// colours. For the components, a Specimen is laid out on a palette's ground and rendered, and the
// same point is read from that picture and from one of the bare ground; the expected colour is the
// bare pixel with the component's layers blended over it. Both pictures must therefore share this
// size. The emblem test computes its probe points from the same scale it draws with. The style
// test changes the application-wide desktop file name and resets it at its end, as other tests in
// the process read the same setting.
constexpr QSize specimenSize(600, 380);

// One of each component, placed at fixed spots on the ground.
struct Specimen {
    // Everything is placed by hand, since no layout manages the ground; sizeHint() supplies the
    // sizes that are not fixed. The test's probes are relative to these widgets, so an overlap
    // between neighbours would falsify their colours.
    explicit Specimen(IvraProductPalette palette) : ground(palette) {
        ground.resize(specimenSize);
        auto* cardText = new QLabel(QStringLiteral("Glass card: recovered 1,204 files"));
        cardText->setFont(ivraFont(IvraTextStyle::body));
        // Starts from the label's own palette and replaces the one role QLabel draws its text
        // with.
        QPalette textColours = cardText->palette();
        textColours.setColor(QPalette::WindowText, toQColor(IvraGlassTokens::textPrimary));
        cardText->setPalette(textColours);
        card = new IvraGlassCard(16, 14, cardText, &ground);
        card->setGeometry(24, 24, 300, 80);
        primary = new IvraPrimaryButton(QStringLiteral("Start deep scan"), &ground);
        primary->setGeometry(QRect(QPoint(24, 124), primary->sizeHint()));
        pressedPrimary = new IvraPrimaryButton(QStringLiteral("Pressed"), &ground);
        pressedPrimary->setGeometry(QRect(QPoint(180, 124), pressedPrimary->sizeHint()));
        glass = new IvraGlassButton(QStringLiteral("Choose image…"), false, &ground);
        glass->setGeometry(QRect(QPoint(24, 170), glass->sizeHint()));
        active = new IvraGlassButton(QStringLiteral("Photos"), true, &ground);
        active->setGeometry(QRect(QPoint(160, 170), active->sizeHint()));
        pressedGlass = new IvraGlassButton(QStringLiteral("Pressed"), false, &ground);
        pressedGlass->setGeometry(QRect(QPoint(250, 170), pressedGlass->sizeHint()));
        // setDown() is enough for the glass button's pressed look; the primary button also needs
        // the animation that pressPrimary() runs.
        pressedGlass->setDown(true);
        longLabel = new IvraGlassButton(QStringLiteral("A label far too long to fit on one line"), false, &ground);
        // A width of 140 is too narrow for this label. Its height still comes from the size hint,
        // which the test compares with that of a short label.
        longLabel->setGeometry(360, 170, 140, longLabel->sizeHint().height());
        success = new IvraToastBanner(QStringLiteral("Recovered 12 files"), false, &ground);
        success->setGeometry(QRect(QPoint(12, 206), success->sizeHint()));
        failure = new IvraToastBanner(QStringLiteral("Destination is on the source disk"), true, &ground);
        failure->setGeometry(QRect(QPoint(220, 206), failure->sizeHint()));
        input = new IvraGlassInputField(8, 10, 6, &ground);
        input->lineEdit()->setText(QStringLiteral("/dev/sdb1"));
        input->setGeometry(24, 270, 220, input->sizeHint().height());
        chips = new QWidget(&ground);
        auto* flow = new IvraFlowLayout(8, 6, chips);
        for (const char* name : {"Photos", "RAW", "Videos", "Audio", "Documents", "Archives", "Databases", "Other"}) {
            flow->addWidget(new IvraGlassButton(QString::fromLatin1(name), std::string_view(name) == "RAW", chips));
        }
        // The height is asked for the same width of 300, so all rows of wrapped chips fit.
        chips->setGeometry(270, 262, 300, flow->heightForWidth(300));
        brand = new IvraBrandMark(40, IvraBrandMarkStyle::vellorSuite(), &ground);
        brand->move(540, 24);
        emblem = new IvraBrandMark(40, IvraBrandMarkStyle::app(IvraAppIdentity::lumbra), &ground);
        emblem->move(490, 24);
        // Comes last because it runs the event loop, by which time all the widgets exist and have
        // their places.
        pressPrimary();
    }

    void pressPrimary() {
        pressedPrimary->setDown(true);
        // setDown() does not emit pressed(), so the signal is sent by hand to start the press
        // animation.
        emit pressedPrimary->pressed();
        QElapsedTimer timer;
        // Events are handled in slices of up to 5 ms until the animation reaches its end. The
        // picture then shows the final pressed state, and the limit of 5 seconds keeps a stalled
        // animation from hanging the test.
        timer.start();
        while (pressedPrimary->pressProgress() < 1.0 && timer.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    }

    // Held by value and parent of the widgets below, directly or through the card and the chips.
    // Destroying the specimen deletes them, so the raw pointers must not be used afterwards.
    IvraGroundBackground ground;
    IvraGlassCard* card;
    IvraPrimaryButton* primary;
    IvraPrimaryButton* pressedPrimary;
    IvraGlassButton* glass;
    IvraGlassButton* active;
    IvraGlassButton* pressedGlass;
    IvraGlassButton* longLabel;
    IvraToastBanner* success;
    IvraToastBanner* failure;
    IvraGlassInputField* input;
    QWidget* chips;
    IvraBrandMark* brand;
    IvraBrandMark* emblem;
};

// The reference for the blending checks: the same size and palette as the specimen, with no widget
// on it.
QImage groundOnly(IvraProductPalette palette) {
    QImage image(specimenSize, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    ivraPaintGround(painter, QRectF(QPointF(0, 0), QSizeF(specimenSize)), palette);
    return image;
}

QColor white(double alpha) { return withAlpha(Qt::white, alpha); }

// True when some pixel of `area` is within `tolerance` of `colour`.
bool containsColour(const QImage& image, const QRect& area, const QColor& colour, int tolerance) {
    // QRect's bottom() and right() are the last pixels inside, hence the inclusive loops. An empty
    // area returns false.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor seen = image.pixelColor(x, y);
            if (std::abs(seen.red() - colour.red()) <= tolerance && std::abs(seen.green() - colour.green()) <= tolerance &&
                std::abs(seen.blue() - colour.blue()) <= tolerance)
                return true;
        }
    }
    return false;
}

class ComponentsOnGround : public ::testing::TestWithParam<IvraProductPalette> {};

TEST_P(ComponentsOnGround, ColoursAlphaAndSizes) {
    const IvraProductPalette palette = GetParam();
    Specimen specimen(palette);
    const QImage shot = renderWidget(specimen.ground);
    // The raw value is passed with its length, so the conversion does not depend on a terminating
    // zero.
    const QString name = QString::fromLatin1(palette.rawValue().data(), static_cast<qsizetype>(palette.rawValue().size()));
    ASSERT_TRUE(shot.save(renderedPath(QStringLiteral("components-%1.png").arg(name))));
    // The picture at scale 2 is written for viewing; the probes below read the one at scale 1,
    // where widget positions equal pixel positions.
    renderWidget(specimen.ground, 2).save(renderedPath(QStringLiteral("components-%1@2x.png").arg(name)));
    const QImage ground = groundOnly(palette);
    const IvraGroundStops stops = palette.groundStops();

    // Ground: the bottom-right stop beyond the glow's reach; the glow lifts the top-left corner by 9 % white.
    EXPECT_TRUE(near(shot.pixelColor(599, 379), toQColor(stops.bottomRight), 2)) << shot.pixelColor(599, 379).name().toStdString();
    // The glow is a white layer over the stop colour: a channel of 40 becomes 40 * 0.91 + 255 *
    // 0.09 = 59.
    EXPECT_TRUE(near(shot.pixelColor(0, 0), blend(toQColor(stops.topLeft), white(0.09)), 2)) << shot.pixelColor(0, 0).name().toStdString();

    // Returns one point twice: as drawn with the widget, and as the bare ground beneath it. The
    // position is given in the widget's own coordinates.
    const auto under = [&](QWidget* widget, QPoint local) {
        const QPoint at = widget->mapTo(&specimen.ground, local);
        return std::make_pair(shot.pixelColor(at), ground.pixelColor(at));
    };
    // Checks a single translucent layer: white at 0.06 over a ground channel of 40 should give 40
    // * 0.94 + 255 * 0.06 = 53, within 2 steps.
    const auto expectOver = [&](QWidget* widget, QPoint local, const QColor& over, const char* what) {
        const auto [seen, base] = under(widget, local);
        EXPECT_TRUE(near(seen, blend(base, over), 2)) << what << ": " << seen.name().toStdString() << " vs "
                                                     << blend(base, over).name().toStdString();
    };
    // Glass card: surface1 inside, the 1-point borderSubtle hairline on the edge pixels.
    expectOver(specimen.card, QPoint(4, 40), white(0.06), "card fill");
    {
        // The edge pixel carries two layers, the fill first and the hairline over it: 40 becomes
        // 53 with the fill and 81 with the hairline.
        const auto [seen, base] = under(specimen.card, QPoint(0, 40));
        EXPECT_TRUE(near(seen, blend(blend(base, white(0.06)), white(0.14)), 2)) << "card hairline";
    }
    // Primary: 0.96 white released; the pressed one is 0.82 and 98 % of its size.
    expectOver(specimen.primary, QPoint(4, specimen.primary->height() / 2), white(0.96), "primary fill");
    const QSize pressedSize = specimen.pressedPrimary->size();
    // At 98 % of its size a button 100 pixels wide leaves 1 pixel free on each side, so 4 pixels
    // in still lies on the shrunken shape.
    expectOver(specimen.pressedPrimary, QPoint(4, pressedSize.height() / 2), white(0.82), "pressed primary fill");
    {
        // The scaled shape leaves a 1 % margin on each side untouched.
        const auto [seen, base] = under(specimen.pressedPrimary, QPoint(0, pressedSize.height() / 2));
        // Over a red channel of 40, the full pressed fill would give 216, a change of 176. The
        // limit of 60 accepts a partly covered edge pixel but not a button that has kept its size.
        EXPECT_TRUE(std::abs(seen.red() - base.red()) < 60) << "pressed primary shrinks from its edge";
    }
    // Glass buttons: surface2 or surface3 fills; a pressed button at 0.78 opacity.
    expectOver(specimen.glass, QPoint(4, specimen.glass->height() / 2), white(0.10), "glass fill");
    expectOver(specimen.active, QPoint(4, specimen.active->height() / 2), white(0.16), "active glass fill");
    // The opacity multiplies the alpha of the fill, so the expected layer is white at 0.078.
    expectOver(specimen.pressedGlass, QPoint(4, specimen.pressedGlass->height() / 2), white(0.10 * 0.78), "pressed glass fill");
    {
        const auto [seen, base] = under(specimen.active, QPoint(0, specimen.active->height() / 2));
        EXPECT_TRUE(near(seen, blend(blend(base, white(0.16)), white(0.28)), 2)) << "active hairline";
    }
    // Buttons size themselves from their label plus padding, on one line.
    EXPECT_EQ(specimen.glass->sizeHint().height(), QFontMetrics(ivraFont(12.5, IvraFontWeight::medium)).height() + 12);
    // The long label was given the height of its own size hint, so equal heights mean that the
    // hint did not grow to a second line.
    EXPECT_EQ(specimen.longLabel->height(), specimen.glass->height());
    // Toasts: a near-black capsule with the status colour in the icon.
    const QRect successCapsule = specimen.success->capsuleRect().toRect().translated(specimen.success->pos());
    const QColor capsule = shot.pixelColor(successCapsule.right() - 6, successCapsule.center().y());
    EXPECT_LE(std::max({capsule.red(), capsule.green(), capsule.blue()}), 24) << capsule.name().toStdString();
    // A square of 14 pixels, 16 in from the capsule's left end and centred on its height by
    // starting 7 above the middle.
    const QRect successIcon(successCapsule.left() + 16, successCapsule.center().y() - 7, 14, 14);
    EXPECT_TRUE(containsColour(shot, successIcon, toQColor(IvraGlassTokens::success), 12));
    const QRect failureCapsule = specimen.failure->capsuleRect().toRect().translated(specimen.failure->pos());
    const QRect failureIcon(failureCapsule.left() + 16, failureCapsule.center().y() - 7, 14, 14);
    EXPECT_TRUE(containsColour(shot, failureIcon, toQColor(IvraGlassTokens::warning), 12));
    // The shadow darkens the ground just below the capsule.
    {
        const QPoint below(successCapsule.center().x(), successCapsule.bottom() + 4);
        // Compares brightness and not an exact colour: the shadow has to darken this point, by
        // whatever amount.
        EXPECT_LT(shot.pixelColor(below).value(), ground.pixelColor(below).value());
    }
    // Input field: surface2 panel.
    expectOver(specimen.input, QPoint(specimen.input->width() - 4, 3), white(0.10), "input fill");
}

// The raw palette value becomes the test's name. GoogleTest accepts letters, digits and
// underscores there and needs the names to be unique, so a new palette's raw value must keep to
// that.
INSTANTIATE_TEST_SUITE_P(AllPalettes, ComponentsOnGround, ::testing::ValuesIn(IvraProductPalette::allCases()),
                         [](const auto& info) { return std::string(info.param.rawValue()); });

// This app's emblem, both tones, 16, 32 and 64 points at scales 1 and 2.
TEST(LumbraEmblemPixels, RingAndBandsInBothTones) {
    // Test colours chosen far apart: the ring between the bands is expected in the first, the
    // bands in the second.
    const QColor navy(0x1D, 0x4E, 0x89);
    const QColor coral(0xFF, 0x6B, 0x9D);
    const IvraEmblemTone flat = IvraEmblemTone::flatLight(navy, coral);
    // A review sheet: every render enlarged without smoothing, glass on the ground, flat light on white.
    QImage sheet(6 * 144, 2 * 144, QImage::Format_ARGB32_Premultiplied);
    // Three sizes at two scales give six columns. A cell of 144 holds a picture of 128 with a
    // margin of 8 on each side.
    QPainter sheetPainter(&sheet);
    ivraPaintGround(sheetPainter, QRectF(0, 0, sheet.width(), 144), IvraProductPalette::deepCrimson);
    sheetPainter.fillRect(QRectF(0, 144, sheet.width(), 144), QColor(0xF4, 0xF5, 0xF8));
    int column = 0;
    for (const int points : {16, 32, 64}) {
        for (const int scale : {1, 2}) {
            const auto emblem = IvraEmblemRenderer::image(IvraAppIdentity::lumbra, points, scale, true);
            const int n = points * scale;
            // The image is measured in pixels while its pixel ratio keeps the size in points: 16
            // points at scale 2 gives 32 pixels that still count as 16 points.
            ASSERT_EQ(emblem->image.size(), QSize(n, n));
            EXPECT_EQ(emblem->image.deviceIndependentSize(), QSizeF(points, points));
            emblem->image.save(renderedPath(QStringLiteral("lumbra-whiteGlass-%1pt@%2x.png").arg(points).arg(scale)));

            QImage flatImage(n, n, QImage::Format_ARGB32_Premultiplied);
            // Pixels the emblem does not cover must start transparent, since a new QImage is
            // uninitialised.
            flatImage.fill(Qt::transparent);
            {
                // The painter lives in its own block, so it has finished with the image before
                // that is saved and probed.
                QPainter painter(&flatImage);
                painter.setRenderHint(QPainter::Antialiasing);
                // Read the three transforms from the last to the first: the emblem's centre (50,
                // 50) moves to the origin, is scaled so that 60 units fill 88 % of the image, and
                // moves to the image's centre. At 64 pixels one unit is 0.939 pixels.
                painter.translate(n / 2.0, n / 2.0);
                painter.scale(n * 0.88 / 60, n * 0.88 / 60);
                painter.translate(-50, -50);
                EXPECT_TRUE(IvraEmblemRenderer::drawFlatEmblem(IvraAppIdentity::lumbra, painter, flat));
            }
            flatImage.save(renderedPath(QStringLiteral("lumbra-flatLight-%1pt@%2x.png").arg(points).arg(scale)));
            QImage plainGlass = emblem->image;
            // The ratio is reset on a copy, so the emblem's own image stays as it was delivered.
            plainGlass.setDevicePixelRatio(1);
            // Without smoothing, a 16-pixel render turns into blocks of 8 by 8, which leaves its
            // pixels visible.
            sheetPainter.drawImage(QRect(column * 144 + 8, 8, 128, 128), plainGlass);
            sheetPainter.drawImage(QRect(column * 144 + 8, 152, 128, 128), flatImage);
            ++column;

            // Probes on the ring's centre line: between the bands (45°) and inside the right-hand band (0°).
            const double k = n * 0.88 / 60;
            const double c = n / 2.0;
            // The ring's centre line has a radius of 23 units, and y is subtracted because image
            // rows grow downwards. At 64 pixels the radius is 21.6, which puts this probe at (47,
            // 16) and the one in the band at (53, 32).
            const QPoint between(static_cast<int>(c + 23 * k * std::cos(M_PI / 4)), static_cast<int>(c - 23 * k * std::sin(M_PI / 4)));
            const QPoint inBand(static_cast<int>(c + 23 * k), static_cast<int>(c));
            const QPoint centre(static_cast<int>(c), static_cast<int>(c));
            // The ring is open in the middle and does not reach the corner, so both stay fully
            // transparent.
            EXPECT_EQ(emblem->image.pixelColor(centre).alpha(), 0) << n;
            EXPECT_EQ(emblem->image.pixelColor(0, 0).alpha(), 0) << n;
            if (n >= 32) {  // the ring is wide enough to hold a fully covered pixel
                EXPECT_NEAR(emblem->image.pixelColor(between).alphaF(), 0.98, 0.01) << n;
                // In the glass tone a band is the ring at a reduced opacity: 0.98 * 0.38 = 0.372.
                EXPECT_NEAR(emblem->image.pixelColor(inBand).alphaF(), 0.98 * 0.38, 0.02) << n;
                EXPECT_TRUE(near(flatImage.pixelColor(between), navy, 2)) << n;
                EXPECT_TRUE(near(flatImage.pixelColor(inBand), coral, 2)) << n;
            } else {
                // Reached at 16 pixels alone, where the probes may hit partly covered pixels.
                // Exact values do not hold there, but the band must still be fainter than the
                // ring.
                EXPECT_GT(emblem->image.pixelColor(between).alpha(), emblem->image.pixelColor(inBand).alpha()) << n;
            }
        }
    }
    // The painter has to let go of the sheet before it is saved.
    sheetPainter.end();
    EXPECT_TRUE(sheet.save(renderedPath(QStringLiteral("lumbra-emblem-sheet.png"))));
}

TEST(BrandMark, SuiteMarkGeometryAndShading) {
    const auto piece = IvraBrandMarkGeometry::leftPiece();
    const auto half = ivraSuiteMarkVertices(piece, QSizeF(32, 32));
    const auto full = ivraSuiteMarkVertices(piece, QSizeF(64, 64));
    ASSERT_EQ(half.size(), piece.size());
    // At 64 points the vertices come back unchanged and at 32 they are halved, so the pieces are
    // defined on a square of 64 by 64.
    for (std::size_t index = 0; index < piece.size(); ++index) {
        EXPECT_EQ(full[index], piece[index]);
        EXPECT_EQ(half[index], piece[index] / 2);
    }
    // Compares addresses and not values: the first entry must refer to the very points of the
    // top-right piece, which also pins the order of the pieces.
    EXPECT_EQ(IvraBrandMarkGeometry::allPieces()[0].data(), IvraBrandMarkGeometry::topRightPiece().data());

    IvraBrandMark mark(64, IvraBrandMarkStyle::vellorSuite());
    const QImage image = renderWidget(mark);
    image.save(renderedPath(QStringLiteral("suite-mark-64.png")));
    renderWidget(mark, 2).save(renderedPath(QStringLiteral("suite-mark-64@2x.png")));
    EXPECT_EQ(image.pixelColor(29, 20).alpha(), 0);   // the channel between the pieces
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);     // outside the pieces
    // Equal base shading, but only the point near the diagonal gets the sheen.
    const QColor onDiagonal = image.pixelColor(27, 30);
    const QColor offDiagonal = image.pixelColor(10, 47);
    // Full alpha confirms that the probe lies inside a piece and not in the channel or on a
    // blended edge.
    EXPECT_EQ(onDiagonal.alpha(), 255);
    EXPECT_GT(onDiagonal.lightness(), offDiagonal.lightness());
    // Near the bottom-right corner the base is 77 % of the way from #EEF1F6 to #C3CAD8, under the full 0.55 sheen.
    EXPECT_TRUE(near(image.pixelColor(57, 57), QColor(232, 235, 240), 4)) << image.pixelColor(57, 57).name().toStdString();
    // Towards the bottom-left corner there is no sheen: the plain base colour.
    EXPECT_TRUE(near(image.pixelColor(7, 57), QColor(0xEE, 0xF1, 0xF6), 4)) << image.pixelColor(7, 57).name().toStdString();

    // A size of zero is accepted as it is and not raised to some minimum.
    IvraBrandMark empty(0, IvraBrandMarkStyle::vellorSuite());
    EXPECT_EQ(empty.size(), QSize(0, 0));
    empty.repaint();
}

TEST(BrandMark, StylesPickTheEmblemOrTheSuiteMark) {
    // The second argument stands for the running app. A style that names an app wins over it,
    // currentApp() follows it, and an empty result means the suite mark, which the suite style
    // gives even when an app is known.
    EXPECT_EQ(ivraBrandMarkEmblem(IvraBrandMarkStyle::app(IvraAppIdentity::tessul), std::nullopt), IvraAppIdentity::tessul);
    EXPECT_EQ(ivraBrandMarkEmblem(IvraBrandMarkStyle::app(IvraAppIdentity::tessul), IvraAppIdentity::lumbra), IvraAppIdentity::tessul);
    EXPECT_EQ(ivraBrandMarkEmblem(IvraBrandMarkStyle::currentApp(), std::nullopt), std::nullopt);
    EXPECT_EQ(ivraBrandMarkEmblem(IvraBrandMarkStyle::currentApp(), IvraAppIdentity::lumbra), IvraAppIdentity::lumbra);
    EXPECT_EQ(ivraBrandMarkEmblem(IvraBrandMarkStyle::vellorSuite(), IvraAppIdentity::lumbra), std::nullopt);

    // In this test program the running app is no product ...
    EXPECT_FALSE(ivraCurrentAppIdentity().has_value());
    // This one widget is rendered before and after the name changes below, so the mark has to look
    // up the identity again and not keep the one from its construction.
    IvraBrandMark current(32, IvraBrandMarkStyle::currentApp());
    IvraBrandMark suite(32, IvraBrandMarkStyle::vellorSuite());
    EXPECT_EQ(renderWidget(current), renderWidget(suite));
    // ... until it names itself as this app.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.velloro.lumbra"));
    // The identity follows the desktop file name at the time of the call, with no restart or new
    // widget needed.
    EXPECT_EQ(ivraCurrentAppIdentity(), IvraAppIdentity::lumbra);
    IvraBrandMark lumbra(32, IvraBrandMarkStyle::app(IvraAppIdentity::lumbra));
    EXPECT_EQ(renderWidget(current), renderWidget(lumbra));
    // The name belongs to the whole application; left in place, it would make later tests in this
    // process run as lumbra.
    QGuiApplication::setDesktopFileName(QString());
}

// A contact sheet of the whole catalogue for review, on one palette's ground.
TEST(EmblemCatalogue, ContactSheet) {
    constexpr int cell = 72;
    constexpr int columns = 12;
    // Rounds up so that a partly filled last row gets its space: 25 emblems in 12 columns need (25
    // + 11) / 12 = 3 rows.
    const int rows = static_cast<int>((IvraAppIdentity::caseCount + columns - 1) / columns);
    QImage sheet(columns * cell, rows * cell, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&sheet);
    ivraPaintGround(painter, QRectF(sheet.rect()), IvraProductPalette::deepCobalt);
    for (const IvraAppIdentity identity : IvraAppIdentity::allCases()) {
        const int index = static_cast<int>(identity.index());
        const auto emblem = IvraEmblemRenderer::image(identity, 56, 1, false);
        // Fills the sheet row by row. Index 14 falls in column 2 of row 1, so its picture starts
        // at (152, 80), with a margin of 8 around the 56 points.
        painter.drawImage(QRectF((index % columns) * cell + 8, (index / columns) * cell + 8, 56, 56), emblem->image);
    }
    painter.end();
    EXPECT_TRUE(sheet.save(renderedPath(QStringLiteral("emblem-catalogue.png"))));
}

}  // namespace
}  // namespace ivra::ui
