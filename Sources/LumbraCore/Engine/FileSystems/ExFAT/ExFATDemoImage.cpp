// The small MBR image with one exFAT volume whose root folder holds one deleted file.

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/FileSystems/DemoImageBytes.hpp"
#include "LumbraCore/Engine/FileSystems/ExFAT/ExFATDeletedEntryScanner.hpp"

namespace lumbra::ExFATDeletedEntryScanner {

namespace {

using DemoImageBytes::writeUInt16LE;
using DemoImageBytes::writeUInt32LE;

// 1 MiB ahead of the volume plus 96 sectors of 512 bytes: 1,048,576 + 49,152 = 1,097,728. The
// sector count in the partition entry has to agree with it.
constexpr std::size_t imageBytes = 1'097'728;
constexpr std::size_t volumeOffset = 1'048'576;
// Cluster numbers start at 2, so the cluster heap offset of 64 sectors puts the root at 1,048,576
// + 64 * 512 = 1,081,344. Cluster 3 follows one 4096-byte cluster later.
constexpr std::size_t rootDirectoryOffset = 1'081'344;  // cluster 2
constexpr std::size_t payloadOffset = 1'085'440;        // cluster 3
constexpr std::size_t unitsPerNameEntry = 15;

}  // namespace

std::vector<std::uint8_t> defaultDemoPayload() {
    // A 20-byte ftyp box followed by the header of an mdat box of 0x20 = 32 bytes: its own 8
    // header bytes and the 24 filler bytes added below.
    static constexpr std::uint8_t boxes[] = {0x00, 0x00, 0x00, 0x14, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0x00, 0x00,
                                             0x02, 0x00, 'i',  's',  'o', 'm', 0x00, 0x00, 0x00, 0x20, 'm', 'd', 'a', 't'};
    // Made at its final size: growing the vector trips a false -Warray-bounds of g++ 12 at -O3.
    std::vector<std::uint8_t> payload(std::size(boxes) + 24, 0x77);
    std::copy(std::begin(boxes), std::end(boxes), payload.begin());
    return payload;
}

std::filesystem::path createSyntheticDeletedExFATMBRImage(const std::filesystem::path& at, const std::string& fileName,
                                                          const std::vector<std::uint8_t>& payload) {
    const std::vector<std::uint16_t> units = ivra::utf16FromUtf8(fileName);
    if (units.size() > 255) throw std::invalid_argument("exFAT demo image: a name holds at most 255 UTF-16 units");
    // Rounds up: 15 units take one entry, 16 take two, 255 take 17. An empty name still gets one,
    // because readEntrySet rejects a set with fewer than two secondary entries.
    const std::size_t nameEntries = std::max<std::size_t>(1, (units.size() + unitsPerNameEntry - 1) / unitsPerNameEntry);

    std::vector<std::uint8_t> image(imageBytes, 0);
    image[450] = 0x07;
    writeUInt32LE(image, 454, 2048);
    writeUInt32LE(image, 458, 96);
    image[510] = 0x55;
    image[511] = 0xAA;

    const char* fileSystemName = "EXFAT   ";
    for (std::size_t i = 0; i < 8; ++i) image[volumeOffset + 3 + i] = static_cast<std::uint8_t>(fileSystemName[i]);
    writeUInt32LE(image, volumeOffset + 88, 64);
    writeUInt32LE(image, volumeOffset + 92, 16);
    writeUInt32LE(image, volumeOffset + 96, 2);
    // Both sizes are stored as powers of two: 1 << 9 = 512 bytes per sector and 1 << 3 = 8 sectors
    // per cluster, hence 4096-byte clusters.
    image[volumeOffset + 108] = 9;
    image[volumeOffset + 109] = 3;
    image[volumeOffset + 510] = 0x55;
    image[volumeOffset + 511] = 0xAA;

    // 0x05 is the File entry type 0x85 with its in-use bit 0x80 cleared, which is what marks the
    // set as deleted.
    image[rootDirectoryOffset] = 0x05;
    // The secondary count covers the Stream Extension and the name entries, but not the File entry
    // itself.
    image[rootDirectoryOffset + 1] = static_cast<std::uint8_t>(nameEntries + 1);
    writeUInt16LE(image, rootDirectoryOffset + 4, 0x20);
    // The flags byte after this type stays 0, so readEntrySet reports noFatChain as false for this
    // file.
    image[rootDirectoryOffset + 32] = 0x40;
    image[rootDirectoryOffset + 35] = static_cast<std::uint8_t>(units.size());
    writeUInt32LE(image, rootDirectoryOffset + 52, 3);
    const std::uint64_t dataLength = payload.size();
    writeUInt32LE(image, rootDirectoryOffset + 56, static_cast<std::uint32_t>(dataLength));
    writeUInt32LE(image, rootDirectoryOffset + 60, static_cast<std::uint32_t>(dataLength >> 32));
    // A 20-unit name puts units 0 to 14 in the first entry and 15 to 19 in the second; its unused
    // slots keep the zeros of the image.
    for (std::size_t k = 0; k < nameEntries; ++k) {
        const std::size_t entry = rootDirectoryOffset + 64 + 32 * k;
        image[entry] = 0x41;
        for (std::size_t slot = 0; slot < unitsPerNameEntry; ++slot) {
            const std::size_t unitIndex = unitsPerNameEntry * k + slot;
            if (unitIndex < units.size()) writeUInt16LE(image, entry + 2 + 2 * slot, units[unitIndex]);
        }
    }

    DemoImageBytes::copyClipped(image, payloadOffset, payload);

    return ivra::writeBytesAtomically(at, image);
}

}  // namespace lumbra::ExFATDeletedEntryScanner
