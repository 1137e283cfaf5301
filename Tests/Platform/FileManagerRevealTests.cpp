/*
 * Checks how files and folders are shown in the desktop's file manager, without needing a desktop.
 * DesktopFileManagerReveal takes its launcher as a function, so the tests pass one that records
 * each argv and returns a chosen exit status: 0 ends the chain of tools, 1 moves on to the next.
 * The background test holds that launcher back to see which thread runs it. The last test starts
 * real processes through launchCommand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Platform/BackgroundFileManagerReveal.hpp"
#include "Platform/FileManagerReveal.hpp"

namespace {

// Commas separate the items of a dbus-send array and quotes close the string given to gdbus, so
// both are encoded. A non-ASCII letter is encoded per UTF-8 byte (ç gives %C3%A7), and `..` is
// resolved first.
TEST(FileManagerReveal, FileUriPercentEncodesEverythingThatCouldEndAnArgument) {
    const struct {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/home/user/logs/lumbra.log", "file:///home/user/logs/lumbra.log"},
        {"/tmp/My Logs/a,b'c\"d", "file:///tmp/My%20Logs/a%2Cb%27c%22d"},
        {"/tmp/çay/x]y", "file:///tmp/%C3%A7ay/x%5Dy"},
        {"/tmp/a/../b", "file:///tmp/b"},
    };
    for (const auto& example : cases) EXPECT_EQ(platform::fileUri(example.path), example.uri) << example.path;
}

TEST(FileManagerReveal, FallsBackFromGdbusToDbusSendToOpeningTheFolder) {
    for (const int answeringTool : {0, 1, 2}) {
        std::vector<std::vector<std::string>> launched;
        platform::DesktopFileManagerReveal reveal([&](const std::vector<std::string>& argv, bool) {
            launched.push_back(argv);
            // The call is already recorded, so size - 1 is its index: with answeringTool 1, gdbus
            // gets 1, dbus-send gets 0 and xdg-open is not launched.
            return static_cast<int>(launched.size()) - 1 == answeringTool ? 0 : 1;
        });
        reveal.revealFile("/data/logs/app log.log");
        ASSERT_EQ(launched.size(), static_cast<std::size_t>(answeringTool + 1));
        EXPECT_EQ(launched[0][0], "gdbus");
        EXPECT_EQ(launched[0].end()[-2], "['file:///data/logs/app%20log.log']");
        if (answeringTool >= 1) {
            EXPECT_EQ(launched[1][0], "dbus-send");
            EXPECT_EQ(launched[1].end()[-2], "array:string:file:///data/logs/app%20log.log");
        }
        if (answeringTool == 2) {
            // The last resort names the folder, since xdg-open on the log itself would open its
            // contents.
            EXPECT_EQ(launched[2], (std::vector<std::string>{"xdg-open", "file:///data/logs"}));
        }
    }
}

// The desktop's tools may take seconds each to answer: the background reveal hands the
// requests over and returns, and runs them one after another in the order they came.
TEST(FileManagerReveal, BackgroundRevealReturnsAtOnceAndKeepsTheOrder) {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::vector<std::vector<std::string>> launched;
    std::vector<std::thread::id> threads;
    auto desktop = std::make_shared<platform::DesktopFileManagerReveal>([&](const std::vector<std::string>& argv, bool) {
        std::unique_lock guard(lock);
        // Only launches before the release block here. Were one run on the caller's thread, it
        // would give up after 30 seconds and be recorded, so the test fails instead of hanging.
        changed.wait_for(guard, std::chrono::seconds(30), [&] { return released; });
        launched.push_back(argv);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
        return 1;  // no file manager answers: each reveal ends by opening the folder
    });
    platform::BackgroundFileManagerReveal reveal(desktop);
    reveal.revealFile("/data/logs/one.log");
    reveal.openFolder("/data/other");
    reveal.revealFile("/data/third/three.log");
    {
        std::lock_guard guard(lock);
        EXPECT_TRUE(launched.empty()) << "a request ran on the caller's thread";
        released = true;
    }
    changed.notify_all();
    std::unique_lock guard(lock);
    // Seven launches: three for each revealed file and one for the opened folder.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return launched.size() == 7; }));
    std::vector<std::string> order;
    // xdg-open takes its URI last, the other two last but one.
    for (const auto& argv : launched) order.push_back(argv.front() + " " + argv.end()[argv.front() == "xdg-open" ? -1 : -2]);
    EXPECT_EQ(order, (std::vector<std::string>{"gdbus ['file:///data/logs/one.log']",
                                               "dbus-send array:string:file:///data/logs/one.log",
                                               "xdg-open file:///data/logs", "xdg-open file:///data/other",
                                               "gdbus ['file:///data/third/three.log']",
                                               "dbus-send array:string:file:///data/third/three.log",
                                               "xdg-open file:///data/third"}));
    for (const auto& thread : threads) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(FileManagerReveal, LaunchReportsTheExitStatusOrThatTheToolIsMissing) {
    EXPECT_EQ(platform::launchCommand({"sh", "-c", "exit 4"}, true), 4);
    // 127 is also the shell's status for a command not found.
    EXPECT_EQ(platform::launchCommand({"ivra-no-such-opener"}, true), 127);
}

}  // namespace
