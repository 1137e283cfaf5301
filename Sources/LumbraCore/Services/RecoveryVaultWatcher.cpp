/*
 * Refreshes the engine's protected folders some time after inotify events, on one background
 * thread per session. start() opens the descriptors, sets the watches and hands a Session to
 * run(), which polls for events, wake-ups and the refresh deadline together. stop() invalidates a
 * waiting refresh, and sync() waits on a ticket until a loop pass has caught up. The thread shares
 * ownership of its Session, so onChange may stop or destroy the watcher while run() is still on
 * the stack.
 */
#include "LumbraCore/Services/RecoveryVaultWatcher.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <optional>
#include <string>
#include <thread>

#include "LumbraCore/Services/RecoveryVaultEngine.hpp"

namespace lumbra {

namespace {

// Names appearing, vanishing or moving count, as does the watched folder itself going away; a
// write into an existing file raises no event. IN_ONLYDIR with IN_DONT_FOLLOW makes the kernel
// refuse a symbolic link, so a linked subfolder that passes isDirectory() still gets no watch.
constexpr std::uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                    IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder itself, then those of its first 32 listed names that are
// folders and not skipped; nothing deeper.
std::vector<std::string> watchTargets(const std::string& folder) {
    std::vector<std::string> targets{folder};
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return targets;
    int seen = 0;
    while (seen < RecoveryVaultWatcher::maxSubfolderNames) {
        const dirent* item = ::readdir(listing);
        if (item == nullptr) break;
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        // Files and skipped folders use up the limit too: when 32 plain files are listed first, no
        // subfolder is watched.
        ++seen;
        const auto& skipped = RecoveryVaultEngine::skippedDirs();
        if (std::find(skipped.begin(), skipped.end(), name) != skipped.end()) continue;
        const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
        if (isDirectory(path)) targets.push_back(path);
    }
    ::closedir(listing);
    return targets;
}

// Reads until nothing is left; the loop ends only because the descriptor is non-blocking.
void drain(int fd) {
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

}  // namespace

struct RecoveryVaultWatcher::Session {
    int inotifyFD = -1;
    int wakeFD = -1;
    std::function<void()> onChange;
    std::thread thread;
    std::atomic<bool> stopped{false};

    std::mutex barrierLock;
    std::condition_variable barrierDone;
    std::uint64_t requested = 0;
    std::uint64_t completed = 0;
    bool finished = false;

    ~Session() {
        if (inotifyFD >= 0) ::close(inotifyFD);
        if (wakeFD >= 0) ::close(wakeFD);
    }
    // Adds one to the eventfd counter, which makes poll() return. The result can be ignored: a
    // write that fails on a full counter finds the descriptor readable already.
    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wakeFD, &one, sizeof one);
    }
};

RecoveryVaultWatcher::RecoveryVaultWatcher(RecoveryVaultEngine& engine, std::shared_ptr<ivra::Clock> clock)
    : engine_(engine), clock_(std::move(clock)) {}

RecoveryVaultWatcher::~RecoveryVaultWatcher() {
    stop();
    for (auto& session : retired_) {
        if (!session->thread.joinable()) continue;
        // Destroyed from inside onChange: the thread sees `stopped` when the
        // callback returns and ends without touching the engine again.
        if (session->thread.get_id() == std::this_thread::get_id()) session->thread.detach();
        else session->thread.join();
    }
}

// Joins sessions that were stopped from their own thread. The one whose thread is running this
// call stays for a later one, since a thread cannot join itself.
void RecoveryVaultWatcher::reapRetired() {
    std::erase_if(retired_, [](const std::shared_ptr<Session>& session) {
        if (session->thread.get_id() == std::this_thread::get_id()) return false;
        if (session->thread.joinable()) session->thread.join();
        return true;
    });
}

void RecoveryVaultWatcher::start(std::function<void()> onChange) {
    stop();
    const RecoveryVaultConfig config = engine_.currentConfig();
    if (!config.autoWatchEnabled || config.protectedFolders.empty()) return;
    auto session = std::make_shared<Session>();
    session->inotifyFD = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    session->wakeFD = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The Session's destructor closes whichever descriptor did open.
    if (session->inotifyFD < 0 || session->wakeFD < 0) return;
    int watches = 0;
    for (const std::string& protectedFolder : config.protectedFolders) {
        if (!isDirectory(protectedFolder)) continue;
        // A protected folder may be a symbolic link (captures follow it); the
        // watches go on the folder it leads to, which is where files change.
        char resolved[PATH_MAX];
        const std::string folder = ::realpath(protectedFolder.c_str(), resolved) ? resolved : protectedFolder;
        for (const std::string& target : watchTargets(folder))
            if (::inotify_add_watch(session->inotifyFD, target.c_str(), watchMask) >= 0) ++watches;
    }
    if (watches == 0) return;
    session->onChange = std::move(onChange);
    {
        // Published before the thread starts, because run() refreshes only while session_ is its
        // own session.
        std::lock_guard guard(watcherLock_);
        session_ = session;
    }
    session->thread = std::thread([this, session] { run(session); });
}

void RecoveryVaultWatcher::stop() {
    std::shared_ptr<Session> taken;
    {
        std::lock_guard guard(watcherLock_);
        taken = std::move(session_);
        session_.reset();
        // Makes the token of a waiting refresh stale, so run() drops it even if its deadline has
        // passed.
        ++debounceGen_;
    }
    if (taken) {
        taken->stopped = true;
        taken->wake();
        // A stop() from inside onChange runs on the session's own thread, so the session is parked
        // in retired_ instead of joined.
        if (taken->thread.get_id() == std::this_thread::get_id()) retired_.push_back(std::move(taken));
        else if (taken->thread.joinable()) taken->thread.join();
    }
    reapRetired();
}

void RecoveryVaultWatcher::sync() {
    std::shared_ptr<Session> session;
    {
        std::lock_guard guard(watcherLock_);
        session = session_;
    }
    // On the session's own thread this would wait for itself, so it returns at once.
    if (!session || session->thread.get_id() == std::this_thread::get_id()) return;
    std::unique_lock lock(session->barrierLock);
    // Tickets only grow, so one pass can answer several callers: if it read 2 as requested,
    // tickets 1 and 2 are both done.
    const std::uint64_t ticket = ++session->requested;
    session->wake();
    session->barrierDone.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return session->finished || session->completed >= ticket; });
}

void RecoveryVaultWatcher::run(const std::shared_ptr<Session>& session) {
    struct Pending {
        std::uint64_t token;
        ivra::Clock::TimePoint deadline;
    };
    std::optional<Pending> pending;
    const auto finish = [&] {
        std::lock_guard lock(session->barrierLock);
        session->finished = true;
        session->barrierDone.notify_all();
    };
    for (;;) {
        // With no refresh pending, -1 lets poll() wait without limit. Otherwise the time left is
        // rounded up: 0.4 ms becomes 1 ms, where 0 would make the loop spin until the deadline.
        int timeout = -1;
        if (pending) {
            const auto remaining = pending->deadline - clock_->now();
            timeout = remaining <= ivra::Clock::Duration::zero()
                          ? 0
                          : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(remaining).count());
        }
        pollfd descriptors[2] = {{session->inotifyFD, POLLIN, 0}, {session->wakeFD, POLLIN, 0}};
        if (::poll(descriptors, 2, timeout) < 0 && errno != EINTR) break;
        if (session->stopped) break;
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(session->barrierLock);
            seen = session->requested;
        }
        drain(session->wakeFD);

        // Every batch read moves the refresh to 1.5 s after it.
        bool events = false;
        char buffer[16384] __attribute__((aligned(__alignof__(inotify_event))));
        for (;;) {
            const ssize_t got = ::read(session->inotifyFD, buffer, sizeof buffer);
            if (got <= 0) break;
            events = true;
        }
        if (events) {
            std::lock_guard guard(watcherLock_);
            // The earlier deadline is replaced: events at 0 s and 1 s give one refresh at 2.5 s.
            pending = Pending{++debounceGen_, clock_->now() + debounceDelay};
        }

        if (pending && clock_->now() >= pending->deadline) {
            const Pending due = *pending;
            pending.reset();
            bool current = false;
            {
                std::lock_guard guard(watcherLock_);
                current = due.token == debounceGen_ && session_ == session;
            }
            if (current) {
                // Runs without watcherLock_ held, because onChange may call stop() or start(),
                // which take that non-recursive mutex.
                engine_.snapshotAllProtectedFolders(refreshFileLimit);
                if (session->onChange) session->onChange();
                // The callback may have destroyed the watcher, so on this way out only the session
                // is touched, no member of the watcher.
                if (session->stopped) break;
            }
        }
        std::lock_guard lock(session->barrierLock);
        session->completed = std::max(session->completed, seen);
        session->barrierDone.notify_all();
    }
    finish();
}

}  // namespace lumbra
