// The one list of model choices: managed routes first, then installed local
// models, cloud models and local models not installed; each choice once.

#include <gtest/gtest.h>

#include <limits>

#include "IvraKit/Cloud/IvraUnifiedCatalogBuilder.hpp"

namespace ivra {
namespace {

// Fills the fields that tests rarely vary with fixed values, so a test can later look for "Maker"
// as vendor, "family" as the last tag or the English summary and know where the text came from.
IvraAIModelSpec model(std::string id, std::string providerId, std::string apiModelId, std::string displayName,
                      std::string deployment, std::int64_t sortOrder) {
    IvraAIModelSpec spec;
    spec.id = std::move(id);
    spec.providerId = std::move(providerId);
    spec.apiModelId = std::move(apiModelId);
    spec.displayName = std::move(displayName);
    spec.deployment = std::move(deployment);
    spec.sortOrder = sortOrder;
    spec.vendor = "Maker";
    spec.family = "family";
    spec.contextWindow = 32000;
    // The Turkish text comes first and the English second. The merge test relies on this order
    // when it asks for the same row in both languages.
    spec.summary = {"Türkçe özet", "English summary"};
    return spec;
}

// The provider is fixed to "ollama" and the deployment to "local". The two RAM figures are what
// ramFit is later judged by, and the tag is a second name under which a discovered model can be
// recognised.
IvraAIModelSpec localModel(std::string id, std::string apiModelId, std::string displayName, std::int64_t sortOrder,
                           double minRam, double recommendedRam, std::optional<std::string> ollamaTag) {
    IvraAIModelSpec spec = model(std::move(id), "ollama", std::move(apiModelId), std::move(displayName), "local", sortOrder);
    IvraAILocalModelSpecs specs;
    specs.minRamGb = minRam;
    specs.recommendedRamGb = recommendedRam;
    specs.ollamaTag = std::move(ollamaTag);
    spec.localSpecs = specs;
    return spec;
}

IvraAIDiscoveredLocalModel discovered(std::string providerId, std::string apiModelId, std::int64_t size,
                                      std::optional<IvraAIModelSpec> match = std::nullopt) {
    IvraAIDiscoveredLocalModel found;
    // The id has to be put together before providerId is moved from on the next line. A discovered
    // model that gets a row of its own keeps this id, as in "ollama:phi3".
    found.id = providerId + ":" + apiModelId;
    found.providerId = std::move(providerId);
    found.apiModelId = apiModelId;
    found.displayName = apiModelId;
    found.sizeBytes = size;
    found.catalogMatch = std::move(match);
    return found;
}

std::vector<std::string> ids(const std::vector<IvraUnifiedModelRowItem>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.id);
    return out;
}

// Returns a reference into the vector passed in, so callers keep that vector in a local variable
// while they use the row. A missing id throws, which fails the test instead of reading a row that
// does not exist.
const IvraUnifiedModelRowItem& row(const std::vector<IvraUnifiedModelRowItem>& rows, const std::string& id) {
    for (const auto& candidate : rows) {
        if (candidate.id == id) return candidate;
    }
    throw std::runtime_error("no row " + id);
}

TEST(UnifiedCatalogBuilder, EmptyCatalogGivesTheThreeManagedRoutes) {
    // The last argument is the machine's memory in GB, which the builder compares with the RAM
    // figures of local models. The managed routes show up even with nothing in the catalog and
    // nothing discovered.
    const auto rows = IvraUnifiedCatalogBuilder::buildRows({}, {}, IvraLanguage::en, 16);
    // An ASSERT rather than an EXPECT, because the lines below index rows[0] to rows[2] and must
    // not run on a shorter list.
    ASSERT_EQ(ids(rows), (std::vector<std::string>{"velloro/velloro-auto", "velloro/velloro-agent-pro",
                                                     "velloro/velloro-doc-fast"}));
    EXPECT_EQ(rows[0].displayName, "Velloro Auto (Smart Cost Router)");
    EXPECT_TRUE(rows[0].isManagedAutoRouter);
    EXPECT_FALSE(rows[1].isManagedAutoRouter);
    EXPECT_EQ(rows[2].contextWindow, 128000);
    EXPECT_FALSE(rows[2].supportsReasoning);
    for (const auto& managed : rows) {
        EXPECT_EQ(managed.vendor, "Velloro");
        EXPECT_EQ(managed.providerId, "velloro");
        EXPECT_TRUE(managed.supportsTools);
        EXPECT_FALSE(managed.pricing.has_value());
        EXPECT_EQ(managed.ramFit, IvraAIRamFit::cloud);
    }
    const auto turkish = IvraUnifiedCatalogBuilder::buildRows({}, {}, IvraLanguage::tr, 16);
    EXPECT_EQ(turkish[0].displayName, "Velloro Auto (Akıllı Maliyet Yönlendirici)");
    EXPECT_EQ(turkish[1].summaryText,
              "Karmaşık akıl yürütme, kodlama ve çok adımlı ajan görevleri için üst seviye yönetilen model.");
}

// A catalog entry for a managed route only supplies details to the built-in row. Context window,
// price and capabilities are taken over, while the display name stays the built-in one.
TEST(UnifiedCatalogBuilder, CatalogDescribesManagedRoutesWithoutListingThemTwice) {
    IvraAIModelCatalogDocument document;
    IvraAIModelPricing price;
    price.inputPer1M = 1.5;
    // The provider is written "Velloro" here and "velloro" in the rows, so the entry is only
    // recognised if the comparison ignores case.
    auto agent = model("velloro-agent-pro", "Velloro", "velloro-agent-pro", "Agent in catalog", "cloud", 0);
    agent.contextWindow = 400000;
    agent.pricing = price;
    agent.capabilities.vision = false;
    agent.capabilities.reasoning = true;
    // The built-in row supports tools, as the previous test shows, so a false here proves that the
    // catalog's value replaces the default.
    agent.capabilities.toolCalling = false;
    auto autoRoute = model("velloro-auto", "velloro", "velloro-auto", "Auto in catalog", "cloud", 0);
    // Gives the router the same price as the agent route, so that its absence from the finished
    // row shows it was dropped and not merely never set.
    autoRoute.pricing = price;
    document.models = {agent, autoRoute};

    const auto rows = IvraUnifiedCatalogBuilder::buildRows(document, {}, IvraLanguage::en, 16);
    // Two catalog entries and three routes give three rows, not five.
    ASSERT_EQ(rows.size(), 3U);
    const auto& agentRow = row(rows, "velloro/velloro-agent-pro");
    EXPECT_EQ(agentRow.displayName, "Velloro Agent Pro");
    EXPECT_EQ(agentRow.contextWindow, 400000);
    EXPECT_EQ(agentRow.pricing, price);
    EXPECT_FALSE(agentRow.supportsVision);
    EXPECT_FALSE(agentRow.supportsTools);
    EXPECT_FALSE(row(rows, "velloro/velloro-auto").pricing.has_value()) << "the router has no single price";
}

// Nine catalog models and six discovered ones go in. Thirteen rows come out: three managed routes,
// four discovered models with rows of their own and six catalog models.
TEST(UnifiedCatalogBuilder, MergesDiscoveredModelsIntoTheCatalogInOrder) {
    IvraAIModelCatalogDocument document;
    const auto llama = localModel("llama-3.2-3b", "llama3.2:3b", "Llama 3.2 3B", 5, 4, 8, "llama3.2:3b");
    const auto qwen = localModel("qwen-7b", "qwen2.5:7b", "Qwen 7B", 1, 8, 16, "qwen2.5:7b");
    const auto huge = localModel("huge-70b", "huge:70b", "Huge 70B", 2, 48, 64, std::nullopt);
    // The runtime name "gemma:2b" differs from the Ollama tag "gemma2:2b", so the discovered model
    // can be linked to this entry only through the tag. The NaN recommendation must not keep the
    // row from being built or sorted.
    const auto gemma = localModel("gemma-2b", "gemma:2b", "Gemma 2B", 3, 2, std::numeric_limits<double>::quiet_NaN(),
                                  "gemma2:2b");
    // With 16 GB the machine meets the minimum of 12 but not the recommended 24, which is the case
    // for a tight fit.
    auto tight = localModel("mid-14b", "mid:14b", "Mid 14B", 4, 12, 24, std::nullopt);
    auto gpt = model("gpt-4o-mini", "openai", "gpt-4o-mini", "GPT-4o mini", "cloud", 3);
    // Shares sort order 3 with GPT-4o mini, so the display name decides. By bytes "G" would come
    // before "a"; the expected order holds only when case is ignored.
    auto claude = model("cloud-b", "other", "cloud-b", "alpha cloud", "cloud", 3);
    // Differs from the discovered "phi3" only in case, so both have the same runtime key and the
    // discovered row takes the place of this one.
    auto shadowed = model("phi-catalog", "ollama", "PHI3", "Phi in catalog", "local", 0);
    // The same provider and model as gpt once case is ignored. Its sort order 0 is lower than
    // gpt's 3, yet gpt is kept, so the earlier place in the catalog array decides and not the sort
    // order.
    auto duplicate = model("gpt-dup", "OpenAI", "GPT-4o-MINI", "Duplicate", "cloud", 0);
    document.models = {llama, qwen, huge, gemma, tight, gpt, claude, shadowed, duplicate};

    // The place in this array sets the priority of a discovered row, and entries without a row
    // still use up their number. Llama at 1 and the second Phi at 2 leave 11 and 12 empty, so
    // mystery-7b at 3 gets 13.
    const std::vector<IvraAIDiscoveredLocalModel> found = {
        discovered("ollama", "phi3", 2'000'000'000),            // uncatalogued (and shadows the catalog's "PHI3")
        discovered("ollama", "llama3.2:3b", 2'019'393'189, llama),  // matched by the catalog
        discovered("ollama", "Phi3", 5),                         // same runtime key: dropped
        discovered("lmstudio", "mystery-7b", 4'000'000'000),     // unknown local model
        discovered("ollama", "qwen2.5:7b", 4'700'000'000),       // no match record: its own row wins over the catalog's
        discovered("ollama", "gemma2:2b", 1'600'000'000),        // found through the catalog's Ollama tag
    };
    const auto rows = IvraUnifiedCatalogBuilder::buildRows(document, found, IvraLanguage::en, 16);

    // Qwen and Gemma end differently. The discovered Qwen has the same runtime key as its catalog
    // entry and replaces it, whereas "gemma2:2b" and "gemma:2b" are different keys, so Gemma keeps
    // both rows and both count as installed.
    EXPECT_EQ(ids(rows), (std::vector<std::string>{
                             "velloro/velloro-auto", "velloro/velloro-agent-pro", "velloro/velloro-doc-fast",
                             "ollama:phi3",          // 10 + position 0
                             "lmstudio:mystery-7b",  // 13: counted over the whole discovered array
                             "ollama:qwen2.5:7b",    // 14
                             "ollama:gemma2:2b",     // 15
                             "gemma-2b",             // 20 + 3
                             "llama-3.2-3b",         // 20 + 5
                             "cloud-b",              // 100 + 3, "alpha cloud" before "GPT-4o mini"
                             "gpt-4o-mini",          // 100 + 3
                             "huge-70b",             // 200 + 2
                             "mid-14b",              // 200 + 4
                         }));
    // With no catalog entry to draw on, the vendor follows from the provider id, the tag from the
    // runtime name, and an unknown context window is given as 0.
    const auto& phi = row(rows, "ollama:phi3");
    EXPECT_EQ(phi.vendor, "Ollama");
    EXPECT_EQ(phi.ollamaTag, "phi3");
    EXPECT_EQ(phi.localSizeBytes, 2'000'000'000);
    EXPECT_EQ(phi.contextWindow, 0);
    EXPECT_EQ(phi.sortPriority, 10);

    const auto& mystery = row(rows, "lmstudio:mystery-7b");
    EXPECT_EQ(mystery.vendor, "LM Studio");
    // Only a model found in Ollama gets an Ollama tag, as the phi row above does.
    EXPECT_FALSE(mystery.ollamaTag.has_value());
    EXPECT_EQ(mystery.summaryText, "Installed locally on this computer (lmstudio). 100% offline.");
    EXPECT_EQ(mystery.tags, (std::vector<std::string>{"local", "installed", "lmstudio"}));
    EXPECT_EQ(mystery.sortPriority, 13);
    EXPECT_TRUE(mystery.isInstalledLocally);
    // The discovered record carries a size but no RAM figures, and the row still counts as
    // comfortable.
    EXPECT_EQ(mystery.ramFit, IvraAIRamFit::comfortable);

    const auto& llamaRow = row(rows, "llama-3.2-3b");
    EXPECT_TRUE(llamaRow.isInstalledLocally);
    // The size comes from the discovered record, since the catalog entry sets none.
    EXPECT_EQ(llamaRow.localSizeBytes, 2'019'393'189);
    EXPECT_EQ(llamaRow.sortPriority, 25);
    EXPECT_EQ(llamaRow.ramFit, IvraAIRamFit::comfortable);
    // model() sets no tags, so the family has been added by the builder, at the end.
    EXPECT_EQ(llamaRow.tags.back(), "family");
    EXPECT_EQ(llamaRow.summaryText, "English summary");
    EXPECT_EQ(row(rows, "gemma-2b").localSizeBytes, 1'600'000'000);
    EXPECT_EQ(row(rows, "ollama:qwen2.5:7b").localSizeBytes, 4'700'000'000);
    EXPECT_EQ(row(rows, "mid-14b").ramFit, IvraAIRamFit::tight);
    // The minimum of 48 GB is already above the 16 GB given, so the model does not fit at all.
    EXPECT_EQ(row(rows, "huge-70b").ramFit, IvraAIRamFit::exceeds);
    EXPECT_FALSE(row(rows, "huge-70b").isInstalledLocally);
    EXPECT_EQ(row(rows, "gpt-4o-mini").ramFit, IvraAIRamFit::cloud);
    EXPECT_EQ(row(rows, "gpt-4o-mini").vendor, "Maker");
    EXPECT_EQ(rows.size(), 13U) << "the duplicate, the shadowed catalog models and the second Phi are dropped";

    const auto turkish = IvraUnifiedCatalogBuilder::buildRows(document, found, IvraLanguage::tr, 16);
    EXPECT_EQ(row(turkish, "lmstudio:mystery-7b").summaryText,
              "Bu bilgisayarda yerel olarak kurulu (lmstudio). %100 çevrimdışı.");
    EXPECT_EQ(row(turkish, "llama-3.2-3b").summaryText, "Türkçe özet");
}

// Cloud rows get 100 plus their sort order. Added to the largest 64-bit value that would be signed
// overflow, which is undefined in C++, so the sum has to stop at the maximum.
TEST(UnifiedCatalogBuilder, ExtremeSortOrdersSaturate) {
    IvraAIModelCatalogDocument document;
    document.models = {model("last", "openai", "last", "Last", "cloud", std::numeric_limits<std::int64_t>::max()),
                       model("first", "openai", "first", "First", "cloud", std::numeric_limits<std::int64_t>::min())};
    const auto rows = IvraUnifiedCatalogBuilder::buildRows(document, {}, IvraLanguage::en, 16);
    // The smallest value plus 100 is still far below the priorities of the managed routes. This
    // row therefore comes before them: their place at the top follows from their priority and is
    // not reserved.
    EXPECT_EQ(rows.front().id, "first");
    EXPECT_EQ(rows.back().id, "last");
    EXPECT_EQ(rows.back().sortPriority, std::numeric_limits<std::int64_t>::max());
}

// Six rows take part: three managed routes, one cloud model, one catalog model that is not
// installed and one discovered model.
TEST(UnifiedCatalogBuilder, RowsMatchCategoryThenQuery) {
    IvraAIModelCatalogDocument document;
    auto gpt = model("gpt-4o-mini", "openai", "gpt-4o-mini", "GPT-4o mini", "cloud", 0);
    gpt.capabilities.vision = true;
    gpt.tags = {"cheap"};
    document.models = {gpt, localModel("qwen-7b", "qwen2.5:7b", "Qwen 7B", 1, 8, 16, std::nullopt)};
    const auto rows = IvraUnifiedCatalogBuilder::buildRows(document, {discovered("lmstudio", "mystery", 1)},
                                                           IvraLanguage::en, 16);
    // Keeps the ids in row order, so the expected lists below check the order as well as the
    // choice.
    auto matching = [&](IvraAIModelFilterCategory category, std::string_view query) {
        std::vector<std::string> out;
        for (const auto& item : rows) {
            if (item.matches(category, query)) out.push_back(item.id);
        }
        return out;
    };
    using C = IvraAIModelFilterCategory;
    using V = std::vector<std::string>;
    // A query of nothing but white space is trimmed to an empty one, and an empty query lets each
    // row of the category through.
    EXPECT_EQ(matching(C::all, " \n ").size(), rows.size());
    EXPECT_EQ(matching(C::velloro, ""), (V{"velloro/velloro-auto", "velloro/velloro-agent-pro", "velloro/velloro-doc-fast"}));
    EXPECT_EQ(matching(C::cloud, "").size(), 4U) << "managed routes are not local";
    EXPECT_EQ(matching(C::local, ""), (V{"lmstudio:mystery", "qwen-7b"}));
    // Qwen is local but was not discovered, so it passes the local filter and fails this one.
    EXPECT_EQ(matching(C::installed, ""), (V{"lmstudio:mystery"}));
    EXPECT_EQ(matching(C::reasoning, ""), (V{"velloro/velloro-auto", "velloro/velloro-agent-pro"}));
    EXPECT_EQ(matching(C::vision, "GPT"), (V{"gpt-4o-mini"}));
    EXPECT_EQ(matching(C::all, "  CHEAP "), (V{"velloro/velloro-doc-fast", "gpt-4o-mini"})) << "tags, both sides lower-cased";
    EXPECT_EQ(matching(C::all, "Maker"), (V{"gpt-4o-mini", "qwen-7b"})) << "vendor";
    EXPECT_EQ(matching(C::all, "lmstudio"), (V{"lmstudio:mystery"})) << "provider";
    // The word occurs in the summary the builder writes for a discovered model, so generated text
    // can be searched too.
    EXPECT_EQ(matching(C::all, "offline"), (V{"lmstudio:mystery"})) << "summary";
    // The query alone would find gpt-4o-mini; the category rules it out because that model runs in
    // the cloud.
    EXPECT_EQ(matching(C::local, "gpt"), V{}) << "a row outside the category never matches";
    EXPECT_EQ(matching(C::all, "no such model"), V{});
}

TEST(UnifiedCatalogBuilder, FilterCategoryTitles) {
    struct Case {
        IvraAIModelFilterCategory category;
        const char* en;
        const char* tr;
    };
    const Case cases[] = {
        {IvraAIModelFilterCategory::all, "All", "Tümü"},
        {IvraAIModelFilterCategory::velloro, "Velloro", "Velloro"},
        {IvraAIModelFilterCategory::cloud, "Cloud", "Bulut"},
        {IvraAIModelFilterCategory::local, "Local", "Yerel"},
        {IvraAIModelFilterCategory::installed, "Installed", "Yüklü"},
        {IvraAIModelFilterCategory::reasoning, "Reasoning", "Akıl Yürütme"},
        {IvraAIModelFilterCategory::vision, "Vision", "Görsel"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(title(c.category, IvraLanguage::en), c.en);
        EXPECT_EQ(title(c.category, IvraLanguage::tr), c.tr);
        // Takes each category to its raw value and back, so two categories sharing one raw value
        // would be noticed.
        EXPECT_EQ(aiModelFilterCategoryFromRawValue(rawValue(c.category)), c.category);
    }
    // A language outside the two table columns must still give a title. This one is spelled the
    // same in both columns.
    EXPECT_EQ(title(IvraAIModelFilterCategory::velloro, IvraLanguage::de), "Velloro");
}

}  // namespace
}  // namespace ivra
