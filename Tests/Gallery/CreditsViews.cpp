// Gallery states of the credits views: the sign-in block, the budget summary
// and cap editor, the settings card's credits section, the header pill and
// the wallet. Most run over stores whose fields are set directly (nothing
// leaves this machine: the gateway is a closed loopback port and no browser
// is ever opened); the "gateway" states run against the loopback fake gateway
// of the cloud tests, signed in and after a real cap save.

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <filesystem>
#include <functional>
#include <memory>

#include "Gallery/GalleryRegistry.hpp"
#include "IvraKit/Cloud/FakeGateway.hpp"
#include "IvraKit/Foundation/Published.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Credits/IvraAppBudgetEditorBlock.hpp"
#include "IvraKit/UI/Credits/IvraAppBudgetSummaryBlock.hpp"
#include "IvraKit/UI/Credits/IvraCreditsAndBudgetSection.hpp"
#include "IvraKit/UI/Credits/IvraCreditsAuthBlock.hpp"
#include "IvraKit/UI/Credits/IvraCreditsHeaderPill.hpp"
#include "IvraKit/UI/Credits/IvraCreditsWalletPopover.hpp"

namespace ivra::gallery {
namespace {

using namespace ivra::ui;

// Returns the folder `leaf` under one root per process, creating it if needed. The root is chosen
// on the first call and kept in a static, so a repeated leaf gives the same folder again, and
// callers that need separate files must use different leaves.
std::filesystem::path scratch(const std::string& leaf) {
    static const std::filesystem::path root = [] {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string and holds the real folder name afterwards. If that fails, the leaves are created
        // directly in the system's temporary folder.
        std::string pattern = (std::filesystem::temp_directory_path() / "ivra-gallery-credits-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return std::filesystem::temp_directory_path();
        return std::filesystem::path(pattern);
    }();
    std::filesystem::create_directories(root / leaf);
    return root / leaf;
}

// Takes an address and does nothing with it. The stores and the views that can open pages get this
// opener, so a state can be driven without a page appearing.
const cloud::UrlOpener noBrowser = [](const std::string&) {};
const QColor accent(96, 165, 250);

/// The saved token agrees with the sign-in flag, so a refresh-if-stale on showing sends nothing.
class FixedAccount : public IvraCreditsAccountManager {
public:
    // Every fixed account shares these two folders. What tells a signed-in account from a
    // signed-out one is the flag, through savedToken() below, and not a file in either folder.
    explicit FixedAccount(bool signedIn)
        : IvraCreditsAccountManager(scratch("account"), scratch("legacy"), "http://127.0.0.1:9"), signedIn_(signedIn) {}
    std::optional<std::string> savedToken() override {
        return signedIn_ ? std::optional<std::string>("gallery") : std::nullopt;
    }

private:
    bool signedIn_;
};

// Describes one gallery state as plain values, which fixedStore() turns into a live store. The
// defaults describe a signed-out user with nothing in progress, so a state names only the fields
// in which it differs.
struct Account {
    bool signedIn = false;
    // Counts only together with signedIn. Setting it to false gives the moment after sign-in when
    // no profile has been loaded yet.
    bool profile = true;
    // Like the held amount, the low-balance flag, the budget and the warnings, this goes into the
    // profile and so has no effect while the account is signed out or has no profile.
    std::int64_t availableMicros = 12'345'678;
    std::int64_t heldMicros = 0;
    bool lowBalance = false;
    std::optional<IvraAppBudgetStatus> budget;
    std::vector<IvraBudgetWarning> warnings;
    /// Worded when the state is drawn, in the language current then, as the store words it.
    std::function<std::string()> error;
    bool signingIn = false;
    std::optional<std::string> connectURL;
    // Selects the one fixed device sign-in record in fixedStore(). States that use it also set
    // signingIn, since neither flag implies the other.
    bool device = false;
    bool refreshing = false;
};

/// The server's texts in a budget and its warnings, as the markup sweep wants them.
std::optional<IvraAppBudgetStatus> outsideBudget(std::optional<IvraAppBudgetStatus> status) {
    // The parameter is a copy, so the Account held by a gallery state keeps its raw text. Drawing
    // the state again therefore marks the text once, not twice.
    if (status) status->app = outside(status->app);
    return status;
}

std::vector<IvraBudgetWarning> outsideWarnings(std::vector<IvraBudgetWarning> warnings) {
    // The message is marked in each warning, the app name only where there is one: a warning about
    // the whole balance carries no app.
    for (auto& warning : warnings) {
        warning.message = outside(warning.message);
        if (warning.app) warning.app = outside(*warning.app);
    }
    return warnings;
}

// Builds a store over a FixedAccount and writes its published fields directly, without a refresh.
// It runs inside the draw functions, so each drawing gets a store of its own, and one that a view
// has changed is not reused.
std::shared_ptr<IvraCreditsAccountStore> fixedStore(const Account& account) {
    auto store = IvraCreditsAccountStore::create(std::make_shared<FixedAccount>(account.signedIn), MainQueue::shared(),
                                                 Clock::steady(), noBrowser);
    // The time is taken at the draw and not at program start, so the state looks freshly synced
    // however late the gallery reaches it.
    store->lastSyncedAt.set(std::chrono::system_clock::now());
    store->isSignedIn.set(account.signedIn);
    // Both flags are needed. Otherwise the store's profile is left as it was created, whatever
    // balance or budget the Account carries.
    if (account.signedIn && account.profile) {
        IvraCreditAccountProfile profile;
        profile.email = outside("deniz@example.org");
        profile.availableMicros = account.availableMicros;
        profile.heldMicros = account.heldMicros;
        profile.lowBalance = account.lowBalance;
        profile.currentAppBudget = outsideBudget(account.budget);
        // An empty list is not written, so the profile's warnings then keep their default value.
        if (!account.warnings.empty()) profile.budgetWarnings = outsideWarnings(account.warnings);
        store->profile.set(profile);
    }
    // The error function is called here, at the draw, which is what lets its text follow the
    // current language. An empty function means no error and clears the field.
    store->lastError.set(account.error ? std::optional<std::string>(outside(account.error())) : std::nullopt);
    store->isSigningIn.set(account.signingIn);
    store->pendingConnectURL.set(account.connectURL);
    // Of this record only the code to be typed passes through outside(); the addresses are given
    // as they are.
    if (account.device) {
        store->pendingDeviceSignIn.set(IvraDeviceSignInStart{"dev", outside("ABCD-EFGH"), "https://account.velloro.app/cihaz",
                                                             "https://account.velloro.app/cihaz?kod=ABCD-EFGH", 600, 5});
    }
    // No request stands behind this flag, so nothing in fixedStore() turns it off again and the
    // state can be drawn as if a refresh were running.
    store->isRefreshing.set(account.refreshing);
    return store;
}

// Builds a budget from limits and spending in credits; a missing limit means that no such cap is
// set. The two flags are taken from the caller and not worked out from the amounts, so the caller
// has to keep them in step: 80 spent of 100 is passed with near set, 79 of 100 without it.
IvraAppBudgetStatus budget(std::optional<double> daily, double spentToday, std::optional<double> monthly, double spentMonth,
                           bool near = false, bool exceeded = false) {
    IvraAppBudgetStatus status;
    status.app = "Lumbra";
    status.dailyLimitCredits = daily;
    status.spentTodayCredits = spentToday;
    status.monthlyLimitCredits = monthly;
    status.spentMonthCredits = spentMonth;
    status.nearLimit = near;
    status.exceeded = exceeded;
    return status;
}

/// Keeps a store alive as long as the widget that shows it.
QWidget* keeping(QWidget* widget, std::shared_ptr<void> owned) {
    // A shared_ptr<void> still destroys the object by its real type, so one helper can hold a
    // store, a gateway account or a pair. The copy on the heap is freed by the destroyed signal,
    // which Qt emits from a base-class destructor, when the destructor of the widget's own class
    // has already finished.
    auto* holder = new std::shared_ptr<void>(std::move(owned));
    QObject::connect(widget, &QObject::destroyed, [holder] { delete holder; });
    return widget;
}

// ---- The loopback fake gateway ----------------------------------------------

struct GatewayAccount {
    // Declared before the store so that it is destroyed after it: members go in reverse order, and
    // the server is still there when this struct lets go of the store.
    std::unique_ptr<cloudtest::FakeGateway> gateway;
    std::shared_ptr<IvraCreditsAccountStore> store;
};

// Waits by running the Qt event loop, so that queued callbacks can arrive while the caller blocks.
// The condition is tested first, so one that already holds returns true without handling an event.
// False means that the time ran out.
bool spinUntil(const std::function<bool()>& done, int milliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

/// A store signed in at a fresh fake gateway, its profile loaded.
std::shared_ptr<GatewayAccount> gatewayAccount(const std::string& leaf) {
    auto account = std::make_shared<GatewayAccount>();
    // Each leaf gets three folders, with the endings -gateway, -account and -legacy, so that the
    // server's files and the client's files stay apart.
    account->gateway = std::make_unique<cloudtest::FakeGateway>(scratch(leaf + "-gateway"));
    auto manager = std::make_shared<IvraCreditsAccountManager>(scratch(leaf + "-account"), scratch(leaf + "-legacy"),
                                                               account->gateway->base());
    // The token is saved before the store is created, so the store finds a signed-in account from
    // the start and its refresh has a token to use.
    manager->saveToken("tok-gallery");
    account->store = IvraCreditsAccountStore::create(manager, MainQueue::shared(), Clock::steady(), noBrowser);
    bool done = false;
    account->store->refresh([&] { done = true; });
    // The refresh reports through its callback, so the event loop has to run here before the
    // profile can be expected in the store.
    spinUntil([&] { return done; });
    return account;
}

// Turns an exception into a label, so that a gateway that can't start shows its reason in that one
// state while the other states are still drawn.
QWidget* failure(const std::exception& error) {
    auto* label = new QLabel(QStringLiteral("fake gateway unavailable: %1").arg(QString::fromUtf8(error.what())));
    label->setStyleSheet(QStringLiteral("color:white;"));
    return label;
}

/// Types the caps into an open editor and saves them through the gateway.
void saveCapsThroughGateway(IvraAppBudgetEditorBlock& editor, IvraCreditsAccountStore& store) {
    // The editor may be open already, as in the section state that asks for it. Toggling without
    // this test would close it.
    if (!editor.uiState()->isExpanded.get()) editor.toggleExpanded();
    // The daily cap is typed with a decimal comma and the monthly field is emptied, so one save
    // covers a localized number and a cap left blank.
    editor.uiState()->dailyLimitText.set("12,5");
    editor.uiState()->monthlyLimitText.set("");
    editor.saveCaps();
    // Both conditions matter: the notice tells that the save went through, and the refresh flag
    // that the store is no longer fetching. Stopping at the notice alone could draw the view in
    // the middle of a refresh.
    spinUntil([&] { return editor.uiState()->savedNotice->has_value() && !store.isRefreshing.get(); });
    // The condition is never true, so this runs the event loop for about 100 ms and its false
    // result is expected.
    spinUntil([] { return false; }, 100);  // the refreshed budget's re-read
}

// ---- Sign-in block ------------------------------------------------------------

GalleryState auth(std::string name, Account account, std::function<void(IvraCreditsAuthUIState&)> own = {}) {
    // Only the name and a draw function are stored here. The store and the block are made when the
    // function runs, so each language starts from the same Account and no change carries over from
    // an earlier drawing.
    return {std::move(name),
            [account, own](IvraLanguage language) -> QWidget* {
                auto store = fixedStore(account);
                auto* block = new IvraCreditsAuthBlock(store, accent, language, false, noBrowser);
                // Changes to the block's own state come after it is built and before rereadNow(),
                // which brings the widgets up to date with them in time for the drawing.
                if (own) own(*block->uiState());
                block->rereadNow();
                return keeping(block, store);
            },
            460};
}

// Starts from the default Account, lets the callback change it and returns the copy, so that a
// state can be written as one expression inside the lists below. The callback is called without a
// test and must not be empty.
Account with(const std::function<void(Account&)>& adjust) {
    Account account;
    adjust(account);
    return account;
}

// Building this list during static initialization creates no widget, which matters because widgets
// need a running QApplication. The draw functions do that work later, and by then the constants
// they use, such as accent, exist.
const GalleryRegistration authViews(GalleryView{
    "IvraCreditsAuthBlock",
    {
        auth("signedOut", Account{}),
        auth("browserPending", with([](Account& a) { a.signingIn = true; })),
        auth("browserPendingWithAddress", with([](Account& a) {
                 a.signingIn = true;
                 a.connectURL = "https://account.velloro.app/baglan";
             })),
        auth("devicePending", with([](Account& a) {
                 a.signingIn = true;
                 a.device = true;
             })),
        auth("devicePendingCopied",
             with([](Account& a) {
                 a.signingIn = true;
                 a.device = true;
             }),
             [](IvraCreditsAuthUIState& s) {
                 // These two flags belong to the block and not to the store, so they are set
                 // through its UI state and have no field in Account.
                 s.copiedCode.set(true);
                 s.showOtherOptions.set(true);
             }),
        auth("otherOptions", Account{}, [](IvraCreditsAuthUIState& s) { s.showOtherOptions.set(true); }),
        auth("codeEntry", Account{},
             [](IvraCreditsAuthUIState& s) {
                 // Both flags are set for the manual entry; the state before this one sets the
                 // first alone, so the two can be compared.
                 s.showOtherOptions.set(true);
                 s.showManualToken.set(true);
                 s.manualTokenInput.set("vlr_secret");
             }),
        auth("signedInCollapsed", with([](Account& a) { a.signedIn = true; })),
        auth("signedInSwitching", with([](Account& a) { a.signedIn = true; }),
             [](IvraCreditsAuthUIState& s) { s.showReconnectOptions.set(true); }),
    },
});

// ---- Budget summary and cap editor ---------------------------------------------

GalleryState summary(std::string name, std::optional<IvraAppBudgetStatus> status, std::vector<IvraBudgetWarning> warnings) {
    // The summary is built from plain values and not from a store, so there is nothing for
    // keeping() to hold and the block is returned as it is.
    return {std::move(name),
            [status, warnings](IvraLanguage language) -> QWidget* {
                return new IvraAppBudgetSummaryBlock(outside("Lumbra"), outsideBudget(status), outsideWarnings(warnings),
                                                     language);
            },
            420};
}

// The numbers in the names are shares of a cap: 79 of 100 is 0.79, 80 of 100 is 0.8, and 200 of
// 200 a month is 1.0, while the same state has spent 125 against a daily 10. The state without
// caps covers two forms, a missing daily limit and a monthly limit of 0. One warning spells its
// severity in capitals, so that form is drawn too.
const GalleryRegistration summaryViews(GalleryView{
    "IvraAppBudgetSummaryBlock",
    {
        summary("noBudget", std::nullopt, {{"balance", "warning", std::nullopt, "Your balance is below 2,000 credits."}}),
        summary("success-0.79", budget(100, 79, 1000, 120), {}),
        summary("warning-0.8", budget(100, 80, std::nullopt, 310.5, true), {}),
        summary("danger-1.0-capReached",
                budget(10, 125, 200, 200, true, true),
                {{"cap", "CRITICAL", "Lumbra", "Lumbra has reached its daily cap; AI requests from it are paused until tomorrow."},
                 {"balance", "warning", std::nullopt, "Your balance is below 2,000 credits."}}),
        summary("noCaps", budget(std::nullopt, 3.2, 0, 41.5), {}),
    },
});

// Works like auth(), but the callback gets the whole block and so can call its actions as well as
// set its fields. An empty callback leaves the editor as built, which is the closed state.
GalleryState editor(std::string name, Account account, std::function<void(IvraAppBudgetEditorBlock&)> adjust) {
    return {std::move(name),
            [account, adjust](IvraLanguage language) -> QWidget* {
                auto store = fixedStore(account);
                auto* block = new IvraAppBudgetEditorBlock(store, language);
                if (adjust) adjust(*block);
                block->rereadNow();
                return keeping(block, store);
            },
            420};
}

// Spending stays below both caps, 3 of 25 a day and 9 of 12.5 a month, so neither flag is set. The
// list below copies this constant during static initialization, so it has to be defined above it.
const Account cappedAccount = with([](Account& a) {
    a.signedIn = true;
    a.budget = budget(25, 3, 12.5, 9);
});

const GalleryRegistration editorViews(GalleryView{
    "IvraAppBudgetEditorBlock",
    {
        editor("closed", cappedAccount, {}),
        editor("open", cappedAccount, [](IvraAppBudgetEditorBlock& e) { e.toggleExpanded(); }),
        editor("openUnlimited", with([](Account& a) { a.signedIn = true; }),
               [](IvraAppBudgetEditorBlock& e) { e.toggleExpanded(); }),
        editor("invalid", cappedAccount,
               [](IvraAppBudgetEditorBlock& e) {
                   // The editor is opened, filled with a negative cap and saved through its own
                   // action, so what appears is the editor's own answer and not an error placed in
                   // the store.
                   e.toggleExpanded();
                   e.uiState()->dailyLimitText.set("-3");
                   e.saveCaps();
               }),
        {"gateway-saved",
         [](IvraLanguage language) -> QWidget* {
             try {
                 // The language is part of the leaf, so a cap saved while drawing one language is
                 // not found in the folders of another.
                 auto account = gatewayAccount(std::string("editor-") + std::string(language.rawValue()));
                 auto* block = new IvraAppBudgetEditorBlock(account->store, language);
                 saveCapsThroughGateway(*block, *account->store);
                 block->rereadNow();
                 // The whole gateway account is kept and not only its store, so the server stays
                 // up as long as the widget that may still talk to it.
                 return keeping(block, account);
             } catch (const std::exception& error) {
                 return failure(error);
             }
         },
         420},
    },
});

// ---- The settings card's credits section -----------------------------------------

struct SectionHost {
    // Must come before the flag, whose initializer takes this signal: members are built in the
    // order of their declaration.
    ChangeSignal changes;
    Published<bool> showBudgetEditor{changes, false};
};

// Builds the section with the editor flag it expects from its surroundings. The flag and its
// signal live in a SectionHost shared with the returned column, because the view is given them
// from outside and they must not end with this function.
QWidget* section(const std::shared_ptr<IvraCreditsAccountStore>& store, IvraLanguage language, bool editorOpen,
                 std::shared_ptr<void> owned) {
    auto host = std::make_shared<SectionHost>();
    host->showBudgetEditor.set(editorOpen);
    auto* view = new IvraCreditsAndBudgetSection(store, accent, [language] { return language; }, host->showBudgetEditor,
                                                 host->changes, noBrowser);
    // The caller gets the column and not the section, so this name is how the gateway state finds
    // the section again.
    view->setObjectName(QStringLiteral("creditsSection"));
    view->rereadNow();
    // As in the card, whose column ends in a stretch: spare height goes below the section.
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    layout->addStretch(1);
    // keeping() takes a single owner, so the host and the caller's object are tied together in one
    // pair and released together.
    return keeping(column, std::make_shared<std::pair<std::shared_ptr<SectionHost>, std::shared_ptr<void>>>(host, owned));
}

GalleryState sectionState(std::string name, Account account, bool editorOpen = false) {
    return {std::move(name),
            [account, editorOpen](IvraLanguage language) -> QWidget* {
                auto store = fixedStore(account);
                // The store is passed twice, once for the view to show and once as the object to
                // keep alive; the gateway state passes its whole account in the second place.
                return section(store, language, editorOpen, store);
            },
            680};
}

const GalleryRegistration sectionViews(GalleryView{
    "IvraCreditsAndBudgetSection",
    {
        sectionState("signedOut", Account{}),
        sectionState("signedOutWithError", with([](Account& a) {
                         a.error = [] { return ivraText("Device connection was denied.", "Cihaz bağlantısı reddedildi."); };
                     })),
        sectionState("signedInNoProfile", with([](Account& a) {
                         a.signedIn = true;
                         a.profile = false;
                         a.refreshing = true;
                     })),
        sectionState("signedIn-budget-warnings", with([](Account& a) {
                         a.signedIn = true;
                         // 8.4 of 10 is 0.84 of the daily cap, so near is set, while 41.5 of 200
                         // leaves the monthly cap far off.
                         a.budget = budget(10, 8.4, 200, 41.5, true);
                         a.warnings = {{"cap", "warning", std::string("Lumbra"), "Lumbra is near its daily cap."}};
                     })),
        sectionState("signedIn-editorOpen-critical",
                     with([](Account& a) {
                         a.signedIn = true;
                         // One step below zero, the smallest overdrawn balance; the pill's
                         // critical state uses exactly 0.
                         a.availableMicros = -1;
                         a.budget = budget(25, 3, 12.5, 9);
                         // The text comes from the real error type and not from a copy of its
                         // wording, so a change there shows up here.
                         a.error = [] { return std::string(IvraCreditsError::serverError(504, "Gateway Timeout").what()); };
                     }),
                     true),
        {"gateway-saved",
         [](IvraLanguage language) -> QWidget* {
             try {
                 auto account = gatewayAccount(std::string("section-") + std::string(language.rawValue()));
                 QWidget* column = section(account->store, language, true, account);
                 // findChild() searches for a plain QWidget by name, and the cast holds because
                 // section() gives this name only to the section it creates.
                 auto* view = static_cast<IvraCreditsAndBudgetSection*>(column->findChild<QWidget*>(QStringLiteral("creditsSection")));
                 // Without a section or an open editor the save is skipped and the column is
                 // returned as built. The editor flag is passed as true above so that there is an
                 // editor to type into.
                 if (view != nullptr && view->editorBlock() != nullptr) {
                     saveCapsThroughGateway(*view->editorBlock(), *account->store);
                     view->rereadNow();
                 }
                 return column;
             } catch (const std::exception& error) {
                 return failure(error);
             }
         },
         680},
    },
});

// ---- Header pill and wallet ---------------------------------------------------------

GalleryState pill(std::string name, Account account) {
    // The pill sits in a row that ends in a stretch, so it keeps its natural width and is not
    // pulled across the whole state. The store is tied to the row, as that is the widget handed
    // back.
    return {std::move(name),
            [account](IvraLanguage language) -> QWidget* {
                auto store = fixedStore(account);
                auto* row = new QWidget;
                auto* layout = new QHBoxLayout(row);
                layout->setContentsMargins(0, 0, 0, 0);
                auto* view = new IvraCreditsHeaderPill(store, accent, language, noBrowser);
                layout->addWidget(view);
                layout->addStretch(1);
                return keeping(row, store);
            },
            240};
}

// The states reach their levels by different fields: the healthy one keeps the default balance,
// the warning sets lowBalance along with a smaller amount, and the critical one has a balance of 0
// with lowBalance left false.
const GalleryRegistration pillViews(GalleryView{
    "IvraCreditsHeaderPill",
    {
        pill("signedOut", Account{}),
        pill("healthy", with([](Account& a) { a.signedIn = true; })),
        pill("warning-lowBalance", with([](Account& a) {
                 a.signedIn = true;
                 a.lowBalance = true;
                 a.availableMicros = 1'250'000;
             })),
        pill("critical", with([](Account& a) {
                 a.signedIn = true;
                 a.availableMicros = 0;
             })),
    },
});

// The width comes from the popover's own constant, so these states follow if the component is
// resized.
GalleryState wallet(std::string name, Account account) {
    return {std::move(name),
            [account](IvraLanguage language) -> QWidget* {
                auto store = fixedStore(account);
                auto* view = new IvraCreditsWalletPopover(store, accent, language, noBrowser);
                return keeping(view, store);
            },
            IvraCreditsWalletPopover::fixedWidth};
}

const GalleryRegistration walletViews(GalleryView{
    "IvraCreditsWalletPopover",
    {
        wallet("signedOut", Account{}),
        wallet("signedInNoProfile", with([](Account& a) {
                   a.signedIn = true;
                   a.profile = false;
               })),
        wallet("signedIn", with([](Account& a) {
                   a.signedIn = true;
                   // The only state here with a held amount, so it is the one to look at when the
                   // display of held credits changes.
                   a.heldMicros = 12'500;
                   a.budget = budget(10, 8.4, 200, 41.5, true);
                   a.warnings = {{"cap", "warning", std::string("Lumbra"), "Lumbra is near its daily cap."}};
               })),
        wallet("signedIn-refreshing-error", with([](Account& a) {
                   a.signedIn = true;
                   // A refresh and an error are set together, with the profile still present, to
                   // show how the three share the popover.
                   a.refreshing = true;
                   a.error = [] { return std::string(IvraCreditsError::serverError(504, "Gateway Timeout").what()); };
               })),
        {"gateway-saved",
         [](IvraLanguage language) -> QWidget* {
             try {
                 auto account = gatewayAccount(std::string("wallet-") + std::string(language.rawValue()));
                 auto* view = new IvraCreditsWalletPopover(account->store, accent, language, noBrowser);
                 // The editor block may be null, and then nothing is saved; the view is still
                 // reread and returned.
                 if (auto* editorBlock = view->editorBlock()) {
                     saveCapsThroughGateway(*editorBlock, *account->store);
                 }
                 view->rereadNow();
                 return keeping(view, account);
             } catch (const std::exception& error) {
                 return failure(error);
             }
         },
         IvraCreditsWalletPopover::fixedWidth},
    },
});

}  // namespace
}  // namespace ivra::gallery
