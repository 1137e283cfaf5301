/*
 * Assembles small disk images in memory, holding just the structures the NTFS scan reads. The
 * partition entry and boot sector are laid down first, then records packed from attribute buffers,
 * then the file contents in their clusters. The layout constants, the boot sector fields and the
 * cluster numbers in the data runs describe the same geometry, so a change to one must be carried
 * through to the others. The public creators write the finished bytes to disk atomically.
 */
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDemoImages.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"

namespace lumbra::NTFSDeletedEntryScanner {

namespace {

constexpr std::size_t volumeOffset = 1'048'576;
constexpr std::size_t sectorBytes = 512;
constexpr std::size_t clusterBytes = 4096;
// Cluster 4, the number makeImage stores in the boot sector. Eleven records take 11,264 bytes, so
// the table ends in cluster 6, well before the file data at cluster 12.
constexpr std::size_t mftOffset = volumeOffset + 4 * clusterBytes;  // 1,064,960
constexpr std::size_t recordBytes = 1024;
// The update-sequence array at 48 holds one 2-byte entry and ends at 50; 56 is the next multiple
// of 8.
constexpr std::size_t firstAttributeOffset = 56;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

using DemoImageBytes::copyClipped;
using DemoImageBytes::writeUInt64LE;

// NTFS attribute lengths are multiples of 8: 62 becomes 64, and 64 stays 64.
std::size_t roundUpTo8(std::size_t value) { return (value + 7) / 8 * 8; }

// With 160 sectors the volume holds 20 clusters, and with 192 it holds 24; the highest cluster
// used must stay below that.
Bytes makeImage(std::uint32_t volumeSectors) {
    Bytes image(volumeOffset + volumeSectors * sectorBytes, 0);
    // The first MBR partition entry starts at byte 446: its type is at 450, its first sector at
    // 454 and its sector count at 458. Sector 2,048 times 512 bytes is volumeOffset.
    image[450] = 0x07;
    writeUInt32LE(image, 454, 2048);
    writeUInt32LE(image, 458, volumeSectors);
    image[510] = 0x55;
    image[511] = 0xAA;
    const auto oem = bytesOf("NTFS    ");
    copyClipped(image, volumeOffset + 3, oem);
    writeUInt16LE(image, volumeOffset + 11, sectorBytes);
    // Eight sectors of 512 bytes make the 4,096-byte cluster.
    image[volumeOffset + 13] = 8;
    writeUInt64LE(image, volumeOffset + 48, 4);
    // Read as a signed byte this is -10, which in NTFS means records of 2^10 = 1,024 bytes.
    image[volumeOffset + 64] = 0xF6;
    image[volumeOffset + 510] = 0x55;
    image[volumeOffset + 511] = 0xAA;
    return image;
}

void writeRecord(Bytes& image, std::size_t recordIndex, std::uint16_t flags, const std::vector<Bytes>& attributes) {
    Bytes record(recordBytes, 0);
    const auto signature = bytesOf("FILE");
    std::copy(signature.begin(), signature.end(), record.begin());
    writeUInt16LE(record, 4, 48);
    // A count of 1 is the sequence number alone with no replacement entries, so applyUSAFixup
    // leaves the record untouched.
    writeUInt16LE(record, 6, 1);
    writeUInt16LE(record, 20, firstAttributeOffset);
    writeUInt16LE(record, 22, flags);
    std::size_t position = firstAttributeOffset;
    for (const Bytes& attribute : attributes) {
        // Four bytes stay reserved for the end marker. This also keeps position at 1,020 or less,
        // so the subtraction cannot wrap.
        if (attribute.size() + 4 > recordBytes - position)
            throw std::invalid_argument("NTFS demo record " + std::to_string(recordIndex) +
                                        ": attributes do not fit in 1024 bytes");
        std::copy(attribute.begin(), attribute.end(), record.begin() + static_cast<std::ptrdiff_t>(position));
        position += attribute.size();
    }
    writeUInt32LE(record, position, 0xFFFF'FFFF);
    copyClipped(image, mftOffset + recordIndex * recordBytes, record);
}

// Fills slots 0 to 8 with records in use. The "$Sys" names are dropped by the scan, record 5 is
// the root and its own parent, and record 8 is the folder the deleted files name as their parent.
void writeSystemRecords(Bytes& image, std::string_view folderName) {
    for (std::size_t index : {0, 1, 2, 3, 4, 6, 7})
        writeRecord(image, index, 1, {buildFileNameAttr("$Sys" + std::to_string(index), 5)});
    writeRecord(image, 5, 3, {buildFileNameAttr(".", 5)});
    writeRecord(image, 8, 3, {buildFileNameAttr(folderName, 5)});
}

}  // namespace

Bytes defaultDemoPayload() { return bytesOf("%PDF-1.4\nLumbra NTFS MFT Recovery Verified!\n%%EOF"); }
Bytes defaultDemoResidentPayload() { return bytesOf("Tiny resident NTFS MFT file recovered!"); }

// A 24-byte header and 66 fixed value bytes precede the name, which takes 2 bytes per UTF-16 unit.
// Five units give 100 bytes, padded to 104, while the value length stays 76.
Bytes buildFileNameAttr(std::string_view name, std::uint64_t parentRef) {
    const std::vector<std::uint16_t> units = ivra::utf16FromUtf8(name);
    // The unit count is stored in a single byte at offset 88.
    if (units.size() > 255)
        throw std::invalid_argument("NTFS demo name longer than 255 UTF-16 units: " + std::string(name));
    const std::size_t n = units.size();
    Bytes attribute(roundUpTo8(90 + 2 * n), 0);
    writeUInt32LE(attribute, 0, 0x30);
    writeUInt32LE(attribute, 4, static_cast<std::uint32_t>(attribute.size()));
    writeUInt32LE(attribute, 16, static_cast<std::uint32_t>(66 + 2 * n));
    writeUInt16LE(attribute, 20, 24);
    writeUInt64LE(attribute, 24, parentRef);
    attribute[88] = static_cast<std::uint8_t>(n);
    // Namespace 3 marks a name valid for both Win32 and DOS, so parseFileRecord does not treat it
    // as a short name to be replaced.
    attribute[89] = 3;
    for (std::size_t i = 0; i < n; ++i) writeUInt16LE(attribute, 90 + 2 * i, units[i]);
    return attribute;
}

// The 64-byte header is followed by three run bytes and a zero that ends the list, padded to 72.
Bytes buildNonResidentDataAttr(std::uint8_t firstCluster, std::uint8_t clusterCount, std::uint64_t realSize) {
    // The run's offset byte is read as signed: cluster numbers need bit 7 clear.
    if (firstCluster > 0x7F) throw std::invalid_argument("NTFS demo run: first cluster must fit in 7 bits");
    Bytes attribute(72, 0);
    writeUInt32LE(attribute, 0, 0x80);
    writeUInt32LE(attribute, 4, 72);
    attribute[8] = 1;
    writeUInt16LE(attribute, 32, 64);
    writeUInt64LE(attribute, 40, std::uint64_t{clusterCount} * clusterBytes);
    writeUInt64LE(attribute, 48, realSize);
    writeUInt64LE(attribute, 56, realSize);
    // The low nibble gives the size of the count field and the high nibble that of the offset
    // field, one byte each. Cluster 12 with count 1 becomes 11 01 0C.
    attribute[64] = 0x11;
    attribute[65] = clusterCount;
    attribute[66] = firstCluster;
    return attribute;
}

// The exact payload size goes into the value length, so padding is not taken for data: 38 bytes
// give a 64-byte attribute. Whether it fits is checked in writeRecord.
Bytes buildResidentDataAttr(const Bytes& payload) {
    Bytes attribute(roundUpTo8(24 + payload.size()), 0);
    writeUInt32LE(attribute, 0, 0x80);
    writeUInt32LE(attribute, 4, static_cast<std::uint32_t>(attribute.size()));
    writeUInt32LE(attribute, 16, static_cast<std::uint32_t>(payload.size()));
    writeUInt16LE(attribute, 20, 24);
    std::copy(payload.begin(), payload.end(), attribute.begin() + 24);
    return attribute;
}

std::filesystem::path createSyntheticDeletedNTFSImage(const std::filesystem::path& at, std::string_view folderName,
                                                      std::string_view fileName, const Bytes& payload,
                                                      std::string_view residentFileName,
                                                      const Bytes& residentPayload) {
    return ivra::writeBytesAtomically(
        at, syntheticDeletedNTFSImageBytes(folderName, fileName, payload, residentFileName, residentPayload));
}

Bytes syntheticDeletedNTFSImageBytes(std::string_view folderName, std::string_view fileName, const Bytes& payload,
                                     std::string_view residentFileName, const Bytes& residentPayload) {
    Bytes image = makeImage(160);
    writeSystemRecords(image, folderName);
    // The run covers one cluster, so the payload must be at most 4,096 bytes to be covered in
    // full.
    writeRecord(image, 9, 0, {buildFileNameAttr(fileName, 8), buildNonResidentDataAttr(12, 1, payload.size())});
    writeRecord(image, 10, 0, {buildFileNameAttr(residentFileName, 8), buildResidentDataAttr(residentPayload)});
    copyClipped(image, volumeOffset + 12 * clusterBytes, payload);
    return image;
}

std::filesystem::path createSyntheticFragmentedNTFSImage(const std::filesystem::path& at, std::string_view folderName,
                                                         std::string_view fileName, const Bytes& cluster1Data,
                                                         const Bytes& cluster2Data) {
    Bytes image = makeImage(192);
    writeSystemRecords(image, folderName);
    // Runs cover whole clusters, so the second part follows the first without a gap only when
    // cluster1Data is exactly 4,096 bytes.
    const std::uint64_t totalSize = cluster1Data.size() + cluster2Data.size();
    Bytes data(80, 0);
    writeUInt32LE(data, 0, 0x80);
    writeUInt32LE(data, 4, 80);
    data[8] = 1;
    writeUInt16LE(data, 32, 64);
    writeUInt64LE(data, 40, 8192);
    writeUInt64LE(data, 48, totalSize);
    writeUInt64LE(data, 56, totalSize);
    // The second run's offset is relative to the first: 12 + 4 = 16.
    const std::uint8_t runs[] = {0x11, 0x01, 0x0C, 0x11, 0x01, 0x04, 0x00};
    std::copy(std::begin(runs), std::end(runs), data.begin() + 64);
    writeRecord(image, 9, 0, {buildFileNameAttr(fileName, 8), data});
    copyClipped(image, volumeOffset + 12 * clusterBytes, cluster1Data);
    // The filler makes it visible when a reader runs on past cluster 12 instead of following the
    // second run.
    copyClipped(image, volumeOffset + 13 * clusterBytes, Bytes(3 * clusterBytes, 0xEE));
    copyClipped(image, volumeOffset + 16 * clusterBytes, cluster2Data);
    return ivra::writeBytesAtomically(at, image);
}

}  // namespace lumbra::NTFSDeletedEntryScanner
