/*
 * Picks the text to show for a message: a custom override first, then the English or Turkish given
 * by the caller, then a cached language catalog, and English last. Overrides, cached catalogs and
 * extra search folders are shared state under one mutex, while file reading happens outside it.
 * Changing the search folders or calling reloadCatalogs empties the cache, so the next lookup in a
 * catalog language loads from disk again.
 */
#include "IvraKit/Localization/IvraLocalizationStore.hpp"

#include <algorithm>

#include "IvraKit/Foundation/AppPaths.hpp"

namespace ivra {

IvraLocalizationStore& IvraLocalizationStore::shared() {
    static IvraLocalizationStore store;
    return store;
}

IvraLocalizationStore::IvraLocalizationStore(std::vector<std::filesystem::path> searchDirectories)
    : extraSearchDirectories_(std::move(searchDirectories)) {}

std::filesystem::path IvraLocalizationStore::sharedSuiteLocalizationsDirectory() {
    return paths::applicationSupportDirectory("Velloro") / "Localizations";
}

std::filesystem::path IvraLocalizationStore::customLanguagePacksDirectory() {
    return sharedSuiteLocalizationsDirectory() / "Custom";
}

std::string IvraLocalizationStore::resolve(std::optional<std::string_view> key, std::string_view en,
                                           std::string_view tr, IvraLanguage language) {
    {
        std::lock_guard guard(lock_);
        // Overrides come before the language check, so a custom pack also replaces English and
        // Turkish texts. An override with empty text counts as absent.
        if (!customOverrides_.empty()) {
            if (key) {
                const auto it = customOverrides_.find(std::string(*key));
                if (it != customOverrides_.end() && !it->second.empty()) return it->second;
            }
            const auto it = customOverrides_.find(std::string(en));
            if (it != customOverrides_.end() && !it->second.empty()) return it->second;
        }
    }
    if (language == IvraLanguage::en) return std::string(en);
    if (language == IvraLanguage::tr) return std::string(tr.empty() ? en : tr);
    // The lock must be released by now: catalog() takes it itself, and std::mutex is not
    // recursive.
    if (auto found = catalog(language)->lookup(key, en)) return *found;
    if (auto parent = language.fallbackParent()) {
        if (auto found = catalog(*parent)->lookup(key, en)) return *found;
    }
    return std::string(en);
}

std::shared_ptr<const LoadedLanguageCatalog> IvraLocalizationStore::catalog(IvraLanguage language) {
    const std::string code(language.rawValue());
    std::vector<std::filesystem::path> extra;
    {
        std::lock_guard guard(lock_);
        if (const auto it = loadedCatalogs_.find(code); it != loadedCatalogs_.end()) return it->second;
        extra = extraSearchDirectories_;
    }
    // Loading reads files: never under the lock.
    auto loaded = localization::loadCatalogFromDisk(code, localization::candidateDirectories(extra));
    std::lock_guard guard(lock_);
    // Two threads may load the same language at once. The later one replaces the entry, and
    // callers holding the earlier catalog keep it alive through their shared_ptr.
    loadedCatalogs_[code] = loaded;
    return loaded;
}

void IvraLocalizationStore::preloadIfNeeded(IvraLanguage language) {
    if (language == IvraLanguage::en || language == IvraLanguage::tr) return;
    catalog(language);
}

void IvraLocalizationStore::registerSearchDirectory(const std::filesystem::path& folder) {
    std::lock_guard guard(lock_);
    // A folder already in the list keeps its place, but the cache is emptied in either case.
    if (std::find(extraSearchDirectories_.begin(), extraSearchDirectories_.end(), folder) ==
        extraSearchDirectories_.end())
        extraSearchDirectories_.insert(extraSearchDirectories_.begin(), folder);
    loadedCatalogs_.clear();
}

void IvraLocalizationStore::loadJSONPack(const std::filesystem::path& file) {
    // Reading first means a throw leaves the old overrides in place, and no resolve() waits on the
    // file.
    auto overrides = localization::readCustomPack(file);
    std::lock_guard guard(lock_);
    customOverrides_ = std::move(overrides);
}

void IvraLocalizationStore::clearCustomPack() {
    std::lock_guard guard(lock_);
    customOverrides_.clear();
}

void IvraLocalizationStore::reloadCatalogs() {
    std::lock_guard guard(lock_);
    loadedCatalogs_.clear();
}

}  // namespace ivra
