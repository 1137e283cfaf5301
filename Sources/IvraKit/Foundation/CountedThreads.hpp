#pragma once
// Work the user started that a quit must wait for: each task runs on a thread
// of its own and counts as running until it has returned and released what it
// captured, so that nothing still runs while the process's static objects are
// destroyed.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace ivra {

class CountedThreads {
public:
    /// The process's own, for kit views given no threads of their own (the
    /// feedback sheet's paste). The kit never waits on it: a program that
    /// shows such a view must wait on it at quit, before its static objects go.
    static const std::shared_ptr<CountedThreads>& shared();

    void run(std::function<void()> work);
    /// Waits at most `limit` for every task started here to return and release
    /// what it captured; true when none runs any more.
    bool waitUntilIdle(std::chrono::milliseconds limit);

private:
    struct Running {
        std::mutex lock;
        std::condition_variable finished;
        int count = 0;
    };
    std::shared_ptr<Running> running_ = std::make_shared<Running>();
};

}  // namespace ivra
