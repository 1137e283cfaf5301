/*
 * Turns view-model values into what the result widgets show: flags, captions, category pills, list
 * rows and rectangles. The functions keep no state between calls, so a widget can call them again
 * after any change and compare the results. For the list, filtered positions or folder groups
 * become rows, and two lists of row keys become the edits that lead from one to the other. Those
 * edits hold only when applied in the order given, and an empty optional means that no such edits
 * were found.
 */
#include "LumbraApp/Views/Carver/CarverResultPresentation.hpp"

#include <algorithm>
#include <charconv>
#include <functional>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraApp/ViewModels/StudioText.hpp"
#include "LumbraApp/Views/Shared/RescueVisualStyle.hpp"

namespace lumbra::app {

namespace {

std::string text(std::string_view en, std::string_view tr, ivra::IvraLanguage language) {
    return ivra::ivraText(en, tr, std::nullopt, language);
}

// Grades and categories are given here in two forms only, so this one test picks the Turkish label
// or the raw value.
bool isTurkish(ivra::IvraLanguage language) { return language == ivra::IvraLanguage(ivra::IvraLanguage::tr); }

}  // namespace

// A source of nothing but blanks counts as no source and hides the search button. The panel does
// not look at that: once switched on it stays until it is switched off or the source is a
// directory.
CarverToolbarState carverToolbarState(const CarverToolbarInput& input) {
    CarverToolbarState state;
    state.saveSessionEnabled = input.hasItems;
    state.rawSearchButton = !trimmedPath(input.source).empty() && !input.sourceIsDirectory;
    state.reportButton = input.hasHTMLReport;
    state.rawSearchPanel = input.showRawPatternSearch && !input.sourceIsDirectory;
    return state;
}

std::string integrityLabel(RescueIntegrity integrity, ivra::IvraLanguage language) {
    return std::string(isTurkish(language) ? labelTR(integrity) : rawValue(integrity));
}

std::string categoryLabel(RescueFileCategory category, ivra::IvraLanguage language) {
    return std::string(isTurkish(language) ? labelTR(category) : rawValue(category));
}

// The order is a contract with the toolbar: row 0 means no filter, and row n stands for entry n -
// 1 of allRescueIntegrities. A row added or moved here must be matched there.
std::vector<std::string> carverIntegrityRows(ivra::IvraLanguage language) {
    std::vector<std::string> rows{text("All Integrity", "Tüm Bütünlük", language)};
    rows.push_back(text("Excellent", "Mükemmel", language));
    rows.push_back(text("Good", "İyi", language));
    rows.push_back(text("Partial", "Kısmi", language));
    return rows;
}

// Row numbers are used directly as positions in allCarveMinSizeFilters, so both must keep the same
// order. Only the first row has words to translate.
std::vector<std::string> carverMinSizeRows(ivra::IvraLanguage language) {
    return {text("Any Size", "Tüm Boyutlar", language), "> 100 KB", "> 1 MB", "> 10 MB"};
}

CarverToolbarPickerLabels carverToolbarPickerLabels(ivra::IvraLanguage language) {
    return {text("Integrity", "Bütünlük", language), text("Minimum Size", "Minimum Boyut", language),
            text("Sort Order", "Sıralama", language)};
}

std::string rawSearchModePickerLabel(ivra::IvraLanguage language) {
    return text("Search Mode", "Arama Türü", language);
}

std::vector<CarverCategoryPill> carverCategoryPills(const CarvedItemList& items,
                                                    std::optional<RescueFileCategory> selected,
                                                    ivra::IvraLanguage language) {
    // Counted by enumerator value, so the values must run from 0 to one less than the size of
    // allRescueFileCategories; a gap would write past the array.
    std::size_t counts[allRescueFileCategories.size()] = {};
    for (const auto& item : items) ++counts[static_cast<std::size_t>(item.category)];
    const std::string all = std::to_string(items.size());
    std::vector<CarverCategoryPill> pills{
        {text("All (" + all + ")", "Tümü (" + all + ")", language), std::nullopt, !selected.has_value()}};
    for (const auto category : allRescueFileCategories) {
        const std::size_t count = counts[static_cast<std::size_t>(category)];
        // A chosen category without items gets no pill, and then no pill is selected: All is
        // marked only when nothing is chosen.
        if (count == 0) continue;
        pills.push_back({categoryLabel(category, language) + " (" + std::to_string(count) + ")", category,
                         selected == category});
    }
    return pills;
}

RawSearchPanelState rawSearchPanelState(const std::string& query, bool isSearching, std::size_t matchCount,
                                        ivra::IvraLanguage language) {
    RawSearchPanelState state;
    state.spinning = isSearching;
    state.searchEnabled = !isSearching && !trimmedPath(query).empty();
    state.showsMatches = matchCount > 0;
    const std::string count = std::to_string(matchCount);
    state.header = text("Matches (" + count + ") — click a match to inspect:",
                        "Eşleşmeler (" + count + ") — incelemek için tıklayın:", language);
    // The header gives the full count while the chips stop at the limit: 35 matches read "Matches
    // (35)" above 20 chips.
    state.chipCount = std::min(matchCount, rawSearchChipLimit);
    return state;
}

std::string hexOffsetText(std::uint64_t offset) {
    // A 64-bit value needs at most 16 hexadecimal digits, and to_chars writes no terminator, so
    // the string is built from the end pointer. For example, 48879 gives "beef" and then "0xBEEF";
    // zero gives "0x0".
    char digits[17];
    const auto end = std::to_chars(digits, digits + sizeof digits, offset, 16).ptr;
    std::string hex(digits, end);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return c >= 'a' && c <= 'f' ? c - 32 : c; });
    return "0x" + hex;
}

std::string carvedItemDetailLine(const RecoverableFileItem& item) {
    std::string line = item.notes + " · ";
    if (item.sourceKind == RescueSourceKind::rawCarve) line += hexOffsetText(item.byteOffset) + " · ";
    return line + ivra::IvraByteFormatter::format(item.byteLength);
}

std::string carvedItemAccessibleDescription(const RecoverableFileItem& item, const std::string& folder,
                                            ivra::IvraLanguage language) {
    std::vector<std::string> parts{folder};
    if (!item.notes.empty()) parts.push_back(item.notes);
    if (item.sourceKind == RescueSourceKind::rawCarve) parts.push_back(hexOffsetText(item.byteOffset));
    parts.push_back(ivra::IvraByteFormatter::format(item.byteLength));
    parts.push_back(integrityLabel(item.integrity, language));
    std::string description;
    // Empty parts are skipped here, so an item without a folder line does not begin with a comma.
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!description.empty()) description += ", ";
        description += part;
    }
    return description;
}

QColor integrityColor(RescueIntegrity integrity) {
    switch (integrity) {
        case RescueIntegrity::excellent: return RescueVisualStyle::success();
        case RescueIntegrity::good: return RescueVisualStyle::gold();
        case RescueIntegrity::partial: return RescueVisualStyle::warning();
    }
    // Reached only by a value outside the enumerators, which is then drawn like a partial one.
    return RescueVisualStyle::warning();
}

bool groupFullySelected(const CarvedItemList& items, const std::vector<std::size_t>& indexes,
                        const std::set<Uuid>& selected) {
    // all_of is true for an empty range, so the empty group is ruled out first. The indexes must
    // be valid positions in items, since they are not checked.
    return !indexes.empty() && std::all_of(indexes.begin(), indexes.end(), [&](std::size_t index) {
        return selected.count(items[index].id) > 0;
    });
}

std::string groupSelectionCaption(bool fullySelected, ivra::IvraLanguage language) {
    return fullySelected ? text("Unselect", "Bırak", language) : text("Select Folder", "Klasörü Seç", language);
}

std::vector<CarveListRow> flatCarveListRows(const std::vector<std::size_t>& filtered) {
    std::vector<CarveListRow> rows;
    rows.reserve(filtered.size());
    for (const std::size_t index : filtered) rows.push_back(CarveListRow{false, 0, index, false});
    return rows;
}

std::vector<CarveListRow> groupedCarveListRows(const std::vector<CarveFolderGroupRows>& groups,
                                               const std::set<std::string>& collapsed) {
    std::vector<CarveListRow> rows;
    for (std::size_t group = 0; group < groups.size(); ++group) {
        // The header is added before the collapsed test, so a closed group can still be opened.
        // Groups of 2 and 3 items with the first collapsed give 5 rows: two headers and three
        // indented items.
        rows.push_back(CarveListRow{true, group, 0, false});
        if (collapsed.count(groups[group].folder) > 0) continue;
        for (const std::size_t index : groups[group].indexes) rows.push_back(CarveListRow{false, group, index, true});
    }
    return rows;
}

std::size_t CarveRowKeyHash::operator()(const CarveRowKey& key) const {
    // Only the field that identifies the row is hashed. Equal keys still hash alike, as equality
    // compares these fields too.
    return key.header ? std::hash<std::string>()(key.folder) ^ 0x9e3779b97f4a7c15ULL : std::hash<Uuid>()(key.id);
}

namespace {

/// Removal runs (last first) of the unkept rows, then insertion runs (first first) of the new ones.
std::vector<CarveRowEdit> editsFromMarks(const std::vector<bool>& kept, const std::vector<bool>& present,
                                         std::size_t head, std::size_t beforeEnd, std::size_t afterEnd) {
    std::vector<CarveRowEdit> edits;
    // Walking from the end keeps the positions of earlier runs valid while later ones are removed.
    // With rows 1, 2 and 4 of five unkept, the edits are remove 1 row at 4, then 2 rows at 1.
    for (std::size_t end = beforeEnd; end > head;) {
        if (kept[end - 1]) {
            --end;
            continue;
        }
        std::size_t start = end - 1;
        while (start > head && !kept[start - 1]) --start;
        edits.push_back({CarveRowEdit::Kind::remove, static_cast<int>(start), static_cast<int>(end - start)});
        end = start;
    }
    // Insert positions are those of the final list. They hold because the runs go upwards, so
    // whatever comes before a run is already in place.
    for (std::size_t start = head; start < afterEnd;) {
        if (present[start]) {
            ++start;
            continue;
        }
        std::size_t end = start + 1;
        while (end < afterEnd && !present[end]) ++end;
        edits.push_back({CarveRowEdit::Kind::insert, static_cast<int>(start), static_cast<int>(end - start)});
        start = end;
    }
    return edits;
}

}  // namespace

std::optional<std::vector<CarveRowEdit>> carveRowEdits(const std::vector<CarveRowKey>& before,
                                                       const std::vector<CarveRowKey>& after) {
    // A scan's batch usually lands at the end, and raw matches at the front:
    // only the rows between the common head and tail need the hash map.
    std::size_t head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
    // The tail may not reach into the head, or one row would be counted twice: from A A to A A A
    // the head takes both old rows and the tail stays 0.
    std::size_t tail = 0;
    while (tail < before.size() - head && tail < after.size() - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    const std::size_t beforeEnd = before.size() - tail;
    const std::size_t afterEnd = after.size() - tail;

    std::vector<bool> kept(before.size(), true);
    std::vector<bool> present(after.size(), true);
    // Rows only added (a merged batch) or only taken away (a narrower filter, a
    // collapse): one walk over both lists, no hashing.
    const auto walk = [&](const std::vector<CarveRowKey>& shorter, std::size_t shorterEnd,
                          const std::vector<CarveRowKey>& longer, std::size_t longerEnd, std::vector<bool>& marks) {
        // Matches the shorter middle greedily, in order, against the longer one and marks which
        // rows were found. It succeeds only if the whole shorter middle was used up, so the
        // unmarked rows are exactly the difference.
        std::size_t next = head;
        for (std::size_t index = head; index < longerEnd; ++index) {
            const bool match = next < shorterEnd && shorter[next] == longer[index];
            marks[index] = match;
            if (match) ++next;
        }
        return next == shorterEnd;
    };
    if (before.size() <= after.size() ? walk(before, beforeEnd, after, afterEnd, present)
                                      : walk(after, afterEnd, before, beforeEnd, kept)) {
        return editsFromMarks(kept, present, head, beforeEnd, afterEnd);
    }
    // A failed walk leaves partial marks behind, which must be cleared before the general case
    // sets its own.
    std::fill(kept.begin(), kept.end(), true);
    std::fill(present.begin(), present.end(), true);

    std::unordered_map<CarveRowKey, std::size_t, CarveRowKeyHash> positionAfter;
    positionAfter.reserve(afterEnd - head);
    // A key that occurs twice has no single position, so the caller gets no edits.
    for (std::size_t index = head; index < afterEnd; ++index)
        if (!positionAfter.emplace(after[index], index).second) return std::nullopt;
    for (std::size_t index = head; index < afterEnd; ++index) present[index] = false;
    std::optional<std::size_t> last;
    for (std::size_t index = head; index < beforeEnd; ++index) {
        const auto found = positionAfter.find(before[index]);
        if (found == positionAfter.end()) {
            kept[index] = false;
            continue;
        }
        // Kept rows must map to rising positions, each used once. From A B to B A, A maps to 1 and
        // B to 0, so there are no edits. From A B C to A C D, B is removed at 1 and D inserted at
        // 2.
        if (present[found->second] || (last && found->second < *last)) return std::nullopt;
        last = found->second;
        present[found->second] = true;
    }
    return editsFromMarks(kept, present, head, beforeEnd, afterEnd);
}

// A row at 0,0 of height 54 has its centre at y 26, so the circle's rectangle starts at 8,14, or
// at 26,14 when indented.
QRect carveRowCircleRect(const QRect& row, bool indented) {
    const int left = row.left() + 12 + (indented ? carveGroupIndent : 0);
    return QRect(left - 4, row.center().y() - 12, 26, 24);
}

QRect carveHeaderChevronRect(const QRect& row) { return QRect(row.left() + 8, row.top(), 22, row.height()); }

// QRect's right edge is left + width - 1. In a row 300 wide from 0, a caption of 60 makes a button
// 80 wide that starts at 299 - 12 - 80 = 207.
QRect carveHeaderButtonRect(const QRect& row, int captionWidth) {
    const int width = captionWidth + 20;
    return QRect(row.right() - 12 - width, row.center().y() - 10, width, 20);
}

}  // namespace lumbra::app
