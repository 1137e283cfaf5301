/*
 * Lists the places on an open device or disk image where a file system may begin. The whole source
 * at offset 0 is the first candidate; then a GPT is looked for at each plausible sector size, and
 * the first one that can be read ends the search. The four MBR slots are consulted when no GPT was
 * readable. Both table readers append to the same list, so their order decides which slice
 * survives when two share an offset. Positions and lengths from the tables are checked against the
 * source size before they become slices.
 */
#include "LumbraCore/Engine/Partitions/PartitionTableScanner.hpp"

#include "LumbraCore/Engine/Source/SourceDescriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/Source/CheckedArithmetic.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::PartitionTableScanner {

namespace {

constexpr std::int64_t gptHeaderBytes = 92;
// Bounds the read whatever count the header states: with entries of at most 512 bytes, the array
// stays within 128 * 512 = 65536 bytes.
constexpr std::uint32_t maximumGptEntries = 128;
// The name ends at 56 + 72 = 128, the smallest entry size accepted below, so taking it out of an
// entry stays in range.
constexpr std::size_t gptNameOffset = 56;
constexpr std::size_t gptNameBytes = 72;

// Reads the GPT for one sector size. Returns false when the header or the
// entry array is missing or implausible, so that the caller tries the next
// sector size; true once both were read (even if no entry is in use).
bool appendGptSlices(int fd, std::uint64_t size, int deviceBlockSize, std::uint64_t sectorSize,
                     std::vector<DiscoveredPartitionSlice>& slices) {
    // The sector size is passed twice because the header lies in sector 1, so its byte offset
    // equals one sector.
    const auto entries = readGptEntries(fd, size, deviceBlockSize, sectorSize, sectorSize);
    if (!entries) return false;
    for (const GptEntry& entry : *entries) {
        // An entry whose length overflowed has a valid start but no extent to offer, so it gives
        // no slice.
        if (!entry.byteLength) continue;
        std::string name = entry.name.empty() ? "GPT Partition " + std::to_string(entry.index + 1) : entry.name;
        // The identifier keeps the zero-based table slot, while the fallback name counts from one:
        // slot 0 is "gpt-0" and "GPT Partition 1".
        slices.push_back(
            {"gpt-" + std::to_string(entry.index), "GPT", std::move(name), entry.byteOffset, *entry.byteLength});
    }
    return true;
}

void appendMbrSlices(int fd, std::uint64_t size, int deviceBlockSize, std::vector<DiscoveredPartitionSlice>& slices) {
    std::uint8_t sector[512];
    if (RawSourceReader::preadAligned(fd, sector, sizeof sector, 0, deviceBlockSize) != 512) return;
    if (sector[510] != 0x55 || sector[511] != 0xAA) return;
    const std::span<const std::uint8_t> bytes(sector);
    for (int index = 0; index < 4; ++index) {
        // Slot 2, for example, starts at 446 + 32 = 478, with its type at 482, its start at 486
        // and its length at 490.
        const std::size_t base = 446 + 16 * static_cast<std::size_t>(index);
        const std::uint8_t type = bytes[base + 4];
        // The MBR counts in 512-byte sectors whatever the device's block size;
        // 32-bit values times 512 cannot overflow.
        const std::uint64_t start = std::uint64_t{RawSourceReader::readUInt32LE(bytes, base + 8)} * 512;
        const std::uint64_t length = std::uint64_t{RawSourceReader::readUInt32LE(bytes, base + 12)} * 512;
        // Type 0xEE is the protective entry that covers a GPT disk, not a partition. Rejecting
        // start >= size also keeps the subtraction below from wrapping.
        if (type == 0x00 || type == 0xEE || start == 0 || length == 0 || start >= size) continue;
        char name[48];
        std::snprintf(name, sizeof name, "MBR Partition %d (0x%02X)", index + 1, type);
        slices.push_back({"mbr-" + std::to_string(index), "MBR", name, start, std::min(size - start, length)});
    }
}

}  // namespace

// Absent means that no usable table was found; an empty vector means that the table was read but
// held no usable entry. appendGptSlices relies on that difference to decide whether the search
// goes on.
std::optional<std::vector<GptEntry>> readGptEntries(int fd, std::uint64_t sourceBytes, int blockSize,
                                                    std::uint64_t sectorSize, std::uint64_t headerOffset) {
    // Dividing the source size instead of multiplying the sector size avoids overflow. At 512
    // bytes per sector, the source needs at least 17408 bytes.
    if (sourceBytes / 34 < sectorSize) return std::nullopt;
    const auto header = RawSourceReader::readBytes(fd, headerOffset, gptHeaderBytes, true, blockSize);
    if (!header || std::memcmp(header->data(), "EFI PART", 8) != 0) return std::nullopt;

    const std::uint64_t arrayStartLba = RawSourceReader::readUInt64LE(*header, 72);
    const std::uint32_t entryCount = RawSourceReader::readUInt32LE(*header, 80);
    const std::uint32_t entrySize = RawSourceReader::readUInt32LE(*header, 84);
    if (entrySize < 128 || entrySize > 512 || entryCount == 0) return std::nullopt;

    const std::uint32_t entriesToRead = std::min(entryCount, maximumGptEntries);
    const std::uint64_t arrayLength = static_cast<std::uint64_t>(entriesToRead) * entrySize;
    const auto arrayOffset = checkedProduct(arrayStartLba, sectorSize);
    // The order matters: the subtraction cannot wrap once the offset is known to be within the
    // source.
    if (!arrayOffset || *arrayOffset > sourceBytes || sourceBytes - *arrayOffset < arrayLength) return std::nullopt;
    const auto array =
        RawSourceReader::readBytes(fd, *arrayOffset, static_cast<std::int64_t>(arrayLength), true, blockSize);
    if (!array) return std::nullopt;

    std::vector<GptEntry> entries;
    for (std::uint32_t index = 0; index < entriesToRead; ++index) {
        const auto entry = std::span<const std::uint8_t>(*array).subspan(std::size_t{index} * entrySize, entrySize);
        // Sixteen zero bytes in the type field mark an unused slot. Skipping it does not renumber
        // later entries, since index counts slots.
        if (std::all_of(entry.begin(), entry.begin() + 16, [](std::uint8_t byte) { return byte == 0; })) continue;
        const std::uint64_t firstLba = RawSourceReader::readUInt64LE(entry, 32);
        const std::uint64_t lastLba = RawSourceReader::readUInt64LE(entry, 40);
        const auto start = checkedProduct(firstLba, sectorSize);
        if (firstLba < 1 || firstLba > lastLba || !start || *start >= sourceBytes) continue;
        // lastLba - firstLba + 1 cannot wrap: firstLba is at least 1.
        const auto stated = checkedProduct(lastLba - firstLba + 1, sectorSize);
        // A length that runs past the end is cut to what remains, and one that overflows is left
        // absent. With 512-byte sectors, LBA 2048 to 4095 gives 2048 sectors: offset 1048576 and
        // length 1048576.
        entries.push_back({index, decodeUTF16LEName(entry.subspan(gptNameOffset, gptNameBytes)), *start,
                           stated ? std::optional(std::min(*stated, sourceBytes - *start)) : std::nullopt});
    }
    return entries;
}

// Stops at the first zero code unit, testing both bytes together because the high byte of a Latin
// letter is zero on its own. A field without a terminator is used whole, except for an odd last
// byte.
std::string decodeUTF16LEName(std::span<const std::uint8_t> bytes) {
    std::size_t used = 0;
    while (used + 1 < bytes.size() && (bytes[used] != 0 || bytes[used + 1] != 0)) used += 2;
    return ivra::utf8FromUtf16LE(bytes.first(used));
}

// The first slice at an offset wins, even if a later one has another length or name. The scan is
// quadratic, which is cheap for the at most 129 slices collected below.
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
    // No table slice starts at 0, because both readers refuse that, so this entry survives
    // deduplication and stays first.
    std::vector<DiscoveredPartitionSlice> slices{{"raw-0", "Superfloppy", "Offset 0", 0, size}};

    // A disk with 4096-byte sectors keeps its GPT header at byte 4096. A device
    // tells us its sector size; an image file copied from such a disk does not
    // (block size 0), so 4096 is tried for it after 512.
    std::vector<std::uint64_t> sectorSizes{512};
    if (deviceBlockSize > 512) sectorSizes.push_back(static_cast<std::uint64_t>(deviceBlockSize));
    else if (deviceBlockSize == 0) sectorSizes.push_back(4096);

    for (std::uint64_t sectorSize : sectorSizes) {
        // A failed attempt has appended nothing, so the next size starts from the same list. A
        // readable GPT without used entries also returns here, leaving just the raw slice.
        if (appendGptSlices(fd, size, deviceBlockSize, sectorSize, slices)) return deduplicated(slices);
    }
    appendMbrSlices(fd, size, deviceBlockSize, slices);
    return deduplicated(slices);
}

std::vector<DiscoveredPartitionSlice> discoverPartitionOffsets(const std::string& sourcePath,
                                                               std::optional<int> sourceFD) {
    const SourceDescriptor source(sourcePath, sourceFD);
    // A source that cannot be opened gives the same empty list as one smaller than 512 bytes, so
    // callers cannot tell the two apart.
    if (!source.isOpen()) return {};
    return discoverPartitionOffsets(source.get());
}

}  // namespace lumbra::PartitionTableScanner
