/*
 * Lists, mounts and unmounts read-only volume snapshots by starting outside tools through the
 * runner held in the setup. A listing runs btrfs for each mount point, turns its text into rows,
 * drops repeated ids and sorts newest first. Mounting and unmounting go through a launcher that
 * starts the helper, and the helper's printed text is the mounted folder. Separate text functions
 * parse tmutil output and build shell lines without running them. Besides the setup the engine
 * keeps no state, so a caller must hold on to the folder a mount returns in order to unmount it
 * later.
 */
#include "LumbraCore/Engine/Snapshots/APFSSnapshotRescueEngine.hpp"

#include <algorithm>
#include <regex>
#include <set>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/System/BinaryLocator.hpp"
#include "LumbraBuildInfo.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"
#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/Process/ChildProcess.hpp"
#include "Platform/Process/InstalledPrograms.hpp"
#include "Platform/Snapshots/BtrfsSnapshots.hpp"

namespace lumbra {
namespace fs = std::filesystem;

SnapshotEngineSetup::SnapshotEngineSetup() {
    run = [](const fs::path& executable, const std::vector<std::string>& arguments) {
        return ivra::IvraProcessRunner::run(executable, arguments, std::nullopt, std::nullopt, true);
    };
    locateBtrfs = [] { return ivra::IvraBinaryLocator::locate("btrfs"); };
}

std::string SnapshotEngineSetup::defaultHelperPath() {
    return platform::helperProgramPath(buildinfo::snapshotHelperInstallPath, "lumbra-snapshot-helper");
}

APFSSnapshotRescueEngine::APFSSnapshotRescueEngine() = default;
APFSSnapshotRescueEngine::APFSSnapshotRescueEngine(SnapshotEngineSetup setup) : setup_(std::move(setup)) {}

namespace {

// Later dates first; an absent date counts as the most distant past; ties
// keep their order.
void sortNewestFirst(std::vector<APFSSnapshotInfo>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const APFSSnapshotInfo& a, const APFSSnapshotInfo& b) {
        // Testing b first makes both dereferences below valid. Two absent dates compare false both
        // ways, which the sort needs to treat them as equal.
        if (!b.createdAt) return a.createdAt.has_value();
        return a.createdAt && *a.createdAt > *b.createdAt;
    });
}

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result points into the caller's text, so it may not outlive that text.
std::string_view trimmedView(std::string_view text) {
    while (!text.empty() && isWhiteSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isWhiteSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Escapes only the inside of a single-quoted word; callers add the outer quotes. Each quote closes
// the word, adds an escaped quote and reopens it: it's becomes it'\''s.
std::string quotedForShell(std::string_view text) {
    std::string quoted;
    for (const char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted;
}

// The search resumes behind the inserted text, so a replacement that contains `from`, such as one
// backslash turned into two, is not matched again. `from` must not be empty, or the loop would not
// end.
std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The path itself is examined without following a link, so a dangling link counts as existing. A
// lookup that fails, for instance for lack of permission, counts as absent.
bool pathExists(const std::string& path) {
    std::error_code error;
    return !path.empty() && fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

}  // namespace

std::optional<std::string> APFSSnapshotRescueEngine::extractTimestampToken(std::string_view name) {
    static const std::regex token(R"(\d{4}-\d{2}-\d{2}-\d{6})");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(name.begin(), name.end(), match, token)) return std::nullopt;
    return match.str(0);
}

std::vector<APFSSnapshotInfo> APFSSnapshotRescueEngine::parseTmutilOutput(std::string_view text,
                                                                          const std::string& volumeMountPoint) {
    std::vector<APFSSnapshotInfo> rows;
    std::size_t start = 0;
    // With start equal to the size, one last empty line is read and skipped; start then passes the
    // size and ends the loop. A CR LF pair likewise yields an empty line between its two
    // characters.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trimmedView(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        if (ivra::asciiLowercased(std::string(line)).starts_with("snapshots for disk")) continue;
        std::string name;
        // Anything before the reverse-DNS name is cut off. A line without that prefix is taken
        // whole if it has a dot, and otherwise is not a snapshot row.
        if (const std::size_t at = line.find("com.apple."); at != std::string_view::npos) {
            name = std::string(trimmedView(line.substr(at)));
        } else if (line.find('.') != std::string_view::npos) {
            name = std::string(line);
        } else {
            continue;
        }
        APFSSnapshotInfo info;
        info.id = name;
        info.volumeMountPoint = volumeMountPoint;
        const auto token = extractTimestampToken(name);
        if (token) {
            // The pattern fixes the digit positions, so std::stoi gets only digits: in
            // 2024-01-15-093012 the year is at 0, month at 5, day at 8, hour at 11, minute at 13
            // and second at 15.
            const auto field = [&](std::size_t at, std::size_t count) { return std::stoi(token->substr(at, count)); };
            info.createdAt = platform::localDateTime(field(0, 4), field(5, 2), field(8, 2), field(11, 2),
                                                     field(13, 2), field(15, 2));
        }
        // A name without a timestamp still gets a label, its own name, and has no date, so it
        // sorts last.
        info.timestampLabel = token.value_or(name);
        if (name.find("TimeMachine") != std::string::npos) info.kindLabel = "Time Machine Local APFS";
        else if (name.find("os.update") != std::string::npos) info.kindLabel = "macOS Update Snapshot";
        else info.kindLabel = "APFS Local Snapshot";
        rows.push_back(std::move(info));
    }
    sortNewestFirst(rows);
    return rows;
}

std::vector<APFSSnapshotInfo> APFSSnapshotRescueEngine::parseBtrfsOutput(std::string_view text,
                                                                         const std::string& volumeMountPoint) {
    std::vector<APFSSnapshotInfo> rows;
    for (auto& row : platform::parseBtrfsSnapshotList(text)) {
        APFSSnapshotInfo info;
        // The subvolume path serves as the id: listSnapshots removes duplicates by it, and the
        // mount passes it to the helper.
        info.id = row.path;
        info.volumeMountPoint = volumeMountPoint;
        info.timestampLabel = row.createdAt ? row.createdLabel : row.path;
        info.createdAt = row.createdAt;
        info.kindLabel = btrfsKindLabel;
        info.subvolumeID = row.subvolumeID;
        rows.push_back(std::move(info));
    }
    sortNewestFirst(rows);
    return rows;
}

std::vector<APFSSnapshotInfo> APFSSnapshotRescueEngine::listSnapshots(const std::string& forMountPoint) const {
    const auto btrfs = setup_.locateBtrfs ? setup_.locateBtrfs() : std::nullopt;
    if (!btrfs) return {};
    std::vector<std::string> mountPoints{forMountPoint};
    // A mount point that does not exist is skipped in the loop below, so adding this one costs
    // nothing elsewhere.
    if (forMountPoint == "/") mountPoints.push_back("/System/Volumes/Data");

    std::vector<APFSSnapshotInfo> result;
    std::set<std::string> seen;
    for (const auto& mountPoint : mountPoints) {
        if (!pathExists(mountPoint)) continue;
        ivra::IvraProcessResult listing;
        try {
            listing = setup_.run(*btrfs, {"subvolume", "list", "-s", "-r", mountPoint});
        } catch (const std::exception&) {
            // One mount point that cannot be listed does not lose the rows of the other.
            continue;
        }
        if (listing.exitCode != 0 || listing.terminatingSignal != 0) continue;
        // The first mount point to report an id keeps it, so a snapshot seen under both stays
        // attached to "/".
        for (auto& row : parseBtrfsOutput(listing.stdoutString(), mountPoint))
            if (seen.insert(row.id).second) result.push_back(std::move(row));
    }
    // Each listing arrives sorted, but two appended listings are not in order together.
    sortNewestFirst(result);
    return result;
}

std::string APFSSnapshotRescueEngine::buildReadOnlyMountScript(const APFSSnapshotInfo& snapshot,
                                                               const std::string& mountTarget) {
    return "mkdir -p '" + quotedForShell(mountTarget) + "'\n" + "/sbin/mount_apfs -o rdonly,nobrowse -s '" +
           quotedForShell(snapshot.id) + "' '" + quotedForShell(snapshot.volumeMountPoint) + "' '" +
           quotedForShell(mountTarget) + "'";
}

std::string APFSSnapshotRescueEngine::buildUnmountScript(const std::string& mountTarget) {
    return "/sbin/umount '" + quotedForShell(mountTarget) + "'";
}

std::string APFSSnapshotRescueEngine::buildElevatedShellStatement(const APFSSnapshotInfo& snapshot,
                                                                  const std::string& mountTarget) {
    // Backslashes must be doubled before the quotes are escaped; the other way round, the
    // backslashes added for the quotes would be doubled too and the string would end early.
    std::string escaped = replacedAll(buildReadOnlyMountScript(snapshot, mountTarget), "\\", "\\\\");
    escaped = replacedAll(std::move(escaped), "\"", "\\\"");
    // Joined this way, the mount runs only if mkdir succeeded.
    escaped = replacedAll(std::move(escaped), "\n", " && ");
    return "do shell script \"" + escaped + "\" with administrator privileges";
}

namespace {

/// The name a mount target lends to the helper's folder.
std::string targetName(const std::string& mountTarget) {
    fs::path target = fs::path(mountTarget).lexically_normal();
    // A trailing slash leaves an empty last component: "/mnt/snap/" steps up to "/mnt/snap" and
    // gives "snap". For "/" the name stays empty.
    if (!target.has_filename()) target = target.parent_path();
    return target.filename().string();
}

}  // namespace

std::string APFSSnapshotRescueEngine::buildHelperMountCommand(const APFSSnapshotInfo& snapshot,
                                                              const std::string& mountTarget) const {
    std::string command;
    // Keep these parts in the order of the argument list in mountSnapshotReadOnlyWithElevation,
    // since the text is offered as the same mount.
    for (const std::string& part :
         {setup_.launcherPath, setup_.helperPath, std::string("mount"), snapshot.volumeMountPoint, snapshot.id,
          targetName(mountTarget)}) {
        if (!command.empty()) command += ' ';
        command += "'" + quotedForShell(part) + "'";
    }
    return command;
}

std::string APFSSnapshotRescueEngine::mountSnapshotReadOnlyWithElevation(const APFSSnapshotInfo& snapshot,
                                                                         const std::string& mountTarget) const {
    // The helper chooses the folder; the caller's target only lends its name.
    const auto mountWith = [&](const char* verb) {
        // Arguments go as separate strings with no shell between, so they are not quoted here. An
        // exception from the runner passes on to the caller.
        return setup_.run(setup_.launcherPath,
                          {setup_.helperPath, verb, snapshot.volumeMountPoint, snapshot.id, targetName(mountTarget)});
    };
    auto result = mountWith(platform::snapshotHelperMountVerb);
    // A snapshot behind folders the user may not open is not covered by a kept
    // authorization: the helper says so, and its own action asks again.
    if (result.exitCode == platform::snapshotHelperNeedsOwnAuthorization && result.terminatingSignal == 0)
        result = mountWith(platform::snapshotHelperRestrictedMountVerb);
    const std::string printed = platform::trimmed(result.stdoutString());
    // Exit code 0 without a printed folder is treated as a failure, because the caller would not
    // know where the snapshot is.
    if (result.exitCode == 0 && result.terminatingSignal == 0 && !printed.empty()) return printed;
    const std::string message = platform::trimmed(result.stderrString());
    throw RecoverySafetyError::invalidPath(message.empty() ? mountFailedText : message);
}

void APFSSnapshotRescueEngine::unmountSnapshot(const std::string& mountTarget) const {
    // Returning here avoids starting the launcher, and a possible authorization prompt, when there
    // is nothing to unmount.
    if (!pathExists(mountTarget)) return;
    try {
        setup_.run(setup_.launcherPath, {setup_.helperPath, "unmount", mountTarget});
    } catch (const std::exception&) {
        // The outcome of an unmount is not reported.
    }
}

}  // namespace lumbra
