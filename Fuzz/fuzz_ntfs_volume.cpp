// Feeds arbitrary bytes to the whole NTFS volume scan: a fixed valid boot
// sector (4096-byte clusters, $MFT at cluster 4, 1024-byte records) followed by
// the input as the $MFT and everything after it. Exercises batching, the
// non-record count, path rebuilding over hostile parent chains, run lists that
// point anywhere in the image and the fingerprint reads of the items.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDeletedEntryScanner.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t mftOffset = 4 * 4096;
    std::vector<std::uint8_t> image(mftOffset, 0);
    const char oem[] = "NTFS    ";
    for (int i = 0; i < 8; ++i) image[3 + i] = static_cast<std::uint8_t>(oem[i]);
    image[11] = 0x00;
    image[12] = 0x02;  // 512 bytes per sector
    image[13] = 8;
    image[48] = 4;
    image[64] = 0xF6;
    image[510] = 0x55;
    image[511] = 0xAA;
    image.insert(image.end(), data, data + size);

    const int fd = lumbra::fuzz::descriptorHolding("ntfs-volume", image.data(), image.size());
    if (fd < 0) return 0;
    const auto items = lumbra::NTFSDeletedEntryScanner::scanDeletedFiles("fuzz", fd, 0, 256);
    for (const auto& item : items) {
        if (item.byteLength < 0 || !item.sha256 || item.sha256->size() != 64) std::abort();
        if (item.extents)
            for (const auto& extent : *item.extents)
                if (!extent.isSparse && !lumbra::fuzz::insideSource(extent.offset, extent.length, image.size()))
                    std::abort();
    }
    close(fd);
    return 0;
}
