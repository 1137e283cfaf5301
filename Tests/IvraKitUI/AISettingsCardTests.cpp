// The AI settings card on the offscreen platform: provider tiles, the manual
// fields, the catalog update button and the refresh bound to the card being shown.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <condition_variable>
#include <mutex>

#include "IvraKit/Cloud/IvraAIModelRegistry.hpp"
#include "IvraKit/TestSupport.hpp"
#include "IvraKit/UI/AI/IvraAIUnifiedSettingsCard.hpp"
#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"
#include "IvraKit/UI/Components/IvraSpinner.hpp"

namespace ivra::ui {
namespace {

// A catalog registry that answers from memory; its download waits until released.
class HeldRegistry : public IvraAIModelRegistry {
public:
    explicit HeldRegistry(const std::filesystem::path& cache) : IvraAIModelRegistry(cache, "https://catalog.invalid/m.json") {}

    IvraAICatalogState loadCurrent() override {
        std::lock_guard lock(mutex_);
        ++loads;
        return {};
    }
    IvraAICatalogSyncResult syncIfNeeded(bool, std::stop_token) override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return released_; });
        return {};
    }
    std::vector<IvraAIDiscoveredLocalModel> discoverLocalModels(const std::string&, const std::string&,
                                                                std::stop_token) override {
        return {};
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int loadCount() {
        std::lock_guard lock(mutex_);
        return loads;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    int loads = 0;
};

class AISettingsCardTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousQueue_ = MainQueue::shared();
        QtMainQueue::installForApplication();
        registry_ = std::make_shared<HeldRegistry>(folder_ / "catalog");
        catalog_ = IvraAIModelCatalogStore::create(registry_, MainQueue::shared());
        // No saved token: the account refresh answers from disk and sends nothing.
        auto manager = std::make_shared<IvraCreditsAccountManager>(folder_ / "account", folder_ / "legacy",
                                                                   "http://127.0.0.1:9");
        credits_ = IvraCreditsAccountStore::create(manager, MainQueue::shared());
    }
    void TearDown() override {
        registry_->release();
        (void)QTest::qWaitFor([&] { return !catalog_->isSyncing.get(); }, 5000);
        MainQueue::install(previousQueue_);
    }

    std::unique_ptr<IvraAIUnifiedSettingsCard> makeCard(IvraLanguage language = IvraLanguage::en) {
        IvraAIConfigBinding binding{[this] { return config_; },
                                    [this](const IvraAIConfig& next) {
                                        config_ = next;
                                        ++writes_;
                                    }};
        return std::make_unique<IvraAIUnifiedSettingsCard>(binding, false, [](const std::string&) {}, nullptr, nullptr,
                                                           QColor(90, 160, 255), language, credits_, catalog_);
    }

    testing::ScratchFolder folder_;
    std::shared_ptr<MainQueue> previousQueue_;
    std::shared_ptr<HeldRegistry> registry_;
    std::shared_ptr<IvraAIModelCatalogStore> catalog_;
    std::shared_ptr<IvraCreditsAccountStore> credits_;
    IvraAIConfig config_ = IvraAIConfig(IvraAIProvider::openAI);
    int writes_ = 0;
};

TEST_F(AISettingsCardTest, LocalOllamaTileWritesItsConfigurationAndSwitchesTheFilter) {
    auto card = makeCard();
    card->uiState().showOwnKeySection.set(true);
    card->uiState().showAllModels.set(true);
    card->rereadNow();
    auto* tile = card->findChild<QPushButton*>("provider/ollamaLocal");
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->accessibleName(), "Local Ollama");
    tile->click();
    EXPECT_EQ(config_.provider, IvraAIProvider::ollamaLocal);
    EXPECT_EQ(config_.endpointURL, "http://127.0.0.1:11434/api/chat");
    EXPECT_EQ(config_.model, "llama3.2");
    EXPECT_EQ(card->uiState().selectedCategory.get(), IvraAIModelFilterCategory::local) << "no local models found";
    card->rereadNow();
    auto* chip = card->findChild<QPushButton*>("chip/local");
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->isChecked());
    // Nothing installed: the installed chip gives way to the empty-state text.
    card->findChild<QPushButton*>("chip/installed")->click();
    card->rereadNow();
    EXPECT_FALSE(card->findChild<QListWidget*>("modelList")->isVisibleTo(card.get()));
    EXPECT_TRUE(card->findChild<QLabel*>("noModelsLabel")->isVisibleTo(card.get()));

    catalog_->discoveredLocalModels.set({IvraAIDiscoveredLocalModel{"ollama:phi3", "ollama", "phi3", "phi3", 7, std::nullopt}});
    card->rereadNow();
    card->findChild<QPushButton*>("provider/ollamaLocal")->click();
    EXPECT_EQ(card->uiState().selectedCategory.get(), IvraAIModelFilterCategory::installed);
}

TEST_F(AISettingsCardTest, OwnKeyGoesTrimmedToTheHostAndIsNotKept) {
    std::vector<std::string> saved;
    IvraAIConfigBinding binding{[this] { return config_; }, [this](const IvraAIConfig& next) { config_ = next; }};
    IvraAIUnifiedSettingsCard card(binding, false, [&](const std::string& key) { saved.push_back(key); }, [] {}, nullptr,
                                   QColor(90, 160, 255), IvraLanguage(IvraLanguage::en), credits_, catalog_);
    card.uiState().showOwnKeySection.set(true);
    card.rereadNow();
    auto* field = card.findChild<QLineEdit*>("apiKeyField");
    auto* save = card.findChild<QPushButton*>("saveKeyButton");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(card.findChild<QPushButton*>("clearKeyButton")->isVisibleTo(&card)) << "no saved key: no Clear";
    card.uiState().apiKeyInput.set(" \t ");
    card.rereadNow();
    EXPECT_FALSE(save->isEnabled());
    card.saveAPIKey();
    EXPECT_TRUE(saved.empty()) << "a blank key never reaches the host";

    card.uiState().apiKeyInput.set("  sk-test-123 \n");
    card.rereadNow();
    save->click();
    EXPECT_EQ(saved, std::vector<std::string>{"sk-test-123"});
    card.rereadNow();
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(card.uiState().apiKeyInput.get(), "");
    EXPECT_EQ(card.findChild<QLabel*>("apiKeyFeedback")->text(), "API key saved.");
    EXPECT_EQ(config_, IvraAIConfig(IvraAIProvider::openAI)) << "the key is not part of the configuration";
}

TEST_F(AISettingsCardTest, EndpointFieldWritesEveryKeystrokeAndKeepsTheCursor) {
    auto card = makeCard();
    card->uiState().showAdvancedSettings.set(true);
    card->rereadNow();
    card->show();
    auto* field = card->findChild<QLineEdit*>("endpointField");
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(field->text().toStdString(), config_.endpointURL);
    const std::string original = config_.endpointURL;
    const std::string model = config_.model;
    field->setFocus();
    field->setCursorPosition(8);  // after "https://"
    writes_ = 0;
    QTest::keyClicks(field, "my.");
    QApplication::processEvents();  // the card re-reads between keystrokes as it would live
    QTest::keyClicks(field, "x ");
    QApplication::processEvents();
    EXPECT_EQ(writes_, 5) << "one write per keystroke";
    EXPECT_EQ(config_.endpointURL, "https://my.x " + original.substr(8)) << "exactly as typed, space included";
    EXPECT_EQ(config_.model, model) << "only the endpoint changes";
    EXPECT_EQ(field->cursorPosition(), 13) << "the re-read did not move the cursor";
    card->hide();
}

TEST_F(AISettingsCardTest, UpdateModelListShowsItsSpinnerUntilTheSyncEnds) {
    auto card = makeCard();
    card->uiState().showAdvancedSettings.set(true);
    card->rereadNow();
    auto* button = card->findChild<QPushButton*>("updateModelListButton");
    auto* spinner = card->findChild<IvraSpinner*>("updateSpinner");
    ASSERT_NE(button, nullptr);
    ASSERT_NE(spinner, nullptr);
    EXPECT_FALSE(spinner->isVisibleTo(card.get()));
    button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return spinner->isVisibleTo(card.get()); }, 5000));
    EXPECT_FALSE(button->isEnabled());
    registry_->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !spinner->isVisibleTo(card.get()); }, 5000));
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(AISettingsCardTest, HidingTheCardEndsItsRefreshChain) {
    registry_->release();
    {
        auto card = makeCard();
        card->show();
        card->hide();  // before the account step reports back
        QTest::qWait(200);
        EXPECT_EQ(registry_->loadCount(), 0) << "the catalog step never started";
    }
    auto card = makeCard();
    card->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return registry_->loadCount() > 0; }, 5000)) << "shown, the chain runs through";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !catalog_->isSyncing.get(); }, 5000));
    card->hide();
}

}  // namespace
}  // namespace ivra::ui
