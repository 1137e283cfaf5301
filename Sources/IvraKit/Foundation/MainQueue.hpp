#pragma once
// Work handed to the main thread. Stores and view models touch their state
// only there; background threads post their results. The desktop app
// installs a queue that posts into its event loop; tests and command-line
// tools use `ManualMainQueue` and run the posted work themselves.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ivra {

class MainQueue {
public:
    using Work = std::function<void()>;

    virtual ~MainQueue() = default;
    /// Queues `work` to run on the main thread after the work queued before it. Any thread.
    virtual void post(Work work) = 0;
    virtual bool isMainThread() const = 0;

    /// Runs `work` now when called on the main thread, else posts it.
    void runOrPost(Work work) {
        if (isMainThread()) {
            work();
        } else {
            post(std::move(work));
        }
    }

    /// The queue installed for the process; a `ManualMainQueue` owned by the
    /// first thread that asks, until something else is installed.
    static std::shared_ptr<MainQueue> shared();
    static void install(std::shared_ptr<MainQueue> queue);
};

/// A queue that runs its work only when told to, on the thread that drains it.
class ManualMainQueue final : public MainQueue {
public:
    /// The constructing thread is the main thread until `adoptCurrentThread` says otherwise.
    ManualMainQueue();

    void post(Work work) override;
    bool isMainThread() const override;
    void adoptCurrentThread();

    /// Runs queued work, including work queued while draining, until none is
    /// left. Returns how many items ran.
    std::size_t drain();

    /// Runs work as it arrives (also from other threads) until `done` holds or
    /// `timeout` of real time passes. Returns whether `done` held.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::steady_clock::duration timeout = std::chrono::seconds(20));

    std::size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Work> queue_;
    std::thread::id mainThread_;
};

}  // namespace ivra
