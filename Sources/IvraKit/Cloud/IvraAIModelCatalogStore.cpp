/*
 * Keeps the published catalog in step with the registry. A refresh starts one worker thread that
 * loads, syncs and optionally looks for local models, and posts each result to the main queue.
 * `isSyncing` is both the shown state and the guard that keeps a second worker from starting.
 */
#include "IvraKit/Cloud/IvraAIModelCatalogStore.hpp"

namespace ivra {

namespace {

// Carries no check time or entity tag, since nothing has been fetched for the built-in catalog.
IvraAIModelSyncMeta initialMeta() {
    IvraAIModelSyncMeta meta;
    meta.sourceUrl = std::string(IvraAIModelRegistry::defaultCatalogURL);
    meta.origin = IvraAICatalogOrigin::bundled;
    return meta;
}

}  // namespace

std::shared_ptr<IvraAIModelCatalogStore> IvraAIModelCatalogStore::shared() {
    static const std::shared_ptr<IvraAIModelCatalogStore> store = create(IvraAIModelRegistry::shared());
    return store;
}

std::shared_ptr<IvraAIModelCatalogStore> IvraAIModelCatalogStore::create(std::shared_ptr<IvraAIModelRegistry> registry,
                                                                         std::shared_ptr<MainQueue> mainQueue) {
    // The constructor is private, so `make_shared` cannot reach it. Ownership by a shared_ptr is
    // required: `refresh()` relies on `weak_from_this()`.
    return std::shared_ptr<IvraAIModelCatalogStore>(new IvraAIModelCatalogStore(std::move(registry), std::move(mainQueue)));
}

IvraAIModelCatalogStore::IvraAIModelCatalogStore(std::shared_ptr<IvraAIModelRegistry> registry,
                                                 std::shared_ptr<MainQueue> mainQueue)
    : document(objectWillChange, IvraAIModelRegistry::loadBundledFallback()),
      meta(objectWillChange, initialMeta()),
      discoveredLocalModels(objectWillChange, {}),
      isSyncing(objectWillChange, false),
      registry_(std::move(registry)),
      mainQueue_(std::move(mainQueue)) {}

IvraAIModelCatalogStore::~IvraAIModelCatalogStore() {
    if (worker_.joinable()) {
        // The worker holds the store only weakly, so this never runs on it.
        worker_.request_stop();
        worker_.join();
    }
}

void IvraAIModelCatalogStore::refresh(bool force, bool discoverLocal, std::function<void()> completion) {
    if (isSyncing.get()) return;
    // Set before the thread starts, so a second call on the main thread already sees it.
    isSyncing = true;
    if (worker_.joinable()) worker_.join();  // the previous refresh's thread, already done

    std::weak_ptr<IvraAIModelCatalogStore> weak = weak_from_this();
    auto registry = registry_;
    auto queue = mainQueue_;
    worker_ = std::jthread([weak, registry, queue, force, discoverLocal,
                            completion = std::move(completion)](std::stop_token stop) {
        // Each result is published on the main thread in the order it was found.
        auto publish = [&](std::function<void(IvraAIModelCatalogStore&)> apply) {
            // Captures by value, because it may run after the worker's frame is gone. If the store
            // has been destroyed by then, the result is dropped, and so is the completion.
            queue->post([weak, apply = std::move(apply)] {
                if (auto store = weak.lock()) apply(*store);
            });
        };
        // Comes before the sync so that the cached catalog shows without waiting for the network.
        auto current = registry->loadCurrent();
        publish([current](IvraAIModelCatalogStore& store) {
            store.document = current.document;
            store.meta = current.meta;
        });
        auto synced = registry->syncIfNeeded(force, stop);
        publish([synced](IvraAIModelCatalogStore& store) {
            store.document = synced.document;
            store.meta = synced.meta;
        });
        if (discoverLocal) {
            // Runs after the sync, so the installed models are matched against the newest catalog.
            auto models = registry->discoverLocalModels(std::string(localOllamaURL), std::string(localLMStudioURL), stop);
            publish([models](IvraAIModelCatalogStore& store) { store.discoveredLocalModels = models; });
        }
        publish([completion](IvraAIModelCatalogStore& store) {
            // Cleared before the completion runs, so the completion may start another refresh.
            store.isSyncing = false;
            if (completion) completion();
        });
    });
}

}  // namespace ivra
