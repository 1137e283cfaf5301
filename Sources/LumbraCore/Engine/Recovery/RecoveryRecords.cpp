#include "LumbraCore/Engine/Recovery/RecoveryRecords.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "LumbraCore/Engine/Recovery/RecoveryManifest.hpp"
#include "LumbraCore/Engine/Recovery/SafeOutputNames.hpp"

namespace lumbra {

namespace {

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Whether the open file starts with the manifest's header line (read alone:
// the rest of a large manifest is never needed to add to it).
bool startsAsManifest(int fd) {
    const std::string_view header = RecoveryManifest::headerLine;
    std::string start(header.size() + 1, '\0');
    std::size_t have = 0;
    while (have < start.size()) {
        const ssize_t n = pread(fd, start.data() + have, start.size() - have, static_cast<off_t>(have));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    start.resize(have);
    return RecoveryManifest::isManifest(start);
}

// The names of the entries of `folderFD` that `keep` accepts; none when it cannot be listed.
template <typename Keep>
std::vector<std::string> namesIn(int folderFD, Keep keep) {
    std::vector<std::string> names;
    const int listing = openat(folderFD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return names;
    DIR* folder = fdopendir(listing);
    if (folder == nullptr) {
        close(listing);
        return names;
    }
    while (const dirent* entry = readdir(folder))
        if (keep(*entry)) names.emplace_back(entry->d_name);
    closedir(folder);
    return names;
}

// Removes the regular files of `folderFD` whose names `leftOver` accepts.
void removeFiles(int folderFD, bool (*leftOver)(std::string_view)) {
    const auto names = namesIn(folderFD, [leftOver](const dirent& entry) { return leftOver(entry.d_name); });
    for (const std::string& name : names) {
        struct stat info {};
        if (fstatat(folderFD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            unlinkat(folderFD, name.c_str(), 0);
    }
}

// The atomic writer's temporary files of the report: its prefix and six letters or digits.
bool isReportTemporaryName(std::string_view name) {
    static const std::string prefix = ivra::atomicTemporaryPrefix("Lumbra-Report.html");
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Sweeps a folder of copies and, without following links, the folders below it.
void sweepTree(int folderFD, int depth) {
    SafeOutputNames::removeAbandonedIncompleteFiles(folderFD);
    if (depth <= 0) return;
    const auto subfolders = namesIn(folderFD, [](const dirent& entry) {
        const std::string_view name = entry.d_name;
        return name != "." && name != ".." && (entry.d_type == DT_DIR || entry.d_type == DT_UNKNOWN);
    });
    for (const std::string& name : subfolders) {
        const int below = openat(folderFD, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below < 0) continue;
        sweepTree(below, depth - 1);
        close(below);
    }
}

}  // namespace

DestinationLock::DestinationLock(int folderFD) : folderFD_(folderFD) {
    int result;
    while ((result = flock(folderFD_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    held_ = result == 0;
}

DestinationLock::~DestinationLock() {
    if (held_) flock(folderFD_, LOCK_UN);
}

ManifestWriter::ManifestWriter(int folderFD, std::filesystem::path folder)
    : folderFD_(folderFD), folder_(std::move(folder)) {}

std::filesystem::path ManifestWriter::path() const {
    return folder_ / chosen_.value_or(RecoveryManifest::fileName);
}

void ManifestWriter::add(std::string line) {
    lines_.push_back(std::move(line));
    flush();
}

bool ManifestWriter::choose() {
    if (chosen_) return true;
    int raced = 0;
    for (int n = 0; n <= 9999; ++n) {
        const std::string name = SafeOutputNames::alternativeName(RecoveryManifest::fileName, n, "-");
        const int fd = openat(folderFD_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            struct stat info {};
            const bool ours = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && startsAsManifest(fd);
            close(fd);
            if (ours) {
                chosen_ = name;
                return true;
            }
            continue;  // a file this run cannot add to is left as it is
        }
        if (errno != ENOENT) {
            if (errno == ELOOP) continue;  // a symbolic link of that name
            failure_ = {folder_ / name, errno};
            return false;
        }
        // A new manifest appears whole, with its header, or not at all.
        const SafeOutputNames::CreatedFile created = SafeOutputNames::createIncompleteFile(folderFD_);
        if (created.fd < 0) {
            failure_ = {folder_ / name, errno};
            return false;
        }
        const bool written = writeAll(created.fd, RecoveryManifest::headerLine);
        const int writeError = errno;
        if (close(created.fd) != 0 || !written) {
            failure_ = {folder_ / name, written ? errno : writeError};
            unlinkat(folderFD_, created.name.c_str(), 0);
            return false;
        }
        if (SafeOutputNames::moveWithoutReplacing(folderFD_, created.name, name) == 0) {
            chosen_ = name;
            return true;
        }
        const int moveError = errno;
        unlinkat(folderFD_, created.name.c_str(), 0);
        if (moveError != EEXIST || ++raced > 3) {
            failure_ = {folder_ / name, moveError};
            return false;
        }
        --n;  // made meanwhile by a writer that keeps no lock: look at it again
    }
    failure_ = {path(), EEXIST};
    return false;
}

bool ManifestWriter::append(const std::string& text) {
    const int fd = openat(folderFD_, chosen_->c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failure_ = {path(), errno};
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        failure_ = {path(), fstat(fd, &info) != 0 ? errno : EINVAL};
        close(fd);
        return false;
    }
    // The lines are separated, not ended, by line feeds.
    char last = '\n';
    const bool endsWithLineFeed = info.st_size > 0 && pread(fd, &last, 1, info.st_size - 1) == 1 && last == '\n';
    const std::string piece = endsWithLineFeed ? text.substr(1) : text;
    bool written = writeAll(fd, piece);
    int error = errno;
    if (!written) {
        // A cut line is taken back, so the file still reads as whole lines.
        [[maybe_unused]] const int restored = ftruncate(fd, info.st_size);
    }
    if (close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) failure_ = {path(), error};
    return written;
}

bool ManifestWriter::flush() {
    if (!choose()) return false;
    if (appended_ == lines_.size()) return true;
    std::string text;
    for (std::size_t k = appended_; k < lines_.size(); ++k) {
        text.push_back('\n');
        text += lines_[k];
    }
    if (!append(text)) return false;
    appended_ = lines_.size();
    failure_.reset();
    return true;
}

void removeWhatKilledRunsLeft(int folderFD, const std::vector<std::string>& copyFolders) {
    SafeOutputNames::removeAbandonedIncompleteFiles(folderFD);
    removeFiles(folderFD, isReportTemporaryName);
    for (const std::string& name : copyFolders) {
        const int below = openat(folderFD, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below < 0) continue;
        // A kept tree is as deep as the source's; the walk stops well below any real one.
        sweepTree(below, 256);
        close(below);
    }
}

}  // namespace lumbra
