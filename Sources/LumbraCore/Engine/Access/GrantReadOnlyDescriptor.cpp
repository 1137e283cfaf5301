// The descriptor server behind `lumbra-cli grant-ro-fd` and the Terminal scan
// command line.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "LumbraBuildInfo.hpp"
#include "LumbraCore/Engine/Access/PrivilegedRawDeviceAccess.hpp"
#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/Devices/MountTable.hpp"
#include "Platform/Process/ChildProcess.hpp"
#include "Platform/Process/DescriptorPassing.hpp"
#include "Platform/Process/InstalledPrograms.hpp"

namespace lumbra::PrivilegedRawDeviceAccess {
namespace {

using platform::trimmed;

// The hand-over keeps the path limit of the BSD socket address (104 bytes with
// the terminator), below Linux's 108, so both ends agree on what fits.
constexpr std::size_t socketPathLimit = 104;
constexpr std::size_t reportTextLimit = 1000;

std::optional<uid_t> uidFromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    unsigned long value = 0;
    const auto result = std::from_chars(text, text + std::strlen(text), value);
    if (result.ec != std::errc() || *result.ptr != '\0') return std::nullopt;
    return static_cast<uid_t>(value);
}

// Connects to the listener, or returns -1. The socket file must be a socket
// (not a link to one) in a folder others cannot swap it in, and the process
// at the other end must belong to the user who asked for the descriptor.
int connectToListener(const std::string& socketPath) {
    const std::size_t length = socketPath.size() + 1;
    if (length > socketPathLimit || socketPath.find('\0') != std::string::npos) return -1;
    struct stat file {};
    if (::lstat(socketPath.c_str(), &file) != 0 || !S_ISSOCK(file.st_mode)) return -1;
    const std::string folder = std::filesystem::path(socketPath).parent_path().string();
    struct stat parent {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &parent) != 0) return -1;
    if ((parent.st_mode & S_IWOTH) != 0 && (parent.st_mode & S_ISVTX) == 0) return -1;
    std::optional<uid_t> expected = uidFromEnvironment("SUDO_UID");
    if (!expected) expected = uidFromEnvironment("PKEXEC_UID");
    if (!expected) expected = file.st_uid;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), length);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.uid != *expected) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One message: result code, unmounted flag, and either the descriptor or at
// most 1000 bytes of explanation. Returns what sendmsg returned (-1 when the
// listener could not be reached).
ssize_t deliver(const std::string& socketPath, std::uint8_t code, bool unmounted, const std::string& text, int fd) {
    std::vector<std::uint8_t> bytes = {code, static_cast<std::uint8_t>(unmounted ? 1 : 0)};
    if (fd < 0) {
        const std::string cut = text.substr(0, reportTextLimit);
        bytes.insert(bytes.end(), cut.begin(), cut.end());
    }
    const int connection = connectToListener(socketPath);
    if (connection < 0) return -1;
    const ssize_t sent = platform::sendDescriptor(connection, bytes, fd);
    ::close(connection);
    return sent;
}

bool isUnmountableDisk(const std::optional<std::string>& identifier, const RawDeviceAccessSetup& setup) {
    if (!identifier || !platform::isAcceptedKernelName(*identifier)) return false;
    const auto topology = setup.disks.environment().topology;
    const bool whole = topology.knows(*identifier) ? topology.wholeDisk(*identifier) == *identifier
                                                   : platform::wholeDiskNameBySpelling(*identifier) == *identifier;
    return whole && !isProtectedBootDisk("/dev/" + *identifier, {}, setup);
}

std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    return out + "'";
}

}  // namespace

int serveGrantReadOnlyFD(const std::string& devicePath, const std::string& socketPath,
                         const std::optional<std::string>& unmountDiskID, const RawDeviceAccessSetup& setup) {
    if (!isRawDiskDevicePath(devicePath)) {
        deliver(socketPath, 1, false, "Invalid device path", -1);
        return 2;
    }
    bool unmounted = false;
    std::vector<std::string> unmountedVolumes;
    int fd = ::open(devicePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    int openErrno = fd < 0 ? errno : 0;
    if (fd < 0 && openErrno == EBUSY && isUnmountableDisk(unmountDiskID, setup)) {
        unmountedVolumes = mountedVolumesOf(*unmountDiskID, setup);
        try {
            tessul::DiskDiscoveryEngine(setup.disks).unmount(*unmountDiskID, true);
        } catch (const tessul::DiskOperationError& error) {
            const std::string reason = trimmed(error.reason());
            deliver(socketPath, 2, false, reason.empty() ? "unmountDisk failed" : reason, -1);
            return 3;
        } catch (const std::exception&) {
            deliver(socketPath, 2, false, "unmountDisk failed", -1);
            return 3;
        }
        std::this_thread::sleep_for(setup.settleAfterUnmount);
        unmounted = true;
        fd = ::open(devicePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        openErrno = fd < 0 ? errno : 0;
    }
    if (fd < 0) {
        const std::uint8_t code = openErrno == EBUSY ? 2 : openErrno == EPERM ? 3 : 1;
        deliver(socketPath, code, unmounted, std::strerror(openErrno), -1);
        if (unmounted) remountVolumes(unmountedVolumes, setup);
        return 4;
    }
    const ssize_t sent = deliver(socketPath, 0, unmounted, {}, fd);
    ::close(fd);
    return sent > 0 ? 0 : 5;
}

std::vector<std::string> helperCLICandidates() {
    // Installed copies only: not the one beside a program run from its build folder.
    return {buildinfo::cliInstallPath, "/usr/bin/lumbra-cli", "/usr/local/bin/lumbra-cli"};
}

std::optional<std::string> locateHelperCLI() {
    // The line runs with sudo: only a tool that no user but root can replace
    // is named, never one in a folder a user may write (~/.local/bin, a build).
    return platform::firstRootControlledProgram(helperCLICandidates());
}

std::string buildTerminalScanCommand(const std::string& devicePath, const RawDeviceAccessSetup& setup) {
    // An image file is scanned as it is; under /dev/ only a disk's kernel name is written.
    const bool imageFile = !devicePath.empty() && !devicePath.starts_with("/dev/");
    if (!imageFile && !isRawDiskDevicePath(devicePath)) return {};
    const auto cli = setup.commandLineTool ? setup.commandLineTool() : std::nullopt;
    if (!cli) return {};
    const std::string program = quote(*cli);
    std::string prefix = "sudo ";
    const auto environment = setup.disks.environment();
    const auto wholeDisk = wholeDiskIdentifier(devicePath, environment.topology);
    if (!imageFile && wholeDisk && !isProtectedBootDisk(devicePath, {}, setup)) {
        auto mounts = platform::mountsOnDisk(environment.mounts, *wholeDisk, environment.topology);
        if (!mounts.empty()) {
            prefix = "sudo umount";
            for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) prefix += " " + quote(it->mountPoint);
            prefix += " && sudo ";
        }
    }
    return prefix + program + " scan " + quote(devicePath) + " --out ~/Desktop/Lumbra-Recovered";
}

}  // namespace lumbra::PrivilegedRawDeviceAccess
