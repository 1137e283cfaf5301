// The credits views on the offscreen platform: the sign-in block in its
// states, the device code through the clipboard and addresses through the
// kit's opener; the cap editor, the card's credits section, the pill and the
// wallet; and, against the loopback fake gateway, saving caps and a device
// sign-in from start to signed in.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QTest>

#include <mutex>
#include <thread>

#include "IvraKit/Cloud/FakeGateway.hpp"
#include "IvraKit/Cloud/IvraAIModelRegistry.hpp"
#include "IvraKit/TestSupport.hpp"
#include "IvraKit/UI/AI/IvraAIUnifiedSettingsCard.hpp"
#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Credits/IvraAppBudgetEditorBlock.hpp"
#include "IvraKit/UI/Credits/IvraAppBudgetSummaryBlock.hpp"
#include "IvraKit/UI/Credits/IvraCreditsAndBudgetSection.hpp"
#include "IvraKit/UI/Credits/IvraCreditsAuthBlock.hpp"
#include "IvraKit/UI/Credits/IvraCreditsHeaderPill.hpp"
#include "IvraKit/UI/Credits/IvraCreditsWalletPopover.hpp"
#include "IvraKit/UI/Credits/IvraCreditsWidgets.hpp"

namespace ivra::ui {
namespace {

using namespace std::chrono_literals;

// Each test gets a main queue that runs on Qt's event loop, so answers from the store arrive only
// while that loop turns. This is why the tests wait with QTest::qWaitFor instead of blocking.
// Where a test changes the store by hand, it calls rereadNow() on the view to bring the widgets up
// to date before checking them.
class CreditsViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The queue in place before the test is remembered so that TearDown can put it back. The
        // installation has to come before makeStore(), which hands the shared queue to the store.
        previousQueue_ = MainQueue::shared();
        QtMainQueue::installForApplication();
    }
    void TearDown() override { MainQueue::install(previousQueue_); }

    /// A store whose gateway is `gateway` (a closed loopback port by default).
    std::shared_ptr<IvraCreditsAccountStore> makeStore(const std::string& gateway = "http://127.0.0.1:9",
                                                       std::shared_ptr<Clock> clock = Clock::steady()) {
        // Only the latest manager is kept, and signIn() saves its token there. A test that makes
        // several stores must therefore pass signIn() the one made last.
        manager_ = std::make_shared<IvraCreditsAccountManager>(folder_ / "account", folder_ / "legacy", gateway);
        return IvraCreditsAccountStore::create(manager_, MainQueue::shared(), clock, [this](const std::string& url) {
            // The lock allows the store to open an address from a thread other than the test's.
            // Code that reads storeOpened_ while a store is working has to take it too.
            std::lock_guard guard(mutex_);
            storeOpened_.push_back(url);
        });
    }
    // Records what the views open, apart from what the store opens itself, so a test can tell a
    // button's address from the store's. No lock is taken: the tests click and read on the same
    // thread.
    cloud::UrlOpener recordingOpener() {
        return [this](const std::string& url) { viewOpened_.push_back(url); };
    }
    /// Signs the store in at `gateway` with a saved token and waits for the profile.
    void signIn(IvraCreditsAccountStore& store) {
        // The token has to be saved before the refresh, which signs in with it. The completion
        // sets done through the event loop, so waiting on done also covers the publishing of the
        // account. The helper returns void because the ASSERT macros leave a function without a
        // value.
        manager_->saveToken("tok-ui");
        bool done = false;
        store.refresh([&] { done = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        ASSERT_TRUE(store.isSignedIn.get());
    }
    // A missing widget is reported by name and null is still returned, so a caller that uses the
    // result directly relies on the widget being there.
    template <typename T>
    static T* child(QWidget& parent, const char* name) {
        auto* found = parent.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // isVisibleTo() asks whether the widget would be visible if the root were, so blocks that are
    // never shown on screen can be tested. An absent widget counts as not shown: a false result
    // does not tell hidden from missing, and a misspelt name gives false as well.
    static bool shown(QWidget& root, const char* name) {
        auto* widget = root.findChild<QWidget*>(QString::fromLatin1(name));
        return widget != nullptr && widget->isVisibleTo(&root);
    }
    // Needs the button to exist, but not to be visible; use shown() for that.
    static QString buttonText(QWidget& root, const char* name) {
        return root.findChild<IvraLabelButton*>(QString::fromLatin1(name))->text();
    }

    testing::ScopedEnglishInterface english_;
    // Declared ahead of manager_, so that the fixture lets go of the manager before the folder
    // with its files is destroyed.
    testing::ScratchFolder folder_;
    std::shared_ptr<MainQueue> previousQueue_;
    std::shared_ptr<IvraCreditsAccountManager> manager_;
    std::mutex mutex_;
    std::vector<std::string> storeOpened_;
    std::vector<std::string> viewOpened_;
};

// The store's published values are set by hand to walk the block through its states, so no gateway
// has to answer and the default closed port is enough.
TEST_F(CreditsViewsTest, SignInBlockFollowsTheStoreAndItsOwnDisclosures) {
    auto store = makeStore();
    IvraCreditsAuthBlock block(store, QColor(96, 165, 250), IvraLanguage::en, false, recordingOpener());
    EXPECT_TRUE(shown(block, "browserSignIn"));
    EXPECT_TRUE(shown(block, "otherSignInOptions"));
    EXPECT_FALSE(shown(block, "switchAccount"));
    EXPECT_FALSE(shown(block, "waitingRow"));
    EXPECT_FALSE(shown(block, "deviceCodeSignIn"));

    // A browser sign-in before and after the portal address is known.
    store->isSigningIn.set(true);
    block.rereadNow();
    EXPECT_TRUE(shown(block, "waitingRow"));
    EXPECT_FALSE(shown(block, "openBrowser"));
    EXPECT_FALSE(child<IvraLabelButton>(block, "browserSignIn")->isEnabled());
    // The browser button is disabled and busy at the same time: the spinner tells a browser
    // sign-in from a device sign-in, which disables the button without one.
    EXPECT_TRUE(child<IvraLabelButton>(block, "browserSignIn")->isBusy());
    EXPECT_EQ(child<QLabel>(block, "waitingText")->text(), "Complete sign-in in your browser…");
    store->pendingConnectURL.set("https://account.velloro.app/baglan?state=1");
    block.rereadNow();
    ASSERT_TRUE(shown(block, "openBrowser"));
    child<IvraLabelButton>(block, "openBrowser")->click();
    EXPECT_EQ(viewOpened_, std::vector<std::string>{"https://account.velloro.app/baglan?state=1"});

    // Only web pages reach the opener, whatever address the store holds.
    store->pendingConnectURL.set("file:///etc/passwd");
    block.rereadNow();
    child<IvraLabelButton>(block, "openBrowser")->click();
    // Still the one address from the earlier https click: the file address was dropped on its way
    // to the opener.
    EXPECT_EQ(viewOpened_.size(), 1u);

    child<IvraLabelButton>(block, "cancelSignIn")->click();
    block.rereadNow();
    EXPECT_FALSE(shown(block, "waitingRow"));
    // The cancel button acts on the store itself and does not merely hide the row.
    EXPECT_FALSE(store->isSigningIn.get());

    // Signed in: only "Switch Account", which opens the same controls.
    store->isSignedIn.set(true);
    block.rereadNow();
    EXPECT_TRUE(shown(block, "switchAccount"));
    EXPECT_FALSE(shown(block, "browserSignIn"));
    // The disclosure is the block's own state. The store stays signed in, and the sign-in controls
    // come back beside the account it already has.
    child<QAbstractButton>(block, "switchAccount")->click();
    block.rereadNow();
    EXPECT_TRUE(shown(block, "browserSignIn"));

    // Turkish comes from the block's language, not the app's.
    IvraCreditsAuthBlock turkish(store, QColor(96, 165, 250), IvraLanguage::tr, true);
    EXPECT_EQ(child<QAbstractButton>(turkish, "switchAccount")->text(), "Hesap Değiştir");
    EXPECT_EQ(buttonText(turkish, "browserSignIn"), "Tarayıcı Üzerinden Giriş Yap ↗");
}

TEST_F(CreditsViewsTest, DeviceCodeGoesToTheClipboardAndItsPageThroughTheOpener) {
    auto store = makeStore();
    IvraCreditsAuthBlock block(store, QColor(96, 165, 250), IvraLanguage::en, false, recordingOpener());
    store->isSigningIn.set(true);
    // A portal address is set as well, so that the missing Open Browser button below is due to the
    // device sign-in and not to a missing address.
    store->pendingConnectURL.set("https://account.velloro.app/baglan");
    // The complete address is malformed on purpose, which leaves the plain one for the page button
    // to open.
    store->pendingDeviceSignIn.set(IvraDeviceSignInStart{"dev", "WXYZ-1234", "https://portal.example/device",
                                                         "not a url", 600, 5});
    // The Device Code and Connection Code buttons belong to the other options, so these are opened
    // through the state before the buttons are checked.
    block.uiState()->showOtherOptions.set(true);
    block.rereadNow();
    EXPECT_EQ(child<QLabel>(block, "waitingText")->text(), "Waiting for device approval in browser…");
    EXPECT_FALSE(shown(block, "openBrowser")) << "a device sign-in offers no portal button";
    EXPECT_FALSE(child<IvraLabelButton>(block, "browserSignIn")->isBusy()) << "the safari symbol, not a spinner";
    EXPECT_FALSE(child<IvraLabelButton>(block, "deviceCodeSignIn")->isEnabled());
    EXPECT_TRUE(child<IvraLabelButton>(block, "connectionCode")->isEnabled());
    EXPECT_EQ(child<QLabel>(block, "userCode")->text(), "WXYZ-1234");

    // The clipboard is shared and could already hold the code from elsewhere; a different text
    // first makes the check after the click mean something.
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    EXPECT_EQ(buttonText(block, "copyDeviceCode"), "Copy");
    child<IvraLabelButton>(block, "copyDeviceCode")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "WXYZ-1234");
    block.rereadNow();
    EXPECT_EQ(buttonText(block, "copyDeviceCode"), "Copied");

    ASSERT_TRUE(shown(block, "openDevicePage"));
    child<IvraLabelButton>(block, "openDevicePage")->click();
    EXPECT_EQ(viewOpened_, std::vector<std::string>{"https://portal.example/device"}) << "the malformed address falls back";

    // The sign-in ends, a new one starts: the button keeps saying "Copied".
    store->cancelPendingSignIn();
    // Neither address is a web page, so there is nothing to fall back to and the page button
    // disappears. "Copied" stays because it is remembered by the block and not tied to a
    // particular code.
    store->pendingDeviceSignIn.set(IvraDeviceSignInStart{"dev2", "NEXT-0000", "ftp://x", "javascript:x", 600, 5});
    block.rereadNow();
    EXPECT_EQ(buttonText(block, "copyDeviceCode"), "Copied");
    EXPECT_FALSE(shown(block, "openDevicePage")) << "no openable address, no button";
}

TEST_F(CreditsViewsTest, ConnectionCodeSaveFoldsUpOnlyOnSuccessAndOutlivesTheBlock) {
    testing::ScratchFolder gatewayFolder;
    cloudtest::FakeGateway gateway(gatewayFolder.path());
    auto store = makeStore(gateway.base());
    auto block = std::make_unique<IvraCreditsAuthBlock>(store, QColor(96, 165, 250), IvraLanguage::en, false);
    // The state is held separately from the block. A save writes its outcome here, so it can still
    // be checked after the block has been destroyed.
    auto state = block->uiState();
    state->showOtherOptions.set(true);
    state->showManualToken.set(true);
    block->rereadNow();
    auto* field = child<QLineEdit>(*block, "connectionCodeField");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->placeholderText(), "Paste account.velloro.app connection code (vlr_…)…");
    auto* save = child<IvraLabelButton>(*block, "saveConnectionCode");
    QTest::keyClicks(field, " \t ");
    block->rereadNow();
    EXPECT_FALSE(save->isEnabled()) << "blank after trimming";

    // Refused: the gateway answers 401 for this token; everything stays.
    field->clear();
    QTest::keyClicks(field, "expired");
    block->rereadNow();
    ASSERT_TRUE(save->isEnabled());
    save->click();
    // isRefreshing is also false before the save gets going, so on its own it could end the wait
    // at once; the error shows that an answer has really come.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->isRefreshing.get() && store->lastError->has_value(); }, 10000));
    // Gives a fold-up that arrives late the time to happen, since the checks that follow expect
    // nothing to have changed.
    QTest::qWait(50);
    EXPECT_EQ(state->manualTokenInput.get(), "expired");
    EXPECT_TRUE(state->showManualToken.get());
    EXPECT_TRUE(state->showOtherOptions.get());

    // Accepted: the text goes untrimmed to the store; the block is gone before the answer.
    state->manualTokenInput.set("  vlr_good  ");
    block->rereadNow();
    // The save is started directly and the block destroyed in the next statement, before the event
    // loop can deliver the answer. The completion must therefore work on the state and the store
    // alone.
    block->saveManualToken();
    block.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->isSignedIn.get() && !store->isRefreshing.get(); }, 10000));
    // The store can publish the sign-in before the save's completion has cleared the state, so the
    // emptied field is waited for separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->manualTokenInput->empty(); }, 5000));
    EXPECT_FALSE(state->showManualToken.get());
    EXPECT_FALSE(state->showOtherOptions.get());
    EXPECT_FALSE(state->showReconnectOptions.get());
    EXPECT_EQ(gateway.requests().back()["headers"]["authorization"], "Bearer vlr_good") << "the store trimmed it";
}

TEST_F(CreditsViewsTest, BudgetSummaryDrawsBarsBadgeAndWarnings) {
    IvraAppBudgetStatus budget;
    budget.app = "Lumbra";
    budget.dailyLimitCredits = 10;
    // 125 spent against 10 is a ratio of 12.5, which the text limits to 999%. Both flags below are
    // set as well, and the badge shows the graver one.
    budget.spentTodayCredits = 125;
    budget.exceeded = true;
    budget.nearLimit = true;
    // An upper-case level is still recognised as critical and gets the octagon; the second warning
    // gets the triangle.
    const std::vector<IvraBudgetWarning> warnings{{"cap", "CRITICAL", "Lumbra", "Daily cap reached."},
                                                  {"balance", "", std::nullopt, "<b>Low</b> balance."}};
    IvraAppBudgetSummaryBlock block("Lumbra", budget, warnings, IvraLanguage::en);
    EXPECT_EQ(child<QLabel>(block, "budgetTitle")->text(), "Lumbra Spending");
    EXPECT_EQ(child<QLabel>(block, "budgetBadge")->text(), "Cap Reached");
    EXPECT_EQ(child<QLabel>(block, "spendAmount0")->text(), "125 / 10 cr (999%)");
    EXPECT_EQ(child<QLabel>(block, "spendAmount1")->text(), "0 cr · No cap");
    EXPECT_NE(block.findChild<QWidget*>("spendBar0"), nullptr);
    EXPECT_EQ(block.findChild<QWidget*>("spendBar1"), nullptr) << "no cap, no bar";
    const auto symbols = block.findChildren<creditswidgets::SymbolView*>("warningSymbol");
    ASSERT_EQ(symbols.size(), 2);
    EXPECT_EQ(symbols[0]->symbol(), "exclamationmark.octagon.fill");
    EXPECT_EQ(symbols[1]->symbol(), "exclamationmark.triangle.fill");
    // The account service's text is shown as written, never interpreted as markup.
    bool shownVerbatim = false;
    // All labels are searched for the exact text. The flag stays false if no label has it, or if
    // the label that has it could render markup: QLabel's default format would detect the tags and
    // show bold type.
    for (auto* label : block.findChildren<QLabel*>()) {
        if (label->text() == "<b>Low</b> balance.") shownVerbatim = label->textFormat() == Qt::PlainText;
    }
    EXPECT_TRUE(shownVerbatim);

    // The same object is given new content: without a budget it shows one sentence, in the
    // language passed in this call, and the badge it has just drawn is gone.
    block.setContent("Lumbra", std::nullopt, {}, IvraLanguage::tr);
    QApplication::processEvents();
    EXPECT_EQ(child<QLabel>(block, "noBudgetText")->text(), "Lumbra için henüz harcama limiti tanımlanmadı.");
    EXPECT_EQ(block.findChild<QWidget*>("budgetBadge"), nullptr);
}

TEST_F(CreditsViewsTest, SaveCapsSendsTheRequestBodyExactlyAndShowsTheNotice) {
    testing::ScratchFolder gatewayFolder;
    cloudtest::FakeGateway gateway(gatewayFolder.path());
    auto store = makeStore(gateway.base());
    // Saving caps needs a signed-in store; the sign-in also comes before the request count is
    // taken, so its own requests do not disturb the comparison.
    signIn(*store);
    auto editor = std::make_unique<IvraAppBudgetEditorBlock>(store, IvraLanguage::en);
    editor->toggleExpanded();
    editor->rereadNow();
    auto* daily = child<QLineEdit>(*editor, "dailyCapField");
    auto* monthly = child<QLineEdit>(*editor, "monthlyCapField");
    EXPECT_EQ(daily->placeholderText(), "Unlimited");
    EXPECT_FALSE(shown(*editor, "clearCaps")) << "no caps yet";

    // Unacceptable text: a message and no request.
    const auto before = gateway.requests().size();
    QTest::keyClicks(daily, "abc");
    child<IvraLabelButton>(*editor, "saveCaps")->click();
    editor->rereadNow();
    EXPECT_EQ(child<QLabel>(*editor, "budgetEditorMessage")->text(),
              "Enter valid non-negative numbers (or leave blank for unlimited).");
    EXPECT_EQ(gateway.requests().size(), before);

    daily->clear();
    QTest::keyClicks(daily, "12,5");
    monthly->clear();
    // The name is asked of the store instead of being written out here, because the expected
    // request body has to contain whatever name the store sends.
    const std::string app = store->currentAppName();
    child<IvraLabelButton>(*editor, "saveCaps")->click();
    editor->rereadNow();
    // Read before the event loop has turned, so the answer to the save cannot have arrived yet:
    // the click itself must have marked the store as saving.
    EXPECT_FALSE(child<IvraLabelButton>(*editor, "saveCaps")->isEnabled()) << "disabled while the store saves";
    auto* message = child<QLabel>(*editor, "budgetEditorMessage");
    // The label already showed the message about invalid numbers, so visibility alone would not
    // do; the wait is for the new text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return message->isVisibleTo(editor.get()) && message->text() == "App limits updated."; },
                                10000));
    // Copied once, because both iterators must come from the same container while the gateway may
    // still be receiving the refresh that follows the save.
    const auto requests = gateway.requests();
    // The request is found by its method, as a later request may already be last in the list.
    const auto put = std::find_if(requests.begin(), requests.end(), [](const json::Value& r) { return r["method"] == "PUT"; });
    ASSERT_NE(put, requests.end());
    EXPECT_EQ((*put)["path"], "/v1/app-budgets");
    // Compared as raw text, which fixes the order of the keys too. The typed "12,5" is sent as
    // 12.5, and the blank month is sent as null and not left out.
    EXPECT_EQ((*put)["body"], R"({"app":")" + app + R"(","daily_limit_credits":12.5,"monthly_limit_credits":null})");
    EXPECT_EQ(daily->text(), "12,5") << "the typed text stays until the block is opened again";
    // The notice can appear before the refreshed budget does, and the Clear button depends on the
    // budget, so it is waited for on its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*editor, "clearCaps"); }, 5000)) << "the refreshed budget has a cap";

    // Reopening reloads the stored caps; Clear removes them.
    editor->toggleExpanded();
    editor->toggleExpanded();
    editor->rereadNow();
    EXPECT_EQ(daily->text(), "12.50");
    EXPECT_EQ(monthly->text(), "");
    child<IvraLabelButton>(*editor, "clearCaps")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return message->text() == "Caps removed."; }, 10000));
    EXPECT_EQ(daily->text(), "");
    EXPECT_EQ(gateway.requests().back()["method"], "GET") << "the removal is followed by a refresh";

    // A save whose block is gone still lands in the state it started from.
    auto state = editor->uiState();
    state->dailyLimitText.set("7");
    editor->saveCaps();
    editor.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->savedNotice.get() == std::optional<std::string>("App limits updated."); },
                                10000));
    EXPECT_FALSE(store->isSavingBudget.get());
}

TEST_F(CreditsViewsTest, CardSectionShowsTheAccountOrTheSignInBlock) {
    testing::ScratchFolder gatewayFolder;
    cloudtest::FakeGateway gateway(gatewayFolder.path());
    auto store = makeStore(gateway.base());
    ChangeSignal changes;
    // The flag and its change signal belong to the caller and are declared ahead of the section,
    // so they outlive it.
    Published<bool> showBudgetEditor{changes, false};
    IvraCreditsAndBudgetSection section(store, QColor(96, 165, 250), [] { return IvraLanguage(IvraLanguage::en); },
                                        showBudgetEditor, changes, recordingOpener());
    EXPECT_TRUE(shown(section, "notConnectedPill"));
    EXPECT_FALSE(shown(section, "refreshAccount"));
    ASSERT_NE(section.authBlock(), nullptr);
    EXPECT_FALSE(shown(section, "errorBanner"));

    // Signed in before a profile: Refresh in the header, the signed-out body below.
    store->isSignedIn.set(true);
    section.rereadNow();
    EXPECT_TRUE(shown(section, "refreshAccount"));
    EXPECT_FALSE(shown(section, "balanceText"));
    store->lastError.set("");
    section.rereadNow();
    EXPECT_FALSE(shown(section, "errorBanner")) << "an empty error shows no banner";

    signIn(*store);
    section.rereadNow();
    // Both texts describe the same amount: 2,500,000 micros are 2,500 credits at 1000 micros each,
    // and 2.50 in dollars.
    EXPECT_EQ(child<QLabel>(section, "balanceText")->text(), "2,500 cr");
    EXPECT_EQ(child<QLabel>(section, "dollarText")->text(), "≈ $2.50");
    EXPECT_EQ(child<QLabel>(section, "accountEmail")->text(), "a@b.c");
    // The sign-in block is removed after a sign-in and not just hidden. authBlock() and
    // editorBlock() can therefore turn null after a reread, and should be asked for again instead
    // of being kept.
    EXPECT_EQ(section.authBlock(), nullptr);
    EXPECT_FALSE(shown(section, "budgetSummary")) << "no budget and no warnings";
    EXPECT_EQ(section.editorBlock(), nullptr);
    child<QAbstractButton>(section, "budgetEditorToggle")->click();
    section.rereadNow();
    ASSERT_NE(section.editorBlock(), nullptr);
    EXPECT_TRUE(showBudgetEditor.get());

    store->lastError.set("Gateway unavailable.");
    section.rereadNow();
    EXPECT_TRUE(shown(section, "errorBanner"));
    child<IvraLabelButton>(section, "signOut")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->isSignedIn.get(); }, 10000));
    section.rereadNow();
    EXPECT_NE(section.authBlock(), nullptr);
    // The editor needs both the flag and a signed-in account: it is gone here although the flag is
    // still set.
    EXPECT_EQ(section.editorBlock(), nullptr);
    EXPECT_TRUE(showBudgetEditor.get()) << "the fold-out flag survives the sign-out";
}

TEST_F(CreditsViewsTest, SettingsCardPlacesTheCreditsSectionFirst) {
    auto store = makeStore();
    auto registry = std::make_shared<IvraAIModelRegistry>(folder_ / "catalog", "http://127.0.0.1:9/m.json");
    auto catalog = IvraAIModelCatalogStore::create(registry, MainQueue::shared());
    IvraAIConfig config(IvraAIProvider::velloroCredits);
    // The lambdas refer to the local config, which is declared before the card and so outlives it.
    IvraAIUnifiedSettingsCard card({[&] { return config; }, [&](const IvraAIConfig& next) { config = next; }}, false,
                                   [](const std::string&) {}, nullptr, nullptr, QColor(96, 165, 250), IvraLanguage::tr,
                                   store, catalog);
    auto* section = card.creditsSection();
    ASSERT_NE(section, nullptr);
    // indexOf() gives -1 for a widget that the layout does not hold directly, so 0 proves both
    // that the section sits in the card's own layout and that it comes first.
    EXPECT_EQ(card.layout()->indexOf(section), 0);
    EXPECT_EQ(child<QLabel>(*section, "notConnectedPill")->text(), "Bağlı değil");
}

TEST_F(CreditsViewsTest, PillOpensTheWalletBelowInItsLanguageAndClosesWithTheFlag) {
    testing::ScratchFolder gatewayFolder;
    cloudtest::FakeGateway gateway(gatewayFolder.path());
    auto store = makeStore(gateway.base());
    signIn(*store);
    QWidget window;
    window.resize(500, 300);
    // The window is the parent and deletes the pill with itself, so the test does not.
    auto* pill = new IvraCreditsHeaderPill(store, QColor(96, 165, 250), IvraLanguage::tr, {}, &window);
    pill->move(200, 10);
    // The window has no layout, so the pill has to be given its position and size by hand before
    // it can be clicked.
    pill->resize(pill->sizeHint());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(pill->text(), "2.500 kr");
    EXPECT_EQ(pill->toolTip(), "2.500 kr · a@b.c");

    QTest::mouseClick(pill, Qt::LeftButton);
    pill->rereadNow();
    ASSERT_NE(pill->popup(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pill->popup()));
    EXPECT_TRUE(pill->uiState().isPopoverPresented.get());
    // The popup is a window of its own and its geometry is in screen coordinates, so the pill's
    // lower edge is mapped to the screen before the two are compared.
    EXPECT_GE(pill->popup()->geometry().top(), pill->mapToGlobal(QPoint(0, pill->height())).y()) << "below the pill";
    EXPECT_EQ(pill->wallet()->language(), IvraLanguage::tr);

    // The popup closes when the flag is cleared, with no click needed, but it may take a few turns
    // of the event loop to go, hence the wait for null.
    pill->uiState().isPopoverPresented.set(false);
    pill->rereadNow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->popup() == nullptr; }, 3000));
}

TEST_F(CreditsViewsTest, TheWalletOfAPillWithoutALanguageFollowsALanguageChangeWhileOpen) {
    testing::ScopedEnglishInterface english;
    testing::ScratchFolder gatewayFolder;
    cloudtest::FakeGateway gateway(gatewayFolder.path());
    auto store = makeStore(gateway.base());
    signIn(*store);
    QWidget window;
    window.resize(500, 300);
    // Without a language of its own the pill follows the application's, and so does the wallet it
    // opens.
    auto* pill = new IvraCreditsHeaderPill(store, QColor(96, 165, 250), std::nullopt, {}, &window);
    pill->resize(pill->sizeHint());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(pill, Qt::LeftButton);
    pill->rereadNow();
    ASSERT_NE(pill->wallet(), nullptr);
    EXPECT_EQ(child<QLabel>(*pill->wallet(), "balanceText")->text(), "2,500 cr");

    // No rereadNow() follows: the change of language has to reach the open wallet by itself
    // through the event loop. The label is looked up again on each poll, so the check still holds
    // if the wallet rebuilds its labels.
    IvraLanguage::setCurrent(IvraLanguage::tr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return child<QLabel>(*pill->wallet(), "balanceText")->text() == "2.500 kr"; }, 3000))
        << child<QLabel>(*pill->wallet(), "balanceText")->text().toStdString();
    EXPECT_EQ(pill->text(), "2.500 kr");
    // The language is application-wide, so it is set back to English before the wallet is closed.
    IvraLanguage::setCurrent(IvraLanguage::en);
    pill->uiState().isPopoverPresented.set(false);
    pill->rereadNow();
}

TEST_F(CreditsViewsTest, WalletSwitchesLayoutsWithTheStore) {
    testing::ScratchFolder gatewayFolder;
    cloudtest::FakeGateway gateway(gatewayFolder.path());
    auto store = makeStore(gateway.base());
    IvraCreditsWalletPopover wallet(store, QColor(96, 165, 250), IvraLanguage::en, recordingOpener());
    EXPECT_EQ(wallet.width(), IvraCreditsWalletPopover::fixedWidth);
    EXPECT_TRUE(shown(wallet, "signedOutExplanation"));
    EXPECT_EQ(child<QLabel>(wallet, "signedOutExplanation")->text(),
              "Connect your account.velloro.app account once to share Velloro AI credits and per-app spending limits "
              "across all Velloro apps.");
    signIn(*store);
    // The profile is changed in a copy and published again with set(), since the wallet is to see
    // the new amounts as a change in the store.
    auto profile = *store->profile.get();
    // At 1000 micros to a credit the hold is 12.5 credits. The balance set next is 12,500 credits,
    // or 12.50 in dollars.
    profile.heldMicros = 12'500;
    profile.availableMicros = 12'500'000;
    store->profile.set(profile);
    wallet.rereadNow();
    EXPECT_FALSE(shown(wallet, "signedOutExplanation"));
    EXPECT_EQ(child<QLabel>(wallet, "balanceText")->text(), "12,500 cr");
    EXPECT_EQ(child<QLabel>(wallet, "dollarText")->text(), "≈ $12.50");
    EXPECT_EQ(child<QLabel>(wallet, "heldText")->text(), "· Held: 12.5");
    EXPECT_TRUE(shown(wallet, "signedInAuthBlock"));
    child<IvraLabelButton>(wallet, "signOut")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->isSignedIn.get(); }, 10000));
    wallet.rereadNow();
    EXPECT_TRUE(shown(wallet, "signedOutExplanation"));
    EXPECT_FALSE(shown(wallet, "errorBanner"));
}

TEST_F(CreditsViewsTest, DeviceSignInAgainstTheFakeGatewayShowsTheCodePollsAndEndsSignedIn) {
    testing::ScratchFolder gatewayFolder;
    cloudtest::FakeGateway gateway(gatewayFolder.path());
    // The store sleeps between polls on this clock, so the intervals pass when the test advances
    // it and not in real time.
    auto clock = std::make_shared<FakeClock>();
    auto store = makeStore(gateway.base(), clock);
    IvraCreditsAuthBlock block(store, QColor(96, 165, 250), IvraLanguage::en, false, recordingOpener());
    block.uiState()->showOtherOptions.set(true);
    block.rereadNow();
    child<IvraLabelButton>(block, "deviceCodeSignIn")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->pendingDeviceSignIn->has_value(); }, 10000));
    block.rereadNow();
    EXPECT_TRUE(shown(block, "deviceCodeRow"));
    EXPECT_EQ(child<QLabel>(block, "userCode")->text(), "ABCD-EFGH");
    {
        // The store opened this address itself as the sign-in started, so it is in storeOpened_
        // and is read under the lock. It is the address that already contains the user code.
        std::lock_guard guard(mutex_);
        EXPECT_EQ(storeOpened_, std::vector<std::string>{"https://portal.example/cihaz?kod=ABCD-EFGH"});
    }
    // Let each poll interval pass on the fake clock until the store stops signing in.
    const auto started = std::chrono::steady_clock::now();
    // All three conditions are needed: signing in can end before the profile refresh has begun,
    // and neither flag alone tells a finished sign-in from one that failed.
    while (store->isSigningIn.get() || store->isRefreshing.get() || !store->isSignedIn.get()) {
        // The limit is measured in real time, because the fake clock moves only when this loop
        // advances it and could never reveal a sign-in that hangs.
        ASSERT_LT(std::chrono::steady_clock::now() - started, 20s)
            << "the sign-in did not end: signing in " << store->isSigningIn.get() << ", refreshing "
            << store->isRefreshing.get() << ", signed in " << store->isSignedIn.get() << ", error "
            << store->lastError.get().value_or("none") << ", requests " << gateway.requests().size();
        // One step past any poll interval (at most 20 s), then wait until the poller has left its
        // sleep: advancing again while it is still waking would run the clock past the code's expiry.
        if (clock->waitForSleepers(1, 20ms)) {
            clock->advance(30s);
            // The wait for the sleeper to leave is bounded by real time as well, and it yields so
            // that the polling thread gets to run.
            const auto woken = std::chrono::steady_clock::now();
            while (clock->sleeperCount() > 0 && std::chrono::steady_clock::now() - woken < 5s) std::this_thread::yield();
        }
        // Answers from the poller reach the store through the main queue. This loop does not use
        // qWaitFor, so it has to turn the event loop itself or the conditions above would never
        // change.
        QApplication::processEvents();
    }
    block.rereadNow();
    EXPECT_TRUE(store->isSignedIn.get());
    EXPECT_FALSE(shown(block, "deviceCodeRow"));
    EXPECT_TRUE(shown(block, "switchAccount"));
    int polls = 0;
    // The exact count matters: one poll fewer would mean an answer was skipped, and one more that
    // polling went on after the approval.
    for (const auto& request : gateway.requests()) polls += request["path"] == "/v1/device/token" ? 1 : 0;
    EXPECT_EQ(polls, 3) << "pending, slow down, approved";
    // The last request carries the token obtained by the device sign-in, which shows that the
    // account was fetched with it.
    EXPECT_EQ(gateway.requests().back()["headers"]["authorization"], "Bearer tok-device");
}

}  // namespace
}  // namespace ivra::ui
