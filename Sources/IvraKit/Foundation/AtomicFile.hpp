#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace ivra {

/// Writes `contents` to `path` atomically: a temporary file in the same folder,
/// fsync, rename over the target, fsync of the folder. `mode` applies to a new
/// file. Returns an empty string on success, otherwise what failed (the target
/// is then untouched).
std::string writeFileAtomically(const std::filesystem::path& path, std::string_view contents, unsigned mode = 0644);

/// Reads a whole regular file into `contents`; false (with the reason in `error`) on failure.
bool readWholeFile(const std::filesystem::path& path, std::string& contents, std::string* error = nullptr);

}  // namespace ivra
