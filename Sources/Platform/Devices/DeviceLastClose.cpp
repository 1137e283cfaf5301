#include "Platform/Devices/DeviceLastClose.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Devices/CheckedOpen.hpp"

namespace platform {

namespace {

struct LeftDevice {
    int lock = -1;
    std::vector<int> descriptors;
};

/// A descriptor number given as text: an open descriptor above standard error, or -1.
int descriptorArgument(std::string_view text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos) return -1;
    const int fd = std::atoi(std::string(text).c_str());
    return fd > STDERR_FILENO && ::fcntl(fd, F_GETFD) >= 0 ? fd : -1;
}

/// "<lock>:<descriptor>[,<descriptor>...]": the lock a regular file (or "-"), each descriptor a block device.
bool parseDevice(std::string_view text, LeftDevice& device) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    struct stat seen {};
    const std::string_view lock = text.substr(0, colon);
    if (lock != "-") {
        device.lock = descriptorArgument(lock);
        if (device.lock < 0 || ::fstat(device.lock, &seen) != 0 || !S_ISREG(seen.st_mode)) return false;
    }
    for (std::string_view rest = text.substr(colon + 1); !rest.empty();) {
        const auto comma = rest.find(',');
        const int fd = descriptorArgument(rest.substr(0, comma));
        if (fd < 0 || ::fstat(fd, &seen) != 0 || !S_ISBLK(seen.st_mode)) return false;
        device.descriptors.push_back(fd);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return !device.descriptors.empty();
}

/// The quit's keeping of block devices: whether it has begun, and the
/// duplicates it holds. The lock orders a descriptor received on one thread
/// with the quit's start on another: each is seen by the quit's walk of the
/// open descriptors, or kept on its receipt.
struct KeptBlockDevices {
    std::mutex lock;
    bool begun = false;
    std::vector<int> kept;
};

KeptBlockDevices& keptBlockDevices() {
    static KeptBlockDevices* const devices = new KeptBlockDevices;  // never destroyed: threads may outlive main
    return *devices;
}

/// Keeps a duplicate of `fd` when it is a block device. Called with the lock held.
void keepDuplicateOf(KeptBlockDevices& devices, int fd) {
    // The duplicate is checked rather than `fd`: a number another thread has
    // just closed may already name another file.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (copy < 0) return;
    struct stat seen {};
    if (::fstat(copy, &seen) == 0 && S_ISBLK(seen.st_mode)) devices.kept.push_back(copy);
    else ::close(copy);
}

}  // namespace

std::vector<int> openDescriptorsOfKind(unsigned kind) {
    std::vector<int> found;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return found;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == ::dirfd(folder)) continue;
        struct stat seen {};
        if (::fstat(static_cast<int>(fd), &seen) == 0 && (seen.st_mode & S_IFMT) == kind)
            found.push_back(static_cast<int>(fd));
    }
    ::closedir(folder);
    return found;
}

void keepBlockDevicesUntilTheEnd() {
    KeptBlockDevices& devices = keptBlockDevices();
    std::lock_guard held(devices.lock);
    if (devices.begun) return;
    devices.begun = true;
    for (const int fd : openDescriptorsOfKind(S_IFBLK)) keepDuplicateOf(devices, fd);
}

void keepReceivedBlockDevice(int fd) {
    if (fd < 0) return;
    KeptBlockDevices& devices = keptBlockDevices();
    std::lock_guard held(devices.lock);
    if (devices.begun) keepDuplicateOf(devices, fd);
}

int deviceLastCloseMain(int argc, char** argv) {
    // The session's end and a hang-up reach this child too: the closes it was
    // left are made whatever happens to the program that left them.
    for (const int signal : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) std::signal(signal, SIG_IGN);
    if (argc < 5 || argv[1] != deviceLastCloseCommand) return 2;
    const std::string_view pidText = argv[2];
    if (pidText.empty() || pidText.size() > 9 || pidText.find_first_not_of("0123456789") != std::string_view::npos)
        return 2;
    const pid_t program = static_cast<pid_t>(std::atoi(argv[2]));
    const std::string_view ended = argv[3];
    const int programEnded = ended == "-" ? -1 : descriptorArgument(ended);
    if (program <= 1 || (ended != "-" && programEnded < 0)) return 2;
    std::vector<LeftDevice> devices(static_cast<std::size_t>(argc - 4));
    for (int index = 4; index < argc; ++index)
        if (!parseDevice(argv[index], devices[static_cast<std::size_t>(index - 4)])) return 2;

    // The program's pidfd is readable once every thread of it has gone, each
    // with its references to the devices: a close made before would not be
    // the last. Without a pidfd, the child waits to be given to another parent.
    if (programEnded >= 0) {
        pollfd wait{programEnded, POLLIN, 0};
        while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
        }
        ::close(programEnded);
    } else {
        while (::getppid() == program) {
            const timespec tenth{0, 100'000'000};
            ::nanosleep(&tenth, nullptr);
        }
    }
    for (const LeftDevice& device : devices) {
        // Held, the lock makes this the one process that waits on the device:
        // a probe left behind on it ends first.
        if (device.lock >= 0) {
            while (::flock(device.lock, LOCK_EX) != 0 && errno == EINTR) {
            }
            // Marked, the lock refuses a request at once instead of at the end of its bound.
            [[maybe_unused]] const ssize_t marked = ::pwrite(device.lock, leftBehindMark.data(), leftBehindMark.size(), 0);
        }
        for (const int fd : device.descriptors) ::close(fd);
        if (device.lock >= 0) {
            // The mark goes with the wait: nothing is left behind now.
            [[maybe_unused]] const int cleared = ::ftruncate(device.lock, 0);
            ::close(device.lock);
        }
    }
    return 0;
}

}  // namespace platform
