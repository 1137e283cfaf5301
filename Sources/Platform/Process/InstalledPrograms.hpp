#pragma once
// Where the programs run as root are found: the root helpers that pkexec
// starts, and the command-line tool that the Terminal command runs with sudo.
// Only files that no user but root can replace qualify for either.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// The helper at `installedPath` (the path its polkit policy names). When it
/// is not installed and `fallbackDir` is not empty (an uninstalled test build),
/// `fallbackDir` + "/" + `fileName`; else `installedPath`, so that starting it
/// fails as "not installed".
std::string helperProgramPath(const std::string& installedPath, std::string_view fileName,
                              std::string_view fallbackDir);
/// The same with the build's own fallback folder (empty unless the build was
/// configured with LUMBRA_HELPERS_FROM_BUILD_TREE).
std::string helperProgramPath(const std::string& installedPath, std::string_view fileName);

/// True when `path` is an absolute path whose file is executable and, like
/// every folder above it, owned by root and writable by nobody else (a sticky
/// world-writable folder such as /tmp does not count as safe).
bool isRootControlledProgram(const std::string& path);

/// The first candidate that, with symbolic links resolved, is a root-controlled
/// executable, as its resolved absolute path; none otherwise.
std::optional<std::string> firstRootControlledProgram(const std::vector<std::string>& candidates);

}  // namespace platform
