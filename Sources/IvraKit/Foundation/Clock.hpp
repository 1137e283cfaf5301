#pragma once
// Time behind an interface, so that code which waits, polls, debounces or
// shows something for a while can be driven by a fake clock in tests instead
// of by sleeping.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace ivra {

namespace detail {
struct TimerState;
}

/// Handle of a scheduled timer; cancels it when destroyed. Move-only.
class Timer {
public:
    Timer() = default;
    explicit Timer(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { cancel(); }

    /// After this returns the work does not start again; a run already under
    /// way on another thread is waited for (unless cancel is called from it).
    void cancel();
    /// Scheduled and neither cancelled nor (for a one-shot timer) fired.
    bool isActive() const;

private:
    std::shared_ptr<detail::TimerState> state_;
};

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;

    /// Runs `work` once, `delay` from now. The steady clock runs it on its
    /// timer thread, the fake clock inside `advance`; work that touches main
    /// thread state posts itself to the main queue.
    virtual Timer schedule(Duration delay, std::function<void()> work) = 0;
    /// Runs `work` every `interval` (first after one interval) until cancelled.
    virtual Timer scheduleRepeating(Duration interval, std::function<void()> work) = 0;
    /// Blocks until `duration` has passed on this clock or `stop` is requested.
    /// Returns true when the time passed.
    virtual bool sleepFor(Duration duration, std::stop_token stop = {}) = 0;

    /// The process's steady clock, shared.
    static std::shared_ptr<Clock> steady();
};

/// A clock that moves only when told to. Safe to use from any thread.
class FakeClock final : public Clock {
public:
    explicit FakeClock(TimePoint start = TimePoint{});
    ~FakeClock() override;

    TimePoint now() const override;
    Timer schedule(Duration delay, std::function<void()> work) override;
    Timer scheduleRepeating(Duration interval, std::function<void()> work) override;
    bool sleepFor(Duration duration, std::stop_token stop = {}) override;

    /// Moves time forward, firing due timers in deadline order at their own
    /// instants (on the calling thread) and waking sleepers whose time came.
    void advance(Duration by);
    /// Threads blocked in `sleepFor` right now.
    std::size_t sleeperCount() const;
    /// Waits (in real time, up to `timeout`) until at least `count` threads sleep.
    bool waitForSleepers(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    /// Timers scheduled and not yet fired or cancelled.
    std::size_t pendingTimerCount() const;

private:
    struct Entry {
        TimePoint deadline;
        std::uint64_t sequence;
        std::shared_ptr<detail::TimerState> timer;
    };
    Timer add(Duration delay, Duration interval, std::function<void()> work);

    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    TimePoint now_;
    std::uint64_t nextSequence_ = 0;
    std::vector<Entry> entries_;
    std::size_t sleepers_ = 0;
};

}  // namespace ivra
