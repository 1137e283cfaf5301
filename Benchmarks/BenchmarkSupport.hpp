#pragma once
// Shared by the raw search and clone benchmarks: a 1 GiB source made once per
// run in the temporary folder (and removed when the run ends), kept warm in
// the page cache, and the running of reference tools with an argument vector.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace lumbra::benchmarks {

inline constexpr std::uint64_t benchmarkSourceBytes = 1ull << 30;
inline constexpr const char* plantedPhrase = "Lumbra Invoice 2024";

inline std::filesystem::path scratchFolder() {
    // Never destroyed, so the clean-up at exit can still read it.
    static const std::filesystem::path* folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/lumbra-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) return new std::filesystem::path();
        std::atexit([] {
            std::error_code ignored;
            if (!scratchFolder().empty()) std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return new std::filesystem::path(pattern);
    }();
    return *folder;
}

/// Pages of English-like text lines with random binary stretches between
/// them (as on a used disk), and the planted phrase every 8 MiB.
inline std::string benchmarkSource() {
    static const std::string path = [] {
        const std::string file = (scratchFolder() / "source-1GiB.img").string();
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return std::string();
        static const char* words[] = {"the ", "file ", "invoice ", "data ", "recovery ", "sector ", "volume ",
                                      "lumbra ", "report ", "2024 ", "photo ", "Lumbra ", "backup ", "drive "};
        std::mt19937 random(42);
        std::string chunk;
        const std::size_t chunkBytes = 1 << 20;
        for (std::uint64_t written = 0; written < benchmarkSourceBytes; written += chunkBytes) {
            chunk.clear();
            while (chunk.size() < chunkBytes) {
                if (random() % 4 == 0) {
                    for (int k = 0; k < 512; ++k) chunk.push_back(static_cast<char>(random() & 0xFF));
                } else {
                    for (int k = 0; k < 12; ++k) chunk += words[random() % std::size(words)];
                    chunk.push_back('\n');
                }
            }
            chunk.resize(chunkBytes);
            if ((written / chunkBytes) % 8 == 3) chunk.replace(4000, 19, plantedPhrase);
            if (pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(written)) != static_cast<ssize_t>(chunk.size()))
                break;
        }
        close(fd);
        return file;
    }();
    return path;
}

/// Runs a program (searched in PATH); the exit code, or -1. Its output goes to
/// a file, not the null device: GNU grep stops at the first match when it
/// sees its output discarded.
inline int runQuietly(const std::vector<std::string>& arguments) {
    const std::string outputFile = (scratchFolder() / "tool-output.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Reads the whole file once so the measured runs find it in the page cache.
inline void warm(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<char> buffer(1 << 20);
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
}

}  // namespace lumbra::benchmarks
