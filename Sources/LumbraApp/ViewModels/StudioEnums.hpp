#pragma once
// The closed sets declared with the studio view model: the six studio tabs,
// and the sort orders and minimum-size filters of the result list.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "IvraKit/Localization/IvraLanguage.hpp"

namespace lumbra::app {

enum class RescueStudioTab { snapshots, recoveryVault, deepCarve, mediaRepair, forensicClone, settings };
inline constexpr std::array<RescueStudioTab, 6> allRescueStudioTabs = {
    RescueStudioTab::snapshots,   RescueStudioTab::recoveryVault, RescueStudioTab::deepCarve,
    RescueStudioTab::mediaRepair, RescueStudioTab::forensicClone, RescueStudioTab::settings};
std::string_view rawValue(RescueStudioTab tab);  ///< the case name, also its identity
std::optional<RescueStudioTab> rescueStudioTabFromRawValue(std::string_view text);
std::string_view symbolName(RescueStudioTab tab);

enum class CarveSortOrder { defaultOrder, newestFirst, largestFirst, nameAscending, integrityFirst };
inline constexpr std::array<CarveSortOrder, 5> allCarveSortOrders = {
    CarveSortOrder::defaultOrder, CarveSortOrder::newestFirst, CarveSortOrder::largestFirst,
    CarveSortOrder::nameAscending, CarveSortOrder::integrityFirst};
std::string_view rawValue(CarveSortOrder order);
std::optional<CarveSortOrder> carveSortOrderFromRawValue(std::string_view text);
std::string label(CarveSortOrder order, ivra::IvraLanguage language);

enum class CarveMinSizeFilter { all, kb100, mb1, mb10 };
inline constexpr std::array<CarveMinSizeFilter, 4> allCarveMinSizeFilters = {
    CarveMinSizeFilter::all, CarveMinSizeFilter::kb100, CarveMinSizeFilter::mb1, CarveMinSizeFilter::mb10};
std::string_view rawValue(CarveMinSizeFilter filter);
std::optional<CarveMinSizeFilter> carveMinSizeFilterFromRawValue(std::string_view text);
/// The smallest byte length an item keeps the list with; none for `all`.
std::optional<std::int64_t> minimumBytes(CarveMinSizeFilter filter);

}  // namespace lumbra::app
