#include "Platform/Devices/CheckedOpen.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/openat2.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "Platform/Process/DescriptorPassing.hpp"

namespace platform {

int openat2Settled(int directory, const char* path, const open_how& how) {
    // Each race costs one more walk; a machine that renames without pause
    // still lets one through long before this.
    constexpr int mostWalks = 256;
    long found = -1;
    for (int walk = 0; walk < mostWalks; ++walk) {
        found = ::syscall(SYS_openat2, directory, path, &how, sizeof how);
        if (found >= 0 || errno != EAGAIN) break;
    }
    return static_cast<int>(found);
}

CheckedOpen resolveChecked(int directory, const std::string& path,
                           const std::function<bool(const struct stat&)>& accept, std::uint64_t resolve) {
    CheckedOpen result;
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | resolve;
    const int found = openat2Settled(directory, path.c_str(), how);
    if (found < 0) {
        result.error = errno;
        return result;
    }
    const int pathOnly = found;
    if (::fstat(pathOnly, &result.seen) != 0) {
        result.error = errno;
        ::close(pathOnly);
        return result;
    }
    if (!accept(result.seen)) {
        result.refused = true;
        ::close(pathOnly);
        return result;
    }
    result.fd = pathOnly;
    return result;
}

namespace {

// The inode of the O_PATH descriptor `pathOnly` opened for real, through its
// magic link, which leads to the inode that was judged whatever the path
// names by now; -1 and errno when it cannot be opened, -1 and `changed` when
// what opened is not the inode `seen` describes.
int openSameInode(int pathOnly, const struct stat& seen, int flags, bool& changed) {
    changed = false;
    const std::string same = "/proc/self/fd/" + std::to_string(pathOnly);
    const int fd = ::open(same.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino ||
        opened.st_rdev != seen.st_rdev) {
        ::close(fd);
        changed = true;
        return -1;
    }
    return fd;
}

}  // namespace

CheckedOpen openChecked(int directory, const std::string& path, int flags,
                        const std::function<bool(const struct stat&)>& accept, std::uint64_t resolve) {
    CheckedOpen result = resolveChecked(directory, path, accept, resolve);
    if (result.fd < 0) return result;
    const int pathOnly = result.fd;
    bool changed = false;
    result.fd = openSameInode(pathOnly, result.seen, flags, changed);
    const int openError = errno;
    ::close(pathOnly);
    if (result.fd < 0) {
        result.refused = changed;
        result.error = changed ? 0 : openError;
    }
    return result;
}

std::optional<uid_t> helperCallerUid() {
    const char* text = std::getenv("PKEXEC_UID");
    if (text == nullptr) return ::getuid();
    // strtoul would take a blank or a sign, and wrap some values too large.
    const std::string_view digits(text);
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFEu) return std::nullopt;
    return static_cast<uid_t>(value);
}

std::optional<std::string> raiseHelperOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return "cannot tell: this helper's limit of open files cannot be read (" + std::string(std::strerror(errno)) +
               "), so none of its checks was made";
    if (limit.rlim_cur < helperOpenFiles) {
        const rlim_t hard = limit.rlim_max;
        limit.rlim_cur = helperOpenFiles;
        limit.rlim_max = std::max<rlim_t>(hard, helperOpenFiles);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            // Without the right to raise the hard limit (a container may
            // withhold it), the soft one goes as far as the hard one.
            limit.rlim_cur = std::min<rlim_t>(hard, helperOpenFiles);
            limit.rlim_max = hard;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= helperLeastOpenFiles) return std::nullopt;
    return "cannot tell: this helper may open no more than " + std::to_string(limit.rlim_cur) +
           " files (a limit its caller set, which root may not raise here), fewer than the " +
           std::to_string(helperLeastOpenFiles) + " its checks need, so none of them was made; nothing is wrong "
           "with the request itself: ask again without that limit";
}

bool isOwnLimit(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

std::optional<CallerIds> callerIdsOf(uid_t uid) {
    const passwd* account = ::getpwuid(uid);
    if (account == nullptr) return std::nullopt;
    CallerIds ids{uid, account->pw_gid, std::vector<gid_t>(64)};
    const std::string name = account->pw_name;
    int count = static_cast<int>(ids.groups.size());
    if (::getgrouplist(name.c_str(), ids.gid, ids.groups.data(), &count) < 0) {
        ids.groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(name.c_str(), ids.gid, ids.groups.data(), &count) < 0) return std::nullopt;
    }
    ids.groups.resize(static_cast<std::size_t>(count));
    return ids;
}

int statHeld(int fd, struct stat& into) {
    struct statx seen {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_BASIC_STATS, &seen) != 0)
        return -1;
    into = {};
    into.st_dev = makedev(seen.stx_dev_major, seen.stx_dev_minor);
    into.st_ino = seen.stx_ino;
    into.st_mode = seen.stx_mode;
    into.st_nlink = seen.stx_nlink;
    into.st_uid = seen.stx_uid;
    into.st_gid = seen.stx_gid;
    into.st_rdev = makedev(seen.stx_rdev_major, seen.stx_rdev_minor);
    into.st_size = static_cast<off_t>(seen.stx_size);
    into.st_blksize = static_cast<blksize_t>(seen.stx_blksize);
    into.st_blocks = static_cast<blkcnt_t>(seen.stx_blocks);
    into.st_atim = {seen.stx_atime.tv_sec, seen.stx_atime.tv_nsec};
    into.st_mtim = {seen.stx_mtime.tv_sec, seen.stx_mtime.tv_nsec};
    into.st_ctim = {seen.stx_ctime.tv_sec, seen.stx_ctime.tv_nsec};
    return 0;
}

ChildLock& ChildLock::operator=(ChildLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

ChildLock::~ChildLock() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// When process `pid` started (clock ticks since boot, from its stat), 0 when
// it has ended (a zombie too) or cannot be read: with its id, what tells it
// from a later process given the same id.
unsigned long long processStartTime(pid_t pid) {
    char text[1024];
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return 0;
    text[got] = '\0';
    // The name in parentheses may hold anything; the start time is the 20th field after it.
    const char* field = std::strrchr(text, ')');
    if (field == nullptr || field[1] != ' ' || field[2] == 'Z' || field[2] == 'X') return 0;
    for (int skipped = 0; field != nullptr && skipped < 20; ++skipped) field = std::strchr(field + 1, ' ');
    return field != nullptr ? std::strtoull(field + 1, nullptr, 10) : 0;
}

// Whether the lock `fd` names a child left behind that has not ended yet.
// The lock alone does not tell: an exit closes the lock's file before the
// last close of a device has ended its wait, so the child that marked it may
// still wait where no signal reaches it after the lock is free.
bool markedChildStillWaits(int fd) {
    char text[64] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got < static_cast<ssize_t>(leftBehindMark.size()) ||
        std::string_view(text, leftBehindMark.size()) != leftBehindMark)
        return false;
    char* end = nullptr;
    const long pid = std::strtol(text + leftBehindMark.size(), &end, 10);
    if (end == text + leftBehindMark.size() || pid <= 0 || *end != ' ') return false;
    const unsigned long long started = std::strtoull(end + 1, nullptr, 10);
    return started != 0 && processStartTime(static_cast<pid_t>(pid)) == started;
}

}  // namespace

int openRootsFolder(int parent, const char* name, const std::string& path, mode_t mode, bool create,
                    std::string& why) {
    constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int folder = ::openat(parent, name, folderFlags);
    bool made = false;
    if (folder < 0 && errno == ENOENT && create) {
        // Made by another request meanwhile: that one is opened.
        made = ::mkdirat(parent, name, mode) == 0;
        if (!made && errno != EEXIST) {
            why = path + ": " + std::strerror(errno);
            return -1;
        }
        folder = ::openat(parent, name, folderFlags);
    }
    struct stat seen {};
    if (folder < 0 || ::fstat(folder, &seen) != 0) {
        why = path + ": " + std::strerror(errno);
        if (folder >= 0) ::close(folder);
        return -1;
    }
    // A folder made under a umask, or by an earlier version with other
    // rights, gets `mode` now; one made here is root's group's too.
    if (seen.st_uid != 0 || (seen.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
        (made && seen.st_gid != 0 && ::fchown(folder, 0, 0) != 0) ||
        ((seen.st_mode & 07777) != mode && ::fchmod(folder, mode) != 0)) {
        why = path + ": not a folder that only root may change";
        ::close(folder);
        return -1;
    }
    return folder;
}

ChildLock lockForChild(const std::string& name, int seconds, std::string& why) {
    const std::string path = std::string(childLockFolder) + "/" + name;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        why = path + ": not a single file name";
        return ChildLock();
    }
    const int run = ::open("/run", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (run < 0) {
        why = std::string("/run: ") + std::strerror(errno);
        return ChildLock();
    }
    const int lumbra = openRootsFolder(run, "lumbra", helperRunFolder, helperRunFolderMode, true, why);
    ::close(run);
    if (lumbra < 0) return ChildLock();
    const int folder = openRootsFolder(lumbra, "child-locks", childLockFolder, 0700, true, why);
    ::close(lumbra);
    if (folder < 0) return ChildLock();
    ChildLock lock = lockInFolder(folder, path, name, seconds, why);
    ::close(folder);
    return lock;
}

int openLockFile(int folder, const std::string& name) {
    return ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
}

bool isOwnRegularFile(int fd) {
    struct stat seen {};
    return ::fstat(fd, &seen) == 0 && S_ISREG(seen.st_mode) && seen.st_uid == ::geteuid();
}

ChildLock lockInFolder(int folder, const std::string& path, const std::string& name, int seconds, std::string& why,
                       bool* leftBehind) {
    if (leftBehind != nullptr) *leftBehind = false;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        why = path + ": not a single file name";
        return ChildLock();
    }
    int fd = openLockFile(folder, name);
    const int openError = errno;
    // A bounded child keeps only descriptors above standard error.
    if (fd >= 0 && fd <= 2) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = moved;
    }
    if (fd < 0) {
        why = path + ": " + std::strerror(openError);
        return ChildLock();
    }
    ChildLock lock(fd);
    if (!isOwnRegularFile(fd)) {
        why = path + ": not a file of this user's";
        return ChildLock();
    }
    // A child of another request ends within its bound, or is let go at it
    // and marks the lock; the wait goes a little beyond that bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 1);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            why = path + ": " + std::strerror(errno);
            return ChildLock();
        }
        char mark[leftBehindMark.size()] = {};
        if (::pread(fd, mark, sizeof mark, 0) == static_cast<ssize_t>(sizeof mark) &&
            std::string_view(mark, sizeof mark) == leftBehindMark) {
            if (leftBehind != nullptr) *leftBehind = true;
            why = "the check of an earlier request still waits on a file system that does not answer, holding " +
                  path + "; no other is started before it ends";
            return ChildLock();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            why = "the check of another request did not end within " + std::to_string(seconds + 1) +
                  " s, holding " + path;
            return ChildLock();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (leftBehind != nullptr && markedChildStillWaits(fd)) {
        if (leftBehind != nullptr) *leftBehind = true;
        why = "the check of an earlier request still waits on a file system that does not answer, holding " +
              path + "; no other is started before it ends";
        return ChildLock();
    }
    // The mark of a child that has ended since goes.
    if (::ftruncate(fd, 0) != 0) {
        why = path + ": " + std::strerror(errno);
        return ChildLock();
    }
    return lock;
}

int childLockDescriptor() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    constexpr rlim_t widest = 1024;
    return static_cast<int>(std::min(limit.rlim_cur, widest)) - 1;
}

namespace {

// Where a forked child that keeps descriptors up to `highestKept` takes its
// lock: childLockDescriptor, or just above what it keeps when that lies
// higher (a process with a thousand descriptors open under a large limit);
// -1 when the limit leaves no number above them.
int childLockDescriptorAbove(int highestKept) {
    rlimit limit{};
    if (highestKept < 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    const int usual = childLockDescriptor();
    if (usual > highestKept) return usual;
    if (limit.rlim_cur != RLIM_INFINITY && static_cast<rlim_t>(highestKept) + 1 >= limit.rlim_cur) return -1;
    return highestKept + 1;
}

// Every message of a child starts with this byte, so that an empty answer
// (a child that died before it sent anything) cannot pass for one.
constexpr std::uint8_t childMessageMark = 0xA5;

// The state the kernel gives for process `pid` ('R', 'S', 'D', 'Z' ...), or
// 0 when it cannot be read.
char processState(pid_t pid) {
    char text[512];
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t got = ::read(fd, text, sizeof text);
    ::close(fd);
    if (got <= 0) return 0;
    // The name in parentheses may hold anything; the state follows the last ")".
    const std::string_view stat(text, static_cast<std::size_t>(got));
    const std::size_t close = stat.rfind(')');
    return close != std::string_view::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

// A child stuck in a file system that does not answer cannot be reaped until
// it does. One that did not answer within its bound is killed and waited for
// while it is on its way out (a busy machine may take a while to end it), up
// to `seconds`; one seen waiting where no signal reaches it (state D) for a
// while on end is left behind, and its lock, if any, marked so. One that
// answered is only on its way out: it is waited for, up to `seconds`, and
// never marked. True when the child has ended and was reaped.
bool letGo(pid_t child, const ChildLock* lock, bool answered, int seconds) {
    ::kill(child, SIGKILL);
    // A process on its way out may pass through short uninterruptible waits
    // of its own; one stuck in a file system stays there.
    constexpr auto stuckFor = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(seconds);
    bool waiting = false;
    auto waitingSince = start;
    for (;;) {
        const pid_t ended = ::waitpid(child, nullptr, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        if (!answered) {
            if (processState(child) != 'D') {
                waiting = false;
            } else if (!waiting) {
                waiting = true;
                waitingSince = now;
            } else if (now - waitingSince >= stuckFor) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Unmarked, the next request waits out its bound and is refused then.
    if (!answered && lock != nullptr && *lock) {
        const std::string mark = std::string(leftBehindMark) + std::to_string(child) + " " +
                                 std::to_string(processStartTime(child)) + "\n";
        const ssize_t marked = ::pwrite(lock->fd(), mark.data(), mark.size(), 0);
        (void)marked;
    }
    return false;
}

// In the child: nothing of the parent's but `keep` stays open, not even
// standard output (a child left behind in a file system must not keep a
// reader waiting). `keep` is sorted, every entry above 2.
void closeAllBut(const std::vector<int>& keep) {
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd <= 2 && nothing >= 0; ++fd) ::dup2(nothing, fd);
    int from = 3;
    for (const int kept : keep) {
        if (kept < from) continue;
        if (kept > from) ::close_range(static_cast<unsigned>(from), static_cast<unsigned>(kept - 1), 0);
        from = kept + 1;
    }
    ::close_range(static_cast<unsigned>(from), ~0U, 0);
}

// In the child: the caller's ids, then no tracing and no core (the id change
// itself sets the dumpable flag to fs.suid_dumpable, so it is cleared after).
// With `readsEveryFolder`, CAP_DAC_READ_SEARCH alone is kept through the
// change of ids (PR_SET_KEEPCAPS), then made effective.
bool becomeCaller(const CallerIds& caller) {
    if (caller.readsEveryFolder && ::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return false;
    if (::setgroups(caller.groups.size(), caller.groups.data()) != 0 ||
        ::setresgid(caller.gid, caller.gid, caller.gid) != 0 || ::setresuid(caller.uid, caller.uid, caller.uid) != 0 ||
        ::geteuid() != caller.uid || ::getegid() != caller.gid)
        return false;
    if (!caller.readsEveryFolder) return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    sets[CAP_TO_INDEX(CAP_DAC_READ_SEARCH)].effective = CAP_TO_MASK(CAP_DAC_READ_SEARCH);
    sets[CAP_TO_INDEX(CAP_DAC_READ_SEARCH)].permitted = CAP_TO_MASK(CAP_DAC_READ_SEARCH);
    return ::syscall(SYS_capset, &header, sets) == 0 && ::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) == 0;
}

}  // namespace

namespace {

// The wait for the one message of `child` on `channel` (this side of the
// socket pair, closed here), bounded by `seconds`.
ChildAnswer awaitChildAnswer(pid_t child, int channel, int seconds, const ChildLock* lock) {
    ChildAnswer result;
    // The child may run with the caller's ids, who may stop it, or wait on a
    // file system that never answers. The wait here ends at the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int ready = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd answer{channel, POLLIN, 0};
        ready = ::poll(&answer, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready >= 0 || errno != EINTR) break;
    }
    if (ready <= 0) {
        result.timedOut = ready == 0;
        result.error = ready < 0 ? errno : 0;
        ::close(channel);
        if (!letGo(child, lock, false, seconds)) result.leftBehind = child;
        return result;
    }
    auto message = receiveDescriptor(channel);
    ::close(channel);
    if (!letGo(child, lock, !message.data.empty(), seconds)) result.leftBehind = child;
    if (message.failed && !message.data.empty()) {
        // The answer came, but its descriptor found no free number below the limit of open files.
        result.error = EMFILE;
        return result;
    }
    if (message.data.empty() || message.data.front() != childMessageMark) {
        if (message.fd >= 0) ::close(message.fd);
        result.error = EIO;
        return result;
    }
    result.answered = true;
    result.data.assign(message.data.begin() + 1, message.data.end());
    result.fd = message.fd;
    return result;
}

}  // namespace

void closeAboveChildLock(int highestKept) {
    const int lock = childLockDescriptor();
    const auto from = static_cast<unsigned>(highestKept + 1);
    if (lock > highestKept) {
        if (lock > highestKept + 1) ::close_range(from, static_cast<unsigned>(lock - 1), 0);
        ::close_range(static_cast<unsigned>(lock) + 1, ~0U, 0);
    } else {
        ::close_range(from, ~0U, 0);
    }
}

ssize_t sendChildMessage(int socketFd, ChildMessage message) {
    message.data.insert(message.data.begin(), childMessageMark);
    return sendDescriptor(socketFd, message.data, message.fd);
}

ChildAnswer runInBoundedChild(const std::optional<CallerIds>& caller, std::span<const int> keep,
                              const std::function<ChildMessage()>& work, int seconds, const ChildLock* lock) {
    ChildAnswer result;
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
        result.error = errno;
        return result;
    }
    int highest = channel[1];
    for (const int fd : keep) highest = std::max(highest, fd);
    const int lockDescriptor = childLockDescriptorAbove(highest);
    if (lock != nullptr && *lock && lockDescriptor < 0) {
        // No number above what the child keeps is left under the limit of open files for the lock.
        ::close(channel[0]);
        ::close(channel[1]);
        result.error = EMFILE;
        return result;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        result.error = errno;
        ::close(channel[0]);
        ::close(channel[1]);
        return result;
    }
    if (child == 0) {
        int answer = channel[1];
        if (answer <= 2) answer = ::fcntl(answer, F_DUPFD_CLOEXEC, 3);
        std::vector<int> kept(keep.begin(), keep.end());
        kept.push_back(answer);
        const int highestKept = *std::max_element(kept.begin(), kept.end());
        if (lock != nullptr && *lock) kept.push_back(lock->fd());
        std::sort(kept.begin(), kept.end());
        closeAllBut(kept);
        // The lock goes above every descriptor the work opens: an exit closes
        // descriptors in order, and the lock must outlast the last close of a
        // device, which may wait where no signal reaches it.
        if (lock != nullptr && *lock && (lockDescriptor <= highestKept || ::dup2(lock->fd(), lockDescriptor) < 0))
            ::_exit(1);
        if ((caller && !becomeCaller(*caller)) || ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 ||
            ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0)
            ::_exit(1);
        ::_exit(sendChildMessage(answer, work()) > 0 ? 0 : 1);
    }
    ::close(channel[1]);
    return awaitChildAnswer(child, channel[0], seconds, lock);
}

ChildAnswer runProgramInBoundedChild(const std::string& program, const std::vector<std::string>& arguments,
                                     std::span<const int> pass, int seconds, const ChildLock* lock) {
    ChildAnswer result;
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
        result.error = errno;
        return result;
    }
    // A descriptor the child gets that lies where another one is given is
    // first moved above those numbers, so that no dup2 meets its own target;
    // the lock's number, the highest, is given last. Only those are moved: a
    // small limit of open files leaves little room for copies.
    constexpr int firstPassed = 4;
    const int lastPassed = firstPassed + static_cast<int>(pass.size()) - 1;
    const int lockDescriptor = childLockDescriptor();
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // What first went wrong on the way, as a limit of open files too low to work under (EMFILE) most likely is.
    int setupError = nothing < 0 ? errno : 0;
    std::vector<int> moved;
    const auto above = [&](int fd) {
        if (fd > lastPassed && fd != lockDescriptor) return fd;
        const int copy = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, lastPassed + 1) : -1;
        if (copy < 0 && setupError == 0) setupError = fd >= 0 ? errno : EBADF;
        moved.push_back(copy);
        return copy;
    };
    const int answer = above(channel[1]);
    std::vector<int> passed;
    for (const int fd : pass) passed.push_back(above(fd));
    const int locked = lock != nullptr && *lock ? above(lock->fd()) : -1;
    const auto closeMoved = [&] {
        for (const int fd : moved)
            if (fd >= 0) ::close(fd);
        if (nothing >= 0) ::close(nothing);
        ::close(channel[1]);
    };
    // A limit that leaves no room above the passed descriptors cannot keep the lock outlasting the work.
    const bool roomForLock = lock == nullptr || !*lock || lockDescriptor > lastPassed;
    const bool ready = nothing >= 0 && answer >= 0 && std::find(passed.begin(), passed.end(), -1) == passed.end() &&
                       (lock == nullptr || !*lock || locked >= 0) && roomForLock;
    posix_spawn_file_actions_t actions;
    bool actionsMade = false;
    int failure = ready ? 0 : setupError != 0 ? setupError : !roomForLock ? EMFILE : EBADF;
    if (ready && (failure = ::posix_spawn_file_actions_init(&actions)) == 0) {
        actionsMade = true;
        for (int fd = 0; fd <= 2 && failure == 0; ++fd) failure = ::posix_spawn_file_actions_adddup2(&actions, nothing, fd);
        if (failure == 0) failure = ::posix_spawn_file_actions_adddup2(&actions, answer, 3);
        int next = firstPassed;
        for (std::size_t index = 0; index < passed.size() && failure == 0; ++index)
            failure = ::posix_spawn_file_actions_adddup2(&actions, passed[index], next++);
        if (locked < 0) {
            if (failure == 0) failure = ::posix_spawn_file_actions_addclosefrom_np(&actions, next);
        } else {
            if (failure == 0) failure = ::posix_spawn_file_actions_adddup2(&actions, locked, lockDescriptor);
            for (int fd = next; fd < lockDescriptor && failure == 0; ++fd)
                failure = ::posix_spawn_file_actions_addclose(&actions, fd);
            // No spawn action may name a descriptor at or past the limit: one opened
            // there before the limit was lowered is closed by the program itself.
            if (failure == 0 && lockDescriptor + 1 < ::getdtablesize())
                failure = ::posix_spawn_file_actions_addclosefrom_np(&actions, lockDescriptor + 1);
        }
    }
    pid_t child = -1;
    if (failure == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        char* noEnvironment[] = {nullptr};
        failure = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), noEnvironment);
    }
    if (actionsMade) ::posix_spawn_file_actions_destroy(&actions);
    closeMoved();
    if (failure != 0) {
        result.error = failure;
        ::close(channel[0]);
        return result;
    }
    return awaitChildAnswer(child, channel[0], seconds, lock);
}

namespace {

// What the child of an open tells besides the descriptor: how its open ended.
enum class OpenOutcome : std::uint8_t { opened = 0, refused = 1, failed = 2 };

ChildMessage openMessage(OpenOutcome outcome, int error, int fd) {
    ChildMessage message{std::vector<std::uint8_t>(1 + sizeof error), fd};
    message.data[0] = static_cast<std::uint8_t>(outcome);
    std::memcpy(message.data.data() + 1, &error, sizeof error);
    return message;
}

// The child's answer as `result`'s timeout, refusal or error: true, with the
// descriptor still in `answer`, only when the child opened.
bool takeOpenAnswer(const ChildAnswer& answer, CheckedOpen& result) {
    if (!answer.answered) {
        result.timedOut = answer.timedOut;
        result.error = answer.timedOut ? 0 : (answer.error != 0 ? answer.error : EIO);
        return false;
    }
    int childError = EIO;
    const bool whole = answer.data.size() == 1 + sizeof childError;
    if (whole) std::memcpy(&childError, answer.data.data() + 1, sizeof childError);
    const auto outcome = answer.data.empty() ? OpenOutcome::failed : static_cast<OpenOutcome>(answer.data[0]);
    if (answer.fd < 0 || outcome != OpenOutcome::opened) {
        if (answer.fd >= 0) ::close(answer.fd);
        result.refused = outcome == OpenOutcome::refused && whole;
        result.error = result.refused ? 0 : (childError != 0 ? childError : EIO);
        return false;
    }
    return true;
}

}  // namespace

CheckedOpen openCheckedAs(const CallerIds& caller, int directory, const std::string& path, int flags,
                          const std::function<bool(const struct stat&)>& accept, int seconds, std::uint64_t resolve,
                          const ChildLock* lock) {
    CheckedOpen result;
    const int keep[] = {directory};
    const auto answer = runInBoundedChild(
        caller, directory >= 0 ? std::span<const int>(keep) : std::span<const int>(),
        [&] {
            const CheckedOpen opened = openChecked(directory, path, flags, accept, resolve);
            const auto outcome = opened.fd >= 0 ? OpenOutcome::opened
                                                : opened.refused ? OpenOutcome::refused : OpenOutcome::failed;
            return openMessage(outcome, opened.error, opened.fd);
        },
        seconds, lock);
    if (!takeOpenAnswer(answer, result)) return result;
    if (statHeld(answer.fd, result.seen) != 0 || !accept(result.seen)) {
        ::close(answer.fd);
        result.refused = true;
        return result;
    }
    result.fd = answer.fd;
    return result;
}

CheckedOpen openResolvedBounded(const CheckedOpen& found, int flags, int seconds, const ChildLock* lock,
                                const std::optional<CallerIds>& opener) {
    CheckedOpen result;
    result.seen = found.seen;
    if (found.fd < 0) {
        result.error = found.error != 0 ? found.error : EBADF;
        return result;
    }
    const int keep[] = {found.fd};
    const auto answer = runInBoundedChild(
        opener, keep,
        [&] {
            bool changed = false;
            const int fd = openSameInode(found.fd, found.seen, flags, changed);
            const int error = fd < 0 && !changed ? errno : 0;
            const auto outcome = fd >= 0 ? OpenOutcome::opened : changed ? OpenOutcome::refused : OpenOutcome::failed;
            return openMessage(outcome, error, fd);
        },
        seconds, lock);
    if (!takeOpenAnswer(answer, result)) return result;
    // Asked of what the kernel holds: nothing reaches the file system again.
    struct stat opened {};
    if (statHeld(answer.fd, opened) != 0 || opened.st_dev != found.seen.st_dev || opened.st_ino != found.seen.st_ino ||
        opened.st_rdev != found.seen.st_rdev) {
        ::close(answer.fd);
        result.refused = true;
        return result;
    }
    result.fd = answer.fd;
    return result;
}

}  // namespace platform
