#pragma once
// This app's side of the suite channel: the four commands siblings send it,
// turned into calls the studio's view model supplies, and the live tile a
// deep carve scan shows to the other suite apps.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "IvraKit/System/IvraSuiteCommandBus.hpp"
#include "IvraKit/System/IvraSuiteTelemetryBus.hpp"
#include "LumbraCore/Models/ScanProgress.hpp"

namespace lumbra {

/// What the app does for a suite command. Every action runs on the main
/// thread; an action left empty is skipped. A payload is passed only when
/// usable (present and not empty; it is not trimmed).
struct LumbraSuiteCommandActions {
    /// Any open-UI kind, this app's or not, first shows the studio window.
    std::function<void()> openStudioWindow;
    /// lumbraScanSnapshots: the snapshots tab and a refresh; the window stays as it is.
    std::function<void()> showSnapshotsAndRefresh;
    /// lumbraStartCarve: the deep-carve tab, the payload as the source to carve (no scan starts).
    std::function<void(const std::optional<std::string>& source)> showDeepCarve;
    /// lumbraOpenRepair: the media-repair tab, the payload as the file to repair.
    std::function<void(const std::optional<std::string>& file)> showMediaRepair;
    /// lumbraOpenDiskImage: the forensic-clone tab; the payload is not used.
    std::function<void()> showForensicClone;
};

/// Carries out one command addressed to this app.
void handleSuiteCommand(const ivra::IvraSuiteCommandEnvelope& envelope, const LumbraSuiteCommandActions& actions);

/// Listens for this app's commands on `bus` until the observation ends.
ivra::SuiteObservation listenForSuiteCommands(LumbraSuiteCommandActions actions,
                                              const ivra::IvraSuiteCommandBus& bus = ivra::IvraSuiteCommandBus::shared());

/// The tile a deep carve scan publishes with each progress report: "Lumbra
/// Scanning", the rounded percentage, the hit count, priority 70.
ivra::IvraLiveActivityTile makeScanLiveTile(const CarveScanProgress& progress, ivra::Date now, std::int32_t senderPID);

/// Publishes the scan's tile (this process, now) and tells the peers.
void publishScanLiveTile(const CarveScanProgress& progress,
                         const ivra::IvraSuiteTelemetryBus& bus = ivra::IvraSuiteTelemetryBus::shared());
/// Removes the tile at the end of a scan and at quit.
void clearScanLiveTile(const ivra::IvraSuiteTelemetryBus& bus = ivra::IvraSuiteTelemetryBus::shared());

}  // namespace lumbra
