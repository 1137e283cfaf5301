/*
 * Works out what the inspector displays for a found item: the kind of preview, the hex panel's
 * text, the metadata rows, the available actions and the recover button. The functions keep no
 * state between calls and touch no widget. The hex text takes the longest path: parseDump reads
 * the incoming dump back into bytes and hexdumpCanonical writes them in the layout of hexdump -C,
 * or the dump is returned unchanged if it cannot be read.
 */
#include "LumbraApp/Views/Carver/InspectorPresentation.hpp"

#include <cstdio>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraApp/Views/Shared/StudioDateText.hpp"

namespace lumbra::app {

namespace {

std::string text(std::string_view en, std::string_view tr, ivra::IvraLanguage language) {
    return ivra::ivraText(en, tr, std::nullopt, language);
}

std::string upperHex(std::uint64_t value) {
    // A 64-bit value needs at most 16 digits and the terminator, so nothing is cut off.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(value));
    return buffer;
}

int hexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

/// The bytes and the first offset of a dump in the inspector's layout: an
/// offset, two blanks, up to 16 two-digit cells (an extra blank after the
/// eighth), then the printable column. Absent when a line does not read so.
struct DumpBytes {
    // Byte i lies at firstOffset + i: parseDump refuses a dump whose offsets leave a gap.
    std::uint64_t firstOffset = 0;
    std::vector<std::uint8_t> bytes;
};
// One unreadable line rejects the whole dump, so a caller never gets part of it. An empty dump
// gives a result with no bytes.
std::optional<DumpBytes> parseDump(const std::string& dump) {
    DumpBytes parsed;
    std::size_t lineStart = 0;
    bool first = true;
    while (lineStart < dump.size()) {
        std::size_t lineEnd = dump.find('\n', lineStart);
        // The last line may lack its newline; lineStart then passes the end and the loop stops.
        if (lineEnd == std::string::npos) lineEnd = dump.size();
        const std::string_view line(dump.data() + lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        const std::size_t offsetEnd = line.find(' ');
        // Sixteen digits are the most a 64-bit offset can hold. An empty line or a lone "*" has no
        // blank in it and is refused here too.
        if (offsetEnd == std::string_view::npos || offsetEnd == 0 || offsetEnd > 16) return std::nullopt;
        std::uint64_t offset = 0;
        for (std::size_t index = 0; index < offsetEnd; ++index) {
            const int digit = hexValue(line[index]);
            if (digit < 0) return std::nullopt;
            offset = offset * 16 + static_cast<std::uint64_t>(digit);
        }
        // Later offsets must match the bytes read so far: after 16 bytes from 200 (hex) the next
        // line has to say 210.
        if (first) parsed.firstOffset = offset;
        else if (offset != parsed.firstOffset + parsed.bytes.size()) return std::nullopt;
        first = false;
        // Cells sit at fixed places: the printable column may hold blanks and digits too.
        const std::size_t cells = offsetEnd + 2;
        for (int cell = 0; cell < 16; ++cell) {
            // With an eight-digit offset the cells start at column 10, so cell 7 is at 31 and cell
            // 8, past the extra blank, at 35.
            const std::size_t at = cells + static_cast<std::size_t>(cell) * 3 + (cell >= 8 ? 1 : 0);
            // A short line must be padded with at least one blank cell; one that ends straight
            // after its last byte is refused.
            if (at + 1 >= line.size()) return std::nullopt;
            // The first blank cell ends the bytes of this line, and the rest of it is not read.
            if (line[at] == ' ' && line[at + 1] == ' ') break;
            const int high = hexValue(line[at]);
            const int low = hexValue(line[at + 1]);
            if (high < 0 || low < 0) return std::nullopt;
            parsed.bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
    }
    return parsed;
}

/// One `hexdump -C` line, digits in upper case.
void appendLine(std::string& out, std::uint64_t offset, const std::uint8_t* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789ABCDEF";
    char offsetText[24];
    std::snprintf(offsetText, sizeof offsetText, "%08llX", static_cast<unsigned long long>(offset));
    out += offsetText;
    out += "  ";
    for (std::size_t index = 0; index < 16; ++index) {
        if (index < count) {
            out.push_back(digits[bytes[index] >> 4]);
            out.push_back(digits[bytes[index] & 0xF]);
            out.push_back(' ');
        } else {
            // Three blanks stand in for a missing cell, which keeps the printable column aligned
            // on a short last line.
            out += "   ";
        }
        if (index == 7) out.push_back(' ');
    }
    out += " |";
    // Only printable ASCII is copied, so a newline or a byte above 7E shows as a dot and cannot
    // upset the layout.
    for (std::size_t index = 0; index < count; ++index)
        out.push_back(bytes[index] >= 0x20 && bytes[index] <= 0x7E ? static_cast<char>(bytes[index]) : '.');
    out += "|\n";
}

// A run of equal lines leaves one "*" however long it is: 64 equal bytes from offset 0 give the
// line at 00000000, a "*" and the closing 00000040.
std::string hexdumpCanonical(const DumpBytes& dump) {
    std::string out;
    const auto& bytes = dump.bytes;
    bool folding = false;
    for (std::size_t start = 0; start < bytes.size(); start += 16) {
        // The last line may be short. Requiring 16 below keeps it from being folded and keeps the
        // comparison inside the vector.
        const std::size_t count = std::min<std::size_t>(16, bytes.size() - start);
        // A full line equal to the one before is folded, as hexdump does without -v.
        if (start > 0 && count == 16 && std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                                   bytes.begin() + static_cast<std::ptrdiff_t>(start + 16),
                                                   bytes.begin() + static_cast<std::ptrdiff_t>(start - 16))) {
            if (!folding) out += "*\n";
            folding = true;
            continue;
        }
        folding = false;
        appendLine(out, dump.firstOffset + start, bytes.data() + start, count);
    }
    char endText[24];
    // The closing line is the offset just past the last byte, which also shows where a folded run
    // at the end stops.
    std::snprintf(endText, sizeof endText, "%08llX", static_cast<unsigned long long>(dump.firstOffset + bytes.size()));
    out += endText;
    return out;
}

}  // namespace

InspectorPreviewContent inspectorPreviewContent(bool isLoadingPreview, bool showHex, bool hasPreviewImage,
                                                bool hasPreviewText) {
    // Loading hides everything, even a chosen hex view. After that the hex switch beats the
    // picture, and the picture beats the text.
    if (isLoadingPreview) return InspectorPreviewContent::skeleton;
    if (showHex) return InspectorPreviewContent::hex;
    if (hasPreviewImage) return InspectorPreviewContent::picture;
    if (hasPreviewText) return InspectorPreviewContent::text;
    return InspectorPreviewContent::none;
}

std::string inspectorHexPanelText(const std::optional<std::string>& hexDump, ivra::IvraLanguage language) {
    // An absent dump and an empty one differ: the first gets a message, the second an empty panel.
    if (!hexDump) return text("No raw bytes readable.", "Ham bayt okunamadı.", language);
    if (hexDump->empty()) return {};
    const auto parsed = parseDump(*hexDump);
    // A dump in any other layout is shown as it came.
    if (!parsed) return *hexDump;
    return hexdumpCanonical(*parsed);
}

std::string inspectorLocalDate(const Date& date) { return studioAbbreviatedDateTime(date); }

std::string inspectorIntegrityLabel(RescueIntegrity integrity, ivra::IvraLanguage language) {
    // Turkish has its own label; any other language gets the raw value.
    return std::string(language == ivra::IvraLanguage::tr ? labelTR(integrity) : rawValue(integrity));
}

// Rows appear in the order they are pushed. Size and integrity are always there, and the others
// only when the item or its metadata has the value.
std::vector<InspectorMetaRow> inspectorMetadataRows(const RecoverableFileItem& item,
                                                    const std::optional<CarvedFileMetadata>& metadata,
                                                    ivra::IvraLanguage language,
                                                    const InspectorDateFormatter& formatDate) {
    std::vector<InspectorMetaRow> rows;
    rows.push_back({text("Size", "Boyut", language), ivra::IvraByteFormatter::format(item.byteLength)});
    // The offset is listed only for raw carved items, in hex: 4096 reads 0x1000.
    if (item.sourceKind == RescueSourceKind::rawCarve) rows.push_back({"Offset", "0x" + upperHex(item.byteOffset)});
    if (item.relativeOriginalPath && !item.relativeOriginalPath->empty())
        rows.push_back({text("Original Path", "Orijinal Yol", language), *item.relativeOriginalPath});
    if (item.modifiedAt) rows.push_back({text("Modified", "Tarih", language), formatDate(*item.modifiedAt)});
    rows.push_back({text("Integrity", "Bütünlük", language), inspectorIntegrityLabel(item.integrity, language)});
    // A single extent means the file lies in one piece, so the row starts at two.
    if (item.extents && item.extents->size() > 1)
        rows.push_back({text("Fragmented Runs", "Parçalı Bloklar", language),
                        std::to_string(item.extents->size()) + " " + text("extents", "parça", language)});
    if (metadata) {
        if (auto summary = metadata->summaryLine()) rows.push_back({"EXIF / Info", *summary});
    }
    // The hash is shortened for display only; the item keeps the full value.
    if (item.sha256) rows.push_back({"SHA-256", item.sha256->substr(0, 16) + "\u2026"});
    return rows;
}

InspectorActions inspectorActions(const RecoverableFileItem& item, const std::optional<std::string>& hexDump) {
    InspectorActions actions;
    // An empty string counts as absent, so neither copy action is offered with nothing to copy.
    actions.copySHA = item.sha256 && !item.sha256->empty();
    actions.copyHex = hexDump && !hexDump->empty();
    const bool visual = item.category == RescueFileCategory::photo || item.category == RescueFileCategory::rawPhoto ||
                        item.category == RescueFileCategory::video;
    // All three conditions must hold: a partial photo found by raw carving is not offered for
    // repair, nor is a partial file of another category.
    actions.repairInLab =
        item.integrity == RescueIntegrity::partial && item.sourceKind != RescueSourceKind::rawCarve && visual;
    return actions;
}

InspectorRecoveryButton inspectorRecoveryButton(std::size_t selectedCount, bool isRecovering,
                                                ivra::IvraLanguage language) {
    const std::string count = std::to_string(selectedCount);
    // The count stays in the label during a recovery, but the button is enabled only when idle
    // with something selected: 3 selected and idle gives "Recover Selected (3)", enabled.
    return {text("Recover Selected (" + count + ")", "Seçilenleri Kurtar (" + count + ")", language),
            selectedCount > 0 && !isRecovering, isRecovering};
}

}  // namespace lumbra::app
