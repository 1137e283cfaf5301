#pragma once
// Test helpers: a private scratch folder, running reference tools with an
// argument vector, and attaching images to loop devices.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace lumbra::testsupport {

/// A fresh folder below the test temp folder, removed on destruction.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumbra-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

/// True when `program` is found on PATH (or in /usr/sbin, /sbin).
inline bool toolExists(const std::string& program) {
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    path += ":/usr/sbin:/sbin";
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find(':', start);
        const std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

/// Runs `arguments` (no shell); returns the exit status and fills `output` with
/// standard output. Standard error is discarded.
inline int runTool(const std::vector<std::string>& arguments, std::string* output = nullptr) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        if (FILE* devNull = fopen("/dev/null", "w")) dup2(fileno(devNull), STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeEnds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (output) *output = std::move(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Writes `bytes` at `offset` of `path` (creating or extending it).
inline void patchFile(const std::filesystem::path& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) file.open(path, std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/// Makes a sparse file of `size` bytes.
inline void makeSparseFile(const std::filesystem::path& path, std::uint64_t size) {
    { std::ofstream create(path, std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file(path, size);
}

/// A loop device attached to an image for the lifetime of the object. Empty
/// `device()` when loop devices are unavailable (no root, no loop driver).
/// The test holds the device's node under an exclusive flock while it lives,
/// so that listings of other programs on the machine (another suite's
/// studios) leave it alone: their probes would read its sectors beside the
/// reads a test counts, and hold the device while its own tool opens it.
class LoopDevice {
public:
    explicit LoopDevice(const std::filesystem::path& image, int sectorSize = 512, bool readOnly = true) {
        if (!toolExists("losetup") || geteuid() != 0) return;
        std::vector<std::string> arguments{"losetup", "--find", "--show", "--sector-size", std::to_string(sectorSize)};
        if (readOnly) arguments.push_back("--read-only");
        arguments.push_back(image.string());
        std::string output;
        if (runTool(arguments, &output) != 0) return;
        while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
        device_ = output;
        // A probe under way holds a shared lock for as long as it reads.
        held_ = ::open(device_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (held_ >= 0) ::flock(held_, LOCK_EX);
    }
    ~LoopDevice() {
        if (held_ >= 0) ::close(held_);
        if (!device_.empty()) runTool({"losetup", "--detach", device_});
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& device() const { return device_; }

private:
    std::string device_;
    int held_ = -1;
};

}  // namespace lumbra::testsupport
