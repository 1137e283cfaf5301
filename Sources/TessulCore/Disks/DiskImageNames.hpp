#pragma once
// The name a disk image attached from a file is listed by, in the interface
// language: the listing below knows only the file.

#include <string>

#include "IvraKit/Localization/IvraLanguage.hpp"

namespace tessul {

/// The media name of a disk image attached from the file `fileName` (its
/// base name; empty when the image names no file), in `language`.
std::string diskImageMediaName(const std::string& fileName, ivra::IvraLanguage language);
/// The same in the current interface language.
std::string diskImageMediaName(const std::string& fileName);

}  // namespace tessul
