// Gallery states of the AI settings card over the landed stores, with a
// catalog registry that answers from the built-in catalog and an account that
// sends nothing off this machine (its gateway is a closed loopback port).

#include <filesystem>
#include <functional>
#include <memory>

#include "Gallery/GalleryRegistry.hpp"
#include "IvraKit/Cloud/IvraAIModelRegistry.hpp"
#include "IvraKit/UI/AI/IvraAIUnifiedSettingsCard.hpp"

namespace ivra::gallery {
namespace {

std::filesystem::path scratch(const char* leaf) {
    static const std::filesystem::path root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "ivra-gallery-ai-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return std::filesystem::temp_directory_path();
        return std::filesystem::path(pattern);
    }();
    return root / leaf;
}

class FixedRegistry : public IvraAIModelRegistry {
public:
    FixedRegistry(IvraAIModelCatalogDocument document, std::vector<IvraAIDiscoveredLocalModel> local)
        : IvraAIModelRegistry(scratch("catalog"), "https://catalog.invalid/m.json"),
          document_(std::move(document)),
          local_(std::move(local)) {}
    IvraAICatalogState loadCurrent() override { return {document_, {}}; }
    IvraAICatalogSyncResult syncIfNeeded(bool, std::stop_token) override { return {document_, {}, false}; }
    std::vector<IvraAIDiscoveredLocalModel> discoverLocalModels(const std::string&, const std::string&,
                                                                std::stop_token) override {
        return local_;
    }

private:
    IvraAIModelCatalogDocument document_;
    std::vector<IvraAIDiscoveredLocalModel> local_;
};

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

std::vector<IvraAIDiscoveredLocalModel> foundModels(const IvraAIModelCatalogDocument& document) {
    std::vector<IvraAIDiscoveredLocalModel> found;
    for (const auto& model : document.models) {
        if (model.localSpecs && model.localSpecs->ollamaTag) {
            found.push_back({"ollama:" + *model.localSpecs->ollamaTag, "ollama", *model.localSpecs->ollamaTag,
                             model.displayName, 4'700'000'000, model});
            break;
        }
    }
    found.push_back({"lmstudio:mystery-7b-instruct", "lmstudio", "mystery-7b-instruct", "mystery-7b-instruct",
                     4'368'000'000, std::nullopt});
    return found;
}

struct CardSetup {
    bool signedIn = false;
    bool localFound = false;
    IvraAIProvider provider = IvraAIProvider::velloroCredits;
    std::string model;
    IvraAIModelFilterCategory category = IvraAIModelFilterCategory::all;
    std::string query;
    bool showAllModels = true;
    bool showOwnKey = true;
    bool showAdvanced = false;
};

GalleryState card(std::string name, CardSetup setup) {
    return {std::move(name),
            [setup](IvraLanguage language) -> QWidget* {
                const auto document = IvraAIModelRegistry::loadBundledFallback();
                const auto local = setup.localFound ? foundModels(document) : std::vector<IvraAIDiscoveredLocalModel>{};
                auto catalog = IvraAIModelCatalogStore::create(std::make_shared<FixedRegistry>(document, local));
                catalog->document.set(document);
                catalog->discoveredLocalModels.set(local);
                auto credits = IvraCreditsAccountStore::create(std::make_shared<FixedAccount>(setup.signedIn));
                credits->isSignedIn.set(setup.signedIn);
                auto config = std::make_shared<IvraAIConfig>(setup.provider);
                if (!setup.model.empty()) config->model = setup.model;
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
                view->rereadNow();
                return view;
            },
            720};
}

CardSetup setup(const std::function<void(CardSetup&)>& adjust) {
    CardSetup result;
    adjust(result);
    return result;
}

const GalleryRegistration cardViews(GalleryView{
    "IvraAIUnifiedSettingsCard",
    {
        card("signedOut-noLocal", CardSetup{}),
        card("signedIn-localFound", setup([](CardSetup& s) {
                 s.signedIn = true;
                 s.localFound = true;
             })),
        card("filtered-installed", setup([](CardSetup& s) {
                 s.localFound = true;
                 s.provider = IvraAIProvider::ollamaLocal;
                 s.category = IvraAIModelFilterCategory::installed;
                 s.showOwnKey = false;
             })),
        card("searched", setup([](CardSetup& s) {
                 s.signedIn = true;
                 s.model = "velloro-auto";
                 s.query = "  FAST ";
                 s.showOwnKey = false;
             })),
        card("filtered-none", setup([](CardSetup& s) {
                 s.category = IvraAIModelFilterCategory::installed;
                 s.showOwnKey = false;
             })),
        card("ownKey-advanced", setup([](CardSetup& s) {
                 s.provider = IvraAIProvider::openAI;
                 s.showAllModels = false;
                 s.showAdvanced = true;
             })),
    },
});

}  // namespace
}  // namespace ivra::gallery
