#pragma once
// Trimming of white space and line breaks in the Unicode sense: what users
// type or paste (no-break spaces, ideographic spaces, line separators) is
// blank just as ASCII spaces are. Command words are lower-cased in ASCII
// elsewhere; this is only about the ends of a text.

#include <string>
#include <string_view>

namespace ivra {

/// True when the code point has Unicode's White_Space property (spaces, tabs,
/// LF, VT, FF, CR, NEL, no-break and ideographic spaces, U+2028, U+2029).
bool isUnicodeWhiteSpace(char32_t codePoint);

/// The text without the white space and line breaks at both ends. A malformed
/// UTF-8 sequence is not white space and stays, as do the bytes between.
std::string trimmedText(std::string_view text);

/// True when nothing but white space and line breaks is left after trimming.
inline bool isBlankText(std::string_view text) { return trimmedText(text).empty(); }

}  // namespace ivra
