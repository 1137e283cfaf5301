#pragma once
// Test support for the raw-level tools: a scratch folder that cleans up after
// itself, whole-file helpers, and running reference programs with an argument
// vector (never a shell line) and extra environment variables.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace lumbra::testing {

class ScratchFolder {
public:
    ScratchFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/lumbra-raw-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code error;
        if (!path_.empty()) std::filesystem::remove_all(path_, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// The whole of `path`, or its first `most` bytes (empty where it cannot be
/// opened). Sized from the file first: a string grown from a stream copies a
/// volume image of hundreds of MiB over and over.
inline std::string readFile(const std::string& path, std::size_t most = SIZE_MAX) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    std::error_code sizeUnknown;
    if (const auto size = std::filesystem::file_size(path, sizeUnknown); !sizeUnknown)
        bytes.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(size, most)));
    char chunk[1 << 16];
    while (bytes.size() < most &&
           (in.read(chunk, static_cast<std::streamsize>(std::min(sizeof chunk, most - bytes.size()))) ||
            in.gcount() > 0))
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    return bytes;
}

struct ProgramResult {
    int exitCode = -1;  ///< -1: could not be started or did not exit normally
    std::string out;
};

/// Runs `arguments[0]` (looked up in PATH, then /usr/sbin and /sbin) with
/// the rest as its arguments, `environment` added to ours; standard input is
/// the null device. Everything the child needs is made before it is started
/// (posix_spawn): a test with threads may not allocate or touch the
/// environment in a forked child.
inline ProgramResult runProgram(const std::vector<std::string>& arguments,
                                const std::map<std::string, std::string>& environment = {}) {
    ProgramResult result;
    if (arguments.empty()) return result;
    const char* searchPath = std::getenv("PATH");
    const std::string path = std::string(searchPath ? searchPath : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
    std::string executable = arguments[0];
    if (executable.find('/') == std::string::npos) {
        std::stringstream folders(path);
        std::string folder;
        while (std::getline(folders, folder, ':'))
            if (!folder.empty() && access((folder + "/" + arguments[0]).c_str(), X_OK) == 0) {
                executable = folder + "/" + arguments[0];
                break;
            }
    }
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    variables["PATH"] = path;
    for (const auto& [key, value] : environment) variables[key] = value;
    std::vector<std::string> texts;
    for (const auto& [key, value] : variables) texts.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& text : texts) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!std::getenv("LUMBRA_TEST_SHOW_STDERR"))
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        // As a shell would tell a program it cannot run.
        result.exitCode = 127;
        return result;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            result.out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

/// True when `program` can be found in PATH (or in /usr/sbin, /sbin).
inline bool haveProgram(const std::string& program) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin";
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

/// The first word of `sha256sum`'s answer for a file.
inline std::optional<std::string> referenceSha256(const std::string& path) {
    const ProgramResult result = runProgram({"sha256sum", "-b", path});
    if (result.exitCode != 0 || result.out.size() < 64) return std::nullopt;
    return result.out.substr(0, 64);
}

/// The read/write fault shim (Tests/Data/raw/eio_shim.c) built into `folder`
/// for LD_PRELOAD; empty when no C compiler could build it.
inline std::string buildFaultShim(const ScratchFolder& folder) {
    const std::string library = folder.file("eio_shim.so");
    const std::string source = std::string(LUMBRA_TEST_DATA_DIR) + "/raw/eio_shim.c";
    for (const char* compiler : {"cc", "gcc", "clang"}) {
        if (!haveProgram(compiler)) continue;
        if (runProgram({compiler, "-shared", "-fPIC", "-O1", "-o", library, source, "-ldl"}).exitCode == 0)
            return library;
    }
    return {};
}

/// This test binary, to re-run one of its tests in a child process.
inline std::string selfExecutable() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace lumbra::testing
