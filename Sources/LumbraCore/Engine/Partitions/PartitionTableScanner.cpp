#include "LumbraCore/Engine/Partitions/PartitionTableScanner.hpp"

#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::PartitionTableScanner {

// Minimal form until the table parsers land: the whole source only.
std::vector<DiscoveredPartitionSlice> discoverPartitionOffsets(int fd) {
    const std::uint64_t size = RawSourceReader::measureByteSize(fd);
    if (size < 512) return {};
    return {DiscoveredPartitionSlice{"raw-0", "Superfloppy", "Offset 0", 0, size}};
}

}  // namespace lumbra::PartitionTableScanner
