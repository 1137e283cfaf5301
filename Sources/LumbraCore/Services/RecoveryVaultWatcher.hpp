#pragma once
// The vault engine's folder watcher: one inotify descriptor for all watched
// folders and one thread that serves as the watcher's serial queue. Each batch
// of events bumps a generation counter and sets a refresh 1.5 s later on the
// injected clock; a refresh runs only if no later event or stop came since.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "IvraKit/Foundation/Clock.hpp"

namespace lumbra {

class RecoveryVaultEngine;

class RecoveryVaultWatcher {
public:
    static constexpr std::chrono::milliseconds debounceDelay{1500};
    static constexpr int maxSubfolderNames = 32;
    static constexpr int refreshFileLimit = 3000;

    RecoveryVaultWatcher(RecoveryVaultEngine& engine, std::shared_ptr<ivra::Clock> clock);
    /// Stops; joins the thread unless called on it.
    ~RecoveryVaultWatcher();

    void start(std::function<void()> onChange);
    void stop();
    void sync();

private:
    struct Session;
    void run(const std::shared_ptr<Session>& session);
    void reapRetired();

    RecoveryVaultEngine& engine_;
    std::shared_ptr<ivra::Clock> clock_;

    std::mutex watcherLock_;  ///< guards session_ and debounceGen_ only
    std::shared_ptr<Session> session_;
    std::uint64_t debounceGen_ = 0;

    /// Sessions stopped from their own thread, joined later from another one.
    std::vector<std::shared_ptr<Session>> retired_;
};

}  // namespace lumbra
