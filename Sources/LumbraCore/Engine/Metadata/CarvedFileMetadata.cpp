/*
 * Builds the one-line description of a carved item by collecting the fields that are present, in a
 * fixed order, and joining them with a middle dot.
 */
#include "LumbraCore/Engine/Metadata/CarvedFileMetadata.hpp"

#include <algorithm>

namespace lumbra {

std::optional<std::string> CarvedFileMetadata::summaryLine() const {
    std::vector<std::string> parts;
    // One dimension without the other adds nothing to the line.
    if (pixelWidth && pixelHeight)
        parts.push_back(std::to_string(*pixelWidth) + "\u00D7" + std::to_string(*pixelHeight) + " px");
    if (cameraModel && !cameraModel->empty()) parts.push_back(*cameraModel);
    if (captureDate && !captureDate->empty()) parts.push_back(*captureDate);
    if (pdfPageCount) parts.push_back(std::to_string(*pdfPageCount) + " pages");
    if (pdfTitle && !pdfTitle->empty()) parts.push_back(*pdfTitle);
    if (!archiveEntries.empty()) parts.push_back(std::to_string(archiveEntries.size()) + " entries");
    if (!sqliteTables.empty()) {
        std::string tables = "Tables: ";
        // At most four names are shown and the rest are dropped without a mark: six tables give
        // the first four.
        const std::size_t shown = std::min<std::size_t>(sqliteTables.size(), 4);
        for (std::size_t index = 0; index < shown; ++index) {
            if (index > 0) tables += ", ";
            tables += sqliteTables[index];
        }
        parts.push_back(std::move(tables));
    }
    // This return also guards front() below, which needs at least one part.
    if (parts.empty()) return std::nullopt;
    std::string line = parts.front();
    for (std::size_t index = 1; index < parts.size(); ++index) line += " \u00B7 " + parts[index];
    return line;
}

}  // namespace lumbra
