#pragma once
// The studio's single state object. It owns one instance of every engine the
// app uses and all UI state; the views read its published fields and call its
// actions. Everything here belongs to the main thread: long work runs on the
// background executor and hands its results back through the main queue,
// holding the view model only weakly, so work that outlives it publishes
// nothing. No UI toolkit is used here.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "IvraKit/Foundation/Clock.hpp"
#include "IvraKit/Foundation/MainQueue.hpp"
#include "IvraKit/Foundation/Published.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/Logging/AppLogger.hpp"
#include "IvraKit/System/ProcessCancellation.hpp"
#include "LumbraApp/ViewModels/CarveResultList.hpp"
#include "LumbraApp/ViewModels/CarvedFullPreview.hpp"
#include "LumbraApp/ViewModels/StudioEnums.hpp"
#include "LumbraApp/ViewModels/StudioItemBatcher.hpp"
#include "LumbraApp/ViewModels/StudioPlatform.hpp"
#include "LumbraCore/Engine/Access/OpenedRawSource.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/DeepScan/DeepScanPipeline.hpp"
#include "LumbraCore/Engine/FileRescue/FolderRescueScanner.hpp"
#include "LumbraCore/Engine/FileRescue/QuickScavengerEngine.hpp"
#include "LumbraCore/Engine/Hunter/LostPartitionHunter.hpp"
#include "LumbraCore/Engine/Imaging/ForensicImageEngine.hpp"
#include "LumbraCore/Engine/Metadata/CarvedFileMetadata.hpp"
#include "LumbraCore/Engine/Repair/MediaRepairEngine.hpp"
#include "LumbraCore/Engine/Search/RawPatternSearchEngine.hpp"
#include "LumbraCore/Engine/Snapshots/APFSSnapshotRescueEngine.hpp"
#include "LumbraCore/Models/FolderScanRecords.hpp"
#include "LumbraCore/Models/ForensicRecords.hpp"
#include "LumbraCore/Models/LumbraSettings.hpp"
#include "LumbraCore/Models/RecoveryVaultRecords.hpp"
#include "LumbraCore/Models/ScanProgress.hpp"
#include "LumbraCore/Models/SnapshotRepairRecords.hpp"
#include "LumbraCore/Services/FastDiskDiscoveryService.hpp"
#include "LumbraCore/Services/RecoveryVaultEngine.hpp"
#include "LumbraCore/Services/RescueSessionStore.hpp"
#include "LumbraCore/Services/RescueSettingsStore.hpp"
#include "TessulCore/Disks/DiskRecords.hpp"
#include "TessulCore/Health/NVMeSmartEngine.hpp"

namespace lumbra::app {

/// What the view model runs on and talks to. Empty members get the desktop's
/// defaults; tests replace them with fakes.
/// A lowered retention limit and what it would delete from the vault.
struct PendingVaultRetention {
    std::optional<std::int64_t> maxVaultBytes;
    std::optional<std::int64_t> maxSingleFileBytes;
    std::optional<int> maxRevisionsPerFile;
    int copiesToRemove = 0;
    std::int64_t bytesToRemove = 0;
    /// The copies the user is asked to give up; the change is made only while no other would go.
    std::set<std::string> blobsToRemove;

    friend bool operator==(const PendingVaultRetention&, const PendingVaultRetention&) = default;
};

/// A clone whose destination already holds an image or a map, waiting for the
/// user's answer: replace them, resume from the map, or leave both as they are.
struct PendingCloneDestination {
    std::string destination;  ///< trimmed, as the clone would write it
    bool canResume = false;   ///< the image and its ".lumbra.map.json" both lie there
    friend bool operator==(const PendingCloneDestination&, const PendingCloneDestination&) = default;
};

/// Vault copies the user is asked to delete: one row's copy, or the whole vault.
struct PendingVaultDeletion {
    std::optional<Uuid> entryID;  ///< none: every copy ("Clear Vault")
    int copies = 0;
    std::int64_t bytes = 0;
    /// The copies the question names; a clear goes ahead only while no other would go.
    std::set<Uuid> entryIDs;
    friend bool operator==(const PendingVaultDeletion&, const PendingVaultDeletion&) = default;
};

struct StudioEnvironment {
    using RawSourceOpener = std::function<std::shared_ptr<OpenedRawSource>(
        const std::string& path, const std::set<std::string>& bootWholeDiskIDs, bool allowAutoUnmountExternal,
        const std::function<bool()>& shouldCancel)>;
    /// The items found and what could not be read of the source.
    using DeepScanRunner = std::function<DeepScanPipeline::Result(
        const DeepScanPipeline::Options& options, const DeepScanPipeline::ShouldCancel& shouldCancel,
        const DeepScanPipeline::OnItemFound& onItemFound, const DeepScanPipeline::OnProgress& onProgress)>;

    std::shared_ptr<ivra::MainQueue> mainQueue;
    std::shared_ptr<ivra::Clock> clock;
    std::shared_ptr<BackgroundExecutor> executor;
    std::shared_ptr<StudioPanels> panels;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<StudioWorkspace> workspace;
    std::shared_ptr<LiveTileSink> liveTiles;
    std::shared_ptr<ivra::IvraAppLogger> logger;
    /// Folder of "settings.json"; none: the app's folder.
    std::optional<std::filesystem::path> settingsDirectory;
    /// The Recovery Vault's folder; none: its default place.
    std::optional<std::filesystem::path> vaultDirectory;
    /// The interface language at start; none: the current one.
    std::optional<ivra::IvraLanguage> language;
    /// The private temporary folder (the demo image lives there).
    std::function<std::filesystem::path()> temporaryDirectory;
    /// The privileged read-only open.
    RawSourceOpener openRawSource;
    /// The deep scan's engines (scanners, then the carver).
    DeepScanRunner deepScan;
    /// The four sources of a refresh.
    std::function<std::vector<tessul::PhysicalDiskInfo>()> listDisks;
    std::function<std::optional<tessul::NVMeSmartReport>()> readPrimaryHealthReport;
    std::function<std::vector<APFSSnapshotInfo>()> listBootSnapshots;
    std::function<std::vector<RecoverableFileItem>()> scavenge;
    std::function<bool()> probeFullDiskAccess;
    /// Writes a session file; none: the session store's atomic save.
    std::function<void(const RescueScanSession& session, const std::filesystem::path& url, ivra::IvraLanguage language)>
        saveSession;
};

/// The suite tile of a running scan: percentage and hits of the progress.
ScanLiveTile scanLiveTile(const CarveScanProgress& progress);

class RescueStudioViewModel {
    // First, so that every member below can be built from it.
    StudioEnvironment environment_;

public:
    using Done = std::function<void()>;
    using CancelToken = std::shared_ptr<ivra::IvraProcessCancellation>;
    using OpenCompletion =
        std::function<void(std::shared_ptr<OpenedRawSource> session, std::exception_ptr failure)>;

    /// Builds the engines, loads the settings and the vault's state. Starts no
    /// work, watcher or refresh.
    explicit RescueStudioViewModel(StudioEnvironment environment = {});
    ~RescueStudioViewModel();
    RescueStudioViewModel(const RescueStudioViewModel&) = delete;
    RescueStudioViewModel& operator=(const RescueStudioViewModel&) = delete;

    /// Fires once before any published field changes.
    ivra::ChangeSignal objectWillChange;

    // Published fields, in declaration order.
    ivra::Published<RescueStudioTab> activeTab{objectWillChange, RescueStudioTab::snapshots};
    ivra::Published<ivra::IvraLanguage> language{objectWillChange, ivra::IvraLanguage::current()};
    ivra::Published<LumbraSettings> settings{objectWillChange, LumbraSettings{}};
    ivra::Published<std::optional<std::string>> toastMessage{objectWillChange, std::nullopt};
    ivra::Published<bool> toastIsError{objectWillChange, false};
    ivra::Published<bool> isLoadingDisks{objectWillChange, true};
    ivra::Published<bool> isLoadingSnapshots{objectWillChange, true};
    ivra::Published<bool> isLoadingScavenger{objectWillChange, true};
    ivra::Published<bool> isUnlockingRawDevice{objectWillChange, false};
    ivra::Published<bool> isRecovering{objectWillChange, false};
    /// A session file is being written ("Save Session"): quitting waits for it.
    ivra::Published<bool> isSavingSession{objectWillChange, false};
    ivra::Published<bool> hasFullDiskAccess{objectWillChange, true};
    ivra::Published<std::optional<std::string>> lastActionError{objectWillChange, std::nullopt};
    ivra::Published<bool> lastActionRequiresPrivacySettings{objectWillChange, false};
    ivra::Published<std::vector<tessul::PhysicalDiskInfo>> disks{objectWillChange, {}};
    ivra::Published<bool> showVirtualDiskImages{objectWillChange, false};
    ivra::Published<bool> showNVMeSmartDetails{objectWillChange, false};
    ivra::Published<bool> showSettingsSignatureList{objectWillChange, false};
    ivra::Published<std::optional<tessul::NVMeSmartReport>> primaryNVMeReport{objectWillChange, std::nullopt};
    ivra::Published<std::map<std::string, std::shared_ptr<OpenedRawSource>>> activeRawSessions{objectWillChange, {}};
    ivra::Published<RecoveryVaultConfig> vaultConfig{objectWillChange, RecoveryVaultConfig{}};
    ivra::Published<std::vector<RecoveryVaultEntry>> vaultEntries{objectWillChange, {}};
    ivra::Published<RecoveryVaultSummary> vaultSummary{objectWillChange, RecoveryVaultSummary{}};
    ivra::Published<bool> vaultFilterDeletedOnly{objectWillChange, false};
    /// A retention change that would delete vault copies, waiting for the user's answer.
    ivra::Published<std::optional<PendingVaultRetention>> pendingVaultRetention{objectWillChange, std::nullopt};
    /// "Clear Vault" or a row's remove button, waiting for the user's answer.
    ivra::Published<std::optional<PendingVaultDeletion>> pendingVaultDeletion{objectWillChange, std::nullopt};
    ivra::Published<std::string> vaultSearchQuery{objectWillChange, ""};
    ivra::Published<bool> isSnapshottingVault{objectWillChange, false};
    ivra::Published<std::vector<APFSSnapshotInfo>> snapshots{objectWillChange, {}};
    ivra::Published<std::optional<APFSSnapshotInfo>> selectedSnapshot{objectWillChange, std::nullopt};
    ivra::Published<std::vector<SnapshotDiffEntry>> snapshotDiffEntries{objectWillChange, {}};
    ivra::Published<std::vector<RecoverableFileItem>> scavengedItems{objectWillChange, {}};
    ivra::Published<std::string> selectedSnapshotMountPath{objectWillChange, ""};
    ivra::Published<std::string> selectedLiveComparePath{objectWillChange, ""};
    ivra::Published<std::string> selectedCarveSourcePath{objectWillChange, ""};
    ivra::Published<bool> sourceIsImageFile{objectWillChange, true};
    ivra::Published<bool> isCarving{objectWillChange, false};
    ivra::Published<std::optional<CarveScanProgress>> carveProgress{objectWillChange, std::nullopt};
    ivra::Published<CarvedItemList> carvedItems{objectWillChange, {}};
    ivra::Published<std::optional<RescueFileCategory>> selectedCarveCategory{objectWillChange, std::nullopt};
    ivra::Published<std::string> carveSearchQuery{objectWillChange, ""};
    ivra::Published<std::optional<RescueIntegrity>> carveIntegrityFilter{objectWillChange, std::nullopt};
    ivra::Published<CarveMinSizeFilter> carveMinSizeFilter{objectWillChange, CarveMinSizeFilter::all};
    ivra::Published<CarveSortOrder> carveSortOrder{objectWillChange, CarveSortOrder::defaultOrder};
    ivra::Published<bool> carveGroupByFolder{objectWillChange, false};
    ivra::Published<std::set<std::string>> collapsedFolderGroups{objectWillChange, {}};
    ivra::Published<bool> includeFAT32FilenameScan{objectWillChange, true};
    ivra::Published<bool> preserveFolderStructureOnRecover{objectWillChange, true};
    ivra::Published<std::vector<DiscoveredVolumeCandidate>> discoveredLostPartitions{objectWillChange, {}};
    ivra::Published<std::optional<DiscoveredVolumeCandidate>> selectedPartitionTarget{objectWillChange, std::nullopt};
    ivra::Published<bool> isHuntingPartitions{objectWillChange, false};
    ivra::Published<bool> showRawPatternSearch{objectWillChange, false};
    ivra::Published<std::string> rawPatternQuery{objectWillChange, ""};
    ivra::Published<RawSearchMode> rawPatternMode{objectWillChange, RawSearchMode::utf8CaseInsensitive};
    ivra::Published<bool> isSearchingRawPattern{objectWillChange, false};
    ivra::Published<std::vector<RawPatternMatch>> rawPatternMatches{objectWillChange, {}};
    ivra::Published<bool> folderScanIncludeRegularFiles{objectWillChange, false};
    ivra::Published<std::optional<FolderScanReport>> lastFolderScanReport{objectWillChange, std::nullopt};
    ivra::Published<std::set<Uuid>> selectedCarveIDs{objectWillChange, {}};
    ivra::Published<std::optional<RecoverableFileItem>> inspectedItem{objectWillChange, std::nullopt};
    ivra::Published<std::optional<CarvedFileMetadata>> inspectedMetadata{objectWillChange, std::nullopt};
    /// PNG bytes of the inspected item's thumbnail.
    ivra::Published<std::optional<std::vector<std::uint8_t>>> inspectedPreviewImage{objectWillChange, std::nullopt};
    ivra::Published<std::optional<std::string>> inspectedPreviewText{objectWillChange, std::nullopt};
    ivra::Published<std::optional<std::string>> inspectedHexDump{objectWillChange, std::nullopt};
    ivra::Published<bool> inspectorShowHex{objectWillChange, false};
    ivra::Published<bool> isLoadingPreview{objectWillChange, false};
    /// The item shown in the app's full preview window; absent while the window is closed.
    ivra::Published<std::optional<CarvedFullPreview>> fullPreviewItem{objectWillChange, std::nullopt};
    ivra::Published<bool> isLoadingFullPreview{objectWillChange, false};
    ivra::Published<std::optional<RecoveryBatchResult>> lastBatchResult{objectWillChange, std::nullopt};
    ivra::Published<std::vector<std::string>> mountedSnapshotPaths{objectWillChange, {}};
    ivra::Published<std::string> repairInputPath{objectWillChange, ""};
    ivra::Published<std::string> repairReferencePath{objectWillChange, ""};
    ivra::Published<bool> isRepairing{objectWillChange, false};
    ivra::Published<std::vector<MediaRepairReport>> repairReports{objectWillChange, {}};
    ivra::Published<std::string> cloneSourcePath{objectWillChange, ""};
    ivra::Published<std::string> cloneDestinationPath{objectWillChange, ""};
    ivra::Published<bool> isCloning{objectWillChange, false};
    ivra::Published<std::optional<ForensicCloneProgress>> cloneProgress{objectWillChange, std::nullopt};
    ivra::Published<std::optional<ForensicImageMap>> lastForensicMap{objectWillChange, std::nullopt};
    ivra::Published<bool> isVerifyingForensicDigest{objectWillChange, false};
    ivra::Published<std::optional<std::string>> lastForensicVerifyMessage{objectWillChange, std::nullopt};
    /// A Start whose destination already exists, waiting for the user's answer.
    ivra::Published<std::optional<PendingCloneDestination>> pendingCloneDestination{objectWillChange, std::nullopt};

    // Stored fields.
    std::function<void(bool)> onHideDockIconChanged;
    std::function<void()> onOpenStudioRequested;
    std::shared_ptr<ivra::IvraAppLogger> logger;
    FastDiskDiscoveryService diskDiscovery;
    tessul::NVMeSmartEngine smartEngine;
    APFSSnapshotRescueEngine snapshotEngine;
    FileCarvingEngine carvingEngine;
    FolderRescueScanner folderRescueScanner;
    MediaRepairEngine repairEngine;
    ForensicImageEngine forensicEngine;
    QuickScavengerEngine scavengerEngine;
    std::shared_ptr<RecoveryVaultEngine> recoveryVault;
    RescueSettingsStore settingsStore;

    // State and shared actions.
    void saveSettings();
    void showToast(const std::string& message, bool isError);
    /// Closes the toast now and cancels its timer (the toast's close button).
    void dismissToast();
    /// A text of the pair in the view model's language.
    std::string text(std::string_view en, std::string_view tr) const;
    bool hasActiveLongRunningWork() const;
    /// Long work other than a session save, which a quit stops instead of waiting for.
    bool hasActiveWorkThatQuitStops() const;
    /// Cancels every operation running now. Their busy flags clear when they have really stopped.
    void cancelActiveWork();

    // Paths, clipboard and access help.
    static bool isDirectoryPath(const std::string& path);
    std::string displayFolderPath(const RecoverableFileItem& item) const;
    static std::string abbreviatePath(const std::string& path);
    std::optional<std::string> pickOutputDirectory(const std::string& title);
    void copyToClipboard(const std::string& text, const std::string& label);
    void copyTerminalScanCommand(const std::string& devicePath);
    void openFullDiskAccessSettings();
    void openRemovableVolumesSettings();

    // Disk refresh.
    void refreshAll(bool showDiskSkeleton, Done done = {});
    std::vector<tessul::PhysicalDiskInfo> physicalDisks() const;
    std::vector<tessul::PhysicalDiskInfo> externalPhysicalDisks() const;
    std::vector<tessul::PhysicalDiskInfo> virtualImageDisks() const;

    // Raw-device sessions.
    void ensureOpenedRawSource(const std::string& path, std::function<bool()> shouldCancel, OpenCompletion completion);
    std::optional<int> activeFD(const std::string& path) const;
    std::set<std::string> bootWholeDiskIDs() const;
    std::set<std::string> unlockedDevicePaths() const;
    /// Refused, with an error toast, while a clone, scan, search or recovery
    /// reads a session: it would go on reading a disk that the remount may write to.
    void releaseRawSession(const std::string& path, bool remount, Done done = {});
    void releaseAllRawSessions(bool remount, Done done = {});
    /// At quit, after the running work was stopped.
    void releaseAllRawSessionsSync(bool remount);

    // Deep carve scan, hunt and demo.
    void startDeepCarveScan(Done done = {});
    void selectCarveDevice(const std::string& path);
    void pickSourceImageForCarve();
    void pickFolderForRescueScan(bool autoStart);
    /// Makes a folder the scan source; the deep scan then runs the folder rescue scan.
    void selectFolderForScan(const std::string& path);
    void huntLostPartitions(Done done = {});
    void runSyntheticDemoScan(Done done = {});
    /// The demo image's place: "Lumbra-Demo-SDCard.img" in the private temporary folder.
    std::filesystem::path demoImagePath() const;

    // Result list. The filtered and grouped lists are computed once per change
    // of their inputs (the items, the filters, the sort and the language).
    std::vector<RecoverableFileItem> filteredCarvedItems() const;
    std::vector<CarveFolderGroup> groupedCarvedItems() const;
    /// The filtered list as positions in `carvedItems`, without copies.
    const std::vector<std::size_t>& filteredCarvedIndexes() const;
    const std::vector<CarveFolderGroupRows>& groupedCarvedIndexes() const;
    /// Grows each time the filtered list changed; the result list diffs its rows on it.
    std::uint64_t carveListRevision() const;
    const CarveResultListCache& carveListCache() const { return carveList_; }
    void selectAllFiltered();
    void toggleFolderGroupSelection(const std::string& folder);
    void toggleFolderGroupExpanded(const std::string& folder);

    // Scan session files. Both read or write the file off the main thread and
    // report through a toast; `done` runs on the main thread when they end.
    void saveCurrentScanSession(Done done = {});
    void loadSavedScanSession(Done done = {});
    /// At quit, after the other work was stopped: waits up to `limit` for the
    /// session files being written. True when none is left.
    bool waitForSessionSavesForQuit(std::chrono::milliseconds limit);
    /// At quit, when the process must end before a save has finished: leaves
    /// the note by which the next start (or save) says that the save did not
    /// finish and sweeps what it left. Touches only the app's own folder, never
    /// the session's, which may be a share that no longer answers.
    void abandonSessionSavesForQuit();
    /// Says (in an error toast) which earlier saves did not finish, and
    /// removes what they left beside their files. At launch.
    void reportUnfinishedSessionSaves();

    // Recovery runs.
    void recoverSelectedCarvedItems(Done done = {});
    void recoverScavengedItems(const std::vector<RecoverableFileItem>& items, Done done = {});
    void openLastHTMLReport();
    void sendItemToMediaRepair(const RecoverableFileItem& item);

    // ---- Folder rescue, snapshot, inspector, vault, raw search, media repair and forensic clone actions ----
    // Folder rescue: the deep scan of a folder source runs here.

    // Snapshots.
    void copyMountScriptForSelectedSnapshot();
    void mountSelectedSnapshotGuided(const APFSSnapshotInfo& snapshot, Done done = {});
    void runSnapshotFolderDiff(Done done = {});
    void restoreSnapshotEntry(const SnapshotDiffEntry& entry, Done done = {});
    /// At quit: unmounts every snapshot the guided mount made.
    void unmountTrackedSnapshots();

    // Item inspector, and the full preview that the app draws in its own window from a larger read.
    void inspectCarvedItem(const RecoverableFileItem& item);
    void quickLookCarvedItem(const RecoverableFileItem& item);
    /// Closes the full preview; a read still running publishes nothing.
    void closeFullPreview();

    // Recovery Vault.
    std::vector<RecoveryVaultEntry> filteredVaultEntries() const;
    void refreshVaultState(Done done = {});
    void addVaultFolder(const std::string& path, Done done = {});
    void pickAndAddVaultFolder(Done done = {});
    void removeVaultFolder(const std::string& path, bool purge, Done done = {});
    void snapshotVaultNow(Done done = {});
    void toggleVaultAutoWatch(bool enabled);
    void restoreVaultEntry(const RecoveryVaultEntry& entry, bool customFolder, Done done = {});
    void deleteVaultEntry(const RecoveryVaultEntry& entry, Done done = {});
    void purgeVault(Done done = {});
    /// A row's remove button and "Clear Vault": nothing is deleted yet, the
    /// question waits in `pendingVaultDeletion` for confirmVaultDeletion() or
    /// cancelVaultDeletion().
    void askToDeleteVaultEntry(const RecoveryVaultEntry& entry);
    void askToPurgeVault();
    /// Deletes what the question named. A clear that would now take copies the
    /// question did not name (a capture came in meanwhile) is asked again.
    void confirmVaultDeletion(Done done = {});
    void cancelVaultDeletion();
    /// An absent limit keeps the current one. A change that would delete vault
    /// copies is not made: it waits in `pendingVaultRetention` for
    /// confirmVaultRetention() or cancelVaultRetention().
    void updateVaultRetention(std::optional<std::int64_t> maxVaultBytes, std::optional<std::int64_t> maxSingleFileBytes,
                              std::optional<int> maxRevisionsPerFile, Done done = {});
    /// Makes the waiting change. When the vault has changed meanwhile so that
    /// more would go than the user was shown, it waits again with the new figures.
    void confirmVaultRetention(Done done = {});
    /// Drops the waiting change; the limits and the vault stay as they are.
    void cancelVaultRetention();
    void revealVaultInFinder();
    /// (Re)starts the vault's folder watcher; its changes reach the published vault state on their own.
    void startVaultWatcherIfEnabled();

    // Raw pattern search.
    void runRawPatternSearch(Done done = {});
    void addRawPatternMatchesToRecoveryList();

    // Media repair.
    void pickRepairInputFile();
    void pickRepairReferenceFile();
    void runMediaRepair(MediaRepairKind mode, Done done = {});
    void runBatchMediaRepair(Done done = {});

    // Forensic clone.
    /// "Lumbra_<disk>.img" for a raw device source, else "ForensicBackup.img".
    std::string defaultCloneDestinationName() const;
    void pickCloneSource();
    void pickCloneDestination();
    /// An existing image or map at the destination is not touched: the
    /// question waits in `pendingCloneDestination` for replaceCloneDestination(),
    /// resumeCloneDestinationFromMap() or cancelCloneDestination(), however
    /// the destination was chosen (the "Save As…" panel does not ask).
    void startForensicClone(Done done = {});
    void replaceCloneDestination(Done done = {});
    /// Retries the bad blocks of the map beside the destination instead of cloning anew.
    void resumeCloneDestinationFromMap(Done done = {});
    void cancelCloneDestination();
    /// Asks for a map file, or takes `mapBesideImage`: a map that must belong to
    /// the image beside it and to the cloner's source.
    void resumeForensicCloneFromMap(Done done = {}, std::optional<std::string> mapBesideImage = std::nullopt);
    void verifyLastForensicImageDigest(Done done = {});
    /// At quit: cancels running work and waits up to `limit` for the engine
    /// tasks to stop, so that a cancelled clone still writes its map. True
    /// when none is left running.
    bool stopEngineTasksForQuit(std::chrono::milliseconds limit);
    // ---- end of folder rescue ... forensic clone actions ----

private:
    struct Lifetime {};
    struct ScanRun;
    class RunDescriptor;
    /// The source of one engine run: its session and the run's own duplicate of the descriptor.
    struct EngineSource {
        std::shared_ptr<OpenedRawSource> session;
        std::shared_ptr<RunDescriptor> descriptor;
        bool keepOpen = false;  ///< a kept session outlives the run; an image's closes with it
    };

    /// Hands work to the main thread, where it runs only while the view model
    /// lives. Background work holds a copy instead of the view model.
    struct MainPoster {
        std::weak_ptr<Lifetime> alive;
        std::shared_ptr<ivra::MainQueue> queue;
        void operator()(std::function<void()> work) const;
    };
    MainPoster mainPoster() const { return MainPoster{lifetime_, environment_.mainQueue}; }
    /// A batcher whose batches join `carvedItems` on the main thread.
    std::unique_ptr<StudioItemBatcher> carvedItemBatcher(ivra::Clock::Duration interval, std::size_t batchSize);
    /// Runs `work` on the main thread later, unless the view model is gone by then.
    void postToMain(std::function<void()> work) { mainPoster()(std::move(work)); }
    void runInBackground(TaskPriority priority, std::function<void()> work);
    /// A fresh token for one operation, cancelled by cancelActiveWork while it lives.
    CancelToken beginCancellableOperation();
    /// True (and says so in a toast) while an operation may be reading a session.
    bool refuseReleaseWhileSessionsAreRead();
    /// Applies the open-failure rules shared by the scan and the hunt.
    void reportOpenFailure(std::exception_ptr failure);
    /// Opens (or reuses) the source for a scan or a hunt; on failure clears
    /// `starting`, reports and finishes, else hands over the run's source.
    void openForEngineRun(const std::string& source, const CancelToken& token, bool& starting,
                          std::function<void(EngineSource)> ready, Done finish);
    void publishScanEnd(const std::vector<RecoverableFileItem>& final, bool cancelled, const SourceReadSummary& read);
    void publishScanFailure(const std::string& message);
    void publishHuntEnd(const std::vector<DiscoveredVolumeCandidate>& candidates);
    void finishRecovery(const std::optional<RecoveryBatchResult>& result, const std::string& failure,
                        const std::filesystem::path& destination, bool reportByteCount);
    void runRecovery(std::vector<RecoverableFileItem> items, std::string destination, std::string sourcePath,
                     std::optional<int> sourceFD, bool sourceIsImage, bool guard, bool preserveTree,
                     bool reportByteCount, Done done);
    CarveListFilters currentFilters() const;
    void clearItemsOfOtherSource(const std::string& newSourcePath);

    mutable CarveResultListCache carveList_;
    std::vector<ivra::Subscription> carveListInputs_;
    void observeCarveListInputs();

    std::shared_ptr<Lifetime> lifetime_ = std::make_shared<Lifetime>();
    std::vector<std::weak_ptr<ivra::IvraProcessCancellation>> liveTokens_;
    ivra::Timer toastTimer_;
    std::vector<ivra::Timer> refreshTimers_;
    std::uint64_t refreshGeneration_ = 0;
    // The refresh whose result each part shows.
    struct ShownRefresh {
        std::uint64_t disks = 0, health = 0, snapshots = 0, scavenger = 0;
    } shownRefresh_;
    std::uint64_t toastSequence_ = 0;
    int runningRecoveries_ = 0;
    // Overlapping runs of one kind share one busy flag: it clears when the last one ends.
    int runningRawSearches_ = 0;
    int runningRepairs_ = 0;
    int runningClones_ = 0;
    int clonesInFlight_ = 0;  // a clone or resume from its start until its map is written or it failed
    // A destination the user has agreed to replace in the app's question.
    std::optional<std::string> cloneReplaceAgreed_;
    int unlockingOpens_ = 0;
    bool scanStarting_ = false;   // a scan or demo between its start and its end
    bool huntStarting_ = false;   // a hunt between its start and its end

    // ---- Folder rescue, snapshot, inspector, vault, raw search, media repair and forensic clone state ----
    using SourceReady = std::function<void(std::shared_ptr<OpenedRawSource> session, bool keepOpen, int descriptor)>;
    /// Opens or reuses `source` and hands `ready` a duplicate descriptor that
    /// the operation closes; an open that fails takes the open-failure rules
    /// and ends with `failed`.
    void openSourceForOperation(const std::string& source, const CancelToken& token, SourceReady ready, Done failed);
    void loadInspection(const RecoverableFileItem& item, std::int64_t byteLimit);
    std::uint64_t fullPreviewRequest_ = 0;
    void runFolderRescueScan(const std::string& folderPath, Done done);
    void publishFolderScanEnd(const FolderScanResult& result, const std::string& folderPath, bool cancelled);
    struct EngineTasks;
    struct VaultSnapshot;
    void publishVaultSnapshot(const VaultSnapshot& snapshot);
    void runEngineTask(std::function<void()> work);
    /// True (and says so in a toast) while an earlier clone or resume has not
    /// ended: a second run would truncate the image the first is still writing.
    bool refuseWhileCloneInFlight();
    void runForensicTask(std::function<ForensicImageMap(const ForensicImageEngine::ShouldCancel&,
                                                        const ForensicImageEngine::OnProgress&)> work,
                         std::function<void(const ForensicImageMap&)> succeeded, Done done);
    std::shared_ptr<EngineTasks> engineTasks_;
    struct SessionSaves;
    std::shared_ptr<SessionSaves> sessionSaves_;
    SessionSaves& sessionSaves();
    /// The text naming the saves that did not finish; their notes go to
    /// `unfinished`, for a sweep of what they left off the main thread.
    struct UnfinishedSave;
    std::optional<std::string> takeUnfinishedSessionSaves(std::vector<UnfinishedSave>& unfinished);
    /// Grows whenever a scan starts or the scan source changes: a session
    /// load that began before then is dropped instead of replacing that result.
    std::uint64_t carveResultGeneration_ = 0;
    /// Grows with every session load asked for: only the last one asked for
    /// may replace the result, whichever file is read first.
    std::uint64_t sessionLoadRequest_ = 0;
    // ---- end of folder rescue ... forensic clone state ----
};

}  // namespace lumbra::app
