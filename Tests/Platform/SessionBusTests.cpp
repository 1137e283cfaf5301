// The session bus facility: the in-process fake, and the sd-bus connection
// on a private bus (ctest runs the *BusLive* tests inside dbus-run-session).

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "Platform/Bus/SessionBus.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

/// Collects posts delivered on another thread.
struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, std::string>> posts;

    // The returned function holds a pointer to this Inbox and appends under its lock, so a waiter
    // never sees a half-written post.
    SessionBus::Observer observer() {
        return [this](const std::string& name, const std::string& object) {
            std::lock_guard lock(mutex);
            posts.emplace_back(name, object);
            arrived.notify_all();
        };
    }
    // Counts all posts since the Inbox was made, so one that came before the call is enough to
    // return at once. False means the timeout ran out.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, timeout, [&] { return posts.size() >= count; });
    }
};

// The fake delivers before post returns, so the inbox is read without waiting. Of the three posts,
// the second has another name and the third follows the removal, so one is delivered while all
// three are recorded.
TEST(FakeSessionBus, DeliversToObserversOfTheNameAndRecords) {
    FakeSessionBus bus;
    Inbox inbox;
    const auto token = bus.observe("com.velloro.suite.command.lumbra", inbox.observer());
    bus.post("com.velloro.suite.command.lumbra", "x");
    bus.post("com.velloro.suite.command.tessul");
    bus.removeObserver(token);
    bus.post("com.velloro.suite.command.lumbra");
    EXPECT_EQ(inbox.posts, (std::vector<std::pair<std::string, std::string>>{{"com.velloro.suite.command.lumbra", "x"}}));
    EXPECT_EQ(bus.posts().size(), 3U);
    EXPECT_FALSE(bus.activate("com.velloro.tessul"));
    bus.setNameOwned("com.velloro.tessul", true);
    EXPECT_TRUE(bus.isNameOwned("com.velloro.tessul"));
    EXPECT_TRUE(bus.activate("com.velloro.tessul"));
    EXPECT_EQ(bus.activations(), std::vector<std::string>{"com.velloro.tessul"});
    // Dots become slashes, and the hyphen becomes an underscore because D-Bus object paths do not
    // allow hyphens.
    EXPECT_EQ(SessionBus::applicationObjectPath("com.velloro.my-app"), "/com/velloro/my_app");
}

TEST(SessionBusLive, SignalsMatchOnTheNameAndNamesAreAnswered) {
    if (std::getenv("IVRA_TEST_PRIVATE_SESSION_BUS") == nullptr)
        GTEST_SKIP() << "needs a private session bus: ctest runs this inside dbus-run-session";
    // Two connections, so that a signal has to travel through the bus daemon.
    auto sender = SessionBus::connect();
    auto receiver = SessionBus::connect();
    ASSERT_TRUE(sender && receiver);

    Inbox wanted, other;
    const auto token = receiver->observe("com.velloro.suite.telemetryUpdated", wanted.observer());
    ASSERT_NE(token, 0U);
    receiver->observe("com.velloro.suite.focusDockHover", other.observer());
    EXPECT_EQ(receiver->observe("it's", wanted.observer()), 0U);  // cannot be quoted in a match rule

    // A match is in place once the bus has answered the connection's next call.
    ASSERT_FALSE(receiver->isNameOwned("com.velloro.nobody"));
    // Neither inbox observes this name. It is sent first, so if it matched by mistake it would
    // arrive ahead of the expected posts.
    ASSERT_TRUE(sender->post("com.velloro.suite.command.lumbra"));
    ASSERT_TRUE(sender->post("com.velloro.suite.telemetryUpdated", "payload"));
    ASSERT_TRUE(sender->post("com.velloro.suite.focusDockHover", "mini"));
    ASSERT_TRUE(wanted.waitFor(1));
    ASSERT_TRUE(other.waitFor(1));
    // waitFor returns at the first post; the pause gives a stray or doubled one time to show up.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(wanted.posts, (std::vector<std::pair<std::string, std::string>>{{"com.velloro.suite.telemetryUpdated", "payload"}}));
    EXPECT_EQ(other.posts, (std::vector<std::pair<std::string, std::string>>{{"com.velloro.suite.focusDockHover", "mini"}}));

    // The poster hears its own post too.
    Inbox own;
    sender->observe("com.velloro.suite.datachanged.lumbra", own.observer());
    // The answer is not used: the round trip makes sure the match is in place before the post.
    sender->isNameOwned("com.velloro.nobody");
    sender->post("com.velloro.suite.datachanged.lumbra");
    EXPECT_TRUE(own.waitFor(1));

    receiver->removeObserver(token);
    receiver->isNameOwned("com.velloro.nobody");
    sender->post("com.velloro.suite.telemetryUpdated");
    // Absence cannot be waited for, so a fixed time passes before the count is checked.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(wanted.posts.size(), 1U);

    EXPECT_TRUE(receiver->isNameOwned("org.freedesktop.DBus"));
    EXPECT_FALSE(receiver->activate("com.velloro.nobody"));
}

}  // namespace
}  // namespace platform
