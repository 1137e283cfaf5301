// The view model's state, construction, settings, toast, busy test and cancel,
// and the small path, clipboard and access-help helpers the other parts share.

#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"

#include "IvraKit/Formatting/TrimmedText.hpp"
#include "IvraKit/Foundation/AppPaths.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraApp/ViewModels/StudioLinuxWording.hpp"
#include "LumbraApp/ViewModels/StudioText.hpp"
#include "LumbraCore/Engine/Access/PrivilegedRawDeviceAccess.hpp"

namespace lumbra::app {

namespace {

using namespace std::chrono_literals;

// Builds the view model from a StudioEnvironment whose empty slots are filled first, then loads
// settings, language and the vault's state. Work leaves through runInBackground and comes back
// through MainPoster, which tests a weak lifetime so that late results are dropped. Cancellable
// operations own their tokens while liveTokens_ only observes them, which lets cancelActiveWork
// reach those still running. Toasts carry a sequence number so an old timer can't close a newer
// message.
constexpr auto toastDuration = 3800ms;
constexpr auto errorToastDuration = 6500ms;

// Fills only the slots the caller left empty, so any service can be replaced on its own. The
// members built from environment_ afterwards can use these slots without null tests.
StudioEnvironment withDefaults(StudioEnvironment environment) {
    if (!environment.mainQueue) environment.mainQueue = ivra::MainQueue::shared();
    if (!environment.clock) environment.clock = ivra::Clock::steady();
    if (!environment.executor) environment.executor = std::make_shared<ThreadExecutor>();
    if (!environment.panels) environment.panels = std::make_shared<NoStudioPanels>();
    if (!environment.clipboard) environment.clipboard = std::make_shared<InMemoryClipboard>();
    if (!environment.workspace) environment.workspace = std::make_shared<DesktopStudioWorkspace>();
    if (!environment.liveTiles) environment.liveTiles = std::make_shared<NoLiveTileSink>();
    if (!environment.logger) environment.logger = ivra::IvraAppLogger::shared("Lumbra");
    if (!environment.temporaryDirectory) environment.temporaryDirectory = ivra::paths::privateTemporaryDirectory;
    if (!environment.openRawSource) {
        environment.openRawSource = [](const std::string& path, const std::set<std::string>& bootIDs, bool allowUnmount,
                                       const std::function<bool()>& shouldCancel) {
            return PrivilegedRawDeviceAccess::openReadOnly(path, bootIDs, allowUnmount, shouldCancel);
        };
    }
    if (!environment.deepScan) {
        environment.deepScan = [](const DeepScanPipeline::Options& options, const DeepScanPipeline::ShouldCancel& cancel,
                                  const DeepScanPipeline::OnItemFound& found, const DeepScanPipeline::OnProgress& progress) {
            return DeepScanPipeline::runReportingReads(options, cancel, found, progress);
        };
    }
    // Each source gets its own engine instance: the work may outlive the view model.
    if (!environment.listDisks) environment.listDisks = [] { return FastDiskDiscoveryService().scanAllDisks(); };
    if (!environment.readPrimaryHealthReport) {
        environment.readPrimaryHealthReport = []() -> std::optional<tessul::NVMeSmartReport> {
            auto reports = tessul::NVMeSmartEngine().readAllNVMeReports();
            // No report is an ordinary result, returned as nullopt; otherwise the first one listed
            // is taken as the primary drive's.
            if (reports.empty()) return std::nullopt;
            return reports.front();
        };
    }
    if (!environment.listBootSnapshots)
        environment.listBootSnapshots = [] { return APFSSnapshotRescueEngine().listSnapshots("/"); };
    if (!environment.scavenge) environment.scavenge = [] { return QuickScavengerEngine().scavenge({}, 500); };
    if (!environment.probeFullDiskAccess) environment.probeFullDiskAccess = [] { return FastDiskDiscoveryService::hasFullDiskAccess(); };
    if (!environment.saveSession) {
        environment.saveSession = [](const RescueScanSession& session, const std::filesystem::path& url,
                                     ivra::IvraLanguage language) { RescueSessionStore::save(session, url, language); };
    }
    return environment;
}

}  // namespace

std::string trimmedPath(const std::string& path) { return ivra::trimmedText(path); }

// rfind at position 0 can match only at the start, so this is a prefix test: " /dev/sda" passes
// after trimming, "/home/dev/x" doesn't.
bool isDevicePath(const std::string& path) { return trimmedPath(path).rfind("/dev/", 0) == 0; }

// Members are initialized in the order the class declares them, so environment_ must stay declared
// before logger, and both before recoveryVault and settingsStore, which read them.
RescueStudioViewModel::RescueStudioViewModel(StudioEnvironment environment)
    : environment_(withDefaults(std::move(environment))),
      logger(environment_.logger),
      recoveryVault(std::make_unique<RecoveryVaultEngine>(environment_.vaultDirectory, environment_.clock, logger)),
      settingsStore(environment_.settingsDirectory, logger) {
    selectedLiveComparePath = (ivra::paths::homeDirectory() / "Desktop").string();
    settings = settingsStore.load();
    language = environment_.language.value_or(ivra::IvraLanguage::current());
    // Read directly on the constructing thread, so the first published vault state is complete
    // without a refreshVaultState round trip.
    vaultConfig = recoveryVault->currentConfig();
    vaultEntries = recoveryVault->allEntries();
    vaultSummary = recoveryVault->summary();
    observeCarveListInputs();
}

RescueStudioViewModel::~RescueStudioViewModel() {
    // Work still queued for the main thread finds the lifetime gone and does nothing.
    lifetime_.reset();
    // Cancelled after the lifetime is reset: a toast timer firing in between can only post work
    // that the poster then drops.
    toastTimer_.cancel();
    for (auto& timer : refreshTimers_) timer.cancel();
}

std::string RescueStudioViewModel::text(std::string_view en, std::string_view tr) const {
    return ivra::ivraText(en, tr, std::nullopt, language.get());
}

void RescueStudioViewModel::MainPoster::operator()(std::function<void()> work) const {
    queue->post([alive = alive, work = std::move(work)] {
        // Tested when the queue runs the work, not when it is posted, as the view model may go in
        // between. The locked pointer is released before work() runs, so the view model must be
        // destroyed on the queue's own thread.
        if (alive.lock()) work();
    });
}

void RescueStudioViewModel::runInBackground(TaskPriority priority, std::function<void()> work) {
    environment_.executor->run(priority, std::move(work));
}

RescueStudioViewModel::CancelToken RescueStudioViewModel::beginCancellableOperation() {
    auto token = std::make_shared<ivra::IvraProcessCancellation>();
    // Tokens of finished operations are swept here, so the list doesn't grow with each new one.
    // The caller must keep the returned token, since the list holds it only weakly.
    std::erase_if(liveTokens_, [](const auto& weak) { return weak.expired(); });
    liveTokens_.push_back(token);
    return token;
}

void RescueStudioViewModel::saveSettings() {
    settingsStore.save(settings.get());
    // Runs after each save, even if the dock setting didn't change, so the callback must accept
    // the same value again.
    if (onHideDockIconChanged) onHideDockIconChanged(settings->hideDockIcon);
}

void RescueStudioViewModel::showToast(const std::string& message, bool isError) {
    toastTimer_.cancel();
    toastMessage = message;
    toastIsError = isError;
    // Ties the timer to this toast. If toast 1 is replaced by toast 2 just as its timer fires, the
    // posted work compares 1 with 2 and leaves the new message alone, even when both texts are
    // equal.
    const std::uint64_t sequence = ++toastSequence_;
    toastTimer_ = environment_.clock->schedule(isError ? errorToastDuration : toastDuration,
                                               [this, post = mainPoster(), sequence, message] {
        post([this, sequence, message] {
            // A later toast, or a view that closed this one, wins.
            if (sequence == toastSequence_ && toastMessage.get() == message) toastMessage = std::nullopt;
        });
    });
}

void RescueStudioViewModel::dismissToast() {
    toastTimer_.cancel();
    // Cancelling the timer can't call back work it has already posted; the raised number makes
    // that work do nothing.
    ++toastSequence_;
    toastMessage = std::nullopt;
}

bool RescueStudioViewModel::hasActiveLongRunningWork() const {
    // Saving a session counts as busy, but is kept out of the group that quitting stops.
    return hasActiveWorkThatQuitStops() || isSavingSession;
}

bool RescueStudioViewModel::hasActiveWorkThatQuitStops() const {
    // A new kind of stoppable work must add its flag here, or both busy tests will miss it.
    return isCarving || isCloning || isRecovering || isRepairing || isHuntingPartitions || isSearchingRawPattern ||
           isSnapshottingVault;
}

void RescueStudioViewModel::cancelActiveWork() {
    // The authorization wait ends with the stop; a device open still in flight
    // sees the cancelled token and gives up its descriptor when it returns.
    if (isUnlockingRawDevice.get()) isUnlockingRawDevice = false;
    // lock() gives null for an operation that has already ended. The others are only asked to
    // stop; flags such as isCarving aren't touched here.
    for (const auto& weak : liveTokens_)
        if (auto token = weak.lock()) token->cancel();
    std::erase_if(liveTokens_, [](const auto& weak) { return weak.expired(); });
}

// Paths, clipboard and access help.

bool RescueStudioViewModel::isDirectoryPath(const std::string& path) {
    const std::string trimmed = trimmedPath(path);
    // Device paths are turned away before the file system is asked about them.
    if (trimmed.empty() || trimmed.rfind("/dev/", 0) == 0) return false;
    std::error_code error;
    // The overload with an error code returns false for a missing or unreadable path instead of
    // throwing.
    return std::filesystem::is_directory(trimmed, error);
}

std::string RescueStudioViewModel::abbreviatePath(const std::string& path) {
    const std::string home = ivra::paths::homeDirectory().string();
    if (home.empty()) return path;
    if (path == home) return "~";
    // The "/" after the home prefix must match too. With home "/home/me", "/home/me/Docs" becomes
    // "~/Docs", while "/home/media/x" is left whole.
    if (path.size() > home.size() && path.compare(0, home.size(), home) == 0 && path[home.size()] == '/')
        return "~" + path.substr(home.size());
    return path;
}

std::string RescueStudioViewModel::displayFolderPath(const RecoverableFileItem& item) const {
    const bool hasRelative = item.relativeOriginalPath && !item.relativeOriginalPath->empty();
    // Carved items show a path inside the scanned source, not on this machine: a parent "DCIM/100"
    // shows as "/DCIM/100", and an empty, "." or "/" parent as the root label.
    if (item.sourceKind == RescueSourceKind::rawCarve) {
        if (!hasRelative) return abbreviatePath(item.sourcePath);
        std::string parent = parentFolderOf(*item.relativeOriginalPath);
        if (!parent.empty() && parent != "." && parent != "/") {
            if (parent.front() == '/') parent.erase(0, 1);
            return "/" + parent;
        }
        return "/ (" + text("Root Folder", "Kök Klasör") + ")";
    }
    const std::string source = trimmedPath(selectedCarveSourcePath.get());
    // Items found under a .Trash path skip this branch and show their own folder below, since
    // joining their relative path to the selected source would name the wrong place.
    if (isDirectoryPath(source) && hasRelative && item.sourcePath.find("/.Trash") == std::string::npos) {
        std::string parent = parentFolderOf(*item.relativeOriginalPath);
        if (!parent.empty() && parent != "." && parent != "/") {
            // Joining a path that starts with "/" would discard the source folder: "/src" joined
            // with "/a" is "/a".
            if (parent.front() == '/') parent.erase(0, 1);
            return abbreviatePath((std::filesystem::path(source) / parent).string());
        }
        return abbreviatePath(source);
    }
    return abbreviatePath(parentFolderOf(item.sourcePath));
}

std::optional<std::string> RescueStudioViewModel::pickOutputDirectory(const std::string& title) {
    // Gives nullopt when no folder was chosen; callers then end their action without an error.
    return environment_.panels->chooseFolder(title, true);
}

void RescueStudioViewModel::copyToClipboard(const std::string& copied, const std::string& label) {
    environment_.clipboard->setText(copied);
    showToast(text("Copied " + label + " to clipboard.", label + " panoya kopyalandı."), false);
}

void RescueStudioViewModel::copyTerminalScanCommand(const std::string& devicePath) {
    // Only a device path goes into a root shell line; anything else is refused.
    const std::string device = trimmedPath(devicePath);
    // An empty command stands for each kind of refusal, whether the path isn't a raw disk or the
    // builder returned nothing. The branch below works out which message fits.
    const std::string command =
        PrivilegedRawDeviceAccess::isRawDiskDevicePath(device)
            ? PrivilegedRawDeviceAccess::buildTerminalScanCommand(device)
            : std::string();
    if (command.empty()) {
        // The line runs with sudo, so it names only an installed tool that no
        // user can replace; without one it says so instead.
        if (PrivilegedRawDeviceAccess::isRawDiskDevicePath(device) && !PrivilegedRawDeviceAccess::locateHelperCLI())
            showToast(text(linuxWording::commandLineToolMissing.en, linuxWording::commandLineToolMissing.tr), true);
        else
            showToast(RawDeviceAccessError::invalidDevicePath(device).what(), true);
        return;
    }
    environment_.clipboard->setText(command);
    showToast(text("Terminal scan command copied to clipboard.", "Terminal tarama komutu panoya kopyalandı."), false);
}

void RescueStudioViewModel::openFullDiskAccessSettings() {
    environment_.workspace->showAccessHelp(AccessHelpTopic::fullDiskAccess);
}

void RescueStudioViewModel::openRemovableVolumesSettings() {
    environment_.workspace->showAccessHelp(AccessHelpTopic::removableVolumes);
}

}  // namespace lumbra::app
