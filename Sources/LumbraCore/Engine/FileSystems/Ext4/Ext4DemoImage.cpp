// The small MBR image with one ext4 volume, one folder and one removed,
// two-extent file whose entry survives in the slack of the folder's "..".

#include <stdexcept>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/FileSystems/DemoImageBytes.hpp"
#include "LumbraCore/Engine/FileSystems/Ext4/Ext4DeletedEntryScanner.hpp"

namespace lumbra::Ext4DeletedEntryScanner {

namespace {

// 1 MiB ahead of the volume plus 32 blocks of 4096 bytes: 0x100000 + 0x20000. The block count in
// the superblock and the 256 sectors in the partition entry describe the same size.
constexpr std::size_t imageBytes = 0x120000;
constexpr std::size_t volumeOffset = 0x100000;
constexpr std::size_t blockBytes = 4096;
// Block 4, the address the group descriptor also carries. The 64 inodes of 256 bytes fill blocks 4
// to 7, clear of the directory blocks from 10 on.
constexpr std::size_t inodeTableOffset = volumeOffset + 4 * blockBytes;
constexpr std::size_t inodeBytes = 256;
constexpr std::uint32_t demoTime = 1'760'000'000;

using DemoImageBytes::copyClipped;
using DemoImageBytes::writeUInt16LE;
using DemoImageBytes::writeUInt32LE;

std::size_t blockOffset(std::size_t block) { return volumeOffset + block * blockBytes; }

// The inode fields that differ between the demo's inodes. extentCount has to match the number of
// writeExtent calls made for the inode.
struct InodeFields {
    std::uint16_t mode;
    std::uint32_t size;
    std::uint32_t deletionTime;
    std::uint16_t linksCount;
    std::uint16_t extentCount;
};

// Writes the inode and the header of its extent tree, but not the extents. Inode 13 starts (13 -
// 1) * 256 = 3072 bytes into the table.
void writeInode(std::vector<std::uint8_t>& image, std::uint32_t number, const InodeFields& fields) {
    const std::size_t at = inodeTableOffset + (number - 1) * inodeBytes;
    writeUInt16LE(image, at + 0, fields.mode);
    writeUInt32LE(image, at + 4, fields.size);
    writeUInt32LE(image, at + 16, demoTime);
    writeUInt32LE(image, at + 20, fields.deletionTime);
    writeUInt16LE(image, at + 26, fields.linksCount);
    // This flag says that the block area at offset 40 holds an extent tree. Without it those 60
    // bytes would be read as ext2-style block pointers.
    writeUInt32LE(image, at + 32, 0x80000);
    writeUInt16LE(image, at + 40, 0xF30A);
    writeUInt16LE(image, at + 42, fields.extentCount);
    // Room for four extents: 12 header bytes and 4 * 12 fill the 60-byte area. The depth of 0
    // below means the entries point straight at data.
    writeUInt16LE(image, at + 44, 4);
    writeUInt16LE(image, at + 46, 0);
}

void writeExtent(std::vector<std::uint8_t>& image, std::uint32_t inode, std::size_t index, std::uint32_t logicalBlock,
                 std::uint32_t startBlock) {
    // The extents follow the 12-byte header at offset 40, hence 52. `index` must stay below 4, or
    // the write leaves the block area.
    const std::size_t at = inodeTableOffset + (inode - 1) * inodeBytes + 52 + 12 * index;
    writeUInt32LE(image, at, logicalBlock);
    writeUInt16LE(image, at + 4, 1);
    writeUInt16LE(image, at + 6, 0);
    writeUInt32LE(image, at + 8, startBlock);
}

void writeRecord(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t inode, std::uint16_t recordLength,
                 std::uint8_t fileType, const std::string& name) {
    writeUInt32LE(image, at, inode);
    writeUInt16LE(image, at + 4, recordLength);
    // Called for its bounds check alone: it throws std::out_of_range if the last byte of the name
    // would fall outside the image, before the unchecked copy below.
    image.at(at + 7 + name.size());
    image[at + 6] = static_cast<std::uint8_t>(name.size());
    image[at + 7] = fileType;
    std::copy(name.begin(), name.end(), image.begin() + static_cast<std::ptrdiff_t>(at + 8));
}

}  // namespace

std::vector<std::uint8_t> defaultDemoSecondPart() {
    const std::string text = "host: nas.example.lan\nport: 443\n";
    return {text.begin(), text.end()};
}

std::filesystem::path createSyntheticDeletedExt4Image(const std::filesystem::path& at, const std::string& folderName,
                                                      const std::string& fileName,
                                                      const std::vector<std::uint8_t>& part1,
                                                      const std::vector<std::uint8_t>& part2) {
    const std::string folder = ivra::sanitizeUtf8(folderName);
    const std::string file = ivra::sanitizeUtf8(fileName);
    // Lengths are measured after sanitizing, since those are the bytes stored, and the name length
    // field of a record is a single byte.
    if (folder.size() > 255 || file.size() > 255)
        throw std::invalid_argument("ext4 demo image: a directory entry name holds at most 255 bytes");
    // Subtracting from the limit instead of adding the sizes avoids overflow; the first test
    // guarantees that the difference is not negative.
    if (part1.size() > UINT32_MAX || part2.size() > UINT32_MAX - part1.size())
        throw std::invalid_argument("ext4 demo image: the file size does not fit in 32 bits");
    const auto fileSize = static_cast<std::uint32_t>(part1.size() + part2.size());

    std::vector<std::uint8_t> image(imageBytes, 0);
    image[450] = 0x83;
    writeUInt32LE(image, 454, 2048);
    writeUInt32LE(image, 458, 256);
    image[510] = 0x55;
    image[511] = 0xAA;

    const std::size_t superblock = volumeOffset + 1024;
    writeUInt32LE(image, superblock + 0, 64);
    writeUInt32LE(image, superblock + 4, 32);
    // The block size is stored as a shift of 1024: 1024 << 2 = 4096. With 32,768 blocks per group,
    // the 32 blocks form a single group, so one descriptor is enough.
    writeUInt32LE(image, superblock + 24, 2);
    writeUInt32LE(image, superblock + 32, 32768);
    writeUInt32LE(image, superblock + 40, 64);
    writeUInt16LE(image, superblock + 56, 0xEF53);
    writeUInt32LE(image, superblock + 76, 1);
    writeUInt16LE(image, superblock + 88, 256);
    writeUInt32LE(image, superblock + 96, 0x40);
    const std::string label = "LinuxBackup";
    std::copy(label.begin(), label.end(), image.begin() + static_cast<std::ptrdiff_t>(superblock + 120));

    // The only group descriptor, in block 1, names block 4 as the inode table and must agree with
    // inodeTableOffset.
    writeUInt32LE(image, blockOffset(1) + 8, 4);

    writeInode(image, 2, {0x41ED, 4096, 0, 3, 1});
    writeExtent(image, 2, 0, 0, 10);
    writeInode(image, 12, {0x41ED, 4096, 0, 2, 1});
    writeExtent(image, 12, 0, 0, 11);
    // No links and a deletion time make the inode look deleted even without its directory entry.
    writeInode(image, 13, {0x81A4, fileSize, demoTime, 0, 2});
    writeExtent(image, 13, 0, 0, 14);
    writeExtent(image, 13, 1, 1, 17);

    writeRecord(image, blockOffset(10) + 0, 2, 12, 2, ".");
    writeRecord(image, blockOffset(10) + 12, 2, 12, 2, "..");
    // The last record runs to the end of the block: 12 + 12 + 4072 = 4096.
    writeRecord(image, blockOffset(10) + 24, 12, 4072, 2, folder);

    writeRecord(image, blockOffset(11) + 0, 12, 12, 2, ".");
    // Needs 12 bytes but claims 4084, the rest of the block. The record written next at offset 24
    // therefore lies in its slack, where a walk by record lengths passes over it.
    writeRecord(image, blockOffset(11) + 12, 2, 4084, 2, "..");
    writeRecord(image, blockOffset(11) + 24, 13, 32, 1, file);

    // Fills blocks 15 and 16, between the two extents, so that a recovery which reads straight on
    // from block 14 instead of following the extents shows 0xAA bytes.
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(blockOffset(15)),
              image.begin() + static_cast<std::ptrdiff_t>(blockOffset(17)), 0xAA);
    copyClipped(image, blockOffset(14), part1);
    copyClipped(image, blockOffset(17), part2);

    return ivra::writeBytesAtomically(at, image);
}

}  // namespace lumbra::Ext4DeletedEntryScanner
