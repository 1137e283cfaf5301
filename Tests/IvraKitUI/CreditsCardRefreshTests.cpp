// The AI settings card's account refresh is bound to the card being shown:
// hiding the card drops the request in flight at the loopback fake gateway,
// and the account is left as it was, with no error and no catalog refresh.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include "IvraKit/Cloud/FakeGateway.hpp"
#include "IvraKit/Cloud/IvraAIModelRegistry.hpp"
#include "IvraKit/TestSupport.hpp"
#include "IvraKit/UI/AI/IvraAIUnifiedSettingsCard.hpp"
#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"

namespace ivra::ui {
namespace {

// Used as a wait condition, so it goes through the gateway's recorded requests afresh on each
// call. It is true as soon as one of them has the profile path, whatever its method or answer.
bool hasProfileRequest(const cloudtest::FakeGateway& gateway) {
    for (const auto& request : gateway.requests()) {
        if (request["path"] == "/v1/me") return true;
    }
    return false;
}

TEST(CreditsCardRefresh, HidingTheCardDropsTheAccountRequestInFlight) {
    testing::ScopedEnglishInterface english;
    const auto previousQueue = MainQueue::shared();
    QtMainQueue::installForApplication();
    testing::ScratchFolder folder, gatewayFolder;
    cloudtest::FakeGateway gateway(gatewayFolder.path());
    platform::HttpRequest hold;
    // The hold must be in place before the card is shown. Six seconds is longer than the 4000 ms
    // waited after the hide, so a refresh that ends inside that wait did not end through the held
    // reply.
    hold.url = gateway.url("/__me_delay?seconds=6");
    ASSERT_EQ(platform::HttpSession::shared()->send(hold).status, 204);

    auto manager = std::make_shared<IvraCreditsAccountManager>(folder / "account", folder / "legacy", gateway.base());
    manager->saveToken("tok-card");
    auto credits = IvraCreditsAccountStore::create(manager, MainQueue::shared());
    auto registry = std::make_shared<IvraAIModelRegistry>(folder / "catalog", "http://127.0.0.1:9/m.json");
    auto catalog = IvraAIModelCatalogStore::create(registry, MainQueue::shared());
    IvraAIConfig config(IvraAIProvider::velloroCredits);
    {
        // The card reads and writes the local config through this pair of lambdas, so config has
        // to outlive it. The inner scope also destroys the card before the previous main queue is
        // put back.
        IvraAIUnifiedSettingsCard card({[&] { return config; }, [&](const IvraAIConfig& next) { config = next; }}, false,
                                       [](const std::string&) {}, nullptr, nullptr, QColor(96, 165, 250),
                                       IvraLanguage(IvraLanguage::en), credits, catalog);
        // The card still gets its show and hide events, but no window appears on the screen.
        card.setAttribute(Qt::WA_DontShowOnScreen);
        card.show();
        // Hiding before the gateway has recorded the request would test a request that was never
        // sent, not one in flight.
        ASSERT_TRUE(QTest::qWaitFor([&] { return hasProfileRequest(gateway); }, 5000)) << "the showing asks for the profile";
        EXPECT_TRUE(credits->isRefreshing.get());

        QElapsedTimer sinceHide;
        sinceHide.start();
        card.hide();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !credits->isRefreshing.get(); }, 4000))
            << "the refresh ends with the showing, not with the gateway's held reply";
        EXPECT_LT(sinceHide.elapsed(), 4000);
        // The gateway notices the closed connection in its own time, which can be after the store
        // has stopped refreshing, so this needs a wait of its own.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !gateway.droppedPaths().empty(); }, 4000));
        EXPECT_EQ(gateway.droppedPaths(), std::vector<std::string>{"/v1/me"}) << "the gateway saw the client hang up";
        EXPECT_EQ(credits->lastError.get(), std::nullopt) << "a cancelled refresh reports nothing";
        EXPECT_EQ(credits->profile.get(), std::nullopt);
        // The event loop runs a little longer so that a late continuation of the refresh would
        // have time to start a catalog sync; checked at once, the next line could pass too early.
        QTest::qWait(200);
        EXPECT_FALSE(catalog->isSyncing.get()) << "no catalog refresh for a showing that ended";
    }
    MainQueue::install(previousQueue);
}

}  // namespace
}  // namespace ivra::ui
