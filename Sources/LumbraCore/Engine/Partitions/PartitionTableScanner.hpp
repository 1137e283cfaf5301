#pragma once
// Lists the places where a file system may start on a source: the start of the
// source itself, then the used entries of a GUID partition table or, when no
// GPT header is found, the primary entries of a master boot record.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "LumbraCore/Models/ForensicRecords.hpp"

namespace lumbra::PartitionTableScanner {

/// The slices of a source: empty when it holds fewer than 512 bytes; else the
/// whole-source slice ("raw-0") first, then the used entries of a valid GPT
/// (tried with 512-byte sectors, then with the device block size when larger,
/// or with 4096 for an image file) or the primary MBR partitions. A slice that
/// starts where an earlier one starts is dropped. Reads only through `fd`,
/// never moves its position, never fails.
std::vector<DiscoveredPartitionSlice> discoverPartitionOffsets(int fd);

/// As above on `sourceFD` when it is given and >= 0; otherwise opens
/// `sourcePath` read-only, scans and closes it (an empty list when it cannot
/// be opened).
std::vector<DiscoveredPartitionSlice> discoverPartitionOffsets(const std::string& sourcePath,
                                                               std::optional<int> sourceFD);

/// A used entry of a GUID partition table.
struct GptEntry {
    std::uint32_t index = 0;        ///< its place in the entry array, from 0
    std::string name;               ///< its name as valid UTF-8; empty when it has none
    std::uint64_t byteOffset = 0;   ///< its first byte, inside the source
    /// Its stated length cut at the source's end; absent when the stated
    /// length does not fit in 64 bits.
    std::optional<std::uint64_t> byteLength;
};

/// Reads the GPT whose header lies at `headerOffset`, counting in sectors of
/// `sectorSize` bytes. Absent when the source is shorter than 34 sectors, the
/// header is missing or implausible, or its entry array (at most its first 128
/// entries) is not wholly inside the source; else the used entries that start
/// inside the source, in array order.
std::optional<std::vector<GptEntry>> readGptEntries(int fd, std::uint64_t sourceBytes, int blockSize,
                                                    std::uint64_t sectorSize, std::uint64_t headerOffset);

/// GPT name bytes (UTF-16LE, cut at the first zero unit) as valid UTF-8.
std::string decodeUTF16LEName(std::span<const std::uint8_t> bytes);

/// Keeps a slice only when no earlier kept slice starts at the same byte offset.
std::vector<DiscoveredPartitionSlice> deduplicated(const std::vector<DiscoveredPartitionSlice>& slices);

}  // namespace lumbra::PartitionTableScanner
