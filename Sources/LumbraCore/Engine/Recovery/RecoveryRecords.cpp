#include "LumbraCore/Engine/Recovery/RecoveryRecords.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>
#include <unordered_set>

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
// More than any note a run writes: a longer file is not one.
constexpr std::size_t noteBytesLimit = 1024 * 1024;

bool isRowNoteName(std::string_view name) {
    return name.starts_with(rowNotePrefix) &&
           SafeOutputNames::isIncompleteFileName(std::string(SafeOutputNames::incompletePrefix) +
                                                 std::string(name.substr(rowNotePrefix.size())));
}

// Whether `text` is a decimal number, all of it, that fits `number`.
template <typename Number>
bool parsesWhole(std::string_view text, Number& number) {
    if (text.empty() || !allOf(text, isdigit)) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

// A note's fields, each its length in decimal, ":" and its bytes (a name may hold a line feed).
std::string noteField(std::string_view field) { return std::to_string(field.size()) + ":" + std::string(field); }

std::optional<std::vector<std::string>> noteFields(std::string_view text) {
    std::vector<std::string> fields;
    while (!text.empty()) {
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos || colon == 0 || colon > 9 || !allOf(text.substr(0, colon), isdigit))
            return std::nullopt;
        std::size_t length = 0;
        if (!parsesWhole(text.substr(0, colon), length) || text.size() - colon - 1 < length) return std::nullopt;
        fields.emplace_back(text.substr(colon + 1, length));
        text.remove_prefix(colon + 1 + length);
    }
    return fields;
}

// Whether `text` is the start of a note that its writer did not finish:
// nothing, or whole fields and then a field's length or bytes cut short.
bool isCutNote(std::string_view text) {
    constexpr std::size_t noteFieldCount = 4;
    std::size_t fields = 0;
    while (!text.empty()) {
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos) return text.size() <= 9 && allOf(text, isdigit);
        std::size_t length = 0;
        if (colon > 9 || !parsesWhole(text.substr(0, colon), length)) return false;
        if (text.size() - colon - 1 < length) return true;
        text.remove_prefix(colon + 1 + length);
        ++fields;
    }
    return fields < noteFieldCount;
}

// The names a run writes its report under: the preferred one, its
// alternatives "-1" ... "-9999", and a random UUID before it when all are taken.
bool isReportName(std::string_view name) {
    if (name == reportFileName) return true;
    constexpr std::string_view extension = ".html";
    const std::string_view stem = reportFileName.substr(0, reportFileName.size() - extension.size());
    if (name.starts_with(std::string(stem) + "-") && name.ends_with(extension)) {
        const std::string_view number = name.substr(stem.size() + 1, name.size() - stem.size() - 1 - extension.size());
        return !number.empty() && number.size() <= 4 && number.front() != '0' && allOf(number, isdigit);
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

// What a name of the manifest's family holds for a run about to choose its manifest.
enum class ManifestSlot {
    ours,    // a manifest of this program: the run adds to it
    free,    // nothing: the run makes it
    taken,   // a file this run cannot add to, or a symbolic link: left as it is
    failed,  // cannot be looked at (errno says why)
};

ManifestSlot manifestSlot(int folderFD, const std::string& name) {
    const int fd = openat(folderFD, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ManifestSlot::free : errno == ELOOP ? ManifestSlot::taken : ManifestSlot::failed;
    struct stat info {};
    const bool ours = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && startsAsManifest(fd);
    close(fd);
    return ours ? ManifestSlot::ours : ManifestSlot::taken;
}

// The name of the manifest a run writes in `folderFD`, as ManifestWriter chooses it.
std::optional<std::string> manifestNameOf(int folderFD) {
    for (int n = 0; n <= 9999; ++n) {
        std::string name = SafeOutputNames::alternativeName(RecoveryManifest::fileName, n, "-");
        switch (manifestSlot(folderFD, name)) {
            case ManifestSlot::ours:
            case ManifestSlot::free: return name;
            case ManifestSlot::taken: continue;
            case ManifestSlot::failed: return std::nullopt;
        }
    }
    return std::nullopt;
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
        const ManifestSlot slot = manifestSlot(folderFD_, name);
        if (slot == ManifestSlot::ours) {
            chosen_ = name;
            return true;
        }
        if (slot == ManifestSlot::taken) continue;
        if (slot == ManifestSlot::failed) {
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

LeftoverSweep::LeftoverSweep(int destinationFD, std::filesystem::path destination)
    : destination_(std::move(destination)) {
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

// What a note holds: the copy's inode, the manifest its line goes to, the
// folders down to the copy (names on disk) and the line's columns before
// its destination, as the manifest writer wrote them.
struct RowNote {
    ino_t inode = 0;
    std::string manifestName;
    std::vector<std::string> folders;
    std::string name;
    RescueFileCategory category = RescueFileCategory::other;
    RescueSourceKind sourceKind = RescueSourceKind::rawCarve;
    std::int64_t bytes = 0;
    RescueIntegrity integrity = RescueIntegrity::partial;
    std::string sha256;
};

bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// Takes one column of a line's start off `text`: its text, with the comma
// that ends it. Quoted columns have their doubled quotes made single.
std::optional<std::string> takeColumn(std::string_view& text, bool quoted) {
    std::string column;
    std::size_t k = 0;
    if (quoted) {
        if (!text.starts_with('"')) return std::nullopt;
        for (k = 1;; ++k) {
            if (k >= text.size()) return std::nullopt;
            if (text[k] != '"') {
                column.push_back(text[k]);
            } else if (k + 1 < text.size() && text[k + 1] == '"') {
                column.push_back('"');
                ++k;
            } else {
                ++k;
                break;
            }
        }
    } else {
        k = std::min(text.find(','), text.size());
        column = text.substr(0, k);
    }
    if (k >= text.size() || text[k] != ',') return std::nullopt;
    text.remove_prefix(k + 1);
    return column;
}

// The note's fields, each checked; nothing when any is not what a run writes.
// Notes of an earlier build also hold the folder's path (field 3), not used:
// the folder is where the copy is found.
std::optional<RowNote> rowNoteOf(std::string_view text) {
    if (text.size() > noteBytesLimit) return std::nullopt;
    const auto fields = noteFields(text);
    if (!fields || (fields->size() != 4 && fields->size() != 5)) return std::nullopt;
    RowNote note;
    if (!parsesWhole((*fields)[0], note.inode)) return std::nullopt;
    note.manifestName = (*fields)[1];
    if (!isOnePathComponent(note.manifestName) || hasControlCharacter(note.manifestName)) return std::nullopt;
    std::string_view folders = (*fields)[2];
    while (!folders.empty()) {
        const std::size_t slash = folders.find('/');
        std::string component(folders.substr(0, slash));
        folders.remove_prefix(slash == std::string_view::npos ? folders.size() : slash + 1);
        const bool endsInSlash = slash != std::string_view::npos && folders.empty();
        if (!isOnePathComponent(component) || hasControlCharacter(component) || endsInSlash) return std::nullopt;
        note.folders.push_back(std::move(component));
    }
    std::string_view line = fields->back();
    std::optional<std::string> name, category, sourceKind, bytes, integrity, sha256;
    if (!(name = takeColumn(line, true)) || !(category = takeColumn(line, true)) ||
        !(sourceKind = takeColumn(line, true)) || !(bytes = takeColumn(line, false)) ||
        !(integrity = takeColumn(line, true)) || !(sha256 = takeColumn(line, true)) || !line.empty())
        return std::nullopt;
    // The name as it was written, with the quote the writer puts before a
    // leading "=" or tab, which it would put there again. A name from a disk
    // or a folder scan may hold any character, a tab or a line feed too: the
    // manifest quotes it, and it is never used as a path.
    note.name = *name;
    const auto knownCategory = rescueFileCategoryFromRawValue(*category);
    const auto knownSourceKind = rescueSourceKindFromRawValue(*sourceKind);
    const auto knownIntegrity = rescueIntegrityFromRawValue(*integrity);
    if (!knownCategory || !knownSourceKind || !knownIntegrity || !parsesWhole(*bytes, note.bytes)) return std::nullopt;
    note.category = *knownCategory;
    note.sourceKind = *knownSourceKind;
    note.integrity = *knownIntegrity;
    if (sha256->size() != 64 || !allOf(*sha256, isxdigit)) return std::nullopt;
    note.sha256 = *sha256;
    // Only what the manifest writer makes of these fields, byte for byte.
    if (RecoveryManifest::lineStart(note.name, note.category, note.sourceKind, note.bytes, note.integrity,
                                    note.sha256) != fields->back())
        return std::nullopt;
    return note;
}

// The name the copy a note stands for has in its folder, reached as it was
// made: from the destination down the note's folders, no link followed, no
// other file system entered. Nothing when the copy never got a final name.
std::optional<std::string> finalNameOf(int destinationFD, dev_t device, const RowNote& note) {
    int folder = dup(destinationFD);
    for (const std::string& component : note.folders) {
        if (folder < 0) break;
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
        if (number == note.inode && fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_ino == note.inode) {
            finalName = name;
            break;
        }
    }
    close(folder);
    return finalName;
}

// Which of `rows` the manifest `name` lists as whole lines, read once from
// start to end; lines longer than any of the rows are passed over unkept. A
// line feed inside quotes (a name may hold one) is part of its line.
std::unordered_set<std::string> listedAmong(int folderFD, const std::string& name,
                                            const std::unordered_set<std::string>& rows) {
    std::unordered_set<std::string> listed;
    const int fd = openat(folderFD, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return listed;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return listed;
    }
    std::size_t longest = 0;
    for (const std::string& row : rows) longest = std::max(longest, row.size());
    std::string line;
    bool tooLong = false;
    bool quoted = false;
    auto lineEnds = [&] {
        if (!tooLong && rows.contains(line)) listed.insert(line);
        line.clear();
        tooLong = false;
    };
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (const char c : std::string_view(buffer.data(), static_cast<std::size_t>(n))) {
            if (c == '\n' && !quoted) {
                lineEnds();
                continue;
            }
            // A doubled quote inside a column turns twice: the column stays open.
            if (c == '"') quoted = !quoted;
            if (!tooLong && line.size() < longest)
                line.push_back(c);
            else
                tooLong = true;
        }
    }
    lineEnds();
    close(fd);
    return listed;
}

}  // namespace

void LeftoverSweep::completeRowsOfKilledRuns(int destinationFD) {
    if (!device_) return;
    // A note counts only when this run's own user wrote it, as its only name:
    // the destination may be a folder others write, and what they leave there
    // adds nothing to the records and is not removed. Its fields are checked
    // and its line made again by the manifest writer, in the manifest this run
    // writes, with the folder the copy is found in.
    std::optional<std::string> manifestName;
    bool manifestLookedFor = false;
    std::vector<std::string> doneNotes;
    std::vector<std::string> rows;
    for (const auto& [noteName, inode] : entriesOf(destinationFD, isRowNoteName)) {
        const int fd = openat(destinationFD, noteName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        std::optional<RowNote> note;
        // A note whose writer is alive is held (on a file system without locks, not asked).
        const bool ours = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                          info.st_nlink == 1 && flock(fd, LOCK_SH | LOCK_NB) == 0;
        std::string text;
        if (ours) {
            text = readUpTo(fd, noteBytesLimit + 1);
            note = rowNoteOf(text);
        }
        close(fd);
        if (!note) {
            // The user's own note that a writer killed while writing it left
            // (an earlier build wrote notes in place) lists nothing and goes;
            // anything else of his under a note's name is left and named.
            if (ours) (isCutNote(text) ? doneNotes : unreadableNotes_).push_back(noteName);
            continue;
        }
        if (!std::exchange(manifestLookedFor, true)) manifestName = manifestNameOf(destinationFD);
        if (note->manifestName != manifestName) continue;  // another manifest's: left for a run that writes it
        doneNotes.push_back(noteName);
        // Killed before the copy had its name, it was swept as incomplete.
        const auto finalName = finalNameOf(destinationFD, *device_, *note);
        if (!finalName) continue;
        std::filesystem::path folder = destination_;
        for (const std::string& component : note->folders) folder /= component;
        rows.push_back(RecoveryManifest::line(note->name, note->category, note->sourceKind, note->bytes,
                                              note->integrity, note->sha256, (folder / *finalName).string()));
    }
    // Killed after the line was appended, before the note was removed: listed already.
    if (!rows.empty()) {
        const std::unordered_set<std::string> unique(rows.begin(), rows.end());
        const std::unordered_set<std::string> listed = listedAmong(destinationFD, *manifestName, unique);
        std::unordered_set<std::string> added;
        for (std::string& row : rows)
            if (!listed.contains(row) && added.insert(row).second) unlistedRows_.push_back(std::move(row));
    }
    for (const std::string& name : doneNotes) unlinkat(destinationFD, name.c_str(), 0);
}

PendingRow::PendingRow(int destinationFD, int copyFD, const std::string& copyName, const std::string& manifestName,
                       const std::vector<std::string>& folders, const std::string& lineStart)
    : destinationFD_(destinationFD) {
    struct stat copy {};
    if (fstat(copyFD, &copy) != 0 || !SafeOutputNames::isIncompleteFileName(copyName)) return;
    std::string folderText;
    for (const std::string& folder : folders) folderText += (folderText.empty() ? "" : "/") + folder;
    const std::string text = noteField(std::to_string(copy.st_ino)) + noteField(manifestName) +
                             noteField(folderText) + noteField(lineStart);
    std::string name = std::string(rowNotePrefix) + copyName.substr(SafeOutputNames::incompletePrefix.size());
    // Written whole under a temporary name (held, and swept as an incomplete
    // file when its writer is killed), then named: a note is never empty or cut.
    const SafeOutputNames::CreatedFile created = SafeOutputNames::createIncompleteFile(destinationFD_);
    if (created.fd < 0) return;
    if (!writeAll(created.fd, text) ||
        SafeOutputNames::moveWithoutReplacing(destinationFD_, created.name, name) != 0) {
        unlinkat(destinationFD_, created.name.c_str(), 0);
        close(created.fd);
        return;
    }
    fd_ = created.fd;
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
