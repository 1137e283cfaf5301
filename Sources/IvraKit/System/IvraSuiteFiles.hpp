#pragma once
// The files of the suite channel: one folder shared by the suite's apps, in
// which each app keeps its command file, its live tile and its status record.
// Everything in it is outside input: a file is read only when it is a small
// regular file, and what we write is private to the user.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Foundation/IsoDate.hpp"

namespace ivra::suite {

/// A suite file larger than this is not read: no record of the suite comes near it.
inline constexpr std::uintmax_t maxSuiteFileBytes = 1024 * 1024;

/// "Application Support/Velloro/SuiteTelemetry": $XDG_DATA_HOME/Velloro/SuiteTelemetry.
std::filesystem::path defaultSuiteDirectory();

/// Creates `folder` and its missing parents; folders made here are 0700, and
/// `folder` itself is brought to 0700 when it is ours. False when it cannot be made.
bool makePrivateFolder(const std::filesystem::path& folder);

/// The content of a regular file of at most `maxSuiteFileBytes`, opened
/// without following a symbolic link and without blocking (a FIFO or a device
/// at the path is refused at once). Absent for anything else.
std::optional<std::string> readSuiteFile(const std::filesystem::path& path);

/// Writes `contents` atomically (temporary file, fsync, rename) as a 0600 file,
/// after making its folder with `makePrivateFolder`. False on any failure.
bool writeSuiteFile(const std::filesystem::path& path, std::string_view contents);

/// Removes the file; false when nothing was removed.
bool removeSuiteFile(const std::filesystem::path& path);

/// Whether process `pid` exists: above 0 and signal 0 accepted or refused with
/// EPERM (a process of another user).
bool isProcessAlive(std::int32_t pid);

/// The freshness rule shared by every live record of the suite: written
/// within `maxAgeSeconds` of `now` (either direction) by a living process.
bool isFreshRecord(Date timestamp, std::int32_t senderPID, Date now, double maxAgeSeconds);

/// a + b, held at the limits of a signed 64-bit value instead of overflowing:
/// the figures summed come from other programs' files.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b);
std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b);

/// Trims white space and line breaks (ASCII and the Unicode line separators) from both ends.
std::string trimmed(std::string_view text);

}  // namespace ivra::suite
