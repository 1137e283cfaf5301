#pragma once
// Lists the places where a file system may start on a source: the start of the
// source itself, then the used entries of a GUID partition table or, when no
// GPT header is found, the primary entries of a master boot record.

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

/// GPT name bytes (UTF-16LE, cut at the first zero unit) as valid UTF-8.
std::string decodeUTF16LEName(std::span<const std::uint8_t> bytes);

/// Keeps a slice only when no earlier kept slice starts at the same byte offset.
std::vector<DiscoveredPartitionSlice> deduplicated(const std::vector<DiscoveredPartitionSlice>& slices);

}  // namespace lumbra::PartitionTableScanner
