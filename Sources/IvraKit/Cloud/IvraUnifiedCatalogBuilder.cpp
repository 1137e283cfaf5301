/*
 * Merges three sources into one sorted list of model rows: a built-in table of managed routes, the
 * models found on this computer, and the catalog document. buildRows goes through them in that
 * order and shares one set of lower-cased keys between the passes, so the earlier source wins when
 * two describe the same model. Number bands in the sort priority then arrange the groups. The rows
 * can afterwards be narrowed by a category and a search text through matches(), and the categories
 * have fixed text forms besides their translated titles.
 */
#include "IvraKit/Cloud/IvraUnifiedCatalogBuilder.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "IvraKit/Cloud/IvraAISettingsPresentation.hpp"
#include "IvraKit/Formatting/TrimmedText.hpp"
#include "IvraKit/Foundation/Unicode.hpp"
#include "IvraKit/Localization/IvraText.hpp"

namespace ivra {

namespace {

// Keys and search texts both go through here, so upper and lower case make no difference in
// lookups and searches.
std::string lc(std::string_view text) { return unicode::lowercased(text); }

struct ManagedRoute {
    std::string_view routeId;
    std::string_view nameEn;
    std::string_view nameTr;
    bool isAutoRouter;
    std::int64_t contextWindow;
    bool vision;
    bool reasoning;
    std::string_view summaryEn;
    std::string_view summaryTr;
    std::vector<std::string> tags;
    std::int64_t order;
};

// Built on the first call and then shared. The views point to string literals, which live as long
// as the program.
const std::vector<ManagedRoute>& managedRoutes() {
    static const std::vector<ManagedRoute> routes = {
        {"velloro-auto", "Velloro Auto (Smart Cost Router)", "Velloro Auto (Akıllı Maliyet Yönlendirici)", true, 200000,
         true, true,
         "Automatically routes each prompt to the best price/quality model on your shared Velloro Credits.",
         "Her istemi görev zorluğuna göre en verimli fiyat/kalite modeline otomatik yönlendirir.",
         {"velloro", "auto", "router", "smart", "credits", "recommended"}, 0},
        {"velloro-agent-pro", "Velloro Agent Pro", "Velloro Agent Pro", false, 200000, true, true,
         "High-capability managed model for complex reasoning, coding, and multi-step agent tasks.",
         "Karmaşık akıl yürütme, kodlama ve çok adımlı ajan görevleri için üst seviye yönetilen model.",
         {"velloro", "agent", "pro", "coding", "vision", "tools"}, 1},
        {"velloro-doc-fast", "Velloro Doc Fast", "Velloro Doc Fast", false, 128000, true, false,
         "Ultra-fast, low-cost managed model tuned for summaries, translations, email drafts, and documents.",
         "Özetleme, çeviri, e-posta taslakları ve belge iş akışları için çok hızlı ve ekonomik yönetilen model.",
         {"velloro", "fast", "doc", "summary", "cheap"}, 2},
    };
    return routes;
}

// A catalog may carry any sort order; the row priority saturates instead of wrapping.
std::int64_t saturatingAdd(std::int64_t base, std::int64_t offset) {
    // The limit is moved to the other side of the comparison so that the test itself cannot
    // overflow: base 200 with the largest offset compares 200 with 0 and returns the maximum.
    if (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (offset < 0 && base < std::numeric_limits<std::int64_t>::min() - offset) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return base + offset;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return unicode::caseFolded(a) == unicode::caseFolded(b); }

}  // namespace

// These texts are what aiModelFilterCategoryFromRawValue reads back, so changing one breaks the
// values already written with it. The return after the switch covers a number outside the
// enumeration.
std::string_view rawValue(IvraAIModelFilterCategory category) {
    switch (category) {
        case IvraAIModelFilterCategory::all: return "all";
        case IvraAIModelFilterCategory::velloro: return "velloro";
        case IvraAIModelFilterCategory::cloud: return "cloud";
        case IvraAIModelFilterCategory::local: return "local";
        case IvraAIModelFilterCategory::installed: return "installed";
        case IvraAIModelFilterCategory::reasoning: return "reasoning";
        case IvraAIModelFilterCategory::vision: return "vision";
    }
    return "all";
}

std::optional<IvraAIModelFilterCategory> aiModelFilterCategoryFromRawValue(std::string_view text) {
    for (auto category : allAIModelFilterCategories) {
        // The comparison is exact: "cloud" is found, "Cloud" is not.
        if (rawValue(category) == text) return category;
    }
    return std::nullopt;
}

std::string title(IvraAIModelFilterCategory category, IvraLanguage language) {
    switch (category) {
        case IvraAIModelFilterCategory::all: return ivraText("All", "Tümü", std::nullopt, language);
        case IvraAIModelFilterCategory::velloro: return "Velloro";
        case IvraAIModelFilterCategory::cloud: return ivraText("Cloud", "Bulut", std::nullopt, language);
        case IvraAIModelFilterCategory::local: return ivraText("Local", "Yerel", std::nullopt, language);
        case IvraAIModelFilterCategory::installed: return ivraText("Installed", "Yüklü", std::nullopt, language);
        case IvraAIModelFilterCategory::reasoning: return ivraText("Reasoning", "Akıl Yürütme", std::nullopt, language);
        case IvraAIModelFilterCategory::vision: return ivraText("Vision", "Görsel", std::nullopt, language);
    }
    return {};
}

// Category and query must both fit. The category can only rule a row out; a row that passes it
// still has to contain the query.
bool IvraUnifiedModelRowItem::matches(IvraAIModelFilterCategory category, std::string_view query) const {
    switch (category) {
        case IvraAIModelFilterCategory::all: break;
        case IvraAIModelFilterCategory::velloro:
            if (!isVelloroManaged) return false;
            break;
        case IvraAIModelFilterCategory::cloud:
            // Cloud means everything that is not local, so the managed routes appear here as well.
            if (isLocal) return false;
            break;
        case IvraAIModelFilterCategory::local:
            if (!isLocal) return false;
            break;
        case IvraAIModelFilterCategory::installed:
            if (!isInstalledLocally) return false;
            break;
        case IvraAIModelFilterCategory::reasoning:
            if (!supportsReasoning) return false;
            break;
        case IvraAIModelFilterCategory::vision:
            if (!supportsVision) return false;
            break;
    }
    // The query is searched as one piece, not word by word: "doc fast" finds "Velloro Doc Fast",
    // "fast doc" does not. A blank query accepts each row the category let through.
    const std::string needle = lc(trimmedText(query));
    if (needle.empty()) return true;
    for (const std::string* field : {&displayName, &apiModelId, &vendor, &providerId, &summaryText}) {
        if (lc(*field).find(needle) != std::string::npos) return true;
    }
    return std::any_of(tags.begin(), tags.end(),
                       [&](const std::string& tag) { return lc(tag).find(needle) != std::string::npos; });
}

namespace IvraUnifiedCatalogBuilder {

// Gives 0 when the system does not tell. The factors become doubles before they are multiplied, so
// the product cannot overflow a long: 4194304 pages of 4096 bytes give 16.0.
double hostPhysicalMemoryGB() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<double>(pages) * static_cast<double>(pageSize) / 1073741824.0;
}

// Fills in the memory of this machine; the overload below takes it as an argument, so its rows can
// be built for any amount.
std::vector<IvraUnifiedModelRowItem> buildRows(const IvraAIModelCatalogDocument& document,
                                               const std::vector<IvraAIDiscoveredLocalModel>& discoveredLocal,
                                               IvraLanguage language) {
    return buildRows(document, discoveredLocal, language, hostPhysicalMemoryGB());
}

std::vector<IvraUnifiedModelRowItem> buildRows(const IvraAIModelCatalogDocument& document,
                                               const std::vector<IvraAIDiscoveredLocalModel>& discoveredLocal,
                                               IvraLanguage language, double hostRamGB) {
    std::vector<IvraUnifiedModelRowItem> rows;
    // An upper bound, as each source entry adds at most one row and duplicates add none.
    rows.reserve(managedRoutes().size() + document.models.size() + discoveredLocal.size());
    // Managed routes are entered as the bare id and with "velloro/" in front, the other models as
    // "provider:model".
    std::unordered_set<std::string> seen;

    for (const ManagedRoute& route : managedRoutes()) {
        const std::string routeId(route.routeId);
        // When the catalog describes the route too, its context window, price and capabilities
        // replace the built-in ones. Name, summary and tags still come from the table.
        const std::optional<IvraAIModelSpec> described = document.model(routeId);
        IvraUnifiedModelRowItem row;
        row.id = "velloro/" + routeId;
        row.apiModelId = routeId;
        row.displayName = route.isAutoRouter ? ivraText(route.nameEn, route.nameTr, std::nullopt, language)
                                             : std::string(route.nameEn);
        row.providerId = "velloro";
        row.vendor = "Velloro";
        row.isVelloroManaged = true;
        row.isManagedAutoRouter = route.isAutoRouter;
        row.contextWindow = described ? described->contextWindow : route.contextWindow;
        // The router picks a model per prompt, so no single price applies to it.
        if (!route.isAutoRouter && described) row.pricing = described->pricing;
        row.ramFit = IvraAIRamFit::cloud;
        row.supportsVision = described ? described->capabilities.vision : route.vision;
        row.supportsReasoning = described ? described->capabilities.reasoning : route.reasoning;
        row.supportsTools = described ? described->capabilities.toolCalling : true;
        row.summaryText = ivraText(route.summaryEn, route.summaryTr, std::nullopt, language);
        row.tags = route.tags;
        // Orders 0 to 2 lie below the bands used further down, which start at 10; only a negative
        // catalog sort order can bring another row in front.
        row.sortPriority = route.order;
        rows.push_back(std::move(row));
        seen.insert(lc(routeId));
        seen.insert(lc("velloro/" + routeId));
    }

    // Both maps point into discoveredLocal, which must not change while they are in use. When two
    // entries share a key, the later one replaces the earlier.
    std::unordered_map<std::string, const IvraAIDiscoveredLocalModel*> byCatalogMatch;
    std::unordered_map<std::string, const IvraAIDiscoveredLocalModel*> byRuntimeKey;
    for (const auto& discovered : discoveredLocal) {
        if (discovered.catalogMatch) byCatalogMatch[lc(discovered.catalogMatch->id)] = &discovered;
        byRuntimeKey[lc(discovered.providerId) + ":" + lc(discovered.apiModelId)] = &discovered;
        // The bare name is stored as well, because an Ollama tag in the catalog comes without a
        // provider.
        byRuntimeKey[lc(discovered.apiModelId)] = &discovered;
    }

    for (std::size_t position = 0; position < discoveredLocal.size(); ++position) {
        const auto& discovered = discoveredLocal[position];
        // A model the catalog knows is left to the last pass, where its catalog row is marked as
        // installed; a row here would show it twice.
        if (discovered.catalogMatch) continue;
        const std::string key = lc(discovered.providerId) + ":" + lc(discovered.apiModelId);
        if (!seen.insert(key).second) continue;
        const bool isOllama = discovered.providerId == "ollama";
        IvraUnifiedModelRowItem row;
        row.id = discovered.id;
        row.apiModelId = discovered.apiModelId;
        row.displayName = discovered.displayName;
        row.providerId = discovered.providerId;
        row.vendor = isOllama ? "Ollama" : "LM Studio";
        row.isLocal = true;
        row.isInstalledLocally = true;
        row.localSizeBytes = discovered.sizeBytes;
        // There are no memory requirements to compare for such a model, so this is a fixed value
        // and not a measurement.
        row.ramFit = IvraAIRamFit::comfortable;
        row.supportsTools = true;
        row.summaryText = ivraText(std::string(aisettings::linuxtext::installedLocallyEnPrefix) + discovered.providerId +
                                       "). 100% offline.",
                                   std::string(aisettings::linuxtext::installedLocallyTrPrefix) + discovered.providerId +
                                       "). %100 çevrimdışı.",
                                   std::nullopt, language);
        row.tags = {"local", "installed", discovered.providerId};
        // The position counts skipped entries too, so the numbers may have gaps: places 0 and 3
        // get 10 and 13.
        row.sortPriority = saturatingAdd(10, static_cast<std::int64_t>(position));
        if (isOllama) row.ollamaTag = discovered.apiModelId;
        rows.push_back(std::move(row));
    }

    for (const IvraAIModelSpec& model : document.models) {
        // The managed row already stands for this entry. The key below would not catch it, since
        // it is written with a colon while the routes were entered bare or with a slash.
        if (equalsIgnoringCase(model.providerId, "velloro") && seen.count(lc(model.apiModelId)) != 0) continue;
        const std::string key = lc(model.providerId) + ":" + lc(model.apiModelId);
        // This drops repeated catalog entries, and also an entry whose provider and model already
        // have a row from the local pass.
        if (!seen.insert(key).second) continue;

        // The search goes from the surest link to the loosest: the catalog id matched at
        // discovery, then provider and model name, then the Ollama tag. It stays null when the
        // model is not on this computer.
        const IvraAIDiscoveredLocalModel* installed = nullptr;
        if (auto found = byCatalogMatch.find(lc(model.id)); found != byCatalogMatch.end()) {
            installed = found->second;
        } else if (auto byKey = byRuntimeKey.find(key); byKey != byRuntimeKey.end()) {
            installed = byKey->second;
        } else if (model.localSpecs && model.localSpecs->ollamaTag) {
            if (auto byTag = byRuntimeKey.find(lc(*model.localSpecs->ollamaTag)); byTag != byRuntimeKey.end()) {
                installed = byTag->second;
            }
        }
        const bool isLocal = lc(model.deployment) == "local";
        // Installed models come first, then cloud models, then local ones still to be downloaded:
        // sort order 5 gives 25, 105 or 205. The bands are not walls; a cloud model with sort
        // order 150 lands at 250, among the local ones.
        const std::int64_t base = installed != nullptr ? 20 : (isLocal ? 200 : 100);

        IvraUnifiedModelRowItem row;
        row.id = model.id;
        row.apiModelId = model.apiModelId;
        row.displayName = model.displayName;
        row.providerId = model.providerId;
        row.vendor = model.vendor;
        row.isVelloroManaged = equalsIgnoringCase(model.providerId, "velloro");
        row.isLocal = isLocal;
        row.isInstalledLocally = installed != nullptr;
        row.contextWindow = model.contextWindow;
        row.pricing = model.pricing;
        // Without local specs the memory fields and the tag keep their defaults.
        if (model.localSpecs) {
            row.minRamGb = model.localSpecs->minRamGb;
            row.recommendedRamGb = model.localSpecs->recommendedRamGb;
            row.ollamaTag = model.localSpecs->ollamaTag;
        }
        if (installed != nullptr) row.localSizeBytes = installed->sizeBytes;
        row.ramFit = model.ramFit(hostRamGB);
        row.supportsVision = model.capabilities.vision;
        row.supportsReasoning = model.capabilities.reasoning;
        row.supportsTools = model.capabilities.toolCalling;
        row.summaryText = model.summary.resolved(language);
        row.tags = model.tags;
        // With the family among the tags, matches() finds the model by it too.
        row.tags.push_back(model.family);
        row.sortPriority = saturatingAdd(base, model.sortOrder);
        rows.push_back(std::move(row));
    }

    const std::string localeId = language.locale();
    // Equal priorities are ordered by name under the rules of the chosen language. Where the names
    // tie as well, the stable sort keeps the order of the passes: managed, discovered, catalog.
    std::stable_sort(rows.begin(), rows.end(), [&](const IvraUnifiedModelRowItem& a, const IvraUnifiedModelRowItem& b) {
        if (a.sortPriority != b.sortPriority) return a.sortPriority < b.sortPriority;
        return unicode::compareLocalized(a.displayName, b.displayName, localeId) < 0;
    });
    return rows;
}

}  // namespace IvraUnifiedCatalogBuilder

}  // namespace ivra
