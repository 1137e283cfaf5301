// Glass tokens, the nine product palettes, their JSON form and the hex constructor.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "IvraKit/DesignTokens/IvraProductPalette.hpp"

namespace ivra {
namespace {

TEST(IvraProductPalette, CasesInDeclarationOrderWithExactNames) {
    const auto& cases = IvraProductPalette::allCases();
    ASSERT_EQ(cases.size(), 9u);
    EXPECT_EQ(cases.front(), IvraProductPalette::deepViolet);
    EXPECT_EQ(cases.back(), IvraProductPalette::deepCyan);
    // A count of nine would also be reached with one palette listed twice and another left out;
    // the set rules that out.
    std::unordered_set<IvraProductPalette> distinct(cases.begin(), cases.end());
    EXPECT_EQ(distinct.size(), 9u);
    for (const IvraProductPalette palette : cases) EXPECT_EQ(IvraProductPalette::fromRawValue(palette.rawValue()), palette);
    EXPECT_EQ(IvraProductPalette::fromRawValue("deepCrimson"), IvraProductPalette::deepCrimson);
    // Names are matched exactly. Different case, a mere prefix, an empty text and a leading space
    // each give no value, not the nearest palette.
    for (const char* text : {"DeepCrimson", "deepCrim", "", "deepcrimson", " deepCrimson"}) {
        EXPECT_FALSE(IvraProductPalette::fromRawValue(text).has_value()) << text;
    }
}

TEST(IvraProductPalette, GroundAndAccentAreTheTableColours) {
    const IvraGroundStops violet = IvraProductPalette(IvraProductPalette::deepViolet).groundStops();
    // Colours are compared as exact doubles, so the expected channels are written as the same
    // division by 255. The extra brackets keep the commas inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(violet.topLeft, (IvraColor{70 / 255.0, 42 / 255.0, 125 / 255.0, 1}));
    EXPECT_EQ(violet.middle, IvraColor::fromHex(0x311F59));
    EXPECT_EQ(violet.bottomRight, IvraColor::fromHex(0x1D133B));
    EXPECT_EQ(IvraProductPalette(IvraProductPalette::deepCoral).groundStops().middle, IvraColor::fromHex(0x471645));
    EXPECT_EQ(IvraProductPalette(IvraProductPalette::deepAmber).accentColor(), IvraColor::fromHex(0xFFA95C));
    // These two palettes share their accent with a glass token, so changing one value without the
    // other fails here.
    EXPECT_EQ(IvraProductPalette(IvraProductPalette::deepCyan).accentColor(), IvraGlassTokens::accentCyan);
    EXPECT_EQ(IvraProductPalette(IvraProductPalette::deepViolet).accentColor(), IvraGlassTokens::accentViolet);
}

TEST(IvraProductPalette, RgbStopsAreRoundedConstantsNotDerived) {
    const auto stops = IvraProductPalette(IvraProductPalette::deepCobalt).rgbStops();
    EXPECT_EQ(stops[0], (IvraRgbTriple{0.114, 0.306, 0.537}));
    EXPECT_EQ(stops[1], (IvraRgbTriple{0.086, 0.2, 0.369}));
    EXPECT_EQ(stops[2], (IvraRgbTriple{0.051, 0.11, 0.22}));
    EXPECT_NE(stops[1].b, IvraProductPalette(IvraProductPalette::deepCobalt).groundStops().middle.blue);  // 0.369, not 94/255
    // Every palette's stops stay within 0.0005 of its ground colours.
    for (const IvraProductPalette palette : IvraProductPalette::allCases()) {
        const IvraGroundStops ground = palette.groundStops();
        const auto rgb = palette.rgbStops();
        // Lines the three named ground colours up with the indexes of rgbStops: 0 is top left, 1
        // the middle, 2 bottom right.
        const IvraColor colours[3] = {ground.topLeft, ground.middle, ground.bottomRight};
        // The stops have three decimals, and rounding to three decimals moves a value by at most
        // 0.0005. For example 94/255 is about 0.36863 and is stored as 0.369, which is off by
        // 0.00037.
        for (int stop = 0; stop < 3; ++stop) {
            EXPECT_NEAR(rgb[stop].r, colours[stop].red, 0.0005) << palette.rawValue();
            EXPECT_NEAR(rgb[stop].g, colours[stop].green, 0.0005) << palette.rawValue();
            EXPECT_NEAR(rgb[stop].b, colours[stop].blue, 0.0005) << palette.rawValue();
        }
    }
}

TEST(IvraProductPalette, JsonIsTheCaseName) {
    EXPECT_EQ(json::write(IvraProductPalette(IvraProductPalette::deepCoral).toJson()), "\"deepCoral\"");
    EXPECT_EQ(IvraProductPalette::fromJson(json::parse("\"deepAbyss\"")), IvraProductPalette::deepAbyss);
    // Goes through the written text and not just the JSON value, so quoting and parsing are
    // covered for each palette.
    for (const IvraProductPalette palette : IvraProductPalette::allCases()) {
        EXPECT_EQ(IvraProductPalette::fromJson(json::parse(json::write(palette.toJson()))), palette);
    }
    // Each text is well-formed JSON, so it is the value that is refused: wrong case, part of a
    // name, an empty name, a number, null and an object.
    for (const char* bad : {"\"DeepAbyss\"", "\"abyss\"", "\"\"", "3", "null", "{\"deepAbyss\" : 1}"}) {
        EXPECT_THROW(IvraProductPalette::fromJson(json::parse(bad)), json::JsonError) << bad;
    }
}

TEST(IvraColor, HexConstructorIgnoresHighBitsAndKeepsOpacity) {
    EXPECT_EQ(IvraColor::fromHex(0xFF6B9D, 1), IvraProductPalette(IvraProductPalette::deepCrimson).accentColor());
    // The top byte 01 is dropped. The rest splits into FF, 80 and 40, giving 255/255, 128/255 and
    // 64/255, and the opacity comes from the second argument alone.
    const IvraColor color = IvraColor::fromHex(0x01FF8040, 0.5);
    EXPECT_EQ(color.red, 1.0);
    EXPECT_EQ(color.green, 128 / 255.0);
    EXPECT_EQ(color.blue, 64 / 255.0);
    EXPECT_EQ(color.opacity, 0.5);
}

TEST(IvraGlassTokens, WhiteTokensAndStatusColours) {
    struct Case {
        IvraColor token;
        double opacity;
    };
    // These eight tokens are pure white and differ only in opacity, so what lies behind them gives
    // them their tint.
    for (const Case& item : {Case{IvraGlassTokens::surface1, 0.06}, Case{IvraGlassTokens::surface2, 0.10},
                             Case{IvraGlassTokens::surface3, 0.16}, Case{IvraGlassTokens::borderSubtle, 0.14},
                             Case{IvraGlassTokens::borderStrong, 0.28}, Case{IvraGlassTokens::textPrimary, 0.96},
                             Case{IvraGlassTokens::textSecondary, 0.72}, Case{IvraGlassTokens::textMuted, 0.50}}) {
        EXPECT_EQ(item.token, (IvraColor{1, 1, 1, item.opacity}));
    }
    EXPECT_EQ(IvraGlassTokens::success, (IvraColor{62 / 255.0, 230 / 255.0, 168 / 255.0, 1}));
    EXPECT_EQ(IvraGlassTokens::warning, IvraColor::fromHex(0xFFB84D));
    EXPECT_EQ(IvraGlassTokens::danger, IvraColor::fromHex(0xFF647C));
}

TEST(IvraColor, ColoursFromJsonAreClampedBeforeDrawing) {
    // Reading does not limit the channels, so code that draws has to call clamped() itself. Here
    // 1.7 and 3 become 1, while -0.2 becomes 0.
    const IvraColor read = colorFromJson(json::parse(R"({"red" : 1.7, "green" : -0.2, "blue" : 0.5, "opacity" : 3})"));
    EXPECT_EQ(read.red, 1.7);  // kept as written
    EXPECT_EQ(read.clamped(), (IvraColor{1, 0, 0.5, 1}));
    EXPECT_EQ(colorFromJson(colorToJson(IvraGlassTokens::success)), IvraGlassTokens::success);
    // A number written as a string is an error; it is not converted.
    EXPECT_THROW(colorFromJson(json::parse(R"({"red" : "1", "green" : 0, "blue" : 0, "opacity" : 1})")), json::JsonError);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN needs a case of its own, because comparisons with it are false and an ordinary clamp
    // would hand it back unchanged. It becomes 0 in the opacity too, which makes the colour fully
    // transparent.
    EXPECT_EQ((IvraColor{nan, 0.5, nan, nan}).clamped(), (IvraColor{0, 0.5, 0, 0}));
    EXPECT_EQ(clampUnit(nan), 0.0);
    EXPECT_EQ(clampUnit(-std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(clampUnit(std::numeric_limits<double>::infinity()), 1.0);
}

}  // namespace
}  // namespace ivra
