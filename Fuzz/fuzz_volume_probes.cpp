// Feeds arbitrary bytes to the lost-partition hunter: the volume header
// decoders one by one (FAT32, APFS, HFS+), then a whole hunt over the bytes as
// a disk, which probes NTFS, exFAT, FAT32, ext, APFS and HFS+ headers at the
// table offsets and on the grid. A volume found by its header must start
// inside the source.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzSupport.hpp"
#include "LumbraCore/Engine/Hunter/LostPartitionHunter.hpp"
#include "LumbraCore/Engine/Hunter/VolumeHeaders.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbra;
    const std::span<const std::uint8_t> bytes(data, size);
    (void)VolumeHeaders::parseFAT32Boot(bytes);
    (void)VolumeHeaders::parseAPFSContainer(bytes);
    (void)VolumeHeaders::parseHFSPlusVolume(bytes);
    if (size > 1024) {
        (void)VolumeHeaders::parseHFSPlusVolume(bytes.subspan(1024));
    }
    const int fd = fuzz::descriptorHolding("fuzz-hunter", data, size);
    if (fd < 0) return 0;
    for (const auto& candidate : LostPartitionHunter::hunt("fuzz.img", fd, size)) {
        if (candidate.estimatedBytes > UINT64_MAX - candidate.byteOffset) __builtin_trap();
        if (candidate.status == VolumeDiscoveryStatus::lostDeleted && candidate.byteOffset >= size) __builtin_trap();
    }
    close(fd);
    return 0;
}
