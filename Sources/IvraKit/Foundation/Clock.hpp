#pragma once
// Monotonic time behind an interface, so that code which waits or debounces
// can be driven by a fake clock in tests instead of by sleeping.

#include <atomic>
#include <chrono>
#include <memory>

namespace ivra {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;

    /// The process's steady clock, shared.
    static std::shared_ptr<Clock> steady();
};

/// A clock that moves only when told to. Safe to read from any thread.
class FakeClock final : public Clock {
public:
    explicit FakeClock(TimePoint start = TimePoint{}) : now_(start.time_since_epoch().count()) {}

    TimePoint now() const override { return TimePoint(Duration(now_.load())); }
    void advance(Duration by) { now_.fetch_add(by.count()); }

private:
    std::atomic<Duration::rep> now_;
};

}  // namespace ivra
