#pragma once
// The one place programs are started: posix_spawn with an argument vector
// (never a shell line), chosen standard streams, an empty signal mask and the
// default action for every signal.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct SpawnOptions {
    /// Descriptors that become the child's standard input, output and error;
    /// -1 gives /dev/null (read-only for input, write-only for the others).
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
    /// Look a program name without "/" up in $PATH.
    bool searchPath = false;
    /// The child's whole environment ("NAME=value" entries); this process's
    /// when absent.
    std::optional<std::vector<std::string>> environment;
    /// The child's current folder; this process's when absent.
    std::optional<std::filesystem::path> workingDirectory;
    /// Off: the child gets only its three standard streams, whatever this
    /// process left open without close-on-exec (a raw device among them would
    /// otherwise be handed over). On: such descriptors are inherited as they
    /// are, for a launcher that passes one on to the program it starts.
    bool keepOtherDescriptors = false;
};

/// Starts `program` with argv[0] = `program` followed by `arguments` and
/// returns the child's process id; the caller reaps it. Throws
/// std::system_error carrying posix_spawn's error number (ENOENT for a
/// missing program) when the child cannot be started.
pid_t spawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const SpawnOptions& options = {});

}  // namespace platform
