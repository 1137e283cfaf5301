/*
 * Builds manifest text in memory and recognises it by its header; opening, reading and writing the
 * file is left to the callers.
 */
#include "LumbraCore/Engine/Recovery/RecoveryManifest.hpp"

#include "IvraKit/Formatting/IvraByteFormatter.hpp"

namespace lumbra::RecoveryManifest {

// The byte count is the one column left unquoted. rowNoteOf rebuilds this text from a note's
// columns and compares it byte for byte, so a change to the order or quoting makes notes left by
// killed runs unreadable.
std::string lineStart(const std::string& displayName, RescueFileCategory category, RescueSourceKind sourceKind,
                      std::int64_t bytesWritten, RescueIntegrity integrity, const std::string& sha256) {
    const auto csvSafeField = [](std::string_view text) { return ivra::IvraByteFormatter::csvSafeField(text); };
    return csvSafeField(displayName) + "," + csvSafeField(rawValue(category)) + "," +
           csvSafeField(rawValue(sourceKind)) + "," + std::to_string(bytesWritten) + "," +
           csvSafeField(rawValue(integrity)) + "," + csvSafeField(sha256) + ",";
}

std::string destinationColumn(const std::string& destinationPath) {
    return ivra::IvraByteFormatter::csvSafeField(destinationPath);
}

std::string line(const std::string& displayName, RescueFileCategory category, RescueSourceKind sourceKind,
                 std::int64_t bytesWritten, RescueIntegrity integrity, const std::string& sha256,
                 const std::string& destinationPath) {
    return lineStart(displayName, category, sourceKind, bytesWritten, integrity, sha256) +
           destinationColumn(destinationPath);
}

std::string contents(const std::vector<std::string>& lines) {
    std::string text = headerLine;
    for (const std::string& entry : lines) {
        text.push_back('\n');
        text += entry;
    }
    return text;
}

bool isManifest(std::string_view text) {
    const std::string_view header = headerLine;
    // The character after the header is checked too, so a first line with a further column is
    // refused; a header alone passes, as in a new manifest.
    return text.starts_with(header) && (text.size() == header.size() || text[header.size()] == '\n');
}

// All trailing line feeds are dropped first, so no blank row arises: "H\n\n" plus "a" gives
// "H\na".
std::string appended(std::string_view manifest, const std::vector<std::string>& lines) {
    while (manifest.ends_with('\n')) manifest.remove_suffix(1);
    std::string text(manifest);
    for (const std::string& entry : lines) {
        text.push_back('\n');
        text += entry;
    }
    return text;
}

}  // namespace lumbra::RecoveryManifest
