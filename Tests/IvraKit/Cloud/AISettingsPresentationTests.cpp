// The AI settings card's row chips, titles and provider choices.

#include <gtest/gtest.h>

#include <limits>

#include "IvraKit/Cloud/IvraAISettingsPresentation.hpp"

namespace ivra {
namespace {

using namespace aisettings;

// Checks the texts and tints that the settings card derives from a model row, and the
// configuration that a provider choice produces. Each test builds its input in memory, calls the
// presentation functions and compares the exact English or Turkish result, so the tests share no
// state and can run in any order. The rows here always carry a pricing record, even when both
// prices inside it are absent, which is a different case from a row with no pricing at all.
IvraUnifiedModelRowItem priced(std::optional<double> input, std::optional<double> output) {
    IvraUnifiedModelRowItem row;
    IvraAIModelPricing pricing;
    pricing.inputPer1M = input;
    pricing.outputPer1M = output;
    row.pricing = pricing;
    return row;
}

TEST(AISettingsPresentation, CostLabelsLookAtTheInputPriceOnly) {
    // Local and router rows get a price of 9, which alone would read "Premium", to show that both
    // flags are looked at before the price.
    auto local = priced(9, 9);
    local.isLocal = true;
    auto router = priced(9, 9);
    router.isManagedAutoRouter = true;
    // With no pricing record the label is "Credits / API"; a record with no prices in it gives
    // "Free" instead.
    IvraUnifiedModelRowItem unpriced;
    struct Case {
        IvraUnifiedModelRowItem row;
        const char* en;
        const char* tr;
    };
    // The upper bounds belong to the cheaper step: 0.35 is still "Very Economical" and 0.36 is
    // not, 4 is "Standard" and 4.01 is "Premium". A zero or absent input price is "Free" only if
    // the output price is zero or absent too, so 0 with 2 becomes "Very Economical". An output of
    // 9 does not raise an input of 0.35.
    const Case cases[] = {
        {local, "Free · Local", "Ücretsiz · Yerel"},
        {router, "Smart · Economical", "Akıllı · Ekonomik"},
        {unpriced, "Credits / API", "Kredi / Anahtar"},
        {priced(std::nullopt, std::nullopt), "Free", "Ücretsiz"},
        {priced(0, 0), "Free", "Ücretsiz"},
        {priced(0, 2), "Very Economical", "Çok Ekonomik"},
        {priced(std::nullopt, 2), "Very Economical", "Çok Ekonomik"},
        {priced(0.35, 9), "Very Economical", "Çok Ekonomik"},
        {priced(0.36, 0), "Economical", "Ekonomik"},
        {priced(1.25, 0), "Economical", "Ekonomik"},
        {priced(4, 0), "Standard", "Standart"},
        {priced(4.01, 0), "Premium", "Üst Düzey"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(costLabel(c.row, IvraLanguage::en), c.en);
        EXPECT_EQ(costLabel(c.row, IvraLanguage::tr), c.tr);
    }
    EXPECT_EQ(costChip(local, IvraLanguage::en).tint, ChipTint::success);
    EXPECT_EQ(costChip(router, IvraLanguage::en).tint, ChipTint::secondary);
}

TEST(AISettingsPresentation, MemoryChipRoundsTheMinimumOrShowsTheSize) {
    auto row = [](std::optional<double> minRam, std::optional<std::int64_t> size, IvraAIRamFit fit) {
        IvraUnifiedModelRowItem item;
        item.minRamGb = minRam;
        item.localSizeBytes = size;
        item.ramFit = fit;
        return item;
    };
    struct Case {
        IvraUnifiedModelRowItem row;
        std::optional<Chip> expected;
    };
    // The minimum is rounded to the nearest whole number, halves upwards: 7.5 and 8.49 both give
    // 8, and 0.5 gives 1. Without a positive minimum the file size is shown in units of 1024³
    // bytes, so 4294967296 becomes "4.0 GB". A zero size, an infinite minimum or one as large as
    // 1e300 gives no chip. The tint follows the fit in both forms.
    const Case cases[] = {
        {row(7.5, std::nullopt, IvraAIRamFit::comfortable), Chip{"8+ GB RAM", ChipTint::success}},
        {row(8.49, std::nullopt, IvraAIRamFit::tight), Chip{"8+ GB RAM", ChipTint::warning}},
        {row(0.5, std::nullopt, IvraAIRamFit::exceeds), Chip{"1+ GB RAM", ChipTint::danger}},
        {row(16, std::nullopt, IvraAIRamFit::cloud), Chip{"16+ GB RAM", ChipTint::secondary}},
        {row(0, 4294967296, IvraAIRamFit::comfortable), Chip{"4.0 GB", ChipTint::success}},
        {row(std::nullopt, 0, IvraAIRamFit::comfortable), std::nullopt},
        {row(std::nullopt, std::nullopt, IvraAIRamFit::comfortable), std::nullopt},
        {row(std::numeric_limits<double>::infinity(), std::nullopt, IvraAIRamFit::tight), std::nullopt},
        {row(1e300, std::nullopt, IvraAIRamFit::tight), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(memoryChip(c.row), c.expected);
}

TEST(AISettingsPresentation, CapabilityChipAndTitles) {
    IvraUnifiedModelRowItem row;
    EXPECT_FALSE(capabilityChip(row, IvraLanguage::en));
    row.supportsVision = true;
    EXPECT_EQ(capabilityChip(row, IvraLanguage::tr), (Chip{"Görsel", ChipTint::secondary}));
    // Both abilities share one chip, and reasoning decides the tint: it turns from secondary to
    // accent here and stays accent once vision is switched off below.
    row.supportsReasoning = true;
    EXPECT_EQ(capabilityChip(row, IvraLanguage::en), (Chip{"Vision & Deep Thinking", ChipTint::accent}));
    row.supportsVision = false;
    EXPECT_EQ(capabilityChip(row, IvraLanguage::tr), (Chip{"Derin Düşünme", ChipTint::accent}));

    EXPECT_EQ(allModelsTitle(42, IvraLanguage::en), "Browse & search all models (42 models)");
    // The count is written without a thousands separator.
    EXPECT_EQ(allModelsTitle(1234, IvraLanguage::tr), "Tüm modelleri gör ve ara (1234 model)");
    EXPECT_EQ(catalogStatusLine("2026.05", 12, 2, IvraLanguage::en), "2026.05 · 12 models · 2 local installed");
    EXPECT_EQ(catalogStatusLine("2026.05", 1, 0, IvraLanguage::tr), "2026.05 · 1 model · 0 yerel yüklü");
    // A version that looks like a placeholder is written as it is.
    EXPECT_EQ(catalogStatusLine("v%2%", 3, 1, IvraLanguage::en), "v%2% · 3 models · 1 local installed");
    // Arguments are numbered from 1 and may be used repeatedly or out of order. A percent sign
    // without a number stays as text, and inserted text is not expanded again: "%1" filled with
    // "%1" remains "%1".
    const struct {
        const char* format;
        std::vector<std::string> arguments;
        const char* expected;
    } formats[] = {
        {"%2 then %1", {"a", "b"}, "b then a"},
        {"%1%1 %3", {"x", "y"}, "xx %3"},  // a placeholder without an argument stays
        {"100% %", {"x"}, "100% %"},
        {"%1", {"%1"}, "%1"},
    };
    for (const auto& c : formats) EXPECT_EQ(fillPlaceholders(c.format, c.arguments), c.expected) << c.format;
}

TEST(AISettingsPresentation, ProviderTilesResetTheConfigurationAndTheFilter) {
    struct Case {
        IvraAIProvider provider;
        bool discovered;
        const char* endpoint;
        const char* model;
        IvraAIModelFilterCategory category;
    };
    // Discovery changes only the filter of the local provider, from local to installed; the cloud
    // provider keeps the cloud filter even with discovery set to true.
    const Case cases[] = {
        {IvraAIProvider::ollamaLocal, false, "http://127.0.0.1:11434/api/chat", "llama3.2", IvraAIModelFilterCategory::local},
        {IvraAIProvider::ollamaLocal, true, "http://127.0.0.1:11434/api/chat", "llama3.2",
         IvraAIModelFilterCategory::installed},
        {IvraAIProvider::openAI, true, "https://api.openai.com/v1/chat/completions", "gpt-4o-mini",
         IvraAIModelFilterCategory::cloud},
    };
    for (const Case& c : cases) {
        const auto choice = selectProvider(c.provider, c.discovered);
        EXPECT_EQ(choice.config.provider, c.provider);
        EXPECT_EQ(choice.config.endpointURL, c.endpoint);
        EXPECT_EQ(choice.config.model, c.model);
        EXPECT_EQ(choice.category, c.category);
    }
    const auto credits = selectProvider(IvraAIProvider::velloroCredits, false);
    EXPECT_EQ(credits.config.model, "velloro-auto");
    EXPECT_EQ(credits.category, IvraAIModelFilterCategory::velloro);
}

}  // namespace
}  // namespace ivra
