#pragma once
// Every user-visible text is written as an English/Turkish pair at its point
// of use and turned into the text to show here.

#include <optional>
#include <string>
#include <string_view>

#include "IvraKit/Localization/IvraLanguage.hpp"

namespace ivra {

/// The text of the pair in `language`: English and Turkish from the pair, other
/// languages from the catalogs (looked up by `key`, then by the English text),
/// with the parent language and finally English as fallbacks. Never fails.
std::string ivraText(std::string_view en, std::string_view tr, std::optional<std::string_view> key,
                     IvraLanguage language);

/// The same in the current interface language (`IvraLanguage::current()`).
std::string ivraText(std::string_view en, std::string_view tr);

}  // namespace ivra
