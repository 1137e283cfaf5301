#pragma once
// The one list of model choices the AI settings card offers: the gateway's
// three managed routes, the catalog's models and the models found installed
// in the local runtimes, merged (each choice once) and sorted.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IvraKit/Cloud/IvraAIModelCatalog.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"

namespace ivra {

enum class IvraAIModelFilterCategory { all, velloro, cloud, local, installed, reasoning, vision };

inline constexpr std::array<IvraAIModelFilterCategory, 7> allAIModelFilterCategories = {
    IvraAIModelFilterCategory::all,       IvraAIModelFilterCategory::velloro,   IvraAIModelFilterCategory::cloud,
    IvraAIModelFilterCategory::local,     IvraAIModelFilterCategory::installed, IvraAIModelFilterCategory::reasoning,
    IvraAIModelFilterCategory::vision};

/// The case name (also the identity).
std::string_view rawValue(IvraAIModelFilterCategory category);
std::optional<IvraAIModelFilterCategory> aiModelFilterCategoryFromRawValue(std::string_view text);
/// The chip caption; the brand chip reads the same in every language.
std::string title(IvraAIModelFilterCategory category, IvraLanguage language);

struct IvraUnifiedModelRowItem {
    std::string id;
    std::string apiModelId;
    std::string displayName;
    std::string providerId;
    std::string vendor;
    bool isVelloroManaged = false;
    bool isManagedAutoRouter = false;
    bool isLocal = false;
    bool isInstalledLocally = false;
    std::int64_t contextWindow = 0;
    std::optional<IvraAIModelPricing> pricing;
    std::optional<double> minRamGb;
    std::optional<double> recommendedRamGb;
    std::optional<std::int64_t> localSizeBytes;
    IvraAIRamFit ramFit = IvraAIRamFit::cloud;
    bool supportsVision = false;
    bool supportsReasoning = false;
    bool supportsTools = false;
    std::string summaryText;
    std::vector<std::string> tags;
    std::int64_t sortPriority = 0;
    std::optional<std::string> ollamaTag;

    /// The category first; then the trimmed query, lower-cased, must be part of
    /// the name, model id, vendor, provider, summary or a tag (all lower-cased).
    /// A blank query matches every row of the category.
    bool matches(IvraAIModelFilterCategory category, std::string_view query) const;

    friend bool operator==(const IvraUnifiedModelRowItem&, const IvraUnifiedModelRowItem&) = default;
};

namespace IvraUnifiedCatalogBuilder {

/// The rows for `document` and the models found installed, with the memory
/// fit judged against this machine's physical memory.
std::vector<IvraUnifiedModelRowItem> buildRows(const IvraAIModelCatalogDocument& document,
                                               const std::vector<IvraAIDiscoveredLocalModel>& discoveredLocal,
                                               IvraLanguage language);

/// The same with the host memory given (GiB), so the memory fit can be checked anywhere.
std::vector<IvraUnifiedModelRowItem> buildRows(const IvraAIModelCatalogDocument& document,
                                               const std::vector<IvraAIDiscoveredLocalModel>& discoveredLocal,
                                               IvraLanguage language, double hostRamGB);

/// This machine's physical memory in GiB.
double hostPhysicalMemoryGB();

}  // namespace IvraUnifiedCatalogBuilder

}  // namespace ivra
