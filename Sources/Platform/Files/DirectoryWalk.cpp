/*
 * Walks a folder tree by recursion over open descriptors. walkFolderTree opens the root and hands
 * its descriptor to Walker, which lists the entries, takes each one's status relative to the open
 * folder and asks the visitor what to do. Only entries whose own status says directory are
 * entered, so the visitor's answer and the status together steer the descent. A false from any
 * level ends the levels above it too.
 */
#include "Platform/Files/DirectoryWalk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

class Walker {
public:
    explicit Walker(const std::function<WalkDecision(const WalkEntry&)>& visit) : visit_(visit) {}

    // Takes ownership of `folderFD`. Returns false when the walk must stop.
    bool walk(int folderFD, std::string& path) {
        DIR* folder = ::fdopendir(folderFD);
        if (folder == nullptr) {
            ::close(folderFD);
            return true;
        }
        const std::size_t base = path.size();
        bool keepGoing = true;
        while (keepGoing) {
            errno = 0;
            const dirent* entry = ::readdir(folder);
            if (entry == nullptr) break;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;

            // One string serves the whole walk: it is cut back to this folder's length and
            // extended for each entry, so a WalkEntry's path holds good only during the visit.
            path.resize(base);
            path += '/';
            path += name;
            const std::optional<FileStatus> status = linkStatusAt(::dirfd(folder), name);
            const WalkDecision decision = visit_(WalkEntry{path, std::string_view(name), status});
            if (decision == WalkDecision::stop) {
                keepGoing = false;
            } else if (decision == WalkDecision::proceed && status && status->isDirectory()) {
                // The entry may have been replaced since its status was taken; O_NOFOLLOW and
                // O_DIRECTORY make the open fail for a link or a file.
                const int child =
                    ::openat(::dirfd(folder), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
                if (child >= 0) keepGoing = walk(child, path);
            }
        }
        path.resize(base);
        ::closedir(folder);
        return keepGoing;
    }

private:
    const std::function<WalkDecision(const WalkEntry&)>& visit_;
};

}  // namespace

bool walkFolderTree(const std::string& root, WalkRoot rootMode,
                    const std::function<WalkDecision(const WalkEntry&)>& visit) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;
    if (rootMode == WalkRoot::noLink) flags |= O_NOFOLLOW;
    const int fd = ::open(root.c_str(), flags);
    if (fd < 0) return false;
    std::string path = root;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // With the root "/", an empty prefix gives "/etc" instead of "//etc".
    if (path == "/") path.clear();
    Walker(visit).walk(fd, path);
    return true;
}

}  // namespace platform
