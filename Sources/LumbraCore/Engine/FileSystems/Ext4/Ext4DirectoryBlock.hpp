#pragma once
// Directory blocks of ext2/3/4: live records, and the remains of removed
// records in the slack after each record (removal merges a record into the one
// before it, leaving its bytes behind).

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace lumbra::Ext4DeletedEntryScanner::detail {

using OnLiveDir = std::function<void(std::uint32_t inode, const std::string& path)>;
using OnDeletedEntry = std::function<void(std::uint32_t inode, const std::string& name, const std::string& path)>;
using OnAnyFile = std::function<void(std::uint32_t inode, const std::string& name, const std::string& path)>;

/// Parses one or more consecutive directory blocks of the folder at `prefix`.
/// `onLiveDir`: every folder entry, live or found in slack; `onDeletedEntry`:
/// every slack entry that is not a folder; `onAnyFile`: every live entry that
/// is not a folder. Names are valid UTF-8.
void parseDirectoryBlock(std::span<const std::uint8_t> bytes, const std::string& prefix, const OnLiveDir& onLiveDir,
                         const OnDeletedEntry& onDeletedEntry, const OnAnyFile& onAnyFile);

}  // namespace lumbra::Ext4DeletedEntryScanner::detail
