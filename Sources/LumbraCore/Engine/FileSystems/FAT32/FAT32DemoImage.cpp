// The small FAT32 image with one deleted, long-named file in its root folder.

#include <stdexcept>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/FileSystems/DemoImageBytes.hpp"
#include "LumbraCore/Engine/FileSystems/FAT32/FATDeletedEntryScanner.hpp"

namespace lumbra::FATDeletedEntryScanner {

namespace {

// Leaves 12288 bytes from the payload's start, which is three clusters of 4096 bytes.
constexpr std::size_t imageBytes = 40'960;
// This and the payload offset must agree with the boot sector fields written below: (32 + 2 * 8) *
// 512 = 24576, and one cluster of 8 * 512 bytes further is 28672.
constexpr std::size_t rootDirectoryOffset = 24'576;  // cluster 2
constexpr std::size_t payloadOffset = 28'672;        // cluster 3
using detail::longNameUnitOffsets;
using detail::unitsPerLongNameEntry;
using DemoImageBytes::writeUInt16LE;
using DemoImageBytes::writeUInt32LE;

}  // namespace

std::filesystem::path createSyntheticDeletedFAT32Image(const std::filesystem::path& at, const std::string& fileName,
                                                       const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint16_t> units = ivra::utf16FromUtf8(fileName);
    if (units.size() > 255) throw std::invalid_argument("FAT32 demo image: a long name holds at most 255 UTF-16 units");
    if (payload.size() > UINT32_MAX) throw std::invalid_argument("FAT32 demo image: payload does not fit a 32-bit size");

    // No FAT entry is written later, so both FATs stay zero and the file's cluster reads as free.
    std::vector<std::uint8_t> image(imageBytes, 0);
    image[0] = 0xEB;
    image[1] = 0x58;
    image[2] = 0x90;
    writeUInt16LE(image, 11, 512);
    image[13] = 8;
    writeUInt16LE(image, 14, 32);
    image[16] = 2;
    writeUInt16LE(image, 22, 0);
    writeUInt32LE(image, 36, 8);
    writeUInt32LE(image, 44, 2);
    image[510] = 0x55;
    image[511] = 0xAA;

    // The terminator is added after the length check, so it does not count towards the 255 units.
    units.push_back(0x0000);
    const std::size_t fragments = (units.size() + unitsPerLongNameEntry - 1) / unitsPerLongNameEntry;
    std::size_t entryOffset = rootDirectoryOffset;
    // Long-name entries are stored last fragment first, so fragment 0 ends up directly before the
    // short entry.
    for (std::size_t fragment = fragments; fragment-- > 0; entryOffset += directoryEntryBytes) {
        std::uint8_t* entry = image.data() + entryOffset;
        // Name slots after the terminator keep this 0xFFFF padding.
        std::fill(entry, entry + directoryEntryBytes, 0xFF);
        // The mark replaces the sequence number, leaving only the entries' positions to tell the
        // fragment order.
        entry[0] = deletedEntryMark;
        entry[11] = longNameAttributes;
        entry[12] = 0;
        entry[13] = 0;
        entry[26] = 0;
        entry[27] = 0;
        for (std::size_t slot = 0; slot < unitsPerLongNameEntry; ++slot) {
            const std::size_t unitIndex = fragment * unitsPerLongNameEntry + slot;
            if (unitIndex < units.size())
                writeUInt16LE(image, entryOffset + longNameUnitOffsets[slot], units[unitIndex]);
        }
    }
    // The loop has left entryOffset just past the long-name entries.
    std::uint8_t* shortEntry = image.data() + entryOffset;
    std::fill(shortEntry, shortEntry + directoryEntryBytes, 0x20);
    shortEntry[0] = deletedEntryMark;
    const char* shortName = "ELETED~1PDF";
    for (std::size_t i = 0; i < 10; ++i) shortEntry[1 + i] = static_cast<std::uint8_t>(shortName[i]);
    shortEntry[11] = 0x20;
    writeUInt16LE(image, entryOffset + 20, 0);
    // The start cluster is split, upper half at 20 and lower half here; 3 is the cluster at
    // payloadOffset.
    writeUInt16LE(image, entryOffset + 26, 3);
    writeUInt32LE(image, entryOffset + 28, static_cast<std::uint32_t>(payload.size()));

    DemoImageBytes::copyClipped(image, payloadOffset, payload);

    // The target is first touched here, so a rejected name or payload leaves it as it was.
    return ivra::writeBytesAtomically(at, image);
}

}  // namespace lumbra::FATDeletedEntryScanner
