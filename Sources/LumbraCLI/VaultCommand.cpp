/*
 * Runs the vault sub-commands: status, protect and snapshot. Each works through one
 * RecoveryVaultEngine created for the call, after the vault folders are set up. The two that
 * capture files pass the engine's counts to printCounts, which lists what was left out and why.
 * Every path also asks reportIndexProblem, because an unreadable index has to be told to the user,
 * and turns an otherwise successful run into a failure.
 */
#include <sys/stat.h>

#include <filesystem>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCLI/Commands.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"
#include "LumbraCore/Services/RecoveryVaultEngine.hpp"

namespace lumbra::cli {

namespace {

// Both the limit handed to the engine and the number quoted by printCounts, so the message stays
// true when the value changes.
constexpr int filesPerFolder = 3000;
// Caps the files listed by name: with 8 not kept, five get a line of their own and the last line
// says "and 3 more not kept."
constexpr std::size_t namedNotKept = 5;

std::string why(const VaultSkippedFile& file) {
    switch (file.reason) {
        case VaultSkipReason::tooLarge: return "over the per-file limit (" + file.detail + ")";
        case VaultSkipReason::nameNotUtf8:
            return file.detail.empty() ? "name is not valid UTF-8" : "name is not valid UTF-8, " + file.detail;
        case VaultSkipReason::noSpace: return "no space left for the vault's copy";
        case VaultSkipReason::copyFailed: return "could not be copied (" + file.detail + ")";
        case VaultSkipReason::indexNotWritten: return "copy removed, " + file.detail;
    }
    // Reached only for a reason that none of the cases above names; the raw detail is then all
    // there is to show.
    return file.detail;
}

// The fixed counts line; what was not kept is added to it and named below it,
// so that a capture that lost files never reads like one that did not.
void printCounts(const Console& console, const std::string& lead, const VaultCaptureCounts& counts) {
    // The lead brings its own colon and space, and the full stop is added only when the line is
    // printed, so the optional part fits between: "Vault synced: 3 cloned, 10 unchanged, 2 not
    // kept."
    std::string line = lead + std::to_string(counts.captured) + " cloned, " + std::to_string(counts.unchanged) +
                       " unchanged";
    if (!counts.notKept.empty()) line += ", " + std::to_string(counts.notKept.size()) + " not kept";
    console.line(line + ".");
    for (std::size_t i = 0; i < counts.notKept.size() && i < namedNotKept; ++i)
        console.line("  not kept: " + terminalSafe(counts.notKept[i].shownPath) + " (" + why(counts.notKept[i]) + ")");
    if (counts.notKept.size() > namedNotKept)
        console.line("  and " + std::to_string(counts.notKept.size() - namedNotKept) + " more not kept.");
    // Independent of the list above: a folder cut off at the limit is named even when notKept is
    // empty.
    for (const std::string& folder : counts.stoppedAtFileLimit)
        console.line("  stopped at the limit of " + std::to_string(filesPerFolder) + " files in " +
                     terminalSafe(RecoveryVaultEngine::shownPath(folder)) + "; its other files were not looked at.");
}

// Said by every sub-command, which then ends with status 1, until the user
// moves the set-aside file out of the vault folder.
bool reportIndexProblem(const Console& console, const RecoveryVaultEngine& engine) {
    const auto problem = engine.indexProblem();
    if (!problem) return false;
    const std::string reason = problem->reason.empty() ? "" : " (" + problem->reason + ")";
    // Without a set-aside file there is no path to name, so a single warning covers the problem.
    // Otherwise each set-aside file gets its own warning with the same reason. Both ways return
    // true, which callers turn into exitFailure.
    if (problem->setAsidePaths.empty()) {
        console.warning("The Recovery Vault index could not be read" + reason +
                        " and could not be set aside; changes are not saved.");
        return true;
    }
    for (const std::string& path : problem->setAsidePaths)
        console.warning("The Recovery Vault index could not be read" + reason + "; it was set aside as " +
                        RecoveryVaultEngine::shownPath(path) +
                        " and the entries it names are not listed. Move that file out of the vault folder once it "
                        "is dealt with.");
    return true;
}

// stat follows symbolic links, so a link to a folder counts as one. An empty path, or one that
// stat cannot examine, counts as no folder.
bool isExistingFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

int runVault(const Arguments& arguments, const Console& console) {
    // A size of 1 means the command word stands alone, which is taken as a request for the status.
    const std::string subcommand = arguments.size() == 1 ? "status" : ivra::asciiLowercased(arguments[1]);
    // The engine itself creates nothing; the command sets up the shared vault
    // folders first, whatever the sub-command.
    RecoveryVaultEngine engine;
    // An error here does not end the command; the chosen sub-command runs all the same.
    std::error_code ignored;
    std::filesystem::create_directories(engine.baseDirectory() / "blobs", ignored);

    if (subcommand == "status") {
        const RecoveryVaultSummary summary = engine.summary();
        int status = exitSuccess;
        if (arguments.hasFlag("--json")) {
            status = console.json(toJson(summary));
        } else {
            console.line("Recovery Vault: " + std::to_string(summary.protectedFoldersCount) + " protected folder(s), " +
                         std::to_string(summary.totalEntries) + " entry(ies), " +
                         std::to_string(summary.deletedEntriesCount) + " deleted (restorable), " +
                         std::to_string(summary.apfsClonedCount) + " CoW clone(s)");
        }
        // An index problem overrides the status console.json gave; without one that status is
        // returned unchanged.
        return reportIndexProblem(console, engine) ? exitFailure : status;
    }
    if (subcommand == "protect") {
        if (arguments.size() < 3) return console.usage("Usage: lumbra vault protect <folder>");
        const std::string& folder = arguments[2];
        // A folder the vault refuses is not captured either: "/" would
        // otherwise copy thousands of system files into the vault.
        if (!isExistingFolder(folder) || !engine.addProtectedFolder(folder)) {
            // The returned flag is not needed here, since the command ends with the error's status
            // either way. The call is made for its warning, which comes before the error about the
            // folder.
            reportIndexProblem(console, engine);
            return console.error(RecoverySafetyError::invalidPath(folder));
        }
        const VaultCaptureCounts counts = engine.snapshotFolder(folder, filesPerFolder);
        printCounts(console, "Protected " + terminalSafe(RecoveryVaultEngine::shownPath(folder)) + ": ", counts);
        // Called as a statement of its own, so the warning is given whether or not the capture had
        // failures. Either one alone is enough for exitFailure.
        const bool problem = reportIndexProblem(console, engine);
        return problem || counts.hasFailures() ? exitFailure : exitSuccess;
    }
    if (subcommand == "snapshot") {
        const VaultCaptureCounts counts = engine.snapshotAllProtectedFolders(filesPerFolder);
        printCounts(console, "Vault synced: ", counts);
        const bool problem = reportIndexProblem(console, engine);
        return problem || counts.hasFailures() ? exitFailure : exitSuccess;
    }
    // Any other word ends here with the usage text, after the index warning if there is one.
    reportIndexProblem(console, engine);
    return console.usage("Usage: lumbra vault <status|protect <folder>|snapshot> [--json]");
}

}  // namespace lumbra::cli
