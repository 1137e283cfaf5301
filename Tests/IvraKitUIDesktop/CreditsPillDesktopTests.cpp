// The credits pill's wallet popup on a real X server: a click elsewhere closes
// it and puts the pill's flag back, and a click on the pill while it is open
// closes it without opening it again.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "IvraKit/System/BinaryLocator.hpp"
#include "IvraKit/System/ProcessRunner.hpp"
#include "IvraKit/TestSupport.hpp"
#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"
#include "IvraKit/UI/Credits/IvraCreditsHeaderPill.hpp"
#include "DesktopBounds.hpp"
#include "XvfbSession.hpp"

namespace ivra::ui {
namespace {

constexpr int reaction = static_cast<int>(testing::reactionLimit.count());

/// A real click through the X server, so the popup's pointer grab sees it as the user's would.
void clickAt(const QPoint& global) {
    const auto tool = IvraBinaryLocator::locate("xdotool", std::nullopt);
    ASSERT_TRUE(tool) << "xdotool";
    const auto result = IvraProcessRunner::run(
        *tool, {"mousemove", std::to_string(global.x()), std::to_string(global.y()), "click", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.stderrString();
}

TEST(CreditsPillX11, OutsideClickClosesTheWalletAndResetsTheFlag) {
    IVRA_REQUIRE_XVFB();
    if (!IvraBinaryLocator::locate("xdotool", std::nullopt)) GTEST_SKIP() << "xdotool is not installed";
    const auto previousQueue = MainQueue::shared();
    QtMainQueue::installForApplication();
    ivra::testing::ScratchFolder folder;
    auto manager = std::make_shared<IvraCreditsAccountManager>(folder / "account", folder / "legacy", "http://127.0.0.1:9");
    auto store = IvraCreditsAccountStore::create(manager, MainQueue::shared(), Clock::steady(), [](const std::string&) {});
    {
        QWidget window;
        window.resize(480, 360);
        auto* pill = new IvraCreditsHeaderPill(store, QColor(96, 165, 250), IvraLanguage::en, [](const std::string&) {},
                                               &window);
        pill->move(180, 10);
        pill->resize(pill->sizeHint());
        auto* outside = new QWidget(&window);
        outside->setGeometry(10, 300, 40, 40);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        const auto pillCentre = [&] { return pill->mapToGlobal(pill->rect().center()); };
        clickAt(pillCentre());
        ASSERT_TRUE(QTest::qWaitFor([&] { return pill->popup() != nullptr && pill->popup()->isVisible(); }, reaction));
        QTest::qWait(200);  // the popup takes the pointer grab once it is mapped
        EXPECT_TRUE(pill->uiState().isPopoverPresented.get());
        EXPECT_GE(pill->popup()->geometry().top(), pill->mapToGlobal(QPoint(0, pill->height())).y()) << "below the pill";

        clickAt(outside->mapToGlobal(outside->rect().center()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return pill->popup() == nullptr; }, reaction))
            << "an outside click closes it";
        EXPECT_FALSE(pill->uiState().isPopoverPresented.get());

        // Open again, then click the pill itself: it closes and stays closed.
        clickAt(pillCentre());
        ASSERT_TRUE(QTest::qWaitFor([&] { return pill->popup() != nullptr && pill->popup()->isVisible(); }, reaction));
        QTest::qWait(200);
        clickAt(pillCentre());
        // Closed however long the click takes to arrive, and still closed a while after.
        EXPECT_TRUE(QTest::qWaitFor([&] { return pill->popup() == nullptr; }, reaction))
            << "a click on the pill closes it";
        QTest::qWait(300);
        EXPECT_EQ(pill->popup(), nullptr);
        EXPECT_FALSE(pill->uiState().isPopoverPresented.get());
    }
    MainQueue::install(previousQueue);
}

}  // namespace
}  // namespace ivra::ui
