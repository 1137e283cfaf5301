/*
 * Finds the processes that keep a path or volume busy and, on request, signals one of them.
 * scanLocks runs lsof with arguments that depend on the kind of target, parses its table into
 * rows, and notes the start time of the listed processes in listedStartTimes_ under lock_.
 * releaseProcess acts on a pid just when such a note exists and still fits the running process, so
 * a scan has to come first. The name lists decide which rows count as system processes, which
 * sorts them last and bars them from being signalled.
 */
#include "TessulCore/Locks/VolumeLockResolver.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <set>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Foundation/Unicode.hpp"
#include "IvraKit/System/BinaryLocator.hpp"
#include "TessulCore/Disks/DiskToolRunner.hpp"

namespace tessul {
namespace {

// Command names as the kernel keeps them (at most 15 bytes), lower-cased.
constexpr std::array protectedNames = {
    // The original system processes.
    "kernel_task", "launchd", "windowserver", "loginwindow",
    // Kernel and init.
    "kthreadd", "systemd", "init", "systemd-logind",
    // Display servers.
    "xorg", "x", "xwayland",
    // Desktop shells and compositors.
    "gnome-shell", "kwin_wayland", "kwin_x11", "plasmashell", "mutter", "weston", "sway", "xfwm4", "marco",
    "cinnamon", "xfce4-session", "gnome-session-b", "lxsession", "mate-session", "startplasma-way",
    "startplasma-x11",
    // Login managers.
    "gdm", "gdm3", "gdm-session-wor", "gdm-wayland-ses", "gdm-x-session", "sddm", "sddm-helper", "lightdm",
    "lxdm", "xdm", "ly",
};

// Compared as prefixes, since the kernel cuts long names: tracker-miner-fs-3 arrives as
// tracker-miner-f. The file manager names below must match whole.
constexpr std::array indexerPrefixes = {"mds", "tracker-miner", "tracker-extract", "localsearch", "baloo"};
constexpr std::array fileManagerNames = {"finder", "fseventsd", "nautilus", "nemo",    "caja",
                                         "thunar", "dolphin",   "pcmanfm",  "pcmanfm-qt"};

bool isLineSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::vector<std::string_view> splitColumns(std::string_view line) {
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isLineSpace(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !isLineSpace(line[i])) ++i;
        if (i > start) pieces.push_back(line.substr(start, i - start));
    }
    return pieces;
}

// scanLocks compares the result with mount points as plain text, so dots and trailing slashes must
// go: /media/usb/../disk/ becomes /media/disk. The root keeps its slash, and symbolic links are
// not resolved.
std::string standardisedTarget(const std::string& path) {
    std::error_code error;
    std::string target = std::filesystem::absolute(path, error).lexically_normal().string();
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    return target;
}

}  // namespace

// Serves as the duplicate key in parseLsofOutput; one process can hold several descriptors or
// paths, so the pid alone would merge different rows.
std::string VolumeLockProcess::id() const { return std::to_string(pid) + "-" + fileDescriptor + "-" + lockedPath; }

// Matches the whole name after ASCII lower-casing, so Xorg is found as xorg. Entries have to be
// cut at 15 bytes, such as gnome-session-b; a longer one would not match a kernel name.
bool isProtectedProcessName(std::string_view name) {
    const std::string lower = ivra::asciiLowercased(name);
    return std::find(protectedNames.begin(), protectedNames.end(), lower) != protectedNames.end();
}

bool VolumeLockProcess::isProtectedSystemProcess() const {
    return pid < 2 || pid == static_cast<std::int32_t>(::getpid()) || isProtectedProcessName(processName);
}

bool VolumeLockProcess::isSpotlightOrPreviewDaemon() const {
    const std::string lower = ivra::asciiLowercased(processName);
    for (const char* prefix : indexerPrefixes)
        if (lower.rfind(prefix, 0) == 0) return true;
    if (lower.find("quicklook") != std::string::npos) return true;
    return std::find(fileManagerNames.begin(), fileManagerNames.end(), lower) != fileManagerNames.end();
}

ivra::json::Value toJson(const VolumeLockProcess& process) {
    ivra::json::Value object = ivra::json::Value::object();
    object["pid"] = process.pid;
    object["processName"] = process.processName;
    object["executablePath"] = process.executablePath;
    object["fileDescriptor"] = process.fileDescriptor;
    object["lockedPath"] = process.lockedPath;
    object["user"] = process.user;
    return object;
}

VolumeLockProcess volumeLockProcessFromJson(const ivra::json::Value& value) {
    namespace json = ivra::json;
    const auto& object = json::requireObject(value, "VolumeLockProcess");
    VolumeLockProcess process;
    const auto pid = json::requireInt64(object, "pid");
    // Checked before narrowing: 4294967297 would otherwise turn into pid 1.
    if (pid < INT32_MIN || pid > INT32_MAX) throw json::JsonError("pid: expected a signed 32-bit value");
    process.pid = static_cast<std::int32_t>(pid);
    process.processName = json::requireString(object, "processName");
    process.executablePath = json::requireString(object, "executablePath");
    process.fileDescriptor = json::requireString(object, "fileDescriptor");
    process.lockedPath = json::requireString(object, "lockedPath");
    process.user = json::requireString(object, "user");
    return process;
}

VolumeLockSetup VolumeLockSetup::live() {
    VolumeLockSetup setup;
    setup.runner = defaultCommandRunner();
    setup.lsofPath = []() -> std::optional<std::string> {
        const auto found = ivra::IvraBinaryLocator::locate("lsof", std::nullopt);
        if (!found) return std::nullopt;
        return found->string();
    };
    setup.processes = std::make_shared<platform::LinuxProcessHandles>();
    setup.mounts = [] { return platform::readMountTable(); };
    return setup;
}

std::vector<std::string> VolumeLockResolver::lsofArguments(const std::string& target, bool isDirectory,
                                                           bool isMountPoint) {
    // -K i: thread (task) rows would add TID and TASKCMD columns and shift NAME.
    // +c 15: whole kernel command names, so the name lists can match them.
    std::vector<std::string> arguments{"-nP", "-K", "i", "+c", "15"};
    // Tested before isDirectory because a mount point is a directory as well. +f makes lsof treat
    // the name as a file system and list what is open anywhere on it, while +d looks at the
    // directory and its top level without descending.
    if (isMountPoint) {
        arguments.insert(arguments.end(), {"+f", "--", target});
    } else if (isDirectory) {
        arguments.insert(arguments.end(), {"+d", target});
    } else {
        arguments.insert(arguments.end(), {"--", target});
    }
    return arguments;
}

std::vector<VolumeLockProcess> VolumeLockResolver::parseLsofOutput(std::string_view output,
                                                                   const std::string& defaultPath,
                                                                   platform::ProcessHandles* processes) {
    platform::LinuxProcessHandles live;
    if (processes == nullptr) processes = &live;
    std::vector<VolumeLockProcess> rows;
    std::set<std::string> seen;
    std::size_t position = 0;
    while (position <= output.size()) {
        std::size_t end = output.find_first_of("\r\n", position);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(position, end - position);
        position = end + 1;
        while (!line.empty() && isLineSpace(line.front())) line.remove_prefix(1);
        while (!line.empty() && isLineSpace(line.back())) line.remove_suffix(1);
        if (line.empty() || line.rfind("COMMAND", 0) == 0) continue;
        const auto pieces = splitColumns(line);
        // The nine columns are COMMAND, PID, USER, FD, TYPE, DEVICE, SIZE/OFF, NODE and NAME, so
        // the path starts at piece 8.
        if (pieces.size() < 9) continue;
        std::int32_t pid = 0;
        const auto parsed = std::from_chars(pieces[1].data(), pieces[1].data() + pieces[1].size(), pid);
        // The whole column has to be a number in range: 12ab stops at a and is dropped.
        if (parsed.ec != std::errc() || parsed.ptr != pieces[1].data() + pieces[1].size()) continue;
        VolumeLockProcess row;
        row.pid = pid;
        row.processName = ivra::sanitizeUtf8(pieces[0]);
        row.user = ivra::sanitizeUtf8(pieces[2]);
        row.fileDescriptor = ivra::sanitizeUtf8(pieces[3]);
        std::string name;
        // Splitting broke a path at its spaces, so the rest of the row is joined again:
        // /media/usb/My and File.txt become /media/usb/My File.txt.
        for (std::size_t i = 8; i < pieces.size(); ++i) name += (i > 8 ? " " : "") + std::string(pieces[i]);
        row.lockedPath = name.empty() ? defaultPath : ivra::sanitizeUtf8(name);
        row.executablePath = ivra::sanitizeUtf8(processes->executablePath(pid).value_or(""));
        if (!seen.insert(row.id()).second) continue;
        rows.push_back(std::move(row));
    }
    // Rows of unprotected processes come first, then the order is by name; the stable sort leaves
    // rows with equal names in lsof's order.
    std::stable_sort(rows.begin(), rows.end(), [](const VolumeLockProcess& a, const VolumeLockProcess& b) {
        if (a.isProtectedSystemProcess() != b.isProtectedSystemProcess()) return !a.isProtectedSystemProcess();
        return ivra::unicode::compareLocalized(a.processName, b.processName) < 0;
    });
    return rows;
}

// An empty list can mean that nothing holds the path, but also that lsof is missing, the path does
// not exist or a step threw.
std::vector<VolumeLockProcess> VolumeLockResolver::scanLocks(const std::string& path) const {
    try {
        const auto lsof = setup_.lsofPath();
        if (!lsof || !platform::isExecutableFile(*lsof)) return {};
        const std::string target = standardisedTarget(path);
        std::error_code error;
        const auto status = std::filesystem::status(target, error);
        if (error || !std::filesystem::exists(status)) return {};
        const auto mounts = setup_.mounts();
        const bool isMountPoint = std::any_of(mounts.begin(), mounts.end(),
                                              [&](const platform::MountEntry& m) { return m.mountPoint == target; });
        const auto result =
            setup_.runner(*lsof, lsofArguments(target, std::filesystem::is_directory(status), isMountPoint));
        auto rows = parseLsofOutput(result.standardOutput, target, setup_.processes.get());
        std::lock_guard guard(lock_);
        for (const auto& row : rows)
            if (const auto stat = setup_.processes->stat(row.pid)) listedStartTimes_[row.pid] = stat->startTime;
        return rows;
    } catch (const std::exception&) {
        return {};
    }
}

bool VolumeLockResolver::releaseProcess(std::int32_t pid, bool force) const {
    if (pid < 2 || pid == static_cast<std::int32_t>(::getpid())) return false;
    std::uint64_t listedStart = 0;
    {
        std::lock_guard guard(lock_);
        const auto found = listedStartTimes_.find(pid);
        if (found == listedStartTimes_.end()) return false;
        listedStart = found->second;
    }
    auto& processes = *setup_.processes;
    // The handle is opened before the facts are read, and the signal goes to the handle, so a pid
    // reused after this point cannot divert it.
    const int handle = processes.open(pid);
    if (handle < 0) return false;
    // Read after the handle pins the process: these facts are the target's.
    const auto stat = processes.stat(pid);
    bool delivered = false;
    // If pid 4321 was listed with start time 880000 and now shows 910000, it is another process
    // and gets no signal. The name is read anew from the live process, not taken from the list.
    if (stat && stat->startTime == listedStart && !isProtectedProcessName(stat->name))
        delivered = processes.sendSignal(handle, force ? SIGKILL : SIGTERM);
    processes.close(handle);
    // True reports that the signal was sent, not that the process has ended; SIGTERM can be
    // handled or ignored, SIGKILL cannot.
    return delivered;
}

}  // namespace tessul
