#pragma once
// The snapshot diff's reference: what `rsync -rin --modify-window=2` would send
// from a snapshot folder to a live folder, by relative path.

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "LumbraCore/Models/SnapshotRepairRecords.hpp"

namespace lumbra::testing {

using DiffSets = std::map<SnapshotDiffEntry::DiffStatus, std::set<std::string>>;

inline void setModificationTime(const std::filesystem::path& path, std::int64_t seconds, long nanoseconds = 0) {
    const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds}, {static_cast<time_t>(seconds), nanoseconds}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

/// Files rsync would create ("new": gone from the live side) or update
/// ("changed"); folders, links and deletions on the receiving side are not
/// files it sends.
inline std::optional<DiffSets> rsyncWouldSend(const std::filesystem::path& snapshot, const std::filesystem::path& live) {
    const auto run = runProgram({"rsync", "-rin", "--modify-window=2", snapshot.string() + "/", live.string() + "/"});
    if (run.exitCode != 0) return std::nullopt;
    DiffSets sets{{SnapshotDiffEntry::DiffStatus::deletedFromLive, {}},
                  {SnapshotDiffEntry::DiffStatus::modifiedInLive, {}}};
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // ">f+++++++++ path" or ">f.st...... path"
        if (line.size() < 13 || !line.starts_with(">f")) continue;
        const std::string flags = line.substr(0, 11);
        const std::string path = line.substr(12);
        const bool created = flags.find("+++++++") != std::string::npos;
        sets[created ? SnapshotDiffEntry::DiffStatus::deletedFromLive : SnapshotDiffEntry::DiffStatus::modifiedInLive]
            .insert(path);
    }
    return sets;
}

inline DiffSets diffByStatus(const std::vector<SnapshotDiffEntry>& entries) {
    DiffSets sets{{SnapshotDiffEntry::DiffStatus::deletedFromLive, {}},
                  {SnapshotDiffEntry::DiffStatus::modifiedInLive, {}}};
    for (const auto& entry : entries) sets[entry.status].insert(entry.relativePath);
    return sets;
}

}  // namespace lumbra::testing
