/*
 * Opens a folder once and reaches its files through that descriptor, so relinking the path later
 * does not redirect them. open tries one kernel walk that allows no links, and otherwise goes name
 * by name, following only links that belong to the caller or root. openRegularFile opens an
 * existing file after looking at it; createReplacing and replaceWith fill a temporary file in the
 * folder and rename it over the name.
 */
#include "LumbraCore/Engine/Imaging/DestinationFolder.hpp"

#include <fcntl.h>
#include <linux/limits.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <vector>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "Platform/Devices/CheckedOpen.hpp"

namespace lumbra {

namespace {

/// Links followed on the way at most, as the kernel allows.
constexpr int mostLinks = 40;

// Owns one descriptor and closes it once; -1 means none. Declaring the moves removes the copies,
// so two owners cannot close the same number, which may by then belong to another file.
struct Held {
    int fd = -1;
    Held() = default;
    explicit Held(int held) : fd(held) {}
    Held(Held&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Held& operator=(Held&& other) noexcept {
        if (this != &other) {
            if (fd >= 0) ::close(fd);
            fd = other.fd;
            other.fd = -1;
        }
        return *this;
    }
    ~Held() {
        if (fd >= 0) ::close(fd);
    }
};

// Empty parts are dropped, so "/a//b/" gives a and b; "." and ".." are kept for the walk in open
// to handle.
std::deque<std::string> componentsOf(const std::string& path) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

/// The text of the link `link` (an O_PATH descriptor of it); false on failure.
bool linkText(int link, std::string& text) {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlinkat(link, "", buffer.data(), buffer.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) return false;
    text.assign(buffer.data(), static_cast<std::size_t>(n));
    return true;
}

/// A name of six random characters behind `prefix` that nothing has here yet,
/// created as an empty file (O_EXCL, no link followed); -1 and errno.
int createTemporary(int folder, const std::string& prefix, mode_t mode, std::string& name) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
        name = prefix;
        // The array's closing zero is left out of the count, leaving 62 characters: a byte of 200
        // gives 200 % 62 = 14, the letter O.
        for (const unsigned char byte : random) name += letters[byte % (sizeof letters - 1)];
        const int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

std::string temporaryPrefix(int folder, std::string_view name) {
    // Through the descriptor, so the name's limit is the folder's own.
    return ivra::atomicTemporaryPrefix(std::filesystem::path("/proc/self/fd/" + std::to_string(folder)) /
                                       std::string(name));
}

}  // namespace

DestinationFolder DestinationFolder::open(const std::string& path, bool create) {
    DestinationFolder folder;
    std::error_code ignored;
    const std::string absolute = path.starts_with('/') ? path : std::filesystem::absolute(path, ignored).string();
    folder.path_ = path;
    const uid_t me = ::geteuid();

    // No link on the way at all: the whole path in one walk of the kernel's.
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    if (const int fd = platform::openat2Settled(AT_FDCWD, absolute.c_str(), how); fd >= 0) {
        folder.fd_ = fd;
    } else {
        // A link on the way, a folder to make, or a kernel without openat2:
        // one name at a time, each link judged by whom it belongs to.
        std::deque<std::string> pending = componentsOf(absolute);
        // `above` holds the open parents of `at` and `walked` the names leading to it; they grow
        // and shrink together. A ".." takes the parent from here, so a folder moved meanwhile
        // cannot lead the walk elsewhere.
        std::vector<Held> above;
        std::vector<std::string> walked;
        Held at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (at.fd < 0) {
            folder.error_ = errno;
            return folder;
        }
        int links = 0;
        int made = 0;
        while (!pending.empty()) {
            const std::string name = pending.front();
            pending.pop_front();
            if (name == ".") continue;
            if (name == "..") {
                if (!above.empty()) {
                    at = std::move(above.back());
                    above.pop_back();
                    walked.pop_back();
                }
                continue;
            }
            // O_PATH with O_NOFOLLOW opens a link itself, so the owner checked and the text read
            // below belong to the same object.
            Held next(::openat(at.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (next.fd < 0) {
                // EEXIST means somebody else made the name first, which is as good. The bound of
                // 160 ends the loop if the name keeps vanishing before the next look.
                if (errno == ENOENT && create && made++ < 4 * mostLinks &&
                    (::mkdirat(at.fd, name.c_str(), 0777) == 0 || errno == EEXIST)) {
                    pending.push_front(name);  // looked at again: what is there now is judged
                    continue;
                }
                folder.error_ = errno;
                return folder;
            }
            struct stat seen {};
            if (::fstat(next.fd, &seen) != 0) {
                folder.error_ = errno;
                return folder;
            }
            if (S_ISLNK(seen.st_mode)) {
                std::string shownLink;
                for (const auto& part : walked) shownLink += "/" + part;
                shownLink += "/" + name;
                // Another user could point their link anywhere, so the walk stops here and records
                // the link and its owner.
                if (seen.st_uid != me && seen.st_uid != 0) {
                    folder.foreignLink_ = shownLink;
                    folder.foreignLinkOwner_ = seen.st_uid;
                    folder.error_ = ELOOP;
                    return folder;
                }
                std::string target;
                if (++links > mostLinks || !linkText(next.fd, target)) {
                    folder.error_ = links > mostLinks ? ELOOP : errno;
                    return folder;
                }
                // The target's parts go before the rest of the path: in /a/l/b with l pointing to
                // ../c, the walk stands in /a and goes on with .., c and b, ending in /c/b. An
                // absolute target starts again from the root.
                std::deque<std::string> parts = componentsOf(target);
                pending.insert(pending.begin(), parts.begin(), parts.end());
                if (target.starts_with('/')) {
                    above.clear();
                    walked.clear();
                    at = Held(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                    if (at.fd < 0) {
                        folder.error_ = errno;
                        return folder;
                    }
                }
                continue;
            }
            if (!S_ISDIR(seen.st_mode)) {
                folder.error_ = ENOTDIR;
                return folder;
            }
            above.push_back(std::move(at));
            walked.push_back(name);
            at = std::move(next);
        }
        // An O_PATH descriptor cannot be synced, so the same folder is opened again for reading;
        // createReplacing and replaceWith call fsync on it.
        folder.fd_ = ::openat(at.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder.fd_ < 0) {
            folder.error_ = errno;
            return folder;
        }
    }
    if (::fstat(folder.fd_, &folder.info_) != 0) {
        folder.error_ = errno;
        ::close(folder.fd_);
        folder.fd_ = -1;
    }
    return folder;
}

DestinationFolder::DestinationFolder(DestinationFolder&& other) noexcept
    : fd_(other.fd_), error_(other.error_), path_(std::move(other.path_)),
      foreignLink_(std::move(other.foreignLink_)), foreignLinkOwner_(other.foreignLinkOwner_), info_(other.info_) {
    // Otherwise the destructor of `other` would close the descriptor now owned here.
    other.fd_ = -1;
}

DestinationFolder& DestinationFolder::operator=(DestinationFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        error_ = other.error_;
        path_ = std::move(other.path_);
        foreignLink_ = std::move(other.foreignLink_);
        foreignLinkOwner_ = other.foreignLinkOwner_;
        info_ = other.info_;
        other.fd_ = -1;
    }
    return *this;
}

DestinationFolder::~DestinationFolder() {
    if (fd_ >= 0) ::close(fd_);
}

// Judges by the owner and mode recorded when the folder was opened. The caller's own folder with
// mode 0775 gives true, as its group may rename entries; root's with 1777 gives false, as the
// sticky bit keeps users from removing or renaming what belongs to others.
bool DestinationFolder::othersMayChangeNames() const {
    const uid_t me = ::geteuid();
    if (info_.st_uid != me && info_.st_uid != 0) return true;
    return (info_.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info_.st_mode & S_ISVTX) == 0;
}

std::string DestinationFolder::shown(std::string_view name) const {
    if (path_.empty() || path_.ends_with('/')) return path_ + std::string(name);
    return path_ + "/" + std::string(name);
}

// Returns a descriptor the caller must close, or -1 with errno. The first open uses O_PATH, which
// does not wait on a pipe or start a device, so the type is known before the real open.
int DestinationFolder::openRegularFile(std::string_view name, int flags, struct stat& seen) const {
    const std::string entry(name);
    Held found(::openat(fd_, entry.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (found.fd < 0) return -1;
    if (::fstat(found.fd, &seen) != 0) return -1;
    if (S_ISLNK(seen.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    if (!S_ISREG(seen.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    // The very file looked at, whatever the name leads to by now.
    const std::string same = "/proc/self/fd/" + std::to_string(found.fd);
    // The flags that create or empty a file are masked out, so nothing is truncated before the
    // identity check; a caller wanting an empty file must truncate it afterwards.
    const int fd = ::open(same.c_str(), (flags & ~(O_CREAT | O_TRUNC | O_EXCL)) | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
        ::close(fd);
        errno = ESTALE;
        return -1;
    }
    seen = opened;
    return fd;
}

// Returns the new file open for reading and writing, already under its name and owned by the
// caller. `prepare` gets it while the name is still temporary and returns 0 or an errno value;
// until renameat succeeds, an old file of that name stays in place.
int DestinationFolder::createReplacing(std::string_view name, mode_t mode, struct stat& seen,
                                       const std::function<int(int fd)>& prepare) const {
    std::string temporary;
    const int fd = createTemporary(fd_, temporaryPrefix(fd_, name), mode, temporary);
    if (fd < 0) return -1;
    const std::string entry(name);
    int prepared = 0;
    if ((prepare && (prepared = prepare(fd)) != 0) || ::fstat(fd, &seen) != 0 ||
        ::renameat(fd_, temporary.c_str(), fd_, entry.c_str()) != 0) {
        // Saved before the cleanup calls, which may overwrite errno.
        const int saved = prepared != 0 ? prepared : errno;
        ::unlinkat(fd_, temporary.c_str(), 0);
        ::close(fd);
        errno = saved;
        return -1;
    }
    ::fsync(fd_);
    return fd;
}

// Returns 0 or an errno value; a failure reported here leaves an old file of that name as it was.
int DestinationFolder::replaceWith(std::string_view name, std::string_view contents, mode_t mode) const {
    std::string temporary;
    Held file(createTemporary(fd_, temporaryPrefix(fd_, name), mode, temporary));
    if (file.fd < 0) return errno != 0 ? errno : EIO;
    const auto failed = [&](int error) {
        ::unlinkat(fd_, temporary.c_str(), 0);
        return error != 0 ? error : EIO;
    };
    // FAT keeps no modes: the file is still new and ours.
    if (::fchmod(file.fd, mode) != 0 && errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP)
        return failed(errno);
    std::size_t written = 0;
    while (written < contents.size()) {
        // A short write goes on from where it stopped: 4096 of 10000 bytes leaves 5904 for the
        // next round. A result of 0 counts as failure, since repeating it might never end.
        const ssize_t n = ::write(file.fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 1) return failed(n == 0 ? EIO : errno);
        written += static_cast<std::size_t>(n);
    }
    // The contents must reach the disk before the rename; otherwise a crash could leave the name
    // on an incomplete file.
    if (::fsync(file.fd) != 0) return failed(errno);
    if (::close(file.fd) != 0) {
        // Linux gives up the descriptor even when close reports an error, so Held must not close
        // the number again.
        file.fd = -1;
        return failed(errno);
    }
    file.fd = -1;
    const std::string entry(name);
    if (::renameat(fd_, temporary.c_str(), fd_, entry.c_str()) != 0) return failed(errno);
    ::fsync(fd_);
    return 0;
}

}  // namespace lumbra
