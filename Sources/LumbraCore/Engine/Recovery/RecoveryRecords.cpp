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
#include "LumbraCore/Models/RecoveryVaultRecords.hpp"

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

bool allOf(std::string_view text, int (*test)(int)) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

// The names and inode numbers of the entries of `folderFD` whose names `keep`
// accepts; none when it cannot be listed.
std::vector<std::pair<std::string, ino_t>> entriesOf(int folderFD, bool (*keep)(std::string_view)) {
    std::vector<std::pair<std::string, ino_t>> entries;
    const int listing = openat(folderFD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return entries;
    DIR* folder = fdopendir(listing);
    if (folder == nullptr) {
        close(listing);
        return entries;
    }
    while (const dirent* entry = readdir(folder))
        if (keep(entry->d_name)) entries.emplace_back(entry->d_name, entry->d_ino);
    closedir(folder);
    return entries;
}

// Removes the regular files of `folderFD` whose names `leftOver` accepts.
void removeFiles(int folderFD, bool (*leftOver)(std::string_view)) {
    for (const auto& [name, inode] : entriesOf(folderFD, leftOver)) {
        struct stat info {};
        if (fstatat(folderFD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            unlinkat(folderFD, name.c_str(), 0);
    }
}

// Up to `limit` bytes of the open file from its start.
std::string readUpTo(int fd, std::size_t limit) {
    std::string text;
    char buffer[65536];
    while (text.size() < limit) {
        const ssize_t n = pread(fd, buffer, std::min(sizeof buffer, limit - text.size()), static_cast<off_t>(text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

constexpr std::string_view rowNotePrefix = ".lumbra-row-";

bool isRowNoteName(std::string_view name) {
    return name.starts_with(rowNotePrefix) &&
           SafeOutputNames::isIncompleteFileName(std::string(SafeOutputNames::incompletePrefix) +
                                                 std::string(name.substr(rowNotePrefix.size())));
}

// A note's fields, each its length in decimal, ":" and its bytes (a name may hold a line feed).
std::string noteField(std::string_view field) { return std::to_string(field.size()) + ":" + std::string(field); }

std::optional<std::vector<std::string>> noteFields(std::string_view text) {
    std::vector<std::string> fields;
    while (!text.empty()) {
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos || colon == 0 || colon > 9 || !allOf(text.substr(0, colon), isdigit))
            return std::nullopt;
        const std::size_t length = std::stoul(std::string(text.substr(0, colon)));
        if (text.size() - colon - 1 < length) return std::nullopt;
        fields.emplace_back(text.substr(colon + 1, length));
        text.remove_prefix(colon + 1 + length);
    }
    return fields;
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
    completeRowsOfKilledRuns(destinationFD);
}

namespace {

// The line a note left by a killed run stands for, when its copy has a final
// name in its folder and the manifest does not list it yet.
std::optional<std::string> unlistedRowOf(int destinationFD, dev_t device, const std::vector<std::string>& fields) {
    if (fields.size() != 5 || fields[0].empty() || !allOf(fields[0], isdigit)) return std::nullopt;
    const auto inode = static_cast<ino_t>(std::stoull(fields[0]));
    const std::string& manifestName = fields[1];
    const std::string& folderPath = fields[3];
    const std::string& lineStart = fields[4];
    // A note is a file in the destination that anyone could have written: its
    // names lead only down from the destination, one plain component at a time.
    if (!isOnePathComponent(manifestName)) return std::nullopt;
    // The copy's folder, reached as it was made: no link followed, no other file system entered.
    int folder = dup(destinationFD);
    std::string_view folders = fields[2];
    while (folder >= 0 && !folders.empty()) {
        const std::size_t slash = folders.find('/');
        const std::string component(folders.substr(0, slash));
        folders.remove_prefix(slash == std::string_view::npos ? folders.size() : slash + 1);
        if (!isOnePathComponent(component)) {
            close(folder);
            return std::nullopt;
        }
        const int below = openat(folder, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(folder);
        folder = below;
        struct stat info {};
        if (folder >= 0 && (fstat(folder, &info) != 0 || info.st_dev != device)) {
            close(folder);
            folder = -1;
        }
    }
    if (folder < 0) return std::nullopt;
    std::optional<std::string> finalName;
    for (const auto& [name, number] : entriesOf(folder, [](std::string_view name) {
             return name != "." && name != ".." && !SafeOutputNames::isIncompleteFileName(name);
         })) {
        struct stat info {};
        if (number == inode && fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_ino == inode) {
            finalName = name;
            break;
        }
    }
    close(folder);
    if (!finalName) return std::nullopt;  // killed before the copy had its name: it was swept as incomplete
    const std::string row = lineStart + RecoveryManifest::destinationColumn(folderPath + "/" + *finalName);
    // Killed after the line was appended, before the note was removed: listed already.
    const int manifest = openat(destinationFD, manifestName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (manifest >= 0) {
        const std::string text = readUpTo(manifest, 512U * 1024 * 1024);
        close(manifest);
        for (std::size_t at = text.find("\n" + row); at != std::string::npos; at = text.find("\n" + row, at + 1)) {
            const std::size_t end = at + 1 + row.size();
            if (end == text.size() || text[end] == '\n') return std::nullopt;
        }
    }
    return row;
}

}  // namespace

void LeftoverSweep::completeRowsOfKilledRuns(int destinationFD) {
    if (!device_) return;
    for (const auto& [name, inode] : entriesOf(destinationFD, isRowNoteName)) {
        const int fd = openat(destinationFD, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        // A note whose writer is alive is held (on a file system without locks, not asked).
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_SH | LOCK_NB) == 0) {
            if (const auto fields = noteFields(readUpTo(fd, 1024 * 1024)))
                if (auto row = unlistedRowOf(destinationFD, *device_, *fields)) unlistedRows_.push_back(std::move(*row));
            unlinkat(destinationFD, name.c_str(), 0);
        }
        close(fd);
    }
}

PendingRow::PendingRow(int destinationFD, int copyFD, const std::string& copyName, const std::string& manifestName,
                       const std::vector<std::string>& folders, const std::string& folderPath,
                       const std::string& lineStart)
    : destinationFD_(destinationFD) {
    struct stat copy {};
    if (fstat(copyFD, &copy) != 0 || !SafeOutputNames::isIncompleteFileName(copyName)) return;
    std::string folderText;
    for (const std::string& folder : folders) folderText += (folderText.empty() ? "" : "/") + folder;
    const std::string text = noteField(std::to_string(copy.st_ino)) + noteField(manifestName) +
                             noteField(folderText) + noteField(folderPath) + noteField(lineStart);
    std::string name = std::string(rowNotePrefix) + copyName.substr(SafeOutputNames::incompletePrefix.size());
    const int fd = openat(destinationFD_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EINTR) {
    }
    if (!writeAll(fd, text)) {
        unlinkat(destinationFD_, name.c_str(), 0);
        close(fd);
        return;
    }
    fd_ = fd;
    name_ = std::move(name);
}

void PendingRow::keep() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

PendingRow::~PendingRow() {
    if (fd_ < 0) return;
    unlinkat(destinationFD_, name_.c_str(), 0);
    close(fd_);
}

void LeftoverSweep::beforeFirstCopyInto(int folderFD) {
    struct stat info {};
    if (!device_ || fstat(folderFD, &info) != 0 || info.st_dev != *device_) return;
    if (swept_.insert({info.st_dev, info.st_ino}).second) SafeOutputNames::removeAbandonedIncompleteFiles(folderFD);
}

}  // namespace lumbra
