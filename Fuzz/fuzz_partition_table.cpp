// Feeds arbitrary bytes to the partition table scanner as a whole disk: the
// MBR, the GPT at 512- and 4096-byte sectors and the backup GPT in the last
// sector. No slice's end may wrap past 2^64.

#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "FuzzSupport.hpp"
#include "LumbraCore/Engine/Hunter/LostPartitionHunter.hpp"
#include "LumbraCore/Engine/Partitions/PartitionTableScanner.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbra;
    const int fd = fuzz::descriptorHolding("fuzz-partitions", data, size);
    if (fd < 0) return 0;
    const auto slices = PartitionTableScanner::discoverPartitionOffsets(fd);
    if (size < 512 && !slices.empty()) __builtin_trap();
    for (const auto& slice : slices) {
        if (slice.byteLength > UINT64_MAX - slice.byteOffset) __builtin_trap();
    }
    (void)PartitionTableScanner::deduplicated(slices);
    for (int blockSize : {512, 4096}) {
        for (const auto& slice : LostPartitionHunter::scanBackupGPT(fd, size, blockSize)) {
            if (slice.byteLength > UINT64_MAX - slice.byteOffset) __builtin_trap();
        }
    }
    close(fd);
    return 0;
}
