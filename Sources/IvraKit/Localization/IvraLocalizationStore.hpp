#pragma once
// The process-wide holder of custom text overrides and loaded language
// catalogs behind `ivraText`.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/Localization/LanguageCatalog.hpp"

namespace ivra {

class IvraLocalizationStore {
public:
    static IvraLocalizationStore& shared();
    explicit IvraLocalizationStore(std::vector<std::filesystem::path> searchDirectories = {});

    /// "Application Support/Velloro/Localizations", shared by the suite's programs.
    static std::filesystem::path sharedSuiteLocalizationsDirectory();
    /// Its "Custom" subfolder.
    static std::filesystem::path customLanguagePacksDirectory();

    /// Override, then English/Turkish from the pair, then the language's
    /// catalog, then its parent's, then English. Never fails.
    std::string resolve(std::optional<std::string_view> key, std::string_view en, std::string_view tr,
                        IvraLanguage language);
    std::string string(std::string_view key, std::string_view en, std::string_view tr, IvraLanguage language) {
        return resolve(key, en, tr, language);
    }

    /// Loads and caches the language's catalog now (never for English or Turkish).
    void preloadIfNeeded(IvraLanguage language);
    /// Adds a catalog folder of highest priority and empties the catalog cache.
    void registerSearchDirectory(const std::filesystem::path& folder);
    /// Replaces the overrides with the texts of a custom pack; throws
    /// LocalizationPackError and then keeps the previous overrides.
    void loadJSONPack(const std::filesystem::path& file);
    void clearCustomPack();
    void reloadCatalogs();

private:
    std::shared_ptr<const LoadedLanguageCatalog> catalog(IvraLanguage language);

    std::mutex lock_;
    std::map<std::string, std::string> customOverrides_;
    std::unordered_map<std::string, std::shared_ptr<const LoadedLanguageCatalog>> loadedCatalogs_;
    std::vector<std::filesystem::path> extraSearchDirectories_;
};

}  // namespace ivra
