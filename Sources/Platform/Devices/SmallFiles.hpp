#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

/// The contents of a small text file (sysfs attributes, /proc tables), read
/// with O_CLOEXEC; nothing when it cannot be opened or read. Reading stops at
/// `maximumBytes`: for values where only the beginning matters.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::size_t maximumBytes = 4 << 20);

/// The whole contents of a file read to its end, with O_CLOEXEC; nothing when
/// it cannot be opened or read, or when it holds more than `maximumBytes`. For
/// tables judged as a whole, where a part would pass for all of it.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maximumBytes);

/// The same, telling why nothing came back: `error` is the errno of the open
/// or read that failed (ENOENT and ENOTDIR alone say that the file is not
/// there), EFBIG for a file longer than `maximumBytes`, 0 when it was read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maximumBytes, int& error);

}  // namespace platform
