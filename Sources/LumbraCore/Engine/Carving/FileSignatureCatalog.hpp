#pragma once
#include <string_view>

#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::FileSignatureCatalog {

/// The recovery category of a file extension (without the dot, any case). Never fails.
RescueFileCategory category(std::string_view forExtension);

}  // namespace lumbra::FileSignatureCatalog
