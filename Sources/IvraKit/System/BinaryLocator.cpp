/*
 * Finds a program by listing full paths in order of preference and returning the first that is an
 * executable file. Bundle and extra folders come before the system folders and $PATH, so a copy
 * shipped with the app wins over an installed one.
 */
#include "IvraKit/System/BinaryLocator.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "Platform/Process/ChildProcess.hpp"

namespace ivra {

std::optional<std::filesystem::path> IvraBinaryLocator::mainBundleDirectory() {
    std::error_code error;
    // With the error_code overload an unreadable link gives no folder instead of an exception.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.has_parent_path()) return std::nullopt;
    return executable.parent_path();
}

std::optional<std::filesystem::path> IvraBinaryLocator::locate(
    std::string_view name, const std::optional<std::filesystem::path>& bundle,
    const std::vector<std::filesystem::path>& extraSearchDirectories) {
    // Joining a folder with "/x" or "../x" would leave the folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return std::nullopt;
    const std::filesystem::path fileName{std::string(name)};

    std::vector<std::filesystem::path> candidates;
    if (bundle) {
        candidates.push_back(*bundle / "bin" / fileName);
        candidates.push_back(*bundle / fileName);
    }
    for (const auto& folder : extraSearchDirectories) candidates.push_back(folder / fileName);
    for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin"}) {
        candidates.push_back(std::filesystem::path(folder) / fileName);
    }
    if (const char* searchPath = std::getenv("PATH"); searchPath != nullptr) {
        const std::string_view entries(searchPath);
        std::size_t start = 0;
        // For "/a::/b" the entries are "/a" (0 to 2), an empty one at 3, which is skipped, and
        // "/b" (4 to 6, the missing colon clamped to the size). Start then becomes 7 and the loop
        // ends.
        while (start <= entries.size()) {
            const std::size_t end = std::min(entries.find(':', start), entries.size());
            if (end > start) candidates.push_back(std::filesystem::path(entries.substr(start, end - start)) / fileName);
            start = end + 1;
        }
    }
    for (const auto& candidate : candidates) {
        if (platform::isExecutableFile(candidate.string())) return candidate;
    }
    return std::nullopt;
}

}  // namespace ivra
