#pragma once
// The texts and choices of the AI settings card that depend only on its rows,
// its configuration and its language, kept apart from the widgets so they can
// be checked without a display.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Cloud/IvraAIConfig.hpp"
#include "IvraKit/Cloud/IvraUnifiedCatalogBuilder.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"

namespace ivra::aisettings {

/// The AI views' texts that named the other platform's computer, adapted
/// minimally for Linux in both languages (English, Turkish). Kept in one table.
namespace linuxtext {
inline constexpr std::string_view readyLocallyEn = "Ready on this computer";
inline constexpr std::string_view readyLocallyTr = "Bilgisayarda Hazır";
inline constexpr std::string_view runsLocallyEn = "Runs right on your computer with zero credits.";
inline constexpr std::string_view runsWhenOllamaOpenEn = "Runs free on your computer when Ollama is open.";
/// Around the runtime's provider id.
inline constexpr std::string_view installedLocallyEnPrefix = "Installed locally on this computer (";
inline constexpr std::string_view installedLocallyTrPrefix = "Bu bilgisayarda yerel olarak kurulu (";
inline constexpr std::string_view keyStoreCaptionEn = "API Key (system keyring)";
inline constexpr std::string_view keyStoreCaptionTr = "API Anahtarı (sistem anahtarlığı)";
inline constexpr std::string_view keySavedPlaceholderEn = "Saved in the keyring — enter a new key to replace…";
inline constexpr std::string_view keySavedPlaceholderTr = "Anahtarlıkta kayıtlı — değiştirmek için yeni anahtar girin…";
}  // namespace linuxtext

/// The colours a chip of a model row can take (the widget maps them to the glass tokens).
enum class ChipTint { accent, success, warning, danger, secondary };

struct Chip {
    std::string text;
    ChipTint tint = ChipTint::secondary;
    friend bool operator==(const Chip&, const Chip&) = default;
};

/// "Free · Local", "Smart · Economical", "Credits / API", or a tier by the input price.
std::string costLabel(const IvraUnifiedModelRowItem& row, IvraLanguage language);
Chip costChip(const IvraUnifiedModelRowItem& row, IvraLanguage language);
/// "8+ GB RAM" tinted by the memory fit, else the installed size, else nothing.
std::optional<Chip> memoryChip(const IvraUnifiedModelRowItem& row);
std::optional<Chip> capabilityChip(const IvraUnifiedModelRowItem& row, IvraLanguage language);

/// "Browse & search all models (42 models)": the count of every row, not the filtered ones.
std::string allModelsTitle(std::size_t rowCount, IvraLanguage language);
/// `format` with "%1" ... "%9" replaced by the arguments, each once and not read again.
std::string fillPlaceholders(std::string_view format, const std::vector<std::string>& arguments);
/// "<version> · 12 models · 2 local installed", built from one localizable format.
std::string catalogStatusLine(const std::string& catalogVersion, std::size_t rowCount, std::size_t localCount,
                              IvraLanguage language);

struct ProviderChoice {
    IvraAIConfig config;
    IvraAIModelFilterCategory category;
};
/// A provider tile resets the whole configuration to the provider's defaults
/// and points the model list at the matching rows.
ProviderChoice selectProvider(IvraAIProvider provider, bool hasDiscoveredLocalModels);

}  // namespace ivra::aisettings
