#pragma once
// exFAT directory entry sets: a File entry, its Stream Extension entry and its
// File Name entries, read from the bytes of one directory cluster.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lumbra::ExFATDeletedEntryScanner::detail {

inline constexpr std::size_t directoryEntryBytes = 32;
inline constexpr std::uint8_t fileEntryInUse = 0x85;
inline constexpr std::uint8_t fileEntryDeleted = 0x05;

struct EntrySet {
    bool isDeleted = false;          // File entry type 0x05
    bool isDirectory = false;        // FileAttributes 0x10
    bool noFatChain = false;         // GeneralSecondaryFlags bit 1: contiguous data
    std::uint32_t firstCluster = 0;
    std::uint64_t dataLength = 0;
    std::uint16_t modifiedTime = 0;  // FAT time and date halves of LastModifiedTimestamp
    std::uint16_t modifiedDate = 0;
    std::string name;                // valid UTF-8, may be empty
    std::size_t entryCount = 0;      // File entry plus its secondary entries
};

/// The set whose File entry starts at `at`, when its SecondaryCount is at
/// least 2, the whole set lies inside `cluster` and a Stream Extension follows.
std::optional<EntrySet> readEntrySet(std::span<const std::uint8_t> cluster, std::size_t at);

}  // namespace lumbra::ExFATDeletedEntryScanner::detail
