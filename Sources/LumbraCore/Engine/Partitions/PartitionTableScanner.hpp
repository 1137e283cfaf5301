#pragma once
#include <vector>

#include "LumbraCore/Models/ForensicRecords.hpp"

namespace lumbra::PartitionTableScanner {

/// The slices of a source: empty when it holds fewer than 512 bytes; else the
/// whole-source slice ("raw-0") first, then the used entries of a valid GPT or
/// the primary MBR partitions. Reads only through `fd`; never fails.
std::vector<DiscoveredPartitionSlice> discoverPartitionOffsets(int fd);

}  // namespace lumbra::PartitionTableScanner
