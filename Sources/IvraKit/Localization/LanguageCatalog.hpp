#pragma once
// Language catalogs: JSON files of exact translations and templates with
// numbered placeholders, merged from an ordered list of folders.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "IvraKit/Foundation/Json.hpp"

namespace ivra {

/// A language pack document. Every key is optional when read; a key present
/// with another JSON type makes the document no pack.
struct IvraLocalizationPack {
    std::string code;
    std::string nativeName;
    std::string englishName;
    bool isRTL = false;
    std::map<std::string, std::string> strings;
    std::map<std::string, std::string> templates;

    static std::optional<IvraLocalizationPack> fromJson(const json::Value& value);
    json::Value toJson() const;  ///< all six keys
    friend bool operator==(const IvraLocalizationPack&, const IvraLocalizationPack&) = default;
};

/// Why a custom pack could not be read.
class LocalizationPackError : public std::runtime_error {
public:
    enum class Kind { read, decompression, decoding };
    LocalizationPackError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

/// An English template ("Deleted {0} files") with its translation.
class CompiledTemplate {
public:
    /// None when the source has no "{0}" or its literals hold fewer than two characters.
    static std::optional<CompiledTemplate> compile(std::string_view source, std::string_view target);

    /// The translation of `text` when it matches the template.
    std::optional<std::string> apply(std::string_view text) const;

    const std::vector<std::string>& sourceLiterals() const { return sourceLiterals_; }
    std::size_t placeholderCount() const { return sourceLiterals_.size() - 1; }
    const std::string& targetTemplate() const { return targetTemplate_; }
    std::size_t literalWeight() const { return literalWeight_; }

private:
    std::vector<std::string> sourceLiterals_;
    std::string targetTemplate_;
    std::size_t literalWeight_ = 0;
};

/// One language's merged catalog; immutable once built, safe to share between threads.
class LoadedLanguageCatalog {
public:
    LoadedLanguageCatalog() = default;
    LoadedLanguageCatalog(std::unordered_map<std::string, std::string> strings,
                          const std::map<std::string, std::string>& templates);

    static const std::shared_ptr<const LoadedLanguageCatalog>& empty();

    /// Key, then English text, then the templates by prefix, then by suffix.
    std::optional<std::string> lookup(std::optional<std::string_view> key, std::string_view en) const;

    bool isEmpty() const { return strings_.empty() && byPrefix_.empty() && bySuffix_.empty(); }
    const std::unordered_map<std::string, std::string>& strings() const { return strings_; }

private:
    using TemplateIndex = std::unordered_map<std::string, std::vector<CompiledTemplate>>;
    static std::optional<std::string> applyFirst(const TemplateIndex& index, const std::string& affix,
                                                 std::string_view text);

    std::unordered_map<std::string, std::string> strings_;
    TemplateIndex byPrefix_;
    TemplateIndex bySuffix_;
};

namespace localization {

/// The catalog folders, highest priority first: `extraDirectories`, the custom
/// packs folder, "Localizations" in the resource folder, the shared suite
/// folder, and (in debug builds, or with LUMBRA_DEV_LOCALIZATIONS=1) the
/// source tree's "Resources/Localizations".
std::vector<std::filesystem::path> candidateDirectories(const std::vector<std::filesystem::path>& extraDirectories);

/// The merged catalog of `code` over `directories` (highest priority first).
/// Never fails: unusable files are skipped; no files give the empty catalog.
std::shared_ptr<const LoadedLanguageCatalog> loadCatalogFromDisk(
    std::string_view code, const std::vector<std::filesystem::path>& directories);

/// A custom pack file as a map from key or English text to text (empty texts
/// kept). Throws LocalizationPackError.
std::map<std::string, std::string> readCustomPack(const std::filesystem::path& file);

}  // namespace localization

}  // namespace ivra
