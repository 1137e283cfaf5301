#include "Platform/Devices/CheckedOpen.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "Platform/Process/DescriptorPassing.hpp"

namespace platform {

CheckedOpen openChecked(int directory, const std::string& path, int flags,
                        const std::function<bool(const struct stat&)>& accept) {
    CheckedOpen result;
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long found = ::syscall(SYS_openat2, directory, path.c_str(), &how, sizeof how);
    if (found < 0) {
        result.error = errno;
        return result;
    }
    const int pathOnly = static_cast<int>(found);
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
    // The magic link leads to the inode that was judged, whatever the path
    // names by now.
    const std::string same = "/proc/self/fd/" + std::to_string(pathOnly);
    const int fd = ::open(same.c_str(), flags | O_CLOEXEC);
    const int openError = errno;
    ::close(pathOnly);
    if (fd < 0) {
        result.error = openError;
        return result;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != result.seen.st_dev || opened.st_ino != result.seen.st_ino ||
        opened.st_rdev != result.seen.st_rdev) {
        ::close(fd);
        result.refused = true;
        return result;
    }
    result.fd = fd;
    return result;
}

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

namespace {

// What the child tells besides the descriptor: how its open ended.
enum class ChildAnswer : std::uint8_t { opened = 0, refused = 1, failed = 2 };

[[noreturn]] void answerAndExit(int channel, ChildAnswer answer, int error, int fd) {
    std::uint8_t message[1 + sizeof error];
    message[0] = static_cast<std::uint8_t>(answer);
    std::memcpy(message + 1, &error, sizeof error);
    ::_exit(sendDescriptor(channel, {message, sizeof message}, fd) > 0 ? 0 : 1);
}

// A child stuck in a file system that does not answer cannot be reaped until
// it does; it is killed and, when it does not go at once, left behind.
void letGo(pid_t child) {
    ::kill(child, SIGKILL);
    for (int attempt = 0; attempt < 20; ++attempt) {
        const pid_t ended = ::waitpid(child, nullptr, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

CheckedOpen openCheckedAs(const CallerIds& caller, int directory, const std::string& path, int flags,
                          const std::function<bool(const struct stat&)>& accept, int seconds) {
    CheckedOpen result;
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
        result.error = errno;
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
        // Nothing of the parent's but the answer channel and `directory` goes
        // along to a process of the caller's ids, not even standard output: a
        // child left behind in a file system must not keep a reader waiting.
        const int keep = channel[1];
        const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int fd = 0; fd <= 2 && nothing >= 0; ++fd) ::dup2(nothing, fd);
        int from = 3;
        for (const int kept : {std::min(keep, directory), std::max(keep, directory)}) {
            if (kept < from) continue;
            if (kept > from) ::close_range(static_cast<unsigned>(from), static_cast<unsigned>(kept - 1), 0);
            from = kept + 1;
        }
        ::close_range(static_cast<unsigned>(from), ~0U, 0);
        if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 ||
            ::setgroups(caller.groups.size(), caller.groups.data()) != 0 ||
            ::setresgid(caller.gid, caller.gid, caller.gid) != 0 || ::setresuid(caller.uid, caller.uid, caller.uid) != 0 ||
            ::geteuid() != caller.uid || ::getegid() != caller.gid)
            answerAndExit(keep, ChildAnswer::failed, EPERM, -1);
        const CheckedOpen opened = openChecked(directory, path, flags, accept);
        if (opened.fd >= 0) answerAndExit(keep, ChildAnswer::opened, 0, opened.fd);
        answerAndExit(keep, opened.refused ? ChildAnswer::refused : ChildAnswer::failed, opened.error, -1);
    }
    ::close(channel[1]);

    // The child runs with the caller's ids: the caller may stop it, and the
    // file system it walks may be his. The wait ends at the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int ready = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd answer{channel[0], POLLIN, 0};
        ready = ::poll(&answer, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready >= 0 || errno != EINTR) break;
    }
    if (ready <= 0) {
        result.timedOut = ready == 0;
        result.error = ready < 0 ? errno : 0;
        ::close(channel[0]);
        letGo(child);
        return result;
    }
    const auto message = receiveDescriptor(channel[0]);
    ::close(channel[0]);
    letGo(child);
    int childError = EIO;
    if (message.data.size() == 1 + sizeof childError)
        std::memcpy(&childError, message.data.data() + 1, sizeof childError);
    const auto answer = message.data.empty() ? ChildAnswer::failed : static_cast<ChildAnswer>(message.data[0]);
    if (message.fd < 0 || answer != ChildAnswer::opened) {
        if (message.fd >= 0) ::close(message.fd);
        result.refused = answer == ChildAnswer::refused && message.data.size() == 1 + sizeof childError;
        result.error = result.refused ? 0 : (childError != 0 ? childError : EIO);
        return result;
    }
    if (::fstat(message.fd, &result.seen) != 0 || !accept(result.seen)) {
        ::close(message.fd);
        result.refused = true;
        return result;
    }
    result.fd = message.fd;
    return result;
}

}  // namespace platform
