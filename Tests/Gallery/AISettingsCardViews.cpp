// Gallery states of the AI settings card over the landed stores, with a
// catalog registry that answers from the built-in catalog and an account that
// sends nothing off this machine (its gateway is a closed loopback port).

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "Gallery/GalleryRegistry.hpp"
#include "IvraKit/Cloud/AIFakeServer.hpp"
#include "IvraKit/Cloud/FakeGateway.hpp"
#include "IvraKit/Cloud/IvraAIModelRegistry.hpp"
#include "IvraKit/UI/AI/IvraAIUnifiedSettingsCard.hpp"
#include "IvraKit/UI/Credits/IvraAppBudgetEditorBlock.hpp"
#include "IvraKit/UI/Credits/IvraCreditsAndBudgetSection.hpp"

namespace ivra::gallery {
namespace {

// Gives a path below one temporary folder shared by the whole process: the static root is made on
// the first call and reused after that. The leaf itself is not created here.
std::filesystem::path scratch(const char* leaf) {
    static const std::filesystem::path root = [] {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string, and
        // `pattern` holds the real folder name afterwards. If it fails, the system's temporary
        // folder serves as the root.
        std::string pattern = (std::filesystem::temp_directory_path() / "ivra-gallery-ai-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return std::filesystem::temp_directory_path();
        return std::filesystem::path(pattern);
    }();
    return root / leaf;
}

// Replaces loading, syncing and local discovery with the values given at construction, so a card
// built on it shows the same models on each run. The base class still needs a cache folder and a
// URL; the host is under .invalid, a top-level domain reserved so that it does not resolve.
class FixedRegistry : public IvraAIModelRegistry {
public:
    FixedRegistry(IvraAIModelCatalogDocument document, std::vector<IvraAIDiscoveredLocalModel> local)
        : IvraAIModelRegistry(scratch("catalog"), "https://catalog.invalid/m.json"),
          document_(std::move(document)),
          local_(std::move(local)) {}
    IvraAICatalogState loadCurrent() override { return {document_, {}}; }
    // Ignores both arguments and answers at once with the constructor's document.
    IvraAICatalogSyncResult syncIfNeeded(bool, std::stop_token) override { return {document_, {}, false}; }
    std::vector<IvraAIDiscoveredLocalModel> discoverLocalModels(const std::string&, const std::string&,
                                                                std::stop_token) override {
        return local_;
    }

private:
    IvraAIModelCatalogDocument document_;
    std::vector<IvraAIDiscoveredLocalModel> local_;
};

// The flag alone decides whether a saved token exists, so a signed-in state needs no token file on
// disk.
class FixedAccount : public IvraCreditsAccountManager {
public:
    explicit FixedAccount(bool signedIn)
        : IvraCreditsAccountManager(scratch("account"), scratch("legacy"), "http://127.0.0.1:9"), signedIn_(signedIn) {}
    std::optional<std::string> savedToken() override {
        return signedIn_ ? std::optional<std::string>("gallery") : std::nullopt;
    }

private:
    bool signedIn_;
};

// Returns one or two models: the first catalog entry that has an Ollama tag, if there is one, and
// then a model with no catalog entry. Together they cover a discovered model with catalog data and
// one without.
std::vector<IvraAIDiscoveredLocalModel> foundModels(const IvraAIModelCatalogDocument& document) {
    std::vector<IvraAIDiscoveredLocalModel> found;
    for (const auto& model : document.models) {
        if (model.localSpecs && model.localSpecs->ollamaTag) {
            found.push_back({"ollama:" + *model.localSpecs->ollamaTag, "ollama", *model.localSpecs->ollamaTag,
                             model.displayName, 4'700'000'000, model});
            // One linked model is enough; without the break each tagged catalog entry would be
            // listed as installed.
            break;
        }
    }
    // The empty last field marks a model the catalog does not know, so its display name is just
    // its tag.
    found.push_back({"lmstudio:mystery-7b-instruct", "lmstudio", "mystery-7b-instruct", "mystery-7b-instruct",
                     4'368'000'000, std::nullopt});
    return found;
}

/// The catalog's own texts, as the markup sweep wants them.
IvraAIModelCatalogDocument outsideCatalog(IvraAIModelCatalogDocument document) {
    // `document` is a by-value copy, so the caller's catalog keeps its plain texts. Fields not
    // assigned here, such as the local specs, pass through unchanged.
    document.catalogVersion = outside(document.catalogVersion);
    for (auto& model : document.models) {
        model.displayName = outside(model.displayName);
        model.summary.en = outside(model.summary.en);
        model.summary.tr = outside(model.summary.tr);
    }
    return document;
}

// The inputs of one gallery state. The defaults describe a signed-out card with no local models,
// and each state overrides just what it is about.
struct CardSetup {
    bool signedIn = false;
    bool localFound = false;
    IvraAIProvider provider = IvraAIProvider::velloroCredits;
    // Empty leaves the model that IvraAIConfig chose for the provider.
    std::string model;
    IvraAIModelFilterCategory category = IvraAIModelFilterCategory::all;
    std::string query;
    bool showAllModels = true;
    bool showOwnKey = true;
    bool showAdvanced = false;
};

// Returns a named state whose builder makes a fresh card, with its own stores and config, on each
// call. The builder captures `setup` by value because it outlives this function's parameters.
GalleryState card(std::string name, CardSetup setup) {
    return {std::move(name),
            [setup](IvraLanguage language) -> QWidget* {
                const auto document = outsideCatalog(IvraAIModelRegistry::loadBundledFallback());
                const auto local = setup.localFound ? foundModels(document) : std::vector<IvraAIDiscoveredLocalModel>{};
                auto catalog = IvraAIModelCatalogStore::create(std::make_shared<FixedRegistry>(document, local));
                // The stores are filled directly, so no refresh has to finish before the card is
                // built. The registry holds the same document and models, so asking it again gives
                // matching data.
                catalog->document.set(document);
                catalog->discoveredLocalModels.set(local);
                auto credits = IvraCreditsAccountStore::create(std::make_shared<FixedAccount>(setup.signedIn));
                credits->isSignedIn.set(setup.signedIn);
                auto config = std::make_shared<IvraAIConfig>(setup.provider);
                if (!setup.model.empty()) config->model = setup.model;
                // Both closures share one config through the shared_ptr: an edit written by the
                // card is what the next read returns, and the config lives as long as either
                // closure.
                ui::IvraAIConfigBinding binding{[config] { return *config; },
                                                [config](const IvraAIConfig& next) { *config = next; }};
                auto* view = new ui::IvraAIUnifiedSettingsCard(binding, setup.signedIn, [](const std::string&) {},
                                                               [] {}, nullptr, QColor(96, 165, 250), language, credits,
                                                               catalog);
                view->uiState().selectedCategory.set(setup.category);
                view->uiState().searchQuery.set(setup.query);
                view->uiState().showAllModels.set(setup.showAllModels);
                view->uiState().showOwnKeySection.set(setup.showOwnKey);
                view->uiState().showAdvancedSettings.set(setup.showAdvanced);
                // Comes after the five UI fields are set, so the reread finds the state this entry
                // is meant to show.
                view->rereadNow();
                return view;
            },
            720};
}

// Starts from the defaults and lets the callback change single fields, so an entry in the list
// below can be written as one expression.
CardSetup setup(const std::function<void(CardSetup&)>& adjust) {
    CardSetup result;
    adjust(result);
    return result;
}

// ---- Against the python fake servers: the credits gateway and the catalog host ----

struct FakeServers {
    std::unique_ptr<cloudtest::FakeGateway> gateway;
    std::unique_ptr<aitest::AIFakeServer> catalogHost;
};

// Runs the Qt event loop until `done` holds, or returns false once the time is up. Blocking
// instead would hold back the events that the awaited work may depend on. The condition is tested
// before the clock, so work that finishes at the deadline still counts as done.
bool spinUntil(const std::function<bool()>& done, int milliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        // Each pass is limited to 20 ms so that a busy queue cannot put off the next check of
        // `done` and the clock for long.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

/// The card signed in at the fake gateway, its catalog downloaded from the fake catalog host,
/// and this app's caps saved through the card's own editor.
QWidget* cardAgainstFakeServers(IvraLanguage language) {
    // The language is part of each folder name, so cards built for different languages do not
    // share a token, caps or a downloaded catalog.
    const std::string leaf = "servers-" + std::string(language.rawValue());
    const auto dir = [&leaf](const char* suffix) {
        const auto path = scratch("servers") / (leaf + suffix);
        std::filesystem::create_directories(path);
        return path;
    };
    auto servers = std::make_shared<FakeServers>();
    try {
        servers->gateway = std::make_unique<cloudtest::FakeGateway>(dir("-gateway"));
        // The catalog host serves the repository's default catalog as it is; these texts do not go
        // through outsideCatalog. The servers must be up before the manager and registry below,
        // which take their addresses from them.
        std::ifstream bundled(LUMBRA_SOURCE_DIR "/Resources/ai-models-default.json");
        std::stringstream catalogText;
        catalogText << bundled.rdbuf();
        servers->catalogHost = std::make_unique<aitest::AIFakeServer>(
            json::Value{{"/models.json", aitest::route(catalogText.str(), 200, {{"Content-Type", "application/json"}})}});
    } catch (const std::exception& error) {
        // A server that cannot start becomes a label with the reason, so the gallery still gets a
        // widget for this state.
        return new QLabel(QStringLiteral("fake servers unavailable: %1").arg(QString::fromUtf8(error.what())));
    }
    const cloud::UrlOpener noBrowser = [](const std::string&) {};
    auto manager = std::make_shared<IvraCreditsAccountManager>(dir("-account"), dir("-legacy"),
                                                               servers->gateway->base());
    // Saved before the store is created and refreshed, so the token is already in place for both.
    manager->saveToken("tok-gallery");
    auto credits = IvraCreditsAccountStore::create(manager, MainQueue::shared(), Clock::steady(), noBrowser);
    auto registry = std::make_shared<IvraAIModelRegistry>(dir("-catalog"), servers->catalogHost->url("/models.json"));
    auto catalog = IvraAIModelCatalogStore::create(registry);
    bool refreshed = false;
    credits->refresh([&] { refreshed = true; });
    catalog->refresh(true, false);
    // Both refreshes are started before the wait, which ends when the credits callback has run and
    // the catalog is no longer syncing. The result is not checked: after 10 seconds the card is
    // built with whatever has arrived.
    spinUntil([&] { return refreshed && !catalog->isSyncing.get(); });

    auto config = std::make_shared<IvraAIConfig>(IvraAIProvider::velloroCredits);
    ui::IvraAIConfigBinding binding{[config] { return *config; }, [config](const IvraAIConfig& next) { *config = next; }};
    auto* view = new ui::IvraAIUnifiedSettingsCard(binding, false, [](const std::string&) {}, [] {}, nullptr,
                                                   QColor(96, 165, 250), language, credits, catalog);
    view->uiState().showAllModels.set(false);
    view->uiState().showOwnKeySection.set(false);
    view->uiState().showBudgetEditor.set(true);
    view->rereadNow();
    view->creditsSection()->rereadNow();
    // The editor is asked for after showBudgetEditor is set and both rereads have run. If there is
    // still no block, the card is shown without saved caps.
    if (auto* editor = view->creditsSection()->editorBlock()) {
        editor->toggleExpanded();
        editor->uiState()->dailyLimitText.set("12,5");
        editor->saveCaps();
        // Waits for the saved notice and for any credits refresh to end, so the rereads below pick
        // up settled values.
        spinUntil([&] { return editor->uiState()->savedNotice->has_value() && !credits->isRefreshing.get(); });
    }
    view->rereadNow();
    view->creditsSection()->rereadNow();
    // The servers and stores live as long as the card.
    auto* kept = new std::shared_ptr<void>(std::make_shared<std::tuple<std::shared_ptr<FakeServers>,
                                                                       std::shared_ptr<IvraCreditsAccountStore>,
                                                                       std::shared_ptr<IvraAIModelCatalogStore>>>(
        servers, credits, catalog));
    // `kept` holds the servers and both stores, which would otherwise lose this function's
    // references on return. QObject emits destroyed from its base destructor, after the card's own
    // destructor has run, so the card can still use them while it is torn down.
    QObject::connect(view, &QObject::destroyed, [kept] { delete kept; });
    return view;
}

// Constructed during static initialisation: the card() and setup() calls run then, but the
// builders inside the states do not, so no widget is created before a QApplication exists.
const GalleryRegistration cardViews(GalleryView{
    "IvraAIUnifiedSettingsCard",
    {
        card("signedOut-noLocal", CardSetup{}),
        card("signedIn-localFound", setup([](CardSetup& s) {
                 s.signedIn = true;
                 s.localFound = true;
             })),
        card("filtered-installed", setup([](CardSetup& s) {
                 // Local models are present here; "filtered-none" below uses the same category
                 // without them and so covers the case where nothing was discovered.
                 s.localFound = true;
                 s.provider = IvraAIProvider::ollamaLocal;
                 s.category = IvraAIModelFilterCategory::installed;
                 s.showOwnKey = false;
             })),
        card("searched", setup([](CardSetup& s) {
                 s.signedIn = true;
                 s.model = "velloro-auto";
                 // The spaces and capitals are part of the case: card() passes the query on
                 // untouched, so any trimming or case folding is left to the card.
                 s.query = "  FAST ";
                 s.showOwnKey = false;
             })),
        card("filtered-none", setup([](CardSetup& s) {
                 s.category = IvraAIModelFilterCategory::installed;
                 s.showOwnKey = false;
             })),
        card("ownKey-advanced", setup([](CardSetup& s) {
                 // showOwnKey keeps its default of true, so the own-key and advanced sections are
                 // open together while the full model list is closed.
                 s.provider = IvraAIProvider::openAI;
                 s.showAllModels = false;
                 s.showAdvanced = true;
             })),
        {"fakeServers-signedIn-capsSaved", cardAgainstFakeServers, 720},
    },
});

}  // namespace
}  // namespace ivra::gallery
