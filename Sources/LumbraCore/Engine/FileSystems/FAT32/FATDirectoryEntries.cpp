/*
 * Turns the raw bytes of a 32-byte FAT directory entry into names and dates. A long name takes two
 * steps: each long-name entry is decoded into a fragment, then the caller joins the fragments in
 * name order and has the joined units trimmed and converted to UTF-8. When that text is empty, the
 * scanner falls back to the 8.3 name. No state is kept between calls.
 */
#include "LumbraCore/Engine/FileSystems/FAT32/FATDirectoryEntries.hpp"

#include <algorithm>
#include <ctime>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::FATDeletedEntryScanner {

namespace {

bool isAscii(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes)
        if (byte >= 0x80) return false;
    return true;
}

std::string trimmedAscii(std::span<const std::uint8_t> bytes) {
    std::size_t first = 0, last = bytes.size();
    while (first < last && (bytes[first] == ' ' || bytes[first] == '\t')) ++first;
    while (last > first && (bytes[last - 1] == ' ' || bytes[last - 1] == '\t')) --last;
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(first),
                       bytes.begin() + static_cast<std::ptrdiff_t>(last));
}

constexpr std::uint8_t lowerCaseBaseBit = 0x08;
constexpr std::uint8_t lowerCaseExtensionBit = 0x10;

}  // namespace

// Date 0x5A21 and time 0x6DAA split into year 1980 + 45, month 1, day 1, hour 13, minute 45 and 10
// two-second steps: 2025-01-01 13:45:20 local time.
std::optional<ivra::Date> decodeDOSTimestamp(std::uint16_t time, std::uint16_t date) {
    const int month = (date >> 5) & 0x0F;
    const int day = date & 0x1F;
    if (date == 0 || month < 1 || month > 12 || day == 0) return std::nullopt;
    const int twoSeconds = time & 0x1F;
    std::tm fields{};
    fields.tm_year = 1980 + (date >> 9) - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = std::min(time >> 11, 23);
    fields.tm_min = std::min((time >> 5) & 0x3F, 59);
    fields.tm_sec = twoSeconds < 30 ? twoSeconds * 2 : 59;
    fields.tm_isdst = -1;  // the local zone's rule for that day decides
    const std::time_t seconds = std::mktime(&fields);
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(seconds);
}

namespace detail {

// Needs all 32 bytes of the entry, as the last unit fills bytes 30 and 31. A result of fewer than
// 13 units marks the name's end: a 15-unit name is stored as a fragment of 2 units followed by one
// of 13.
std::vector<std::uint16_t> decodeLFNFragment(std::span<const std::uint8_t> entry) {
    std::vector<std::uint16_t> units;
    for (std::size_t offset : longNameUnitOffsets) {
        const std::uint16_t unit = RawSourceReader::readUInt16LE(entry, offset);
        if (unit == 0x0000 || unit == 0xFFFF) break;
        units.push_back(unit);
    }
    return units;
}

std::string decodeShortName(std::span<const std::uint8_t> entry, bool isDeleted) {
    if (entry.size() < 13) return "FILE";
    std::uint8_t base[8];
    for (std::size_t i = 0; i < 8; ++i) base[i] = entry[i];
    // Has to precede the ASCII test: the mark 0xE5 is above 0x7F, so a deleted entry's base would
    // otherwise become FILE.
    if (isDeleted) base[0] = '_';
    const bool baseIsAscii = isAscii(base);
    std::string name = baseIsAscii ? trimmedAscii(base) : std::string("FILE");
    const auto extensionBytes = entry.subspan(8, 3);
    std::string extension = isAscii(extensionBytes) ? trimmedAscii(extensionBytes) : std::string();
    // Windows and Linux keep an all-lower-case 8.3 name as upper case plus
    // these case bits (byte 12) instead of writing a long name.
    const std::uint8_t caseBits = entry[12];
    // A deleted README.TXT with both bits set gives _eadme.txt. The fallback FILE keeps its
    // capitals, since the bit describes the base it replaced.
    if ((caseBits & lowerCaseBaseBit) && baseIsAscii) name = ivra::asciiLowercased(name);
    if (caseBits & lowerCaseExtensionBit) extension = ivra::asciiLowercased(extension);
    if (!extension.empty()) name += "." + extension;
    // ASCII control bytes are valid UTF-8; the name is still one safe text.
    return ivra::sanitizeUtf8(name);
}

std::string longNameText(const std::vector<std::uint16_t>& units) {
    std::size_t first = 0, last = units.size();
    while (first < last && (units[first] == 0 || units[first] == ' ')) ++first;
    while (last > first && (units[last - 1] == 0 || units[last - 1] == ' ')) --last;
    return ivra::utf8FromUtf16(std::span<const std::uint16_t>(units.data() + first, last - first));
}

}  // namespace detail
}  // namespace lumbra::FATDeletedEntryScanner
