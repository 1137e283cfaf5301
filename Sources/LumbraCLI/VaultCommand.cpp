#include <sys/stat.h>

#include <filesystem>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCLI/Commands.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"
#include "LumbraCore/Services/RecoveryVaultEngine.hpp"

namespace lumbra::cli {

namespace {

constexpr int filesPerFolder = 3000;

std::string countsText(const VaultCaptureCounts& counts) {
    return std::to_string(counts.captured) + " cloned, " + std::to_string(counts.unchanged) + " unchanged.";
}

bool isExistingFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

int runVault(const Arguments& arguments, const Console& console) {
    const std::string subcommand = arguments.size() == 1 ? "status" : ivra::asciiLowercased(arguments[1]);
    // The engine itself creates nothing; the command sets up the shared vault
    // folders first, whatever the sub-command.
    RecoveryVaultEngine engine;
    std::error_code ignored;
    std::filesystem::create_directories(engine.baseDirectory() / "blobs", ignored);

    if (subcommand == "status") {
        const RecoveryVaultSummary summary = engine.summary();
        if (arguments.hasFlag("--json")) return console.json(toJson(summary));
        console.line("Recovery Vault: " + std::to_string(summary.protectedFoldersCount) + " protected folder(s), " +
                     std::to_string(summary.totalEntries) + " entry(ies), " +
                     std::to_string(summary.deletedEntriesCount) + " deleted (restorable), " +
                     std::to_string(summary.apfsClonedCount) + " CoW clone(s)");
        return exitSuccess;
    }
    if (subcommand == "protect") {
        if (arguments.size() < 3) return console.usage("Usage: lumbra vault protect <folder>");
        const std::string& folder = arguments[2];
        // A folder the vault refuses is not captured either: "/" would
        // otherwise copy thousands of system files into the vault.
        if (!isExistingFolder(folder) || !engine.addProtectedFolder(folder))
            return console.error(RecoverySafetyError::invalidPath(folder));
        const VaultCaptureCounts counts = engine.snapshotFolder(folder, filesPerFolder);
        console.line("Protected " + terminalSafe(folder) + ": " + countsText(counts));
        return exitSuccess;
    }
    if (subcommand == "snapshot") {
        console.line("Vault synced: " + countsText(engine.snapshotAllProtectedFolders(filesPerFolder)));
        return exitSuccess;
    }
    return console.usage("Usage: lumbra vault <status|protect <folder>|snapshot> [--json]");
}

}  // namespace lumbra::cli
