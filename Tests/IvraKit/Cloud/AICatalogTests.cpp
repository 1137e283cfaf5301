// The catalog records (strict, all-or-nothing reading; writing without nulls)
// and the questions asked of them, with Unicode-aware lookups.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <unordered_set>

#include "IvraKit/Cloud/IvraAIModelCatalog.hpp"
#include "IvraKit/Cloud/IvraAIModelRegistry.hpp"
#include "IvraKit/Foundation/Resources.hpp"

namespace ivra {
namespace {

using json::Value;

// Checks how AI model catalogs are read, written and queried. Four builder functions produce JSON
// that reads cleanly as it stands; a test changes the part it is about, parses the result and
// compares fields, text or query answers, so a failure points at that change. The record tests
// cover strict reading, the round trip through text, the sync record and the shipped catalog with
// its fallback. The query tests cover language choice, memory fit, pricing, lookups and filters.
// Where cases sit in a table, the row's name is added to the failure message.
Value providerJson(const std::string& id, const std::string& deployment = "local") {
    return Value{{"id", id}, {"name", id}, {"shortName", id}, {"deployment", deployment},
                 {"apiFormat", "openai-compatible"}, {"defaultBaseUrl", "http://127.0.0.1:1"}, {"chatPath", "/chat"},
                 {"modelsPath", "/models"}, {"authType", "none"}, {"authHeader", ""}, {"requiresApiKey", false},
                 {"apiKeyPrefix", ""}, {"website", "https://x.example"}, {"apiKeyUrl", ""}, {"docsUrl", ""},
                 {"status", "active"}, {"accentColor", "#000"}, {"sortOrder", 1},
                 {"description", {{"tr", "açıklama"}, {"en", "description"}}}};
}

// All fifteen flags are written, even the false ones, because a catalog with one of them missing
// is refused. The two parameters then overwrite their flags.
Value capabilitiesJson(bool toolCalling = false, bool vision = false) {
    Value caps = Value::object();
    for (const char* flag : {"toolCalling", "parallelToolCalling", "vision", "reasoning", "structuredOutputs", "jsonMode",
                             "streaming", "systemPrompt", "promptCaching", "webSearch", "computerUse", "codeExecution",
                             "pdfInput", "audioInput", "audioOutput"}) {
        caps[flag] = false;
    }
    caps["toolCalling"] = toolCalling;
    caps["vision"] = vision;
    return caps;
}

// Leaves out the optional members releaseDate, pricing, performance and localSpecs; tests add them
// where they matter. The display name is the id plus " name", which the lookup test uses to tell
// which model was found: "first" gives "first name".
Value modelJson(const std::string& id, const std::string& providerId = "ollama", const std::string& deployment = "local") {
    return Value{{"id", id}, {"providerId", providerId}, {"apiModelId", id}, {"aliases", Value::array()},
                 {"displayName", id + " name"}, {"family", "f"}, {"vendor", "v"}, {"tier", "t"},
                 {"deployment", deployment}, {"status", "active"}, {"contextWindow", 8192}, {"maxOutputTokens", 1024},
                 {"defaultMaxOutputTokens", 512}, {"defaultTemperature", 0.7}, {"supportsTemperature", true},
                 {"usesMaxCompletionTokens", false}, {"modalities", {{"input", {"text"}}, {"output", {"text"}}}},
                 {"capabilities", capabilitiesJson()}, {"reasoningEffortLevels", Value::array()},
                 {"recommendedFor", Value::array()}, {"tags", Value::array()}, {"sortOrder", 1},
                 {"summary", {{"tr", ""}, {"en", "summary"}}},
                 {"strengths", {{"tr", Value::array()}, {"en", {"fast"}}}},
                 {"limitations", {{"tr", Value::array()}, {"en", Value::array()}}}};
}

// The default provider has the id that modelJson() refers to by default. Reading does not insist
// on such a match: FilteredModels uses a model of "OpenAI" with only "ollama" listed.
Value documentJson(Value models, Value providers = Value::array({providerJson("ollama")})) {
    return Value{{"schemaVersion", 1}, {"catalogVersion", "v1"}, {"updatedAt", "2026-12-01T00:00:00Z"},
                 {"ttlSeconds", 3600}, {"source", "test"}, {"providers", std::move(providers)},
                 {"models", std::move(models)}};
}

TEST(AICatalogRecords, ReadingIsAllOrNothing) {
    struct Row {
        // `change` edits a complete document in place, and `readable` says whether the result must
        // still parse.
        const char* name;
        std::function<void(Value& document)> change;
        bool readable;
    };
    // The explicit Value& return type matters: with plain deduction the lambda would return a
    // copy, and the edits would never reach the document.
    auto model = [](Value& d) -> Value& { return d["models"][0]; };
    // Numbers convert one way only. The integer 1 is accepted for the floating defaultTemperature,
    // but 3.0 is refused for sortOrder although its value is whole. Likewise null is accepted for
    // the optional pricing and refused for the required displayName.
    const std::vector<Row> rows = {
        {"as built", [](Value&) {}, true},
        {"optional records absent", [&](Value& d) { model(d).erase("pricing"); }, true},
        {"pricing null", [&](Value& d) { model(d)["pricing"] = nullptr; }, true},
        {"unknown members at every level",
         [&](Value& d) {
             // Extra members are put on the document, a model, its capabilities and a provider, so
             // that a catalog with newer additions still reads at each of these levels.
             d["future"] = 1;
             model(d)["future"] = {1, 2};
             model(d)["capabilities"]["telepathy"] = true;
             d["providers"][0]["future"] = "x";
         },
         true},
        {"empty aliases", [&](Value& d) { model(d)["aliases"] = Value::array(); }, true},
        {"integer temperature", [&](Value& d) { model(d)["defaultTemperature"] = 1; }, true},
        {"aliases missing", [&](Value& d) { model(d).erase("aliases"); }, false},
        {"provider without description", [](Value& d) { d["providers"][0].erase("description"); }, false},
        {"capability missing", [&](Value& d) { model(d)["capabilities"].erase("audioOutput"); }, false},
        {"fraction in an integer", [&](Value& d) { model(d)["contextWindow"] = 128000.5; }, false},
        {"whole fraction in an integer", [&](Value& d) { model(d)["sortOrder"] = 3.0; }, false},
        {"string for a number", [&](Value& d) { model(d)["maxOutputTokens"] = "1024"; }, false},
        {"number for a boolean", [&](Value& d) { model(d)["supportsTemperature"] = 1; }, false},
        {"null in a required member", [&](Value& d) { model(d)["displayName"] = nullptr; }, false},
        {"number in a string list", [&](Value& d) { model(d)["tags"] = {"a", 2}; }, false},
        {"pricing without currency", [&](Value& d) { model(d)["pricing"] = {{"freeTierAvailable", true}}; }, false},
        {"local specs with a text size", [&](Value& d) { model(d)["localSpecs"] = {{"minRamGb", "8"}}; }, false},
        {"models missing", [](Value& d) { d.erase("models"); }, false},
        {"not an object", [](Value& d) { d = Value::array(); }, false},
    };
    for (const auto& row : rows) {
        Value document = documentJson(Value::array({modelJson("m")}));
        // Every row starts from a fresh document that has valid pricing. Without it, "optional
        // records absent" would erase nothing, and the document "as built" would not exercise the
        // optional record.
        document["models"][0]["pricing"] = {{"currency", "USD"}, {"inputPer1M", 1}, {"freeTierAvailable", false}};
        row.change(document);
        if (row.readable) {
            EXPECT_NO_THROW(IvraAIModelCatalogDocument::fromJson(document)) << row.name;
        } else {
            // One bad member must make the whole document throw; a reader that skipped the bad
            // model and kept the rest would fail here.
            EXPECT_THROW(IvraAIModelCatalogDocument::fromJson(document), json::JsonError) << row.name;
        }
    }
    // The table only shows that such documents parse; this part checks the values they give. A
    // null pricing and the absent performance and localSpecs all read as empty, and the integer
    // temperature becomes 1.0.
    Value document = documentJson(Value::array({modelJson("m")}));
    document["models"][0]["pricing"] = nullptr;
    document["models"][0]["defaultTemperature"] = 1;
    const auto read = IvraAIModelCatalogDocument::fromJson(document);
    EXPECT_FALSE(read.models[0].pricing || read.models[0].performance || read.models[0].localSpecs);
    EXPECT_EQ(read.models[0].defaultTemperature, 1.0);
}

TEST(AICatalogRecords, WritingAndReadingBack) {
    // One model carries every optional record, each only partly filled, and the other carries
    // none, so absence is tested both for whole records and for members inside them.
    Value model = modelJson("full");
    model["releaseDate"] = "2026-01-01";
    model["pricing"] = {{"currency", "USD"}, {"inputPer1M", 0.15}, {"outputPer1M", 0.6}, {"freeTierAvailable", false}};
    model["performance"] = {{"speedTier", "fast"}, {"qualityScore", 80}};
    model["localSpecs"] = {{"minRamGb", 8}, {"quantizations", {"Q4"}}, {"appleSiliconOptimized", true}};
    const auto document = IvraAIModelCatalogDocument::fromJson(documentJson(Value::array({model, modelJson("bare")})));
    const Value written = document.toJson();
    // Compares the parsed records, not the JSON text, so member order and number spelling play no
    // part.
    EXPECT_EQ(IvraAIModelCatalogDocument::decode(json::write(written)), document);
    // Absent optional members stay absent; they do not become nulls.
    const std::string text = json::write(written);
    // A plain text search is enough because none of the sample strings contains "null".
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_FALSE(written["models"][1].contains("pricing"));
    EXPECT_FALSE(written["models"][0]["pricing"].contains("cachedInputPer1M"));

    // Equal records hash alike, so they can key a set.
    std::unordered_set<IvraAIModelSpec> set(document.models.begin(), document.models.end());
    // The set already holds both models. Adding a copy of the first must leave 2; if equal records
    // hashed differently, the copy would normally be stored as a third.
    set.insert(document.models[0]);
    EXPECT_EQ(set.size(), 2U);
}

TEST(AICatalogRecords, SyncRecord) {
    // The origin is matched exactly, so "Remote" with a capital is refused even though the URL is
    // present. The next line has a valid origin and fails for its missing sourceUrl.
    EXPECT_THROW(IvraAIModelSyncMeta::decode(R"({"sourceUrl":"https://x","origin":"Remote"})"), json::JsonError);
    EXPECT_THROW(IvraAIModelSyncMeta::decode(R"({"origin":"remote"})"), json::JsonError);
    // The "\/" in the input is an ordinary JSON escape and must come back as a plain slash.
    const auto minimal = IvraAIModelSyncMeta::decode(R"({"origin":"bundled","sourceUrl":"https:\/\/x\/a.json"})");
    EXPECT_EQ(minimal.sourceUrl, "https://x/a.json");
    EXPECT_EQ(minimal.origin, IvraAICatalogOrigin::bundled);
    EXPECT_FALSE(minimal.etag || minimal.lastSyncedAt || minimal.lastCheckedAt || minimal.catalogVersion);

    IvraAIModelSyncMeta meta;
    // The quotation marks belong to the value, as in an HTTP entity tag, so writing has to escape
    // them.
    meta.etag = "\"abc\"";
    meta.lastCheckedAt = "2026-12-13T10:00:00Z";
    meta.sourceUrl = "https://velloro.app/api/v1/ai/models.json";
    meta.catalogVersion = "7";
    meta.origin = IvraAICatalogOrigin::remote;
    const std::string text = meta.encoded();
    // Pins the exact bytes: keys in alphabetical order, two-space indents, blanks on both sides of
    // the colon and slashes written as "\/". lastSyncedAt was never set and so has no line at all.
    EXPECT_EQ(text,
              "{\n"
              "  \"catalogVersion\" : \"7\",\n"
              "  \"etag\" : \"\\\"abc\\\"\",\n"
              "  \"lastCheckedAt\" : \"2026-12-13T10:00:00Z\",\n"
              "  \"origin\" : \"remote\",\n"
              "  \"sourceUrl\" : \"https:\\/\\/velloro.app\\/api\\/v1\\/ai\\/models.json\"\n"
              "}");
    EXPECT_EQ(IvraAIModelSyncMeta::decode(text), meta);
}

TEST(AICatalogRecords, ShippedFallbackDecodes) {
    const auto resource = resources::urlForResource("ai-models-default", "json");
    // Checked first because loading does not fail when its file is missing but returns a built-in
    // empty document. A missing resource is thus told apart from one that cannot be decoded.
    ASSERT_TRUE(resource.has_value());
    const auto document = IvraAIModelRegistry::loadBundledFallback();
    // "fallback" is the version of that built-in document, so any other version shows that the
    // shipped file was really read.
    EXPECT_NE(document.catalogVersion, "fallback");
    EXPECT_FALSE(document.models.empty());
    const auto llama = document.model("ollama/llama3.2");
    // ASSERT leaves the test here; the next lines dereference the optional.
    ASSERT_TRUE(llama.has_value());
    EXPECT_TRUE(llama->isLocal());
    EXPECT_TRUE(document.provider(llama->providerId).has_value());
    // Reading does not enforce this link, so the shipped data is checked for it: each model's
    // provider must be in the same catalog.
    for (const auto& model : document.models) EXPECT_TRUE(document.provider(model.providerId)) << model.id;

    // An unreadable path must give the built-in document without throwing: no models or providers,
    // and a lifetime of 21600 seconds, which is six hours.
    const auto missing = IvraAIModelRegistry::loadBundledFallback(std::filesystem::path("/nonexistent/x.json"));
    EXPECT_EQ(missing.catalogVersion, "fallback");
    EXPECT_EQ(missing.ttlSeconds, 21600);
    EXPECT_EQ(missing.schemaVersion, 1);
    EXPECT_EQ(missing.source, IvraAIModelRegistry::defaultCatalogURL);
    EXPECT_TRUE(missing.models.empty() && missing.providers.empty());
}

// MARK: - Queries

TEST(AICatalogQueries, TextsForTheInterfaceLanguage) {
    // The Turkish text comes first, then the English. Other languages try English first and take
    // Turkish only if English is empty, as German does below.
    const IvraAILocalizedText englishOnly{"", "English"};
    const IvraAILocalizedText turkishOnly{"Türkçe", ""};
    // Only an empty string counts as absent. The single blank is a text of its own, so English
    // gets " " and does not fall back to Turkish.
    const IvraAILocalizedText blank{"Türkçe", " "};
    EXPECT_EQ(englishOnly.resolved(IvraLanguage::tr), "English");
    EXPECT_EQ(turkishOnly.resolved(IvraLanguage::en), "Türkçe");
    EXPECT_EQ(turkishOnly.resolved(IvraLanguage::de), "Türkçe");
    EXPECT_EQ(blank.resolved(IvraLanguage::en), " ");
    EXPECT_EQ(blank.resolved(IvraLanguage::tr), "Türkçe");
    const IvraAILocalizedList list{{}, {"a", "b"}};
    EXPECT_EQ(list.resolved(IvraLanguage::tr), (std::vector<std::string>{"a", "b"}));
    // With both lists filled, Japanese gets the English one, by the same rule as for single texts.
    EXPECT_EQ((IvraAILocalizedList{{"x"}, {"y"}}).resolved(IvraLanguage::ja), (std::vector<std::string>{"y"}));
}

TEST(AICatalogQueries, LocalFreeAndMemoryFit) {
    // std::nullopt leaves localSpecs out altogether, while an empty object creates the record with
    // no sizes in it. The two give different answers below.
    auto spec = [](const std::string& deployment, std::optional<Value> localSpecs) {
        Value model = modelJson("m", "p", deployment);
        if (localSpecs) model["localSpecs"] = *localSpecs;
        return IvraAIModelSpec::fromJson(model);
    };
    struct Row {
        const char* name;
        IvraAIModelSpec model;
        double hostRamGB;
        IvraAIRamFit fit;
    };
    const Value none = Value::object();
    // A model without specs, or not local, is always `cloud`. The word "local" is compared without
    // regard to case but not trimmed, so " local" is not local. With no sizes given, the limits
    // are 8 and 12: 7.9 exceeds, 8 and 11.99 are tight, 12 is comfortable. With a minimum of 16
    // and a recommendation of 10, 12 GB is comfortable, so the recommended size has to be tested
    // before the minimum. NaN fails each comparison and must end as `exceeds`, which a test
    // written as "host below minimum" would not give.
    const std::vector<Row> rows = {
        {"local without specs", spec("local", std::nullopt), 64, IvraAIRamFit::cloud},
        {"cloud with specs", spec("cloud", none), 64, IvraAIRamFit::cloud},
        {"LOCAL in capitals", spec("LOCAL", none), 12, IvraAIRamFit::comfortable},
        {"local with a blank", spec(" local", none), 12, IvraAIRamFit::cloud},
        {"defaults 7.9", spec("local", none), 7.9, IvraAIRamFit::exceeds},
        {"defaults 8", spec("local", none), 8, IvraAIRamFit::tight},
        {"defaults 11.99", spec("local", none), 11.99, IvraAIRamFit::tight},
        {"defaults 12", spec("local", none), 12, IvraAIRamFit::comfortable},
        {"minimum 16 at 16", spec("local", Value{{"minRamGb", 16}}), 16, IvraAIRamFit::tight},
        {"minimum 16 at 24", spec("local", Value{{"minRamGb", 16}}), 24, IvraAIRamFit::comfortable},
        {"recommended below minimum", spec("local", Value{{"minRamGb", 16}, {"recommendedRamGb", 10}}), 12,
         IvraAIRamFit::comfortable},
        {"not a number", spec("local", none), std::nan(""), IvraAIRamFit::exceeds},
    };
    for (const auto& row : rows) EXPECT_EQ(row.model.ramFit(row.hostRamGB), row.fit) << row.name;

    // Adds the two required members so that each case names only its prices. The flag is read back
    // with a default, so a case that sets it to true keeps its value.
    auto pricing = [](Value members) {
        members["currency"] = "USD";
        members["freeTierAvailable"] = members.value("freeTierAvailable", false);
        return IvraAIModelPricing::fromJson(members);
    };
    // Only the input and output prices decide, and an absent price counts as zero. An output price
    // of 0.5 makes a model paid although input is 0; a free tier does not make an input price of
    // 0.1 free, and a cached-input price of 3 changes nothing.
    EXPECT_TRUE(pricing(Value::object()).isFree());
    EXPECT_TRUE(pricing({{"inputPer1M", 0}}).isFree());
    EXPECT_FALSE(pricing({{"inputPer1M", 0}, {"outputPer1M", 0.5}}).isFree());
    EXPECT_FALSE(pricing({{"inputPer1M", 0.1}, {"freeTierAvailable", true}}).isFree());
    EXPECT_TRUE(pricing({{"cachedInputPer1M", 3}}).isFree());
}

TEST(AICatalogQueries, LookupsCompareUnicodeText) {
    // The order of the models matters: this one has the alias "shared-name" and stands before the
    // model whose id is "shared-name", so the lookup shows that position wins over the kind of
    // match.
    Value first = modelJson("first");
    first["aliases"] = {"shared-name", " spaced"};
    // An empty id must not be found by an empty or blank argument. The model stays reachable
    // through its apiModelId, and its display name is then " name".
    Value empty = modelJson("");
    empty["apiModelId"] = "empty-id-model";
    Value composed = modelJson("Caf\u00e9-7b");          // é as one code point
    Value decomposed = modelJson("Ne\u0301o");          // é as e + combining accent
    Value dotted = modelJson("\u0130zmir");             // İ
    Value title = modelJson("TITLE-Model");
    // The provider "ollama" is listed twice with different deployments, so that the answer shows
    // which of them was taken.
    const auto document = IvraAIModelCatalogDocument::fromJson(documentJson(
        Value::array({first, empty, modelJson("shared-name"), composed, decomposed, dotted, title}),
        Value::array({providerJson("ollama"), providerJson("Stra\u00dfe"), providerJson("ollama", "cloud")})));

    struct Row {
        const char* name;
        std::string argument;
        std::optional<std::string> found;  // the model's displayName
    };
    const std::vector<Row> rows = {
        {"case and blanks", " \n FIRST\t", "first name"},
        {"empty argument", "", std::nullopt},
        {"blank argument", "  \n", std::nullopt},
        {"Unicode blanks around the key", "\u00A0\u3000FIRST\u2003", "first name"},
        {"only no-break spaces", "\u00A0\u00A0", std::nullopt},
        {"alias of an earlier model wins", "SHARED-NAME", "first name"},
        {"alias beginning with a blank", "spaced", std::nullopt},
        {"API model id", "Empty-ID-Model", " name"},
        {"NFD argument, NFC catalog", "cafe\u0301-7B", "Caf\u00e9-7b name"},
        {"NFC argument, NFD catalog", "N\u00c9O", "Ne\u0301o name"},
        {"dotted capital I", "\u0130ZMIR", "\u0130zmir name"},
        {"dotless spelling is another text", "izmir", std::nullopt},
        {"root-locale lower case", "title-model", "TITLE-Model name"},
    };
    for (const auto& row : rows) {
        // A missing model becomes std::nullopt, so hits and misses go through the same comparison.
        const auto model = document.model(row.argument);
        EXPECT_EQ(model ? std::optional(model->displayName) : std::nullopt, row.found) << row.name;
    }

    EXPECT_EQ(document.provider("OLLAMA")->deployment, "local");  // the first of two
    // Unlike a model's key, a provider's id is not trimmed before the lookup.
    EXPECT_FALSE(document.provider(" ollama").has_value());
    // Case folding turns "ß" into "ss", so "Straße" and "STRASSE" both become "strasse".
    // Lower-casing would leave the "ß" and miss. "strase" has a single s and must not match.
    EXPECT_TRUE(document.provider("STRASSE").has_value());  // case folding, not lower-casing
    EXPECT_FALSE(document.provider("strase").has_value());
}

TEST(AICatalogQueries, FilteredModels) {
    // The three models differ in just what the filters look at: one is local with tools, one is in
    // the cloud with tools and vision, and the plain one has neither capability nor a
    // recommendation.
    Value local = modelJson("local-tools");
    local["capabilities"] = capabilitiesJson(true, false);
    local["recommendedFor"] = {"coding"};
    Value cloud = modelJson("cloud-vision", "OpenAI", "cloud");
    cloud["capabilities"] = capabilitiesJson(true, true);
    cloud["recommendedFor"] = {"Coding", "vision"};
    const auto document = IvraAIModelCatalogDocument::fromJson(documentJson(Value::array({local, cloud, modelJson("plain")})));
    // Reduces the results to ids in their returned order, so the comparisons also check that
    // catalog order is kept.
    auto ids = [](const std::vector<IvraAIModelSpec>& models) {
        std::vector<std::string> result;
        for (const auto& model : models) result.push_back(model.id);
        return result;
    };
    using Ids = std::vector<std::string>;
    // The arguments are provider, deployment, recommended use, then whether tool calling and
    // vision are required. std::nullopt or false switches a filter off, so all three models come
    // back.
    EXPECT_EQ(ids(document.filteredModels(std::nullopt, std::nullopt, std::nullopt, false, false)),
              (Ids{"local-tools", "cloud-vision", "plain"}));
    EXPECT_EQ(ids(document.filteredModels(std::nullopt, "LOCAL", std::nullopt, false, false)),
              (Ids{"local-tools", "plain"}));
    // The provider is matched without regard to case, and an empty deployment filters nothing,
    // just like an absent one.
    EXPECT_EQ(ids(document.filteredModels("openai", "", std::nullopt, false, false)), (Ids{"cloud-vision"}));
    // Recommended uses are compared exactly: the cloud model lists "Coding" with a capital and is
    // left out.
    EXPECT_EQ(ids(document.filteredModels(std::nullopt, std::nullopt, "coding", false, false)), (Ids{"local-tools"}));
    EXPECT_EQ(ids(document.filteredModels(std::nullopt, std::nullopt, std::nullopt, true, false)),
              (Ids{"local-tools", "cloud-vision"}));
    // The conditions add up: local-tools passes the tool filter above but drops out here for lack
    // of vision.
    EXPECT_EQ(ids(document.filteredModels(std::nullopt, std::nullopt, std::nullopt, true, true)), (Ids{"cloud-vision"}));
}

}  // namespace
}  // namespace ivra
