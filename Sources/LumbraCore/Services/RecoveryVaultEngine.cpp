/*
 * Keeps copies of files from protected folders as blobs beside a JSON index that names them, and
 * copies them back on request. A capture walks a folder, copies new or changed files, then adds
 * their entries through commit, which rereads the index, applies the change, writes it and only
 * then deletes dropped blobs. The state in memory is guarded by stateLock_; other engines on the
 * same vault are held off by flock on the vault folder and on the blobs folder. Sweeps remove
 * blobs that neither the index nor memory names.
 */
#include "LumbraCore/Services/RecoveryVaultEngine.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "IvraKit/Foundation/AppPaths.hpp"
#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "LumbraCore/Engine/Recovery/SafeOutputNames.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"
#include "LumbraCore/Services/RecoveryVaultWatcher.hpp"
#include "Platform/Files/FileCloning.hpp"

namespace lumbra {

namespace fs = std::filesystem;

namespace {

// 100 MiB and, below it, 1 MiB: updateRetentionLimits ignores requests under these floors.
constexpr std::int64_t minimumVaultBytes = 104'857'600;
constexpr std::int64_t minimumSingleFileBytes = 1'048'576;
constexpr const char* indexFileName = "vault-index.json";
// About half a million entries; an index past that is not one this engine wrote.
constexpr std::uint64_t vaultIndexByteLimit = 256ULL * 1024 * 1024;
// Has to match the name that setAsideUnreadableIndex builds from the index path, or indexProblem
// would no longer find the files set aside.
constexpr std::string_view setAsidePrefix = "vault-index.json.unreadable-";

std::string standardized(const std::string& path) {
    std::error_code ignored;
    return RecoverySafetyGuard::standardizedPath(path, ignored);
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Follows symbolic links and answers false for every stat failure, not just for a missing file.
bool pathExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The extension as a file URL gives it: after the last dot, none for a name
// that only begins with one (".gitignore").
std::string lowerCasedExtension(std::string_view name) {
    // Only the last dot counts and only ASCII letters are lowered: "Photo.JPG" gives "jpg",
    // "a.tar.gz" gives "gz", and "name." gives an empty extension.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string extension(name.substr(dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

ivra::Date modificationDate(const struct stat& info) {
    return ivra::Date(std::chrono::duration_cast<ivra::Date::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                                       std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// Sole owner of a file descriptor; a copy would close the same number twice. Closing also ends a
// flock taken through it, and nothing here unlocks explicitly, so the scope of a Descriptor is the
// scope of its lock.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// "20261213T124400Z": the moment an unreadable index was set aside.
std::string compactUtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// Blocks until the lock is had; false when it cannot be taken at all.
bool lockFile(int fd, int operation) {
    while (::flock(fd, operation) != 0) {
        // A signal can interrupt the wait without meaning that the lock is unavailable, so the
        // call is repeated.
        if (errno != EINTR) return false;
    }
    return true;
}

// The names this engine gives blobs: the upper-case canonical UUID, alone or
// followed by "." and an extension. Nothing else in "blobs" is ever swept.
bool hasVaultBlobForm(std::string_view name) {
    if (name.size() < 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = name[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    // The size test demands at least one character after the dot: 36 characters plus "." is 37 and
    // is refused, while 36 plus ".jpg" is 40 and passes.
    return name.size() == 36 || (name[36] == '.' && name.size() > 37);
}

VaultSkipReason reasonFor(int error) {
    return error == ENOSPC || error == EDQUOT ? VaultSkipReason::noSpace : VaultSkipReason::copyFailed;
}

std::string errorText(int error) { return std::generic_category().message(error); }

}  // namespace

// A file over the size limit was left out by the user's setting, so it does not count as a
// failure; every other reason does.
bool VaultCaptureCounts::hasFailures() const {
    return std::any_of(notKept.begin(), notKept.end(),
                       [](const VaultSkippedFile& file) { return file.reason != VaultSkipReason::tooLarge; });
}

// Makes a path printable as UTF-8: valid text passes through, and a byte that belongs to no valid
// character becomes a backslash, "x" and two hex digits. Byte 0xE9 on its own has the halves 14
// and 9 and is shown with the digits "E9".
std::string RecoveryVaultEngine::shownPath(std::string_view path) {
    std::string shown;
    while (!path.empty()) {
        // The longest valid prefix of at most four bytes is one character.
        std::size_t length = 0;
        // Longer slices go first, since a slice may cut through the next character. With "a"
        // before a four-byte character, n = 4, 3 and 2 fail and n = 1 takes the "a"; the next
        // round then takes all four bytes.
        for (std::size_t n = std::min<std::size_t>(4, path.size()); n >= 1; --n) {
            if (ivra::isValidUtf8(path.substr(0, n))) {
                length = n;
                break;
            }
        }
        if (length > 0) {
            shown.append(path.substr(0, length));
            path.remove_prefix(length);
            continue;
        }
        static constexpr char digits[] = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(path.front());
        shown += "\\x";
        shown += digits[byte >> 4];
        shown += digits[byte & 0xF];
        path.remove_prefix(1);
    }
    return shown;
}

// Members are initialized in the order of their declaration, so baseDirectory_ has to be declared
// before the paths derived from it. With no index on disk the engine starts from the default
// state.
RecoveryVaultEngine::RecoveryVaultEngine(std::optional<fs::path> baseDirectory, std::shared_ptr<ivra::Clock> clock,
                                         std::shared_ptr<ivra::IvraAppLogger> logger)
    : baseDirectory_(baseDirectory ? *baseDirectory : defaultDirectory()),
      blobsDirectory_(baseDirectory_ / "blobs"),
      indexFileURL_(baseDirectory_ / indexFileName),
      standardizedBase_(standardized(baseDirectory_.string())),
      clock_(clock ? std::move(clock) : ivra::Clock::steady()),
      logger_(std::move(logger)) {
    struct stat info {};
    if (::lstat(indexFileURL_.c_str(), &info) == 0) {
        // Used twice below; nullopt covers both a failed read and text that does not decode, with
        // the cause left in `failure`.
        const auto readIndex = [&](std::string& failure) -> std::optional<PersistedVaultState> {
            std::string text;
            if (!ivra::readWholeFile(indexFileURL_, vaultIndexByteLimit, text, &failure)) return std::nullopt;
            return decodeVaultIndex(text, &failure);
        };
        std::string failure;
        auto loaded = readIndex(failure);
        if (!loaded) {
            // Starting afresh on top of it without a word would hide every
            // entry it names: it is set aside now and reported until the user
            // moves it away. Under the vault's lock, and read once more, since
            // the other program may have been replacing it that very moment.
            const Descriptor folder(::open(baseDirectory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (folder && lockFile(folder.get(), LOCK_EX)) {
                loaded = readIndex(failure);
                // The second lstat matters because another engine may have set the index aside
                // while this one waited for the lock; then there is nothing left to rename.
                if (!loaded && ::lstat(indexFileURL_.c_str(), &info) == 0) setAsideUnreadableIndex(failure);
            } else {
                // No lock on stateLock_ is needed yet, as no other thread can know this object
                // during construction. The empty path list marks an index that is still in place.
                indexProblem_ = VaultIndexProblem{failure, {}};
            }
        }
        if (loaded) state_ = std::move(*loaded);
    }
    // Created last because the watcher receives a reference to this engine, whose state has to be
    // loaded by then.
    watcher_ = std::make_unique<RecoveryVaultWatcher>(*this, clock_);
}

// Renames the index out of the way and returns its new path, or an empty string when that fails.
// It takes stateLock_ itself, so it is called without that lock but with the vault folder's lock
// held, which keeps other engines from replacing the index in between.
std::string RecoveryVaultEngine::setAsideUnreadableIndex(const std::string& failure) {
    const std::string aside = indexFileURL_.string() + ".unreadable-" + compactUtcNow();
    std::string target = aside;
    int renamed = -1;
    // RENAME_NOREPLACE keeps an earlier set-aside file from being overwritten. When the name is
    // taken, the next tries add "-2", "-3" and so on up to "-20"; an error other than EEXIST would
    // not be cured by another name and ends the loop.
    for (int n = 1; n <= 20 && renamed != 0; ++n) {
        if (n > 1) target = aside + "-" + std::to_string(n);
        renamed = ::renameat2(AT_FDCWD, indexFileURL_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && errno != EEXIST) break;
    }
    if (renamed != 0) {
        logWarning("Recovery Vault index " + indexFileURL_.string() + " cannot be read (" + failure +
                   ") and cannot be set aside; changes are kept in memory only");
        std::lock_guard guard(stateLock_);
        indexProblem_ = VaultIndexProblem{failure, {}};
        return {};
    }
    logWarning("Recovery Vault index " + indexFileURL_.string() + " cannot be read (" + failure + "); kept as " +
               target);
    std::lock_guard guard(stateLock_);
    indexProblem_ = VaultIndexProblem{failure, {target}};
    return target;
}

// Combines what this engine met with what lies in the vault folder now. Since the folder is listed
// on each call, a set-aside file that the user moves away stops being a problem without a restart,
// and one left by an earlier run is still found.
std::optional<VaultIndexProblem> RecoveryVaultEngine::indexProblem() const {
    std::optional<VaultIndexProblem> known;
    {
        std::lock_guard guard(stateLock_);
        known = indexProblem_;
    }
    // One that could not be set aside is still there to be read: it stays a
    // problem for this engine's life.
    if (known && known->setAsidePaths.empty()) return known;
    std::vector<std::string> lying;
    if (DIR* listing = ::opendir(baseDirectory_.c_str())) {
        while (const dirent* item = ::readdir(listing)) {
            const std::string_view name = item->d_name;
            if (name.starts_with(setAsidePrefix)) lying.push_back((baseDirectory_ / std::string(name)).string());
        }
        ::closedir(listing);
    }
    if (lying.empty()) return std::nullopt;
    std::sort(lying.begin(), lying.end());
    VaultIndexProblem problem;
    // The reason is known only for the file this engine set aside itself. If just files from other
    // runs remain, the reason is left at its default.
    if (known && std::find(lying.begin(), lying.end(), known->setAsidePaths.front()) != lying.end())
        problem.reason = known->reason;
    problem.setAsidePaths = std::move(lying);
    return problem;
}

// The watcher refers to this engine, so it goes first, while the members it may use are still
// alive.
RecoveryVaultEngine::~RecoveryVaultEngine() { watcher_.reset(); }

fs::path RecoveryVaultEngine::defaultDirectory() {
    return ivra::paths::applicationSupportDirectory("Velloro") / "Lumbra" / "RecoveryVault";
}

// Compared with the bare folder name at every depth, so a folder called "node_modules" is passed
// over wherever it lies below the protected one.
const std::vector<std::string>& RecoveryVaultEngine::skippedDirs() {
    static const std::vector<std::string> names = {".git",   ".svn",         ".hg",    "node_modules",
                                                   ".build", "DerivedData", ".Trash", "RecoveryVault"};
    return names;
}

const std::vector<std::string>& RecoveryVaultEngine::skippedNames() {
    static const std::vector<std::string> names = {".DS_Store", ".localized"};
    return names;
}

void RecoveryVaultEngine::logWarning(const std::string& message) const {
    const auto logger = logger_ ? logger_ : ivra::IvraAppLogger::shared("Lumbra");
    logger->warn(message, "vault");
}

// Answers from memory: what another engine has written shows up here only after this one's next
// commit has reread the index.
RecoveryVaultConfig RecoveryVaultEngine::currentConfig() const {
    std::lock_guard guard(stateLock_);
    return state_.config;
}

// Entries whose original is gone come first, and within both groups the newest capture leads. A
// deleted file captured on Monday is thus listed before an existing one captured on Friday.
std::vector<RecoveryVaultEntry> RecoveryVaultEngine::allEntries() const {
    std::vector<RecoveryVaultEntry> entries;
    {
        std::lock_guard guard(stateLock_);
        entries = state_.entries;
    }
    std::vector<std::pair<bool, RecoveryVaultEntry>> keyed;
    keyed.reserve(entries.size());
    // The deleted state is asked once per entry, outside the lock, so the comparison works on
    // fixed answers. std::move in the argument list is only a cast; the entry is moved from when
    // the pair is built, after the question has been answered.
    for (auto& entry : entries) keyed.emplace_back(entry.isDeletedFromOriginalPath(), std::move(entry));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first;
        return a.second.capturedAt > b.second.capturedAt;
    });
    entries.clear();
    for (auto& [deleted, entry] : keyed) entries.push_back(std::move(entry));
    return entries;
}

RecoveryVaultSummary RecoveryVaultEngine::summary() const {
    // Copied under the lock and summarized without it, so that a slow summary does not hold up a
    // capture or a commit.
    PersistedVaultState copy;
    {
        std::lock_guard guard(stateLock_);
        copy = state_;
    }
    return summarize(copy.config, copy.entries);
}

fs::path RecoveryVaultEngine::blobURL(const RecoveryVaultEntry& entry) const {
    return blobsDirectory_ / SafeOutputNames::safeComponent(entry.vaultBlobName);
}

// The name may come from an edited index, so anything but a single path component counts as
// absent. lstat looks at the item itself and does not follow a link.
bool RecoveryVaultEngine::blobExists(const std::string& name) const {
    if (!isOnePathComponent(name)) return false;
    struct stat info {};
    return ::lstat((blobsDirectory_ / name).c_str(), &info) == 0;
}

// Works relative to the opened blobs folder and skips names that are not one path component, so an
// entry cannot cause a deletion elsewhere. Failures are ignored: a blob already gone is as good as
// deleted, and one left over can be swept later.
void RecoveryVaultEngine::deleteBlobs(const std::vector<std::string>& names) const {
    if (names.empty()) return;
    const Descriptor blobs(::open(blobsDirectory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!blobs) return;
    for (const std::string& name : names)
        if (isOnePathComponent(name)) ::unlinkat(blobs.get(), name.c_str(), 0);
}

// The way changes reach the index. `change` runs exactly once, with stateLock_ held, edits the
// state and lists blobs to delete; its result says whether to write. False is returned both when
// the change asks for no write and when writing fails, and only a failure fills whyNotWritten. In
// either case the edit stays in memory and no blob is deleted, so a caller that cannot accept this
// has to undo it, as captureFolder does.
bool RecoveryVaultEngine::commit(
    const std::function<bool(PersistedVaultState&, std::vector<std::string>&)>& change, std::string* whyNotWritten) {
    std::vector<std::string> doomed;
    std::error_code ignored;
    fs::create_directories(baseDirectory_, ignored);
    // The lock is on the folder and not on the index, because the index can be renamed away and a
    // lock on it would go along with the old file. It is held until this function returns, over
    // the read, the change, the write and the deletions.
    const Descriptor folder(::open(baseDirectory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto keepInMemoryOnly = [&] {
        std::lock_guard guard(stateLock_);
        change(state_, doomed);
        return false;
    };
    if (!folder || !lockFile(folder.get(), LOCK_EX)) {
        if (whyNotWritten) *whyNotWritten = "the vault folder cannot be locked: " + errorText(errno);
        return keepInMemoryOnly();
    }
    // Another engine may have written since this one last looked: start from
    // what is on disk, so its changes survive this write.
    std::optional<PersistedVaultState> onDisk;
    struct stat info {};
    if (::lstat(indexFileURL_.c_str(), &info) == 0) {
        std::string text, failure;
        if (ivra::readWholeFile(indexFileURL_, vaultIndexByteLimit, text, &failure))
            onDisk = decodeVaultIndex(text, &failure);
        // Once the unreadable index is set aside, onDisk stays empty and the write below starts a
        // new index from this engine's memory. If it cannot be moved, writing would destroy it, so
        // the change stays in memory.
        if (!onDisk && setAsideUnreadableIndex(failure).empty()) {
            if (whyNotWritten) *whyNotWritten = "the index cannot be read (" + failure + ") nor set aside";
            return keepInMemoryOnly();
        }
    }
    PersistedVaultState copy;
    bool write = false;
    {
        std::lock_guard guard(stateLock_);
        // With an index on disk, its state replaces the one in memory before the change is
        // applied. Callbacks must therefore work on the state they are given and not on something
        // they looked up earlier.
        if (onDisk) state_ = std::move(*onDisk);
        write = change(state_, doomed);
        // The copy lets encoding and writing run without stateLock_, so readers of the state do
        // not wait for the disk.
        copy = state_;
    }
    if (!write) return false;
    std::string text;
    try {
        text = encodeVaultIndex(copy);
    } catch (const ivra::json::JsonError& error) {
        logWarning(std::string("Recovery Vault index cannot be encoded: ") + error.what());
        if (whyNotWritten) *whyNotWritten = std::string("the index cannot be encoded: ") + error.what();
        return false;
    }
    const std::string failure = ivra::writeFileAtomically(indexFileURL_, text);
    if (!failure.empty()) {
        logWarning("Recovery Vault index cannot be written: " + failure);
        if (whyNotWritten) *whyNotWritten = "the index cannot be written: " + failure;
        return false;
    }
    // Only once the index no longer names them: a blob is never gone while an
    // index on disk still points at it.
    deleteBlobs(doomed);
    return true;
}

// True means that the folder was accepted, including one already on the list, which is not added
// twice. It does not tell whether the index could be written.
bool RecoveryVaultEngine::addProtectedFolder(const std::string& path) {
    if (path.empty()) return false;
    const std::string folder = standardized(path);
    // The file system root and paths that begin with the vault's own path are refused.
    if (folder.empty() || folder == "/" || folder.starts_with(standardizedBase_)) return false;
    // The index keeps paths as UTF-8 text; one that is not would make it unwritable.
    if (!ivra::isValidUtf8(folder)) return false;
    commit([&](PersistedVaultState& state, std::vector<std::string>&) {
        if (!contains(state.config.protectedFolders, folder)) state.config.protectedFolders.push_back(folder);
        return true;
    });
    return true;
}

// Without purgeEntries only the folder leaves the list; its entries and blobs stay and can still
// be restored. The path is standardized the same way as when it was added, since the comparison is
// by exact text.
void RecoveryVaultEngine::removeProtectedFolder(const std::string& path, bool purgeEntries) {
    const std::string folder = standardized(path);
    commit([&](PersistedVaultState& state, std::vector<std::string>& doomed) {
        std::erase(state.config.protectedFolders, folder);
        if (purgeEntries) {
            std::erase_if(state.entries, [&](const RecoveryVaultEntry& entry) {
                if (entry.protectedFolderPath != folder) return false;
                // The blob name is noted before erase_if drops the entry. commit deletes the blob
                // once the shorter index is written.
                doomed.push_back(entry.vaultBlobName);
                return true;
            });
        }
        return true;
    });
}

void RecoveryVaultEngine::setAutoWatchEnabled(bool enabled) {
    commit([&](PersistedVaultState& state, std::vector<std::string>&) {
        state.config.autoWatchEnabled = enabled;
        return true;
    });
}

// An absent value leaves its limit alone. Byte limits under the floor are ignored, while the
// revision count is pulled into range: 50,000,000 vault bytes changes nothing, 0 revisions becomes
// 1 and 50 becomes 20. The new limits are applied to the existing entries at once, in the same
// commit.
void RecoveryVaultEngine::updateRetentionLimits(std::optional<std::int64_t> maxVaultBytes,
                                                std::optional<std::int64_t> maxSingleFileBytes,
                                                std::optional<int> maxRevisionsPerFile) {
    commit([&](PersistedVaultState& state, std::vector<std::string>& doomed) {
        if (maxVaultBytes && *maxVaultBytes >= minimumVaultBytes) state.config.maxVaultBytes = *maxVaultBytes;
        if (maxSingleFileBytes && *maxSingleFileBytes >= minimumSingleFileBytes)
            state.config.maxSingleFileBytes = *maxSingleFileBytes;
        if (maxRevisionsPerFile) state.config.maxRevisionsPerFile = std::clamp(*maxRevisionsPerFile, 1, 20);
        auto pruned = pruneToRetentionLimits(state);
        doomed.insert(doomed.end(), pruned.doomedBlobs.begin(), pruned.doomedBlobs.end());
        return true;
    });
}

// Drops entries in three steps: those whose blob is gone, then surplus versions of a file, then
// copies of missing originals beyond the byte limit. It edits only the state it is given and names
// the blobs to delete; the caller passes them to commit, so they outlive the index that names
// them. It takes no lock, because it runs inside commit callbacks where stateLock_ is already
// held.
RecoveryVaultEngine::PruneOutcome RecoveryVaultEngine::pruneToRetentionLimits(PersistedVaultState& state) const {
    PruneOutcome outcome;
    // A reference and not a copy, so state.entries must stay untouched until the comparison at the
    // end.
    const std::vector<RecoveryVaultEntry>& before = state.entries;
    std::vector<RecoveryVaultEntry> present;
    for (const RecoveryVaultEntry& entry : before)
        if (blobExists(entry.vaultBlobName)) present.push_back(entry);

    // An edited index may hold less than 1; at least the newest version stays.
    const auto keepPerFile = static_cast<std::size_t>(std::max<std::int64_t>(1, state.config.maxRevisionsPerFile));
    std::unordered_map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < present.size(); ++i) groups[present[i].originalPath].push_back(i);
    // Marks instead of erasing, because the groups hold indices into `present` that an erase would
    // shift.
    std::vector<bool> kept(present.size(), true);
    for (auto& [path, indices] : groups) {
        std::stable_sort(indices.begin(), indices.end(),
                         [&](std::size_t a, std::size_t b) { return present[a].capturedAt > present[b].capturedAt; });
        // The indices are sorted newest first, so everything from position keepPerFile on is
        // surplus. With a limit of 2 and captures at 9, 10 and 11 o'clock, the one from 9 is
        // dropped.
        for (std::size_t k = keepPerFile; k < indices.size(); ++k) {
            kept[indices[k]] = false;
            outcome.doomedBlobs.push_back(present[indices[k]].vaultBlobName);
        }
    }
    std::vector<RecoveryVaultEntry> newestFirst;
    for (std::size_t i = 0; i < present.size(); ++i)
        if (kept[i]) newestFirst.push_back(present[i]);
    std::stable_sort(newestFirst.begin(), newestFirst.end(),
                     [](const auto& a, const auto& b) { return a.capturedAt > b.capturedAt; });

    std::vector<RecoveryVaultEntry> output;
    std::int64_t total = 0;
    for (RecoveryVaultEntry& entry : newestFirst) {
        // While the original exists its copies are kept and do not count toward maxVaultBytes; the
        // budget applies to copies whose original can no longer be found.
        if (pathExists(entry.originalPath)) {
            output.push_back(std::move(entry));
            continue;
        }
        const std::int64_t candidate = total + entry.byteLength;
        // An entry that does not fit is dropped, but the loop goes on, so a smaller, older one may
        // still fit. With a limit of 100 and sizes 60, 50 and 30, newest first, 60 is kept, 50
        // would make 110 and goes, and 30 makes 90 and stays. If nothing has been kept so far, an
        // entry stays even when it alone exceeds the limit.
        if (candidate <= state.config.maxVaultBytes || output.empty()) {
            total = candidate;
            output.push_back(std::move(entry));
        } else {
            outcome.doomedBlobs.push_back(entry.vaultBlobName);
        }
    }
    // Vectors compare in order, so entries that were merely not sorted newest first also count as
    // a change. The comparison has to precede the assignment, which overwrites `before`.
    outcome.changed = output != before;
    state.entries = std::move(output);
    return outcome;
}

VaultCaptureCounts RecoveryVaultEngine::snapshotFolder(const std::string& path, int maxFiles) {
    // A killed capture's copies may fill the vault's disk: they go before
    // this capture needs the room, not after it ran out.
    sweepUnrecordedBlobs();
    VaultCaptureCounts counts = captureFolder(path, maxFiles);
    sweepUnrecordedBlobs();
    return counts;
}

// Walks the folder depth first with a stack of open directories, copies files that have no
// matching entry, and names all the copies in one commit at the end. Lookups go through the open
// directory's descriptor, so a folder renamed during the walk does not lead elsewhere. A path that
// is missing or no directory gives empty counts. stateLock_ is held only briefly, not during the
// walk.
VaultCaptureCounts RecoveryVaultEngine::captureFolder(const std::string& path, int maxFiles) {
    VaultCaptureCounts result;
    const std::string folder = standardized(path);
    struct stat folderInfo {};
    // stat follows a link here, so the protected folder itself may be reached through one; the
    // items below it are examined without following links.
    if (folder.empty() || ::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) return result;
    // The index holds paths as UTF-8 text; a name that is not would make the
    // whole index unwritable, so such names are left out and reported instead.
    const auto notKept = [&](const std::string& itemPath, VaultSkipReason reason, std::string detail = {}) {
        result.notKept.push_back({shownPath(itemPath), reason, std::move(detail)});
    };
    if (!ivra::isValidUtf8(folder)) {
        notKept(folder, VaultSkipReason::nameNotUtf8);
        return result;
    }
    std::error_code ignored;
    fs::create_directories(blobsDirectory_, ignored);

    std::int64_t maxSingleFileBytes = 0;
    // A private copy by path, so that the walk can look for earlier versions without holding
    // stateLock_.
    std::unordered_map<std::string, std::vector<RecoveryVaultEntry>> earlier;
    {
        std::lock_guard guard(stateLock_);
        maxSingleFileBytes = state_.config.maxSingleFileBytes;
        for (const RecoveryVaultEntry& entry : state_.entries) earlier[entry.originalPath].push_back(entry);
    }
    const Descriptor blobs(::open(blobsDirectory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Held until the index names this capture's copies: a sweep never takes
    // them for leftovers while they are being made.
    if (blobs) lockFile(blobs.get(), LOCK_SH);
    DIR* root = ::opendir(folder.c_str());
    if (root == nullptr) return result;

    // The stream is a plain pointer that nobody closes automatically: a finished directory is
    // closed when it is popped, and those still open at the file limit are closed after the loop.
    struct Frame {
        DIR* directory;
        std::string path;
    };
    std::vector<Frame> stack{{root, folder}};
    std::vector<RecoveryVaultEntry> made;
    int processed = 0, unchanged = 0;
    const auto blobPresent = [&](const std::string& name) {
        struct stat info {};
        return blobs && isOnePathComponent(name) && ::fstatat(blobs.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    };
    bool full = false;
    while (!stack.empty() && !full) {
        // This reference goes stale when push_back below makes the vector grow, so nothing may use
        // it after that; the loop continues at once.
        Frame& frame = stack.back();
        errno = 0;
        const dirent* item = ::readdir(frame.directory);
        if (item == nullptr) {
            ::closedir(frame.directory);
            stack.pop_back();
            continue;
        }
        const std::string name = item->d_name;
        if (name == "." || name == "..") continue;
        const int directoryFD = ::dirfd(frame.directory);
        struct stat info {};
        // An item that vanished since readdir is passed over. Links are not followed, so they look
        // like neither a directory nor a regular file and drop out below; this also keeps the walk
        // from circling through a link.
        if (::fstatat(directoryFD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string itemPath = frame.path == "/" ? "/" + name : frame.path + "/" + name;
        if (S_ISDIR(info.st_mode)) {
            // A custom vault inside a protected folder is never captured into itself.
            if (contains(skippedDirs(), name) || itemPath == standardizedBase_) continue;
            if (!ivra::isValidUtf8(name)) {
                notKept(itemPath, VaultSkipReason::nameNotUtf8, "folder not entered");
                continue;
            }
            // The name could stand for something else by now. O_NOFOLLOW refuses a link, and
            // comparing device and inode with the earlier fstatat makes sure that the directory
            // entered is the one examined.
            const int childFD = ::openat(directoryFD, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFD < 0) continue;
            struct stat opened {};
            if (::fstat(childFD, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
                ::close(childFD);
                continue;
            }
            // On success the stream owns childFD and closedir closes it; only after a failure does
            // it have to be closed here.
            DIR* child = ::fdopendir(childFD);
            if (child == nullptr) {
                ::close(childFD);
                continue;
            }
            stack.push_back({child, itemPath});
            continue;
        }
        if (!S_ISREG(info.st_mode)) continue;
        if (contains(skippedNames(), name) || info.st_size < 1) continue;
        // A file of exactly the limit's size is still captured.
        if (info.st_size > maxSingleFileBytes) {
            notKept(itemPath, VaultSkipReason::tooLarge,
                    std::to_string(info.st_size) + " bytes, limit " + std::to_string(maxSingleFileBytes));
            continue;
        }
        if (!ivra::isValidUtf8(name)) {
            notKept(itemPath, VaultSkipReason::nameNotUtf8);
            continue;
        }
        // Tested before counting, so the limit is reported only if a further file is waiting: with
        // maxFiles 3 and three suitable files the walk ends normally, and a fourth stops it.
        // Unchanged files and failed copies use up the count as well, since it limits the files
        // looked at.
        if (processed >= maxFiles) {
            result.stoppedAtFileLimit.push_back(folder);
            full = true;
            break;
        }
        ++processed;
        const ivra::Date modifiedAt = modificationDate(info);
        const std::int64_t size = info.st_size;
        // A file is unchanged if some earlier version has the same size, a modification time less
        // than a second away and a blob that is still there. The tolerance is needed because the
        // index holds whole seconds: a file modified at 10.7 matches an entry of 10, one modified
        // at 12 does not. If the blob is missing, the file is copied again.
        if (const auto group = earlier.find(itemPath); group != earlier.end()) {
            const auto match = std::find_if(group->second.begin(), group->second.end(), [&](const auto& entry) {
                const auto apart = entry.originalModifiedAt - modifiedAt;
                return entry.byteLength == size && apart < std::chrono::seconds(1) &&
                       apart > -std::chrono::seconds(1) && blobPresent(entry.vaultBlobName);
            });
            if (match != group->second.end()) {
                ++unchanged;
                continue;
            }
        }
        if (!blobs) {
            notKept(itemPath, VaultSkipReason::copyFailed, "the vault's blobs folder cannot be opened");
            continue;
        }
        // The file that was walked, not whatever a rename put there since.
        const Descriptor source(::openat(directoryFD, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!source) {
            // A file deleted since the listing has nothing left to keep.
            if (errno != ENOENT) notKept(itemPath, VaultSkipReason::copyFailed, errorText(errno));
            continue;
        }
        struct stat opened {};
        if (::fstat(source.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != info.st_dev ||
            opened.st_ino != info.st_ino)
            continue;
        const std::string extension = lowerCasedExtension(name);
        const Uuid id = Uuid::random();
        const std::string blobName = vaultBlobName(id, extension);
        // O_EXCL makes an existing name an error instead of overwriting a blob. Mode 0600 keeps
        // the copy private to the owner until it is complete and gets the original's bits.
        const Descriptor blob(
            ::openat(blobs.get(), blobName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!blob) {
            // Saved at once, as the calls made for the report may change errno.
            const int failure = errno;
            notKept(itemPath, reasonFor(failure), errorText(failure));
            continue;
        }
        const platform::CloneOutcome outcome = platform::cloneOrCopy(source.get(), blob.get());
        if (outcome == platform::CloneOutcome::failed) {
            // Read before unlinkat, which removes the partial blob and may set errno itself.
            const int failure = errno;
            ::unlinkat(blobs.get(), blobName.c_str(), 0);
            notKept(itemPath, reasonFor(failure), errorText(failure));
            continue;
        }
        // Restoring hands back what `cp -p` would: the original's permission
        // bits (never the set-id ones) and its times.
        ::fchmod(blob.get(), opened.st_mode & 0777);
        // Set after the copying, because writing to the blob would move its modification time
        // again.
        const timespec times[2] = {opened.st_atim, opened.st_mtim};
        ::futimens(blob.get(), times);
        // Size and time are those of the walk, the same values that the next capture compares. The
        // entry exists only in `made` until the commit below.
        made.emplace_back(id, itemPath, folder, name, extension, FileSignatureCatalog::category(extension), blobName,
                          size, modifiedAt, std::chrono::system_clock::now(),
                          outcome == platform::CloneOutcome::cloned);
    }
    for (Frame& frame : stack) ::closedir(frame.directory);

    if (!made.empty()) {
        std::string whyNotWritten;
        const bool written = commit(
            [&](PersistedVaultState& state, std::vector<std::string>& doomed) {
                state.entries.insert(state.entries.end(), made.begin(), made.end());
                auto pruned = pruneToRetentionLimits(state);
                doomed.insert(doomed.end(), pruned.doomedBlobs.begin(), pruned.doomedBlobs.end());
                return true;
            },
            &whyNotWritten);
        // commit leaves its change in memory when the write fails, so the new entries have to be
        // taken out by id before their blobs go. Clearing `made` then brings the captured count to
        // 0, and each file is reported with the reason.
        if (!written) {
            // A copy the index does not name would never be found again.
            std::unordered_set<std::string> unnamed;
            std::vector<std::string> names;
            for (const RecoveryVaultEntry& entry : made) {
                unnamed.insert(entry.id.string());
                names.push_back(entry.vaultBlobName);
                notKept(entry.originalPath, VaultSkipReason::indexNotWritten, whyNotWritten);
            }
            {
                std::lock_guard guard(stateLock_);
                std::erase_if(state_.entries,
                              [&](const RecoveryVaultEntry& entry) { return unnamed.contains(entry.id.string()); });
            }
            deleteBlobs(names);
            made.clear();
        }
    }
    result.captured = static_cast<int>(made.size());
    result.unchanged = unchanged;
    return result;
}

// Runs the folders one after another with a sweep before and after the whole round instead of
// around each folder. The list is copied first, so a folder added meanwhile waits for the next
// round.
VaultCaptureCounts RecoveryVaultEngine::snapshotAllProtectedFolders(int maxFilesPerFolder) {
    std::vector<std::string> folders;
    {
        std::lock_guard guard(stateLock_);
        folders = state_.config.protectedFolders;
    }
    VaultCaptureCounts total;
    sweepUnrecordedBlobs();
    for (const std::string& folder : folders) {
        VaultCaptureCounts counts = captureFolder(folder, maxFilesPerFolder);
        total.captured += counts.captured;
        total.unchanged += counts.unchanged;
        std::move(counts.notKept.begin(), counts.notKept.end(), std::back_inserter(total.notKept));
        std::move(counts.stoppedAtFileLimit.begin(), counts.stoppedAtFileLimit.end(),
                  std::back_inserter(total.stoppedAtFileLimit));
    }
    // Saved when it dropped anything, so the index never names a deleted blob.
    commit([&](PersistedVaultState& state, std::vector<std::string>& doomed) {
        // Pruned even if nothing was captured, since originals deleted in the meantime now count
        // toward the byte limit.
        auto pruned = pruneToRetentionLimits(state);
        doomed = std::move(pruned.doomedBlobs);
        return pruned.changed;
    });
    sweepUnrecordedBlobs();
    return total;
}

// Deletes blobs that no entry names and gives up without deleting whenever it cannot be sure of
// that: a lock is not to be had, an index was set aside, or the present one cannot be read. It
// must not run while the same thread holds the folder's lock, since flock on a second open of the
// folder would wait for the first.
void RecoveryVaultEngine::sweepUnrecordedBlobs() {
    const Descriptor folder(::open(baseDirectory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A capture holds the blobs lock and then waits in commit for this one, the reverse of the
    // order here. That is why the blobs lock is only tried: waiting for it with the folder locked
    // would leave both stuck.
    if (!folder || !lockFile(folder.get(), LOCK_EX)) return;
    const Descriptor blobs(::open(blobsDirectory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A capture still copying (this program's or the other's) holds a shared lock.
    if (!blobs || ::flock(blobs.get(), LOCK_EX | LOCK_NB) != 0) return;
    // A set-aside index may still name copies that the user wants back.
    if (indexProblem()) return;
    std::unordered_set<std::string> named;
    struct stat info {};
    if (::lstat(indexFileURL_.c_str(), &info) == 0) {
        std::string text;
        if (!ivra::readWholeFile(indexFileURL_, vaultIndexByteLimit, text)) return;
        const auto onDisk = decodeVaultIndex(text);
        if (!onDisk) return;
        for (const RecoveryVaultEntry& entry : onDisk->entries) named.insert(entry.vaultBlobName);
    }
    {
        // What only this engine's memory holds (an index it could not write) is kept too.
        std::lock_guard guard(stateLock_);
        for (const RecoveryVaultEntry& entry : state_.entries) named.insert(entry.vaultBlobName);
    }
    // closedir closes the descriptor it was given, so the listing gets a duplicate. The duplicate
    // shares the lock, which lasts until `blobs` is closed too.
    const int listingFD = ::fcntl(blobs.get(), F_DUPFD_CLOEXEC, 0);
    if (listingFD < 0) return;
    DIR* listing = ::fdopendir(listingFD);
    if (listing == nullptr) {
        ::close(listingFD);
        return;
    }
    // Collected first and deleted after the listing is closed, so that the directory does not
    // change while it is being read.
    std::vector<std::string> leftovers;
    while (const dirent* item = ::readdir(listing)) {
        const std::string name = item->d_name;
        if (!hasVaultBlobForm(name) || named.contains(name)) continue;
        if (::fstatat(blobs.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            leftovers.push_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : leftovers) ::unlinkat(blobs.get(), name.c_str(), 0);
    if (!leftovers.empty())
        logWarning("Recovery Vault: removed " + std::to_string(leftovers.size()) +
                   " copies that no index entry named (left by an interrupted capture)");
}

// Copies a blob into the given directory or, if none or an empty one is given, back to the
// original's folder. The blob and the entry stay in the vault, so a restore can be repeated.
// Failures are thrown: RecoverySafetyError for an unusable blob, filesystem_error for trouble at
// the destination.
fs::path RecoveryVaultEngine::restoreEntry(const RecoveryVaultEntry& entry,
                                          const std::optional<std::string>& destinationDirectory) {
    const fs::path blobPath = blobURL(entry);
    if (!blobExists(entry.vaultBlobName)) throw RecoverySafetyError::invalidPath(blobPath.string());
    // Checked again on the open descriptor: the blob must be a regular file and not a link, and
    // what was checked is then what is copied.
    const Descriptor blob(::open(blobPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat blobInfo {};
    if (!blob || ::fstat(blob.get(), &blobInfo) != 0 || !S_ISREG(blobInfo.st_mode))
        throw RecoverySafetyError::invalidPath(blobPath.string());

    fs::path folder;
    std::string preferredName;
    if (destinationDirectory && !destinationDirectory->empty()) {
        folder = standardized(*destinationDirectory);
        preferredName = entry.fileName;
    } else {
        const fs::path original(entry.originalPath);
        folder = original.parent_path();
        preferredName = original.filename().string();
    }
    fs::create_directories(folder);
    const Descriptor folderFD(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFD)
        throw fs::filesystem_error("cannot open the restore folder", folder, std::error_code(errno, std::generic_category()));
    // The file is created inside the opened folder under a name that createUniqueFile settles, so
    // later steps use created.name and not preferredName.
    const SafeOutputNames::CreatedFile created =
        SafeOutputNames::createUniqueFile(folderFD.get(), SafeOutputNames::safeComponent(preferredName), "_restored_");
    if (created.fd < 0)
        throw fs::filesystem_error("cannot create the restored file", folder / created.name,
                                   std::error_code(errno, std::generic_category()));
    const Descriptor target(created.fd);
    if (platform::cloneOrCopy(blob.get(), target.get()) == platform::CloneOutcome::failed) {
        // Kept for the exception, since unlinkat, which clears away the partial file, may change
        // errno.
        const int failure = errno;
        ::unlinkat(folderFD.get(), created.name.c_str(), 0);
        throw fs::filesystem_error("cannot copy the vault copy back", blobPath, folder / created.name,
                                   std::error_code(failure, std::generic_category()));
    }
    // As `cp -p` does: the copy's permission bits, which capture took from
    // the original, and the original's modification time. A copy made before
    // captures kept those carries the capture's time, so the index's date
    // (whole seconds) stands in for it then.
    ::fchmod(target.get(), blobInfo.st_mode & 0777);
    const ivra::Date blobModifiedAt = modificationDate(blobInfo);
    const auto apart = blobModifiedAt - entry.originalModifiedAt;
    timespec times[2] = {blobInfo.st_atim, blobInfo.st_mtim};
    // Within a second of the index's date the blob's own time is used, because it is finer.
    // Otherwise the date from the index serves for both times.
    if (apart >= std::chrono::seconds(1) || apart <= -std::chrono::seconds(1)) {
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(entry.originalModifiedAt.time_since_epoch());
        times[1].tv_sec = static_cast<time_t>(since.count() / 1'000'000'000);
        times[1].tv_nsec = static_cast<long>(since.count() % 1'000'000'000);
        // Division rounds toward zero, but futimens wants nanoseconds from 0 to 999,999,999. For
        // 1.5 seconds before 1970 the quotient is -1 and the rest -500,000,000; the correction
        // gives -2 and 500,000,000, which is the same moment.
        if (times[1].tv_nsec < 0) {
            times[1].tv_nsec += 1'000'000'000;
            --times[1].tv_sec;
        }
        times[0] = times[1];
    }
    ::futimens(target.get(), times);
    // The name may differ from the entry's, so the caller has to use this path to show the
    // restored file.
    return folder / created.name;
}

// Matches by id, so other versions of the same file stay.
void RecoveryVaultEngine::deleteEntry(const RecoveryVaultEntry& entry) {
    commit([&](PersistedVaultState& state, std::vector<std::string>& doomed) {
        std::erase_if(state.entries, [&](const RecoveryVaultEntry& kept) { return kept.id == entry.id; });
        doomed.push_back(entry.vaultBlobName);
        return true;
    });
}

void RecoveryVaultEngine::purgeAllEntries() {
    commit([&](PersistedVaultState& state, std::vector<std::string>& doomed) {
        // Listed from the state that commit has just read from disk, so entries added by another
        // engine are purged too.
        for (const RecoveryVaultEntry& entry : state.entries) doomed.push_back(entry.vaultBlobName);
        state.entries.clear();
        return true;
    });
    sweepUnrecordedBlobs();
}

void RecoveryVaultEngine::startWatching(std::function<void()> onChange) { watcher_->start(std::move(onChange)); }

void RecoveryVaultEngine::stopWatching() { watcher_->stop(); }

void RecoveryVaultEngine::syncWatcherQueue() { watcher_->sync(); }

}  // namespace lumbra
