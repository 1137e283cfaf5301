#pragma once
#include <string>
#include <string_view>

namespace ivra {

/// The text of an English/Turkish pair in the current interface language;
/// other languages come from the language catalogs, falling back to English.
std::string ivraText(std::string_view en, std::string_view tr);

}  // namespace ivra
