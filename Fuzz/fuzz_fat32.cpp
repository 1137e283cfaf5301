// Feeds arbitrary bytes to the FAT32 deleted-entry scanner as a volume at
// offset 0, and to its boot-sector and directory-entry decoders. Seeds: the
// demo image of createSyntheticDeletedFAT32Image.

#include <unistd.h>

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>

#include "LumbraCore/Engine/FileSystems/FAT32/FATDeletedEntryScanner.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbra;
    const std::span<const std::uint8_t> bytes(data, size);
    // Data clusters are numbered from 2, so 0 and 1 test the low edge and the large values test
    // the arithmetic. Results are dropped: the calls only have to return cleanly.
    if (const auto bpb = FATDeletedEntryScanner::parseBPB(bytes)) {
        for (std::uint64_t cluster : {0ULL, 1ULL, 2ULL, 0x0FFFFFFFULL, 0xFFFFFFFFULL}) {
            (void)bpb->byteOffset(cluster);
            (void)bpb->fatEntryByteOffset(cluster);
        }
    }
    // Only whole 32-byte entries are decoded: 100 bytes give entries at 0, 32 and 64, as 96 + 32
    // exceeds 100. This keeps the fixed indexes up to 25 below in range.
    for (std::size_t at = 0; at + 32 <= std::min<std::size_t>(size, 1024); at += 32) {
        const auto entry = bytes.subspan(at, 32);
        (void)FATDeletedEntryScanner::detail::decodeShortName(entry, (at / 32) % 2 == 0);
        (void)FATDeletedEntryScanner::detail::longNameText(FATDeletedEntryScanner::detail::decodeLFNFragment(entry));
        (void)FATDeletedEntryScanner::decodeDOSTimestamp(static_cast<std::uint16_t>(entry[22] | entry[23] << 8),
                                                         static_cast<std::uint16_t>(entry[24] | entry[25] << 8));
    }
    const int fd = fuzz::descriptorHolding("fuzz-fat32", data, size);
    if (fd < 0) return 0;
    const auto items = FATDeletedEntryScanner::scanDeletedFiles("fuzz.img", fd, 0, 256);
    for (const auto& item : items) {
        // Zero length passes here, even at an offset equal to the size.
        if (item.byteLength < 0 || !fuzz::insideSource(item.byteOffset, item.byteLength, size)) __builtin_trap();
    }
    // Every input makes a new descriptor, so leaving it open would exhaust the process's limit
    // over a long run.
    close(fd);
    return 0;
}
