/*
 * Reads facts about processes from a proc tree and signals them through pidfds, with an in-memory
 * table offering the same interface. To reach the intended process, call open first, then check
 * stat or executablePath, then sendSignal, and close last. The two lookups go by pid, not by
 * handle, so the start time is what identifies the process.
 */
#include "Platform/Process/ProcessHandles.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "Platform/Devices/SmallFiles.hpp"

namespace platform {

std::optional<ProcessStat> parseProcessStat(std::string_view text) {
    const auto open = text.find('(');
    // The last ")" ends the name, because the name may contain one: "42 (a) b) S 1" gives "a) b".
    const auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    ProcessStat stat;
    stat.name = std::string(text.substr(open + 1, close - open - 1));
    // Fields after the name start with the state (field 3); the start time is field 22.
    std::string_view rest = text.substr(close + 1);
    // The pid and the name are fields 1 and 2, so the first piece after the name counts as 3.
    int field = 2;
    while (!rest.empty()) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (rest.empty()) break;
        const auto end = rest.find(' ');
        const std::string_view piece = rest.substr(0, end);
        ++field;
        if (field == 22) {
            const auto parsed = std::from_chars(piece.data(), piece.data() + piece.size(), stat.startTime);
            // The whole piece must be a number that fits; trailing characters or an overflow
            // reject the text.
            if (parsed.ec != std::errc() || parsed.ptr != piece.data() + piece.size()) return std::nullopt;
            return stat;
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

int LinuxProcessHandles::open(pid_t pid) {
    // pidfd descriptors are always close-on-exec.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

std::optional<ProcessStat> LinuxProcessHandles::stat(pid_t pid) {
    const auto text = readSmallFile(procRoot_ + "/" + std::to_string(pid) + "/stat", 65536);
    if (!text) return std::nullopt;
    return parseProcessStat(*text);
}

std::optional<std::string> LinuxProcessHandles::executablePath(pid_t pid) {
    char target[4096];
    const std::string link = procRoot_ + "/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    // readlink cuts a long target silently and adds no NUL. A length of 4096 may be a cut path and
    // is refused; 4095 is accepted.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
    return std::string(target, static_cast<std::size_t>(length));
}

bool LinuxProcessHandles::sendSignal(int handle, int signal) {
    // With a null siginfo the kernel fills in the same details as for kill.
    return ::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0) == 0;
}

void LinuxProcessHandles::close(int handle) {
    if (handle >= 0) ::close(handle);
}

int FakeProcessHandles::open(pid_t pid) {
    const auto found = processes.find(pid);
    if (found == processes.end() || !found->second.alive) {
        // The kernel's pidfd_open reports the same errno for a pid that is not in use.
        errno = ESRCH;
        return -1;
    }
    // The start time is kept beside the pid so that sendSignal can notice a successor with the
    // same pid.
    handles_[nextHandle_] = {pid, found->second.stat.startTime};
    return nextHandle_++;
}

std::optional<ProcessStat> FakeProcessHandles::stat(pid_t pid) {
    const auto found = processes.find(pid);
    if (found == processes.end() || !found->second.alive) return std::nullopt;
    return found->second.stat;
}

std::optional<std::string> FakeProcessHandles::executablePath(pid_t pid) {
    const auto found = processes.find(pid);
    if (found == processes.end() || found->second.executable.empty()) return std::nullopt;
    return found->second.executable;
}

bool FakeProcessHandles::sendSignal(int handle, int signal) {
    const auto found = handles_.find(handle);
    if (found == handles_.end()) return false;
    // The handle stays with the process it was opened for.
    const auto process = processes.find(found->second.first);
    // If the handle was opened for pid 7 with start time 50 and the table now holds pid 7 with 90,
    // nothing is delivered.
    if (process == processes.end() || !process->second.alive ||
        process->second.stat.startTime != found->second.second)
        return false;
    delivered.emplace_back(found->second.first, signal);
    return true;
}

void FakeProcessHandles::close(int handle) { handles_.erase(handle); }

}  // namespace platform
