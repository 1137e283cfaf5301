/*
 * Converts between UTF-8 and UTF-16 and repairs malformed input. One function judges a single
 * UTF-8 sequence for both the validity test and the repair, and one appends a scalar value as
 * UTF-8 wherever decoded output is built. The UTF-16LE decoder assembles code units and passes
 * them to the unit decoder; the opposite direction repairs its text first, so its own decoding
 * needs no validity checks.
 */
#include "IvraKit/Foundation/TextEncoding.hpp"

#include <vector>

namespace ivra {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// Length of the valid UTF-8 sequence starting at `at`, or 0 when it is malformed.
std::size_t validSequenceLength(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // `at` must be below the size, as the loops of both callers ensure.
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length;
    // The smallest value that needs this length; a smaller one is an overlong form. C0 80 decodes
    // to 0, which is below 0x80, and is refused.
    char32_t minimum;
    char32_t scalar;
    if ((lead & 0xE0) == 0xC0) { length = 2; minimum = 0x80; scalar = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; minimum = 0x800; scalar = lead & 0x0F; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; minimum = 0x10000; scalar = lead & 0x07; }
    else return 0;
    if (at + length > bytes.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        scalar = (scalar << 6) | (byte(at + i) & 0x3F);
    }
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string asciiLowercased(std::string_view text) {
    std::string lowered(text);
    // Bytes of multi-byte characters are 0x80 or above, so they do not match and pass unchanged.
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

void appendUtf8(std::string& out, char32_t scalar) {
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = replacementCharacter;
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        // U+00E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

std::string utf8FromUtf16(std::span<const std::uint16_t> units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600.
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            // Skips the low half, which would otherwise be read again as an unpaired surrogate.
            ++i;
        } else {
            appendUtf8(out, unit);  // an unpaired surrogate becomes U+FFFD there
        }
    }
    return out;
}

std::string utf8FromUtf16LE(std::span<const std::uint8_t> bytes) {
    // The division rounds down, so an odd last byte is ignored.
    std::vector<std::uint16_t> units(bytes.size() / 2);
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return utf8FromUtf16(units);
}

std::vector<std::uint16_t> utf16FromUtf8(std::string_view text) {
    const std::string clean = sanitizeUtf8(text);
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < clean.size();) {
        const auto lead = static_cast<unsigned char>(clean[i]);
        // The lead byte alone decides the length because `clean` holds valid UTF-8.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t scalar = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t k = 1; k < length && i + k < clean.size(); ++k)
            scalar = (scalar << 6) | (static_cast<unsigned char>(clean[i + k]) & 0x3F);
        i += length;
        if (scalar >= 0x10000) {
            // The offset leaves 20 bits to split: U+1F600 leaves 0xF600, giving D83D and DE00.
            scalar -= 0x10000;
            units.push_back(static_cast<std::uint16_t>(0xD800 + (scalar >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + (scalar & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(scalar));
        }
    }
    return units;
}

std::string sanitizeUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = validSequenceLength(bytes, at);
        if (length == 0) {
            appendUtf8(out, replacementCharacter);
            // Moves on by a single byte, so each byte of a broken sequence is judged again: E2 82
            // 41 becomes two U+FFFD and "A".
            ++at;
        } else {
            out.append(bytes.substr(at, length));
            at += length;
        }
    }
    return out;
}

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t length = validSequenceLength(bytes, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

}  // namespace ivra
