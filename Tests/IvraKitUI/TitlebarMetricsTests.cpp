// The unified title bar's arithmetic: the calculation, measuring through a
// fake window adapter, the change reporter and the double-click setting.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "IvraKit/UI/Chrome/IvraTitlebarMetrics.hpp"

namespace ivra::ui {
namespace {

using M = IvraUnifiedTitlebarMetrics;

TEST(IvraTitlebarMetrics, CalculationTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double maxX, center, bottom;
        bool fullScreen;
        M expected;
    };
    const Case cases[] = {
        {"nothing measured", 0, 0, 0, false, {93, 26, 23, 37, false}},
        {"measured buttons", 69.5, 15, 22, false, {84, 15, 22, 36, false}},
        {"full screen ignores inputs", 69.5, 15, 22, true, {16, 26, 0, 16, true}},
        {"negative max x", -5, 15, 22, false, {93, 15, 22, 36, false}},
        {"NaN centre", 60, nan, 22, false, {74, 26, 22, 36, false}},
        {"NaN max x and bottom", nan, 10, nan, false, {93, 10, 23, 37, false}},
        {"gap added before rounding", 60.2, 15, 22.5, false, {75, 15, 22.5, 37, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(M::calculate(c.maxX, c.center, c.bottom, c.fullScreen, 16, 14, 14), c.expected) << c.name;
    }
    EXPECT_EQ(ivraDefaultTitlebarMetrics, (M{93, 26, 33, 37, false}));
}

class FakeWindow : public IvraTitlebarWindowAdapter {
public:
    double height = 820;
    bool fullScreen = false;
    std::array<std::optional<IvraRect>, 3> buttons;
    double frameHeight() const override { return height; }
    bool isFullScreen() const override { return fullScreen; }
    std::array<std::optional<IvraRect>, 3> windowButtonFrames() const override { return buttons; }
};

TEST(IvraTitlebarMetrics, MeasuringTable) {
    FakeWindow three;
    three.buttons = {IvraRect{20, 798, 14, 14}, IvraRect{40, 798, 14, 14}, IvraRect{60, 798, 14, 14}};
    EXPECT_EQ(ivraMeasureTitlebarMetrics(three, 16, 14), (M{88, 15, 22, 36, false}));

    FakeWindow zoomHidden = three;
    zoomHidden.buttons[0] = IvraRect{20, 797, 14, 16};
    zoomHidden.buttons[2] = std::nullopt;
    EXPECT_EQ(ivraMeasureTitlebarMetrics(zoomHidden, 16, 14), (M{68, 15, 23, 37, false}));

    FakeWindow fullScreen = three;
    fullScreen.fullScreen = true;
    EXPECT_EQ(ivraMeasureTitlebarMetrics(fullScreen, 16, 14), (M{16, 26, 0, 16, true}));

    FakeWindow noButtons;
    EXPECT_EQ(ivraMeasureTitlebarMetrics(noButtons, 16, 14), (M{93, 26, 23, 37, false}));

    FakeWindow emptyFrames;
    emptyFrames.buttons = {IvraRect{20, 798, 0, 14}, IvraRect{40, 798, 14, -1}, std::nullopt};
    EXPECT_EQ(ivraMeasureTitlebarMetrics(emptyFrames, 16, 14), (M{93, 26, 23, 37, false}));
}

TEST(IvraTitlebarMetrics, ReporterPublishesOnlyChanges) {
    IvraTitlebarMetricsReporter reporter;
    FakeWindow window;
    window.buttons = {IvraRect{20, 798, 14, 14}, IvraRect{40, 798, 14, 14}, IvraRect{60, 798, 14, 14}};
    EXPECT_TRUE(reporter.report(ivraMeasureTitlebarMetrics(window, 16, 14)));
    // A taller window with the buttons at the same distance from the top.
    window.height = 900;
    for (auto& button : window.buttons) button->y += 80;
    EXPECT_FALSE(reporter.report(ivraMeasureTitlebarMetrics(window, 16, 14)));
    window.fullScreen = true;
    EXPECT_TRUE(reporter.report(ivraMeasureTitlebarMetrics(window, 16, 14)));
    window.fullScreen = false;
    EXPECT_TRUE(reporter.report(ivraMeasureTitlebarMetrics(window, 16, 14)));
    EXPECT_EQ(reporter.lastReported()->leadingClearance, 88);
}

TEST(IvraTitlebarMetrics, FlipIsItsOwnInverse) {
    const IvraRect topLeft{20, 8, 14, 14};
    const IvraRect bottomLeft = ivraFlipRect(topLeft, 820);
    EXPECT_EQ(bottomLeft, (IvraRect{20, 798, 14, 14}));
    EXPECT_EQ(ivraFlipRect(bottomLeft, 820), topLeft);
}

TEST(IvraTitlebarMetrics, DoubleClickSettings) {
    using A = IvraDoubleClickAction;
    EXPECT_EQ(ivraDoubleClickActionFromSetting(std::nullopt), A::zoom);
    EXPECT_EQ(ivraDoubleClickActionFromSetting("Maximize"), A::zoom);
    EXPECT_EQ(ivraDoubleClickActionFromSetting("Minimize"), A::minimize);
    EXPECT_EQ(ivraDoubleClickActionFromSetting("None"), A::none);
    EXPECT_EQ(ivraDoubleClickActionFromSetting("Fill"), A::zoom);

    EXPECT_EQ(ivraDoubleClickSettingFromGnome("toggle-maximize"), "Maximize");
    EXPECT_EQ(ivraDoubleClickSettingFromGnome("minimize"), "Minimize");
    EXPECT_EQ(ivraDoubleClickSettingFromGnome("none"), "None");
    EXPECT_EQ(ivraDoubleClickSettingFromGnome("toggle-shade"), "None");
    EXPECT_EQ(ivraDoubleClickSettingFromKwin("Minimize"), "Minimize");
    EXPECT_EQ(ivraDoubleClickSettingFromKwin("Nothing"), "None");
    EXPECT_EQ(ivraDoubleClickSettingFromKwin("Maximize"), "Maximize");

    EXPECT_EQ(ivraKwinrcDoubleClickCommand("[Desktops]\nNumber=2\n[Windows]\nBorderlessMaximizedWindows=false\n"
                                           " TitlebarDoubleClickCommand = Minimize \n[Other]\nTitlebarDoubleClickCommand=Shade\n"),
              "Minimize");
    EXPECT_EQ(ivraKwinrcDoubleClickCommand("[Other]\nTitlebarDoubleClickCommand=Shade\n"), std::nullopt);
}

TEST(IvraTitlebarMetrics, ResizeEdges) {
    EXPECT_EQ(ivraResizeEdgesAt(2, 2, 800, 600, 6), 1u | 2u);
    EXPECT_EQ(ivraResizeEdgesAt(400, 300, 800, 600, 6), 0u);
    EXPECT_EQ(ivraResizeEdgesAt(798, 300, 800, 600, 6), 4u);
    EXPECT_EQ(ivraResizeEdgesAt(798, 598, 800, 600, 6), 4u | 8u);
    EXPECT_EQ(ivraResizeEdgesAt(400, 595, 800, 600, 6), 8u);
}

}  // namespace
}  // namespace ivra::ui
