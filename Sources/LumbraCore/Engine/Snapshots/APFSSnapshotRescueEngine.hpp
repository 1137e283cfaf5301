#pragma once
// Local snapshots of a volume: Btrfs read-only snapshots stand in for the
// platform's local snapshots. The engine lists them through `btrfs subvolume
// list -s -r`, mounts one read-only through our root helper started by pkexec
// (never a shell line), unmounts it again, and compares a folder of a mounted
// snapshot with the live folder. The shell-text builders and the listing
// parser of the other platform's snapshot tool are kept as pure functions;
// nothing here runs their text.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/System/ProcessRunner.hpp"
#include "LumbraCore/Models/SnapshotRepairRecords.hpp"

namespace platform {
struct BtrfsSnapshotRow;
}

namespace lumbra {

/// The tools the engine starts; tests replace them.
struct SnapshotEngineSetup {
    using Runner = std::function<ivra::IvraProcessResult(const std::filesystem::path& executable,
                                                         const std::vector<std::string>& arguments)>;
    /// Runs a tool to its end with the whole standard output kept.
    Runner run;
    /// Finds the btrfs tool; absent means no listing at all.
    std::function<std::optional<std::filesystem::path>()> locateBtrfs;
    /// Asks for authorization and runs the helper as root.
    std::string launcherPath = "/usr/bin/pkexec";
    std::string helperPath = defaultHelperPath();

    SnapshotEngineSetup();
    /// The installed helper under libexec, else the one in the build tree.
    static std::string defaultHelperPath();
};

class APFSSnapshotRescueEngine final {
public:
    APFSSnapshotRescueEngine();
    explicit APFSSnapshotRescueEngine(SnapshotEngineSetup setup);

    /// Kind label of every Btrfs snapshot row.
    static constexpr const char* btrfsKindLabel = "Btrfs Local Snapshot";
    /// What a failed mount reports when the helper and pkexec said nothing.
    static constexpr const char* mountFailedText = "Snapshot mount cancelled or failed.";

    /// The read-only snapshots of a mount point, newest first, each id once.
    /// "/" also asks "/System/Volumes/Data" (skipped where it does not exist).
    /// Never fails: no btrfs, a missing path, a tool that fails or is refused
    /// (the kernel lists snapshots only for root) give no rows.
    std::vector<APFSSnapshotInfo> listSnapshots(const std::string& forMountPoint) const;

    /// The rows of one `btrfs subvolume list -s -r` text, newest first.
    static std::vector<APFSSnapshotInfo> parseBtrfsOutput(std::string_view text, const std::string& volumeMountPoint);
    /// The rows of one `tmutil listlocalsnapshots` text, newest first.
    static std::vector<APFSSnapshotInfo> parseTmutilOutput(std::string_view text, const std::string& volumeMountPoint);

    /// "mkdir -p '<target>'" and "/sbin/mount_apfs -o rdonly,nobrowse -s '<id>' '<volume>' '<target>'",
    /// single quotes written as '\''.
    static std::string buildReadOnlyMountScript(const APFSSnapshotInfo& snapshot, const std::string& mountTarget);
    /// "/sbin/umount '<target>'".
    static std::string buildUnmountScript(const std::string& mountTarget);
    /// The mount script as the statement "do shell script \"…\" with administrator privileges":
    /// backslashes doubled, double quotes escaped, the line feed turned into " && ".
    static std::string buildElevatedShellStatement(const APFSSnapshotInfo& snapshot, const std::string& mountTarget);

    /// The command line a user can run to make the same mount as
    /// mountSnapshotReadOnlyWithElevation: the launcher running the helper,
    /// every argument single-quoted.
    std::string buildHelperMountCommand(const APFSSnapshotInfo& snapshot, const std::string& mountTarget) const;

    /// Mounts the snapshot read-only through the helper and returns the folder
    /// it was mounted at: below /run/lumbra/snapshots/<uid>/, named after the
    /// last component of `mountTarget` and the subvolume id. Throws
    /// RecoverySafetyError::invalidPath with the helper's or pkexec's message,
    /// else mountFailedText; a launcher that cannot start throws its own error.
    std::string mountSnapshotReadOnlyWithElevation(const APFSSnapshotInfo& snapshot,
                                                   const std::string& mountTarget) const;

    /// Asks the helper to unmount `mountTarget`; the outcome is ignored. An
    /// empty or missing path is left alone.
    void unmountSnapshot(const std::string& mountTarget) const;

    /// The regular files of `snapshotDirectory` that are missing from, or differ
    /// (size, or modification time by more than 2 s) in, `liveDirectory`:
    /// deleted files first, then modified ones, each largest first; at most
    /// `maxEntries`. Links are never followed, on either side.
    static std::vector<SnapshotDiffEntry> diffSnapshotFolder(const std::string& snapshotID,
                                                             const std::string& snapshotDirectory,
                                                             const std::string& liveDirectory, int maxEntries);

private:
    static std::optional<std::string> extractTimestampToken(std::string_view name);
    SnapshotEngineSetup setup_;
};

}  // namespace lumbra
