/*
 * Builds the English or Turkish label of an image-backed disk, with the file name in parentheses
 * when there is one.
 */
#include "TessulCore/Disks/DiskImageNames.hpp"

#include <optional>

#include "IvraKit/Localization/IvraText.hpp"

namespace tessul {

std::string diskImageMediaName(const std::string& fileName, ivra::IvraLanguage language) {
    if (fileName.empty()) return ivra::ivraText("Disk Image", "Disk İmajı", std::nullopt, language);
    return ivra::ivraText("Disk Image (" + fileName + ")", "Disk İmajı (" + fileName + ")", std::nullopt, language);
}

// Asks for the current language on each call.
std::string diskImageMediaName(const std::string& fileName) {
    return diskImageMediaName(fileName, ivra::IvraLanguage::current());
}

}  // namespace tessul
