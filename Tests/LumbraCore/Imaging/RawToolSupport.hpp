#pragma once
// Test support for the raw-level tools: a scratch folder that cleans up after
// itself, whole-file helpers, and running reference programs with an argument
// vector (never a shell line) and extra environment variables.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ProgramResult {
    int exitCode = -1;  ///< -1: could not be started or did not exit normally
    std::string out;
};

/// Runs `arguments[0]` (looked up in PATH) with the rest as its arguments,
/// `environment` added to ours; standard input is the null device.
inline ProgramResult runProgram(const std::vector<std::string>& arguments,
                                const std::map<std::string, std::string>& environment = {}) {
    ProgramResult result;
    int pipeFds[2];
    if (arguments.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) return result;
    const pid_t child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return result;
    }
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            if (!std::getenv("LUMBRA_TEST_SHOW_STDERR")) dup2(null, STDERR_FILENO);
        }
        const char* searchPath = std::getenv("PATH");
        setenv("PATH", (std::string(searchPath ? searchPath : "/usr/bin:/bin") + ":/usr/sbin:/sbin").c_str(), 1);
        for (const auto& [key, value] : environment) setenv(key.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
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

/// Builds the fault shim of Tests/Data/raw/eio_shim.c (for LD_PRELOAD) as
/// `library`; false when no C compiler could.
inline bool buildFaultShim(const std::string& library) {
    for (const char* compiler : {"cc", "gcc", "clang"})
        if (haveProgram(compiler) &&
            runProgram({compiler, "-shared", "-fPIC", "-O1", "-o", library,
                        std::string(LUMBRA_TEST_DATA_DIR) + "/raw/eio_shim.c", "-ldl"})
                    .exitCode == 0)
            return true;
    return false;
}

}  // namespace lumbra::testing
