#pragma once
// The rules of the carver's result toolbar, category pills, raw search panel
// and result list, as plain functions of the view model's state and the
// language, so the widgets only draw what these decide.

#include <QColor>
#include <QRect>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "LumbraApp/ViewModels/CarveResultList.hpp"
#include "LumbraCore/Engine/Search/RawPatternSearchEngine.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::app {

// MARK: toolbar

struct CarverToolbarInput {
    std::string source;                 ///< selectedCarveSourcePath, untrimmed
    bool sourceIsDirectory = false;     ///< isDirectoryPath(source)
    bool hasItems = false;              ///< carvedItems is not empty
    bool hasHTMLReport = false;         ///< lastBatchResult with an htmlReportPath
    bool showRawPatternSearch = false;
};

struct CarverToolbarState {
    bool saveSessionEnabled = false;
    bool rawSearchButton = false;  ///< "Raw Text / Hex Search" present
    bool reportButton = false;     ///< "Open HTML Audit Report" present
    bool rawSearchPanel = false;
    friend bool operator==(const CarverToolbarState&, const CarverToolbarState&) = default;
};
CarverToolbarState carverToolbarState(const CarverToolbarInput& input);

/// The integrity picker's rows: "All Integrity" (none) then each grade.
std::vector<std::string> carverIntegrityRows(ivra::IvraLanguage language);
/// The size picker's rows: "Any Size", then the fixed thresholds.
std::vector<std::string> carverMinSizeRows(ivra::IvraLanguage language);
/// What a screen reader calls the toolbar's pickers, which show no label of
/// their own: with the option chosen, "Minimum Size: > 1 MB".
struct CarverToolbarPickerLabels {
    std::string integrity;
    std::string minimumSize;
    std::string sortOrder;
    friend bool operator==(const CarverToolbarPickerLabels&, const CarverToolbarPickerLabels&) = default;
};
CarverToolbarPickerLabels carverToolbarPickerLabels(ivra::IvraLanguage language);
/// What a screen reader calls the raw search panel's mode picker.
std::string rawSearchModePickerLabel(ivra::IvraLanguage language);
/// A grade's label: Turkish under Turkish, the English raw value in every other language.
std::string integrityLabel(RescueIntegrity integrity, ivra::IvraLanguage language);
/// A category's name: Turkish under Turkish, the English raw value in every other language.
std::string categoryLabel(RescueFileCategory category, ivra::IvraLanguage language);

struct CarverCategoryPill {
    std::string title;
    std::optional<RescueFileCategory> category;  ///< none: the All pill
    bool selected = false;
    friend bool operator==(const CarverCategoryPill&, const CarverCategoryPill&) = default;
};
/// The All pill with the count of every item, then one pill per category that has items.
std::vector<CarverCategoryPill> carverCategoryPills(const CarvedItemList& items,
                                                    std::optional<RescueFileCategory> selected,
                                                    ivra::IvraLanguage language);

// MARK: raw search panel

struct RawSearchPanelState {
    bool searchEnabled = false;
    bool spinning = false;
    bool showsMatches = false;
    std::string header;  ///< "Matches (n) — click a match to inspect:"
    std::size_t chipCount = 0;
    friend bool operator==(const RawSearchPanelState&, const RawSearchPanelState&) = default;
};
inline constexpr std::size_t rawSearchChipLimit = 20;
RawSearchPanelState rawSearchPanelState(const std::string& query, bool isSearching, std::size_t matchCount,
                                        ivra::IvraLanguage language);
/// "0x" + upper-case hexadecimal without leading zeros.
std::string hexOffsetText(std::uint64_t offset);

// MARK: result list

/// "notes · 0xOFFSET · size"; the offset part only for raw-carved items.
std::string carvedItemDetailLine(const RecoverableFileItem& item);
/// What a screen reader hears after a row's name: what the row shows under it
/// and beside it, part by part as drawn (the folder line `folder`, the notes,
/// the offset of a raw-carved item, the size, the integrity label), joined by
/// commas, which speech pauses at and the row's middle dots it may spell out.
std::string carvedItemAccessibleDescription(const RecoverableFileItem& item, const std::string& folder,
                                            ivra::IvraLanguage language);
QColor integrityColor(RescueIntegrity integrity);
/// "Unselect" when every item of a non-empty group is selected, else "Select Folder".
bool groupFullySelected(const CarvedItemList& items, const std::vector<std::size_t>& indexes,
                        const std::set<Uuid>& selected);
std::string groupSelectionCaption(bool fullySelected, ivra::IvraLanguage language);

/// One row of the result list: a group header or an item.
struct CarveListRow {
    bool header = false;
    std::size_t group = 0;      ///< header: position in the grouped list
    std::size_t itemIndex = 0;  ///< item: position in carvedItems
    bool indented = false;      ///< an item inside a group
    friend bool operator==(const CarveListRow&, const CarveListRow&) = default;
};
std::vector<CarveListRow> flatCarveListRows(const std::vector<std::size_t>& filtered);
/// Each group's header, then its items unless the group is collapsed.
std::vector<CarveListRow> groupedCarveListRows(const std::vector<CarveFolderGroupRows>& groups,
                                               const std::set<std::string>& collapsed);

/// A row's identity across changes: the item's id, or the group's key.
struct CarveRowKey {
    bool header = false;
    Uuid id;
    std::string folder;
    friend bool operator==(const CarveRowKey&, const CarveRowKey&) = default;
};
struct CarveRowKeyHash {
    std::size_t operator()(const CarveRowKey& key) const;
};

struct CarveRowEdit {
    enum class Kind { remove, insert };
    Kind kind = Kind::insert;
    int first = 0;  ///< row position when the edit is applied, in order
    int count = 0;
    friend bool operator==(const CarveRowEdit&, const CarveRowEdit&) = default;
};
/// The removals (last first) and then the insertions (first first) that turn
/// `before` into `after`, when the rows both keep share their relative order
/// (a batch merged in, a filter narrowed or widened, a group collapsed); none
/// when they are reordered, which the list takes as a reset.
std::optional<std::vector<CarveRowEdit>> carveRowEdits(const std::vector<CarveRowKey>& before,
                                                       const std::vector<CarveRowKey>& after);

// MARK: row geometry

inline constexpr int carveItemRowHeight = 54;
inline constexpr int carveHeaderRowHeight = 30;
inline constexpr int carveGroupIndent = 18;
/// The selection circle of an item row drawn in `row`.
QRect carveRowCircleRect(const QRect& row, bool indented);
/// The chevron and the selection button of a header row; the button is as wide as its caption needs.
QRect carveHeaderChevronRect(const QRect& row);
QRect carveHeaderButtonRect(const QRect& row, int captionWidth);

}  // namespace lumbra::app
