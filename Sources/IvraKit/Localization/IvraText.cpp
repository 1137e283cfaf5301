#include "IvraKit/Localization/IvraText.hpp"

namespace ivra {

// Placeholder until the language store lands: English for every language.
std::string ivraText(std::string_view en, std::string_view /*tr*/) { return std::string(en); }

}  // namespace ivra
