/*
 * Picks the path of a helper and tests whether root alone controls a program file.
 * helperProgramPath checks only that the file is executable, not who owns it. The ownership test
 * uses lstat and so refuses a link anywhere in the path, which is why firstRootControlledProgram
 * resolves links before it asks.
 */
#include "Platform/Process/InstalledPrograms.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "LumbraBuildInfo.hpp"
#include "Platform/Process/ChildProcess.hpp"

namespace platform {

std::string helperProgramPath(const std::string& installedPath, std::string_view fileName,
                              std::string_view fallbackDir) {
    if (isExecutableFile(installedPath) || fallbackDir.empty()) return installedPath;
    return std::string(fallbackDir) + "/" + std::string(fileName);
}

std::string helperProgramPath(const std::string& installedPath, std::string_view fileName) {
    return helperProgramPath(installedPath, fileName, lumbra::buildinfo::helperFallbackDir);
}

bool isRootControlledProgram(const std::string& path) {
    if (!path.starts_with("/")) return false;
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_uid != 0 ||
        (seen.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (seen.st_mode & S_IXUSR) == 0)
        return false;
    // For /usr/bin/tool this visits /usr/bin, /usr and /. Whoever can write to one of them could
    // swap what lies below.
    for (std::filesystem::path folder = std::filesystem::path(path).parent_path();; folder = folder.parent_path()) {
        if (::lstat(folder.c_str(), &seen) != 0 || !S_ISDIR(seen.st_mode) || seen.st_uid != 0 ||
            (seen.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return false;
        if (folder == folder.root_path()) return true;
    }
}

std::optional<std::string> firstRootControlledProgram(const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates) {
        std::error_code error;
        // With an error_code, a missing candidate is skipped instead of throwing.
        const auto resolved = std::filesystem::canonical(candidate, error);
        if (!error && isRootControlledProgram(resolved.string())) return resolved.string();
    }
    return std::nullopt;
}

}  // namespace platform
