#pragma once
// Decoding of FAT directory entries: long-name fragments, 8.3 short names and
// DOS time stamps. The exFAT scanner shares the time stamp and name helpers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Foundation/IsoDate.hpp"

namespace lumbra::FATDeletedEntryScanner {

inline constexpr std::size_t directoryEntryBytes = 32;
inline constexpr std::uint8_t deletedEntryMark = 0xE5;
inline constexpr std::uint8_t longNameAttributes = 0x0F;
inline constexpr std::uint8_t volumeLabelAttribute = 0x08;
inline constexpr std::uint8_t directoryAttribute = 0x10;

/// A FAT date and time in the machine's local time zone; absent when the date
/// word is 0 or names no valid month or day. Hours above 23 read as 23,
/// minutes above 59 as 59, a two-second field of 30 or more as 59 seconds.
std::optional<ivra::Date> decodeDOSTimestamp(std::uint16_t time, std::uint16_t date);

namespace detail {

/// A long-name entry holds 13 UTF-16 units, at these byte offsets.
inline constexpr std::size_t unitsPerLongNameEntry = 13;
inline constexpr std::size_t longNameUnitOffsets[unitsPerLongNameEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

/// The UTF-16 units of one long-name entry, up to the first 0x0000 or 0xFFFF.
std::vector<std::uint16_t> decodeLFNFragment(std::span<const std::uint8_t> entry);

/// The 8.3 name of a short entry; a deleted entry's lost first byte becomes
/// "_", a base that is not ASCII becomes "FILE"; the lower-case bits of byte
/// 12 apply to the base and the extension.
std::string decodeShortName(std::span<const std::uint8_t> entry, bool isDeleted);

/// Joined fragments as valid UTF-8, NUL and space trimmed from both ends.
std::string longNameText(const std::vector<std::uint16_t>& units);

}  // namespace detail
}  // namespace lumbra::FATDeletedEntryScanner
