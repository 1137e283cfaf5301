#pragma once
// Keeps the AI model catalog available at all times: the current catalog in
// memory, the last download and its record in two cache files, a conditional
// download when the cached one has outlived its time to live, a built-in
// fallback, and the models installed in local Ollama and LM Studio servers.
// No call reports a failure; each returns the best catalog there is.
//
// Safe to use from any thread. A mutex guards the in-memory pair only; it is
// never held while a request is in flight, so two overlapping syncs may both
// download (the catalog store does not start a second refresh).

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Cloud/IvraCloudHosts.hpp"
#include "IvraKit/Cloud/IvraAIModelCatalog.hpp"
#include "Platform/Http/HttpSession.hpp"

namespace ivra {

struct IvraAICatalogState {
    IvraAIModelCatalogDocument document;
    IvraAIModelSyncMeta meta;
};

struct IvraAICatalogSyncResult {
    IvraAIModelCatalogDocument document;
    IvraAIModelSyncMeta meta;
    /// A new catalog was downloaded and stored.
    bool updated = false;
};

class IvraAIModelRegistry {
public:
    static constexpr std::string_view defaultCatalogURL = cloud::aiModelsCatalogURL;
    static constexpr std::string_view catalogURLDefaultsKey = "com.velloro.aiModelsURL";
    static constexpr std::string_view catalogURLEnvironmentVariable = "VELLORO_AI_MODELS_URL";
    static constexpr std::string_view fallbackResourceName = "ai-models-default";
    static constexpr std::chrono::milliseconds catalogTimeout{8000};
    static constexpr std::chrono::milliseconds localServerTimeout{1400};
    /// A catalog is fresh for at least this long, whatever its own time to live.
    static constexpr std::int64_t minimumTimeToLiveSeconds = 300;
    /// Time to live of the empty fallback document.
    static constexpr std::int64_t fallbackTimeToLiveSeconds = 21600;

    /// The process's registry: default cache folder, no override, the shared HTTP session.
    static std::shared_ptr<IvraAIModelRegistry> shared();

    /// Without `cacheDirectory`: "AI" in the "Velloro" data folder. Nothing is
    /// read, created or sent until a call asks.
    explicit IvraAIModelRegistry(std::optional<std::filesystem::path> cacheDirectory = std::nullopt,
                                 std::optional<std::string> remoteURLOverride = std::nullopt,
                                 std::shared_ptr<platform::HttpSession> session = platform::HttpSession::shared());
    virtual ~IvraAIModelRegistry() = default;
    IvraAIModelRegistry(const IvraAIModelRegistry&) = delete;
    IvraAIModelRegistry& operator=(const IvraAIModelRegistry&) = delete;

    const std::filesystem::path& cacheDirectory() const { return cacheDirectory_; }
    std::filesystem::path modelsFileURL() const { return cacheDirectory_ / "models.json"; }
    std::filesystem::path metaFileURL() const { return cacheDirectory_ / "sync-meta.json"; }

    /// The first of override, $VELLORO_AI_MODELS_URL, the user default and the
    /// built-in address that is not blank, trimmed.
    static std::string resolvedCatalogURL(const std::optional<std::string>& override = std::nullopt);
    /// The catalog shipped as the resource "ai-models-default.json", else an empty document.
    static IvraAIModelCatalogDocument loadBundledFallback();
    /// The same from a given file (none: the empty document).
    static IvraAIModelCatalogDocument loadBundledFallback(const std::optional<std::filesystem::path>& resourceFile);

    /// The catalog in memory; on first use the cache, else the fallback.
    virtual IvraAICatalogState loadCurrent();
    /// Downloads the catalog when it is stale (or `force`), conditionally unless forced.
    virtual IvraAICatalogSyncResult syncIfNeeded(bool force, std::stop_token stop = {});
    /// The models installed in the two local servers (Ollama first), matched to the catalog.
    virtual std::vector<IvraAIDiscoveredLocalModel> discoverLocalModels(const std::string& ollamaBaseURL,
                                                                        const std::string& lmStudioBaseURL,
                                                                        std::stop_token stop = {});

private:
    void persistMeta(const IvraAIModelSyncMeta& meta) const;
    /// Replaces `target` in the cache folder through a temporary file; false when nothing changed.
    bool persistAtomic(std::string_view data, const std::filesystem::path& target) const;
    std::optional<std::string> fetchLocalList(const std::string& url, const std::stop_token& stop) const;

    std::filesystem::path cacheDirectory_;
    std::optional<std::string> remoteURLOverride_;
    std::shared_ptr<platform::HttpSession> session_;

    mutable std::mutex mutex_;
    std::optional<IvraAIModelCatalogDocument> inMemoryDocument_;
    std::optional<IvraAIModelSyncMeta> inMemoryMeta_;
};

}  // namespace ivra
