/*
 * Plain value types passed between the registry, which downloads and caches the catalog, and the
 * store, which shows it. A document is decoded from JSON text and then answers lookups by scanning
 * its two vectors in order, so the order of entries decides which of two matches wins. Answers are
 * copies, so they stay valid after the document is replaced. Models point to their provider only
 * by id text, and a discovered local model carries a copy of the catalog entry it matched. The
 * hash specializations at the end let these records serve as keys in unordered containers.
 */
#pragma once
// The AI model catalog: providers and models with capabilities, prices,
// performance estimates, the needs of local models and Turkish/English texts;
// the record of its last download; models found on local runtimes; and the
// read-only questions asked of them.
//
// Reading is all-or-nothing (JsonError): a missing or null required member, a
// value of another JSON type or a fraction in an integer member fails the
// whole document. Members no record names are ignored. Writing leaves absent
// optional members out.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Foundation/HashCombine.hpp"
#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"

namespace ivra {

// Emptiness is the only sign that a language is missing. Equality compares both languages byte by
// byte, so two texts that resolve alike for one reader can still be unequal.
struct IvraAILocalizedText {
    std::string tr;
    std::string en;

    /// Turkish shows `tr`, every other language `en`; each falls back to the other when empty.
    std::string resolved(IvraLanguage language) const;
    static IvraAILocalizedText fromJson(const json::Value& value);
    json::Value toJson() const;
    friend bool operator==(const IvraAILocalizedText&, const IvraAILocalizedText&) = default;
};

struct IvraAILocalizedList {
    std::vector<std::string> tr;
    std::vector<std::string> en;

    // Falls back as a whole list, not entry by entry: with one Turkish entry beside three English
    // ones, a Turkish reader gets that one entry.
    std::vector<std::string> resolved(IvraLanguage language) const;
    static IvraAILocalizedList fromJson(const json::Value& value);
    json::Value toJson() const;
    friend bool operator==(const IvraAILocalizedList&, const IvraAILocalizedList&) = default;
};

// Fields such as `deployment` and `status` are text, not enums, so a value this code does not know
// can still be held, compared and written back.
struct IvraAIProviderSpec {
    // Should two providers share an id, or differ only in letter case, `provider()` returns the
    // earlier one.
    std::string id;
    std::string name;
    std::string shortName;
    // Anything but "local" in some letter case counts as not local; surrounding spaces are not
    // removed, so " local" is not local either.
    std::string deployment;
    std::string apiFormat;
    std::string defaultBaseUrl;
    std::string chatPath;
    std::string modelsPath;
    std::string authType;
    std::string authHeader;
    bool requiresApiKey = false;
    std::string apiKeyPrefix;
    std::string website;
    std::string apiKeyUrl;
    std::string docsUrl;
    std::string status;
    std::string accentColor;
    std::int64_t sortOrder = 0;
    IvraAILocalizedText description;

    /// `deployment` lower-cased is "local".
    bool isLocal() const;
    static IvraAIProviderSpec fromJson(const json::Value& value);
    json::Value toJson() const;
    friend bool operator==(const IvraAIProviderSpec&, const IvraAIProviderSpec&) = default;
};

struct IvraAIModelModalities {
    std::vector<std::string> input;
    std::vector<std::string> output;

    static IvraAIModelModalities fromJson(const json::Value& value);
    json::Value toJson() const;
    friend bool operator==(const IvraAIModelModalities&, const IvraAIModelModalities&) = default;
};

// A flag added here joins the defaulted equality by itself, but has to be listed by hand in the
// hash below. Leaving it out there keeps the hash valid and only makes more records collide.
struct IvraAIModelCapabilities {
    // With `vision`, one of the two flags `filteredModels()` can demand.
    bool toolCalling = false;
    bool parallelToolCalling = false;
    bool vision = false;
    bool reasoning = false;
    bool structuredOutputs = false;
    bool jsonMode = false;
    bool streaming = false;
    bool systemPrompt = false;
    bool promptCaching = false;
    bool webSearch = false;
    bool computerUse = false;
    bool codeExecution = false;
    bool pdfInput = false;
    bool audioInput = false;
    bool audioOutput = false;

    static IvraAIModelCapabilities fromJson(const json::Value& value);
    json::Value toJson() const;
    friend bool operator==(const IvraAIModelCapabilities&, const IvraAIModelCapabilities&) = default;
};

// An absent price and a price of 0 are different values to equality, yet `isFree()` treats them
// alike.
struct IvraAIModelPricing {
    std::string currency;
    std::optional<double> inputPer1M;
    std::optional<double> outputPer1M;
    std::optional<double> cachedInputPer1M;
    std::optional<double> cacheWritePer1M;
    std::optional<double> batchInputPer1M;
    std::optional<double> batchOutputPer1M;
    bool freeTierAvailable = false;

    /// Neither an input nor an output price above zero.
    bool isFree() const;
    static IvraAIModelPricing fromJson(const json::Value& value);
    json::Value toJson() const;
    friend bool operator==(const IvraAIModelPricing&, const IvraAIModelPricing&) = default;
};

// An absent score is not a score of 0: the two compare unequal, and a reader of these fields has
// to test for a value first.
struct IvraAIModelPerformance {
    std::string speedTier;
    std::optional<std::int64_t> tokensPerSecEstimate;
    std::optional<std::int64_t> ttftMsEstimate;
    std::optional<std::int64_t> qualityScore;
    std::optional<std::int64_t> codingScore;
    std::optional<std::int64_t> agenticScore;
    std::optional<std::int64_t> visionScore;
    std::optional<std::int64_t> reasoningScore;

    static IvraAIModelPerformance fromJson(const json::Value& value);
    json::Value toJson() const;
    friend bool operator==(const IvraAIModelPerformance&, const IvraAIModelPerformance&) = default;
};

// Each member may be absent, so an entry with no figures at all is valid; `ramFit()` then works
// from its own defaults.
struct IvraAILocalModelSpecs {
    std::optional<double> parameterSizeB;
    std::optional<double> activeParametersB;
    std::optional<std::string> architecture;
    std::optional<std::string> quantizationDefault;
    std::optional<std::vector<std::string>> quantizations;
    // Taken as 8 by `ramFit()` when absent.
    std::optional<double> minRamGb;
    // Taken as one and a half times the minimum by `ramFit()` when absent, so a minimum of 16
    // gives 24.
    std::optional<double> recommendedRamGb;
    std::optional<double> diskSizeGb;
    std::optional<std::int64_t> kvCacheMbPer4k;
    std::optional<bool> appleSiliconOptimized;
    std::optional<std::string> ollamaTag;
    std::optional<std::string> lmStudioId;
    std::optional<std::string> mlxRepo;
    std::optional<std::string> huggingFaceRepo;

    static IvraAILocalModelSpecs fromJson(const json::Value& value);
    json::Value toJson() const;
    friend bool operator==(const IvraAILocalModelSpecs&, const IvraAILocalModelSpecs&) = default;
};

// The first three grade a local model against the host's memory. `cloud` also covers a local model
// that has no `localSpecs`, so it does not prove that the model runs remotely.
enum class IvraAIRamFit { comfortable, tight, exceeds, cloud };
std::string_view rawValue(IvraAIRamFit fit);

struct IvraAIModelSpec {
    std::string id;
    // Matched to a provider's `id` by text only. Nothing in this type guarantees that such a
    // provider exists, so a lookup with it can come back empty.
    std::string providerId;
    std::string apiModelId;
    // Further names `model()` accepts. An alias of an earlier model wins over the id of a later
    // one, because each model is tested completely before the next.
    std::vector<std::string> aliases;
    std::string displayName;
    std::string family;
    std::string vendor;
    std::string tier;
    // The model's own value decides `isLocal()`; the provider's `deployment` is not consulted.
    std::string deployment;
    std::string status;
    std::optional<std::string> releaseDate;
    std::optional<std::string> knowledgeCutoff;
    std::optional<std::string> license;
    std::int64_t contextWindow = 0;
    std::int64_t maxOutputTokens = 0;
    std::int64_t defaultMaxOutputTokens = 0;
    double defaultTemperature = 0;
    bool supportsTemperature = false;
    bool usesMaxCompletionTokens = false;
    IvraAIModelModalities modalities;
    IvraAIModelCapabilities capabilities;
    std::vector<std::string> reasoningEffortLevels;
    std::optional<IvraAIModelPricing> pricing;
    std::optional<IvraAIModelPerformance> performance;
    // Needed besides a local `deployment` before `ramFit()` gives a grade.
    std::optional<IvraAILocalModelSpecs> localSpecs;
    // Labels matched by `filteredModels()` with letter case counting, unlike the provider and
    // deployment filters.
    std::vector<std::string> recommendedFor;
    std::vector<std::string> tags;
    std::int64_t sortOrder = 0;
    IvraAILocalizedText summary;
    IvraAILocalizedList strengths;
    IvraAILocalizedList limitations;

    bool isLocal() const;
    /// How a local model fits `hostRamGB` gigabytes of memory; `cloud` when the question does not apply.
    IvraAIRamFit ramFit(double hostRamGB) const;
    static IvraAIModelSpec fromJson(const json::Value& value);
    json::Value toJson() const;
    friend bool operator==(const IvraAIModelSpec&, const IvraAIModelSpec&) = default;
};

// Nothing here enforces unique ids. Lookups take the first match, so reordering the vectors can
// change their answers.
struct IvraAIModelCatalogDocument {
    std::int64_t schemaVersion = 1;
    std::string catalogVersion;
    std::string updatedAt;
    // How long a check stays fresh. The registry raises it to its own minimum, so 0 does not cause
    // a request on each call.
    std::int64_t ttlSeconds = 0;
    std::string source;
    std::vector<IvraAIProviderSpec> providers;
    // An empty list is legal here, but the registry neither accepts such a download nor uses such
    // a cache file.
    std::vector<IvraAIModelSpec> models;

    /// The first provider whose id equals `id` without regard to case.
    std::optional<IvraAIProviderSpec> provider(std::string_view id) const;
    /// The first model whose id, API model id or an alias equals the trimmed,
    /// lower-cased argument (the catalog's values lower-cased, not trimmed).
    std::optional<IvraAIModelSpec> model(std::string_view idOrAlias) const;
    /// The models that pass every given filter, in document order.
    std::vector<IvraAIModelSpec> filteredModels(const std::optional<std::string>& providerId,
                                                const std::optional<std::string>& deployment,
                                                const std::optional<std::string>& recommendedFor, bool requiringToolCalling,
                                                bool requiringVision) const;

    static IvraAIModelCatalogDocument fromJson(const json::Value& value);
    /// Parses and reads a document; throws JsonError.
    static IvraAIModelCatalogDocument decode(std::string_view text);
    json::Value toJson() const;
    friend bool operator==(const IvraAIModelCatalogDocument&, const IvraAIModelCatalogDocument&) = default;
};

// `remote` is set by a download and is kept when its record is later read back from disk.
// `localCache` marks a cached catalog whose sync record could not be read.
enum class IvraAICatalogOrigin { remote, localCache, bundled };
std::string_view rawValue(IvraAICatalogOrigin origin);
/// Exact raw value, letter case included.
std::optional<IvraAICatalogOrigin> catalogOriginFromRawValue(std::string_view text);

/// The record of the last download, "sync-meta.json".
struct IvraAIModelSyncMeta {
    // Sent back as If-None-Match on an unforced check, which lets the server answer 304 without a
    // body.
    std::optional<std::string> etag;
    // Moves only when a new catalog was downloaded and accepted.
    std::optional<std::string> lastSyncedAt;
    // Moves on a download and also on a 304 reply; the time to live is counted from here. When it
    // is absent, the next sync does not wait.
    std::optional<std::string> lastCheckedAt;
    // The address used by the last successful check, or the one that would be used if there has
    // been none.
    std::string sourceUrl;
    std::optional<std::string> catalogVersion;
    IvraAICatalogOrigin origin = IvraAICatalogOrigin::bundled;

    static IvraAIModelSyncMeta fromJson(const json::Value& value);
    static IvraAIModelSyncMeta decode(std::string_view text);
    json::Value toJson() const;
    /// The file's text: pretty, keys sorted, "/" escaped.
    std::string encoded() const { return json::write(toJson(), json::Style::pretty); }
    friend bool operator==(const IvraAIModelSyncMeta&, const IvraAIModelSyncMeta&) = default;
};

/// A model installed in a local runtime (in memory only).
struct IvraAIDiscoveredLocalModel {
    // "<provider>/<name>", so the same model name installed in two runtimes gives two different
    // ids.
    std::string id;
    std::string providerId;
    // The name exactly as the runtime lists it, even when the catalog match uses another.
    std::string apiModelId;
    std::string displayName;
    // Filled for Ollama only, and absent there too when the listed size is missing or unusable.
    std::optional<std::int64_t> sizeBytes;
    // A copy, not a reference: it keeps the entry as it was at discovery, even after a later sync
    // replaces the catalog.
    std::optional<IvraAIModelSpec> catalogMatch;
    friend bool operator==(const IvraAIDiscoveredLocalModel&, const IvraAIDiscoveredLocalModel&) = default;
};

struct IvraAIModelCatalogSnapshot {
    IvraAIModelCatalogDocument document;
    IvraAIModelSyncMeta meta;
    std::vector<IvraAIDiscoveredLocalModel> discoveredLocalModels;
    friend bool operator==(const IvraAIModelCatalogSnapshot&, const IvraAIModelCatalogSnapshot&) = default;
};

}  // namespace ivra

// Hashes over a few telling members: equal records hash alike, which is all a set or map needs.
namespace ivra::detail {
// Starts from the length, so an empty list hashes to 0 and the count takes part besides the texts.
inline std::size_t hashStrings(const std::vector<std::string>& list) {
    std::size_t seed = list.size();
    for (const auto& text : list) hashCombine(seed, text);
    return seed;
}
}  // namespace ivra::detail

// Each specialization has to be declared before the first use of a set or map keyed by its type,
// which is why they stand beside the types.
template <>
struct std::hash<ivra::IvraAILocalizedList> {
    std::size_t operator()(const ivra::IvraAILocalizedList& value) const noexcept {
        std::size_t seed = ivra::detail::hashStrings(value.tr);
        // Each language is hashed as a list of its own first, so moving an entry from one language
        // to the other is not the same input.
        ivra::hashCombine(seed, ivra::detail::hashStrings(value.en));
        return seed;
    }
};
template <>
struct std::hash<ivra::IvraAIModelModalities> {
    std::size_t operator()(const ivra::IvraAIModelModalities& value) const noexcept {
        std::size_t seed = ivra::detail::hashStrings(value.input);
        ivra::hashCombine(seed, ivra::detail::hashStrings(value.output));
        return seed;
    }
};
template <>
struct std::hash<ivra::IvraAIModelCapabilities> {
    std::size_t operator()(const ivra::IvraAIModelCapabilities& value) const noexcept {
        std::size_t bits = 0;
        // Each flag gets its own bit by its place in this list: `audioOutput` alone gives 1,
        // `audioInput` alone 2, `toolCalling` alone 1 << 14 = 16384. Different flag sets therefore
        // give different numbers before the final hash.
        for (bool flag : {value.toolCalling, value.parallelToolCalling, value.vision, value.reasoning,
                          value.structuredOutputs, value.jsonMode, value.streaming, value.systemPrompt,
                          value.promptCaching, value.webSearch, value.computerUse, value.codeExecution,
                          value.pdfInput, value.audioInput, value.audioOutput}) {
            bits = (bits << 1U) | (flag ? 1U : 0U);
        }
        return std::hash<std::size_t>{}(bits);
    }
};
// Prices stay out, so two records in the same currency with the same free-tier flag collide and
// are told apart by equality.
template <>
struct std::hash<ivra::IvraAIModelPricing> {
    std::size_t operator()(const ivra::IvraAIModelPricing& value) const noexcept {
        std::size_t seed = 0;
        ivra::hashCombine(seed, value.currency);
        ivra::hashCombine(seed, value.freeTierAvailable);
        return seed;
    }
};
template <>
struct std::hash<ivra::IvraAIModelPerformance> {
    std::size_t operator()(const ivra::IvraAIModelPerformance& value) const noexcept {
        std::size_t seed = 0;
        ivra::hashCombine(seed, value.speedTier);
        // An optional can be hashed directly; the standard library supplies its hash when the
        // contained type has one.
        ivra::hashCombine(seed, value.qualityScore);
        return seed;
    }
};
// Models with neither name set all share one hash; that is correct but slow in a large set.
template <>
struct std::hash<ivra::IvraAILocalModelSpecs> {
    std::size_t operator()(const ivra::IvraAILocalModelSpecs& value) const noexcept {
        std::size_t seed = 0;
        ivra::hashCombine(seed, value.ollamaTag);
        ivra::hashCombine(seed, value.huggingFaceRepo);
        return seed;
    }
};
template <>
struct std::hash<ivra::IvraAILocalizedText> {
    std::size_t operator()(const ivra::IvraAILocalizedText& value) const noexcept {
        std::size_t seed = 0;
        ivra::hashCombine(seed, value.tr);
        ivra::hashCombine(seed, value.en);
        return seed;
    }
};
// Only members that equality also compares may be used here, otherwise equal providers could land
// in different buckets.
template <>
struct std::hash<ivra::IvraAIProviderSpec> {
    std::size_t operator()(const ivra::IvraAIProviderSpec& value) const noexcept {
        std::size_t seed = 0;
        ivra::hashCombine(seed, value.id);
        ivra::hashCombine(seed, value.name);
        ivra::hashCombine(seed, value.defaultBaseUrl);
        return seed;
    }
};
// Prices, scores and texts are left out, so two revisions of one model usually hash alike and
// equality separates them.
template <>
struct std::hash<ivra::IvraAIModelSpec> {
    std::size_t operator()(const ivra::IvraAIModelSpec& value) const noexcept {
        std::size_t seed = 0;
        ivra::hashCombine(seed, value.id);
        ivra::hashCombine(seed, value.providerId);
        ivra::hashCombine(seed, value.apiModelId);
        ivra::hashCombine(seed, value.displayName);
        return seed;
    }
};
