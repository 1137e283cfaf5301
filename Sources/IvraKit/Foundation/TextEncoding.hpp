#pragma once
// Bytes read from disks become valid UTF-8 at decode time: every malformed
// sequence or unpaired surrogate becomes U+FFFD.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ivra {

/// UTF-16 little-endian code units (as stored by NTFS, FAT long names, exFAT).
std::string utf8FromUtf16LE(std::span<const std::uint8_t> bytes);
/// Code units already assembled.
std::string utf8FromUtf16(std::span<const std::uint16_t> units);
/// UTF-16 code units of `text` (surrogate pairs above U+FFFF); each malformed
/// sequence becomes U+FFFD first.
std::vector<std::uint16_t> utf16FromUtf8(std::string_view text);
/// Keeps valid UTF-8 as it is and replaces each malformed sequence with U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);
/// True when `bytes` is valid UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool isValidUtf8(std::string_view bytes);
/// Lower-cases A-Z only, whatever the process locale (command words, schemes, hosts).
std::string asciiLowercased(std::string_view text);
/// Appends the UTF-8 form of a Unicode scalar value (U+FFFD for an invalid one).
void appendUtf8(std::string& out, char32_t scalar);

}  // namespace ivra
