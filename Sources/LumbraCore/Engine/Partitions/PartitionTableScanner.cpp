#include "LumbraCore/Engine/Partitions/PartitionTableScanner.hpp"

#include "LumbraCore/Engine/Source/SourceDescriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::PartitionTableScanner {

namespace {

constexpr std::int64_t gptHeaderBytes = 92;
constexpr std::uint32_t maximumGptEntries = 128;
constexpr std::size_t gptNameOffset = 56;
constexpr std::size_t gptNameBytes = 72;

bool multiplyFits(std::uint64_t a, std::uint64_t b, std::uint64_t& product) {
    return !__builtin_mul_overflow(a, b, &product);
}

// Reads the GPT for one sector size. Returns false when the header or the
// entry array is missing or implausible, so that the caller tries the next
// sector size; true once both were read (even if no entry is in use).
bool appendGptSlices(int fd, std::uint64_t size, int deviceBlockSize, std::uint64_t sectorSize,
                     std::vector<DiscoveredPartitionSlice>& slices) {
    if (size / 34 < sectorSize) return false;
    const auto header = RawSourceReader::readBytes(fd, sectorSize, gptHeaderBytes, true, deviceBlockSize);
    if (!header || std::memcmp(header->data(), "EFI PART", 8) != 0) return false;

    const std::uint64_t arrayStartLba = RawSourceReader::readUInt64LE(*header, 72);
    const std::uint32_t entryCount = RawSourceReader::readUInt32LE(*header, 80);
    const std::uint32_t entrySize = RawSourceReader::readUInt32LE(*header, 84);
    if (entrySize < 128 || entrySize > 512 || entryCount == 0) return false;

    const std::uint32_t entriesToRead = std::min(entryCount, maximumGptEntries);
    std::uint64_t arrayOffset = 0;
    const std::uint64_t arrayLength = static_cast<std::uint64_t>(entriesToRead) * entrySize;
    if (!multiplyFits(arrayStartLba, sectorSize, arrayOffset) || arrayOffset > UINT64_MAX - arrayLength ||
        arrayOffset + arrayLength > size)
        return false;

    std::vector<std::uint8_t> entries(arrayLength);
    const std::int64_t got = RawSourceReader::preadAligned(fd, entries.data(), static_cast<std::int64_t>(arrayLength),
                                                           arrayOffset, deviceBlockSize);
    if (got != static_cast<std::int64_t>(arrayLength)) return false;

    const std::span<const std::uint8_t> array(entries);
    for (std::uint32_t index = 0; index < entriesToRead; ++index) {
        const std::span<const std::uint8_t> entry = array.subspan(std::size_t{index} * entrySize, entrySize);
        if (std::all_of(entry.begin(), entry.begin() + 16, [](std::uint8_t byte) { return byte == 0; })) continue;
        const std::uint64_t firstLba = RawSourceReader::readUInt64LE(entry, 32);
        const std::uint64_t lastLba = RawSourceReader::readUInt64LE(entry, 40);
        std::uint64_t start = 0;
        std::uint64_t length = 0;
        if (firstLba < 1 || firstLba > lastLba || !multiplyFits(firstLba, sectorSize, start) ||
            !multiplyFits(lastLba - firstLba + 1, sectorSize, length) || start >= size)
            continue;
        std::string name = decodeUTF16LEName(entry.subspan(gptNameOffset, gptNameBytes));
        if (name.empty()) name = "GPT Partition " + std::to_string(index + 1);
        slices.push_back({"gpt-" + std::to_string(index), "GPT", std::move(name), start, std::min(size - start, length)});
    }
    return true;
}

void appendMbrSlices(int fd, std::uint64_t size, int deviceBlockSize, std::vector<DiscoveredPartitionSlice>& slices) {
    std::uint8_t sector[512];
    if (RawSourceReader::preadAligned(fd, sector, sizeof sector, 0, deviceBlockSize) != 512) return;
    if (sector[510] != 0x55 || sector[511] != 0xAA) return;
    const std::span<const std::uint8_t> bytes(sector);
    for (int index = 0; index < 4; ++index) {
        const std::size_t base = 446 + 16 * static_cast<std::size_t>(index);
        const std::uint8_t type = bytes[base + 4];
        // The MBR counts in 512-byte sectors whatever the device's block size;
        // 32-bit values times 512 cannot overflow.
        const std::uint64_t start = std::uint64_t{RawSourceReader::readUInt32LE(bytes, base + 8)} * 512;
        const std::uint64_t length = std::uint64_t{RawSourceReader::readUInt32LE(bytes, base + 12)} * 512;
        if (type == 0x00 || type == 0xEE || start == 0 || length == 0 || start >= size) continue;
        char name[48];
        std::snprintf(name, sizeof name, "MBR Partition %d (0x%02X)", index + 1, type);
        slices.push_back({"mbr-" + std::to_string(index), "MBR", name, start, std::min(size - start, length)});
    }
}

}  // namespace

std::string decodeUTF16LEName(std::span<const std::uint8_t> bytes) {
    std::size_t used = 0;
    while (used + 1 < bytes.size() && (bytes[used] != 0 || bytes[used + 1] != 0)) used += 2;
    return ivra::utf8FromUtf16LE(bytes.first(used));
}

std::vector<DiscoveredPartitionSlice> deduplicated(const std::vector<DiscoveredPartitionSlice>& slices) {
    std::vector<DiscoveredPartitionSlice> kept;
    for (const auto& slice : slices) {
        const bool seen = std::any_of(kept.begin(), kept.end(),
                                      [&](const auto& other) { return other.byteOffset == slice.byteOffset; });
        if (!seen) kept.push_back(slice);
    }
    return kept;
}

std::vector<DiscoveredPartitionSlice> discoverPartitionOffsets(int fd) {
    const std::uint64_t size = RawSourceReader::measureByteSize(fd);
    if (size < 512) return {};
    const int deviceBlockSize = RawSourceReader::blockSize(fd);
    std::vector<DiscoveredPartitionSlice> slices{{"raw-0", "Superfloppy", "Offset 0", 0, size}};

    // A disk with 4096-byte sectors keeps its GPT header at byte 4096. A device
    // tells us its sector size; an image file copied from such a disk does not
    // (block size 0), so 4096 is tried for it after 512.
    std::vector<std::uint64_t> sectorSizes{512};
    if (deviceBlockSize > 512) sectorSizes.push_back(static_cast<std::uint64_t>(deviceBlockSize));
    else if (deviceBlockSize == 0) sectorSizes.push_back(4096);

    for (std::uint64_t sectorSize : sectorSizes) {
        if (appendGptSlices(fd, size, deviceBlockSize, sectorSize, slices)) return deduplicated(slices);
    }
    appendMbrSlices(fd, size, deviceBlockSize, slices);
    return deduplicated(slices);
}

std::vector<DiscoveredPartitionSlice> discoverPartitionOffsets(const std::string& sourcePath,
                                                               std::optional<int> sourceFD) {
    const SourceDescriptor source(sourcePath, sourceFD);
    if (!source.isOpen()) return {};
    return discoverPartitionOffsets(source.get());
}

}  // namespace lumbra::PartitionTableScanner
