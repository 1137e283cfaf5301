// The seams observable stores are built on: published fields, the main queue
// and clocks with timers.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "IvraKit/Foundation/Clock.hpp"
#include "IvraKit/Foundation/MainQueue.hpp"
#include "IvraKit/Foundation/Published.hpp"

namespace ivra {
namespace {

using namespace std::chrono_literals;

// Both callbacks read name.get() while the assignment is under way. They still find the old value,
// so the new one can be learned only from the field callback's argument.
TEST(Published, AnnouncesTheOwnerThenTheFieldBeforeStoring) {
    ChangeSignal owner;
    Published<std::string> name(owner, "old");
    std::vector<std::string> seen;
    // The handles are kept in variables because a subscription ends when its handle is destroyed.
    auto ownerSub = owner.subscribe([&] { seen.push_back("owner sees " + name.get()); });
    auto fieldSub = name.subscribe([&](const std::string& next) { seen.push_back("field sees " + name.get() + "->" + next); });

    name = "new";
    name = "new";  // an equal value is announced too
    EXPECT_EQ(name.get(), "new");
    EXPECT_EQ(seen, (std::vector<std::string>{"owner sees old", "field sees old->new", "owner sees new",
                                              "field sees new->new"}));

    name.mutate([](std::string& value) { value += "er"; });
    EXPECT_EQ(*name, "newer");
}

TEST(Published, SubscriptionsEndWithTheirHandleAlsoDuringANotification) {
    Published<int> value(0);
    int first = 0;
    int second = 0;
    // This handle is declared before the first callback so that the callback can capture it by
    // reference. It is filled only afterwards, and the first subscriber, called earlier, cancels
    // it before its turn comes.
    Subscription secondSub;
    auto firstSub = value.subscribe([&](int) {
        ++first;
        secondSub.cancel();  // removed while the notification runs: not called any more
    });
    secondSub = value.subscribe([&](int) { ++second; });
    value = 1;
    value = 2;
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);

    {
        auto scoped = value.subscribe([&](int) { ++second; });
        value = 3;
    }
    value = 4;
    // Only the assignment of 3 falls within the life of scoped. The 4 comes after its handle is
    // gone, so the count stays at one.
    EXPECT_EQ(second, 1);

    // A handle that outlives its field is harmless.
    Subscription outlived;
    {
        Published<int> shortLived(0);
        outlived = shortLived.subscribe([](int) {});
    }
    outlived.cancel();
}

TEST(ManualMainQueue, DrainsWorkPostedWhileDrainingAndFromOtherThreads) {
    ManualMainQueue queue;
    std::vector<int> order;
    queue.post([&] {
        order.push_back(1);
        // Work posted from inside running work goes to the end of the queue, so 3 comes after 2,
        // and the same drain still runs it and counts it.
        queue.post([&] { order.push_back(3); });
    });
    queue.post([&] { order.push_back(2); });
    EXPECT_EQ(queue.drain(), 3U);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    std::atomic<bool> ranOnMain{false};
    bool workerSawMain = true;
    std::jthread worker([&] {
        workerSawMain = queue.isMainThread();
        // On the worker runOrPost can't run the work at once, so it queues it, and runUntil below
        // runs it on the test's thread. That is why ranOnMain turns true while the worker itself
        // saw false.
        queue.runOrPost([&] { ranOnMain = queue.isMainThread(); });
    });
    EXPECT_TRUE(queue.runUntil([&] { return ranOnMain.load(); }));
    EXPECT_FALSE(workerSawMain);
    EXPECT_TRUE(queue.isMainThread());
}

TEST(ManualMainQueue, RunUntilNoticesConditionsThatChangeWithoutAPost) {
    ManualMainQueue queue;
    std::atomic<bool> done{false};
    std::jthread worker([&] {
        std::this_thread::sleep_for(20ms);
        done = true;
    });
    // The worker sets the flag without posting anything, so runUntil has to look at the condition
    // again by itself and can't rely on being woken by new work.
    EXPECT_TRUE(queue.runUntil([&] { return done.load(); }, 10s));
    // A condition that is never met ends with false once the time limit has passed.
    EXPECT_FALSE(queue.runUntil([] { return false; }, 30ms));
}

TEST(FakeClock, FiresTimersInDeadlineOrderAtTheirOwnInstants) {
    FakeClock clock;
    const auto start = clock.now();
    std::vector<std::pair<std::string, Clock::Duration>> fired;
    // The name is copied into the returned callback because the parameter is gone when the timer
    // fires. The offset from start is recorded to show what time the clock gives during the
    // callback.
    auto record = [&](std::string name) { return [&, name] { fired.emplace_back(name, clock.now() - start); }; };

    Timer late = clock.schedule(3s, record("late"));
    Timer early = clock.schedule(1s, record("early"));
    Timer sameAsEarly = clock.schedule(1s, record("second at 1s"));
    Timer ticking = clock.scheduleRepeating(2s, record("tick"));
    Timer cancelled = clock.schedule(1500ms, record("cancelled"));
    cancelled.cancel();
    {
        // The handle is destroyed at the end of this block, which cancels the timer just as
        // cancel() does.
        Timer dropped = clock.schedule(1s, record("dropped"));
    }

    clock.advance(500ms);
    EXPECT_TRUE(fired.empty());
    EXPECT_TRUE(early.isActive());
    // One step from 0.5 s to 4.5 s passes five deadlines. Each callback must see its own instant
    // and not 4.5 s, equal deadlines run in the order they were scheduled, and the repeating timer
    // fires at 2 s and 4 s within the same step.
    clock.advance(4s);
    EXPECT_EQ(fired, (std::vector<std::pair<std::string, Clock::Duration>>{
                         {"early", 1s}, {"second at 1s", 1s}, {"tick", 2s}, {"late", 3s}, {"tick", 4s}}));
    EXPECT_FALSE(early.isActive());
    EXPECT_TRUE(ticking.isActive());
    EXPECT_EQ(clock.now() - start, 4500ms);

    ticking.cancel();
    clock.advance(10s);
    EXPECT_EQ(fired.size(), 5U);
    EXPECT_EQ(clock.pendingTimerCount(), 0U);
}

TEST(FakeClock, TimerWorkMayRescheduleOrCancelItself) {
    FakeClock clock;
    int runs = 0;
    // The handle is declared first so that the callback can reach it by reference and cancel its
    // own timer on the third run.
    Timer timer;
    timer = clock.scheduleRepeating(1s, [&] {
        if (++runs == 3) timer.cancel();
    });
    Timer chained;
    int chainedRuns = 0;
    // The new timer's handle is stored outside the callback, since a local one would cancel it on
    // return. It is scheduled at 1 s and due at 2 s, so the same advance must still pick it up.
    Timer first = clock.schedule(1s, [&] { chained = clock.schedule(1s, [&] { ++chainedRuns; }); });
    clock.advance(10s);
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(chainedRuns, 1);
}

TEST(FakeClock, SleepersWakeWhenTheirTimeComesOrWhenStopped) {
    FakeClock clock;
    std::atomic<int> woke{0};
    std::atomic<bool> stoppedResult{true};
    std::jthread sleeper([&] {
        if (clock.sleepFor(5s)) ++woke;
    });
    std::jthread stopped([&](std::stop_token stop) { stoppedResult = clock.sleepFor(1h, stop); });
    // Both threads must be asleep before time moves. If the sleeper began after the 4 s step, it
    // would wait until 9 s and the join below would never return.
    ASSERT_TRUE(clock.waitForSleepers(2));
    clock.advance(4s);
    EXPECT_EQ(woke.load(), 0);
    clock.advance(1s);
    sleeper.join();
    EXPECT_EQ(woke.load(), 1);
    // Fake time never comes near the hour, so only the stop request can end this sleep, and it
    // reports false for that.
    stopped.request_stop();
    stopped.join();
    EXPECT_FALSE(stoppedResult.load());
    EXPECT_EQ(clock.sleeperCount(), 0U);
}

TEST(SteadyClock, TimersFireOnTheTimerThreadAndCancelWaitsForARunningOne) {
    auto clock = Clock::steady();
    ManualMainQueue queue;
    std::atomic<int> fired{0};
    // The callback runs on the timer thread and only posts; the count changes when runUntil drains
    // the queue on this thread.
    Timer once = clock->schedule(5ms, [&] { queue.post([&] { ++fired; }); });
    EXPECT_TRUE(queue.runUntil([&] { return fired.load() == 1; }));

    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    Timer slow = clock->schedule(0ms, [&] {
        inside = true;
        std::this_thread::sleep_for(50ms);
        finished = true;
    });
    while (!inside.load()) std::this_thread::yield();
    // The callback is known to be inside its 50 ms sleep here. A cancel that returned without
    // waiting would find finished still false, and the callback could go on using locals it holds
    // by reference.
    slow.cancel();
    EXPECT_TRUE(finished.load());

    std::atomic<int> ticks{0};
    Timer repeating = clock->scheduleRepeating(1ms, [&] { ++ticks; });
    EXPECT_TRUE(queue.runUntil([&] { return ticks.load() >= 3; }));
    repeating.cancel();

    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(10ms);
        stop.request_stop();
    });
    // The result tells the two endings apart: false when stopped early, true when the full time
    // has passed.
    EXPECT_FALSE(clock->sleepFor(1h, stop.get_token()));
    EXPECT_TRUE(clock->sleepFor(1ms));
}

}  // namespace
}  // namespace ivra
