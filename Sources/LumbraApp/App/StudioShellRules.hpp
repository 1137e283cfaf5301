#pragma once
// The desktop program's rules as plain functions of the view model's state:
// where an opened file, a "lumbra:" URL or a suite command lands, the tray
// item's status title, when quitting asks first, the main menu's table and
// the order of the clean-up at quit. The Qt classes only call these.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/UI/Menu/IvraAppMenuController.hpp"
#include "LumbraCore/Models/ScanProgress.hpp"
#include "LumbraCore/Services/LumbraSuiteLink.hpp"
#include "LumbraCore/Services/RescueURLCommand.hpp"

namespace lumbra::app {

class RescueStudioViewModel;

/// What an opened file or folder is to the studio, by its lower-cased extension.
enum class OpenedPathKind { folder, diskImage, media, other };

/// A folder wins over any extension; the test of existence is made only for folders.
OpenedPathKind classifyOpenedPath(const std::string& path, bool isDirectory);

/// True while a deep scan runs: the source of the running scan must not
/// change under it. Shows the view model's "already running" toast then.
bool refuseSourceChangeWhileScanning(RescueStudioViewModel& viewModel);

/// One opened file or folder: the caller has shown the studio window already.
void routeOpenedPath(RescueStudioViewModel& viewModel, const std::string& path);

/// One opened argument, a path or a URL; the window is shown through `openStudio`
/// for a path and through the view model's open-studio callback for a URL.
void routeOpenedArgument(RescueStudioViewModel& viewModel, const std::string& argument,
                         const std::function<void()>& openStudio);

/// An argument as the running instance gets it: a URL as it is, a path made
/// absolute against the starting program's folder.
std::string normalizeOpenedArgument(const std::string& argument, const std::string& workingDirectory);

/// A parsed "lumbra:" URL: fills fields and switches tabs, never starts work.
void handleURLCommand(RescueStudioViewModel& viewModel, const RescueURLCommand& command);

/// What the four suite command kinds do to this view model.
LumbraSuiteCommandActions suiteCommandActions(RescueStudioViewModel& viewModel, std::function<void()> openStudio);

/// The tray item's status title: " 13%" while a scan runs, " 12" for found items, else empty.
std::string statusTitle(bool isCarving, const std::optional<CarveScanProgress>& progress, std::size_t carvedItemCount);

/// Quitting asks first only while long work runs.
bool quitNeedsConfirmation(const RescueStudioViewModel& viewModel);

/// The volume mounts in the mount table `mountInfo` (/proc/self/mountinfo's
/// text), sorted: the mounts of a device's file system (its source a "/dev/"
/// path, or a device number of a block device), each as its device, source
/// and mount point. A change of the mount table refreshes the disks only when
/// this changes: a tmpfs, proc or FUSE mount coming and going is no volume.
std::vector<std::string> volumeMounts(std::string_view mountInfo);

struct QuitConfirmationTexts {
    std::string message;
    std::string informativeText;
    std::string keepRunning;  ///< the default button
    std::string stopAndQuit;
};
/// The question names a session being saved (which the quit waits for) and,
/// when other work runs too, says that that work is stopped.
QuitConfirmationTexts quitConfirmationTexts(ivra::IvraLanguage language, bool sessionBeingSaved = false,
                                            bool otherWork = true);

/// How long a cancelled clone or other engine task may take at quit to write
/// its map and stop before the sessions close under it.
inline constexpr std::chrono::milliseconds quitEngineStopLimit{5000};

/// How long the quit waits, beyond that, for a session file being written.
/// A session is at most 256 MiB, which even a slow USB stick takes well under
/// this; past it (a hung network folder) the quit leaves a note, and the next
/// start says that the save did not finish and sweeps what it left.
inline constexpr std::chrono::milliseconds quitSessionSaveLimit{120'000};

/// The steps of the clean-up at quit, in the order they run. Each is optional.
struct TerminationSteps {
    std::function<void()> unregisterHotkeys;
    std::function<void()> stopVaultWatcher;
    std::function<void()> unmountTrackedSnapshots;
    /// Cancels the running work and gives it the bounded wait to stop.
    std::function<void()> stopActiveWork;
    std::function<void()> releaseRawSessions;
    std::function<void()> stopSuiteListener;
    std::function<void()> stopMountObservers;
    std::function<void()> clearLiveTile;
    std::function<void()> tearDownTrayItem;
};
void runTerminationSteps(const TerminationSteps& steps);

/// The main menu's parameters: the File items, the "Rescue" menu and the
/// settings action. `openStudio` shows the window; the window step is skipped
/// when it is empty, the view-model action runs regardless.
ivra::ui::IvraAppMenuOptions studioMenuOptions(RescueStudioViewModel& viewModel, std::function<void()> openStudio,
                                               std::function<void()> sendFeedback = {});

/// The hot key that brings the studio forward from anywhere: Ctrl+Alt+Shift+R
/// (key code 15, control, option and shift).
inline constexpr std::uint32_t studioHotkeyKeyCode = 15;
inline constexpr std::uint32_t studioHotkeyModifiers = 0x1A00;

}  // namespace lumbra::app
