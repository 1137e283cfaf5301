/*
 * Decodes UTF-8 with ICU from each end until a code point is not white space, then copies the
 * bytes between the two positions.
 */
#include "IvraKit/Formatting/TrimmedText.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace ivra {

bool isUnicodeWhiteSpace(char32_t codePoint) { return u_isUWhiteSpace(static_cast<UChar32>(codePoint)) != 0; }

std::string trimmedText(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 codePoint = 0;
        U8_NEXT(bytes, next, length, codePoint);
        if (codePoint < 0 || !u_isUWhiteSpace(codePoint)) break;
        start = next;
    }
    std::int32_t end = length;
    // Decoding backwards never passes start. A text of white space alone has start equal to length
    // by now, so this loop is skipped and the result is empty.
    while (end > start) {
        std::int32_t previous = end;
        UChar32 codePoint = 0;
        U8_PREV(bytes, start, previous, codePoint);
        if (codePoint < 0 || !u_isUWhiteSpace(codePoint)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

}  // namespace ivra
