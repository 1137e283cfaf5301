/*
 * Runs timers and sleeps against real time or against time moved by hand. Both clocks pick the
 * entry with the earliest deadline, then the lowest sequence number, and share its TimerState with
 * the Timer handle, so a cancel through the handle reaches a queued or running timer. SteadyClock
 * runs entries on one thread of its own, FakeClock inside advance(). Both release their mutex
 * while work runs, so work may schedule or cancel timers.
 */
#include "IvraKit/Foundation/Clock.hpp"

#include <algorithm>
#include <queue>
#include <utility>

namespace ivra {

namespace detail {

struct TimerState {
    std::function<void()> work;
    Clock::Duration interval{};  // zero for a one-shot timer
    std::mutex runMutex;         // held while the work runs
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    std::atomic<std::thread::id> runningOn{};

    /// Runs the work unless cancelled; says whether to schedule it again.
    bool run() {
        if (cancelled.load()) return false;
        std::lock_guard lock(runMutex);
        // Checked again under the lock, since cancel() may have set the flag while this thread
        // waited for it.
        if (cancelled.load()) return false;
        // Lets cancel() recognise a call from inside the work, where locking runMutex again would
        // deadlock.
        runningOn.store(std::this_thread::get_id());
        work();
        runningOn.store(std::thread::id{});
        if (interval == Clock::Duration::zero()) {
            finished.store(true);
            return false;
        }
        // A repeating timer cancelled during its own run is not queued again.
        return !cancelled.load();
    }

    void cancel() {
        cancelled.store(true);
        // Wait out a run on another thread, so that nothing the work touches
        // is used after cancel() returns.
        if (runningOn.load() != std::this_thread::get_id()) {
            std::lock_guard lock(runMutex);
        }
    }
};

}  // namespace detail

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        // Replacing a handle cancels the timer it held, just as destroying it would.
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

void Timer::cancel() {
    // state_ is emptied first, so a second cancel(), such as the destructor's, does nothing.
    if (auto state = std::exchange(state_, nullptr)) state->cancel();
}

bool Timer::isActive() const { return state_ && !state_->cancelled.load() && !state_->finished.load(); }

namespace {

// Repeating timers fire at least this far apart, so a zero interval cannot spin.
constexpr Clock::Duration minimumInterval = std::chrono::milliseconds(1);

std::shared_ptr<detail::TimerState> makeTimerState(Clock::Duration interval, std::function<void()> work) {
    auto state = std::make_shared<detail::TimerState>();
    state->work = std::move(work);
    state->interval = interval;
    return state;
}

class SteadyClock final : public Clock {
public:
    // The mutex is released before the join, because the loop needs it to see stopping_ and end. A
    // run under way is completed; entries still queued are dropped.
    ~SteadyClock() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    Timer schedule(Duration delay, std::function<void()> work) override {
        return add(delay, Duration::zero(), std::move(work));
    }

    Timer scheduleRepeating(Duration interval, std::function<void()> work) override {
        interval = std::max(interval, minimumInterval);
        return add(interval, interval, std::move(work));
    }

    bool sleepFor(Duration duration, std::stop_token stop) override {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        // The predicate is constantly false, so a spurious wake-up does not end the sleep; only
        // the timeout or a stop request does.
        never.wait_for(lock, stop, duration, [] { return false; });
        return !stop.stop_requested();
    }

private:
    struct Entry {
        TimePoint deadline;
        std::uint64_t sequence;
        std::shared_ptr<detail::TimerState> timer;
        // With std::greater the queue keeps its smallest entry on top. Equal deadlines run in the
        // order they were queued.
        bool operator>(const Entry& other) const {
            return deadline != other.deadline ? deadline > other.deadline : sequence > other.sequence;
        }
    };

    Timer add(Duration delay, Duration interval, std::function<void()> work) {
        auto state = makeTimerState(interval, std::move(work));
        {
            std::lock_guard lock(mutex_);
            entries_.push(Entry{now() + std::max(delay, Duration::zero()), nextSequence_++, state});
            // The thread starts with the first timer, and the mutex held here keeps two callers
            // from starting two.
            if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
        }
        // The new entry may be due before the one the loop waits for, so the loop has to look at
        // the top again.
        changed_.notify_all();
        return Timer(state);
    }

    void loop() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (entries_.empty()) {
                changed_.wait(lock);
                continue;
            }
            // Copied because pop() destroys the element top() refers to. The copy also keeps the
            // timer's state alive during the run.
            const Entry next = entries_.top();
            // A cancelled entry stays queued until it reaches the top, and is dropped there
            // without running.
            if (next.timer->cancelled.load()) {
                entries_.pop();
                continue;
            }
            if (now() < next.deadline) {
                changed_.wait_until(lock, next.deadline);
                continue;
            }
            entries_.pop();
            // Work that schedules a timer takes this mutex in add(), so holding it during the run
            // would deadlock.
            lock.unlock();
            const bool again = next.timer->run();
            lock.lock();
            // The next deadline counts from the last one, not from now, so delays do not add up: a
            // 100 ms timer due at 200 that runs at 230 is next due at 300.
            if (again) entries_.push(Entry{next.deadline + next.timer->interval, nextSequence_++, next.timer});
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> entries_;
    std::uint64_t nextSequence_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

std::shared_ptr<Clock> Clock::steady() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
    return clock;
}

FakeClock::FakeClock(TimePoint start) : now_(start) {}

FakeClock::~FakeClock() = default;

Clock::TimePoint FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

Timer FakeClock::schedule(Duration delay, std::function<void()> work) {
    return add(delay, Duration::zero(), std::move(work));
}

Timer FakeClock::scheduleRepeating(Duration interval, std::function<void()> work) {
    interval = std::max(interval, minimumInterval);
    return add(interval, interval, std::move(work));
}

Timer FakeClock::add(Duration delay, Duration interval, std::function<void()> work) {
    auto state = makeTimerState(interval, std::move(work));
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{now_ + std::max(delay, Duration::zero()), nextSequence_++, state});
    return Timer(state);
}

bool FakeClock::sleepFor(Duration duration, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const TimePoint deadline = now_ + duration;
    // The count and the notification let waitForSleepers() see this thread; it waits on the same
    // condition variable as the sleepers.
    ++sleepers_;
    changed_.notify_all();
    // The wait returns the predicate's value, so a stop request gives false unless the deadline
    // has been reached as well.
    const bool reached = changed_.wait(lock, stop, [&] { return now_ >= deadline; });
    --sleepers_;
    changed_.notify_all();
    return reached;
}

void FakeClock::advance(Duration by) {
    std::unique_lock lock(mutex_);
    const TimePoint target = now_ + std::max(by, Duration::zero());
    for (;;) {
        // Repeated each round, since the work just run may have cancelled timers or added new
        // ones.
        std::erase_if(entries_, [](const Entry& entry) { return entry.timer->cancelled.load(); });
        auto next = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.deadline != b.deadline ? a.deadline < b.deadline : a.sequence < b.sequence;
        });
        // A timer due exactly at the target still fires. From 0, advancing 25 ms with a 10 ms
        // repeating timer runs it at 10 and 20 and leaves it due at 30.
        if (next == entries_.end() || next->deadline > target) break;
        const Entry due = *next;
        entries_.erase(next);
        // The work sees its own deadline as the current time. A deadline already passed, as after
        // an advance() made from within work, does not set the time back here.
        now_ = std::max(now_, due.deadline);
        changed_.notify_all();
        lock.unlock();
        const bool again = due.timer->run();
        lock.lock();
        if (again) entries_.push_back(Entry{due.deadline + due.timer->interval, nextSequence_++, due.timer});
    }
    now_ = target;
    changed_.notify_all();
}

std::size_t FakeClock::sleeperCount() const {
    std::lock_guard lock(mutex_);
    return sleepers_;
}

bool FakeClock::waitForSleepers(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return sleepers_ >= count; });
}

std::size_t FakeClock::pendingTimerCount() const {
    std::lock_guard lock(mutex_);
    // Cancelled entries stay in the list until advance() erases them, so they are left out of the
    // count.
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& entry) { return !entry.timer->cancelled.load(); }));
}

}  // namespace ivra
