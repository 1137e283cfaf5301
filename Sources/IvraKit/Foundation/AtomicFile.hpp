#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace ivra {

/// Writes `contents` to `path` atomically: a temporary file in the same folder,
/// fsync, rename over the target, fsync of the folder. `mode` applies to a new
/// file. Returns an empty string on success, otherwise what failed (the target
/// is then untouched).
std::string writeFileAtomically(const std::filesystem::path& path, std::string_view contents, unsigned mode = 0644);

/// Writes `bytes` to `path` atomically after creating its folder. Throws
/// std::filesystem::filesystem_error naming the path when either fails; a
/// failed write leaves no partial file. Returns `path`.
std::filesystem::path writeBytesAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

/// Reads a whole regular file into `contents`; false (with the reason in `error`) on failure.
bool readWholeFile(const std::filesystem::path& path, std::string& contents, std::string* error = nullptr);

}  // namespace ivra
