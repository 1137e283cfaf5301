/*
 * Reads one token from a shared JSON file and changes that file under an exclusive lock. Both
 * entry points go through `readObject`. Reading takes no lock and relies on the file being
 * replaced whole by a rename. An update checks the folder, takes the lock, reads the object, lets
 * the callback edit it and writes it back before the lock is released.
 */
#include "IvraKit/Cloud/IvraCreditsTokenFile.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "IvraKit/Formatting/TrimmedText.hpp"
#include "IvraKit/Foundation/AtomicFile.hpp"
#include "Platform/Devices/DeviceNames.hpp"

namespace ivra::cloud {

namespace {

// Missing and unreadable are kept apart because an update starts from an empty object for the
// first, but must set aside or leave alone the second.
enum class ReadOutcome { missing, object, unreadable };

// Unless the outcome is `object`, the caller is left with an empty object that can be edited
// straight away. The parsed value is moved in only after it has proved to be an object.
ReadOutcome readObject(const std::filesystem::path& file, json::Value& object) {
    object = json::Value::object();
    std::string text;
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return ReadOutcome::missing;
    if (!readWholeFile(file, 1024 * 1024, text)) return ReadOutcome::unreadable;  // a token is a few hundred bytes
    try {
        json::Value parsed = json::parse(text);
        if (!parsed.is_object()) return ReadOutcome::unreadable;
        object = std::move(parsed);
    } catch (const json::JsonError&) {
        return ReadOutcome::unreadable;
    }
    return ReadOutcome::object;
}

// Reads the current errno, so call it right after the failed call, before another one can
// overwrite it.
std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

/// An open descriptor that is closed on every way out; closing also releases a flock.
class Descriptor {
public:
    // Takes ownership of the descriptor. A negative one is accepted, so the result of a failed
    // open can be wrapped first and tested through `get`.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same number twice, and by then it might belong to another open file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::optional<std::string> readTokenMember(const std::filesystem::path& file, const std::string& key) {
    json::Value object;
    if (readObject(file, object) != ReadOutcome::object) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    std::string token = trimmedText(it->get_ref<const std::string&>());
    if (token.empty()) return std::nullopt;
    return token;
}

std::string updateTokenFile(const std::filesystem::path& file, UnreadableTokenFile unreadable,
                            const std::function<bool(json::Value& object)>& change) {
    std::error_code error;
    if (unreadable == UnreadableTokenFile::leaveAlone && !std::filesystem::exists(std::filesystem::symlink_status(file, error)))
        return {};  // nothing to take away from, and no folder to make
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::filesystem::create_directories(folder, error);
    if (error) return "cannot create the account folder " + folder.string() + ": " + error.message();

    // The token is only as private as its folder: another user's folder (or a
    // link to one) could be read or swapped by that user.
    Descriptor folderFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folderFd.get() < 0) return errnoText("cannot open the account folder " + folder.string());
    struct stat info {};
    // Inspects the open descriptor, not the path, so the owner checked is that of the very folder
    // opened above.
    if (fstat(folderFd.get(), &info) != 0) return errnoText("cannot inspect the account folder " + folder.string());
    if (info.st_uid != geteuid())
        return "the account folder " + folder.string() + " belongs to another user; the token is not written there";

    // The lock needs a file of its own: each write replaces the token file by a rename, and a lock
    // on the replaced file would not hold back a program that opens the new one.
    Descriptor lockFd(openat(folderFd.get(), tokenFileLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lockFd.get() < 0) return errnoText("cannot open the account lock file in " + folder.string());
    // A signal can interrupt the wait, in which case it simply starts again.
    while (flock(lockFd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return errnoText("cannot lock the account file in " + folder.string());
    }

    json::Value object;
    // Read after the lock is held, so that a change another program has just finished is included
    // and not overwritten.
    const ReadOutcome outcome = readObject(file, object);
    if (outcome == ReadOutcome::unreadable) {
        if (unreadable == UnreadableTokenFile::leaveAlone) return {};
        std::filesystem::path aside = file;
        aside += ".corrupt";
        // A file named "x.json" becomes "x.json.corrupt", replacing an earlier one of that name.
        // `object` is still empty here, so the change starts afresh.
        std::filesystem::rename(file, aside, error);
        if (error) return "cannot set aside the unreadable " + file.string() + ": " + error.message();
    }
    if (!change(object)) return {};

    // The mask takes in the set-id and sticky bits, so a mode of 02700 is reset as well.
    if ((info.st_mode & 07777) != 0700) fchmod(folderFd.get(), 0700);  // a failure leaves it as it was
    std::string text;
    try {
        // Encoding comes before any writing, so a failure here leaves the old file untouched.
        text = json::write(object, json::Style::pretty) + "\n";
    } catch (const json::JsonError&) {
        return "the account file " + file.string() + " cannot be encoded";
    }
    return writeFileAtomically(file, text, 0600);
}

}  // namespace ivra::cloud
