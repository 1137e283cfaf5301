/*
 * Supplies the settings page with its texts, its retention choices and the wording of the question
 * about deleting vault copies. Texts pass through the resolved helpers, which pick the language,
 * and the fixed option tables pair each caption with the number that is stored.
 * selectedRetentionOption leads back from a stored number to a position in such a table, so the
 * order of a table is also the order of its picker's entries.
 */
#include "LumbraApp/Views/Settings/RescueSettingsPresentation.hpp"

#include <algorithm>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraApp/ViewModels/StudioLinuxWording.hpp"

namespace lumbra::app {

namespace {

std::string resolved(std::string_view en, std::string_view tr, ivra::IvraLanguage language) {
    return ivra::ivraText(en, tr, std::nullopt, language);
}

// Lets the shared Linux wording pairs take the same path as texts written in place.
std::string resolved(const linuxWording::Pair& pair, ivra::IvraLanguage language) {
    return resolved(pair.en, pair.tr, language);
}

std::string upperCasedASCII(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Both units are 64-bit so that the products below do not overflow: 50 * gibibyte is
// 53,687,091,200, far beyond a 32-bit integer.
constexpr std::int64_t mebibyte = 1'048'576;
constexpr std::int64_t gibibyte = 1'073'741'824;

}  // namespace

RescueSettingsTexts rescueSettingsTexts(ivra::IvraLanguage language) {
    const auto text = [language](std::string_view en, std::string_view tr) { return resolved(en, tr, language); };
    // The eleven strings are matched to the struct's fields by position, so a new field needs its
    // text at the same place in this list.
    return {
        text("Recovery Safety & Engine Settings", "Kurtarma Güvenliği & Motor Ayarları"),
        text("Enforce Same-Volume Write Guard (Recommended)", "Aynı Diske Yazma Kalkanını Zorunlu Tut (Önerilen)"),
        text("Deduplicate Carved Files by SHA-256", "Kazınan Dosyaları SHA-256 ile Tekilleştir"),
        resolved(linuxWording::hideTaskbarIconToggle, language),
        text("Active Signature Categories for Deep Carve", "Derin Kazımada Aktif Dosya Kategorileri"),
        text("Recovery Vault Retention & Limits", "Kurtarma Kasası Saklama Limitleri"),
        resolved(linuxWording::vaultRetentionNote, language),
        resolved(linuxWording::showVaultButton, language),
        text("Deleted Cache Limit", "Silinen Yedek Limiti"),
        text("Max Single File", "Tek Dosya Limiti"),
        text("Revisions / File", "Dosya Başı Sürüm"),
    };
}

std::string settingsCategoryCaption(RescueFileCategory category, ivra::IvraLanguage language) {
    return std::string(language == ivra::IvraLanguage::tr ? labelTR(category) : rawValue(category));
}

const std::vector<RetentionOption>& deletedCacheLimitOptions() {
    static const std::vector<RetentionOption> options = {
        {"2 GB", 2 * gibibyte}, {"10 GB", 10 * gibibyte}, {"25 GB", 25 * gibibyte}, {"50 GB", 50 * gibibyte}};
    return options;
}

// The values are binary multiples: the 250 MB entry stores 262,144,000 bytes.
const std::vector<RetentionOption>& singleFileLimitOptions() {
    static const std::vector<RetentionOption> options = {
        {"100 MB", 100 * mebibyte}, {"250 MB", 250 * mebibyte}, {"1 GB", gibibyte}};
    return options;
}

const std::vector<RetentionOption>& revisionsPerFileOptions() {
    static const std::vector<RetentionOption> options = {{"1", 1}, {"3", 3}, {"5", 5}, {"10", 10}};
    return options;
}

// Only an exact match counts. A stored 10,000,000,000 selects nothing, because the 10 GB entry
// holds 10,737,418,240. The index is valid only for the table that was passed in.
std::optional<std::size_t> selectedRetentionOption(const std::vector<RetentionOption>& options, std::int64_t stored) {
    const auto found = std::find_if(options.begin(), options.end(),
                                    [stored](const RetentionOption& option) { return option.value == stored; });
    if (found == options.end()) return std::nullopt;
    return static_cast<std::size_t>(found - options.begin());
}

std::string signatureCatalogTitle(std::size_t count, ivra::IvraLanguage language) {
    const std::string n = std::to_string(count);
    return resolved("Built-In Forensic Signature Catalog (" + n + " Formats)",
                    "Yerleşik Adli Dosya İmza Kataloğu (" + n + " Format)", language);
}

// Only the extension is upper-cased; the display name keeps its own spelling.
std::string signatureChipText(const FileSignatureSpec& spec) {
    return "." + upperCasedASCII(spec.fileExtension) + " \u00B7 " + spec.displayName;
}

std::string_view signatureCatalogChevron(bool expanded) { return expanded ? "chevron.up" : "chevron.down"; }

// English needs a singular for one copy, while the Turkish noun keeps one form after any number.
// With copies 1 the English text says "1 retained copy (", with 3 it says "3 retained copies (".
RetentionPruneQuestion retentionPruneQuestion(int copies, std::int64_t bytes, ivra::IvraLanguage language) {
    const std::string n = std::to_string(copies);
    const std::string size = ivra::IvraByteFormatter::format(bytes);
    return {
        resolved("Delete Recovery Vault History?", "Kurtarma Kasası Geçmişi Silinsin mi?", language),
        resolved("The new limit permanently deletes " + n + (copies == 1 ? " retained copy (" : " retained copies (") +
                     size + ") from the Recovery Vault.",
                 "Yeni limit Kurtarma Kasası'ndan " + n + " saklanan kopyayı (" + size + ") kalıcı olarak siler.",
                 language),
        resolved("Delete & Apply Limit", "Sil ve Limiti Uygula", language),
        resolved("Keep Current Limit", "Mevcut Limiti Koru", language),
    };
}

}  // namespace lumbra::app
