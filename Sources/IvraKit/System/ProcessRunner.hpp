#pragma once
// Every external program of the system runs through IvraProcessRunner::run:
// an argument vector (never a shell line), both output streams drained
// together, a bounded copy of each kept, and the exit status returned.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/System/ProcessCancellation.hpp"
#include "IvraKit/System/ProcessError.hpp"

namespace ivra {

struct IvraProcessResult {
    /// The exit status of a child that exited; for a child ended by a signal,
    /// the signal's number.
    std::int32_t exitCode = 0;
    std::vector<std::uint8_t> stdout;
    std::vector<std::uint8_t> stderr;
    /// The number of the signal that ended the child; 0 when it exited.
    std::int32_t terminatingSignal = 0;
    /// Standard output passed `stdoutLimit`: the child was stopped and
    /// `stdout` holds the first `stdoutLimit` bytes.
    bool stdoutLimitExceeded = false;

    /// The bytes as UTF-8 text, each malformed sequence replaced by U+FFFD.
    std::string stdoutString() const;
    std::string stderrString() const;
};

class IvraProcessRunner {
public:
    IvraProcessRunner() = delete;

    /// Bytes kept of standard error, and of standard output unless
    /// `captureFullStdout`: the last ones written.
    static constexpr std::size_t tailLimit = 32768;
    /// Time a cancelled child gets between SIGTERM and SIGKILL.
    static constexpr int terminationGraceMilliseconds = 3000;

    /// Runs `executable` with `arguments` (argv[1]…; argv[0] is the
    /// executable's path) and waits until it has exited and both output
    /// streams are closed. Standard input is /dev/null; the child inherits no
    /// descriptor above 2 and starts with default signal handling.
    ///
    /// - `workingDirectory`: the child's current folder; the caller's when absent.
    /// - `environment`: names set over a copy of this process's environment;
    ///   without it the environment is inherited unchanged.
    /// - `onOutput`: each chunk of either stream that is valid UTF-8 on its own,
    ///   called on the calling thread while the child runs.
    /// - `stdoutLimit`: when above 0, a child whose standard output passes it is
    ///   stopped like a cancelled one and the result says so (not thrown).
    ///
    /// A non-zero exit status is returned, not thrown. Throws
    /// IvraProcessError::cancelled when the token is (or becomes) cancelled:
    /// the child gets SIGTERM and, if still alive after the grace time, SIGKILL.
    /// Throws IvraProcessError::binaryNotFound when the executable does not
    /// exist, and std::system_error when it cannot be started otherwise.
    static IvraProcessResult run(const std::filesystem::path& executable,
                                 const std::vector<std::string>& arguments = {},
                                 const std::optional<std::filesystem::path>& workingDirectory = std::nullopt,
                                 const std::optional<std::map<std::string, std::string>>& environment = std::nullopt,
                                 bool captureFullStdout = false,
                                 const std::shared_ptr<IvraProcessCancellation>& cancellation = nullptr,
                                 const std::function<void(std::string_view)>& onOutput = nullptr,
                                 std::size_t stdoutLimit = 0);
};

}  // namespace ivra
