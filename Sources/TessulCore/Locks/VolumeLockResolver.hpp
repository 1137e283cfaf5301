#pragma once
// Which processes hold a volume, a folder or a file open (lsof), and ending
// one of them on request.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Foundation/Json.hpp"
#include "Platform/Devices/MountTable.hpp"
#include "Platform/Process/ChildProcess.hpp"
#include "Platform/Process/ProcessHandles.hpp"

namespace tessul {

/// One process holding one open file.
struct VolumeLockProcess {
    std::int32_t pid = 0;
    std::string processName;     ///< lsof's COMMAND column
    std::string executablePath;  ///< empty when it cannot be found
    std::string fileDescriptor;  ///< lsof's FD column ("12r", "cwd", "txt")
    std::string lockedPath;      ///< lsof's NAME column
    std::string user;            ///< lsof's USER column

    /// "412-cwd-/media/me/Stick".
    std::string id() const;
    /// pid 0 or 1, this process, or a kernel, init, display-server, desktop-shell
    /// or login-manager process, which must not be ended from here.
    bool isProtectedSystemProcess() const;
    /// A search indexer, preview daemon or file manager: usually safe to end.
    bool isSpotlightOrPreviewDaemon() const;

    bool operator==(const VolumeLockProcess&) const = default;
};

/// True when a (lower-cased) command name belongs to the protected list.
bool isProtectedProcessName(std::string_view name);

ivra::json::Value toJson(const VolumeLockProcess& process);
VolumeLockProcess volumeLockProcessFromJson(const ivra::json::Value& value);

/// The resolver's tools and view of the machine; tests replace any of them.
struct VolumeLockSetup {
    platform::CommandRunner runner;
    /// lsof's path; none when it is not installed.
    std::function<std::optional<std::string>()> lsofPath;
    std::shared_ptr<platform::ProcessHandles> processes;
    std::function<std::vector<platform::MountEntry>()> mounts;

    /// The live machine: the kit's runner, lsof found by the binary locator,
    /// pidfds and /proc, /proc/self/mountinfo.
    static VolumeLockSetup live();
};

class VolumeLockResolver {
public:
    VolumeLockResolver() : VolumeLockResolver(VolumeLockSetup::live()) {}
    explicit VolumeLockResolver(VolumeLockSetup setup) : setup_(std::move(setup)) {}

    /// The processes holding `path` open, sorted; empty on any failure. Each
    /// listed process is remembered with its start time for `releaseProcess`.
    std::vector<VolumeLockProcess> scanLocks(const std::string& path) const;

    /// lsof's arguments for a standardised target.
    static std::vector<std::string> lsofArguments(const std::string& target, bool isDirectory, bool isMountPoint);

    /// Rows of lsof's output (with "-K i": one row per process and file), sorted:
    /// unprotected before protected, by name without case, lsof's order kept within.
    static std::vector<VolumeLockProcess> parseLsofOutput(std::string_view output, const std::string& defaultPath,
                                                          platform::ProcessHandles* processes = nullptr);

    /// Asks a process to quit (SIGTERM) or forces it (SIGKILL). Refused (false,
    /// nothing sent) for pid 0 or 1, this process, a pid this resolver has not
    /// listed, a process whose start time differs from the listed one (the pid
    /// was reused) and a process whose current name is protected. True when
    /// the signal was delivered.
    bool releaseProcess(std::int32_t pid, bool force) const;

private:
    VolumeLockSetup setup_;
    mutable std::mutex lock_;
    mutable std::map<std::int32_t, std::uint64_t> listedStartTimes_;
};

}  // namespace tessul
