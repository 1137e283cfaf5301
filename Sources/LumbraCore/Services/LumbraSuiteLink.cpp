/*
 * Joins the suite's command and telemetry buses to this app. Commands travel from the bus listener
 * through handleSuiteCommand to callbacks that the caller supplies; scan progress travels the
 * other way, turned into a tile and published. The callbacks are the only state, and the
 * listener's closure holds them.
 */
#include "LumbraCore/Services/LumbraSuiteLink.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace lumbra {

using ivra::IvraSuiteCommandKind;

namespace {

std::optional<std::string> usable(const std::optional<std::string>& payload) {
    if (!payload || payload->empty()) return std::nullopt;
    return payload;
}

// Calling an empty std::function throws std::bad_function_call, so the test comes first.
template <class Action, class... Arguments>
void call(const Action& action, Arguments&&... arguments) {
    if (action) action(std::forward<Arguments>(arguments)...);
}

}  // namespace

void handleSuiteCommand(const ivra::IvraSuiteCommandEnvelope& envelope, const LumbraSuiteCommandActions& actions) {
    // This stands outside the switch so that a kind that falls to default there can still open the
    // window.
    if (ivra::suitecommand::executionStyle(envelope.kind) == ivra::IvraSuiteCommandExecutionStyle::openUI)
        call(actions.openStudioWindow);
    switch (envelope.kind) {
        case IvraSuiteCommandKind::lumbraScanSnapshots: call(actions.showSnapshotsAndRefresh); break;
        case IvraSuiteCommandKind::lumbraStartCarve: call(actions.showDeepCarve, usable(envelope.payload)); break;
        case IvraSuiteCommandKind::lumbraOpenRepair: call(actions.showMediaRepair, usable(envelope.payload)); break;
        case IvraSuiteCommandKind::lumbraOpenDiskImage: call(actions.showForensicClone); break;
        default: break;
    }
}

// The closure takes over the actions, so the caller's own object need not outlive this call.
ivra::SuiteObservation listenForSuiteCommands(LumbraSuiteCommandActions actions, const ivra::IvraSuiteCommandBus& bus) {
    return bus.startListening(ivra::IvraSuiteApp::lumbra,
                              [actions = std::move(actions)](const ivra::IvraSuiteCommandEnvelope& envelope) {
                                  handleSuiteCommand(envelope, actions);
                              });
}

ivra::IvraLiveActivityTile makeScanLiveTile(const CarveScanProgress& progress, ivra::Date now, std::int32_t senderPID) {
    double fraction = 0;
    // Without a known total the fraction stays 0 and nothing is divided by zero. The clamp covers
    // a count past the total: 150 of 200 bytes gives 0.75 and "75%", 210 of 200 gives 1 and
    // "100%".
    if (progress.totalBytes > 0) {
        fraction = std::clamp(static_cast<double>(progress.bytesScanned) / static_cast<double>(progress.totalBytes), 0.0, 1.0);
    }
    const auto percent = static_cast<long long>(std::llround(fraction * 100));
    return ivra::IvraLiveActivityTile::make(ivra::IvraSuiteApp::lumbra, now, senderPID, "Lumbra Scanning",
                                            "Lumbra Tarıyor", std::to_string(percent) + "%",
                                            std::to_string(progress.hitsFound) + " hits", fraction, std::nullopt,
                                            ivra::IvraLiveActivityTone::active, 70);
}

void publishScanLiveTile(const CarveScanProgress& progress, const ivra::IvraSuiteTelemetryBus& bus) {
    bus.publishLiveTile(makeScanLiveTile(progress, std::chrono::system_clock::now(), static_cast<std::int32_t>(getpid())),
                        /*notifyPeers=*/true);
}

void clearScanLiveTile(const ivra::IvraSuiteTelemetryBus& bus) { bus.clearLiveTile(ivra::IvraSuiteApp::lumbra); }

}  // namespace lumbra
