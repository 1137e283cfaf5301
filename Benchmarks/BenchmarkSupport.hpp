#pragma once
// Shared by the benchmarks: a private scratch folder removed when the run ends,
// a 1 GiB source made there once per run and kept warm in the page cache, and
// the running of reference tools through the project's process runner.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "IvraKit/System/BinaryLocator.hpp"
#include "IvraKit/System/ProcessRunner.hpp"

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

/// A reference tool by name: the usual program folders, the system ones
/// (tools such as mkfs.fat live there) and $PATH; absent when not installed.
inline std::optional<std::filesystem::path> locateTool(const std::string& name) {
    return ivra::IvraBinaryLocator::locate(name, std::nullopt, {"/usr/sbin", "/sbin"});
}

/// Runs a reference tool (arguments[0] is its name) through IvraProcessRunner:
/// standard input is /dev/null, and both output streams are drained through
/// pipes, the last 32 KiB of each kept. The output is therefore never the null
/// device, where GNU grep would stop at the first match. Absent when the tool
/// is missing or cannot be started.
inline std::optional<ivra::IvraProcessResult> runTool(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    const auto executable = locateTool(arguments[0]);
    if (!executable) return std::nullopt;
    try {
        return ivra::IvraProcessRunner::run(*executable, {arguments.begin() + 1, arguments.end()});
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

/// True when the tool ran and exited with status 0.
inline bool runsCleanly(const std::vector<std::string>& arguments) {
    const auto result = runTool(arguments);
    return result && result->exitCode == 0;
}

/// The middle value (the mean of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

/// Writes a file's dirty pages out, so that a measured run does not pay for
/// the writing of a source made just before.
inline void flushToDisk(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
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
