/*
 * Maps the studio's tabs, sort orders and size filters to fixed strings and back, and gives sort
 * orders a caption in the requested language and filters a byte threshold. Text is turned into a
 * value by comparing it with what rawValue returns for each entry of the header's array, so the
 * two directions share one spelling. A new case therefore needs both a switch branch here and an
 * entry in that array. Nothing here holds state.
 */
#include "LumbraApp/ViewModels/StudioEnums.hpp"

#include "IvraKit/Localization/IvraText.hpp"

namespace lumbra::app {

namespace {

// Compares whole strings, case included: "mb10" passes over mb1 and matches mb10, while "MB10" or
// an empty text gives nullopt. A case left out of the array can't be found, even if rawValue knows
// it.
template <typename Enum, std::size_t N>
std::optional<Enum> fromRawValue(const std::array<Enum, N>& cases, std::string_view text) {
    for (Enum value : cases)
        if (rawValue(value) == text) return value;
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(RescueStudioTab tab) {
    switch (tab) {
        case RescueStudioTab::snapshots: return "snapshots";
        case RescueStudioTab::recoveryVault: return "recoveryVault";
        case RescueStudioTab::deepCarve: return "deepCarve";
        case RescueStudioTab::mediaRepair: return "mediaRepair";
        case RescueStudioTab::forensicClone: return "forensicClone";
        case RescueStudioTab::settings: return "settings";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast. With no default
    // branch in the switch, compilers can still warn about an unhandled case.
    return "snapshots";
}

std::optional<RescueStudioTab> rescueStudioTabFromRawValue(std::string_view text) {
    return fromRawValue(allRescueStudioTabs, text);
}

std::string_view symbolName(RescueStudioTab tab) {
    switch (tab) {
        case RescueStudioTab::snapshots: return "clock.arrow.circlepath";
        case RescueStudioTab::recoveryVault: return "lock.shield.fill";
        case RescueStudioTab::deepCarve: return "waveform.path.ecg.rectangle";
        case RescueStudioTab::mediaRepair: return "bandage.fill";
        case RescueStudioTab::forensicClone: return "externaldrive.fill.badge.plus";
        case RescueStudioTab::settings: return "gearshape.fill";
    }
    return "";
}

std::string_view rawValue(CarveSortOrder order) {
    switch (order) {
        case CarveSortOrder::defaultOrder: return "defaultOrder";
        case CarveSortOrder::newestFirst: return "newestFirst";
        case CarveSortOrder::largestFirst: return "largestFirst";
        case CarveSortOrder::nameAscending: return "nameAscending";
        case CarveSortOrder::integrityFirst: return "integrityFirst";
    }
    return "defaultOrder";
}

std::optional<CarveSortOrder> carveSortOrderFromRawValue(std::string_view text) {
    return fromRawValue(allCarveSortOrders, text);
}

std::string label(CarveSortOrder order, ivra::IvraLanguage language) {
    switch (order) {
        case CarveSortOrder::defaultOrder: return ivra::ivraText("Scan Order", "Tarama Sırası", std::nullopt, language);
        case CarveSortOrder::newestFirst: return ivra::ivraText("Newest First", "En Yeni Önce", std::nullopt, language);
        case CarveSortOrder::largestFirst:
            return ivra::ivraText("Largest First", "En Büyük Önce", std::nullopt, language);
        case CarveSortOrder::nameAscending:
            return ivra::ivraText("Name (A\u2013Z)", "Ada Göre (A\u2013Z)", std::nullopt, language);
        case CarveSortOrder::integrityFirst:
            return ivra::ivraText("Best Integrity", "En İyi Bütünlük", std::nullopt, language);
    }
    // An out-of-range order gets an empty caption, whereas its rawValue falls back to
    // "defaultOrder".
    return {};
}

std::string_view rawValue(CarveMinSizeFilter filter) {
    switch (filter) {
        case CarveMinSizeFilter::all: return "all";
        case CarveMinSizeFilter::kb100: return "kb100";
        case CarveMinSizeFilter::mb1: return "mb1";
        case CarveMinSizeFilter::mb10: return "mb10";
    }
    return "all";
}

std::optional<CarveMinSizeFilter> carveMinSizeFilterFromRawValue(std::string_view text) {
    return fromRawValue(allCarveMinSizeFilters, text);
}

// Thresholds use binary units: kb100 is 100 × 1024 = 102,400 and mb10 is 10 × 1,048,576 =
// 10,485,760. No limit is nullopt rather than 0, so callers must check before comparing.
std::optional<std::int64_t> minimumBytes(CarveMinSizeFilter filter) {
    switch (filter) {
        case CarveMinSizeFilter::all: return std::nullopt;
        case CarveMinSizeFilter::kb100: return 102'400;
        case CarveMinSizeFilter::mb1: return 1'048'576;
        case CarveMinSizeFilter::mb10: return 10'485'760;
    }
    return std::nullopt;
}

}  // namespace lumbra::app
