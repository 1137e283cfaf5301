#pragma once
// Small helpers of the cloud services' tests.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra::cloudtest {

/// Private data and config folders and none of the account's address or folder overrides.
struct CleanAccountEnvironment {
    testing::ScratchFolder folder;
    testing::ScopedEnvironment data{"XDG_DATA_HOME", (folder.path() / "data").string()};
    testing::ScopedEnvironment config{"XDG_CONFIG_HOME", (folder.path() / "config").string()};
    testing::ScopedEnvironment api{"VELLORO_API_URL", std::nullopt};
    testing::ScopedEnvironment velloroDir{"VELLORO_ACCOUNT_DIR", std::nullopt};
    testing::ScopedEnvironment rinwoldDir{"RINWOLD_ACCOUNT_DIR", std::nullopt};
};

inline std::string readText(const std::filesystem::path& file) {
    std::string text;
    if (!readWholeFile(file, 64 << 20, text)) throw std::runtime_error("cannot read " + file.string());
    return text;
}

/// The permission bits of a path (not following a final link).
inline unsigned fileMode(const std::filesystem::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777U;
}

/// This test program, for tests that run a part of it as a child process.
inline std::string selfExecutable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

/// What a shell command prints on its standard output.
inline std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

inline bool hasTool(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace ivra::cloudtest
