/*
 * Runs each task on a detached thread and counts the unfinished ones, so that a caller can wait
 * for them with a time limit. The count, its mutex and its condition variable live in a block that
 * each thread co-owns, so a thread may outlive the object that started it.
 */
#include "IvraKit/Foundation/CountedThreads.hpp"

#include <thread>

namespace ivra {

const std::shared_ptr<CountedThreads>& CountedThreads::shared() {
    static const auto threads = std::make_shared<CountedThreads>();
    return threads;
}

void CountedThreads::run(std::function<void()> work) {
    {
        // Counted before the thread starts, so a wait that follows run() cannot see zero while the
        // task has yet to begin.
        std::lock_guard lock(running_->lock);
        ++running_->count;
    }
    std::thread([running = running_, work = std::move(work)]() mutable {
        work();
        // What the task captured (a picture, a state) goes before it counts as done.
        work = nullptr;
        {
            std::lock_guard lock(running->lock);
            --running->count;
        }
        running->finished.notify_all();
    }).detach();
}

bool CountedThreads::waitUntilIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(running_->lock);
    return running_->finished.wait_for(lock, limit, [this] { return running_->count == 0; });
}

}  // namespace ivra
