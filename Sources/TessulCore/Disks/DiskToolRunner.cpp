#include "TessulCore/Disks/DiskToolRunner.hpp"

#include "IvraKit/System/ProcessRunner.hpp"

namespace tessul {

platform::CommandRunner defaultCommandRunner() {
    return [](const std::string& executable, const std::vector<std::string>& arguments) {
        const auto result = ivra::IvraProcessRunner::run(executable, arguments, std::nullopt, std::nullopt, true);
        // A tool ended by a signal reports 128 + its number, as a shell would.
        const int exitCode = result.terminatingSignal != 0 ? 128 + result.terminatingSignal : result.exitCode;
        return platform::CommandResult{exitCode, std::string(result.stdout.begin(), result.stdout.end()),
                                       std::string(result.stderr.begin(), result.stderr.end())};
    };
}

}  // namespace tessul
