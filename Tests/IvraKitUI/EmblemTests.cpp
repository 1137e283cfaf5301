// Emblem tones and paints, the catalogue's drawings, the renderer's sizes,
// cache and PNG data, and the emblem view.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>

#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "IvraKit/UI/Emblems/IvraAppEmblem.hpp"
#include "IvraKit/UI/Emblems/IvraEmblemArtwork.hpp"
#include "IvraKit/UI/Emblems/IvraEmblemRenderer.hpp"
#include "IvraKit/UI/Emblems/IvraFlatDraw.hpp"
#include "UiTestSupport.hpp"

namespace ivra::ui {
namespace {

using testing::renderedPath;

// The 0.002 tolerances sit just above half an 8-bit alpha step (1/510, about 0.00196), so a colour
// stored in 8 bits still passes. Cutout shares are plain numbers and are held to 1e-9.
TEST(IvraEmblemTone, PaintsOfBothTones) {
    const IvraEmblemTone& glass = IvraEmblemTone::whiteGlass();
    EXPECT_TRUE(glass.isWhiteGlass);
    EXPECT_NEAR(glass.primaryColor.alphaF(), 0.98, 0.002);
    EXPECT_NEAR(glass.accentColor.alphaF(), 0.72, 0.002);
    struct Cutout {
        qreal alpha;
        qreal removed;
    };
    // The expected shares fit alpha times 1.15, held between 0.55 and 1: 0.6 gives 0.69, 0.4 would
    // give 0.46 and is raised to 0.55, 0.88 would give 1.012 and stops at 1. A negative alpha ends
    // on the same floor.
    for (const Cutout& item : {Cutout{0.4, 0.55}, Cutout{0.6, 0.69}, Cutout{0.88, 1.0}, Cutout{0.9, 1.0}, Cutout{-1, 0.55}}) {
        const IvraFlatPaint paint = glass.cutout(item.alpha);
        EXPECT_EQ(paint.kind, IvraFlatPaint::Kind::cutout);
        EXPECT_NEAR(paint.cutout, item.removed, 1e-9) << item.alpha;
    }
    EXPECT_EQ(glass.onPrimaryAccent().kind, IvraFlatPaint::Kind::cutout);
    EXPECT_NEAR(glass.onPrimaryAccent().cutout, 0.86, 1e-9);
    // Alphas replace the colour's own: mid of a 0.98 white is 0.46, not 0.45.
    EXPECT_NEAR(glass.mid().color.alphaF(), 0.46, 0.002);
    EXPECT_NEAR(glass.soft().color.alphaF(), 0.16, 0.002);
    EXPECT_NEAR(glass.stroke().color.alphaF(), 0.42, 0.002);

    const IvraEmblemTone flat = IvraEmblemTone::flatLight(QColor(0x1D, 0x4E, 0x89), QColor(0xFF, 0x6B, 0x9D));
    // Soft and stroke are fainter here than on white glass (0.11 against 0.16, 0.28 against 0.42),
    // while mid is 0.46 on both tones.
    EXPECT_NEAR(flat.soft().color.alphaF(), 0.11, 0.002);
    EXPECT_NEAR(flat.stroke().color.alphaF(), 0.28, 0.002);
    EXPECT_NEAR(flat.mid().color.alphaF(), 0.46, 0.002);
    // On the flat tone the alpha passes through unchanged, 0.5 staying 0.5, with neither the floor
    // nor the gain of the glass cutout.
    const IvraFlatPaint opening = flat.cutout(0.5);
    EXPECT_EQ(opening.kind, IvraFlatPaint::Kind::color);  // paints, removes nothing
    EXPECT_EQ(opening.color.rgb(), QColor(238, 241, 247).rgb());
    EXPECT_NEAR(opening.color.alphaF(), 0.5, 0.002);
    EXPECT_EQ(flat.onPrimaryAccent().color, flat.accentColor);
    // Alphas from outside are clamped; NaN paints nothing.
    EXPECT_EQ(flat.primaryAlpha(std::numeric_limits<qreal>::quiet_NaN()).color.alpha(), 0);
    EXPECT_EQ(flat.accentAlpha(4).color.alpha(), 255);
    // The share itself is held at 0, so the 0.55 floor seen above belongs to the glass tone's
    // cutout and not to the paint.
    EXPECT_EQ(IvraFlatPaint::cutoutShare(-2).cutout, 0);
}

// Each identity is offered to all three families on one painter, and exactly the family that owns
// its index range may answer true. The ranges are 0 to 26, 27 to 42, and 43 upwards.
TEST(IvraEmblemCatalogue, FamiliesDrawExactlyTheirOwnIdentities) {
    std::size_t counts[3] = {0, 0, 0};
    std::set<QByteArray> distinct;
    for (const IvraAppIdentity identity : IvraAppIdentity::allCases()) {
        const std::size_t index = identity.index();
        const IvraEmblemFamily expected = index < 27 ? IvraEmblemFamily::productivity
                                          : index < 43 ? IvraEmblemFamily::media
                                                       : IvraEmblemFamily::systemNet;
        EXPECT_EQ(ivraEmblemFamily(identity), expected) << identity.rawValue();
        // The family's enum value serves as the array index, so the counts below also depend on
        // the order productivity, media, systemNet.
        ++counts[static_cast<int>(expected)];
        QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has uninitialised pixels, so it is cleared before anything is blended onto
        // it.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // Artwork coordinates run over a 100-unit square, scaled here to the 48 pixels of the
        // image.
        painter.scale(48 / 100.0, 48 / 100.0);
        // Taken after the scaling, so the later comparison catches a transform left behind by any
        // of the three calls, including the two that decline.
        const QTransform before = painter.transform();
        EXPECT_EQ(IvraEmblemArtworkProductivity::draw(identity, painter, IvraEmblemTone::whiteGlass()),
                  expected == IvraEmblemFamily::productivity);
        EXPECT_EQ(IvraEmblemArtworkSystemNet::draw(identity, painter, IvraEmblemTone::whiteGlass()),
                  expected == IvraEmblemFamily::systemNet);
        EXPECT_EQ(IvraEmblemArtworkMedia::draw(identity, painter, IvraEmblemTone::whiteGlass()), expected == IvraEmblemFamily::media);
        EXPECT_EQ(painter.transform(), before);
        EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_SourceOver);
        painter.end();
        // Every drawing paints something, and no two are alike.
        const QImage rendered = IvraEmblemRenderer::renderBitmap(identity, 40);
        // Four points are summed because a drawing may well have a gap at one of them; a single
        // point with some alpha is enough.
        EXPECT_GT(rendered.pixelColor(20, 20).alpha() + rendered.pixelColor(12, 20).alpha() + rendered.pixelColor(20, 12).alpha() +
                      rendered.pixelColor(28, 28).alpha(),
                  0)
            << identity.rawValue();
        // QByteArray copies the bytes, so the entry outlives this round's image. The set drops
        // equal byte strings, and two identical drawings would therefore leave it short of 76.
        distinct.insert(QByteArray(reinterpret_cast<const char*>(rendered.constBits()), rendered.sizeInBytes()));
    }
    // The three counts add up to the 76 distinct drawings expected below: 27 + 16 + 33.
    EXPECT_EQ(counts[0], 27u);
    EXPECT_EQ(counts[1], 16u);
    EXPECT_EQ(counts[2], 33u);
    EXPECT_EQ(distinct.size(), 76u);
}

// Transform, opacity, pen and brush are all set away from their defaults first, so a draw that
// merely reset the painter would fail too. The painter is reused without repair between
// identities.
TEST(IvraEmblemCatalogue, DrawFlatEmblemLeavesThePainterAsFound) {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(3, 4);
    painter.setOpacity(0.7);
    painter.setPen(QPen(Qt::red, 3));
    painter.setBrush(Qt::green);
    for (const IvraAppIdentity identity : IvraAppIdentity::allCases()) {
        EXPECT_TRUE(IvraEmblemRenderer::drawFlatEmblem(identity, painter, IvraEmblemTone::whiteGlass()));
        EXPECT_EQ(painter.transform(), QTransform::fromTranslate(3, 4));
        EXPECT_EQ(painter.opacity(), 0.7);
        EXPECT_EQ(painter.pen().color(), QColor(Qt::red));
        EXPECT_EQ(painter.brush().color(), QColor(Qt::green));
        EXPECT_EQ(painter.compositionMode(), QPainter::CompositionMode_SourceOver);
    }
}

TEST(IvraEmblemRenderer, NormalisesSizesAndScales) {
    const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
    // One request and what it must become. Points are raised to at least 10, scale is held to 1 to
    // 3, and pixels are their product, rounded and never under 16.
    struct Case {
        qreal points;
        qreal scale;
        qreal expectedPoints;
        qreal expectedScale;
        int expectedPixels;
    };
    // Worked examples: 12.25 x 2 = 24.5 becomes 25 pixels; 10 x 1 is raised to 16 pixels while the
    // point size stays 10. NaN goes to opposite ends: the smallest size for points, the largest
    // scale for scale.
    const Case cases[] = {
        {16, 2, 16, 2, 32},   {10, 1, 10, 1, 16},     {4, 1, 10, 1, 16},  {0, 2, 10, 2, 20},   {-8, 1, 10, 1, 16},
        {20, 0.5, 20, 1, 20}, {20, 5, 20, 3, 60},     {12.25, 2, 12.25, 2, 25}, {nan, 1, 10, 1, 16}, {16, nan, 16, 3, 48},
        {32, 1, 32, 1, 32},   {64, 2, 64, 2, 128},
    };
    for (const Case& item : cases) {
        const IvraEmblemRequest request = IvraEmblemRenderer::normalise(item.points, item.scale);
        // Exact comparison works because the expected values are exactly representable, and a NaN
        // let through would fail, as it equals nothing.
        EXPECT_EQ(request.pointSize, item.expectedPoints) << item.points << "@" << item.scale;
        EXPECT_EQ(request.scale, item.expectedScale) << item.points << "@" << item.scale;
        EXPECT_EQ(request.pixelSize, item.expectedPixels) << item.points << "@" << item.scale;
    }
    // Infinity has no int value, so the pixel size needs an upper bound before conversion; it
    // comes out as 4096.
    EXPECT_EQ(IvraEmblemRenderer::normalise(std::numeric_limits<qreal>::infinity(), 2).pixelSize, 4096);
}

TEST(IvraEmblemRenderer, CacheKeepsPointSizeAndScaleApart) {
    // The cache is shared by the whole process, so it is emptied first to make the counts below
    // exact.
    IvraEmblemRenderer::clearCache();
    const auto statusItem = IvraEmblemRenderer::image(IvraAppIdentity::lumbra, 16, 2, true);
    // 16 points at 2x and 32 points at 1x both need 32 pixels; the point size and scale in the key
    // keep them from sharing an entry.
    EXPECT_EQ(IvraEmblemRenderer::cacheKey(IvraAppIdentity::lumbra, IvraEmblemRenderer::normalise(16, 2), true),
              QStringLiteral("lumbra_32_tpl_16pt@2x"));
    EXPECT_EQ(statusItem->image.size(), QSize(32, 32));
    EXPECT_EQ(statusItem->image.deviceIndependentSize(), QSizeF(16, 16));
    EXPECT_TRUE(statusItem->isTemplate);
    // Same pixel size, other point size: an image of its own, 32 points wide.
    const auto large = IvraEmblemRenderer::image(IvraAppIdentity::lumbra, 32, 1, true);
    // Both pointers are still held here, so different addresses really mean different images.
    EXPECT_NE(large.get(), statusItem.get());
    EXPECT_EQ(large->image.size(), QSize(32, 32));
    EXPECT_EQ(large->image.deviceIndependentSize(), QSizeF(32, 32));
    EXPECT_EQ(large->pointSize, 32);
    // Repeated requests share one image.
    EXPECT_EQ(IvraEmblemRenderer::image(IvraAppIdentity::lumbra, 16, 2, true).get(), statusItem.get());
    // 10 points at scale 1: 16 pixels in a 10-point image.
    const auto small = IvraEmblemRenderer::image(IvraAppIdentity::lumbra, 10, 1, false);
    EXPECT_EQ(small->image.size(), QSize(16, 16));
    // The image's pixel ratio is 16 / 10 = 1.6, not the requested scale of 1; otherwise it would
    // show 16 points wide.
    EXPECT_EQ(small->image.deviceIndependentSize(), QSizeF(10, 10));
    // Template and glass images of one size are two entries with the same pixels.
    const auto glass = IvraEmblemRenderer::image(IvraAppIdentity::lumbra, 16, 2, false);
    EXPECT_NE(glass.get(), statusItem.get());
    EXPECT_EQ(glass->image, statusItem->image);
    // Four keys so far: 16@2 template, 32@1 template, 10@1 glass and 16@2 glass. The repeated
    // request added none.
    EXPECT_EQ(IvraEmblemRenderer::cachedCount(), 4);
    // Sizes run from 10.00 to 12.99 points, all drawn at 16 pixels, so the hundredths in the point
    // size alone must make 300 separate entries and drive the cache to its limit.
    for (int step = 0; step < 300; ++step) IvraEmblemRenderer::image(IvraAppIdentity::ostrel, 10 + step / 100.0, 1, false);
    EXPECT_EQ(IvraEmblemRenderer::cachedCount(), IvraEmblemRenderer::cacheLimit);
    IvraEmblemRenderer::clearCache();
}

TEST(IvraEmblemRenderer, ConcurrentRequestsAllGetTheirImage) {
    IvraEmblemRenderer::clearCache();
    std::vector<std::thread> threads;
    // All 160 slots exist before any thread starts, and each worker writes only its own 20, so the
    // vector needs no lock and never reallocates.
    std::vector<std::shared_ptr<const IvraEmblemImage>> results(8 * 20);
    // Even workers share 16, 17 and 18 points; odd ones ask for 40 to 59, 80 to 99, 120 to 139 and
    // 160 to 179. That makes 83 different keys in all.
    for (int worker = 0; worker < 8; ++worker) {
        // The worker number is captured by value because the loop changes it while threads run;
        // results is captured by reference and outlives the joins.
        threads.emplace_back([worker, &results] {
            for (int step = 0; step < 20; ++step) {
                // Half the workers ask for the same few images, half for their own.
                const qreal points = worker % 2 == 0 ? 16 + step % 3 : 20 + worker * 20 + step;
                results[static_cast<std::size_t>(worker * 20 + step)] = IvraEmblemRenderer::image(IvraAppIdentity::lumbra, points, 2, false);
            }
        });
    }
    // Joining makes every worker's writes visible to the checks below, and a thread destroyed
    // while still joinable would end the program.
    for (std::thread& thread : threads) thread.join();
    for (std::size_t index = 0; index < results.size(); ++index) {
        ASSERT_TRUE(results[index]);
        EXPECT_EQ(results[index]->image.width(), results[index]->pixelSize);
        // A fresh rendering at the reported pixel size must match, so an image mixed up or half
        // drawn between threads would show.
        EXPECT_EQ(results[index]->image, IvraEmblemRenderer::renderBitmap(IvraAppIdentity::lumbra, results[index]->pixelSize));
    }
    // An upper bound rather than equality, since the keys requested here need not fill the cache.
    EXPECT_LE(IvraEmblemRenderer::cachedCount(), IvraEmblemRenderer::cacheLimit);
    IvraEmblemRenderer::clearCache();
}

TEST(IvraEmblemRenderer, PngDataIsAFreshBitmapOfTheGivenSize) {
    const auto png = IvraEmblemRenderer::pngData(IvraAppIdentity::lumbra, 64);
    ASSERT_TRUE(png.has_value());
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(*png, "PNG"));
    EXPECT_EQ(decoded.size(), QSize(64, 64));
    // PNG stores alpha unpremultiplied and QImage equality also compares formats, so the decoded
    // image is converted before the comparison.
    EXPECT_EQ(decoded.convertToFormat(QImage::Format_ARGB32_Premultiplied), IvraEmblemRenderer::renderBitmap(IvraAppIdentity::lumbra, 64));
    EXPECT_EQ(IvraEmblemRenderer::pngData(IvraAppIdentity::lumbra, 8)->size() > 0, true);  // no raising of small sizes
    QImage eight;
    eight.loadFromData(*IvraEmblemRenderer::pngData(IvraAppIdentity::lumbra, 8), "PNG");
    EXPECT_EQ(eight.size(), QSize(8, 8));
    // A size of zero or below yields an empty optional, not an empty byte array.
    EXPECT_FALSE(IvraEmblemRenderer::pngData(IvraAppIdentity::lumbra, 0).has_value());
    EXPECT_FALSE(IvraEmblemRenderer::pngData(IvraAppIdentity::lumbra, -3).has_value());
}

TEST(IvraAppEmblem, AsksForScaleTwoAndFitsItsFrame) {
    const IvraAppEmblemPresentation presentation = ivraAppEmblemPresentation(24, false);
    EXPECT_EQ(presentation.scale, 2);
    // 24 points at scale 2 make 48 pixels, matching the widget rendered at ratio 2 further down.
    EXPECT_EQ(IvraEmblemRenderer::normalise(presentation.pointSize, presentation.scale).pixelSize, 48);
    EXPECT_EQ(presentation.frame, QRectF(0, 0, 24, 24));
    IvraAppEmblem view(IvraAppIdentity::lumbra, 24, true);
    EXPECT_EQ(view.size(), QSize(24, 24));
    QPalette colours = view.palette();
    colours.setColor(QPalette::WindowText, QColor(255, 0, 0));
    view.setPalette(colours);
    const QImage shown = testing::renderWidget(view, 2);
    EXPECT_EQ(shown.size(), QSize(48, 48));
    // A template takes the foreground colour: the ring at 45° is red.
    const QColor ring = shown.pixelColor(24 + static_cast<int>(23 * 48 * 0.88 / 60 * 0.7071), 24 - static_cast<int>(23 * 48 * 0.88 / 60 * 0.7071));
    // The offset works out as 16.19 x 0.7071 = 11.45, cut to 11, so the sampled pixel is (35, 13),
    // up and to the right of the centre.
    EXPECT_EQ(ring.red(), 255);
    EXPECT_EQ(ring.green(), 0);
    // Alpha has only a lower bound, leaving room for a translucent or partly covered pixel;
    // pixelColor undoes premultiplication, so red and green can still be checked exactly.
    EXPECT_GT(ring.alpha(), 150);
    // Saved for viewing only: the result of save is not checked, so a failed write does not fail
    // the test.
    shown.save(renderedPath(QStringLiteral("emblem-view-template-24pt.png")));
}

}  // namespace
}  // namespace ivra::ui
