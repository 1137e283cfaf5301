/*
 * Decodes one exFAT directory entry set from the bytes of a single cluster, whether the set is
 * live or deleted. The size checks come first, so that the fixed-offset reads after them stay
 * inside the set. The File entry supplies the deletion state, attributes and time stamp, the
 * Stream Extension the location and length, and the name entries the UTF-16 units that become the
 * UTF-8 name. No state is kept between calls.
 */
#include "LumbraCore/Engine/FileSystems/ExFAT/ExFATDirectoryEntries.hpp"

#include <vector>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::ExFATDeletedEntryScanner::detail {

namespace {

// The values of a pair differ in the in-use bit 0x80 alone. Either form is accepted, whatever the
// state of the File entry.
constexpr std::uint8_t streamExtensionInUse = 0xC0;
constexpr std::uint8_t streamExtensionUnused = 0x40;
constexpr std::uint8_t fileNameInUse = 0xC1;
constexpr std::uint8_t fileNameUnused = 0x41;
constexpr std::size_t unitsPerNameEntry = 15;

}  // namespace

std::optional<EntrySet> readEntrySet(std::span<const std::uint8_t> cluster, std::size_t at) {
    // Testing `at` against the size first keeps the subtraction from wrapping below zero.
    if (at > cluster.size() || cluster.size() - at < 2 * directoryEntryBytes) return std::nullopt;
    const std::uint8_t type = cluster[at];
    if (type != fileEntryInUse && type != fileEntryDeleted) return std::nullopt;
    const std::size_t secondaryCount = cluster[at + 1];
    // A count of 3 gives (3 + 1) * 32 = 128 bytes.
    const std::size_t setBytes = (secondaryCount + 1) * directoryEntryBytes;
    if (secondaryCount < 2 || cluster.size() - at < setBytes) return std::nullopt;
    const auto set = cluster.subspan(at, setBytes);
    const auto stream = set.subspan(directoryEntryBytes, directoryEntryBytes);
    if (stream[0] != streamExtensionInUse && stream[0] != streamExtensionUnused) return std::nullopt;

    EntrySet result;
    result.entryCount = secondaryCount + 1;
    result.isDeleted = type == fileEntryDeleted;
    result.isDirectory = (set[4] & 0x10) != 0;
    result.modifiedTime = RawSourceReader::readUInt16LE(set, 12);
    result.modifiedDate = RawSourceReader::readUInt16LE(set, 14);
    result.noFatChain = (stream[1] & 0x02) != 0;
    result.firstCluster = RawSourceReader::readUInt32LE(stream, 20);
    result.dataLength = RawSourceReader::readUInt64LE(stream, 24);

    const std::size_t nameLength = stream[3];
    std::vector<std::uint16_t> units;
    // A foreign entry type ends the name early; what was gathered until then is kept, so a damaged
    // set can yield a short or empty name.
    for (std::size_t index = 2; index <= secondaryCount && units.size() < nameLength; ++index) {
        const auto entry = set.subspan(index * directoryEntryBytes, directoryEntryBytes);
        if (entry[0] != fileNameInUse && entry[0] != fileNameUnused) break;
        for (std::size_t slot = 0; slot < unitsPerNameEntry && units.size() < nameLength; ++slot) {
            const std::uint16_t unit = RawSourceReader::readUInt16LE(entry, 2 + 2 * slot);
            if (unit == 0x0000) break;
            units.push_back(unit);
        }
    }
    result.name = ivra::utf8FromUtf16(units);
    return result;
}

}  // namespace lumbra::ExFATDeletedEntryScanner::detail
