/*
 * Turns the raw superblock into checked geometry for reading the rest of the volume.
 * parseSuperblock rejects a wrong magic, zero counts and sizes out of range before it returns
 * anything, so callers can divide by the group counts and use the block size directly.
 */
#include "LumbraCore/Engine/FileSystems/Ext4/Ext4Superblock.hpp"

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::Ext4DeletedEntryScanner {

namespace {

constexpr std::uint32_t incompat64Bit = 0x80;
constexpr std::uint32_t incompatExtents = 0x40;

// The label ends at the first NUL or fills the whole field. Bytes that are not valid UTF-8 give an
// empty label, and blanks are trimmed at both ends.
std::string volumeLabel(std::span<const std::uint8_t> bytes) {
    std::size_t length = 0;
    while (length < bytes.size() && bytes[length] != 0) ++length;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), length);
    if (!ivra::isValidUtf8(text)) return {};
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::optional<Ext4Superblock> parseSuperblock(std::span<const std::uint8_t> from) {
    using RawSourceReader::readUInt16LE;
    using RawSourceReader::readUInt32LE;
    if (from.size() < 1024 || readUInt16LE(from, 56) != 0xEF53) return std::nullopt;
    Ext4Superblock superblock;
    superblock.totalInodes = readUInt32LE(from, 0);
    const std::uint32_t blocksLow = readUInt32LE(from, 4);
    const std::uint32_t logBlockSize = readUInt32LE(from, 24);
    superblock.blocksPerGroup = readUInt32LE(from, 32);
    superblock.inodesPerGroup = readUInt32LE(from, 40);
    // The shift must be bounded before it is used: 2 gives 4096-byte blocks, and 6 gives the
    // largest size, 65536.
    if (superblock.totalInodes == 0 || blocksLow == 0 || superblock.blocksPerGroup == 0 ||
        superblock.inodesPerGroup == 0 || logBlockSize > 6)
        return std::nullopt;
    superblock.blockSize = 1024 << logBlockSize;
    // Revision 0 has no inode size field; its inodes are fixed at 128 bytes.
    superblock.inodeSize = readUInt32LE(from, 76) == 0 ? 128 : readUInt16LE(from, 88);
    if (superblock.inodeSize < 128 || superblock.inodeSize > 4096) return std::nullopt;
    const std::uint32_t incompatible = readUInt32LE(from, 96);
    superblock.is64Bit = (incompatible & incompat64Bit) != 0;
    superblock.usesExtents = (incompatible & incompatExtents) != 0;
    superblock.totalBlocks = blocksLow;
    superblock.descSize = 32;
    if (superblock.is64Bit) {
        // The upper half counts only on 64-bit volumes. An upper word of 1 and a lower word of 5
        // give 4294967301 blocks.
        superblock.totalBlocks |= static_cast<std::uint64_t>(readUInt32LE(from, 336)) << 32;
        const int descriptorSize = readUInt16LE(from, 254);
        // A smaller value leaves the 32-byte default in place.
        if (descriptorSize >= 64) superblock.descSize = descriptorSize;
    }
    superblock.volumeName = volumeLabel(from.subspan(120, 16));
    superblock.blockGroupNumber = readUInt16LE(from, 90);
    return superblock;
}

}  // namespace lumbra::Ext4DeletedEntryScanner
