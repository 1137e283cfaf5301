#pragma once
// The ext2/3/4 superblock fields the deleted-entry scan needs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lumbra {

struct Ext4Superblock {
    std::uint32_t totalInodes = 0;
    std::uint64_t totalBlocks = 0;
    int blockSize = 0;               // 1024...65536 bytes
    std::uint32_t blocksPerGroup = 0;
    std::uint32_t inodesPerGroup = 0;
    int inodeSize = 0;               // 128...4096 bytes per inode-table slot
    int descSize = 0;                // 32, or the descriptor size of a 64-bit volume
    bool is64Bit = false;
    bool usesExtents = false;
    std::string volumeName;
    std::uint16_t blockGroupNumber = 0;  // not 0 in the backup copies kept in later block groups

    friend bool operator==(const Ext4Superblock&, const Ext4Superblock&) = default;
};

namespace Ext4DeletedEntryScanner {

/// Parses the 1024 superblock bytes; absent when the magic, the counts or the
/// geometry are not those of an ext2/3/4 volume. The lost-partition hunter
/// uses it to recognise volumes.
std::optional<Ext4Superblock> parseSuperblock(std::span<const std::uint8_t> from);

}  // namespace Ext4DeletedEntryScanner
}  // namespace lumbra
