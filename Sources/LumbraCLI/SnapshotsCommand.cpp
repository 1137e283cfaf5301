#include <filesystem>

#include "LumbraCLI/Commands.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"
#include "LumbraCore/Engine/Snapshots/APFSSnapshotRescueEngine.hpp"

namespace lumbra::cli {

int runSnapshots(const Arguments& arguments, const Console& console) {
    const std::string mountPoint = arguments.positional().value_or("/");
    // The engine answers a mistyped path with an empty list, which would read
    // as "this volume has no snapshots". A path that cannot be examined
    // (permission) is left to the engine.
    std::error_code error;
    if (!std::filesystem::exists(mountPoint, error) && !error)
        throw RecoverySafetyError::invalidPath(mountPoint);
    const auto snapshots = APFSSnapshotRescueEngine().listSnapshots(mountPoint);
    if (arguments.hasFlag("--json")) {
        ivra::json::Value list = ivra::json::Value::array();
        for (const auto& snapshot : snapshots) list.push_back(toJson(snapshot));
        return console.json(list);
    }
    // Snapshot paths are names users chose: shown terminal-safe.
    for (const auto& snapshot : snapshots)
        console.line("[" + terminalSafe(snapshot.timestampLabel) + "] " + snapshot.kindLabel + " \xE2\x80\x94 " +
                     terminalSafe(snapshot.id));
    if (snapshots.empty()) console.line("No local Btrfs snapshots found on " + terminalSafe(mountPoint) + ".");
    return exitSuccess;
}

}  // namespace lumbra::cli
