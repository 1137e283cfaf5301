#pragma once
// The folder a forensic image and its map live in, opened once: every file
// of the run is created, replaced and opened through this one descriptor,
// never again by a path that someone could have turned since.

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

namespace lumbra {

class DestinationFolder {
public:
    /// Opens the folder at `path` (made relative paths absolute first),
    /// following no symbolic link owned by another user than the running
    /// one or root: a link of a user leads wherever he likes, root's reach
    /// included. With `create`, missing folders on the way are made (as
    /// `mkdir -p` would). Check `isOpen()`; `error()` is the errno of a
    /// failure, `foreignLink()` names a link that was not followed.
    static DestinationFolder open(const std::string& path, bool create);

    DestinationFolder() = default;
    DestinationFolder(DestinationFolder&& other) noexcept;
    DestinationFolder& operator=(DestinationFolder&& other) noexcept;
    DestinationFolder(const DestinationFolder&) = delete;
    DestinationFolder& operator=(const DestinationFolder&) = delete;
    ~DestinationFolder();

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int error() const { return error_; }
    /// The path of a symbolic link of another user met on the way (the
    /// folder is then not open), empty when none.
    const std::string& foreignLink() const { return foreignLink_; }
    uid_t foreignLinkOwner() const { return foreignLinkOwner_; }
    /// The path the folder was asked by.
    const std::string& path() const { return path_; }
    /// What the folder is, read from its descriptor.
    const struct stat& info() const { return info_; }
    /// Whether a user other than the running one (or root) may add, replace
    /// or remove names in it: its owner, or anyone through its group or
    /// other write bits (unless the sticky bit keeps each name to its owner).
    bool othersMayChangeNames() const;

    /// `path()` joined with `name`, for messages.
    std::string shown(std::string_view name) const;

    /// Opens the regular file `name` here, not following a link and running
    /// no device's open: the entry is looked at first (O_PATH) and only a
    /// regular file is then opened with `flags`, and only when it is still
    /// that file. -1 and errno (ENOENT, ELOOP for a link, EINVAL for
    /// anything else that is not a regular file, ...); `seen` is what was opened.
    int openRegularFile(std::string_view name, int flags, struct stat& seen) const;

    /// A new, empty file `name` (mode `mode` as the umask allows), replacing
    /// whatever regular file had the name: made under a temporary name first
    /// (O_EXCL, never through a link) and renamed over it, the folder then
    /// flushed. `prepare`, when given, is run on the new file before it takes
    /// the name: 0, or an errno that ends it (the new file goes, the name
    /// keeps its file). -1 and errno.
    int createReplacing(std::string_view name, mode_t mode, struct stat& seen,
                        const std::function<int(int fd)>& prepare = {}) const;

    /// Writes `contents` to `name` atomically (a temporary file here, fsync,
    /// renamed over the name, the folder flushed). 0, or the errno of what failed.
    int replaceWith(std::string_view name, std::string_view contents, mode_t mode) const;

private:
    int fd_ = -1;
    int error_ = 0;
    std::string path_;
    std::string foreignLink_;
    uid_t foreignLinkOwner_ = 0;
    struct stat info_ {};
};

}  // namespace lumbra
