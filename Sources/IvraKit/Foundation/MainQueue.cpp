/*
 * Holds the process-wide queue and implements one whose work runs on the thread that drains it.
 * Posting appends under the mutex and wakes a waiter, and runUntil alternates draining with short
 * waits. The same mutex guards the work list and the main thread's id.
 */
#include "IvraKit/Foundation/MainQueue.hpp"

#include <utility>

namespace ivra {

namespace {

std::mutex& installedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<MainQueue>& installedQueue() {
    static std::shared_ptr<MainQueue> queue;
    return queue;
}

}  // namespace

std::shared_ptr<MainQueue> MainQueue::shared() {
    std::lock_guard lock(installedMutex());
    auto& queue = installedQueue();
    if (!queue) queue = std::make_shared<ManualMainQueue>();
    return queue;
}

void MainQueue::install(std::shared_ptr<MainQueue> queue) {
    std::lock_guard lock(installedMutex());
    // Only the stored pointer changes: code that already holds the earlier queue goes on posting
    // to that one.
    installedQueue() = std::move(queue);
}

ManualMainQueue::ManualMainQueue() : mainThread_(std::this_thread::get_id()) {}

void ManualMainQueue::post(Work work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    arrived_.notify_all();
}

bool ManualMainQueue::isMainThread() const {
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == mainThread_;
}

void ManualMainQueue::adoptCurrentThread() {
    std::lock_guard lock(mutex_);
    mainThread_ = std::this_thread::get_id();
}

std::size_t ManualMainQueue::drain() {
    std::size_t ran = 0;
    for (;;) {
        Work work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return ran;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with the mutex released, because the work may itself post, and locking this mutex
        // twice on one thread is not allowed.
        work();
        ++ran;
    }
}

bool ManualMainQueue::runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Draining comes first, so even a zero timeout runs the queued work and tests `done` once.
        // The deadline is looked at only between rounds, so a long piece of work can overrun it.
        drain();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // `done` may turn true without a post (a worker finishing), so wake up
        // now and then to look again.
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !queue_.empty(); });
    }
}

std::size_t ManualMainQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace ivra
