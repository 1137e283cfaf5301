/*
 * Recognises FAT32, APFS and HFS+ headers by their magic bytes and then by the sizes they state,
 * returning nothing at the first check that fails. Each parser makes sure the span is long enough
 * before it reads a field.
 */
#include "LumbraCore/Engine/Hunter/VolumeHeaders.hpp"

#include <string_view>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "Platform/Devices/DeviceNames.hpp"

namespace lumbra::VolumeHeaders {

namespace {

namespace reader = RawSourceReader;

bool hasBootSignature(std::span<const std::uint8_t> sector) {
    return sector.size() >= 512 && sector[510] == 0x55 && sector[511] == 0xAA;
}

// The subtraction comes after the offset check so that it cannot wrap; text that would run past
// the end is no match.
bool asciiAt(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
    if (at > bytes.size() || bytes.size() - at < text.size()) return false;
    for (std::size_t k = 0; k < text.size(); ++k)
        if (bytes[at + k] != static_cast<std::uint8_t>(text[k])) return false;
    return true;
}

// 8 & 7 is 0, but 6 & 5 is 4. Zero is refused separately, since it would pass the bit test.
bool isPowerOfTwo(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

bool isSectorSize(std::uint32_t value) { return value == 512 || value == 1024 || value == 2048 || value == 4096; }

}  // namespace

std::optional<FAT32Boot> parseFAT32Boot(std::span<const std::uint8_t> sector) {
    // The signature check comes first because it also proves the 512 bytes that the fixed offsets
    // below rely on.
    if (!hasBootSignature(sector) || !asciiAt(sector, 82, "FAT32   ")) return std::nullopt;
    FAT32Boot boot;
    boot.bytesPerSector = reader::readUInt16LE(sector, 11);
    boot.sectorsPerCluster = sector[13];
    if (!isSectorSize(static_cast<std::uint32_t>(boot.bytesPerSector)) || !isPowerOfTwo(boot.sectorsPerCluster))
        return std::nullopt;
    boot.totalSectors = reader::readUInt32LE(sector, 32);
    // The label field is ASCII; other bytes are kept only as valid UTF-8.
    boot.label = platform::trimmed(ivra::sanitizeUtf8(
        std::string_view(reinterpret_cast<const char*>(sector.data()) + 71, 11)));
    return boot;
}

std::optional<APFSContainer> parseAPFSContainer(std::span<const std::uint8_t> block) {
    // 48 bytes reach the end of the block count, an 8-byte field at 40.
    if (!asciiAt(block, 32, "NXSB") || block.size() < 48) return std::nullopt;
    APFSContainer container;
    container.blockSize = reader::readUInt32LE(block, 36);
    if (container.blockSize != 4096 && container.blockSize != 8192) return std::nullopt;
    container.blockCount = reader::readUInt64LE(block, 40);
    return container;
}

std::optional<HFSPlusVolume> parseHFSPlusVolume(std::span<const std::uint8_t> bytes) {
    // Offsets count from the volume start, not from the header at 1024; 1072 bytes reach the end
    // of the last field read. HFS+ is big-endian, unlike the other two.
    if (bytes.size() < 1072 || bytes[1024] != 'H' || (bytes[1025] != '+' && bytes[1025] != 'X')) return std::nullopt;
    HFSPlusVolume volume;
    volume.version = reader::readUInt16BE(bytes, 1026);
    if (volume.version != 4 && volume.version != 5) return std::nullopt;
    volume.blockSize = reader::readUInt32BE(bytes, 1064);
    if (volume.blockSize < 512 || volume.blockSize > 65536 || !isPowerOfTwo(volume.blockSize)) return std::nullopt;
    volume.totalBlocks = reader::readUInt32BE(bytes, 1068);
    return volume;
}

}  // namespace lumbra::VolumeHeaders
