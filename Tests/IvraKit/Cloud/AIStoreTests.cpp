// The catalog store over a scripted registry: what it shows before any
// refresh, the order in which a refresh announces its fields, and that a
// refresh does not start while another runs.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "IvraKit/Cloud/IvraAIModelCatalogStore.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

using testing::ScratchFolder;

/// A registry whose answers are set by the test; its sync waits until released.
class ScriptedRegistry final : public IvraAIModelRegistry {
public:
    // The base class needs a session, but the three overrides below answer from the fields and
    // send nothing through it.
    explicit ScriptedRegistry(const std::filesystem::path& cache)
        : IvraAIModelRegistry(cache, "https://catalog.example/m.json", std::make_shared<platform::FakeHttpSession>()) {}

    // The test fills these answers directly, without the mutex, so it must do so only while no
    // refresh is running.
    IvraAICatalogState current;
    IvraAICatalogSyncResult synced;
    std::vector<IvraAIDiscoveredLocalModel> discovered;

    IvraAICatalogState loadCurrent() override {
        std::lock_guard lock(mutex_);
        ++loads;
        return current;
    }
    // Counts the call, wakes waitForSync and then blocks until release. The wait gives up the
    // mutex while it sleeps, otherwise release could not take it. The stop token is ignored, so a
    // test that never calls release would hang here.
    IvraAICatalogSyncResult syncIfNeeded(bool force, std::stop_token) override {
        std::unique_lock lock(mutex_);
        ++syncs;
        lastForce = force;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        return synced;
    }
    std::vector<IvraAIDiscoveredLocalModel> discoverLocalModels(const std::string& ollama, const std::string& lmStudio,
                                                                std::stop_token) override {
        std::lock_guard lock(mutex_);
        discoveryAddresses = {ollama, lmStudio};
        return discovered;
    }

    void waitForSync() {
        std::unique_lock lock(mutex_);
        // The count is tested before sleeping, so a sync that started before this call is not
        // missed.
        changed_.wait(lock, [&] { return syncs > 0; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        // This stays true for the registry's lifetime, so later syncs pass without another
        // release.
        released_ = true;
        changed_.notify_all();
    }

    int loads = 0;
    int syncs = 0;
    bool lastForce = false;
    std::vector<std::string> discoveryAddresses;

private:
    std::mutex mutex_;
    // One condition variable serves two different waits, the arrival of a sync and its release,
    // hence notify_all on both sides.
    std::condition_variable changed_;
    bool released_ = false;
};

IvraAIModelCatalogDocument documentVersion(const std::string& version) {
    // Starting from the bundled document gives complete content in which only the version is
    // replaced, so the version alone tells the documents apart.
    auto document = IvraAIModelRegistry::loadBundledFallback();
    document.catalogVersion = version;
    return document;
}

TEST(AIModelCatalogStore, RefreshAnnouncesInOrderAndRunsOnce) {
    ScratchFolder folder;
    auto queue = std::make_shared<ManualMainQueue>();
    auto registry = std::make_shared<ScriptedRegistry>(folder.path());
    registry->current.document = documentVersion("cached");
    registry->current.meta.origin = IvraAICatalogOrigin::localCache;
    registry->synced.document = documentVersion("remote");
    registry->synced.meta.origin = IvraAICatalogOrigin::remote;
    registry->discovered = {{"ollama/x", "ollama", "x", "x (Ollama)", 1, std::nullopt}};

    auto store = IvraAIModelCatalogStore::create(registry, queue);
    // A new store shows the bundled fallback by itself; the zero load count below proves that
    // creating it does not ask the registry for its current state.
    EXPECT_EQ(store->document.get(), IvraAIModelRegistry::loadBundledFallback());
    EXPECT_EQ(store->meta->origin, IvraAICatalogOrigin::bundled);
    EXPECT_EQ(store->meta->sourceUrl, IvraAIModelRegistry::defaultCatalogURL);
    EXPECT_FALSE(store->meta->catalogVersion.has_value());
    EXPECT_TRUE(store->discoveredLocalModels->empty());
    EXPECT_EQ(registry->loads, 0);

    std::vector<std::string> announced;
    int willChange = 0;
    auto s1 = store->objectWillChange.subscribe([&] { ++willChange; });
    // Subscribing does not report the present value: the list expected later begins with the
    // refresh's own "isSyncing true".
    auto s2 = store->isSyncing.subscribe([&](bool value) { announced.push_back(value ? "isSyncing true" : "isSyncing false"); });
    auto s3 = store->document.subscribe([&](const auto& value) { announced.push_back("document " + value.catalogVersion); });
    auto s4 = store->meta.subscribe([&](const auto& value) { announced.push_back("meta " + std::string(rawValue(value.origin))); });
    auto s5 = store->discoveredLocalModels.subscribe(
        [&](const auto& value) { announced.push_back("discovered " + std::to_string(value.size())); });

    bool finished = false;
    store->refresh(true, true, [&] { finished = true; });
    // The first refresh must be inside its sync before the second is requested, and release must
    // come after that request. In another order the first might already have ended and the second
    // would rightly run.
    registry->waitForSync();
    store->refresh(false, true, [] { ADD_FAILURE() << "a second refresh ran"; });  // while syncing: nothing
    registry->release();
    ASSERT_TRUE(queue->runUntil([&] { return finished; }));
    // Runs whatever is still queued, so that a late announcement or a completion of the ignored
    // refresh would show up before the checks.
    queue->drain();

    // The cached state is shown before the sync result arrives, the document is announced ahead of
    // its meta each time, and isSyncing falls only after discovery.
    EXPECT_EQ(announced, (std::vector<std::string>{"isSyncing true", "document cached", "meta localCache",
                                                   "document remote", "meta remote", "discovered 1",
                                                   "isSyncing false"}));
    // One change signal for each of the seven announcements above.
    EXPECT_EQ(willChange, 7);
    EXPECT_EQ(registry->syncs, 1);
    // The ignored call passed false, so true shows that its argument never reached the registry.
    EXPECT_TRUE(registry->lastForce);
    EXPECT_EQ(registry->discoveryAddresses,
              (std::vector<std::string>{"http://127.0.0.1:11434", "http://127.0.0.1:1234/v1"}));
    EXPECT_EQ(store->document->catalogVersion, "remote");
    EXPECT_FALSE(store->isSyncing.get());

    // Without discovery the list stays as it was.
    registry->discovered.clear();
    announced.clear();
    finished = false;
    store->refresh(false, false, [&] { finished = true; });
    ASSERT_TRUE(queue->runUntil([&] { return finished; }));
    // The same sequence as before without "discovered": seven announcements less one. The registry
    // would now return an empty list, yet the store keeps its one entry.
    EXPECT_EQ(announced.size(), 6U);
    EXPECT_EQ(store->discoveredLocalModels->size(), 1U);
    EXPECT_FALSE(registry->lastForce);
}

TEST(AIModelCatalogStore, RefreshOverRealRegistryWithoutServers) {
    // No catalog host, no local servers: the fallback, an empty list, and the refresh ends.
    ScratchFolder folder;
    auto queue = std::make_shared<ManualMainQueue>();
    auto session = std::make_shared<platform::FakeHttpSession>();  // every request: cannot connect
    auto registry = std::make_shared<IvraAIModelRegistry>(folder.path(), "https://catalog.example/m.json", session);
    auto store = IvraAIModelCatalogStore::create(registry, queue);
    bool finished = false;
    store->refresh(false, true, [&] { finished = true; });
    // The completion has to arrive even though every request fails; a refresh that stopped at the
    // first failure would leave isSyncing true.
    ASSERT_TRUE(queue->runUntil([&] { return finished; }));
    EXPECT_FALSE(store->isSyncing.get());
    EXPECT_TRUE(store->discoveredLocalModels->empty());
    EXPECT_EQ(store->meta->origin, IvraAICatalogOrigin::bundled);
    EXPECT_EQ(store->document.get(), IvraAIModelRegistry::loadBundledFallback());
    EXPECT_EQ(session->requests().size(), 3U);  // the catalog, Ollama, LM Studio
}

}  // namespace
}  // namespace ivra
