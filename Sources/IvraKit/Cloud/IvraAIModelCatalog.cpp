// Reading and writing the catalog records. Members are written in the order
// of the records; the JSON writer sorts them anyway when printing.

#include "IvraKit/Cloud/IvraAIModelCatalog.hpp"

namespace ivra {

namespace {

using json::Value;

// An empty list is accepted and gives an empty vector; a single string in place of a list is an
// error, not a list of one.
std::vector<std::string> requireStrings(const Value& object, std::string_view key) {
    const Value& member = json::requireMember(object, key);
    if (!member.is_array()) throw json::JsonError(std::string(key) + ": expected a list of strings");
    std::vector<std::string> result;
    for (const auto& element : member) result.push_back(json::asString(element, key));
    return result;
}

// Missing and null both mean none, but a member that is there must be a proper list. So null gives
// none, [] gives an empty vector and "q4" throws.
std::optional<std::vector<std::string>> optionalStrings(const Value& object, std::string_view key) {
    const auto found = object.find(std::string(key));
    if (found == object.end() || found->is_null()) return std::nullopt;
    return requireStrings(object, key);
}

// Record cannot be deduced from the arguments, so callers name it. The nested record's own
// fromJson does the checking, and its error passes through unchanged.
template <typename Record>
Record requireRecord(const Value& object, std::string_view key) {
    return Record::fromJson(json::requireMember(object, key));
}

// Optional covers only a missing or null member. A record that is present but incomplete still
// throws, and with it the record that contains it.
template <typename Record>
std::optional<Record> optionalRecord(const Value& object, std::string_view key) {
    const auto found = object.find(std::string(key));
    if (found == object.end() || found->is_null()) return std::nullopt;
    return Record::fromJson(*found);
}

// Keeps the order of the document. There is no skipping: the first element that fails to read ends
// the whole list with its exception.
template <typename Record>
std::vector<Record> requireRecords(const Value& object, std::string_view key) {
    const Value& member = json::requireMember(object, key);
    if (!member.is_array()) throw json::JsonError(std::string(key) + ": expected a list");
    std::vector<Record> result;
    result.reserve(member.size());
    for (const auto& element : member) result.push_back(Record::fromJson(element));
    return result;
}

// An empty optional leaves the key out instead of writing null. The readers treat both alike, so a
// null that was read is simply gone after writing.
template <typename T>
void putOptional(Value& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

// Starts as an array, so an empty vector is written as [] and not as null, which requireRecords
// would refuse on the way back.
template <typename Record>
Value recordsToJson(const std::vector<Record>& records) {
    Value result = Value::array();
    for (const auto& record : records) result.push_back(record.toJson());
    return result;
}

}  // namespace

// The values are matched to the members by position, Turkish first. Both are strings, so a swapped
// pair would compile and show each language in place of the other.
IvraAILocalizedText IvraAILocalizedText::fromJson(const Value& value) {
    const auto& object = json::requireObject(value, "localized text");
    return {json::requireString(object, "tr"), json::requireString(object, "en")};
}
Value IvraAILocalizedText::toJson() const { return Value{{"tr", tr}, {"en", en}}; }

// Filled by position like the single text. The two lists are read independently and their lengths
// are not compared.
IvraAILocalizedList IvraAILocalizedList::fromJson(const Value& value) {
    const auto& object = json::requireObject(value, "localized list");
    return {requireStrings(object, "tr"), requireStrings(object, "en")};
}
Value IvraAILocalizedList::toJson() const { return Value{{"tr", tr}, {"en", en}}; }

// Every member is required, even one that means little for a given provider: a provider that needs
// no key must still carry "apiKeyPrefix" and "apiKeyUrl". Texts such as deployment, apiFormat and
// status are kept as plain strings and not checked against a list, so a value unknown to this code
// is carried along instead of failing the read.
IvraAIProviderSpec IvraAIProviderSpec::fromJson(const Value& value) {
    const auto& o = json::requireObject(value, "provider");
    IvraAIProviderSpec r;
    r.id = json::requireString(o, "id");
    r.name = json::requireString(o, "name");
    r.shortName = json::requireString(o, "shortName");
    r.deployment = json::requireString(o, "deployment");
    r.apiFormat = json::requireString(o, "apiFormat");
    r.defaultBaseUrl = json::requireString(o, "defaultBaseUrl");
    r.chatPath = json::requireString(o, "chatPath");
    r.modelsPath = json::requireString(o, "modelsPath");
    r.authType = json::requireString(o, "authType");
    r.authHeader = json::requireString(o, "authHeader");
    r.requiresApiKey = json::requireBool(o, "requiresApiKey");
    r.apiKeyPrefix = json::requireString(o, "apiKeyPrefix");
    r.website = json::requireString(o, "website");
    r.apiKeyUrl = json::requireString(o, "apiKeyUrl");
    r.docsUrl = json::requireString(o, "docsUrl");
    r.status = json::requireString(o, "status");
    r.accentColor = json::requireString(o, "accentColor");
    // Only stored here; requireRecords leaves the providers in document order whatever this number
    // says.
    r.sortOrder = json::requireInt64(o, "sortOrder");
    r.description = requireRecord<IvraAILocalizedText>(o, "description");
    return r;
}

// Writes every key that fromJson requires. A member added to one of the two must be added to the
// other, or a written catalog can no longer be read or loses the value.
Value IvraAIProviderSpec::toJson() const {
    return Value{{"id", id},
                 {"name", name},
                 {"shortName", shortName},
                 {"deployment", deployment},
                 {"apiFormat", apiFormat},
                 {"defaultBaseUrl", defaultBaseUrl},
                 {"chatPath", chatPath},
                 {"modelsPath", modelsPath},
                 {"authType", authType},
                 {"authHeader", authHeader},
                 {"requiresApiKey", requiresApiKey},
                 {"apiKeyPrefix", apiKeyPrefix},
                 {"website", website},
                 {"apiKeyUrl", apiKeyUrl},
                 {"docsUrl", docsUrl},
                 {"status", status},
                 {"accentColor", accentColor},
                 {"sortOrder", sortOrder},
                 {"description", description.toJson()}};
}

// Positional again, input before output; both are lists of strings, so the compiler would not
// notice a swap.
IvraAIModelModalities IvraAIModelModalities::fromJson(const Value& value) {
    const auto& o = json::requireObject(value, "modalities");
    return {requireStrings(o, "input"), requireStrings(o, "output")};
}
Value IvraAIModelModalities::toJson() const { return Value{{"input", input}, {"output", output}}; }

namespace {
// The capability flags with their keys, in the record's order.
constexpr std::pair<const char*, bool IvraAIModelCapabilities::*> capabilityFlags[] = {
    {"toolCalling", &IvraAIModelCapabilities::toolCalling},
    {"parallelToolCalling", &IvraAIModelCapabilities::parallelToolCalling},
    {"vision", &IvraAIModelCapabilities::vision},
    {"reasoning", &IvraAIModelCapabilities::reasoning},
    {"structuredOutputs", &IvraAIModelCapabilities::structuredOutputs},
    {"jsonMode", &IvraAIModelCapabilities::jsonMode},
    {"streaming", &IvraAIModelCapabilities::streaming},
    {"systemPrompt", &IvraAIModelCapabilities::systemPrompt},
    {"promptCaching", &IvraAIModelCapabilities::promptCaching},
    {"webSearch", &IvraAIModelCapabilities::webSearch},
    {"computerUse", &IvraAIModelCapabilities::computerUse},
    {"codeExecution", &IvraAIModelCapabilities::codeExecution},
    {"pdfInput", &IvraAIModelCapabilities::pdfInput},
    {"audioInput", &IvraAIModelCapabilities::audioInput},
    {"audioOutput", &IvraAIModelCapabilities::audioOutput},
};
}  // namespace

// Goes through capabilityFlags, where each entry pairs a JSON key with a pointer to the member it
// fills. Every flag is required and none defaults to false, so adding an entry to the table also
// makes catalogs written without that key unreadable.
IvraAIModelCapabilities IvraAIModelCapabilities::fromJson(const Value& value) {
    const auto& o = json::requireObject(value, "capabilities");
    IvraAIModelCapabilities r;
    for (const auto& [key, flag] : capabilityFlags) r.*flag = json::requireBool(o, key);
    return r;
}

// Uses the same table as fromJson, so the keys of the two directions cannot drift apart.
Value IvraAIModelCapabilities::toJson() const {
    Value o = Value::object();
    for (const auto& [key, flag] : capabilityFlags) o[key] = this->*flag;
    return o;
}

// Only the currency and the free-tier flag are required. A price that is missing stays none, which
// is not the same as 0: none says the price is not stated, 0 is a stated price.
IvraAIModelPricing IvraAIModelPricing::fromJson(const Value& value) {
    const auto& o = json::requireObject(value, "pricing");
    IvraAIModelPricing r;
    r.currency = json::requireString(o, "currency");
    r.inputPer1M = json::optionalDouble(o, "inputPer1M");
    r.outputPer1M = json::optionalDouble(o, "outputPer1M");
    r.cachedInputPer1M = json::optionalDouble(o, "cachedInputPer1M");
    r.cacheWritePer1M = json::optionalDouble(o, "cacheWritePer1M");
    r.batchInputPer1M = json::optionalDouble(o, "batchInputPer1M");
    r.batchOutputPer1M = json::optionalDouble(o, "batchOutputPer1M");
    r.freeTierAvailable = json::requireBool(o, "freeTierAvailable");
    return r;
}

// Unknown prices are left out, so they come back as none. A price of 0 is a set value and is
// written.
Value IvraAIModelPricing::toJson() const {
    Value o{{"currency", currency}};
    putOptional(o, "inputPer1M", inputPer1M);
    putOptional(o, "outputPer1M", outputPer1M);
    putOptional(o, "cachedInputPer1M", cachedInputPer1M);
    putOptional(o, "cacheWritePer1M", cacheWritePer1M);
    putOptional(o, "batchInputPer1M", batchInputPer1M);
    putOptional(o, "batchOutputPer1M", batchOutputPer1M);
    o["freeTierAvailable"] = freeTierAvailable;
    return o;
}

// Only the speed tier is required; each estimate and score may be missing on its own. The numbers
// are stored as read, with no check of their range.
IvraAIModelPerformance IvraAIModelPerformance::fromJson(const Value& value) {
    const auto& o = json::requireObject(value, "performance");
    IvraAIModelPerformance r;
    r.speedTier = json::requireString(o, "speedTier");
    r.tokensPerSecEstimate = json::optionalInt64(o, "tokensPerSecEstimate");
    r.ttftMsEstimate = json::optionalInt64(o, "ttftMsEstimate");
    r.qualityScore = json::optionalInt64(o, "qualityScore");
    r.codingScore = json::optionalInt64(o, "codingScore");
    r.agenticScore = json::optionalInt64(o, "agenticScore");
    r.visionScore = json::optionalInt64(o, "visionScore");
    r.reasoningScore = json::optionalInt64(o, "reasoningScore");
    return r;
}

// Scores without a value are left out rather than written as 0, which would read back as a real
// score.
Value IvraAIModelPerformance::toJson() const {
    Value o{{"speedTier", speedTier}};
    putOptional(o, "tokensPerSecEstimate", tokensPerSecEstimate);
    putOptional(o, "ttftMsEstimate", ttftMsEstimate);
    putOptional(o, "qualityScore", qualityScore);
    putOptional(o, "codingScore", codingScore);
    putOptional(o, "agenticScore", agenticScore);
    putOptional(o, "visionScore", visionScore);
    putOptional(o, "reasoningScore", reasoningScore);
    return o;
}

// Nothing is required, so an empty object is a valid record. A model with "localSpecs": {}
// therefore has specs with no values, while a model without the key has no specs at all.
IvraAILocalModelSpecs IvraAILocalModelSpecs::fromJson(const Value& value) {
    const auto& o = json::requireObject(value, "localSpecs");
    IvraAILocalModelSpecs r;
    r.parameterSizeB = json::optionalDouble(o, "parameterSizeB");
    r.activeParametersB = json::optionalDouble(o, "activeParametersB");
    r.architecture = json::optionalString(o, "architecture");
    r.quantizationDefault = json::optionalString(o, "quantizationDefault");
    // Keeps a missing list apart from an empty one, a difference that toJson preserves.
    r.quantizations = optionalStrings(o, "quantizations");
    r.minRamGb = json::optionalDouble(o, "minRamGb");
    r.recommendedRamGb = json::optionalDouble(o, "recommendedRamGb");
    r.diskSizeGb = json::optionalDouble(o, "diskSizeGb");
    r.kvCacheMbPer4k = json::optionalInt64(o, "kvCacheMbPer4k");
    r.appleSiliconOptimized = json::optionalBool(o, "appleSiliconOptimized");
    r.ollamaTag = json::optionalString(o, "ollamaTag");
    r.lmStudioId = json::optionalString(o, "lmStudioId");
    r.mlxRepo = json::optionalString(o, "mlxRepo");
    r.huggingFaceRepo = json::optionalString(o, "huggingFaceRepo");
    return r;
}

// Starts as an object because all members may be absent. A plain Value would then stay null, and
// optionalRecord would read that as no specs at all.
Value IvraAILocalModelSpecs::toJson() const {
    Value o = Value::object();
    putOptional(o, "parameterSizeB", parameterSizeB);
    putOptional(o, "activeParametersB", activeParametersB);
    putOptional(o, "architecture", architecture);
    putOptional(o, "quantizationDefault", quantizationDefault);
    // A list that is set but empty is still written, as [].
    putOptional(o, "quantizations", quantizations);
    putOptional(o, "minRamGb", minRamGb);
    putOptional(o, "recommendedRamGb", recommendedRamGb);
    putOptional(o, "diskSizeGb", diskSizeGb);
    putOptional(o, "kvCacheMbPer4k", kvCacheMbPer4k);
    putOptional(o, "appleSiliconOptimized", appleSiliconOptimized);
    putOptional(o, "ollamaTag", ollamaTag);
    putOptional(o, "lmStudioId", lmStudioId);
    putOptional(o, "mlxRepo", mlxRepo);
    putOptional(o, "huggingFaceRepo", huggingFaceRepo);
    return o;
}

// Reads one model on its own: providerId is kept as text and not looked up among the catalog's
// providers. The first required member that is missing ends the read, so no half-filled model is
// returned.
IvraAIModelSpec IvraAIModelSpec::fromJson(const Value& value) {
    const auto& o = json::requireObject(value, "model");
    IvraAIModelSpec r;
    r.id = json::requireString(o, "id");
    r.providerId = json::requireString(o, "providerId");
    r.apiModelId = json::requireString(o, "apiModelId");
    r.aliases = requireStrings(o, "aliases");
    r.displayName = json::requireString(o, "displayName");
    r.family = json::requireString(o, "family");
    r.vendor = json::requireString(o, "vendor");
    r.tier = json::requireString(o, "tier");
    r.deployment = json::requireString(o, "deployment");
    r.status = json::requireString(o, "status");
    // These three may be missing or null; the members around them may not.
    r.releaseDate = json::optionalString(o, "releaseDate");
    r.knowledgeCutoff = json::optionalString(o, "knowledgeCutoff");
    r.license = json::optionalString(o, "license");
    r.contextWindow = json::requireInt64(o, "contextWindow");
    r.maxOutputTokens = json::requireInt64(o, "maxOutputTokens");
    r.defaultMaxOutputTokens = json::requireInt64(o, "defaultMaxOutputTokens");
    r.defaultTemperature = json::requireDouble(o, "defaultTemperature");
    r.supportsTemperature = json::requireBool(o, "supportsTemperature");
    r.usesMaxCompletionTokens = json::requireBool(o, "usesMaxCompletionTokens");
    r.modalities = requireRecord<IvraAIModelModalities>(o, "modalities");
    r.capabilities = requireRecord<IvraAIModelCapabilities>(o, "capabilities");
    // Required even for a model without effort levels, which has to give an empty list.
    r.reasoningEffortLevels = requireStrings(o, "reasoningEffortLevels");
    // A model may lack any of these three sections, but a section that is given must be complete:
    // "pricing" without "currency" fails the whole model.
    r.pricing = optionalRecord<IvraAIModelPricing>(o, "pricing");
    r.performance = optionalRecord<IvraAIModelPerformance>(o, "performance");
    r.localSpecs = optionalRecord<IvraAILocalModelSpecs>(o, "localSpecs");
    r.recommendedFor = requireStrings(o, "recommendedFor");
    r.tags = requireStrings(o, "tags");
    r.sortOrder = json::requireInt64(o, "sortOrder");
    // The summary, strengths and limitations are needed in both languages; a model with only the
    // English text is refused.
    r.summary = requireRecord<IvraAILocalizedText>(o, "summary");
    r.strengths = requireRecord<IvraAILocalizedList>(o, "strengths");
    r.limitations = requireRecord<IvraAILocalizedList>(o, "limitations");
    return r;
}

// The brace list holds just the leading members that always have a value, since it has no way to
// leave a key out. The rest is added by key.
Value IvraAIModelSpec::toJson() const {
    Value o{{"id", id},
            {"providerId", providerId},
            {"apiModelId", apiModelId},
            {"aliases", aliases},
            {"displayName", displayName},
            {"family", family},
            {"vendor", vendor},
            {"tier", tier},
            {"deployment", deployment},
            {"status", status}};
    putOptional(o, "releaseDate", releaseDate);
    putOptional(o, "knowledgeCutoff", knowledgeCutoff);
    putOptional(o, "license", license);
    o["contextWindow"] = contextWindow;
    o["maxOutputTokens"] = maxOutputTokens;
    o["defaultMaxOutputTokens"] = defaultMaxOutputTokens;
    o["defaultTemperature"] = defaultTemperature;
    o["supportsTemperature"] = supportsTemperature;
    o["usesMaxCompletionTokens"] = usesMaxCompletionTokens;
    o["modalities"] = modalities.toJson();
    o["capabilities"] = capabilities.toJson();
    o["reasoningEffortLevels"] = reasoningEffortLevels;
    // putOptional stores the value as it is, while these records must first be turned into JSON
    // with toJson, hence the separate tests.
    if (pricing) o["pricing"] = pricing->toJson();
    if (performance) o["performance"] = performance->toJson();
    if (localSpecs) o["localSpecs"] = localSpecs->toJson();
    o["recommendedFor"] = recommendedFor;
    o["tags"] = tags;
    o["sortOrder"] = sortOrder;
    o["summary"] = summary.toJson();
    o["strengths"] = strengths.toJson();
    o["limitations"] = limitations.toJson();
    return o;
}

// All or nothing: if one of 40 models lacks "tags", the exception passes up through requireRecords
// and no catalog is returned. Members that no reader asks for are dropped, so reading a catalog
// and writing it again does not keep them.
IvraAIModelCatalogDocument IvraAIModelCatalogDocument::fromJson(const Value& value) {
    const auto& o = json::requireObject(value, "catalog");
    IvraAIModelCatalogDocument r;
    // Stored but not compared with a supported version. A catalog with another number is accepted
    // as long as its members have the expected form.
    r.schemaVersion = json::requireInt64(o, "schemaVersion");
    r.catalogVersion = json::requireString(o, "catalogVersion");
    r.updatedAt = json::requireString(o, "updatedAt");
    // Carried as a plain number; reading does not work out or test any expiry.
    r.ttlSeconds = json::requireInt64(o, "ttlSeconds");
    r.source = json::requireString(o, "source");
    r.providers = requireRecords<IvraAIProviderSpec>(o, "providers");
    r.models = requireRecords<IvraAIModelSpec>(o, "models");
    return r;
}

// Text that is not JSON fails in the parser, and JSON of the wrong form in fromJson; both reach
// the caller as exceptions.
IvraAIModelCatalogDocument IvraAIModelCatalogDocument::decode(std::string_view text) {
    return fromJson(json::parse(text));
}

// The two lists need recordsToJson because their elements are records with their own toJson; the
// other members go in directly.
Value IvraAIModelCatalogDocument::toJson() const {
    return Value{{"schemaVersion", schemaVersion},     {"catalogVersion", catalogVersion},
                 {"updatedAt", updatedAt},             {"ttlSeconds", ttlSeconds},
                 {"source", source},                   {"providers", recordsToJson(providers)},
                 {"models", recordsToJson(models)}};
}

// The text is stored in the sync record and matched again by catalogOriginFromRawValue, so
// changing one makes older records unreadable. The last return serves only a value outside the
// enumerators.
std::string_view rawValue(IvraAICatalogOrigin origin) {
    switch (origin) {
        case IvraAICatalogOrigin::remote:
            return "remote";
        case IvraAICatalogOrigin::localCache:
            return "localCache";
        case IvraAICatalogOrigin::bundled:
            return "bundled";
    }
    return "bundled";
}

// The origins are listed here by hand. A new one must be added to this list as well as to
// rawValue, otherwise a sync record could be written with it but not read back.
std::optional<IvraAICatalogOrigin> catalogOriginFromRawValue(std::string_view text) {
    for (auto origin : {IvraAICatalogOrigin::remote, IvraAICatalogOrigin::localCache, IvraAICatalogOrigin::bundled}) {
        if (rawValue(origin) == text) return origin;
    }
    return std::nullopt;
}

// Only the source address and the origin are required. The tag, the two times and the catalog
// version may each be absent, and the times are kept as text without being parsed.
IvraAIModelSyncMeta IvraAIModelSyncMeta::fromJson(const Value& value) {
    const auto& o = json::requireObject(value, "sync record");
    IvraAIModelSyncMeta r;
    r.etag = json::optionalString(o, "etag");
    r.lastSyncedAt = json::optionalString(o, "lastSyncedAt");
    r.lastCheckedAt = json::optionalString(o, "lastCheckedAt");
    r.sourceUrl = json::requireString(o, "sourceUrl");
    r.catalogVersion = json::optionalString(o, "catalogVersion");
    const std::string origin = json::requireString(o, "origin");
    const auto parsed = catalogOriginFromRawValue(origin);
    // An unknown origin is an error and does not fall back to "bundled", so a damaged record is
    // not taken for a valid one with another origin.
    if (!parsed) throw json::JsonError("origin: unknown value \"" + origin + "\"");
    r.origin = *parsed;
    return r;
}

IvraAIModelSyncMeta IvraAIModelSyncMeta::decode(std::string_view text) { return fromJson(json::parse(text)); }

// Absent values are left out, and fromJson reads them back as none.
Value IvraAIModelSyncMeta::toJson() const {
    Value o = Value::object();
    putOptional(o, "etag", etag);
    putOptional(o, "lastSyncedAt", lastSyncedAt);
    putOptional(o, "lastCheckedAt", lastCheckedAt);
    o["sourceUrl"] = sourceUrl;
    putOptional(o, "catalogVersion", catalogVersion);
    // Writes the name, not the enumerator's number, so reordering the enumerators does not change
    // the meaning of stored records.
    o["origin"] = std::string(rawValue(origin));
    return o;
}

}  // namespace ivra
