// The Recovery Vault actions. Engine work runs off the main thread and ends
// with a reload, so the published state always shows what the vault holds;
// the folder watcher's changes reach it the same way, with no user action.

#include <algorithm>
#include <cctype>

#include "IvraKit/Foundation/Unicode.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/ViewModels/StudioLinuxWording.hpp"
#include "LumbraApp/ViewModels/StudioText.hpp"
#include "LumbraApp/ViewModels/VaultRetentionPreview.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"

namespace lumbra::app {

namespace {

// Runs vault work as a round trip: an action checks its input, hands the engine call to
// runInBackground, reads a VaultSnapshot there and posts it back to be published. The background
// lambdas share ownership of the vault engine and touch the view model only inside posted work,
// which MainPoster drops once the view model is gone. Deletions and retention changes take two
// steps, a pending question first and a confirm call later, and clearing the vault or confirming
// new limits compares the vault as it then stands with what was shown. Toggling the watcher and
// revealing the folder call the engine directly.
constexpr int filesPerFolder = 3000;

/// Caseless in every script: "ÖZET" finds "özet.pdf".
std::string folded(const std::string& text) { return ivra::unicode::caseFolded(text); }

/// The folder as the vault stores it: absolute, "." and ".." resolved, no trailing "/".
std::string standardizedFolder(const std::string& path) {
    // An empty path stays empty, so addVaultFolder and removeVaultFolder can tell that no folder
    // was given.
    if (path.empty()) return {};
    std::error_code ignored;
    return RecoverySafetyGuard::standardizedPath(path, ignored);
}

// "/home/me/Docs" gives "Docs". The root "/" has no file name, so the whole path is returned and
// the toast still names something.
std::string lastComponent(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().string();
    return name.empty() ? path : name;
}

/// What a capture could not keep, added to its toast: the count and the first
/// file with its reason, so a loss is never reported as a plain success.
std::pair<std::string, std::string> notKeptSuffix(const VaultCaptureCounts& counts) {
    // Two empty strings let the callers append the result without a test, and the early return
    // keeps front() below off an empty list.
    if (counts.notKept.empty()) return {"", ""};
    const VaultSkippedFile& first = counts.notKept.front();
    std::string whyEn, whyTr;
    // There is no default case: a new skip reason needs a case here, or both texts stay empty and
    // the toast shows empty brackets.
    switch (first.reason) {
    case VaultSkipReason::tooLarge: whyEn = "over the size limit"; whyTr = "boyut sınırının üstünde"; break;
    case VaultSkipReason::nameNotUtf8: whyEn = "name is not UTF-8"; whyTr = "adı UTF-8 değil"; break;
    case VaultSkipReason::noSpace: whyEn = "no space left"; whyTr = "yer kalmadı"; break;
    case VaultSkipReason::copyFailed: whyEn = "copy failed"; whyTr = "kopyalanamadı"; break;
    case VaultSkipReason::indexNotWritten: whyEn = "index not written"; whyTr = "dizin yazılamadı"; break;
    }
    // The leading space separates this from the sentence it is appended to. With 3 files lost, the
    // first being a.iso over the limit, the English part is " 3 file(s) not kept, first: a.iso
    // (over the size limit)."
    const std::string count = std::to_string(counts.notKept.size());
    return {" " + count + " file(s) not kept, first: " + first.shownPath + " (" + whyEn + ").",
            " " + count + " dosya saklanamadı, ilki: " + first.shownPath + " (" + whyTr + ")."};
}

}  // namespace

// Copies of the vault's state taken on the background thread, so the main thread can publish them
// without waiting for the engine again.
struct RescueStudioViewModel::VaultSnapshot {
    std::optional<RecoveryVaultConfig> config;  // none: only entries and totals were read
    std::vector<RecoveryVaultEntry> entries;
    RecoveryVaultSummary summary;

    // Pass true where folders or limits may have changed, and where the posted part dereferences
    // config, as addVaultFolder does. The delete and purge paths pass false, and
    // publishVaultSnapshot then leaves vaultConfig as it is.
    static VaultSnapshot read(const RecoveryVaultEngine& vault, bool withConfig) {
        VaultSnapshot snapshot;
        if (withConfig) snapshot.config = vault.currentConfig();
        snapshot.entries = vault.allEntries();
        snapshot.summary = vault.summary();
        return snapshot;
    }
};

// Belongs on the main thread, so it is called only from posted work.
void RescueStudioViewModel::publishVaultSnapshot(const VaultSnapshot& snapshot) {
    if (snapshot.config) vaultConfig = *snapshot.config;
    vaultEntries = snapshot.entries;
    vaultSummary = snapshot.summary;
}

std::vector<RecoveryVaultEntry> RescueStudioViewModel::filteredVaultEntries() const {
    // The query is trimmed and folded once, before the loop. A blank one becomes empty and then
    // excludes no entry.
    const std::string query = folded(trimmedPath(vaultSearchQuery.get()));
    std::vector<RecoveryVaultEntry> result;
    for (const auto& entry : vaultEntries.get()) {
        if (vaultFilterDeletedOnly && !entry.isDeletedFromOriginalPath()) continue;
        // Name, path and extension are searched as one string. A query "ÖZET" folds to "özet" and
        // is found in "özet.pdf /home/me/özet.pdf pdf"; because the fields are joined by a space,
        // a query may also match across two of them.
        if (!query.empty() &&
            folded(entry.fileName + " " + entry.originalPath + " " + entry.fileExtension).find(query) ==
                std::string::npos)
            continue;
        result.push_back(entry);
    }
    return result;
}

// Sets no busy flag and shows no toast, because the watcher also triggers it without any user
// action.
void RescueStudioViewModel::refreshVaultState(Done done) {
    runInBackground(TaskPriority::utility, [this, post = mainPoster(), vault = recoveryVault, done] {
        auto snapshot = VaultSnapshot::read(*vault, true);
        post([this, snapshot = std::move(snapshot), done] {
            publishVaultSnapshot(snapshot);
            if (done) done();
        });
    });
}

void RescueStudioViewModel::addVaultFolder(const std::string& path, Done done) {
    const std::string folder = standardizedFolder(path);
    // Must return before the busy flag is set: only the posted result clears that flag, and no
    // work is queued for an empty path.
    if (folder.empty()) {
        if (done) done();
        return;
    }
    // Set before the work is queued, so hasActiveWorkThatQuitStops already reports the vault as
    // busy while the job waits to start.
    isSnapshottingVault = true;
    runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), vault = recoveryVault, folder, done] {
        VaultCaptureCounts counts;
        // A false result only skips the first copy and leaves the counts at their defaults. The
        // posted part doesn't see that result; it judges success by whether the folder is in the
        // config read afterwards.
        if (vault->addProtectedFolder(folder)) counts = vault->snapshotFolder(folder, filesPerFolder);
        auto snapshot = VaultSnapshot::read(*vault, true);
        post([this, snapshot = std::move(snapshot), folder, counts, done] {
            publishVaultSnapshot(snapshot);
            isSnapshottingVault = false;
            // Asked again whenever the folder list may have changed, here and in
            // removeVaultFolder, and only after the new config has been published.
            startVaultWatcherIfEnabled();
            const std::string name = lastComponent(folder);
            const std::string count = std::to_string(counts.captured);
            // The config is present here because the snapshot was read with withConfig set to
            // true. The comparison is exact, which works because folder was standardized before it
            // was added.
            if (std::find(snapshot.config->protectedFolders.begin(), snapshot.config->protectedFolders.end(),
                          folder) == snapshot.config->protectedFolders.end()) {
                // The vault refuses "/", its own folder and anything inside it.
                showToast(text("'" + name + "' cannot be protected by the Recovery Vault.",
                               "'" + name + "' Kurtarma Kasası tarafından korunamaz."),
                          true);
            } else {
                const auto [lossEn, lossTr] = notKeptSuffix(counts);
                const auto& cloned = linuxWording::vaultProtectedClonedCount;
                // The loss text goes last, and is empty when nothing was lost. Any failure turns
                // this into an error toast, which stays up for 6500 ms instead of 3800 ms.
                showToast(text("Protected '" + name + "' in Recovery Vault (" + count + std::string(cloned.en) + lossEn,
                               "'" + name + "' Kurtarma Kasası'na eklendi (" + count + std::string(cloned.tr) + lossTr),
                          counts.hasFailures());
            }
            if (done) done();
        });
    });
}

void RescueStudioViewModel::pickAndAddVaultFolder(Done done) {
    const auto folder = environment_.panels->chooseFolder(
        text("Choose Folder to Shield in Recovery Vault", "Kurtarma Kasası'nda Korunacak Klasörü Seçin"), false);
    // A dismissed panel is no error: done still runs, but no toast appears.
    if (!folder) {
        if (done) done();
        return;
    }
    addVaultFolder(*folder, std::move(done));
}

void RescueStudioViewModel::removeVaultFolder(const std::string& path, bool purge, Done done) {
    // Stored folders are standardized, so the path is too; otherwise a path
    // spelled differently would be "removed" while staying protected.
    const std::string folder = standardizedFolder(path);
    runInBackground(TaskPriority::utility, [this, post = mainPoster(), vault = recoveryVault, folder, purge, done] {
        // The folder list is read from the vault itself, not from the published vaultConfig, which
        // may lag behind it.
        const auto before = vault->currentConfig().protectedFolders;
        const bool wasProtected =
            !folder.empty() && std::find(before.begin(), before.end(), folder) != before.end();
        // For an empty or unprotected path the engine isn't asked to remove anything and no toast
        // is shown, but the state is still reloaded and done still runs.
        if (wasProtected) vault->removeProtectedFolder(folder, purge);
        auto snapshot = VaultSnapshot::read(*vault, true);
        post([this, snapshot = std::move(snapshot), folder, wasProtected, done] {
            publishVaultSnapshot(snapshot);
            startVaultWatcherIfEnabled();
            if (wasProtected) {
                const std::string name = lastComponent(folder);
                showToast(text("Removed '" + name + "' from Vault protection.",
                               "'" + name + "' kasa korumasından çıkarıldı."),
                          false);
            }
            if (done) done();
        });
    });
}

void RescueStudioViewModel::snapshotVaultNow(Done done) {
    // Tested against the published config on the main thread, so a pointless run never starts and
    // the busy flag stays off.
    if (vaultConfig->protectedFolders.empty()) {
        showToast(text("Add at least one folder (e.g. Desktop) to protect first.",
                       "Önce korumak için en az bir klasör (ör. Masaüstü) ekleyin."),
                  true);
        if (done) done();
        return;
    }
    isSnapshottingVault = true;
    runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), vault = recoveryVault, done] {
        // The same per-folder file cap is passed here as for a newly added folder in
        // addVaultFolder.
        const auto counts = vault->snapshotAllProtectedFolders(filesPerFolder);
        auto snapshot = VaultSnapshot::read(*vault, true);
        post([this, snapshot = std::move(snapshot), counts, done] {
            publishVaultSnapshot(snapshot);
            isSnapshottingVault = false;
            const std::string captured = std::to_string(counts.captured);
            const std::string unchanged = std::to_string(counts.unchanged);
            const auto [lossEn, lossTr] = notKeptSuffix(counts);
            // With 4 captured, 120 unchanged and no loss this reads "Vault synced: 4 new/updated
            // file(s) cloned, 120 unchanged." and shows as a normal toast.
            showToast(text("Vault synced: " + captured + " new/updated file(s) cloned, " + unchanged + " unchanged." +
                               lossEn,
                           "Kasa güncellendi: " + captured + " yeni/güncel dosya klonlandı, " + unchanged +
                               " değişmedi." + lossTr),
                      counts.hasFailures());
            if (done) done();
        });
    });
}

void RescueStudioViewModel::toggleVaultAutoWatch(bool enabled) {
    // The setting is stored before the watcher is started, since startVaultWatcherIfEnabled makes
    // no test of its own and leaves the decision to the engine.
    recoveryVault->setAutoWatchEnabled(enabled);
    // Read back from the vault instead of being patched here, so the published config matches what
    // the engine holds.
    vaultConfig = recoveryVault->currentConfig();
    if (enabled) {
        startVaultWatcherIfEnabled();
        showToast(text("Instant Vault protection enabled (0% idle CPU kernel events).",
                       "Anlık Kasa koruması açıldı (%0 boşta CPU çekirdek izleme)."),
                  false);
    } else {
        recoveryVault->stopWatching();
        showToast(text("Automatic folder watching paused.", "Otomatik klasör izleme duraklatıldı."), false);
    }
}

// The callback carries a poster with a weak hold on the view model's lifetime, so a folder change
// reported after the view model is gone is dropped when the main queue reaches it.
void RescueStudioViewModel::startVaultWatcherIfEnabled() {
    // Called on the watcher's thread: only hands over to the main thread.
    recoveryVault->startWatching([this, post = mainPoster()] { post([this] { refreshVaultState(); }); });
}

void RescueStudioViewModel::restoreVaultEntry(const RecoveryVaultEntry& entry, bool customFolder, Done done) {
    // Stays empty unless customFolder is set, which leaves the choice of target to the engine. A
    // dismissed folder panel ends the action before anything is restored.
    std::optional<std::string> destination;
    if (customFolder) {
        destination = pickOutputDirectory(text("Choose Folder to Restore File", "Dosyanın Kurtarılacağı Klasörü Seçin"));
        if (!destination) {
            if (done) done();
            return;
        }
    }
    runInBackground(TaskPriority::userInitiated,
                    [this, post = mainPoster(), vault = recoveryVault, entry, destination, done] {
        // An engaged value marks success. An exception leaves it empty, and its message becomes
        // the error toast.
        std::optional<std::filesystem::path> restored;
        std::string failure;
        try {
            restored = vault->restoreEntry(entry, destination);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        post([this, restored, failure, done] {
            if (!restored) {
                showToast(failure, true);
            } else {
                // Starts a round trip of its own without passing done, so done may run before the
                // reloaded list is published.
                refreshVaultState();
                const std::string name = restored->filename().string();
                showToast(text("Restored '" + name + "' safely.", "'" + name + "' güvenle geri yüklendi."), false);
                environment_.workspace->revealInFileManager(*restored);
            }
            if (done) done();
        });
    });
}

void RescueStudioViewModel::deleteVaultEntry(const RecoveryVaultEntry& entry, Done done) {
    // The entry is captured by value: the caller's reference may point into vaultEntries, which is
    // replaced when a snapshot is published.
    runInBackground(TaskPriority::utility, [this, post = mainPoster(), vault = recoveryVault, entry, done] {
        vault->deleteEntry(entry);
        auto snapshot = VaultSnapshot::read(*vault, false);
        post([this, snapshot = std::move(snapshot), done] {
            publishVaultSnapshot(snapshot);
            if (done) done();
        });
    });
}

// Deletes without asking. The question belongs to askToPurgeVault, and confirmVaultDeletion calls
// this once the answer still fits the vault.
void RescueStudioViewModel::purgeVault(Done done) {
    runInBackground(TaskPriority::utility, [this, post = mainPoster(), vault = recoveryVault, done] {
        vault->purgeAllEntries();
        auto snapshot = VaultSnapshot::read(*vault, false);
        post([this, snapshot = std::move(snapshot), done] {
            publishVaultSnapshot(snapshot);
            showToast(text("Cleared all cached Recovery Vault snapshots.",
                           "Tüm Kurtarma Kasası yedekleri temizlendi."),
                      false);
            if (done) done();
        });
    });
}

// A vault copy is often the only copy left of a deleted file: a row's remove
// button and "Clear Vault" delete only after the user has seen how many copies
// and bytes go and said yes.
void RescueStudioViewModel::askToDeleteVaultEntry(const RecoveryVaultEntry& entry) {
    // The set entryID marks a question about one copy; confirmVaultDeletion branches on it.
    pendingVaultDeletion = PendingVaultDeletion{entry.id, 1, entry.byteLength, {entry.id}};
}

void RescueStudioViewModel::askToPurgeVault() {
    PendingVaultDeletion asked;
    // Counts the whole published list, not the filtered one, because a purge ignores the search
    // and the filter. entryID stays unset, which marks the question as one about everything.
    for (const RecoveryVaultEntry& entry : vaultEntries.get()) {
        asked.entryIDs.insert(entry.id);
        asked.bytes += entry.byteLength;
    }
    asked.copies = static_cast<int>(asked.entryIDs.size());
    // With nothing in the vault no question is raised.
    if (asked.copies == 0) return;
    pendingVaultDeletion = std::move(asked);
}

void RescueStudioViewModel::confirmVaultDeletion(Done done) {
    if (!pendingVaultDeletion->has_value()) {
        if (done) done();
        return;
    }
    // Copied and cleared before any work starts, so a second confirm finds no question and only
    // runs done.
    const PendingVaultDeletion asked = **pendingVaultDeletion;
    pendingVaultDeletion = std::nullopt;
    if (asked.entryID) {
        const auto& entries = vaultEntries.get();
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const RecoveryVaultEntry& entry) { return entry.id == *asked.entryID; });
        // The copy may have left the published list since the question was asked; then there is
        // nothing to delete.
        if (found == entries.end()) {
            if (done) done();
            return;
        }
        deleteVaultEntry(*found, std::move(done));
        return;
    }
    runInBackground(TaskPriority::utility, [this, post = mainPoster(), vault = recoveryVault, asked, done] {
        PendingVaultDeletion now;
        // Reads the vault again instead of the published list, since the watcher may have added
        // copies while the question was open.
        for (const RecoveryVaultEntry& entry : vault->allEntries()) {
            now.entryIDs.insert(entry.id);
            now.bytes += entry.byteLength;
        }
        now.copies = static_cast<int>(now.entryIDs.size());
        // True when each copy now in the vault was among those shown. Shown {a, b, c} and now {a,
        // c} passes; now {a, c, d} doesn't, as d was never agreed to. std::includes needs both
        // ranges sorted alike, so entryIDs must stay an ordered set.
        const bool onlyWhatWasShown =
            std::includes(asked.entryIDs.begin(), asked.entryIDs.end(), now.entryIDs.begin(), now.entryIDs.end());
        post([this, now = std::move(now), onlyWhatWasShown, done] {
            if (onlyWhatWasShown) {
                purgeVault(done);
                return;
            }
            // Asks again with the new count and bytes instead of deleting. This question has no
            // entryID either, so confirming it comes back to the same check.
            pendingVaultDeletion = now;
            if (done) done();
        });
    });
}

void RescueStudioViewModel::cancelVaultDeletion() { pendingVaultDeletion = std::nullopt; }

namespace {

/// What the change would delete from the vault as it is now.
VaultPrunePreview previewRetentionChange(const RecoveryVaultEngine& vault, std::optional<std::int64_t> maxVaultBytes,
                                         std::optional<std::int64_t> maxSingleFileBytes,
                                         std::optional<int> maxRevisionsPerFile) {
    // The changed limits exist only in this local config; the preview stores nothing in the vault.
    const RecoveryVaultConfig limits =
        retentionLimitsAfterChange(vault.currentConfig(), maxVaultBytes, maxSingleFileBytes, maxRevisionsPerFile);
    return previewRetentionPrune(
        vault.allEntries(), limits,
        [&vault](const RecoveryVaultEntry& entry) {
            std::error_code ignored;
            // symlink_status looks at the path itself and doesn't follow a link, so a link whose
            // target is missing still counts as present.
            return std::filesystem::exists(std::filesystem::symlink_status(vault.blobURL(entry), ignored));
        },
        [](const RecoveryVaultEntry& entry) { return !entry.isDeletedFromOriginalPath(); });
}

}  // namespace

// Lowering a limit deletes vault history for good, so nothing is pruned until
// the user has seen how many copies and bytes will go and said yes.
void RescueStudioViewModel::updateVaultRetention(std::optional<std::int64_t> maxVaultBytes,
                                                 std::optional<std::int64_t> maxSingleFileBytes,
                                                 std::optional<int> maxRevisionsPerFile, Done done) {
    // The counts start at zero and the blob list empty; they are filled in only if the preview
    // finds copies to remove.
    PendingVaultRetention request{maxVaultBytes, maxSingleFileBytes, maxRevisionsPerFile, 0, 0, {}};
    runInBackground(TaskPriority::utility, [this, post = mainPoster(), vault = recoveryVault, request, done] {
        const VaultPrunePreview preview = previewRetentionChange(*vault, request.maxVaultBytes,
                                                                 request.maxSingleFileBytes, request.maxRevisionsPerFile);
        // If even one copy would go, the limits stay as they are and only the question is
        // published. A change that removes nothing, such as one with 0 copies in the preview, is
        // applied at once below.
        if (preview.copies > 0) {
            PendingVaultRetention pending = request;
            pending.copiesToRemove = preview.copies;
            pending.bytesToRemove = preview.bytes;
            pending.blobsToRemove = preview.blobNames;
            post([this, pending = std::move(pending), done] {
                pendingVaultRetention = pending;
                if (done) done();
            });
            return;
        }
        vault->updateRetentionLimits(request.maxVaultBytes, request.maxSingleFileBytes, request.maxRevisionsPerFile);
        auto snapshot = VaultSnapshot::read(*vault, true);
        post([this, snapshot = std::move(snapshot), done] {
            publishVaultSnapshot(snapshot);
            if (done) done();
        });
    });
}

void RescueStudioViewModel::confirmVaultRetention(Done done) {
    if (!pendingVaultRetention.get()) {
        if (done) done();
        return;
    }
    // Taken and cleared first, as in confirmVaultDeletion, so one answer is used only once.
    const PendingVaultRetention confirmed = *pendingVaultRetention.get();
    pendingVaultRetention = std::nullopt;
    runInBackground(TaskPriority::utility, [this, post = mainPoster(), vault = recoveryVault, confirmed, done] {
        // A capture since the question may have made more copies fall outside the limits.
        const VaultPrunePreview preview = previewRetentionChange(
            *vault, confirmed.maxVaultBytes, confirmed.maxSingleFileBytes, confirmed.maxRevisionsPerFile);
        // Compares blob names, not counts, so a swap of one copy for another is noticed. Shown
        // {b1, b2, b3} and now {b1, b2} goes ahead; now {b1, b4} asks again. Both name lists must
        // be sorted for std::includes.
        const bool onlyWhatWasShown = std::includes(confirmed.blobsToRemove.begin(), confirmed.blobsToRemove.end(),
                                                    preview.blobNames.begin(), preview.blobNames.end());
        if (!onlyWhatWasShown) {
            // Keeps the three limits the user chose and replaces only the copies, bytes and names,
            // so the repeated question is about the same change.
            PendingVaultRetention again = confirmed;
            again.copiesToRemove = preview.copies;
            again.bytesToRemove = preview.bytes;
            again.blobsToRemove = preview.blobNames;
            post([this, again = std::move(again), done] {
                pendingVaultRetention = again;
                if (done) done();
            });
            return;
        }
        vault->updateRetentionLimits(confirmed.maxVaultBytes, confirmed.maxSingleFileBytes,
                                     confirmed.maxRevisionsPerFile);
        auto snapshot = VaultSnapshot::read(*vault, true);
        post([this, snapshot = std::move(snapshot), done] {
            publishVaultSnapshot(snapshot);
            if (done) done();
        });
    });
}

// Dropping the question is enough, because the limits aren't changed before the confirm.
void RescueStudioViewModel::cancelVaultRetention() { pendingVaultRetention = std::nullopt; }

void RescueStudioViewModel::revealVaultInFinder() {
    std::error_code ignored;
    // The folder may not exist yet, so it is created before the file manager is sent there. A
    // failure is ignored and the reveal is tried anyway.
    std::filesystem::create_directories(recoveryVault->baseDirectory(), ignored);
    environment_.workspace->revealInFileManager(recoveryVault->baseDirectory());
}

}  // namespace lumbra::app
