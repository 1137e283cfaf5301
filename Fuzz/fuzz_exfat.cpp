// Feeds arbitrary bytes to the exFAT deleted-entry scanner as a volume at
// offset 0, and to its boot-sector and entry-set decoders. Seeds: the volume
// part (from 1 MiB) of the demo image of createSyntheticDeletedExFATMBRImage
// and of the exfat-fuse test fixture.

#include <unistd.h>

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>

#include "LumbraCore/Engine/FileSystems/ExFAT/ExFATDeletedEntryScanner.hpp"
#include "LumbraCore/Engine/FileSystems/ExFAT/ExFATDirectoryEntries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbra;
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto vbr = ExFATDeletedEntryScanner::parseVBR(bytes)) {
        for (std::uint64_t cluster : {0ULL, 1ULL, 2ULL, 0xFFFFFFF6ULL, 0xFFFFFFFFULL, 0x100000001ULL}) {
            (void)vbr->byteOffset(cluster);
            (void)vbr->fatEntryByteOffset(cluster);
        }
    }
    for (std::size_t at = 0; at < std::min<std::size_t>(size, 2048); at += 32)
        (void)ExFATDeletedEntryScanner::detail::readEntrySet(bytes.subspan(0, std::min<std::size_t>(size, 4096)), at);
    const int fd = fuzz::descriptorHolding("fuzz-exfat", data, size);
    if (fd < 0) return 0;
    const auto items = ExFATDeletedEntryScanner::scanDeletedFiles("fuzz.img", fd, 0, 256);
    for (const auto& item : items) {
        if (item.byteLength <= 0 || !fuzz::insideSource(item.byteOffset, item.byteLength, size)) __builtin_trap();
    }
    close(fd);
    return 0;
}
