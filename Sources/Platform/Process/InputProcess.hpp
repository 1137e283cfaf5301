#pragma once
// Running a tool that reads a secret on its standard input: the bytes go
// through a socket (never the argument list or the environment), both output
// streams are drained while the child runs, and the exit status is returned.

#include <string>
#include <string_view>
#include <vector>
#include <functional>

#include "Platform/Process/ChildProcess.hpp"

namespace platform {

/// Runs `executable` with `arguments`, writes `input` exactly as given to its
/// standard input and then closes it. Throws std::system_error when the
/// child cannot be started; a non-zero exit status (128 + signal number for
/// a signal) is returned.
CommandResult runWithInput(const std::string& executable, const std::vector<std::string>& arguments,
                           std::string_view input);

using InputCommandRunner = std::function<CommandResult(const std::string& executable,
                                                       const std::vector<std::string>& arguments,
                                                       std::string_view input)>;

}  // namespace platform
