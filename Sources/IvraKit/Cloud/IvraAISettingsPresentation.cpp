/*
 * Derives the card's labels, chips, status line and provider defaults from the arguments alone,
 * keeping no state between calls. Chip functions return nothing when a row has no matching fact,
 * so the caller can leave the chip out. Numbers are formatted before they are put into a text, and
 * the language is passed down to each lookup.
 */
#include "IvraKit/Cloud/IvraAISettingsPresentation.hpp"

#include <cmath>

#include "IvraKit/Cloud/IvraCreditsUIFormatter.hpp"
#include "IvraKit/Foundation/NumberFormat.hpp"
#include "IvraKit/Localization/IvraText.hpp"

namespace ivra::aisettings {

namespace {
std::string text(std::string_view en, std::string_view tr, IvraLanguage language) {
    return ivraText(en, tr, std::nullopt, language);
}
}  // namespace

// The first matching test wins, so a local row reads as free even if it carries a price, and the
// tiers are reached only by priced cloud rows that are not the auto router.
std::string costLabel(const IvraUnifiedModelRowItem& row, IvraLanguage language) {
    if (row.isLocal) return text("Free · Local", "Ücretsiz · Yerel", language);
    if (row.isManagedAutoRouter) return text("Smart · Economical", "Akıllı · Ekonomik", language);
    if (!row.pricing) return text("Credits / API", "Kredi / Anahtar", language);
    const auto input = row.pricing->inputPer1M;
    const auto output = row.pricing->outputPer1M;
    // A missing price counts as zero here. Input 0 with output 2 is therefore not "Free" but drops
    // to "Very Economical" below.
    if ((!input || *input == 0) && (!output || *output == 0)) return text("Free", "Ücretsiz", language);
    // Past this line the input price is known to exist, which the dereferences below rely on.
    // Upper bounds are inclusive: 0.35 is still "Very Economical", 1.25 "Economical" and 4
    // "Standard". The output price plays no part in choosing a tier.
    if (!input || *input <= 0.35) return text("Very Economical", "Çok Ekonomik", language);
    if (*input <= 1.25) return text("Economical", "Ekonomik", language);
    if (*input <= 4) return text("Standard", "Standart", language);
    return text("Premium", "Üst Düzey", language);
}

Chip costChip(const IvraUnifiedModelRowItem& row, IvraLanguage language) {
    return {costLabel(row, language), row.isLocal ? ChipTint::success : ChipTint::secondary};
}

// The memory requirement takes precedence over the installed size; a missing or zero requirement
// falls through to the size.
std::optional<Chip> memoryChip(const IvraUnifiedModelRowItem& row) {
    if (row.minRamGb && *row.minRamGb > 0) {
        const double rounded = std::round(*row.minRamGb);
        // A figure no integer can hold has no sensible text: the chip is left out.
        if (!std::isfinite(rounded) || rounded >= 9.2e18) return std::nullopt;
        ChipTint tint = ChipTint::secondary;
        switch (row.ramFit) {
            case IvraAIRamFit::comfortable: tint = ChipTint::success; break;
            case IvraAIRamFit::tight: tint = ChipTint::warning; break;
            case IvraAIRamFit::exceeds: tint = ChipTint::danger; break;
            case IvraAIRamFit::cloud: tint = ChipTint::secondary; break;
        }
        // The cast relies on the range check above, since converting a double outside the int64
        // range is undefined. A requirement of 7.5 rounds to 8 and reads "8+ GB RAM".
        return Chip{numberformat::integer(static_cast<std::int64_t>(rounded)) + "+ GB RAM", tint};
    }
    if (row.localSizeBytes && *row.localSizeBytes >= 1) {
        return Chip{IvraCreditsUIFormatter::formatBytes(*row.localSizeBytes), ChipTint::success};
    }
    return std::nullopt;
}

std::optional<Chip> capabilityChip(const IvraUnifiedModelRowItem& row, IvraLanguage language) {
    // The combined case has to come first, or the single checks would show just one of the two
    // abilities.
    if (row.supportsVision && row.supportsReasoning) {
        return Chip{text("Vision & Deep Thinking", "Görsel & Derin Düşünme", language), ChipTint::accent};
    }
    if (row.supportsVision) return Chip{text("Vision", "Görsel", language), ChipTint::secondary};
    if (row.supportsReasoning) return Chip{text("Deep Thinking", "Derin Düşünme", language), ChipTint::accent};
    return std::nullopt;
}

std::string allModelsTitle(std::size_t rowCount, IvraLanguage language) {
    const std::string count = numberformat::integer(static_cast<std::uint64_t>(rowCount));
    return text("Browse & search all models (" + count + " models)", "Tüm modelleri gör ve ara (" + count + " model)",
                language);
}

// Makes one pass over the format. A placeholder without an argument stays as written: "%1 · %3"
// with {"a", "b"} gives "a · %3". Only one digit is read, so "%10" is the first argument followed
// by "0".
std::string fillPlaceholders(std::string_view format, const std::vector<std::string>& arguments) {
    std::string out;
    for (std::size_t index = 0; index < format.size(); ++index) {
        const char next = index + 1 < format.size() ? format[index + 1] : '\0';
        if (format[index] == '%' && next >= '1' && next <= '9' &&
            static_cast<std::size_t>(next - '1') < arguments.size()) {
            out += arguments[static_cast<std::size_t>(next - '1')];
            // Skips the digit just used. The inserted text is never scanned, so a "%2" inside a
            // catalog version stays literal.
            ++index;
        } else {
            out += format[index];
        }
    }
    return out;
}

std::string catalogStatusLine(const std::string& catalogVersion, std::size_t rowCount, std::size_t localCount,
                              IvraLanguage language) {
    // One format for the whole line, so a language catalog may order its parts differently.
    const std::string format = ivraText("%1 · %2 %3 · %4 %5", "%1 · %2 %3 · %4 %5", "aiCatalogStatusLine", language);
    // The argument order is a contract with every translated format: version, row count, its noun,
    // local count, its noun. Reordering the list here would garble them.
    return fillPlaceholders(format, {catalogVersion, numberformat::integer(static_cast<std::uint64_t>(rowCount)),
                                     text("models", "model", language),
                                     numberformat::integer(static_cast<std::uint64_t>(localCount)),
                                     text("local installed", "yerel yüklü", language)});
}

ProviderChoice selectProvider(IvraAIProvider provider, bool hasDiscoveredLocalModels) {
    IvraAIModelFilterCategory category = IvraAIModelFilterCategory::all;
    switch (provider) {
        case IvraAIProvider::velloroCredits: category = IvraAIModelFilterCategory::velloro; break;
        case IvraAIProvider::openAI: category = IvraAIModelFilterCategory::cloud; break;
        case IvraAIProvider::ollamaLocal:
            // Without discovered models the filter is the wider local category, not the installed
            // one.
            category = hasDiscoveredLocalModels ? IvraAIModelFilterCategory::installed : IvraAIModelFilterCategory::local;
            break;
    }
    return {IvraAIConfig(provider), category};
}

}  // namespace ivra::aisettings
