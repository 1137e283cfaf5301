#pragma once
// Unicode text operations over ICU. Inputs are UTF-8; a malformed sequence is
// read as U+FFFD. Lengths, prefixes and suffixes count user-perceived
// characters (extended grapheme clusters), not bytes or code points.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ivra::unicode {

/// Full case mapping; `localeId` ("tr", "de", "" for the root locale) decides
/// language-specific rules such as the Turkish dotted and dotless i.
std::string lowercased(std::string_view text, std::string_view localeId = "");
std::string uppercased(std::string_view text, std::string_view localeId = "");
/// Locale-independent full case folding, for caseless comparison.
std::string caseFolded(std::string_view text);
/// Only the letters, marks and digits of any script (general categories L, M
/// and N), in their order; spaces, punctuation and symbols are dropped.
std::string alphanumericsOnly(std::string_view text);
/// Canonical composition (NFC).
std::string nfc(std::string_view text);

/// Byte offsets of the user-perceived character boundaries, 0 and the size
/// included. Malformed bytes count as characters of their own.
std::vector<std::size_t> graphemeBoundaries(std::string_view text);
/// The text split into user-perceived characters (slices of the original bytes).
std::vector<std::string> graphemeClusters(std::string_view text);
std::size_t graphemeCount(std::string_view text);
/// The first / last `count` user-perceived characters (the whole text when shorter).
std::string graphemePrefix(std::string_view text, std::size_t count);
std::string graphemeSuffix(std::string_view text, std::size_t count);

enum class Strength {
    caseInsensitive,  ///< letters, accents; case ignored
    full,             ///< case matters too (ties broken by code points)
};
/// Collation order of two texts for a language (`localeId` "" is the root
/// order): negative, 0 or positive.
int compareLocalized(std::string_view a, std::string_view b, std::string_view localeId = "",
                     Strength strength = Strength::caseInsensitive);

}  // namespace ivra::unicode
