// The studio window's own chrome on the offscreen platform: the buttons as the
// measuring sees them, the header's leading room, the drag area's clicks, and
// the activation delegate.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>

#include "IvraKit/Foundation/NotificationCenter.hpp"
#include "IvraKit/UI/Chrome/IvraAppActivationDelegate.hpp"
#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "IvraKit/UI/HotKeys/IvraGlobalHotkeyManager.hpp"

namespace ivra::ui {
namespace {

TEST(IvraWindowChrome, MeasuresItsOwnButtons) {
    IvraStudioWindow window;
    window.resize(900, 820);
    window.show();
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.windowFlags() & Qt::Window);
    const auto frames = IvraQtTitlebarWindowAdapter(window, window.windowButtons()).windowButtonFrames();
    ASSERT_TRUE(frames[2].has_value());
    EXPECT_EQ(*frames[0], (IvraRect{20, 798, 14, 14}));
    EXPECT_EQ(*frames[2], (IvraRect{60, 798, 14, 14}));
    EXPECT_EQ(window.metrics(), (IvraUnifiedTitlebarMetrics{88, 15, 22, 36, false}));
    EXPECT_EQ(window.headerBar()->contentLayout()->contentsMargins().left(), 88);
    EXPECT_GE(window.headerBar()->height(), 52);

    // A resize that leaves the buttons in place publishes nothing new.
    const auto before = window.metrics();
    window.resize(1000, 700);
    QApplication::processEvents();
    EXPECT_EQ(window.metrics(), before);

    // Full screen: no buttons, a 16-point leading margin; leaving it measures the buttons again.
    window.showFullScreen();
    QApplication::processEvents();
    EXPECT_EQ(window.metrics(), (IvraUnifiedTitlebarMetrics{16, 26, 0, 16, true}));
    EXPECT_FALSE(window.windowButtons()->isVisible());
    EXPECT_EQ(window.headerBar()->contentLayout()->contentsMargins().left(), 16);
    window.showNormal();
    QApplication::processEvents();
    EXPECT_EQ(window.metrics(), before);
    EXPECT_TRUE(window.windowButtons()->isVisible());

    QWidget sidebar;
    ivraSidebarTitlebarClearance(sidebar, window.metrics(), 4);
    EXPECT_EQ(sidebar.contentsMargins().top(), 40);

    // Hidden zoom button: the minimise button's edge and centre.
    window.windowButtons()->zoomButton()->hide();
    const auto measured = ivraMeasureTitlebarMetrics(IvraQtTitlebarWindowAdapter(window, window.windowButtons()), 16, 14);
    EXPECT_EQ(measured.leadingClearance, 68);
    EXPECT_EQ(measured.trafficLightCenterY, 15);

    // Configuring again keeps one group of buttons and the other flags.
    ivraConfigureUnifiedTitlebar(window, IvraUnifiedTitlebarMode::fullHeightSidebar);
    int groups = 0;
    for (QObject* child : window.children()) groups += dynamic_cast<IvraWindowButtons*>(child) != nullptr ? 1 : 0;
    EXPECT_EQ(groups, 1);
    EXPECT_EQ(ivraWindowButtonsOf(window), window.windowButtons());
    QWidget tool(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    ivraConfigureUnifiedTitlebar(tool, IvraUnifiedTitlebarMode::unifiedHeader);
    EXPECT_TRUE(tool.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(tool.windowFlags() & Qt::FramelessWindowHint);
}

TEST(IvraWindowChrome, DoubleClickFollowsTheDesktopSetting) {
    const struct {
        std::optional<std::string> setting;
        IvraDoubleClickAction action;
    } cases[] = {{std::nullopt, IvraDoubleClickAction::zoom},
                 {"Minimize", IvraDoubleClickAction::minimize},
                 {"None", IvraDoubleClickAction::none},
                 {"Whatever", IvraDoubleClickAction::zoom}};
    for (const auto& c : cases) {
        QWidget window;
        auto* area = new IvraWindowDragArea(&window, [&] { return c.setting; });
        area->resize(200, 40);
        window.show();
        QTest::mouseDClick(area, Qt::LeftButton, Qt::NoModifier, QPoint(50, 20));
        EXPECT_EQ(area->lastDoubleClickAction(), c.action) << c.setting.value_or("(absent)");
    }
    // Only a press that is not the second of a double click moves the window.
    QWidget window;
    auto* area = new IvraWindowDragArea(&window, [] { return std::nullopt; });
    area->resize(200, 40);
    window.show();
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, QPoint(50, 20));
    EXPECT_EQ(area->systemMovesStarted(), 1);
}

TEST(IvraAppActivationDelegate, LaunchLineAndReopen) {
    EXPECT_EQ(ivraLaunchLogMessage("Lumbra", "1.0.0", "7", "6.1.0-28-amd64"),
              "Lumbra v1.0.0 (7) launched (Linux 6.1.0-28-amd64)");
    int reopens = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(ivraReopenStudioWindow,
                                                                       [&](const std::any&) { ++reopens; });
    IvraAppActivationDelegate delegate;
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
    EXPECT_EQ(reopens, 1);
    QWidget window;
    window.showMinimized();
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
    EXPECT_EQ(reopens, 1);
    EXPECT_FALSE(window.isMinimized());
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(IvraStudioWindow, ThePointerShowsTheResizeEdgeItIsOver) {
    const std::pair<unsigned, Qt::CursorShape> shapes[] = {
        {0u, Qt::ArrowCursor},           {1u, Qt::SizeHorCursor},        {4u, Qt::SizeHorCursor},
        {2u, Qt::SizeVerCursor},         {8u, Qt::SizeVerCursor},        {1u | 2u, Qt::SizeFDiagCursor},
        {4u | 8u, Qt::SizeFDiagCursor},  {4u | 2u, Qt::SizeBDiagCursor}, {1u | 8u, Qt::SizeBDiagCursor},
    };
    for (const auto& [edges, shape] : shapes) EXPECT_EQ(ivraResizeCursorShape(edges), shape) << edges;

    IvraStudioWindow window;
    window.resize(800, 600);
    window.show();
    ASSERT_NE(window.windowHandle(), nullptr);
    auto moveTo = [&](QPointF at) {
        QMouseEvent move(QEvent::MouseMove, at, window.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(window.windowHandle(), &move);
    };
    moveTo({2, 300});
    EXPECT_EQ(window.cursor().shape(), Qt::SizeHorCursor);
    moveTo({797, 597});
    EXPECT_EQ(window.cursor().shape(), Qt::SizeFDiagCursor);
    moveTo({400, 300});
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
    window.showMaximized();
    moveTo({2, 300});
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
}

TEST(IvraGlobalHotkeyManager, UnavailableWithoutX11) {
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) GTEST_SKIP() << "runs on the offscreen platform";
    IvraGlobalHotkeyManager manager;
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.registerHotkey({15, 0x1A00}, [] {}), std::nullopt);
    EXPECT_NE(manager.lastError().find("unavailable"), std::string::npos) << manager.lastError();
    EXPECT_NE(ivraGlobalHotkeysUnavailableMessage("wayland-egl").find("Wayland"), std::string::npos);
}

}  // namespace
}  // namespace ivra::ui
