// Raw-device sessions: a device (or an elevated source) is opened read-only
// once per whole disk and kept, so later operations reuse it without a new
// authorization; images opened without elevation belong to the operation.

#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/ViewModels/StudioText.hpp"
#include "LumbraCore/Engine/Access/PrivilegedRawDeviceAccess.hpp"
#include "LumbraCore/Engine/Access/RawDeviceAccessError.hpp"

namespace lumbra::app {

// Reuses an open session or opens a new one in the background. With reuse, `completion` runs
// before this method returns; otherwise it runs later from the posted step, so callers must cope
// with both. A failure arrives as an exception pointer.
void RescueStudioViewModel::ensureOpenedRawSource(const std::string& path, std::function<bool()> shouldCancel,
                                                  OpenCompletion completion) {
    const std::string key = trimmedPath(path);
    const bool device = key.rfind("/dev/", 0) == 0;
    // An entry whose session has been closed is not reused; the code goes on to open the path
    // again, and a kept session then replaces the old entry under the same key.
    if (auto found = activeRawSessions->find(key); found != activeRawSessions->end() && found->second->isOpen()) {
        completion(found->second, nullptr);
        return;
    }
    // Sessions under another path of the same whole disk are dropped before the new open. If
    // "/dev/disk4" is held and "/dev/disk4s2" is requested, the first is closed and removed, which
    // keeps one session per disk.
    if (const auto wholeDisk = PrivilegedRawDeviceAccess::wholeDiskIdentifier(key)) {
        // The loop edits a copy, which is assigned back once and just when an entry was removed.
        auto table = activeRawSessions.get();
        bool changed = false;
        for (auto entry = table.begin(); entry != table.end();) {
            if (entry->first != key && entry->second->wholeDiskID == wholeDisk) {
                // Engines still reading hold their own duplicate of the descriptor.
                entry->second->close(false);
                // `erase` returns the next valid position; stepping on from the erased entry would
                // be undefined.
                entry = table.erase(entry);
                changed = true;
            } else {
                ++entry;
            }
        }
        if (changed) activeRawSessions = std::move(table);
    }
    // Collected here because it reads the disk list, which belongs to the view model and should
    // not be read from the background task.
    const std::set<std::string> bootIDs = bootWholeDiskIDs();
    if (device) {
        ++unlockingOpens_;
        isUnlockingRawDevice = true;
    }
    runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), open = environment_.openRawSource, key,
                                                  device, bootIDs, shouldCancel = std::move(shouldCancel),
                                                  completion = std::move(completion)] {
        std::shared_ptr<OpenedRawSource> session;
        std::exception_ptr failure;
        try {
            // Calling an empty std::function throws, so a missing cancel check is replaced by one
            // that answers false.
            session = open(key, bootIDs, true, shouldCancel ? shouldCancel : [] { return false; });
        } catch (...) {
            // The exception is kept as a pointer so that it can cross to the posted step with its
            // type intact.
            failure = std::current_exception();
        }
        post([this, key, device, session, failure, shouldCancel, completion] {
            // For an image the left side is false and the decrement is skipped, which matches the
            // increment above that is made for devices alone.
            if (device && --unlockingOpens_ == 0) isUnlockingRawDevice = false;
            if (session && shouldCancel && shouldCancel()) {
                // Stopped while authorization was pending: an open that still went
                // through is closed (and its disk remounted) rather than kept.
                runInBackground(TaskPriority::utility, [session] { session->close(true); });
                completion(nullptr, std::make_exception_ptr(RawDeviceAccessError::userCancelled()));
                return;
            }
            // openSourceForOperation derives `keepOpen` from this same condition. The two must
            // change together, or an operation would close a session still in the table or leave
            // open one that nobody keeps.
            if (session && (session->usedElevation || device))
                activeRawSessions.mutate([&](auto& table) { table[key] = session; });
            completion(session, failure);
        });
    });
}

// Gives the session's own descriptor, not a duplicate, so the caller must not close it. A path
// without a session and a closed session both give nullopt.
std::optional<int> RescueStudioViewModel::activeFD(const std::string& path) const {
    const auto found = activeRawSessions->find(path);
    if (found == activeRawSessions->end()) return std::nullopt;
    const int fd = found->second->fileDescriptor();
    if (fd < 0) return std::nullopt;
    return fd;
}

std::set<std::string> RescueStudioViewModel::bootWholeDiskIDs() const {
    // "disk0" is there from the start, so the set is never empty, even before any disks are
    // listed.
    std::set<std::string> ids = {"disk0"};
    // Internal disks are included whether or not they hold a boot volume, so the set is wider than
    // its name suggests.
    for (const auto& disk : disks.get())
        if (disk.isInternal || disk.containsBootVolume) ids.insert(disk.id);
    return ids;
}

std::set<std::string> RescueStudioViewModel::unlockedDevicePaths() const {
    std::set<std::string> paths;
    for (const auto& [path, session] : activeRawSessions.get())
        if (session->isOpen()) paths.insert(path);
    return paths;
}

// An engine reading a session holds its own duplicate of the descriptor and
// would go on reading after a release, from a disk that the remount may then
// write to (a journal replay): a release waits until nothing reads.
bool RescueStudioViewModel::refuseReleaseWhileSessionsAreRead() {
    // An open in progress counts as well: it would add its session to the table after the release
    // had finished.
    const bool reading = isCarving || isCloning || isRecovering || isSearchingRawPattern || isHuntingPartitions ||
                         isUnlockingRawDevice || scanStarting_ || huntStarting_ || clonesInFlight_ > 0;
    if (!reading) return false;
    showToast(text("A clone, scan, search or recovery is still reading the drive: wait for it to finish or cancel it, "
                   "then release it.",
                   "Bir klonlama, tarama, arama veya kurtarma diski hâlâ okuyor: bitmesini bekleyin veya iptal edin, "
                   "sonra diski bırakın."),
              true);
    return true;
}

// Takes the session out of the table, closes it in the background and reports back. A refusal or
// an unknown path still calls `done`.
void RescueStudioViewModel::releaseRawSession(const std::string& path, bool remount, Done done) {
    if (refuseReleaseWhileSessionsAreRead()) {
        if (done) done();
        return;
    }
    const auto found = activeRawSessions->find(path);
    if (found == activeRawSessions->end()) {
        if (done) done();
        return;
    }
    // The pointer is copied first, because erasing the entry invalidates `found` and could drop
    // the last reference.
    const std::shared_ptr<OpenedRawSource> session = found->second;
    // The entry goes before the close begins, so an operation started meanwhile opens the source
    // afresh and does not pick up a session that is being closed.
    activeRawSessions.mutate([&](auto& table) { table.erase(path); });
    runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), session, remount, done] {
        session->close(remount);
        post([this, remount, unmounted = session->didUnmountDisk, done] {
            // Volumes have come back only if the session had unmounted the disk and a remount was
            // asked for. In that case refreshAll takes over `done`; otherwise it is called
            // directly, so it is not called twice.
            if (remount && unmounted) {
                showToast(text("Read-only session closed and drive remounted.",
                               "Salt-okunur oturum kapatıldı ve disk yeniden bağlandı."),
                          false);
                refreshAll(true, done);
            } else if (done) {
                done();
            }
        });
    });
}

void RescueStudioViewModel::releaseAllRawSessions(bool remount, Done done) {
    if (refuseReleaseWhileSessionsAreRead()) {
        if (done) done();
        return;
    }
    std::vector<std::shared_ptr<OpenedRawSource>> sessions;
    // The pointers are gathered before the table is cleared, since the table may hold the last
    // references to the sessions.
    for (const auto& [path, session] : activeRawSessions.get()) sessions.push_back(session);
    activeRawSessions.set({});
    if (sessions.empty()) {
        if (done) done();
        return;
    }
    bool anyUnmounted = false;
    for (const auto& session : sessions) anyUnmounted = anyUnmounted || session->didUnmountDisk;
    runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), sessions, remount, anyUnmounted, done] {
        for (const auto& session : sessions) session->close(remount);
        post([this, anyUnmounted, done] {
            if (anyUnmounted) {
                showToast(text("Released all raw drive locks and remounted external volumes.",
                               "Tüm ham disk kilitleri kapatıldı ve harici birimler yeniden bağlandı."),
                          false);
                refreshAll(true, done);
            } else if (done) {
                done();
            }
        });
    });
}

// The blocking form: each close runs on the calling thread and has returned before this method
// does. It starts no task and gives no toast, refresh or callback.
void RescueStudioViewModel::releaseAllRawSessionsSync(bool remount) {
    std::vector<std::shared_ptr<OpenedRawSource>> sessions;
    for (const auto& [path, session] : activeRawSessions.get()) sessions.push_back(session);
    activeRawSessions.set({});
    for (const auto& session : sessions) session->close(remount);
}

}  // namespace lumbra::app
