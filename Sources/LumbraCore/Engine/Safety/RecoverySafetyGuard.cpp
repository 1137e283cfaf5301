#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"

#include <unistd.h>

#include <filesystem>

namespace lumbra::RecoverySafetyGuard {

// Minimal form until the disk layer lands: empty, identical and unwritable
// destinations are refused.
void validate(const std::string& sourcePath, const std::string& destinationDirectory, bool,
              bool enforceSameVolumeGuard) {
    const auto first = destinationDirectory.find_first_not_of(" \t\n\r");
    if (first == std::string::npos) throw RecoverySafetyError::invalidPath(destinationDirectory);
    if (enforceSameVolumeGuard && std::filesystem::path(sourcePath).lexically_normal() ==
                                      std::filesystem::path(destinationDirectory).lexically_normal())
        throw RecoverySafetyError::destinationInsideSourceDirectory(sourcePath, destinationDirectory);
    std::filesystem::path probe = destinationDirectory;
    std::error_code error;
    while (!probe.empty() && !std::filesystem::exists(probe, error)) probe = probe.parent_path();
    if (probe.empty() || !std::filesystem::is_directory(probe, error) || access(probe.c_str(), W_OK) != 0)
        throw RecoverySafetyError::destinationNotWritable(destinationDirectory);
}

}  // namespace lumbra::RecoverySafetyGuard
