// The snapshot actions: a mount command to copy, the guided read-only mount
// through the root helper, the comparison of a snapshot folder with the live
// one, one difference restored through the recovery run, and the unmount of
// the app's own mounts at quit.

#include <unistd.h>

#include "IvraKit/Foundation/AppPaths.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/ViewModels/StudioLinuxWording.hpp"
#include "Platform/Snapshots/BtrfsSnapshots.hpp"

namespace lumbra::app {

namespace {

constexpr int maximumDiffEntries = 5000;

/// The name the helper gives the snapshot's mount folder; the helper adds the
/// snapshot's own id and makes the folder under its root-owned base, so the
/// name is never a path anyone else can prepare.
std::string mountTargetName(const APFSSnapshotInfo& snapshot) { return "Lumbra-Snapshot-" + snapshot.timestampLabel; }

}  // namespace

void RescueStudioViewModel::copyMountScriptForSelectedSnapshot() {
    const auto& snapshot = selectedSnapshot.get();
    if (!snapshot) return;
    environment_.clipboard->setText(snapshotEngine.buildHelperMountCommand(*snapshot, mountTargetName(*snapshot)));
    // Where the helper will mount this snapshot, so the diff compares the snapshot's
    // own folder once the user has run the command; without the subvolume the
    // folder can't be named, and the helper's folder for this user is the nearest.
    const std::string base = platform::snapshotMountBase(::getuid());
    selectedSnapshotMountPath =
        snapshot->subvolumeID == 0
            ? base
            : base + "/" + platform::snapshotMountFolderName(mountTargetName(*snapshot), snapshot->subvolumeID);
    showToast(text(linuxWording::snapshotMountCommandCopied.en, linuxWording::snapshotMountCommandCopied.tr), false);
}

void RescueStudioViewModel::mountSelectedSnapshotGuided(const APFSSnapshotInfo& snapshot, Done done) {
    selectedSnapshot = snapshot;
    runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), engine = snapshotEngine, snapshot, done] {
        std::string mountPoint;
        std::string failure;
        try {
            mountPoint = engine.mountSnapshotReadOnlyWithElevation(snapshot, mountTargetName(snapshot));
        } catch (const std::exception& error) {
            failure = error.what();
        }
        post([this, mountPoint, failure, done] {
            if (mountPoint.empty()) {
                showToast(failure, true);
                if (done) done();
                return;
            }
            mountedSnapshotPaths.mutate([&](auto& paths) {
                if (std::find(paths.begin(), paths.end(), mountPoint) == paths.end()) paths.push_back(mountPoint);
            });
            const std::string desktop = mountPoint + (ivra::paths::homeDirectory() / "Desktop").string();
            std::error_code ignored;
            selectedSnapshotMountPath = std::filesystem::exists(desktop, ignored) ? desktop : mountPoint;
            showToast(text("Snapshot mounted read-only at " + mountPoint + ".",
                           "Snapshot salt-okunur olarak bağlandı: " + mountPoint + "."),
                      false);
            runSnapshotFolderDiff(done);
        });
    });
}

void RescueStudioViewModel::runSnapshotFolderDiff(Done done) {
    if (selectedSnapshotMountPath->empty() || selectedLiveComparePath->empty()) {
        showToast(text("Choose both a mounted snapshot folder and live folder.",
                       "Bağlı snapshot klasörünü ve canlı klasörü seçin."),
                  true);
        if (done) done();
        return;
    }
    const std::string snapshotID = selectedSnapshot->has_value() ? (*selectedSnapshot)->id : "ManualSnapshot";
    runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), snapshotID,
                                                  snapshotFolder = selectedSnapshotMountPath.get(),
                                                  liveFolder = selectedLiveComparePath.get(), done] {
        auto entries =
            APFSSnapshotRescueEngine::diffSnapshotFolder(snapshotID, snapshotFolder, liveFolder, maximumDiffEntries);
        post([this, entries = std::move(entries), done] {
            snapshotDiffEntries = entries;
            const std::string count = std::to_string(entries.size());
            showToast(text("Found " + count + " deleted or modified files in snapshot.",
                           "Snapshot içinde " + count + " silinmiş veya değişmiş dosya bulundu."),
                      false);
            if (done) done();
        });
    });
}

void RescueStudioViewModel::restoreSnapshotEntry(const SnapshotDiffEntry& entry, Done done) {
    const auto destination = pickOutputDirectory(text("Choose Recovery Folder", "Kurtarma Klasörü Seçin"));
    if (!destination) {
        if (done) done();
        return;
    }
    const std::filesystem::path file(entry.snapshotFilePath);
    std::string extension = file.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    const RecoverableFileItem item(Uuid::random(), file.filename().string(), extension, entry.category,
                                   RescueSourceKind::apfsSnapshot, entry.snapshotFilePath, entry.relativePath, 0,
                                   std::max<std::int64_t>(entry.fileSize, 0), std::nullopt, RescueIntegrity::excellent,
                                   std::nullopt, entry.modifiedAt, "");
    const bool guard = settings->enforceSameVolumeGuard;
    ++runningRecoveries_;
    isRecovering = true;
    runInBackground(TaskPriority::userInitiated, [this, post = mainPoster(), engine = carvingEngine, item,
                                                  destination = *destination, guard, done] {
        std::optional<RecoveryBatchResult> result;
        std::string failure;
        try {
            result = engine.recoverItems({item}, destination, item.sourcePath, std::nullopt, true, guard, false);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        post([this, result, failure, name = item.displayName, done] {
            if (--runningRecoveries_ == 0) isRecovering = false;
            if (result && result->recoveredCount == 0) {
                // A copy that failed inside the run is not a restore.
                lastBatchResult = result;
                showToast(result->errors.empty() ? text("Could not restore " + name + ".",
                                                        name + " geri yüklenemedi.")
                                                 : result->errors.front(),
                          true);
            } else if (result) {
                lastBatchResult = result;
                showToast(text("Restored " + name + " safely.", name + " güvenle geri yüklendi."), false);
            } else {
                showToast(failure, true);
            }
            if (done) done();
        });
    });
}

void RescueStudioViewModel::unmountTrackedSnapshots() {
    for (const auto& path : mountedSnapshotPaths.get()) snapshotEngine.unmountSnapshot(path);
    mountedSnapshotPaths.set({});
}

}  // namespace lumbra::app
