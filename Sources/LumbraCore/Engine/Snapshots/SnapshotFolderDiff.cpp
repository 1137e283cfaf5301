// The snapshot folder diff: one walk of the snapshot folder that carries the
// matching live folder along as an open descriptor, so that neither side ever
// follows a symbolic link below the two folders the caller named.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"
#include "LumbraCore/Engine/Snapshots/APFSSnapshotRescueEngine.hpp"

namespace lumbra {
namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The live side is only looked up in, never listed: a folder the user may
// search but not read still has its files compared.
constexpr int liveFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What stands at a live folder's place: an opened folder, nothing (so every
// file below it is gone from the live side), or something unreadable.
enum class LiveSide { folder, missing, unreadable };

LiveSide sideAfterFailedOpen(int error) {
    // A link (ELOOP) or a file (ENOTDIR) where the snapshot has a folder holds
    // none of the snapshot's files at their paths.
    return error == ENOENT || error == ENOTDIR || error == ELOOP ? LiveSide::missing : LiveSide::unreadable;
}

Date modificationDate(const struct stat& info) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                           std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

std::string joined(const std::string& folder, const std::string& relative) {
    return folder.ends_with('/') ? folder + relative : folder + "/" + relative;
}

class FolderDiff {
public:
    FolderDiff(std::string snapshotID, std::string snapshotRoot, std::string liveRoot, std::size_t limit)
        : snapshotID_(std::move(snapshotID)),
          snapshotRoot_(std::move(snapshotRoot)),
          liveRoot_(std::move(liveRoot)),
          limit_(limit) {}

    // Takes ownership of both descriptors.
    void walk(int snapshotFolder, int liveFolder, LiveSide live, const std::string& relative) {
        DIR* listing = ::fdopendir(snapshotFolder);
        if (listing == nullptr) {
            ::close(snapshotFolder);
            if (liveFolder >= 0) ::close(liveFolder);
            return;
        }
        const int folder = ::dirfd(listing);
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (entries_.size() >= limit_) {
                stopped_ = true;
                break;
            }
            struct stat info {};
            if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const std::string path = relative.empty() ? name : relative + "/" + name;
            if (S_ISDIR(info.st_mode)) {
                const int child = ::openat(folder, name.c_str(), folderFlags);
                if (child < 0) continue;
                int liveChild = -1;
                LiveSide childSide = live;
                if (live == LiveSide::folder) {
                    liveChild = ::openat(liveFolder, name.c_str(), liveFolderFlags);
                    childSide = liveChild >= 0 ? LiveSide::folder : sideAfterFailedOpen(errno);
                }
                walk(child, liveChild, childSide, path);
                if (stopped_) break;
            } else if (S_ISREG(info.st_mode)) {
                compare(name, path, info, liveFolder, live);
            }
        }
        ::closedir(listing);
        if (liveFolder >= 0) ::close(liveFolder);
    }

    std::vector<SnapshotDiffEntry> takeEntries() { return std::move(entries_); }

private:
    void compare(const std::string& name, const std::string& relative, const struct stat& snapshot, int liveFolder,
                 LiveSide live) {
        if (live == LiveSide::unreadable) return;
        std::optional<SnapshotDiffEntry::DiffStatus> status;
        if (live == LiveSide::missing) {
            status = SnapshotDiffEntry::DiffStatus::deletedFromLive;
        } else {
            struct stat current {};
            if (::fstatat(liveFolder, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) return;
                status = SnapshotDiffEntry::DiffStatus::deletedFromLive;
            } else {
                // Only a file has a size worth comparing; a folder counts as 0.
                const std::int64_t liveSize = S_ISREG(current.st_mode) ? current.st_size : 0;
                const auto shift = modificationDate(snapshot) - modificationDate(current);
                if (liveSize != snapshot.st_size || shift > std::chrono::seconds(2) || shift < -std::chrono::seconds(2))
                    status = SnapshotDiffEntry::DiffStatus::modifiedInLive;
            }
        }
        if (!status) return;
        const std::string extension = std::filesystem::path(name).extension().string();
        entries_.emplace_back(Uuid::random(), snapshotID_, relative, joined(snapshotRoot_, relative),
                              joined(liveRoot_, relative), snapshot.st_size, modificationDate(snapshot), *status,
                              FileSignatureCatalog::category(extension.empty() ? extension : extension.substr(1)));
    }

    std::string snapshotID_;
    std::string snapshotRoot_;
    std::string liveRoot_;
    std::size_t limit_;
    bool stopped_ = false;
    std::vector<SnapshotDiffEntry> entries_;
};

}  // namespace

std::vector<SnapshotDiffEntry> APFSSnapshotRescueEngine::diffSnapshotFolder(const std::string& snapshotID,
                                                                            const std::string& snapshotDirectory,
                                                                            const std::string& liveDirectory,
                                                                            int maxEntries) {
    if (maxEntries <= 0) return {};
    std::error_code error;
    const std::string snapshotRoot = RecoverySafetyGuard::standardizedPath(snapshotDirectory, error);
    const std::string liveRoot = RecoverySafetyGuard::standardizedPath(liveDirectory, error);

    // The two folders the caller named may themselves be links (a Desktop that
    // points elsewhere); nothing below them is followed.
    const int snapshotFolder = ::open(snapshotRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (snapshotFolder < 0) return {};
    const int liveFolder = ::open(liveRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const LiveSide live = liveFolder >= 0 ? LiveSide::folder : sideAfterFailedOpen(errno);

    FolderDiff diff(snapshotID, snapshotRoot, liveRoot, static_cast<std::size_t>(maxEntries));
    diff.walk(snapshotFolder, liveFolder, live, "");
    auto entries = diff.takeEntries();
    std::stable_sort(entries.begin(), entries.end(), [](const SnapshotDiffEntry& a, const SnapshotDiffEntry& b) {
        if (a.status != b.status) return a.status == SnapshotDiffEntry::DiffStatus::deletedFromLive;
        return a.fileSize > b.fileSize;
    });
    return entries;
}

}  // namespace lumbra
