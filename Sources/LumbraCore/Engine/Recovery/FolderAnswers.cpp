#include "LumbraCore/Engine/Recovery/FolderAnswers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace lumbra {

namespace {

namespace fs = std::filesystem;

// How often a wait for a folder looks at the stop.
constexpr int pollMilliseconds = 50;

}  // namespace

FolderAnswers::FolderAnswers(int destinationFD) : destinationFD_(destinationFD) {
    // Where the destination really is, as the mount table names places.
    std::error_code error;
    destination_ = fs::read_symlink("/proc/self/fd/" + std::to_string(destinationFD), error);
    if (error || !destination_.is_absolute()) return;
    mounts_ = platform::readMountTable();
}

std::optional<std::size_t> FolderAnswers::mountOnTheWay(const std::vector<std::string>& components) const {
    if (destination_.empty()) return std::nullopt;
    fs::path folder = destination_;
    for (std::size_t depth = 1; depth <= components.size(); ++depth) {
        folder /= components[depth - 1];
        for (const platform::MountEntry& mount : mounts_)
            if (fs::path(mount.mountPoint) == folder) return depth;
    }
    return std::nullopt;
}

FolderAnswers::Answer FolderAnswers::ask(const std::vector<std::string>& components,
                                         const std::function<bool()>& stop) {
    const auto now = std::chrono::steady_clock::now();
    if (const auto last = answeredAt_.find(components);
        last != answeredAt_.end() && now - last->second < std::chrono::seconds(1))
        return Answer::answered;
    // Everything the child uses is made before the fork: it runs only system calls.
    std::vector<const char*> names;
    for (const std::string& component : components) names.push_back(component.c_str());
    // The asker reaches the destination through a descriptor of its own: one
    // left waiting must keep no lock of the run's (they belong to the opened
    // file, which a shared descriptor would keep open).
    const int own = openat(destinationFD_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return Answer::answered;
    int done[2];
    if (pipe2(done, O_CLOEXEC) != 0) {
        close(own);
        return Answer::answered;
    }
    // The child forks the asker and ends at once, so the asker, should it be
    // left waiting, belongs to init, which reaps it whenever it ends.
    const pid_t child = fork();
    if (child == 0) {
        close(done[0]);
        if (fork() != 0) _exit(0);
        const int low = std::min(own, done[1]);
        const int high = std::max(own, done[1]);
        if (low > 0) close_range(0, static_cast<unsigned>(low) - 1, 0);
        if (high > low + 1) close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
        close_range(static_cast<unsigned>(high) + 1, ~0U, 0);
        // Ask for the attributes from the file system itself, not from what
        // the kernel remembers of them.
        int folder = own;
        for (const char* name : names) {
            const int below = openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below < 0) break;
            struct statx info {};
            statx(below, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &info);
            folder = below;
        }
        const char answer = 1;
        [[maybe_unused]] const ssize_t written = write(done[1], &answer, 1);
        _exit(0);
    }
    close(done[1]);
    close(own);
    if (child < 0) {
        close(done[0]);
        return Answer::answered;
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The asker's end of the pipe closes when it ends, answered or not.
    Answer answer = Answer::answered;
    for (;;) {
        pollfd waiting{done[0], POLLIN, 0};
        const int ready = poll(&waiting, 1, pollMilliseconds);
        if (ready > 0) break;
        if (ready < 0 && errno != EINTR) break;
        if (stop && stop()) {
            answer = Answer::stopped;
            break;
        }
    }
    close(done[0]);
    if (answer == Answer::answered) answeredAt_[components] = std::chrono::steady_clock::now();
    return answer;
}

}  // namespace lumbra
