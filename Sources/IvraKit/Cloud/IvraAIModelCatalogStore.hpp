#pragma once
// The AI model catalog as the AI settings views see it: the current document,
// its sync record, the models found on the local servers and whether a
// refresh runs. Fields are read and written on the main thread only; the
// registry's work runs on a worker thread whose results come back through the
// main queue, each published field announcing its change before it is stored.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IvraKit/Cloud/IvraAIModelCatalog.hpp"
#include "IvraKit/Cloud/IvraAIModelRegistry.hpp"
#include "IvraKit/Foundation/MainQueue.hpp"
#include "IvraKit/Foundation/Published.hpp"

namespace ivra {

class IvraAIModelCatalogStore : public std::enable_shared_from_this<IvraAIModelCatalogStore> {
public:
    static constexpr std::string_view localOllamaURL = "http://127.0.0.1:11434";
    static constexpr std::string_view localLMStudioURL = "http://127.0.0.1:1234/v1";

    /// The process's store over `IvraAIModelRegistry::shared()` and the installed main queue.
    static std::shared_ptr<IvraAIModelCatalogStore> shared();
    /// A store showing the built-in fallback catalog; reads no cache file and sends nothing.
    static std::shared_ptr<IvraAIModelCatalogStore> create(std::shared_ptr<IvraAIModelRegistry> registry,
                                                           std::shared_ptr<MainQueue> mainQueue = MainQueue::shared());
    ~IvraAIModelCatalogStore();
    IvraAIModelCatalogStore(const IvraAIModelCatalogStore&) = delete;
    IvraAIModelCatalogStore& operator=(const IvraAIModelCatalogStore&) = delete;

    /// Fires before any published field below changes.
    ChangeSignal objectWillChange;

    Published<IvraAIModelCatalogDocument> document;
    Published<IvraAIModelSyncMeta> meta;
    Published<std::vector<IvraAIDiscoveredLocalModel>> discoveredLocalModels;
    Published<bool> isSyncing;

    /// Brings the catalog (and, with `discoverLocal`, the local models) up to
    /// date; returns at once. Does nothing while a refresh runs. `completion`
    /// runs on the main thread when this refresh has ended (not for a refresh
    /// that did nothing).
    void refresh(bool force, bool discoverLocal, std::function<void()> completion = {});

private:
    IvraAIModelCatalogStore(std::shared_ptr<IvraAIModelRegistry> registry, std::shared_ptr<MainQueue> mainQueue);

    std::shared_ptr<IvraAIModelRegistry> registry_;
    std::shared_ptr<MainQueue> mainQueue_;
    std::jthread worker_;
};

}  // namespace ivra
