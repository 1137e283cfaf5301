#include "LumbraCore/Engine/Recovery/RecoveryRecords.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <thread>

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

// Removes the regular files of `folderFD` whose names `leftOver` accepts.
void removeFiles(int folderFD, bool (*leftOver)(std::string_view)) {
    std::vector<std::string> names;
    const int listing = openat(folderFD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* folder = fdopendir(listing);
    if (folder == nullptr) {
        close(listing);
        return;
    }
    while (const dirent* entry = readdir(folder))
        if (leftOver(entry->d_name)) names.emplace_back(entry->d_name);
    closedir(folder);
    for (const std::string& name : names) {
        struct stat info {};
        if (fstatat(folderFD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            unlinkat(folderFD, name.c_str(), 0);
    }
}

bool allOf(std::string_view text, int (*test)(int)) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

// The names a run writes its report under: the preferred one, its
// alternatives "-1" ... "-9999", and a random UUID before it when all are taken.
bool isReportName(std::string_view name) {
    if (name == reportFileName) return true;
    constexpr std::string_view extension = ".html";
    const std::string_view stem = reportFileName.substr(0, reportFileName.size() - extension.size());
    if (name.starts_with(std::string(stem) + "-") && name.ends_with(extension)) {
        const std::string_view number = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - extension.size());
        return number.size() <= 4 && number.front() != '0' && allOf(number, isdigit);
    }
    const std::string suffix = "-" + std::string(reportFileName);
    if (!name.ends_with(suffix) || name.size() != 36 + suffix.size()) return false;
    for (std::size_t k = 0; k < 36; ++k) {
        const char c = name[k];
        const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The atomic writer's temporary files of a report: its prefix for one of the
// report's names ("." + the name + ".tmp-") and six letters or digits.
bool isReportTemporaryName(std::string_view name) {
    constexpr std::size_t added = 1 + std::string_view(".tmp-").size() + 6;
    if (name.size() <= added || !allOf(name.substr(name.size() - 6), isalnum)) return false;
    const std::string_view target = name.substr(1, name.size() - added);
    return isReportName(target) && name.substr(0, name.size() - 6) == ivra::atomicTemporaryPrefix(std::string(target));
}

}  // namespace

DestinationLock::DestinationLock(int folderFD, const std::function<bool()>& stop) : folderFD_(folderFD) {
    if (!stop) {
        int result;
        while ((result = flock(folderFD_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        held_ = result == 0;
        return;
    }
    // A blocking flock cannot be asked to end: another run's lock is polled for.
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        if (flock(folderFD_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        const int error = errno;
        if (error != EINTR && error != EWOULDBLOCK) return;  // a file system that keeps no locks
        if (stop()) {
            stopped_ = true;
            return;
        }
        if (error == EWOULDBLOCK) {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(100));
        }
    }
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
            created_ = true;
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

LeftoverSweep::LeftoverSweep(int destinationFD) {
    SafeOutputNames::removeAbandonedIncompleteFiles(destinationFD);
    removeFiles(destinationFD, isReportTemporaryName);
    struct stat info {};
    if (fstat(destinationFD, &info) == 0) {
        device_ = info.st_dev;
        swept_.insert({info.st_dev, info.st_ino});
    }
}

void LeftoverSweep::beforeFirstCopyInto(int folderFD) {
    struct stat info {};
    if (!device_ || fstat(folderFD, &info) != 0 || info.st_dev != *device_) return;
    if (swept_.insert({info.st_dev, info.st_ino}).second) SafeOutputNames::removeAbandonedIncompleteFiles(folderFD);
}

}  // namespace lumbra
