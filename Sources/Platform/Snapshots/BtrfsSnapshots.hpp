#pragma once
// Btrfs read-only snapshots as `btrfs subvolume list -s -r` prints them, the
// rules the snapshot helper applies to its arguments, and the root-owned folder
// below which it mounts snapshots. Shared by the snapshot engine and the root
// helper, which therefore read a listing the same way.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct BtrfsSnapshotRow {
    std::uint64_t subvolumeID = 0;
    /// The "path" column: the subvolume below the listed volume's top level.
    std::string path;
    /// The "otime" column read in the local time zone; absent when the tool
    /// printed none ("-") or it is not a valid time.
    std::optional<std::chrono::system_clock::time_point> createdAt;
    /// The same time as "yyyy-MM-dd-HHmmss"; empty when `createdAt` is absent.
    std::string createdLabel;

    bool operator==(const BtrfsSnapshotRow&) const = default;
};

/// The rows of one listing, in the tool's order. Lines that are not
/// "ID <n> gen <n> ... otime <date> <time> path <path>" rows are skipped.
std::vector<BtrfsSnapshotRow> parseBtrfsSnapshotList(std::string_view text);

/// The local wall-clock time as a point in time, in the process's time zone;
/// absent for fields that name no real date and time (month 13, 30 February,
/// hour 24, second 60).
std::optional<std::chrono::system_clock::time_point> localDateTime(int year, int month, int day, int hour,
                                                                   int minute, int second);

/// True for an argument the helper may act on: not empty, no leading "-", no
/// control character (C0, DEL) and valid UTF-8 is not required.
bool isAcceptableHelperArgument(std::string_view text);

/// True for a name that is one path component: acceptable as above, not "."
/// or "..", no "/", at most 200 bytes. The helper's folder for a snapshot
/// adds "-" and the subvolume id, which stays within a file name's 255 bytes.
bool isSinglePathComponent(std::string_view name);

/// The helper's verbs. "mount" runs under an authorization that polkit keeps
/// for a few minutes and mounts only a snapshot the caller could reach through
/// the volume's own folders; "mount-restricted" is its own polkit action, asked
/// for every time, and mounts any read-only snapshot of the volume.
inline constexpr const char* snapshotHelperMountVerb = "mount";
inline constexpr const char* snapshotHelperRestrictedMountVerb = "mount-restricted";
inline constexpr const char* snapshotHelperUnmountVerb = "unmount";

/// The helper's exit status when "mount" met a snapshot behind folders the
/// caller may not search: it may be mounted with "mount-restricted" only.
inline constexpr int snapshotHelperNeedsOwnAuthorization = 3;

/// How many snapshot mounts one user may hold at a time, and the helper's exit
/// status when "mount" would go beyond it. Every mount lengthens the mount
/// table of every process.
inline constexpr int maximumSnapshotMountsPerUser = 32;
inline constexpr int snapshotHelperTooManyMounts = 4;

/// "/run/lumbra/snapshots": the root-owned parent of every user's snapshot base.
inline constexpr const char* snapshotMountRoot = "/run/lumbra/snapshots";

/// A user's base folder for mounted snapshots: snapshotMountRoot + "/" + uid.
std::string snapshotMountBase(uid_t uid);

/// The folder a snapshot mount gets: the caller's name + "-" + subvolume id,
/// so the same snapshot always lands in one folder and two snapshots never
/// share one.
std::string snapshotMountFolderName(std::string_view name, std::uint64_t subvolumeID);

}  // namespace platform
