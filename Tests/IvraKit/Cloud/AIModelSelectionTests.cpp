// Which configuration a choice in the AI settings card writes (row kind ×
// current back-end), which row counts as the configured one, and which rows
// the quick-pick tiles stand for.

#include <gtest/gtest.h>

#include "IvraKit/Cloud/IvraAIModelSelection.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

using namespace aiselection;

// Checks the three kinds of decision behind the AI settings card without a network: what
// configuration a chosen row turns into, which row a stored model name belongs to, and which rows
// fill the quick-pick tiles. Each test builds its rows with rowOf, passes them to the function it
// checks and compares the result with written-out expectations. The first test also needs a
// provider list from providerSpec and a gateway address from the environment, which has to be set
// before applyModelSelection runs.
IvraUnifiedModelRowItem rowOf(std::string id, std::string providerId, std::string apiModelId, bool managed, bool local,
                              std::optional<std::string> ollamaTag = std::nullopt, bool installed = false) {
    IvraUnifiedModelRowItem row;
    row.id = std::move(id);
    row.providerId = std::move(providerId);
    row.apiModelId = std::move(apiModelId);
    // Built from row.id because the parameter id has already been moved from. The added " name"
    // lets a test tell a display name from an id.
    row.displayName = row.id + " name";
    row.isVelloroManaged = managed;
    row.isLocal = local;
    row.isInstalledLocally = installed;
    row.ollamaTag = std::move(ollamaTag);
    return row;
}

// Fills in the id used for the lookup and the three values that decide the endpoint: format, base
// address and path. The other fields keep their defaults.
IvraAIProviderSpec providerSpec(std::string id, std::string format, std::string base, std::string path) {
    IvraAIProviderSpec spec;
    spec.id = std::move(id);
    spec.apiFormat = std::move(format);
    spec.defaultBaseUrl = std::move(base);
    spec.chatPath = std::move(path);
    return spec;
}

TEST(AIModelSelection, WritesTheWholeConfigurationForEachRowKindAndBackEnd) {
    // The spaces and the final slash are there on purpose: the expected gateway addresses contain
    // neither.
    testing::ScopedEnvironment gateway("VELLORO_API_URL", " https://gateway.test/ ");
    IvraAIModelCatalogDocument document;
    document.providers = {providerSpec("MISTRAL", "openai-compatible", "https://api.mistral.test/v1/", "/chat/completions"),
                          providerSpec("anthropic", "anthropic", "https://api.anthropic.test", "/v1/messages"),
                          providerSpec("jan", "openai-compatible", "//http://127.0.0.1:1337/v1//", "/chat")};
    const auto managed = rowOf("velloro/velloro-agent-pro", "velloro", "velloro-agent-pro", true, false);
    // The tag differs from the API model id so that the expected model shows which one was
    // written: "qwen2.5:7b" here, while the next row has no tag and falls back to its API id
    // "phi3".
    const auto ollamaTagged = rowOf("qwen-7b", "Ollama", "qwen2.5-7b-instruct", false, true, "qwen2.5:7b");
    const auto ollamaPlain = rowOf("ollama:phi3", "ollama", "phi3", false, true);
    const auto lmStudio = rowOf("lmstudio:mystery", "lmstudio", "mystery-7b", false, true);
    const auto otherRuntime = rowOf("jan:tiny", "jan", "tiny", false, true);
    const auto openAICloud = rowOf("openai/gpt-5-mini", "openai", "gpt-5-mini", false, false);
    const auto mistralCloud = rowOf("mistral/large", "mistral", "mistral-large", false, false);
    const auto anthropicCloud = rowOf("anthropic/claude-sonnet-4-5", "anthropic", "claude-sonnet-4-5", false, false);

    // The back-end in use before the choice matters for cloud rows: openAICloud appears twice
    // below and gives the full row id on the gateway, but the bare API model id on an own key.
    struct Case {
        const char* name;
        IvraUnifiedModelRowItem row;
        IvraAIProvider current;
        const char* expected;
    };
    const std::string gatewayURL = "https://gateway.test/v1/ai/chat/completions";
    const Case cases[] = {
        {"managed route on any back-end", managed, IvraAIProvider::ollamaLocal,
         R"({"endpointURL":"https:\/\/gateway.test\/v1\/ai\/chat\/completions","model":"velloro-agent-pro","provider":"velloroCredits"})"},
        {"Ollama row with a tag", ollamaTagged, IvraAIProvider::velloroCredits,
         R"({"endpointURL":"http:\/\/127.0.0.1:11434\/api\/chat","model":"qwen2.5:7b","provider":"ollamaLocal"})"},
        {"Ollama row without a tag", ollamaPlain, IvraAIProvider::openAI,
         R"({"endpointURL":"http:\/\/127.0.0.1:11434\/api\/chat","model":"phi3","provider":"ollamaLocal"})"},
        {"LM Studio without a catalog provider", lmStudio, IvraAIProvider::velloroCredits,
         R"({"endpointURL":"http:\/\/127.0.0.1:1234\/v1\/chat\/completions","model":"mystery-7b","provider":"openAI"})"},
        {"local runtime with a catalog provider", otherRuntime, IvraAIProvider::ollamaLocal,
         R"({"endpointURL":"http:\/\/127.0.0.1:1337\/v1\/chat","model":"tiny","provider":"openAI"})"},
        {"cloud row while on the gateway keeps it", openAICloud, IvraAIProvider::velloroCredits,
         R"({"endpointURL":"https:\/\/gateway.test\/v1\/ai\/chat\/completions","model":"openai\/gpt-5-mini","provider":"velloroCredits"})"},
        {"cloud row on an own key", openAICloud, IvraAIProvider::openAI,
         R"({"endpointURL":"https:\/\/api.openai.com\/v1\/chat\/completions","model":"gpt-5-mini","provider":"openAI"})"},
        {"OpenAI-style provider, case-insensitive lookup, no double slash", mistralCloud, IvraAIProvider::ollamaLocal,
         R"({"endpointURL":"https:\/\/api.mistral.test\/v1\/chat\/completions","model":"mistral-large","provider":"openAI"})"},
        {"provider of another format falls back to OpenAI", anthropicCloud, IvraAIProvider::openAI,
         R"({"endpointURL":"https:\/\/api.openai.com\/v1\/chat\/completions","model":"claude-sonnet-4-5","provider":"openAI"})"},
    };
    for (const Case& c : cases) {
        IvraAIConfig current(c.current);
        // A leftover value that must not survive: no expected text contains "previous".
        current.model = "previous";
        const IvraAIConfig chosen = applyModelSelection(c.row, current, document);
        // Compares the whole JSON text, so an additional key, another key order or an unescaped
        // "/" fails as well as a wrong value.
        EXPECT_EQ(json::write(chosen.toJson(), json::Style::compact), c.expected) << c.name;
    }
    // Starts from a default configuration and reads the field itself, so the address is also
    // checked without JSON escaping.
    EXPECT_EQ(gatewayURL, applyModelSelection(managed, IvraAIConfig(), document).endpointURL);
}

TEST(AIModelSelection, SelectionAndActiveNameIgnoreCaseAndSurroundingSpace) {
    // The loop below addresses these rows by index: 0 is the automatic row, 1 the Qwen row. Their
    // id, API model id and tag are spelled differently, so a case can aim at one of them.
    const std::vector<IvraUnifiedModelRowItem> rows = {
        rowOf("velloro/velloro-auto", "velloro", "velloro-auto", true, false),
        rowOf("qwen-7b", "ollama", "qwen2.5-7b-instruct", false, true, "qwen2.5:7b"),
    };
    struct Case {
        const char* model;
        bool autoSelected;
        bool qwenSelected;
        const char* activeName;
    };
    // An empty model selects neither row, yet still has a name to show; that name lacks the "
    // name" ending, so it does not come from the row. The next four cases match by API id, by row
    // id, by tag and by row id again.
    const Case cases[] = {
        {"", false, false, "Velloro Auto"},
        {"  VELLORO-AUTO \n", true, false, "velloro/velloro-auto name"},
        {"Velloro/Velloro-Auto", true, false, "velloro/velloro-auto name"},
        {"QWEN2.5:7B", false, true, "qwen-7b name"},
        {"qwen-7b", false, true, "qwen-7b name"},
        {"  my-own-model ", false, false, "  my-own-model "},  // unknown: shown as typed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isRowSelected(rows[0], c.model), c.autoSelected) << c.model;
        EXPECT_EQ(isRowSelected(rows[1], c.model), c.qwenSelected) << c.model;
        EXPECT_EQ(activeModelName(rows, c.model), c.activeName) << c.model;
    }
}

TEST(AIModelSelection, QuickPicksFollowTheirKeyListsAndPreferInstalledLocalModels) {
    const auto autoRow = rowOf("velloro/velloro-auto", "velloro", "velloro-auto", true, false);
    const auto pro = rowOf("google/gemini-2.5-pro", "google", "gemini-2.5-pro", false, false);
    const auto sonnet = rowOf("Anthropic/Claude-Sonnet-4-5", "anthropic", "claude-sonnet-4-5", false, false);
    const auto flash = rowOf("google/gemini-2.5-flash", "google", "gemini-2.5-flash", false, false);
    const auto fallbackLlama = rowOf("ollama/llama3.2", "ollama", "llama3.2", false, true);
    const auto installed = rowOf("ollama:phi3", "ollama", "phi3", false, true, "phi3", true);

    // The row order is chosen to mislead: pro stands before sonnet, so taking the first capable
    // row in the list would give the wrong tile.
    auto picks = quickPickRows({autoRow, pro, flash, sonnet, fallbackLlama});
    // Must be an ASSERT, since the lines below dereference all four optionals.
    ASSERT_TRUE(picks.automatic && picks.fast && picks.mostCapable && picks.freeLocal);
    EXPECT_EQ(picks.automatic->id, autoRow.id);
    EXPECT_EQ(picks.fast->id, flash.id);
    EXPECT_EQ(picks.mostCapable->id, sonnet.id) << "the first key that finds a row decides, not the row order";
    EXPECT_EQ(picks.freeLocal->id, fallbackLlama.id) << "a known local model that is not installed";

    // The installed model comes last and still wins the free tile over the known but not installed
    // Llama row. Without cloud rows the fast and most capable tiles stay empty.
    picks = quickPickRows({autoRow, fallbackLlama, installed});
    EXPECT_EQ(picks.freeLocal->id, installed.id);
    EXPECT_FALSE(picks.fast.has_value());
    EXPECT_FALSE(picks.mostCapable.has_value());

    picks = quickPickRows({autoRow});
    EXPECT_FALSE(picks.freeLocal.has_value()) << "no local model: the free tile is left out";
}

}  // namespace
}  // namespace ivra
