#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"

namespace lumbra::FileSignatureCatalog {

// Placeholder until the signature catalog lands.
RescueFileCategory category(std::string_view) { return RescueFileCategory::other; }

}  // namespace lumbra::FileSignatureCatalog
