// The AI settings card on the offscreen platform: provider tiles, the manual
// fields, the catalog update button and the refresh bound to the card being shown.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "IvraKit/Cloud/IvraAIModelRegistry.hpp"
#include "IvraKit/TestSupport.hpp"
#include "IvraKit/UI/AI/IvraAIUnifiedSettingsCard.hpp"
#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"
#include "IvraKit/UI/Components/IvraSpinner.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"
#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"

namespace ivra::ui {
namespace {

// A catalog registry that answers from memory; its download waits until released.
class HeldRegistry : public IvraAIModelRegistry {
public:
    // The address lies under a top-level name reserved never to resolve, so a call that got past
    // the overrides could not download anything.
    explicit HeldRegistry(const std::filesystem::path& cache) : IvraAIModelRegistry(cache, "https://catalog.invalid/m.json") {}

    // The count shows whether the card's refresh got as far as its catalog step. It is kept under
    // the lock because the load and the test may run on different threads.
    IvraAICatalogState loadCurrent() override {
        std::lock_guard lock(mutex_);
        ++loads;
        return {};
    }
    // Blocks the calling thread until release() and does not look at the stop token, so a sync
    // started by a test stays in progress for as long as the test wants.
    IvraAICatalogSyncResult syncIfNeeded(bool, std::stop_token) override {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and also a release() that came before the wait,
        // in which case this returns at once.
        changed_.wait(lock, [&] { return released_; });
        return {};
    }
    // Finds nothing, so the tests do not depend on the models installed on the machine that runs
    // them.
    std::vector<IvraAIDiscoveredLocalModel> discoverLocalModels(const std::string&, const std::string&,
                                                                std::stop_token) override {
        return {};
    }
    void release() {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so that a waiter cannot check the flag, miss the notification and
        // then sleep on.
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
    // Goes from false to true once; after that, later syncs on the same registry no longer wait.
    bool released_ = false;
    int loads = 0;
};

class AISettingsCardTest : public ::testing::Test {
protected:
    // The order matters: the old queue is remembered before the Qt one replaces it, and the stores
    // are created afterwards because they are handed whichever queue is shared at that moment.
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
        // A sync may still be blocked in the registry. It is let go first, then the event loop
        // runs until the store reports the end, which needs the Qt queue to be still installed.
        registry_->release();
        (void)QTest::qWaitFor([&] { return !catalog_->isSyncing.get(); }, 5000);
        // Puts the earlier queue back last, so that other tests do not inherit this one.
        MainQueue::install(previousQueue_);
    }

    // The card reads and writes the fixture's configuration through the binding, so a test sees
    // each write in config_ and the card sees a changed config_ at its next re-read. The lambdas
    // hold the fixture's this pointer, so a card must not outlive the test.
    std::unique_ptr<IvraAIUnifiedSettingsCard> makeCard(IvraLanguage language = IvraLanguage::en) {
        IvraAIConfigBinding binding{[this] { return config_; },
                                    [this](const IvraAIConfig& next) {
                                        config_ = next;
                                        ++writes_;
                                    }};
        // The false stands for no saved key, and both optional actions are left null.
        return std::make_unique<IvraAIUnifiedSettingsCard>(binding, false, [](const std::string&) {}, nullptr, nullptr,
                                                           QColor(90, 160, 255), language, credits_, catalog_);
    }

    // Declared first and therefore destroyed last, after the registry and the stores that were
    // given paths inside it.
    testing::ScratchFolder folder_;
    std::shared_ptr<MainQueue> previousQueue_;
    std::shared_ptr<HeldRegistry> registry_;
    std::shared_ptr<IvraAIModelCatalogStore> catalog_;
    std::shared_ptr<IvraCreditsAccountStore> credits_;
    IvraAIConfig config_ = IvraAIConfig(IvraAIProvider::openAI);
    // Counts writes through makeCard's binding; a test sets it to zero before the steps it wants
    // to count.
    int writes_ = 0;
};

TEST_F(AISettingsCardTest, LocalOllamaTileWritesItsConfigurationAndSwitchesTheFilter) {
    auto card = makeCard();
    card->uiState().showOwnKeySection.set(true);
    card->uiState().showAllModels.set(true);
    // State set from outside reaches the widgets on a re-read. Forcing one lets the test look at
    // them at once, without running the event loop.
    card->rereadNow();
    auto* tile = card->findChild<QPushButton*>("provider/ollamaLocal");
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->accessibleName(), "Local Ollama");
    // The click writes through the binding before it returns, so the configuration can be checked
    // without a re-read.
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
    // The card is never shown in this test, so isVisible() would be false for every widget.
    // isVisibleTo() asks whether the widget would appear if the card did.
    EXPECT_FALSE(card->findChild<QListWidget*>("modelList")->isVisibleTo(card.get()));
    EXPECT_TRUE(card->findChild<QLabel*>("noModelsLabel")->isVisibleTo(card.get()));

    // Placed straight into the store, past the registry, which never finds any model.
    catalog_->discoveredLocalModels.set({IvraAIDiscoveredLocalModel{"ollama:phi3", "ollama", "phi3", "phi3", 7, std::nullopt}});
    card->rereadNow();
    // Clicking the provider that is already chosen still picks the filter afresh: with a
    // discovered model it is the installed one, where the first click gave local.
    card->findChild<QPushButton*>("provider/ollamaLocal")->click();
    EXPECT_EQ(card->uiState().selectedCategory.get(), IvraAIModelFilterCategory::installed);
}

/// `tint` at `opacity` over black, as a fill of that colour renders on a black image.
QColor overBlack(const QColor& tint, double opacity) {
    // Black adds nothing to the blend, so each channel is simply scaled: white at 0.16 gives about
    // 41, white at 0.06 about 15.
    return QColor::fromRgbF(tint.redF() * opacity, tint.greenF() * opacity, tint.blueF() * opacity);
}

bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 4 && std::abs(a.green() - b.green()) <= 4 && std::abs(a.blue() - b.blue()) <= 4;
}

QImage renderedOnBlack(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    // The flags leave out the window background, so translucent fills land on the black of the
    // image and their colour can be computed.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

/// The bundled catalog and one cloud model for each quick pick's first key, each with a long summary.
IvraAIModelCatalogDocument quickPickCatalog() {
    auto document = IvraAIModelRegistry::loadBundledFallback();
    const auto cloud = std::find_if(document.models.begin(), document.models.end(),
                                    [](const IvraAIModelSpec& spec) { return spec.providerId == "openai"; });
    // The function returns a value, so a fatal assertion cannot be used here; the next line falls
    // back to an empty spec to avoid dereferencing the end iterator.
    EXPECT_NE(cloud, document.models.end());
    const IvraAIModelSpec base = cloud != document.models.end() ? *cloud : IvraAIModelSpec{};
    int index = 0;
    for (const char* key : {"openai/gpt-5-mini", "anthropic/claude-sonnet-4-5", "ollama/qwen3:8b"}) {
        IvraAIModelSpec spec = base;
        // Each copy needs an id of its own, and its aliases are cleared so that it does not also
        // answer to the names of the model it was copied from.
        spec.id = "pick-" + std::to_string(index++);
        spec.apiModelId = key;
        spec.aliases.clear();
        spec.displayName = key;
        spec.summary.en = "A summary long enough to wrap onto a second line in a list of ordinary width, and then "
                          "enough further words that it would take a third and a fourth line if nothing cut it.";
        document.models.push_back(spec);
    }
    return document;
}

TEST_F(AISettingsCardTest, QuickPickBadgesTakeTheirTileColourAndSuccessWhenChosen) {
    catalog_->document.set(quickPickCatalog());
    const QColor accent(90, 160, 255);
    const QColor success = toQColor(IvraGlassTokens::success);
    // Indexed by tile, so the comparisons below rely on the tiles being found in their display
    // order.
    const QColor tileTints[] = {success, toQColor(IvraGlassTokens::accentCyan), accent, success};
    const auto tilesOf = [](QWidget& card) {
        std::vector<QPushButton*> tiles;
        for (auto* button : card.findChildren<QPushButton*>())
            if (button->objectName().startsWith(QStringLiteral("quickPick/"))) tiles.push_back(button);
        return tiles;
    };
    // The badge's fill at its left end, on the title line at the top right of the tile.
    const auto badgeFill = [](QPushButton& tile, const QString& badge) {
        tile.resize(420, tile.heightForWidth(420));
        const QImage image = renderedOnBlack(tile);
        const QFontMetrics metrics(ivraFont(10, IvraFontWeight::semibold));
        // The badge ends 12 short of the right edge and is 14 wider than its text. For a text 60
        // wide on this 420 wide tile, left is 420 - 12 - 74 + 1 = 335.
        const int left = tile.width() - 12 - (metrics.horizontalAdvance(badge) + 14) + 1;
        // Four pixels in is still padding, ahead of the first letter. Vertically this is the
        // middle of a badge four taller than its font: for a height of 13, 10 + 1 + 17 / 2 = 19.
        return image.pixelColor(left + 4, 10 + 1 + (metrics.height() + 4) / 2);
    };

    // Minus one is the pass with no tile chosen; the others choose each tile in turn.
    for (int chosen = -1; chosen < 4; ++chosen) {
        std::string chosenId;
        if (chosen >= 0) {
            // The model id behind a tile is known only once a card has been built, so a first card
            // is made just to read it.
            auto probe = makeCard();
            const auto tiles = tilesOf(*probe);
            ASSERT_EQ(tiles.size(), 4U);
            // Drops the ten characters of "quickPick/" and leaves the id.
            chosenId = tiles[static_cast<std::size_t>(chosen)]->objectName().mid(10).toStdString();
        }
        config_.model = chosenId;
        auto card = makeCard();
        const auto tiles = tilesOf(*card);
        ASSERT_EQ(tiles.size(), 4U);
        const QString badges[] = {"Recommended", "Everyday", "Detailed", ""};
        for (int index = 0; index < 4; ++index) {
            const bool selected = index == chosen;
            // The chosen tile swaps its own badge for this one, so the free tile is measured only
            // in the pass that chooses it.
            QString badge = selected ? QStringLiteral("✓ Selected") : badges[index];
            if (badge.isEmpty()) continue;  // the free tile's badge depends on what is installed
            // The badge's fill (its tint at 0.16) over the tile's own (the accent at 0.16 when chosen, else surface1).
            const QColor tint = overBlack(selected ? success : tileTints[index], 0.16);
            const QColor tile = selected ? overBlack(accent, 0.16) : overBlack(Qt::white, 0.06);
            // Ordinary source-over blending: the tint is already multiplied by 0.16, and 0.84 of
            // the tile shows through. A full channel on a white 0.06 tile gives 0.16 + 0.06 * 0.84
            // = 0.21, about 54 of 255.
            const QColor expected = QColor::fromRgbF(tint.redF() + tile.redF() * 0.84, tint.greenF() + tile.greenF() * 0.84,
                                                     tint.blueF() + tile.blueF() * 0.84);
            const QColor seen = badgeFill(*tiles[static_cast<std::size_t>(index)], badge);
            EXPECT_TRUE(near(seen, expected)) << "tile " << index << " chosen " << chosen << ": "
                                              << seen.name().toStdString() << " instead of " << expected.name().toStdString();
        }
        // Wide enough for one line of description, the tile still keeps its minimum height.
        for (auto* tile : tiles) EXPECT_GE(tile->heightForWidth(2000), 84);
    }
}

TEST_F(AISettingsCardTest, TheChosenModelRowIsSurface3WithTheCheckSymbolAndSummariesTakeTwoLines) {
    catalog_->document.set(quickPickCatalog());
    // No model is chosen yet; this first card only serves to learn the id of a row.
    config_.model = "";
    auto probe = makeCard();
    probe->uiState().showAllModels.set(true);
    probe->rereadNow();
    auto* probeList = probe->findChild<QListWidget*>("modelList");
    ASSERT_GT(probeList->count(), 2);
    // Row 1 becomes the chosen one, which leaves row 0 as the unchosen row to compare with.
    config_.model = probeList->item(1)->data(Qt::UserRole).toString().toStdString();

    auto card = makeCard();
    card->uiState().showAllModels.set(true);
    card->rereadNow();
    // Tall enough for both compared rows to lie inside the viewport, which is asserted before
    // their pixels are read.
    card->resize(520, 1400);
    card->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(card.get()));
    auto* list = card->findChild<QListWidget*>("modelList");
    // Item views lay out lazily, so the layout is forced before any row rectangle is asked for.
    list->doItemsLayout();
    QApplication::processEvents();
    const QImage image = renderedOnBlack(*list->viewport());
    const QRect chosen = list->visualItemRect(list->item(1));
    const QRect other = list->visualItemRect(list->item(0));
    ASSERT_TRUE(list->viewport()->rect().contains(chosen) && list->viewport()->rect().contains(other));
    // Inside the card's left padding, clear of text.
    EXPECT_TRUE(near(image.pixelColor(chosen.left() + 5, chosen.center().y()), overBlack(Qt::white, 0.16)))
        << image.pixelColor(chosen.left() + 5, chosen.center().y()).name().toStdString();
    EXPECT_TRUE(near(image.pixelColor(other.left() + 5, other.center().y()), overBlack(Qt::white, 0.06)));
    // The check symbol stands at the right end of the title line, in the accent colour.
    bool accentSeen = false;
    // Searches a box 16 wide and 18 high where the symbol is drawn. One matching pixel is enough,
    // because the thin, antialiased strokes leave few pixels in the pure colour.
    for (int x = chosen.right() - 26; x < chosen.right() - 10; ++x)
        for (int y = chosen.top() + 10; y < chosen.top() + 28; ++y)
            accentSeen = accentSeen || near(image.pixelColor(x, y), QColor(90, 160, 255));
    EXPECT_TRUE(accentSeen);

    // A summary too long for one line takes two, never three.
    const QFontMetrics summary(ivraFont(11, IvraFontWeight::regular));
    int twoLineRows = 0;
    list->setMaximumHeight(QWIDGETSIZE_MAX);
    list->setFixedHeight(2000);
    // Lays the rows out again after the resize, so that their heights belong to the viewport width
    // used below.
    list->doItemsLayout();
    for (int row = 0; row < list->count(); ++row) {
        const QString text = list->item(row)->data(Qt::UserRole + 3).toString();
        const int height = list->visualItemRect(list->item(row)).height();
        // The height formula below includes a summary line, so rows without a summary are left
        // out.
        if (text.isEmpty()) continue;
        // The text has the viewport's width less 24 to itself; anything wider must wrap.
        const bool wraps = summary.horizontalAdvance(text) > list->viewport()->width() - 24;
        // Fixed parts of 62 and 5 plus one or two summary lines: with a line spacing of 14 that is
        // 81 or 95. A third line would break the equality.
        EXPECT_EQ(height, 62 + (wraps ? 2 : 1) * summary.lineSpacing() + 5) << text.toStdString();
        twoLineRows += wraps ? 1 : 0;
    }
    // Without this the loop could pass with no long summary ever measured.
    EXPECT_GT(twoLineRows, 0) << "the bundled catalog has long summaries";
}

TEST_F(AISettingsCardTest, KeyAndCreditsHintsCarryTheirSymbolsAndConnectSitsInTheIntroRow) {
    config_ = IvraAIConfig(IvraAIProvider::velloroCredits);
    IvraAIConfigBinding binding{[this] { return config_; }, [this](const IvraAIConfig& next) { config_ = next; }};
    // Built directly because makeCard passes no saved key and null actions, while this test needs
    // the key badge and the connect button.
    IvraAIUnifiedSettingsCard card(binding, true, [](const std::string&) {}, [] {}, [] {}, QColor(90, 160, 255),
                                   IvraLanguage::en, credits_, catalog_);
    card.uiState().showOwnKeySection.set(true);
    card.rereadNow();
    card.resize(620, 1400);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    EXPECT_EQ(card.findChild<QLabel*>("creditsHintSymbol")->property("symbol").toString(), "info.circle")
        << "signed out: the info symbol";
    EXPECT_EQ(card.findChild<QLabel*>("creditsHint")->text(), "Sign in to Velloro above — no separate API key needed.");
    auto* connect = card.findChild<QPushButton*>("connectElvantiButton");
    ASSERT_TRUE(connect->isVisible());
    EXPECT_FALSE(connect->icon().isNull());
    // Beside the intro text, above the provider tiles.
    auto* tile = card.findChild<QPushButton*>("provider/velloroCredits");
    // The two widgets may have different parents, so both points are mapped to the card: the
    // button's bottom edge must lie above the tile's top edge.
    EXPECT_LT(connect->mapTo(&card, QPoint(0, connect->height())).y(), tile->mapTo(&card, QPoint(0, 0)).y());

    // The badge belongs to a provider with a key of its own, so the test leaves the credits
    // provider first.
    card.findChild<QPushButton*>("provider/openAI")->click();
    card.rereadNow();
    QApplication::processEvents();
    EXPECT_TRUE(card.findChild<QWidget*>("savedSecurelyBadge")->isVisible());
    EXPECT_EQ(card.findChild<QLabel*>("savedSecurelyText")->text(), "Saved securely");
    for (const char* header : {"allModelsHeader", "ownKeyHeader", "advancedHeader"}) {
        auto* button = card.findChild<QPushButton*>(header);
        EXPECT_FALSE(button->icon().isNull()) << header;
        // These are the small down and right triangles; the open or closed mark must come from the
        // icon and not from a character in the text.
        EXPECT_FALSE(button->text().contains(QChar(0x25BE)) || button->text().contains(QChar(0x25B8))) << header;
    }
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
    // Calls the method directly, past the disabled button, to show that it refuses a blank key by
    // itself.
    card.saveAPIKey();
    EXPECT_TRUE(saved.empty()) << "a blank key never reaches the host";

    card.uiState().apiKeyInput.set("  sk-test-123 \n");
    card.rereadNow();
    save->click();
    // Exactly one call, with the outer blanks and the newline gone.
    EXPECT_EQ(saved, std::vector<std::string>{"sk-test-123"});
    // Saving clears the state; the re-read then carries the empty value into the field.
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
    // The field takes focus and key presses as in use only once its card is shown.
    card->show();
    auto* field = card->findChild<QLineEdit*>("endpointField");
    ASSERT_NE(field, nullptr);
    ASSERT_EQ(field->text().toStdString(), config_.endpointURL);
    const std::string original = config_.endpointURL;
    const std::string model = config_.model;
    field->setFocus();
    field->setCursorPosition(8);  // after "https://"
    // Earlier steps may have written, so the count starts here.
    writes_ = 0;
    QTest::keyClicks(field, "my.");
    QApplication::processEvents();  // the card re-reads between keystrokes as it would live
    QTest::keyClicks(field, "x ");
    QApplication::processEvents();
    // Three characters in the first burst and two in the second.
    EXPECT_EQ(writes_, 5) << "one write per keystroke";
    EXPECT_EQ(config_.endpointURL, "https://my.x " + original.substr(8)) << "exactly as typed, space included";
    EXPECT_EQ(config_.model, model) << "only the endpoint changes";
    // Started at 8 and moved on by five. Setting a line edit's text puts its cursor at the end, so
    // a re-read that replaced the text each time would fail here.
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
    // The registry holds the sync until release(), so the busy state lasts and cannot be over
    // before the test looks.
    button->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return spinner->isVisibleTo(card.get()); }, 5000));
    EXPECT_FALSE(button->isEnabled());
    registry_->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !spinner->isVisibleTo(card.get()); }, 5000));
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(AISettingsCardTest, HidingTheCardEndsItsRefreshChain) {
    // Released beforehand, so that nothing but the hiding can keep the chain from reaching its
    // end.
    registry_->release();
    {
        auto card = makeCard();
        card->show();
        card->hide();  // before the account step reports back
        // That something does not happen can only be seen by giving it time: the event loop runs
        // here, so a chain still alive could go on to its catalog step.
        QTest::qWait(200);
        EXPECT_EQ(registry_->loadCount(), 0) << "the catalog step never started";
    }
    auto card = makeCard();
    card->show();
    // The counterpart to the check above: the same card left visible does load, so the zero was
    // not due to a chain that never runs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return registry_->loadCount() > 0; }, 5000)) << "shown, the chain runs through";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !catalog_->isSyncing.get(); }, 5000));
    card->hide();
}

}  // namespace
}  // namespace ivra::ui
