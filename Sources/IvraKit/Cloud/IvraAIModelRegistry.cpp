/*
 * Supplies the catalog from memory, then the disk cache, then the bundled resource, and replaces
 * it when a download succeeds. Loading always yields a document, if need be one without models,
 * and a failed sync returns what was there before. The in-memory document and sync record are
 * shared between threads under one mutex, which is not held during file or network work. Files are
 * written under a temporary name and renamed into place. Local runtimes are asked separately, and
 * their models are matched against the current catalog.
 */
#include "IvraKit/Cloud/IvraAIModelRegistry.hpp"
#include "IvraKit/Formatting/TrimmedText.hpp"
#include "IvraKit/Foundation/UrlQuery.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "IvraKit/Cloud/IvraAIReplyJson.hpp"
#include "IvraKit/Foundation/AppPaths.hpp"
#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Foundation/DefaultsStore.hpp"
#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/Foundation/Resources.hpp"
#include "IvraKit/Foundation/Uuid.hpp"
#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/Http/HttpUrl.hpp"

namespace ivra {

namespace {

using aijson::decodeObject;

// Written in the form `parseIsoDate` reads back when `syncIfNeeded()` measures the age of the last
// check.
std::string nowText() { return formatIsoDate(std::chrono::system_clock::now()); }

/// The catalog's entries later become endpoints that receive keys: it comes
/// only over https (plain http only from this machine).
bool isAcceptableCatalogURL(const std::string& url) {
    const auto origin = platform::httpOrigin(url);
    return origin && platform::isSecureOrLoopback(*origin);
}

// The catalog and its sync record are a few KiB; a file far larger is not one.
constexpr std::uint64_t catalogFileByteLimit = 16ULL * 1024 * 1024;

// An unreadable file and an invalid document give the same empty answer, so callers need only one
// fallback path.
std::optional<IvraAIModelCatalogDocument> readDocument(const std::filesystem::path& file) {
    std::string text;
    if (!readWholeFile(file, catalogFileByteLimit, text)) return std::nullopt;
    try {
        return IvraAIModelCatalogDocument::decode(text);
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

/// The member `key` when it is an array of objects.
const json::Value* arrayOfObjects(const json::Value& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return nullptr;
    for (const auto& element : *found) {
        // One element of another type rejects the whole list; an empty array is accepted and
        // simply yields no models.
        if (!element.is_object()) return nullptr;
    }
    // Points into `object`, which has to outlive the result.
    return &*found;
}

std::optional<std::string> nonEmptyString(const json::Value& object, const char* key) {
    const auto found = object.find(key);
    // The type test has to precede `get_ref`, which throws on a value of another type.
    if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::optional<std::int64_t> sizeInBytes(const json::Value& object) {
    const auto found = object.find("size");
    if (found == object.end() || !found->is_number()) return std::nullopt;
    // Negative integers are returned exactly. The parser stores other integers as unsigned, and
    // they take the path below along with fractions.
    if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
    const double value = found->get<double>();
    // Keeps the cast defined by staying inside the 64-bit range; written as a negated test so that
    // a NaN is refused too. A size of 1e19 gives nothing, and 1500.9 becomes 1500.
    if (!(value >= -9.2e18 && value <= 9.2e18)) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

/// How one local runtime lists its installed models.
struct LocalRuntime {
    // Appended to the base address after its outer slashes are removed, so it has to begin with a
    // slash.
    const char* listPath;
    const char* listKey;
    const char* nameKey;
    const char* providerId;
    // Added to the raw name only when the catalog has no entry to supply a display name.
    const char* unmatchedSuffix;
    // When false, the size is left absent without looking at the reply.
    bool reportsSize;
};
constexpr LocalRuntime ollamaRuntime{"/api/tags", "models", "name", "ollama", " (Ollama)", true};
// The path has no version part because the base address handed in by the store already ends in
// one.
constexpr LocalRuntime lmStudioRuntime{"/models", "data", "id", "lmstudio", " (LM Studio)", false};

/// The runtime's models in the order it lists them, each matched to the
/// catalog under "<provider>/<name>", else under the bare name.
void appendInstalledModels(const LocalRuntime& runtime, const std::string& body,
                           const IvraAIModelCatalogDocument& document, std::vector<IvraAIDiscoveredLocalModel>& found) {
    const auto object = decodeObject(body);
    const auto* models = object ? arrayOfObjects(*object, runtime.listKey) : nullptr;
    if (!models) return;
    for (const auto& element : *models) {
        const auto name = nonEmptyString(element, runtime.nameKey);
        // An entry without a usable name is skipped alone; the rest of the list is still read.
        if (!name) continue;
        const std::string id = std::string(runtime.providerId) + "/" + *name;
        // The qualified id goes first so that this runtime's own entry wins over another
        // provider's model of the same name. For "abc" on Ollama, "ollama/abc" is tried, then
        // "abc".
        auto match = document.model(id);
        if (!match) match = document.model(*name);
        // The values follow the member order of the struct. Braced values are evaluated left to
        // right, so the display name is read from `match` before the last one moves it away.
        found.push_back({id, runtime.providerId, *name, match ? match->displayName : *name + runtime.unmatchedSuffix,
                         runtime.reportsSize ? sizeInBytes(element) : std::nullopt, std::move(match)});
    }
}

}  // namespace

std::shared_ptr<IvraAIModelRegistry> IvraAIModelRegistry::shared() {
    static const std::shared_ptr<IvraAIModelRegistry> registry = std::make_shared<IvraAIModelRegistry>();
    return registry;
}

IvraAIModelRegistry::IvraAIModelRegistry(std::optional<std::filesystem::path> cacheDirectory,
                                         std::optional<std::string> remoteURLOverride,
                                         std::shared_ptr<platform::HttpSession> session)
    : cacheDirectory_(cacheDirectory ? std::move(*cacheDirectory)
                                     : paths::applicationSupportDirectory("Velloro") / "AI"),
      remoteURLOverride_(std::move(remoteURLOverride)),
      session_(std::move(session)) {}

std::string IvraAIModelRegistry::resolvedCatalogURL(const std::optional<std::string>& override) {
    std::optional<std::string> environment;
    // Copied at once, because the pointer from `getenv` may be invalidated by a later change to
    // the environment.
    if (const char* value = std::getenv(std::string(catalogURLEnvironmentVariable).c_str())) environment = value;
    // In order of precedence: the constructor's override, the environment, the saved setting.
    const std::optional<std::string> candidates[] = {
        override,
        environment,
        DefaultsStore::standard().string(catalogURLDefaultsKey),
    };
    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        std::string trimmed = trimmedText(*candidate);
        // A blank value counts as not set, so an empty environment variable does not hide the
        // saved setting.
        if (!trimmed.empty()) return trimmed;
    }
    return std::string(defaultCatalogURL);
}

IvraAIModelCatalogDocument IvraAIModelRegistry::loadBundledFallback() {
    return loadBundledFallback(resources::urlForResource(fallbackResourceName, "json"));
}

IvraAIModelCatalogDocument IvraAIModelRegistry::loadBundledFallback(
    const std::optional<std::filesystem::path>& resourceFile) {
    if (resourceFile) {
        if (auto document = readDocument(*resourceFile)) return *document;
    }
    // Last resort when the resource is absent or unreadable: a valid catalog without models, so
    // that callers need no error path.
    IvraAIModelCatalogDocument empty;
    empty.schemaVersion = 1;
    empty.catalogVersion = "fallback";
    empty.updatedAt = nowText();
    empty.ttlSeconds = fallbackTimeToLiveSeconds;
    empty.source = std::string(defaultCatalogURL);
    return empty;
}

IvraAICatalogState IvraAIModelRegistry::loadCurrent() {
    {
        std::lock_guard lock(mutex_);
        // Both parts are required, so a document is not handed out with a record that does not
        // belong to it.
        if (inMemoryDocument_ && inMemoryMeta_) return {*inMemoryDocument_, *inMemoryMeta_};
    }
    std::optional<IvraAIModelSyncMeta> savedMeta;
    {
        std::string text;
        // Files are read without the lock, so a slow disk does not hold up other threads. An
        // invalid record leaves `savedMeta` empty and does not discard the cached catalog.
        if (readWholeFile(metaFileURL(), catalogFileByteLimit, text)) {
            try {
                savedMeta = IvraAIModelSyncMeta::decode(text);
            } catch (const json::JsonError&) {
            }
        }
    }
    IvraAICatalogState state;
    // A cached catalog without models is treated as no cache at all.
    if (auto cached = readDocument(modelsFileURL()); cached && !cached->models.empty()) {
        state.document = std::move(*cached);
        if (savedMeta) {
            state.meta = *savedMeta;
        } else {
            // No check time is set, so the next sync asks the server without waiting.
            state.meta.sourceUrl = resolvedCatalogURL(remoteURLOverride_);
            state.meta.catalogVersion = state.document.catalogVersion;
            state.meta.origin = IvraAICatalogOrigin::localCache;
        }
    } else {
        // The saved record is deliberately not used here. Its entity tag could draw a 304 for a
        // catalog that is no longer on disk, and its check time could hold back the download that
        // is needed.
        state.document = loadBundledFallback();
        state.meta.sourceUrl = resolvedCatalogURL(remoteURLOverride_);
        state.meta.catalogVersion = state.document.catalogVersion;
        state.meta.origin = IvraAICatalogOrigin::bundled;
    }
    std::lock_guard lock(mutex_);
    // The earlier state wins. Overwriting it could replace a catalog synced in the meantime with
    // the older one read from disk.
    if (inMemoryDocument_ && inMemoryMeta_) return {*inMemoryDocument_, *inMemoryMeta_};  // another thread was first
    inMemoryDocument_ = state.document;
    inMemoryMeta_ = state.meta;
    return state;
}

IvraAICatalogSyncResult IvraAIModelRegistry::syncIfNeeded(bool force, std::stop_token stop) {
    auto [document, meta] = loadCurrent();
    const std::string address = resolvedCatalogURL(remoteURLOverride_);
    // The answer for each outcome that changes nothing; false says that no new catalog arrived.
    IvraAICatalogSyncResult unchanged{document, meta, false};

    if (!force && meta.lastCheckedAt) {
        // A check time that cannot be parsed counts as none, and the sync goes ahead.
        if (const auto checked = parseIsoDate(*meta.lastCheckedAt)) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - *checked).count();
            // The larger of the two limits applies: with a minimum of 60 and a document value of
            // 0, a check 45 seconds ago is still fresh.
            if (elapsed < std::max(document.ttlSeconds, minimumTimeToLiveSeconds)) return unchanged;
        }
    }
    if (!isAcceptableCatalogURL(address)) return unchanged;

    // Taken before the request, so a slow reply does not make the catalog look newer than it is.
    const std::string checkTime = nowText();
    platform::HttpRequest request;
    request.method = "GET";
    request.url = address;
    request.idleTimeout = catalogTimeout;
    request.followRedirects = true;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", "IvraKit-AICatalog/1.0"}};
    // A forced sync leaves the tag out, so the server has to send the whole catalog and not just
    // confirm it.
    if (!force && meta.etag && !meta.etag->empty()) request.headers.emplace_back("If-None-Match", *meta.etag);

    platform::HttpResponse response;
    try {
        response = session_->send(request, stop);
    } catch (const platform::HttpTransportError&) {
        // The check time stays as it was, so a failed attempt does not use up the time to live and
        // the next call tries again.
        return unchanged;
    }
    if (response.status == 304) {
        // The catalog is confirmed, not replaced: the check time and address move, while the tag,
        // version and last download time stay.
        IvraAIModelSyncMeta confirmed = meta;
        confirmed.lastCheckedAt = checkTime;
        confirmed.sourceUrl = address;
        persistMeta(confirmed);
        std::lock_guard lock(mutex_);
        inMemoryMeta_ = confirmed;
        return {document, confirmed, false};
    }
    if (response.status < 200 || response.status > 299) return unchanged;

    IvraAIModelCatalogDocument downloaded;
    try {
        // Decoded completely before anything is stored, so a broken reply cannot disturb the
        // catalog in use.
        downloaded = IvraAIModelCatalogDocument::decode(response.body);
    } catch (const json::JsonError&) {
        return unchanged;
    }
    // An empty catalog would take away every model, and `loadCurrent()` would ignore it on the
    // next start anyway.
    if (downloaded.models.empty()) return unchanged;

    IvraAIModelSyncMeta fresh;
    fresh.etag = response.header("ETag");
    if (!fresh.etag) fresh.etag = meta.etag;
    fresh.lastSyncedAt = checkTime;
    fresh.lastCheckedAt = checkTime;
    fresh.sourceUrl = address;
    fresh.catalogVersion = downloaded.catalogVersion;
    fresh.origin = IvraAICatalogOrigin::remote;
    // The received text is saved, not a re-encoded one, so members this code does not know survive
    // on disk. It goes before the record: if the process stops in between, the old tag merely
    // costs another download, whereas a new tag beside the old catalog would keep drawing 304
    // replies.
    persistAtomic(response.body, modelsFileURL());
    persistMeta(fresh);
    // Locked only for the two assignments, so readers get either the old pair or the new one.
    std::lock_guard lock(mutex_);
    inMemoryDocument_ = downloaded;
    inMemoryMeta_ = fresh;
    return {std::move(downloaded), std::move(fresh), true};
}

void IvraAIModelRegistry::persistMeta(const IvraAIModelSyncMeta& meta) const {
    std::string text;
    try {
        text = meta.encoded();
    } catch (const json::JsonError&) {
        return;  // e.g. an entity tag that is not UTF-8
    }
    // The result is ignored: a cache that cannot be written does not undo the sync, since the
    // caller still updates the copy in memory.
    persistAtomic(text, metaFileURL());
}

bool IvraAIModelRegistry::persistAtomic(std::string_view data, const std::filesystem::path& target) const {
    std::error_code error;
    std::filesystem::create_directories(cacheDirectory_, error);
    if (error) return false;
    // Lies in the target's own folder because a rename is atomic only within one file system. The
    // random part keeps two writers from sharing a temporary file.
    const auto temporary =
        cacheDirectory_ / ("." + target.filename().string() + "." + Uuid::random().string() + ".tmp");
    // O_EXCL and O_NOFOLLOW make the call fail if the name already exists or is a symbolic link,
    // and O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool written = true;
    // `write` may take only part of the data, so the loop goes on from the offset reached. Empty
    // data skips the loop and produces an empty file.
    for (std::size_t offset = 0; written && offset < data.size();) {
        const ssize_t count = ::write(fd, data.data() + offset, data.size() - offset);
        if (count < 0 && errno == EINTR) continue;
        // A count of 0 is treated as failure; otherwise the loop could spin without progress.
        written = count > 0;
        if (written) offset += static_cast<std::size_t>(count);
    }
    // The data has to reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    written = written && ::fsync(fd) == 0;
    // `close` stands first so that it runs even after a failed write; its own error also counts as
    // failure.
    written = (::close(fd) == 0) && written;
    // A temporary file is never left behind: readers never look at it, and nothing else would remove it.
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself durable. This is best effort: the new file is
    // already in place, so a failure here still returns true.
    const int folder = ::open(cacheDirectory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

std::optional<std::string> IvraAIModelRegistry::fetchLocalList(const std::string& url,
                                                               const std::stop_token& stop) const {
    platform::HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.idleTimeout = localServerTimeout;
    try {
        const auto response = session_->send(request, stop);
        // A bad status and a failed connection give the same empty answer, as a runtime that is
        // not running is an ordinary case.
        if (response.status < 200 || response.status > 299) return std::nullopt;
        return response.body;
    } catch (const platform::HttpTransportError&) {
        return std::nullopt;
    }
}

std::vector<IvraAIDiscoveredLocalModel> IvraAIModelRegistry::discoverLocalModels(const std::string& ollamaBaseURL,
                                                                                 const std::string& lmStudioBaseURL,
                                                                                 std::stop_token stop) {
    // Taken once, so both runtimes are matched against the same catalog even if a sync finishes in
    // between.
    const auto document = loadCurrent().document;
    std::vector<IvraAIDiscoveredLocalModel> found;
    for (const auto& [runtime, baseURL] : {std::pair{&ollamaRuntime, &ollamaBaseURL}, {&lmStudioRuntime, &lmStudioBaseURL}}) {
        // Slashes are stripped first so that a base address ending in one does not give a doubled
        // slash.
        const std::string url = std::string(ivra::url::withoutSlashesAtEnds(*baseURL)) + runtime->listPath;
        if (!platform::httpOrigin(url)) continue;
        // A runtime that does not answer adds nothing and does not keep the other from being
        // asked.
        if (const auto body = fetchLocalList(url, stop)) appendInstalledModels(*runtime, *body, document, found);
    }
    return found;
}

}  // namespace ivra
