// The studio window's own chrome on the offscreen platform: the buttons as the
// measuring sees them, the header's leading room, the drag area's clicks, and
// the activation delegate.

#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTest>

#include "IvraKit/Foundation/NotificationCenter.hpp"
#include "IvraKit/UI/Chrome/IvraAppActivationDelegate.hpp"
#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "IvraKit/UI/HotKeys/IvraGlobalHotkeyManager.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"

namespace ivra::ui {
namespace {

// Shows real studio windows and compares the titlebar metrics they publish with the places of
// their buttons, the header's margins and rendered pixels. Button layouts come from desktop
// setting strings and decide which side of the header must keep clear. Most steps need the window
// shown and its events processed first, because measuring works on laid-out widgets. Other tests
// cover double clicks on the drag area, reopening through the notification centre, resize cursors
// and the hotkey manager without X11.
TEST(IvraWindowChrome, MeasuresItsOwnButtons) {
    // Buttons on the left, as GNOME's "close,minimize,maximize:" asks.
    IvraStudioWindow window(nullptr, ivraWindowButtonLayoutFromGnome("close,minimize,maximize:"));
    window.resize(900, 820);
    window.show();
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.windowFlags() & Qt::Window);
    const auto frames = IvraQtTitlebarWindowAdapter(window, window.windowButtons()).windowButtonFrames();
    ASSERT_TRUE(frames[2].has_value());
    // Frames count y from the bottom edge: a button 24 high and 14 below the top of an 820 high
    // window lies at 820 - 14 - 24 = 782.
    EXPECT_EQ(*frames[0], (IvraRect{12, 782, 24, 24}));
    EXPECT_EQ(*frames[2], (IvraRect{72, 782, 24, 24}));
    // The last button ends at 72 + 24 = 96, and a gap of 14 gives the clearance of 110. The
    // buttons' centre is 14 + 12 = 26 below the top.
    EXPECT_EQ(window.metrics(), (IvraUnifiedTitlebarMetrics{110, 26, 38, 52, false}));
    EXPECT_EQ(window.headerBar()->contentLayout()->contentsMargins().left(), 110);
    EXPECT_GE(window.headerBar()->height(), 52);

    // A resize that leaves the buttons in place publishes nothing new.
    const auto before = window.metrics();
    // The new height moves the frames' y from 782 to 700 - 38 = 662, but the metrics are measured
    // from the top and stay equal.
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
    // The 52 from the metrics plus the 4 passed in.
    EXPECT_EQ(sidebar.contentsMargins().top(), 56);

    // Hidden zoom button: the minimise button's edge and centre.
    window.windowButtons()->zoomButton()->hide();
    const auto measured = ivraMeasureTitlebarMetrics(IvraQtTitlebarWindowAdapter(window, window.windowButtons()), 16, 14);
    EXPECT_EQ(measured.leadingClearance, 80);
    EXPECT_EQ(measured.trafficLightCenterY, 26);

    // Configuring again keeps one group of buttons and the other flags.
    ivraConfigureUnifiedTitlebar(window, IvraUnifiedTitlebarMode::fullHeightSidebar);
    int groups = 0;
    // Counts direct children, where a second group added by configuring again would show up.
    for (QObject* child : window.children()) groups += dynamic_cast<IvraWindowButtons*>(child) != nullptr ? 1 : 0;
    EXPECT_EQ(groups, 1);
    EXPECT_EQ(ivraWindowButtonsOf(window), window.windowButtons());
    // A plain widget with a flag of its own: configuring must add the frameless flag without
    // replacing the others.
    QWidget tool(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
    ivraConfigureUnifiedTitlebar(tool, IvraUnifiedTitlebarMode::unifiedHeader);
    EXPECT_TRUE(tool.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(tool.windowFlags() & Qt::FramelessWindowHint);
}

TEST(IvraWindowButtonLayout, FollowsTheDesktopsSetting) {
    using K = IvraWindowButtonKind;
    const IvraWindowButtonLayout rightSide{{}, {K::minimize, K::zoom, K::close}};
    // Names before the colon go left and those after it go right; without a colon all go left.
    // Spaces are ignored, names without a button here are dropped, and a repeated name keeps its
    // first place, so "close,close:close" gives one close button on the left.
    const struct {
        const char* gnome;
        IvraWindowButtonLayout layout;
    } gnomeCases[] = {
        {"appmenu:close", {{}, {K::close}}},
        {"appmenu:minimize,maximize,close", rightSide},
        {"close,minimize,maximize:", {{K::close, K::minimize, K::zoom}, {}}},
        {"close:maximize", {{K::close}, {K::zoom}}},
        {"icon, close :spacer,minimize", {{K::close}, {K::minimize}}},
        {"close,close:close", {{K::close}, {}}},
        {"minimize,maximize", {{K::minimize, K::zoom}, {}}},
        // Nothing it can draw: the default, so the window can still be closed.
        {"", rightSide},
        {"appmenu:", rightSide},
    };
    for (const auto& c : gnomeCases) EXPECT_EQ(ivraWindowButtonLayoutFromGnome(c.gnome), c.layout) << c.gnome;
    EXPECT_EQ(ivraDefaultWindowButtonLayout(), rightSide);
    EXPECT_EQ(ivraWindowButtonLayoutFromKwin("MS", "HIAX"), rightSide);
    EXPECT_EQ(ivraWindowButtonLayoutFromKwin("XIA", ""), (IvraWindowButtonLayout{{K::close, K::minimize, K::zoom}, {}}));
    // A file without the decoration section gives no layout at all rather than the default, so a
    // caller can tell the two apart.
    EXPECT_EQ(ivraKwinrcButtonLayout("[Windows]\nBorderless=true\n"), std::nullopt);
    EXPECT_EQ(ivraKwinrcButtonLayout("[org.kde.kdecoration2]\nButtonsOnLeft=XA\nButtonsOnRight=I\n"),
              (IvraWindowButtonLayout{{K::close, K::zoom}, {K::minimize}}));
    // With no entry for the right side the default of minimise, zoom and close applies, less the
    // close button already placed on the left.
    EXPECT_EQ(ivraKwinrcButtonLayout("[org.kde.kdecoration2]\nButtonsOnLeft=X\n"),
              (IvraWindowButtonLayout{{K::close}, {K::minimize, K::zoom}}));
}

TEST(IvraWindowChrome, ButtonsSitOnTheSideTheDesktopNamesCentredOnTheHeaderLine) {
    IvraStudioWindow window(nullptr, ivraWindowButtonLayoutFromGnome("appmenu:minimize,maximize,close"));
    auto* menuBar = new QMenuBar();
    // Keeps the menu bar inside the window, which pushes the header down; positions are therefore
    // taken relative to the header's top.
    menuBar->setNativeMenuBar(false);
    menuBar->addMenu(QStringLiteral("File"));
    window.setMenuBar(menuBar);
    window.resize(1280, 820);
    window.show();
    QApplication::processEvents();
    IvraWindowButtons* buttons = window.windowButtons();
    QAbstractButton* close = buttons->closeButton();
    ASSERT_TRUE(close->isVisible());
    const QRect closeInWindow(close->mapTo(&window, QPoint(0, 0)), close->size());
    const QRect header(window.headerBar()->mapTo(&window, QPoint(0, 0)), window.headerBar()->size());
    // QRect::right() is the last column inside the rectangle, hence the extra 1.
    EXPECT_EQ(closeInWindow.right(), 1280 - 1 - IvraWindowButtons::edgeMargin) << "close is the rightmost";
    // The tolerance covers the rounding of center(): rows 14 to 37 give 25, not 26.
    EXPECT_NEAR(closeInWindow.center().y(), header.top() + 26, 1) << "on the header's centre line";
    EXPECT_GT(header.top(), 0) << "the header lies below the in-window menu bar";
    const QRect minimize(buttons->minimizeButton()->mapTo(&window, QPoint(0, 0)), buttons->minimizeButton()->size());
    EXPECT_LT(minimize.right(), closeInWindow.left());
    EXPECT_EQ(minimize.center().y(), closeInWindow.center().y());
    // The header's controls keep clear of them, and start near the leading edge.
    const QMargins margins = window.headerBar()->contentLayout()->contentsMargins();
    EXPECT_EQ(margins.left(), 16);
    EXPECT_GE(1280 - margins.right(), 0);
    // The header's content ends at 1280 minus its right margin and has to stop 14 pixels before
    // the minimise button, with one pixel of slack.
    EXPECT_LE(1280 - margins.right(), minimize.left() - 14 + 1);
    // The band between the buttons belongs to the header: a press there is not the buttons'.
    EXPECT_EQ(window.childAt(header.center()) == buttons, false);
    EXPECT_EQ(window.childAt(closeInWindow.center()), close);
}

TEST(IvraWindowChrome, TheInWindowMenuBarLiesOnTheDarkGround) {
    IvraStudioWindow window;
    auto* menuBar = new QMenuBar();
    menuBar->setNativeMenuBar(false);
    menuBar->addMenu(QStringLiteral("File"));
    menuBar->addMenu(QStringLiteral("Window"));
    window.setMenuBar(menuBar);
    window.resize(800, 600);
    window.show();
    QApplication::processEvents();
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    // White, so any part the window leaves unpainted reads as light and fails the check.
    image.fill(Qt::white);
    window.render(&image);
    // Past the menu titles, inside the bar: the window's dark ground, not a light bar.
    const QColor bar = image.pixelColor(600, menuBar->height() / 2);
    EXPECT_LT(bar.lightness(), 80) << bar.name().toStdString();
    EXPECT_GT(menuBar->palette().color(QPalette::ButtonText).lightness(), 200);
    EXPECT_EQ(menuBar->font().pixelSize(), ivraFont(IvraTextStyle::subheadline).pixelSize());
}

TEST(IvraWindowChrome, DoubleClickFollowsTheDesktopSetting) {
    const struct {
        std::optional<std::string> setting;
        IvraDoubleClickAction action;
    } cases[] = {{std::nullopt, IvraDoubleClickAction::zoom},
                 {"Minimize", IvraDoubleClickAction::minimize},
                 {"None", IvraDoubleClickAction::none},
                 {"Whatever", IvraDoubleClickAction::zoom}};
    // An absent setting and an unknown word both fall back to zoom; only the words the area knows
    // change the action.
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
    // The default centre outlives this test while the observer refers to a local counter, so the
    // token has to be removed at the end.
    const auto token = NotificationCenter::defaultCenter().addObserver(ivraReopenStudioWindow,
                                                                       [&](const std::any&) { ++reopens; });
    IvraAppActivationDelegate delegate;
    // Called with false, the delegate posts the reopen notification; with true it posts nothing
    // and restores the minimised window, which it has to find for itself.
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
    // Bits 1 and 4 are the side edges, 2 and 8 the top and bottom ones, unlike Qt::Edge, where 1
    // is the top. Opposite corners share a diagonal cursor.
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
        // Sent to the native window's handle, the way the platform delivers a move, so it passes
        // through Qt's own dispatch to the widgets.
        QApplication::sendEvent(window.windowHandle(), &move);
    };
    moveTo({2, 300});
    EXPECT_EQ(window.cursor().shape(), Qt::SizeHorCursor);
    // Three pixels from both the right and the bottom edge, so the corner's cursor must win over
    // either single edge.
    moveTo({797, 597});
    EXPECT_EQ(window.cursor().shape(), Qt::SizeFDiagCursor);
    moveTo({400, 300});
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
    window.showMaximized();
    // The same point that showed a resize cursor before: a maximised window has no edge to drag.
    moveTo({2, 300});
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
}

TEST(IvraGlobalHotkeyManager, UnavailableWithoutX11) {
    // On X11 hotkeys may well be available, so the expectations below would not hold there.
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) GTEST_SKIP() << "runs on the offscreen platform";
    IvraGlobalHotkeyManager manager;
    EXPECT_FALSE(manager.isAvailable());
    // A failed registration gives an empty result and leaves the reason in lastError.
    EXPECT_EQ(manager.registerHotkey({15, 0x1A00}, [] {}), std::nullopt);
    EXPECT_NE(manager.lastError().find("unavailable"), std::string::npos) << manager.lastError();
    // The platform name carries a suffix here, so the message cannot depend on the bare word
    // "wayland".
    EXPECT_NE(ivraGlobalHotkeysUnavailableMessage("wayland-egl").find("Wayland"), std::string::npos);
}

}  // namespace
}  // namespace ivra::ui
