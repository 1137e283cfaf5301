#include "Platform/Devices/DeviceChild.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>
#include <string_view>

#include "LumbraBuildInfo.hpp"
#include "Platform/Devices/DiskToolAdapter.hpp"
#include "Platform/Process/ChildProcess.hpp"

namespace platform {

namespace {

constexpr const char* childFileName = "lumbra-device-child";

// The flags an open may ask for besides O_RDONLY: never one that writes.
int readOnlyFlags(int flags) { return O_RDONLY | O_CLOEXEC | O_NOCTTY | (flags & (O_NONBLOCK | O_DIRECT)); }

// The answer of an open: whether it opened, and the errno when not.
ChildMessage openAnswer(int fd) {
    const int error = fd < 0 ? errno : 0;
    ChildMessage message{std::vector<std::uint8_t>(1 + sizeof error), fd};
    message.data[0] = fd >= 0 ? 1 : 0;
    std::memcpy(message.data.data() + 1, &error, sizeof error);
    return message;
}

BoundedOpen openFromAnswer(const ChildAnswer& answer, const struct stat& expected) {
    BoundedOpen result;
    if (!answer.answered) {
        result.timedOut = answer.timedOut;
        result.error = answer.timedOut ? ETIMEDOUT : (answer.error != 0 ? answer.error : EIO);
        return result;
    }
    int error = EIO;
    if (answer.data.size() == 1 + sizeof error) std::memcpy(&error, answer.data.data() + 1, sizeof error);
    struct stat opened {};
    if (answer.fd < 0 || answer.data.empty() || answer.data[0] != 1 || ::fstat(answer.fd, &opened) != 0 ||
        opened.st_rdev != expected.st_rdev || (opened.st_mode & S_IFMT) != (expected.st_mode & S_IFMT)) {
        if (answer.fd >= 0) ::close(answer.fd);
        // A device that changed between the look and the open is not the one asked for.
        result.error = answer.fd >= 0 ? ENXIO : (error != 0 ? error : EIO);
        return result;
    }
    result.fd = answer.fd;
    return result;
}

// Children left behind, reaped once they end: their lock speaks for them meanwhile.
std::mutex& leftBehindLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<pid_t>& leftBehind() {
    static auto* children = new std::vector<pid_t>;
    return *children;
}

void reapEnded() {
    const std::lock_guard guard(leftBehindLock());
    std::erase_if(leftBehind(), [](pid_t child) {
        const pid_t ended = ::waitpid(child, nullptr, WNOHANG);
        return ended == child || (ended < 0 && errno == ECHILD);
    });
}

void keepForReaping(pid_t child) {
    const std::lock_guard guard(leftBehindLock());
    leftBehind().push_back(child);
}

// The open's bound, given to a device that does not answer (nothing waits on
// it then: the open is a child's), or to a child left behind by an earlier one.
BoundedOpen openInChild(const std::vector<std::string>& arguments, std::span<const int> pass,
                        const struct stat& device, int flags, int seconds) {
    reapEnded();
    // An open asked for while a probe of the device is under way waits for
    // that probe, within the open's own bound: never two children of one
    // device in the kernel at once. One asked while a child left behind
    // waits on the device would only wait beside it, and is refused at once,
    // as is one whose bound the probe outlasts.
    const auto start = std::chrono::steady_clock::now();
    std::string why;
    bool leftBehind = false;
    const ChildLock lock = lockForDeviceChild(device.st_rdev, std::max(seconds - 1, 0), why, leftBehind);
    const int lockError = errno;
    if (leftBehind) return BoundedOpen{-1, ETIMEDOUT, true};
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    if (!lock && !why.empty()) {
        if (waited.count() >= std::max(seconds - 1, 0)) return BoundedOpen{-1, ETIMEDOUT, true};
        // The lock's file could not be had: no descriptor left under the limit of open files, most likely.
        return BoundedOpen{-1, lockError == EMFILE || lockError == ENFILE ? lockError : EIO, false};
    }
    // What is left of the bound after the wait for the lock.
    seconds = std::max(1, seconds - static_cast<int>(waited.count()));
    const std::string& program = deviceChildProgram();
    ChildAnswer answer;
    if (!program.empty()) {
        answer = runProgramInBoundedChild(program, arguments, pass, seconds, lock ? &lock : nullptr);
    } else {
        const std::string path = arguments.back();
        const int reopened = pass.empty() ? -1 : pass.front();
        answer = runInBoundedChild(
            std::nullopt, pass,
            [&] {
                if (reopened >= 0) {
                    const std::string self = "/proc/self/fd/" + std::to_string(reopened);
                    return openAnswer(::open(self.c_str(), readOnlyFlags(flags)));
                }
                return openAnswer(::open(path.c_str(), readOnlyFlags(flags)));
            },
            seconds, lock ? &lock : nullptr);
    }
    if (answer.leftBehind > 0) keepForReaping(answer.leftBehind);
    return openFromAnswer(answer, device);
}

// Whether the folder `folder` is this user's and no one else may change it.
bool onlyThisUserMayChange(int folder) {
    struct stat seen {};
    return ::fstat(folder, &seen) == 0 && seen.st_uid == ::geteuid() && (seen.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The run-time folder named by XDG_RUNTIME_DIR when it is this user's own,
// else -1. One handed on by another user (su without -, sudo -E) holds that
// user's locks: taking, clearing or making one there is not ours to do.
int ownRuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return -1;
    const int folder = ::open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0 && !onlyThisUserMayChange(folder)) {
        ::close(folder);
        return -1;
    }
    return folder;
}

// The lock folder of this user's device children, or -1 (and `why`).
int deviceLockFolder(std::string& why) {
    int folder = ownRuntimeFolder();
    const std::string runtime = folder >= 0 ? std::getenv("XDG_RUNTIME_DIR") : "";
    for (const char* name : {"lumbra", "device-locks"}) {
        if (folder < 0) break;
        int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0 && errno == ENOENT && (::mkdirat(folder, name, 0700) == 0 || errno == EEXIST))
            inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) why = runtime + "/lumbra/device-locks: " + std::strerror(errno);
        ::close(folder);
        folder = inner;
    }
    if (folder >= 0 && !onlyThisUserMayChange(folder)) {
        ::close(folder);
        why = runtime + "/lumbra/device-locks: not a folder that only this user may change";
        return -1;
    }
    return folder;
}

// The folder of the locks of `device`'s children and the lock's name and
// path there, or -1 when this user has none (`why` empty) or it is not fit
// (`why` says so).
int lockFolderFor(dev_t device, std::string& name, std::string& path, std::string& why) {
    name = "block-" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    why.clear();
    if (::geteuid() != 0) {
        // Without a folder of its own the user's processes share no lock:
        // each keeps to one child per device by itself.
        path = "device-locks/" + name;
        return deviceLockFolder(why);
    }
    // Root keeps one folder, whatever its environment names: su - and sudo
    // give it two run-time folders or none (and two folders, two children
    // waiting on one device), and one handed on by a user, or served by his
    // FUSE server, answers its questions as he likes.
    path = std::string(childLockFolder) + "/" + name;
    const int run = ::open("/run", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (run < 0) {
        why = std::string("/run: ") + std::strerror(errno);
        return -1;
    }
    const int lumbra = openRootsFolder(run, "lumbra", helperRunFolder, helperRunFolderMode, true, why);
    ::close(run);
    const int folder = lumbra < 0 ? -1 : openRootsFolder(lumbra, "child-locks", childLockFolder, 0700, true, why);
    if (lumbra >= 0) ::close(lumbra);
    return folder;
}

}  // namespace

const std::string& deviceChildProgram() {
    static const std::string program = [] {
        // A build folder (its CMake cache beside the program) keeps the
        // child it built beside the program; an installed program takes
        // the installed child, never a file that happens to lie beside it.
        char self[4096];
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (length > 0) {
            const std::string_view path(self, static_cast<std::size_t>(length));
            const auto slash = path.rfind('/');
            if (slash != std::string_view::npos) {
                const std::string folder(path.substr(0, slash + 1));
                struct stat cache {};
                if (::stat((folder + "CMakeCache.txt").c_str(), &cache) == 0 && S_ISREG(cache.st_mode)) {
                    const std::string beside = folder + childFileName;
                    return isExecutableFile(beside) ? beside : std::string();
                }
            }
        }
        const std::string installed = lumbra::buildinfo::deviceChildInstallPath;
        return isExecutableFile(installed) ? installed : std::string();
    }();
    return program;
}

ChildLock lockForDeviceChild(dev_t device, int seconds, std::string& why, bool& leftBehind) {
    leftBehind = false;
    std::string name;
    std::string path;
    const int folder = lockFolderFor(device, name, path, why);
    if (folder < 0) {
        // Without a fit folder each process keeps to one child per device by itself.
        why.clear();
        return ChildLock();
    }
    ChildLock lock = lockInFolder(folder, path, name, seconds, why, &leftBehind);
    ::close(folder);
    return lock;
}

int deviceLockFile(dev_t device) {
    std::string name;
    std::string path;
    std::string why;
    const int folder = lockFolderFor(device, name, path, why);
    if (folder < 0) return -1;
    int fd = openLockFile(folder, name);
    ::close(folder);
    if (fd >= 0 && !isOwnRegularFile(fd)) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

BoundedOpen openDeviceBounded(const std::string& path, int flags, int seconds) {
    struct stat seen {};
    // A stat asks the folder, never the device.
    if (::stat(path.c_str(), &seen) != 0 || !S_ISBLK(seen.st_mode)) {
        const int fd = ::open(path.c_str(), readOnlyFlags(flags));
        return BoundedOpen{fd, fd < 0 ? errno : 0, false};
    }
    return openInChild({"open", std::to_string(readOnlyFlags(flags)), path}, {}, seen, flags, seconds);
}

BoundedOpen reopenDeviceBounded(int fd, int flags, int seconds) {
    struct stat seen {};
    if (::fstat(fd, &seen) != 0) return BoundedOpen{-1, errno, false};
    if (!S_ISBLK(seen.st_mode)) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const int reopened = ::open(self.c_str(), readOnlyFlags(flags));
        if (reopened < 0) return BoundedOpen{-1, errno, false};
        struct stat again {};
        if (::fstat(reopened, &again) != 0 || again.st_dev != seen.st_dev || again.st_ino != seen.st_ino) {
            ::close(reopened);
            return BoundedOpen{-1, ENXIO, false};
        }
        return BoundedOpen{reopened, 0, false};
    }
    const int pass[] = {fd};
    return openInChild({"reopen", std::to_string(readOnlyFlags(flags))}, pass, seen, flags, seconds);
}

int deviceChildMain(int argc, char** argv) {
    constexpr int answerFd = 3;
    constexpr int reopenedFd = 4;
    const std::string_view command = argc > 1 ? argv[1] : "";
    // Only the answer socket, the descriptor given and the lock stay open.
    closeAboveChildLock(command == "reopen" ? reopenedFd : answerFd);
    ChildMessage message;
    if (command == "probe" && argc == 3) {
        message = fileSystemProbeMessage(argv[2]);
    } else if ((command == "open" && argc == 4) || (command == "reopen" && argc == 3)) {
        char* end = nullptr;
        const long flags = std::strtol(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0') return 2;
        const std::string path = command == "open" ? std::string(argv[3]) : "/proc/self/fd/" + std::to_string(reopenedFd);
        message = openAnswer(::open(path.c_str(), readOnlyFlags(static_cast<int>(flags))));
    } else {
        return 2;
    }
    return sendChildMessage(answerFd, std::move(message)) > 0 ? 0 : 1;
}

}  // namespace platform
