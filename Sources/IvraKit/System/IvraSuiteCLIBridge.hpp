#pragma once
// Headless suite commands carried out by the target app's command-line tool:
// the command line a kind's envelope gives, the tool run with a time limit,
// and its output condensed into one result line. Also the data-changed
// notification by which an app tells its siblings to re-read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/System/IvraSuiteCommand.hpp"

namespace ivra {

class IvraSuiteCLIBridge {
public:
    IvraSuiteCLIBridge() = delete;

    /// Standard output kept of a tool; a tool that writes more is stopped.
    static constexpr std::size_t stdoutLimitBytes = 16 * 1024 * 1024;

    /// The tool's command line for `envelope`; absent when the kind has none,
    /// its inputs are missing, or an operand taken from the payload, the name,
    /// the path or the query begins with "-" (the tool would read an option).
    static std::optional<IvraSuiteCLIInvocation> invocation(const IvraSuiteCommandEnvelope& envelope);

    /// Runs the envelope's command line with the tool found by
    /// `suiteapp::cliExecutableURL`. Absent when there is no command line or no
    /// tool. Blocks until the tool ends or its time limit stops it.
    static std::optional<IvraSuiteCommandResult> runCLI(const IvraSuiteCommandEnvelope& envelope,
                                                        const std::vector<std::filesystem::path>& extraSearchDirectories,
                                                        double timeoutSeconds);

    /// Runs `app`'s tool with arguments the caller chose; exit code 127 with
    /// transport unavailable when the tool is nowhere.
    static IvraSuiteCommandResult runRawCLI(IvraSuiteApp app, const std::vector<std::string>& arguments,
                                            const std::vector<std::filesystem::path>& extraSearchDirectories,
                                            double timeoutSeconds);

    /// The time-limited run both use: the limit is at least 1 second (NaN too);
    /// an infinite limit sets no timer.
    static IvraSuiteCommandResult runExecutable(const std::filesystem::path& executable,
                                                const std::vector<std::string>& arguments, double timeoutSeconds);

    /// The one-line summary of a tool run.
    static std::string extractSummary(std::string_view stdout, std::string_view stderr, std::string_view binaryName,
                                      std::int32_t exitCode);

    /// "on", "off" or "toggle" for a toggle row's payload.
    static std::string normalizeToggleAction(const std::optional<std::string>& payload);
    /// Path and query of a path-and-query row, or absent.
    static std::optional<std::pair<std::string, std::string>> parsePathAndSQL(const std::optional<std::string>& payload,
                                                                             const std::optional<std::string>& targetName);

    /// "com.velloro.suite.datachanged." + the app's raw value lower-cased.
    static std::string dataChangedNotificationName(IvraSuiteApp app);
    /// Broadcasts that name on the session bus with no object.
    static void postDataChanged(IvraSuiteApp app);
};

}  // namespace ivra
