/*
 * Forwards each English/Turkish pair to the shared localization store, with the short overload
 * filling in no key and the current interface language.
 */
#include "IvraKit/Localization/IvraText.hpp"

#include "IvraKit/Localization/IvraLocalizationStore.hpp"

namespace ivra {

std::string ivraText(std::string_view en, std::string_view tr, std::optional<std::string_view> key,
                     IvraLanguage language) {
    return IvraLocalizationStore::shared().resolve(key, en, tr, language);
}

std::string ivraText(std::string_view en, std::string_view tr) {
    return ivraText(en, tr, std::nullopt, IvraLanguage::current());
}

}  // namespace ivra
