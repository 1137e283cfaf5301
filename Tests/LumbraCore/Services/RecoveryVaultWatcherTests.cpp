// The vault's folder watcher: which folders get an inotify watch, and the
// debounce, driven by a fake clock so that no test waits 1.5 s; one smoke test
// runs on the real clock beside inotifywait.

#include <gtest/gtest.h>

#include <cstdio>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "LumbraCore/Services/RecoveryVaultWatcher.hpp"
#include "LumbraCore/Services/VaultTestSupport.hpp"

namespace lumbra {
namespace {

using namespace vaulttest;
using namespace std::chrono_literals;

// Finds the inotify instances this process holds by the link text the kernel gives their
// descriptors. A descriptor may be closed between the listing and the read, so the non-throwing
// overload is used: it then yields an empty path, which doesn't match.
std::vector<int> inotifyDescriptors() {
    std::vector<int> found;
    for (const auto& item : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(item.path(), error).string() == "anon_inode:inotify")
            found.push_back(std::stoi(item.path().filename().string()));
    }
    return found;
}

// Watches of this process's only inotify instance, as the kernel lists them.
int watchCount() {
    const auto descriptors = inotifyDescriptors();
    // No instance means no watches. With several, the count would be ambiguous, so -1 makes any
    // comparison with an expected number fail.
    if (descriptors.size() != 1) return descriptors.empty() ? 0 : -1;
    std::istringstream info(readText("/proc/self/fdinfo/" + std::to_string(descriptors.front())));
    int count = 0;
    // The kernel prints one such line per watch, and the comparison adds 0 or 1.
    for (std::string line; std::getline(info, line);) count += line.starts_with("inotify wd:");
    return count;
}

// Members are destroyed in reverse order, so the engine goes before the clock it was given and the
// scratch folders it works in. Construction protects the folder but doesn't start watching, which
// lets a test change settings or add subfolders first.
struct WatchedVault {
    VaultScratch s;
    std::shared_ptr<ivra::FakeClock> clock = std::make_shared<ivra::FakeClock>();
    std::unique_ptr<RecoveryVaultEngine> engine;
    std::atomic<int> changes{0};

    WatchedVault() {
        fs::create_directories(s.data);
        engine = s.engine(clock);
        engine->addProtectedFolder(s.data.string());
    }
    void start() {
        engine->startWatching([this] { ++changes; });
    }
    // Moves the fake time, then syncs with the watcher's queue, because the tests read `changes`
    // and the entries directly afterwards.
    void advance(ivra::Clock::Duration by) {
        clock->advance(by);
        engine->syncWatcherQueue();
    }
};

TEST(RecoveryVaultWatcher, TenQuickChangesGiveOneRefreshAfterTheLast) {
    WatchedVault w;
    w.start();
    for (int i = 0; i < 10; ++i) {
        writeText(w.s.data / ("f" + std::to_string(i) + ".txt"), "content " + std::to_string(i));
        // Syncing before the clock moves lets the change be taken in at the time it was made;
        // otherwise it could be counted from a later moment and shift the due time.
        w.engine->syncWatcherQueue();
        w.advance(100ms);
    }
    // The last change came at 0.9 s; its refresh is due at 2.4 s.
    w.advance(1300ms);
    // The loop left the clock at 1.0 s, so it now stands at 2.3 s, one step of 100 ms short of the
    // refresh.
    EXPECT_EQ(w.changes, 0);
    EXPECT_TRUE(w.engine->allEntries().empty());
    w.advance(100ms);
    EXPECT_EQ(w.changes, 1);
    EXPECT_EQ(w.engine->allEntries().size(), 10u);
    // The refresh fires once per burst: ten quiet seconds add no further call.
    w.advance(10s);
    EXPECT_EQ(w.changes, 1);

    // A refresh that captures nothing still reports.
    fs::create_directory(w.s.data / "empty");
    w.engine->syncWatcherQueue();
    w.advance(1500ms);
    EXPECT_EQ(w.changes, 2);
    EXPECT_EQ(w.engine->allEntries().size(), 10u);
}

TEST(RecoveryVaultWatcher, StoppingOrRestartingDropsAPendingRefresh) {
    WatchedVault w;
    w.start();
    writeText(w.s.data / "a.txt", "a");
    // The change has to reach the watcher before the stop, or there would be no pending refresh to
    // drop.
    w.engine->syncWatcherQueue();
    w.engine->stopWatching();
    w.advance(5s);
    EXPECT_EQ(w.changes, 0);

    w.start();
    writeText(w.s.data / "b.txt", "b");
    w.engine->syncWatcherQueue();
    // A second start without a stop in between must discard the refresh still pending for b.txt.
    // The empty entry list below also shows that starting doesn't by itself capture files already
    // there.
    w.start();
    w.advance(5s);
    EXPECT_EQ(w.changes, 0);
    EXPECT_TRUE(w.engine->allEntries().empty());

    // Stopping from inside the callback, then destroying the engine, ends cleanly.
    w.engine->startWatching([&w] {
        // The callback stops the watcher that is calling it, so stopping must not wait for the
        // running callback to end.
        ++w.changes;
        w.engine->stopWatching();
    });
    writeText(w.s.data / "c.txt", "c");
    w.engine->syncWatcherQueue();
    w.advance(2s);
    EXPECT_EQ(w.changes, 1);
    w.engine.reset();
    EXPECT_TRUE(inotifyDescriptors().empty());
}

TEST(RecoveryVaultWatcher, WatchesAFolderAndTheFoldersAmongItsFirst32Names) {
    {
        // This block ends the first vault before the second starts; two live inotify instances
        // would make `watchCount` return -1.
        WatchedVault w;
        for (int i = 0; i < 40; ++i) fs::create_directories(w.s.data / ("sub" + std::to_string(i)) / "deeper");
        w.start();
        // One watch for the folder itself plus 32 for subfolders. The `deeper` folders get none,
        // as only the first level is watched.
        EXPECT_EQ(watchCount(), 33);
    }
    WatchedVault w;
    for (int i = 0; i < 38; ++i) fs::create_directory(w.s.data / ("sub" + std::to_string(i)));
    fs::create_directory(w.s.data / "node_modules");
    fs::create_directory(w.s.data / ".git");
    writeText(w.s.data / "file.txt", "f");
    // Which names come first is the listing's business: count as it lists.
    int expected = 1;
    // readdir returns names unsorted, so the test walks the same listing. Every name except the
    // two dot entries uses up one of the 32 places, but only the `sub` folders add a watch.
    DIR* listing = opendir(w.s.data.c_str());
    for (int seen = 0; seen < 32;) {
        const dirent* item = readdir(listing);
        if (item == nullptr) break;
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        ++seen;
        expected += name.starts_with("sub");
    }
    closedir(listing);
    w.start();
    EXPECT_EQ(watchCount(), expected);
    // Fewer than 33 proves that at least one of `node_modules`, `.git` and `file.txt` was among
    // the first 32 names and took a place without getting a watch.
    EXPECT_LT(expected, 33);
}

TEST(RecoveryVaultWatcher, AProtectedFolderThatIsALinkIsWatchedWhereItLeads) {
    VaultScratch s;
    const fs::path real = s.scratch / "real";
    fs::create_directories(real / "sub");
    fs::create_symlink(real, s.data);
    const auto clock = std::make_shared<ivra::FakeClock>();
    const auto engine = s.engine(clock);
    ASSERT_TRUE(engine->addProtectedFolder(s.data.string()));
    std::atomic<int> changes{0};
    engine->startWatching([&] { ++changes; });
    EXPECT_EQ(watchCount(), 2) << "the folder the link leads to and its subfolder";

    // Made and deleted between two snapshots: only the watcher can keep it.
    writeText(real / "draft.txt", "draft");
    engine->syncWatcherQueue();
    clock->advance(1500ms);
    engine->syncWatcherQueue();
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(engine->allEntries().size(), 1u);
    // The file was written through the real folder, yet its entry is named by the path under which
    // the folder was protected.
    EXPECT_EQ(engine->allEntries().front().originalPath, (s.data / "draft.txt").string());
}

TEST(RecoveryVaultWatcher, NothingIsWatchedWithAutoWatchOffOrWithoutAFolder) {
    WatchedVault w;
    w.engine->setAutoWatchEnabled(false);
    w.start();
    // Not even an idle inotify instance is opened when auto-watch is off.
    EXPECT_TRUE(inotifyDescriptors().empty());
    writeText(w.s.data / "a.txt", "a");
    w.advance(5s);
    EXPECT_EQ(w.changes, 0);

    w.engine->setAutoWatchEnabled(true);
    w.engine->removeProtectedFolder(w.s.data.string(), false);
    w.engine->addProtectedFolder((w.s.data / "later").string());
    w.start();
    EXPECT_TRUE(inotifyDescriptors().empty()) << "a folder that does not exist yet is not watched";
}

TEST(RecoveryVaultWatcher, RealTimeSmokeTestBesideInotifywait) {
    if (!testsupport::toolExists("inotifywait")) GTEST_SKIP() << "inotifywait (inotify-tools) is not installed";
    VaultScratch s;
    fs::create_directories(s.data);
    const auto engine = s.engine();
    engine->addProtectedFolder(s.data.string());
    // The callback can run on another thread, so the counter is guarded by a mutex and the test
    // waits on a condition instead of polling.
    std::mutex lock;
    std::condition_variable changed;
    int changes = 0;
    engine->startWatching([&] {
        std::lock_guard guard(lock);
        ++changes;
        changed.notify_all();
    });
    // inotifywait without -m ends after the first event; the file is written
    // only once it says its watch is in place, however slow the machine is.
    const std::string command =
        "timeout 20 inotifywait -e create --format %f '" + s.data.string() + "' 2>&1";
    FILE* reference = popen(command.c_str(), "r");
    ASSERT_NE(reference, nullptr);
    char line[256];
    std::string seen;
    while (std::fgets(line, sizeof line, reference)) {
        if (std::string(line).starts_with("Watches established")) break;
    }
    writeText(s.data / "smoke.txt", "smoke");
    {
        std::unique_lock guard(lock);
        // The predicate is tested before waiting, so a callback that has already run isn't missed.
        // Ten seconds leave ample room above the 1.5 s debounce.
        EXPECT_TRUE(changed.wait_for(guard, 10s, [&] { return changes > 0; }));
    }
    while (std::fgets(line, sizeof line, reference)) seen += line;
    pclose(reference);
    // Exactly one line confirms that the kernel reported the new file independently of the engine.
    // Had inotifywait failed early, this would be empty or hold its error text.
    EXPECT_EQ(seen, "smoke.txt\n");
    EXPECT_EQ(engine->allEntries().size(), 1u);
}

}  // namespace
}  // namespace lumbra
