#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

/// The contents of a small text file (sysfs attributes, /proc tables), read
/// with O_CLOEXEC; nothing when it cannot be opened or read. Reading stops at
/// `maximumBytes`.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t maximumBytes = 4 << 20);

}  // namespace platform
