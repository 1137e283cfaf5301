/*
 * Keeps settings as one JSON object in a file and caches nothing between calls. Setting and
 * removing share one update path, which takes the in-process mutex, then the folder lock, reads
 * the object, changes one key and writes the whole text back. Reads take neither lock and fall
 * back to an empty object.
 */
#include "IvraKit/Foundation/DefaultsStore.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "IvraKit/Foundation/AppPaths.hpp"
#include "IvraKit/Foundation/AtomicFile.hpp"

namespace ivra {

namespace {

// Serializes writers inside this process; the folder lock below does the same
// between processes (the app and the command-line tool).
std::mutex& processLock() {
    static std::mutex lock;
    return lock;
}

// Holds an exclusive flock on the folder for as long as it lives. A lock on the defaults file
// itself would stay with the old file once a replace puts a new one under the same name.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder)
        : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0) {
            // A signal can end the blocking wait with EINTR; the call is then made again.
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

enum class ReadOutcome { missing, object, corrupt };

// The defaults of every program of the suite together are a few hundred KiB;
// a file far larger is treated as damaged (set aside, never read whole).
constexpr std::uint64_t defaultsFileByteLimit = 64ULL * 1024 * 1024;

// Leaves a JSON object in `object` whatever the outcome, so callers can use it unchecked. Missing
// and corrupt are told apart because update() moves a corrupt file aside but has nothing to move
// for a missing one.
ReadOutcome readObject(const std::filesystem::path& file, json::Value& object) {
    std::string text;
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        object = json::Value::object();
        return ReadOutcome::missing;
    }
    if (!readWholeFile(file, defaultsFileByteLimit, text)) {
        object = json::Value::object();
        return ReadOutcome::corrupt;
    }
    try {
        object = json::parse(text);
    } catch (const json::JsonError&) {
        object = json::Value::object();
        return ReadOutcome::corrupt;
    }
    // Well-formed JSON such as [1, 2] counts as corrupt too, since keys can only be stored in an
    // object.
    if (!object.is_object()) {
        object = json::Value::object();
        return ReadOutcome::corrupt;
    }
    return ReadOutcome::object;
}

}  // namespace

DefaultsStore DefaultsStore::standard() { return DefaultsStore(paths::defaultsFile()); }

json::Value DefaultsStore::all() const {
    json::Value object;
    readObject(file_, object);
    return object;
}

std::optional<json::Value> DefaultsStore::value(std::string_view key) const {
    const json::Value object = all();
    const auto it = object.find(std::string(key));
    if (it == object.end()) return std::nullopt;
    return *it;
}

std::optional<std::string> DefaultsStore::string(std::string_view key) const {
    const auto stored = value(key);
    if (!stored || !stored->is_string()) return std::nullopt;
    return stored->get<std::string>();
}

std::string DefaultsStore::setValue(std::string_view key, const json::Value& value) { return update(key, value); }

std::string DefaultsStore::removeValue(std::string_view key) { return update(key, std::nullopt); }

std::string DefaultsStore::update(std::string_view key, const std::optional<json::Value>& value) {
    std::lock_guard guard(processLock());
    // A bare file name has an empty parent path, which can be neither created nor opened, so the
    // current folder stands in.
    const std::filesystem::path folder = file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".");
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return "cannot create " + folder.string() + ": " + error.message();
    // The folder has to exist before it can be opened for locking. The read comes after the lock,
    // or a change saved by another process between our read and write would be lost.
    FolderLock folderLock(folder);

    json::Value object;
    const ReadOutcome outcome = readObject(file_, object);
    // If the move fails, update() returns before writing, so the unreadable file stays as it was.
    if (outcome == ReadOutcome::corrupt) {
        std::filesystem::path aside = file_;
        aside += ".corrupt";
        std::filesystem::rename(file_, aside, error);
        if (error) return "cannot set aside the unreadable " + file_.string() + ": " + error.message();
    }
    if (value) {
        object[std::string(key)] = *value;
    } else {
        // Removing from a missing file succeeds without creating one. After a corrupt file the
        // code goes on and writes an empty object.
        if (outcome == ReadOutcome::missing) return {};
        object.erase(std::string(key));
    }
    std::string text;
    // Encoding in memory first means that a value the writer refuses ends here with its message,
    // before the file is written.
    try {
        text = json::write(object) + "\n";
    } catch (const json::JsonError& writeError) {
        return writeError.what();
    }
    return writeFileAtomically(file_, text, 0600);
}

}  // namespace ivra
