/*
 * Wraps the system resources of the access tests in objects that release them when they leave
 * scope. A test first asks whether loop devices can be used, then writes an image into a temporary
 * folder and attaches a device to it; the folder is declared first so that the device is detached
 * before its image is removed. Setup that fails shows as an empty device name or an empty
 * optional, which the caller must check.
 */
#pragma once
// Loop devices, throw-away folders and a child process running as "nobody"
// for the opening, guard and descriptor-server tests.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "IvraKit/System/ProcessRunner.hpp"
#include "Platform/Process/ChildProcess.hpp"

namespace testsupport {

class TemporaryFolder {
public:
    TemporaryFolder() {
        // mkdtemp writes the final name over the X characters, so the pattern must be an array and
        // not a literal. The folder it makes is open to its owner alone; a test with a second user
        // has to widen it.
        char pattern[] = "/tmp/lumbra-access-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TemporaryFolder() {
        // The error is taken as a code, because an exception thrown from a destructor would end
        // the program.
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline bool canUseLoopDevices() {
    return ::geteuid() == 0 && platform::isExecutableFile("/usr/sbin/losetup") &&
           std::filesystem::exists("/dev/loop-control");
}

/// A loop device over a file (or another device), detached at the end.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& backing, const std::vector<std::string>& options = {}) {
        if (!canUseLoopDevices()) return;
        std::vector<std::string> arguments = options;
        // --show makes losetup print the path of the device that --find chose, and that line is
        // how the name is learned. If attaching fails, the name stays empty.
        arguments.insert(arguments.end(), {"--find", "--show", backing});
        const auto attached = ivra::IvraProcessRunner::run("/usr/sbin/losetup", arguments);
        const std::string printed = attached.stdoutString();
        if (attached.exitCode == 0) device_ = printed.substr(0, printed.find('\n'));
    }
    ~LoopDevice() {
        if (!device_.empty()) ivra::IvraProcessRunner::run("/usr/sbin/losetup", {"--detach", device_});
    }
    // A copy would detach the same device a second time, when its number may already belong to
    // another image.
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& device() const { return device_; }
    // Cuts off "/dev/", so "/dev/loop3" gives "loop3". It needs an attached device: substr(5)
    // throws on an empty name.
    std::string name() const { return device_.substr(5); }

private:
    std::string device_;
};

inline void writeImage(const std::filesystem::path& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::string block(4096, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    // Whole blocks are written, so the size is rounded up to a multiple of 4096: 5000 bytes asked
    // for give 8192.
    for (std::size_t written = 0; written < bytes; written += block.size()) out.write(block.data(), block.size());
}

inline void writeScript(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
}

/// Runs `body` in a child process that has dropped to uid/gid 65534 and
/// returns the text it produced; nothing when the drop is impossible here.
inline std::optional<std::string> runAsNobody(const std::function<std::string()>& body) {
    if (::geteuid() != 0) return std::nullopt;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::string text;
        // The group is changed first, since a process that has given up uid 0 may no longer change
        // its group. Setting the real, effective and saved ids together leaves no way back.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            text = "SETUID-FAILED";
        } else {
            // An exception must not leave the child's branch, where it would unwind into the
            // child's copy of the test.
            try {
                text = body();
            } catch (const std::exception& error) {
                text = std::string("EXCEPTION: ") + error.what();
            }
        }
        (void)!::write(pipeFds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // The pipe is read to its end before the child is waited for: a child with more text than the
    // pipe holds blocks in write until someone reads.
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (text == "SETUID-FAILED") return std::nullopt;
    return text;
}

}  // namespace testsupport
