// Text from a server, a catalog, a sibling app or a file reaches Qt as text:
// every place of the kit's views that shows such a text is fed one that looks
// like markup (an image tag on a FIFO, a heading) and must hand it to Qt as
// plain text, in its label or in its tooltip.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>

#include <functional>
#include <memory>

#include "IvraKit/Cloud/IvraAIModelRegistry.hpp"
#include "IvraKit/TestSupport.hpp"
#include "IvraKit/UI/AI/IvraAIUnifiedSettingsCard.hpp"
#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"
#include "IvraKit/UI/Credits/IvraAppBudgetSummaryBlock.hpp"
#include "IvraKit/UI/Credits/IvraCreditsAuthBlock.hpp"
#include "IvraKit/UI/Credits/IvraCreditsHeaderPill.hpp"
#include "IvraKit/UI/Credits/IvraCreditsWalletPopover.hpp"
#include "IvraKit/UI/Feedback/IvraFeedbackSheet.hpp"
#include "IvraKit/UI/Suite/IvraSuiteWidgets.hpp"
#include "IvraKit/UI/Theme/IvraPlainText.hpp"
#include "IvraKitUI/HostileText.hpp"

namespace ivra::ui {
namespace {

using testing::accessibleTextsWithJoinerUnder;
using testing::HostileFifo;
using testing::labelRendersMarkup;
using testing::markupRenderedUnder;
using testing::placesShowing;
using testing::toolTipAsRead;
using testing::toolTipRendersMarkup;
using namespace suite;

QString q(const std::string& text) { return QString::fromStdString(text); }

// One folder for the whole test program, made at first use and kept until exit. Its users keep
// apart by taking different subfolders: account, legacy and catalog.
ivra::testing::ScratchFolder& scratch() {
    static ivra::testing::ScratchFolder folder;
    return folder;
}

/// An account manager whose gateway is a closed loopback port: nothing leaves this machine.
std::shared_ptr<IvraCreditsAccountStore> fixedStore(const std::function<void(IvraCreditsAccountStore&)>& fill) {
    // The main queue is looked up when this runs, so it must be called after SetUp has installed
    // the Qt queue. The makers in the table are called from the test body, which keeps that order.
    auto manager = std::make_shared<IvraCreditsAccountManager>(scratch().path() / "account", scratch().path() / "legacy",
                                                               "http://127.0.0.1:9");
    auto store = IvraCreditsAccountStore::create(manager, MainQueue::shared(), Clock::steady(), [](const std::string&) {});
    // The state is filled in before the store is handed out, so a view built on it finds
    // everything in place at its first reading.
    fill(*store);
    return store;
}

// Builds the profile completely before setting it, so anything watching the store sees a single
// finished change. An empty `warning` leaves the budget warnings unset, and the e-mail is then the
// only outside text in the profile.
void signedInAs(IvraCreditsAccountStore& store, const std::string& email, const std::string& warning = {}) {
    store.isSignedIn.set(true);
    IvraCreditAccountProfile profile;
    profile.email = email;
    profile.availableMicros = 2'500'000;
    if (!warning.empty()) profile.budgetWarnings = std::vector<IvraBudgetWarning>{{"balance", "warning", std::nullopt, warning}};
    store.profile.set(profile);
}

// Serves one given document for both loading and syncing, so the views under test see exactly the
// texts put into it, whatever was stored before.
class FixedRegistry : public IvraAIModelRegistry {
public:
    // The ".invalid" ending is reserved and never resolves, so even a request that got past the
    // overrides below would reach no server.
    explicit FixedRegistry(IvraAIModelCatalogDocument document)
        : IvraAIModelRegistry(scratch().path() / "catalog", "https://catalog.invalid/m.json"), document_(std::move(document)) {}
    IvraAICatalogState loadCurrent() override { return {document_, {}}; }
    IvraAICatalogSyncResult syncIfNeeded(bool, std::stop_token) override { return {document_, {}, false}; }
    std::vector<IvraAIDiscoveredLocalModel> discoverLocalModels(const std::string&, const std::string&,
                                                                std::stop_token) override {
        // No local models are reported, so the card's rows do not depend on what is installed on
        // the machine running the test.
        return {};
    }

private:
    IvraAIModelCatalogDocument document_;
};

/// The settings card over a catalog whose version, model names and summaries carry `text`.
QWidget* aiCard(const std::string& text) {
    // Starts from the bundled catalog so that ids and all other fields are realistic, then
    // replaces only the texts that are displayed.
    auto document = IvraAIModelRegistry::loadBundledFallback();
    document.catalogVersion = text;
    for (auto& model : document.models) {
        // The id stays in front, which keeps the names different from each other while each one
        // contains the text.
        model.displayName = model.id + " " + text;
        model.summary = IvraAILocalizedText{text, text};
    }
    auto catalog = IvraAIModelCatalogStore::create(std::make_shared<FixedRegistry>(document));
    // Set directly on the store, so the card finds the catalog without waiting for a load.
    catalog->document.set(document);
    auto credits = fixedStore([](IvraCreditsAccountStore&) {});
    auto config = std::make_shared<IvraAIConfig>(IvraAIProvider::velloroCredits);
    config->model = "custom " + text;  // a model the catalog does not list: the capsule names it as saved
    // Both closures share ownership of the configuration, so it lives as long as the binding and a
    // change written by one is read by the other.
    IvraAIConfigBinding binding{[config] { return *config; }, [config](const IvraAIConfig& next) { *config = next; }};
    auto* card = new IvraAIUnifiedSettingsCard(binding, false, [](const std::string&) {}, [] {}, nullptr,
                                               QColor(96, 165, 250), IvraLanguage::en, credits, catalog);
    // Set before the card is reread, so that this reading already takes the full list into
    // account.
    card->uiState().showAllModels.set(true);
    card->rereadNow();
    // The card outlives this function's handles: the stores stay with it.
    auto* kept = new std::pair<decltype(catalog), decltype(credits)>(catalog, credits);
    // QObject emits destroyed from its own destructor, after the card's destructor has finished.
    // The two stores are therefore still alive during the card's entire teardown and are released
    // right after it.
    QObject::connect(card, &QObject::destroyed, [kept] { delete kept; });
    return card;
}

// Replaces the clipboard and the file chooser with stubs that return nothing, so no dialog opens
// and the screenshot set below is the only one in the sheet.
QWidget* feedbackSheet(const std::string& text) {
    IvraFeedbackSheetServices services;
    services.readClipboard = [] { return std::optional<IvraFeedbackScreenshot>(); };
    services.chooseFiles = [](QWidget*) { return std::vector<std::filesystem::path>{}; };
    auto* sheet = new IvraFeedbackSheet("Lumbra", IvraAppVersion{"1.2.0", "7"}, IvraProductPalette::deepCobalt,
                                        IvraLanguage::en, std::nullopt, {}, nullptr, services);
    IvraFeedbackScreenshot shot;
    // The text becomes the file name. The added ending does not matter to the test, which looks
    // for the text inside the tooltip and not for an equal one.
    shot.filename = text + ".png";
    shot.mimeType = "image/png";
    // Set after the sheet has been built, so the remove button comes from the sheet reacting to a
    // change of state, not from its constructor.
    sheet->uiState().screenshots.set(std::vector<IvraFeedbackScreenshot>{shot});
    return sheet;
}

// The same detail goes into both languages, so the banner shows it whichever one it reads. Step 2
// of 4 agrees with the fraction 0.5.
PellixOffloadLiveProgress offload(const std::string& detail) {
    PellixOffloadLiveProgress progress;
    progress.isRunning = true;
    progress.stepIndex = 2;
    progress.totalSteps = 4;
    progress.fractionCompleted = 0.5;
    progress.phaseTitleEN = "Freezing idle apps";
    progress.phaseTitleTR = "Pasif uygulamalar donduruluyor";
    progress.detailEN = detail;
    progress.detailTR = detail;
    progress.livePressure = "normal";
    return progress;
}

// Says where the test must look. Rows of a list are not widgets, so their tooltips are read from
// the item model and need a case of their own.
enum class Shows { label, toolTip, rowToolTip };

// One row for each place that shows outside text. `make` returns a new widget without an owner,
// which the test takes over; it is called again for every hostile text, so no view carries state
// from the one before.
struct Place {
    const char* name;
    Shows shows;
    std::function<QWidget*(const std::string&)> make;
    /// The object that must be among the places showing the text (empty: any).
    const char* objectName = "";
};

// A view that starts to show outside text is covered by adding a row here. `objectName` is worth
// filling in when a view shows the text in several places, since otherwise any one of them
// satisfies the test.
const std::vector<Place>& places() {
    static const std::vector<Place> table = {
        {"budget summary title", Shows::label,
         [](const std::string& text) {
             IvraAppBudgetStatus status;
             status.app = text;
             status.dailyLimitCredits = 100;
             status.spentTodayCredits = 10;
             return new IvraAppBudgetSummaryBlock(text, status, {}, IvraLanguage::en);
         }},
        {"budget summary without a budget", Shows::label,
         [](const std::string& text) { return new IvraAppBudgetSummaryBlock(text, std::nullopt, {}, IvraLanguage::en); }},
        {"device user code", Shows::label,
         [](const std::string& text) {
             // Only the user code carries the hostile text; the addresses beside it are ordinary.
             // The store is marked as signing in, with the pending code set along with it.
             auto store = fixedStore([&](IvraCreditsAccountStore& s) {
                 s.isSigningIn.set(true);
                 s.pendingDeviceSignIn.set(
                     IvraDeviceSignInStart{"dev", text, "https://portal.example/device", "https://portal.example/d", 600, 5});
             });
             auto* block = new IvraCreditsAuthBlock(store, QColor(96, 165, 250), IvraLanguage::en, false, {});
             block->rereadNow();
             return block;
         },
         "userCode"},
        {"AI card catalog status line", Shows::label, aiCard, "catalogStatusLine"},
        {"AI card active capsule", Shows::label, aiCard, "activeModelCapsule"},
        {"AI card model rows", Shows::rowToolTip, aiCard},
        {"header pill", Shows::toolTip,
         [](const std::string& text) {
             // The text appears as the e-mail and again inside a warning, after "Low: ", so markup
             // that does not stand at the start of a line is tried as well.
             auto store = fixedStore([&](IvraCreditsAccountStore& s) { signedInAs(s, text, "Low: " + text); });
             auto* pill = new IvraCreditsHeaderPill(store, QColor(96, 165, 250), IvraLanguage::en);
             pill->rereadNow();
             return pill;
         }},
        {"wallet e-mail", Shows::toolTip,
         [](const std::string& text) {
             // No warning is passed, so a tooltip that contains the text can only have it from the
             // e-mail.
             auto store = fixedStore([&](IvraCreditsAccountStore& s) { signedInAs(s, text); });
             auto* wallet = new IvraCreditsWalletPopover(store, QColor(96, 165, 250), IvraLanguage::en, {});
             wallet->rereadNow();
             return wallet;
         }},
        {"offload banner sibling detail", Shows::toolTip,
         [](const std::string& text) { return new IvraOffloadProgressBanner(offload(text), IvraLanguage::en, false); }},
        {"gauge card pool names", Shows::toolTip,
         [](const std::string& text) {
             // The count of one matches the single name in the list, so the card gets a consistent
             // summary whose only outside text is that name.
             IvraVirtualMemorySummary summary;
             summary.mountedRAMDiskCount = 1;
             summary.ramDiskTotalBytes = 2'000'000'000;
             summary.ramDiskNames = {text};
             return new IvraVirtualMemoryGaugeCard(summary, IvraLanguage::en, IvraGlassTokens::accentCyan,
                                                          IvraSuiteApp::lumbra, {}, IvraSuiteCommandPort{});
         }},
        {"feedback sheet remove button", Shows::toolTip, feedbackSheet, "removeScreenshotButton"},
    };
    return table;
}

class OutsideText : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be read before the Qt queue is installed, because afterwards shared() would no
        // longer return the earlier one.
        previousQueue_ = MainQueue::shared();
        QtMainQueue::installForApplication();
    }
    // Puts the earlier queue back so that other tests in the same program do not run on the Qt
    // queue.
    void TearDown() override { MainQueue::install(previousQueue_); }

private:
    std::shared_ptr<MainQueue> previousQueue_;
};

TEST_F(OutsideText, EveryKitPlaceHandsTextsThatLookLikeMarkupToQtAsPlainText) {
    // Taken before any view exists. The clean-up at the end deletes only what is not in this list.
    const QWidgetList before = QApplication::topLevelWidgets();
    HostileFifo fifo;
    // Without a working FIFO, the count of zero opens checked at the end would prove nothing.
    ASSERT_TRUE(fifo.ready());
    for (const Place& place : places()) {
        for (const std::string& text : fifo.texts()) {
            SCOPED_TRACE(std::string(place.name) + ": " + text);
            // The view is destroyed at the end of each round, before the next one is made.
            std::unique_ptr<QWidget> view(place.make(text));
            view->resize(720, 900);
            view->show();
            // Delivers the layout, paint and queued updates, so the checks below look at the view
            // as a user would see it.
            QApplication::processEvents();
            const QString marker = q(text);
            const auto shown = placesShowing(view.get(), marker);
            // Generic because the labels and the tooltip widgets come as lists of different
            // pointer types. A place without an object name accepts any finder.
            const auto named = [&](const auto& widgets) {
                if (*place.objectName == '\0') return true;
                for (const QWidget* widget : widgets)
                    if (widget->objectName() == QLatin1String(place.objectName)) return true;
                return false;
            };
            switch (place.shows) {
            case Shows::label:
                // An empty list would let the loop below pass without checking anything, so
                // finding the text at all is required first.
                ASSERT_FALSE(shown.labels.empty()) << "no label shows the text";
                EXPECT_TRUE(named(shown.labels)) << place.objectName << " does not show the text";
                for (const QLabel* label : shown.labels) {
                    // A QLabel starts with Qt::AutoText, which guesses from the content. The
                    // format has to be set to plain text explicitly, not merely happen to come out
                    // that way.
                    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
                    EXPECT_FALSE(labelRendersMarkup(*label));
                }
                break;
            case Shows::toolTip:
                ASSERT_FALSE(shown.tooltips.empty()) << "no tooltip quotes the text";
                EXPECT_TRUE(named(shown.tooltips)) << place.objectName << " does not quote the text";
                // A widget's tooltip has no text format to set: Qt decides from the string whether
                // it is rich text. The string itself must therefore no longer look like markup.
                for (const QWidget* widget : shown.tooltips) {
                    EXPECT_FALSE(toolTipRendersMarkup(widget->toolTip())) << widget->toolTip().toStdString();
                    // Assistive technology is told the text as written.
                    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(widget));
                    ASSERT_NE(accessible, nullptr);
                    EXPECT_EQ(accessible->text(QAccessible::Description), toolTipAsRead(widget->toolTip()));
                }
                break;
            case Shows::rowToolTip: {
                int rows = 0;
                for (const auto* list : view->findChildren<QAbstractItemView*>()) {
                    // Goes through the model and not the visible rows, so rows scrolled out of
                    // sight are checked too.
                    for (int row = 0; row < list->model()->rowCount(); ++row) {
                        const QString tip = list->model()->index(row, 0).data(Qt::ToolTipRole).toString();
                        // Compared in the form a reader sees, because the joiners placed in the
                        // tooltip would break up a direct search for the text. Rows that do not
                        // quote it are passed over.
                        if (!toolTipAsRead(tip).contains(marker)) continue;
                        ++rows;
                        EXPECT_FALSE(toolTipRendersMarkup(tip)) << tip.toStdString();
                    }
                }
                // The loops above also pass when no row matches, so at least one match is demanded
                // here.
                EXPECT_GT(rows, 0) << "no row's tooltip quotes the text";
                break;
            }
            }
            // Runs for every kind of place and covers the whole view, so markup rendered somewhere
            // other than the named place is found as well.
            EXPECT_TRUE(markupRenderedUnder(view.get()).isEmpty())
                << markupRenderedUnder(view.get()).join(QLatin1Char('\n')).toStdString();
            // The joiners are meant for tooltips on screen only. None may be left in the texts
            // offered to assistive technology.
            EXPECT_TRUE(accessibleTextsWithJoinerUnder(view.get()).isEmpty())
                << accessibleTextsWithJoinerUnder(view.get()).join(QLatin1Char('\n')).toStdString();
        }
    }
    // Gives work still queued by the last view a chance to run before the opens are counted.
    QApplication::processEvents();
    EXPECT_EQ(fifo.opens(), 0) << "Qt opened the file an image tag named";
    // Windows the views made for themselves (popups, sheets) go with them, so later tests find none.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The deferred deletions were carried out first, so windows already scheduled for deletion are
    // not in this list.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (!before.contains(widget)) delete widget;
}

TEST(OutsideTextRule, ATooltipOfMarkupLooksTheSameAndIsNoLongerMarkup) {
    const QFont font;
    const QFontMetrics metrics(font);
    // The samples cover a tag at the start, after spaces and on a second line, entities mixed with
    // tags, document and XML headers, and letters outside ASCII.
    for (const QString& text : {QStringLiteral("<img src=\"/dev/zero\">"), QStringLiteral("  <h1>Big</h1> and more"),
                               QStringLiteral("a &lt;b&gt; c <b>d</b>"), QStringLiteral("<!DOCTYPE html><p>x</p>"),
                               QStringLiteral("<?xml version=\"1.0\"?><img src=x>"),
                               QStringLiteral("first line\n<h1>second</h1>"), QStringLiteral("<h1>é ğ ş</h1>\n<b>x</b>")}) {
        SCOPED_TRACE(text.toStdString());
        const QString tip = ivraPlainToolTip(text);
        // This is the test Qt applies to a string of unknown format, so a false answer means the
        // tooltip is drawn as plain text.
        EXPECT_FALSE(Qt::mightBeRichText(tip));
        // Removing the joiners must give back the exact input, with leading spaces, line breaks
        // and undecoded entities.
        EXPECT_EQ(toolTipAsRead(tip), text);
        // The joiners take no room: the tooltip reads and measures as the text.
        EXPECT_EQ(metrics.horizontalAdvance(tip), metrics.horizontalAdvance(text));
    }
    // Text that Qt would not take for markup must come back unchanged, with no joiner added. That
    // includes a lone "<" followed by a space, and the empty string.
    for (const QString& text : {QStringLiteral("IMG_0412.jpg"), QStringLiteral("a < 3"), QString(),
                               QStringLiteral("Virtual Memory active — click to open Pellix")})
        EXPECT_EQ(ivraPlainToolTip(text), text) << text.toStdString();
}

}  // namespace
}  // namespace ivra::ui
