#pragma once
// The Recovery Vault: protected folders whose new and changed files are kept
// as reflink clones (plain copies where extents cannot be shared) in "blobs",
// with "vault-index.json" naming them. The app and the command-line tool each
// run an engine on the same folder; every change reloads the index, applies
// itself and writes the index back while holding an exclusive lock on the
// vault folder, so neither program loses the other's changes.
//
// The index keeps every path as UTF-8 text, as both programs and stored
// indexes expect. A file or folder whose name is not valid UTF-8 is therefore
// not captured; the capture reports it under its shown path, in which each
// byte that is not part of valid UTF-8 appears as \xNN (upper-case hex).
// Every copy in "blobs" is named by the index or removed: a capture's copies
// are removed again when the index cannot be written, and copies a killed
// capture left behind are swept by the next capture (before it copies, so
// they never take the room it needs) or purge.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Foundation/Clock.hpp"
#include "IvraKit/Logging/AppLogger.hpp"
#include "LumbraCore/Models/RecoveryVaultRecords.hpp"

namespace lumbra {

class RecoveryVaultWatcher;

/// Why a capture did not keep a file.
enum class VaultSkipReason {
    tooLarge,        ///< over `maxSingleFileBytes`
    nameNotUtf8,     ///< the index stores names as UTF-8 text (a folder so named is not entered)
    noSpace,         ///< the vault's file system is full
    copyFailed,      ///< the file could not be read or the copy written; `detail` says why
    indexNotWritten, ///< the copy was made but the index could not name it, so it was removed again
};

struct VaultSkippedFile {
    /// The path for people: bytes that are not UTF-8 appear as \xNN.
    std::string shownPath;
    VaultSkipReason reason = VaultSkipReason::copyFailed;
    std::string detail;

    friend bool operator==(const VaultSkippedFile&, const VaultSkippedFile&) = default;
};

/// What a capture did: entries made, files found unchanged, and what it did
/// not keep.
struct VaultCaptureCounts {
    int captured = 0;
    int unchanged = 0;
    /// Every file (or folder) the capture came to but could not keep, in walk order.
    std::vector<VaultSkippedFile> notKept = {};
    /// Folders whose walk ended at the per-run file limit with files left unseen.
    std::vector<std::string> stoppedAtFileLimit = {};

    /// True when a file was lost to a failure rather than to a configured limit.
    bool hasFailures() const;

    friend bool operator==(const VaultCaptureCounts&, const VaultCaptureCounts&) = default;
};

/// An index that could not be read. It is renamed aside (never overwritten)
/// and the vault starts afresh; until the user moves the set-aside file away,
/// every engine on the folder reports it.
struct VaultIndexProblem {
    std::string reason;  ///< empty when it was set aside by an earlier run
    std::vector<std::string> setAsidePaths;  ///< empty when it could not be renamed
};

class RecoveryVaultEngine final {
public:
    /// The folder is `baseDirectory`, by default defaultDirectory(). Reads the
    /// index if there is one; creates nothing and starts no watcher. The
    /// watcher's debounce runs on `clock`; rename-aside notices go to `logger`
    /// (default: the app's shared logger "Lumbra").
    explicit RecoveryVaultEngine(std::optional<std::filesystem::path> baseDirectory = std::nullopt,
                                 std::shared_ptr<ivra::Clock> clock = nullptr,
                                 std::shared_ptr<ivra::IvraAppLogger> logger = nullptr);
    /// Stops the watcher and waits for its thread.
    ~RecoveryVaultEngine();

    RecoveryVaultEngine(const RecoveryVaultEngine&) = delete;
    RecoveryVaultEngine& operator=(const RecoveryVaultEngine&) = delete;

    /// <Application Support>/Velloro/Lumbra/RecoveryVault.
    static std::filesystem::path defaultDirectory();

    /// `path` for messages: valid UTF-8 kept, every other byte as \xNN.
    static std::string shownPath(std::string_view path);

    /// The unreadable index found at construction or by a later change, or
    /// set-aside index files still lying in the vault folder.
    std::optional<VaultIndexProblem> indexProblem() const;

    /// Names a capture does not descend into, and that the watcher does not watch.
    static const std::vector<std::string>& skippedDirs();
    /// File names never captured.
    static const std::vector<std::string>& skippedNames();

    const std::filesystem::path& baseDirectory() const { return baseDirectory_; }

    RecoveryVaultConfig currentConfig() const;
    /// Entries whose original is gone first, then the others; newest first in each.
    std::vector<RecoveryVaultEntry> allEntries() const;
    RecoveryVaultSummary summary() const;
    /// "blobs" + the entry's blob name, made one safe path component, so that it
    /// never leads outside "blobs".
    std::filesystem::path blobURL(const RecoveryVaultEntry& entry) const;

    /// Protects a folder; refuses (and returns false for) "", "/", the vault
    /// folder and anything whose path begins with it. Captures nothing.
    bool addProtectedFolder(const std::string& path);
    void removeProtectedFolder(const std::string& path, bool purgeEntries);
    void setAutoWatchEnabled(bool enabled);
    /// `maxVaultBytes` from 100 MiB, `maxSingleFileBytes` from 1 MiB (smaller
    /// values ignored), `maxRevisionsPerFile` clamped to 1...20; then prunes and saves.
    void updateRetentionLimits(std::optional<std::int64_t> maxVaultBytes,
                               std::optional<std::int64_t> maxSingleFileBytes,
                               std::optional<int> maxRevisionsPerFile);

    /// Captures the new and changed regular files of one folder (at most
    /// `maxFiles` considered). A path that is not an existing folder gives (0, 0).
    /// Every copy is either named by the index or removed again. Copies that
    /// no index entry names (left by a capture that was killed) are removed
    /// before the capture copies anything, and again afterwards.
    VaultCaptureCounts snapshotFolder(const std::string& path, int maxFiles);
    VaultCaptureCounts snapshotAllProtectedFolders(int maxFilesPerFolder);

    /// Puts a blob back: into `destinationDirectory` when given (created when
    /// missing), else beside or at its original path. An existing name is never
    /// replaced: the first free "<base>_restored_<n>.<ext>" is taken. Returns
    /// the new file's path. Throws RecoverySafetyError::invalidPath when the
    /// blob is gone, std::filesystem::filesystem_error when a folder or the
    /// copy fails. The vault is not changed.
    std::filesystem::path restoreEntry(const RecoveryVaultEntry& entry,
                                       const std::optional<std::string>& destinationDirectory = std::nullopt);
    /// Removes every entry with the entry's id, then its blob.
    void deleteEntry(const RecoveryVaultEntry& entry);
    /// Removes every entry and blob (unnamed copies too); the configuration stays.
    void purgeAllEntries();

    /// Watches the protected folders (and up to 32 first-level subfolders
    /// each) and, 1.5 s after the last change, captures every protected
    /// folder and calls `onChange` on the watcher's thread.
    void startWatching(std::function<void()> onChange);
    /// Removes every watch and drops a pending refresh. Safe to call from
    /// `onChange` itself.
    void stopWatching();
    /// Returns once the watcher's thread has handled everything that reached
    /// it before the call, refreshes that fell due included (at once when no
    /// watcher runs). Lets callers and tests order themselves after the queue.
    void syncWatcherQueue();

private:
    friend class RecoveryVaultWatcher;

    struct PruneOutcome {
        std::vector<std::string> doomedBlobs;
        bool changed = false;
    };

    /// Under an exclusive lock on the vault folder: reloads the index (an
    /// unreadable one is renamed aside first), applies `change`, and when it
    /// returns true writes the index and then deletes the blobs it named.
    /// Returns whether the index was written; when the folder cannot be locked
    /// the change is made in memory only.
    bool commit(const std::function<bool(PersistedVaultState&, std::vector<std::string>& doomedBlobs)>& change,
                std::string* whyNotWritten = nullptr);
    VaultCaptureCounts captureFolder(const std::string& path, int maxFiles);
    /// Renames an unreadable index aside without replacing anything; returns
    /// the new path, or "" when it could not be moved. Call with the folder locked.
    std::string setAsideUnreadableIndex(const std::string& failure);
    /// Removes the files in "blobs" of the vault's own naming that the index
    /// on disk does not name, when no capture is copying and the index is sound.
    void sweepUnrecordedBlobs();
    PruneOutcome pruneToRetentionLimits(PersistedVaultState& state) const;
    void deleteBlobs(const std::vector<std::string>& names) const;
    bool blobExists(const std::string& name) const;
    void logWarning(const std::string& message) const;

    std::filesystem::path baseDirectory_;
    std::filesystem::path blobsDirectory_;
    std::filesystem::path indexFileURL_;
    std::string standardizedBase_;
    std::shared_ptr<ivra::Clock> clock_;
    std::shared_ptr<ivra::IvraAppLogger> logger_;

    mutable std::mutex stateLock_;
    PersistedVaultState state_;
    std::optional<VaultIndexProblem> indexProblem_;  ///< under stateLock_

    std::unique_ptr<RecoveryVaultWatcher> watcher_;
};

}  // namespace lumbra
