#pragma once
// Small helpers of the cloud services' tests.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "IvraKit/Foundation/AtomicFile.hpp"

namespace ivra::cloudtest {

inline std::string readText(const std::filesystem::path& file) {
    std::string text;
    if (!readWholeFile(file, text)) throw std::runtime_error("cannot read " + file.string());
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

}  // namespace ivra::cloudtest
