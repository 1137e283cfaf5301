#pragma once
// The credits token file: one JSON object shared by the suite's apps and the
// maker's other product, holding one bearer token per gateway address. Each
// program changes only its own member, so every change is a read-modify-write
// under a lock file beside it, and members it does not know (of any JSON type)
// are written back unchanged.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "IvraKit/Foundation/Json.hpp"

namespace ivra::cloud {

/// The lock file beside the token file; held with flock(2) for every change.
inline constexpr const char* tokenFileLockName = ".account.lock";

/// The string member `key` of the object in `file`, trimmed; none when the
/// file is missing, unreadable, not a JSON object, or the member is not a
/// non-blank string.
std::optional<std::string> readTokenMember(const std::filesystem::path& file, const std::string& key);

enum class UnreadableTokenFile {
    setAside,   ///< renamed to "<name>.corrupt", then the change starts from an empty object
    leaveAlone  ///< nothing is changed, and a missing file (or folder) is not made either
};

/// Creates the folder (0700, narrowed when wider), refuses a folder that is
/// not a real directory owned by this user, takes the lock, reads the object
/// and lets `change` edit it; when `change` returns true the object is written
/// pretty-printed with sorted keys through a 0600 temporary file, fsync and
/// rename. Returns an empty string on success (also when nothing needed
/// writing), else what failed. Never mentions the file's contents.
std::string updateTokenFile(const std::filesystem::path& file, UnreadableTokenFile unreadable,
                            const std::function<bool(json::Value& object)>& change);

}  // namespace ivra::cloud
